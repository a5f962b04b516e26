/*
 * Small Qt subclasses that turn events into signals. One widget re-emits mouse press, release,
 * enter and leave. A line edit and a text edit signal focus changes after the base handling, and
 * the text edit can turn Enter into a send signal. A menu signals when it hides, an action carries
 * a string value into its trigger signal, and a delegate traces the events it filters.
 */
#include "EventSignalWidgets.h"

#include <QKeyEvent>
#include <QLoggingCategory>

namespace {

// Only warnings are on by default, so the delegate's debug trace shows only when this category is
// enabled.
Q_LOGGING_CATEGORY(lcDelegateTrace, "tavrin.widgets.delegate", QtWarningMsg)

} // namespace

C_QWidget::C_QWidget(QWidget* parent)
    : QWidget(parent)
{
}

// Only the signal is emitted; QWidget's own handler is not called.
void C_QWidget::mousePressEvent(QMouseEvent* event)
{
    emit signalsMousePEvent(event);
}

void C_QWidget::mouseReleaseEvent(QMouseEvent* event)
{
    emit signalsMouseREvent(event);
}

void C_QWidget::enterEvent(QEvent* event)
{
    emit signalsenterEvent(event);
}

void C_QWidget::leaveEvent(QEvent* event)
{
    emit signalsleaveEvent(event);
}

C_KZLineEdit::C_KZLineEdit(int)
    : QLineEdit(nullptr)
{
}

void C_KZLineEdit::focusInEvent(QFocusEvent* event)
{
    // The base handling runs first, so the edit's focus state is already updated when listeners
    // run.
    QLineEdit::focusInEvent(event);
    emit signal_focusIn(event);
}

void C_KZLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    emit signal_focusOut(event);
}

C_KZTextEdit::C_KZTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
}

void C_KZTextEdit::SetSendMode(int mode)
{
    m_sendMode = mode;
}

QString C_KZTextEdit::GetText() const
{
    return toPlainText();
}

void C_KZTextEdit::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    emit signal_focusIn(event);
}

void C_KZTextEdit::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    emit signal_focusOut(event);
}

void C_KZTextEdit::keyPressEvent(QKeyEvent* event)
{
    // Mode 1 sends on any Enter, mode 2 only on Ctrl+Enter. Any other mode, or Enter without Ctrl
    // in mode 2, goes to QTextEdit as usual; for example, mode 2 with Shift+Enter falls through.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool send
        = enter && ((m_sendMode == 1) || (m_sendMode == 2 && (event->modifiers() & Qt::ControlModifier) != 0));
    if (send) {
        // Accepting and returning keeps the Enter out of the text.
        event->accept();
        emit triggerSignal();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

C_QMenu::C_QMenu(QWidget* parent)
    : QMenu(parent)
{
}

void C_QMenu::SetMenuHidden(bool hidden)
{
    setHidden(hidden);
}

void C_QMenu::hideEvent(QHideEvent* event)
{
    QMenu::hideEvent(event);
    // Emitted after the base handling, whenever the menu hides.
    emit signalDelete();
}

void C_QMenu::closeEvent(QCloseEvent* event)
{
    // This skips QMenu's own closeEvent and calls QWidget's directly.
    QWidget::closeEvent(event);
}

C_QAction::C_QAction(const QString& text, const std::string& value, QObject* parent)
    : QAction(text, parent)
    , m_value(value)
{
    // The checked flag is dropped. triggered_signals carries the value stored at the moment of
    // triggering, so SetValue takes effect for later triggers.
    connect(this, &QAction::triggered, this, &C_QAction::triggered_slots);
}

std::string C_QAction::GetValue() const
{
    return m_value;
}

void C_QAction::SetValue(const std::string& value)
{
    m_value = value;
}

void C_QAction::triggered_slots()
{
    emit triggered_signals(m_value);
}

C_myDelegate::C_myDelegate(int value)
    : m_value(value)
{
}

bool C_myDelegate::eventFilter(QObject* object, QEvent* event)
{
    qCDebug(lcDelegateTrace) << (event->type() == QEvent::HoverMove ? "在它上面" : "不在它上面");
    // The base filter still decides the result, so the trace never changes how events are handled.
    return QStyledItemDelegate::eventFilter(object, event);
}
