#pragma once

#include <QString>
#include <QWidget>

class C_TextButton;
class QGridLayout;
class QLabel;
class Ui_LongTxtEditer_Detail;

// A preview of a long text with a link in its bottom-right corner that opens an editor popup
// (Ui_LongTxtEditer_Detail) below the text. The preview shows the simplified text, shortened
// with "..." when it is longer than the maximum length (in characters) and also too wide
// (CJK characters weigh two). Editable, the link reads "<edit text>>>" and the popup has
// Save, whose text comes out of signal_this_txt_changed; the preview keeps its text until the
// screen calls SetText. Read-only, the link reads "<detail text>>>", the popup has no Save, and
// the link shows only for texts too long to be shown whole. GUI thread only.
class Ui_LongTxtEditer final : public QWidget
{
    Q_OBJECT

public:
    // 680 x 60, popup title "项目介绍-详情:", links "编辑" and "详情".
    Ui_LongTxtEditer(QWidget* parent, int maxLength);
    // Both link texts empty.
    Ui_LongTxtEditer(QWidget* parent, const QString& title, int width, int height, int maxLength);
    Q_DISABLE_COPY_MOVE(Ui_LongTxtEditer)

    void SetText(const QString& text);
    QString Text() const;
    void SetTextStyle(const QString& styleSheet);
    void SetReadOnly(bool readOnly);
    // The link's width follows the edit text: 12 pixels a character plus 15.
    void SetButtonTexts(const QString& editText, const QString& detailText);

    QLabel* TextLabel() const;
    C_TextButton* LinkButton() const;
    Ui_LongTxtEditer_Detail* Popup() const;

signals:
    void signal_this_txt_changed(QString text);

public slots:
    // Gives the popup the full text and shows it below the preview.
    void slot_clicked_btn_edit();

private:
    void InitUi();

    QGridLayout* m_grid = nullptr;
    QLabel* m_textLabel = nullptr;
    C_TextButton* m_linkButton = nullptr;
    Ui_LongTxtEditer_Detail* m_popup = nullptr;
    QWidget* m_parent;
    QString m_text;
    bool m_readOnly = false;
    int m_maxLength;
    QString m_popupTitle;
    QString m_editText;
    QString m_detailText;
    int m_width;
    int m_height;
};
