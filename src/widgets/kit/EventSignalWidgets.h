#pragma once

#include <string>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWidget>

// Thin subclasses of Qt classes that turn events into signals, for screens that want to
// react to a widget's events without subclassing it themselves. GUI thread only.

// Mouse and hover events become signals only; the plain widget handling does not run.
class C_QWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_QWidget)

public:
    explicit C_QWidget(QWidget* parent = nullptr);

signals:
    void signalsMousePEvent(QMouseEvent* e);
    void signalsMouseREvent(QMouseEvent* e);
    void signalsenterEvent(QEvent* e);
    void signalsleaveEvent(QEvent* e);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// A line edit that reports focus changes after handling them.
class C_KZLineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_KZLineEdit)

public:
    // The value is not used; the edit has no parent.
    explicit C_KZLineEdit(int value = 0);

signals:
    void signal_focusIn(QFocusEvent* e);
    void signal_focusOut(QFocusEvent* e);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A text edit that reports focus changes and sends with Return (mode 1) or Ctrl+Return
// (mode 2, the default): the send key emits triggerSignal() and inserts nothing.
class C_KZTextEdit final : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_KZTextEdit)

public:
    explicit C_KZTextEdit(QWidget* parent = nullptr);

    void SetSendMode(int mode);
    QString GetText() const;

signals:
    void signal_focusIn(QFocusEvent* e);
    void signal_focusOut(QFocusEvent* e);
    void triggerSignal();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_sendMode = 2;
};

// A menu that emits signalDelete() each time it is hidden.
class C_QMenu final : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_QMenu)

public:
    explicit C_QMenu(QWidget* parent = nullptr);

    void SetMenuHidden(bool hidden);

signals:
    void signalDelete();

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// An action that carries a text value and sends it with each trigger.
class C_QAction final : public QAction
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_QAction)

public:
    C_QAction(const QString& text, const std::string& value, QObject* parent = nullptr);

    std::string GetValue() const;
    void SetValue(const std::string& value);

signals:
    void triggered_signals(std::string value);

public slots:
    void triggered_slots();

private:
    std::string m_value;
};

// An item delegate that traces hover moves (to a logging category that is off unless
// enabled) and otherwise filters events as the styled delegate does.
class C_myDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_myDelegate)

public:
    explicit C_myDelegate(int value = 0);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    int m_value;
};
