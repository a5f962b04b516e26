#pragma once

#include <QString>
#include <QWidget>

class QGridLayout;
class QTextEdit;
class My_button;

// A text field that switches between display and edit: a click on it toggles edit mode,
// where OK and cancel buttons appear beside the editor; OK keeps the edited text as the
// saved text and reports it, cancel and leaving edit mode restore the saved text. A locked
// field stays in display mode. Typed or pasted text beyond the maximum length is cut
// where it came in. Owns the editor and the two buttons.
class MyQLineEdit_Switchable : public QWidget
{
    Q_OBJECT

public:
    explicit MyQLineEdit_Switchable(QWidget* parent = nullptr);
    // The OK and cancel pictures are imageFolder + "btn_ok.png" / "btn_cancel.png", sprites
    // of buttonFrames frames.
    MyQLineEdit_Switchable(const QString& imageFolder, int buttonFrames, QWidget* parent = nullptr);
    ~MyQLineEdit_Switchable() override;
    Q_DISABLE_COPY_MOVE(MyQLineEdit_Switchable)

    // Becomes the saved text and is shown in the editor.
    void SetText(const QString& text);
    // Applied by the next SetEditMode.
    void SetStyles(const QString& editStyleSheet, const QString& displayStyleSheet);
    // The widget is (width + extraWidth) x height, the editor width x height; maxLength is
    // in UTF-16 units. Called once by the owner; the length limit applies from here on.
    void SetSize(int width, int height, int extraWidth, int maxLength);
    // False: no wrapping before column 1500.
    void SetWordWrap(bool wrap);
    // Puts the field into display mode; while locked, clicks do not switch it.
    void SetLocked(bool locked);
    void SetEditMode(bool on);

signals:
    void signal_this_txt_changed(const QString& text);
    void clicked();

public slots:
    void slot_this_txt_changed();
    void slot_mbtn_editer_clicked();
    void slot_mbtn_editer_cancel_clicked();
    void slot_this_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Build();

    QGridLayout* m_layout = nullptr;
    QTextEdit* m_editor = nullptr;
    My_button* m_okButton = nullptr;
    My_button* m_cancelButton = nullptr;
    bool m_pressed = false;
    QString m_imageFolder;
    int m_buttonFrames = 1;
    bool m_editing = false;
    QString m_savedText;
    QString m_editStyleSheet;
    QString m_displayStyleSheet;
    bool m_locked = false;
    int m_maxLength = 1000;
};
