#include "Ui_LongTxtEditer_Detail.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextEdit>

#include "Ui_LongTxtEditer.h"
#include "WidgetHelpers.h"

Ui_LongTxtEditer_Detail::Ui_LongTxtEditer_Detail(int width,
    int height,
    const QString& title,
    const QString& imagePrefix,
    Ui_LongTxtEditer* owner)
    : Ui_BarWidgetFrame(width, height, title, imagePrefix, owner)
    , m_owner(owner)
{
    InitUi();
}

void Ui_LongTxtEditer_Detail::InitUi()
{
    m_content = new QWidget(this);
    m_grid = new QGridLayout(m_content);
    SetGridLayoutNoSpacing(m_grid);
    m_edit = new QTextEdit(m_content);
    m_edit->setObjectName(QStringLiteral("detailEdit"));
    m_edit->setAcceptRichText(false);
    m_grid->addWidget(m_edit, 0, 0);
    SetContentWidget(m_content);

    connect(m_edit, &QTextEdit::textChanged, this, &Ui_LongTxtEditer_Detail::CapText);
    if (m_owner != nullptr) {
        connect(
            this, &Ui_LongTxtEditer_Detail::signal_change_status, m_owner, &Ui_LongTxtEditer::signal_this_txt_changed);
    }
}

void Ui_LongTxtEditer_Detail::SetText(const QString& text)
{
    // A text given is shown whole; only typing is held to the limit, so a longer text given
    // may be edited but not lengthened.
    m_limit = qMax(m_maxLength, text.size());
    const QSignalBlocker blocker(m_edit);
    m_edit->setPlainText(text);
}

QString Ui_LongTxtEditer_Detail::Text() const
{
    return m_edit->toPlainText();
}

void Ui_LongTxtEditer_Detail::SetEditStyle(const QString& styleSheet)
{
    m_edit->setStyleSheet(styleSheet);
}

void Ui_LongTxtEditer_Detail::SetMaxLength(int maxLength)
{
    m_maxLength = maxLength;
    m_limit = qMax(m_maxLength, m_edit->toPlainText().size());
}

// Typing or pasting past the limit keeps only the first characters; the cursor goes to the
// end, where the user was typing.
void Ui_LongTxtEditer_Detail::CapText()
{
    if (m_maxLength <= 0) {
        return;
    }
    const QString text = m_edit->toPlainText();
    if (text.size() <= m_limit) {
        return;
    }
    int cut = m_limit;
    if (text.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    {
        const QSignalBlocker blocker(m_edit);
        m_edit->setPlainText(text.left(cut));
    }
    m_edit->moveCursor(QTextCursor::End);
}

void Ui_LongTxtEditer_Detail::OnConfirm()
{
    emit signal_change_status(m_edit->toPlainText());
}
