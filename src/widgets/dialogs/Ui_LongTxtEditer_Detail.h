#pragma once

#include <QString>

#include "Ui_BarWidgetFrame.h"

class QGridLayout;
class QTextEdit;
class Ui_LongTxtEditer;

// The editor popup of Ui_LongTxtEditer: a titled frame around one plain-text edit. Save hides
// it and reports the edit's text through signal_change_status, which the owner passes on as
// its signal_this_txt_changed. The edit holds at most the maximum length in characters
// (SetMaxLength; 0 or less for no limit), so Save never reports a longer text. GUI thread only.
class Ui_LongTxtEditer_Detail final : public Ui_BarWidgetFrame
{
    Q_OBJECT

public:
    Ui_LongTxtEditer_Detail(int width,
        int height,
        const QString& title,
        const QString& imagePrefix,
        Ui_LongTxtEditer* owner);
    Q_DISABLE_COPY_MOVE(Ui_LongTxtEditer_Detail)

    // Replaces the edit's text (plain), whole even when longer than the maximum length.
    void SetText(const QString& text);
    QString Text() const;
    void SetEditStyle(const QString& styleSheet);
    // The most characters typing may bring the text to (0: no limit). A longer text already
    // there stays whole and may not grow.
    void SetMaxLength(int maxLength);

    void OnConfirm() override;

signals:
    void signal_change_status(QString text);

private:
    void InitUi();
    void CapText();

    QGridLayout* m_grid = nullptr;
    QWidget* m_content = nullptr;
    QTextEdit* m_edit = nullptr;
    Ui_LongTxtEditer* m_owner;
    int m_maxLength = 0;
    // The larger of the maximum length and the length of the text given.
    int m_limit = 0;
};
