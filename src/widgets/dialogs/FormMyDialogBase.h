#pragma once

#include <QString>
#include <QWidget>

class MyButtonAlphaBack;
class My_button;
class QGridLayout;

// A fixed-size top-level form: a blue title strip with a close button, an empty body for a
// subclass to fill (BodyWidget) and a Cancel / OK pair at the bottom. The form never closes
// itself: the close button and Cancel emit signal_close_clicked, and OK runs OnOkClicked.
// The owner is kept for subclasses, not made the Qt parent. GUI thread only.
class FormMyDialogBase : public QWidget
{
    Q_OBJECT
public:
    QString KeyName() const { return m_keyName; }
    QWidget* Owner() const { return m_owner; }
    QWidget* BodyWidget() const { return m_body; }

signals:
    void signal_close_clicked();

protected:
    FormMyDialogBase(int width, int height, QWidget* owner);

    virtual void BuildUi() = 0;
    virtual void OnReloadThisUI() = 0;
    virtual void OnOkClicked() = 0;

public slots:
    virtual void Slot_ReloadThisUI(QString ui_key_name, QString str_json) = 0;
    virtual void slot_btn_window_close_clicked() = 0;
    virtual void slot_btn_window_mbtn_ok_clicked() = 0;

protected:
    // How the two ready layouts differ.
    struct Look
    {
        int bottomRowHeight;
        int gapColumnWidth;
        int okColumnWidth; // 0: the OK column stretches like the Cancel column
        QString okStyle;
        QString cancelStyle;
        QString textStyle;
        int buttonWidth;
        int buttonHeight;
    };
    // Builds the strip, close button, body and button pair with the given look.
    void BuildWithLook(const Look& look);

    QString m_keyName;
    QWidget* m_owner;
    QGridLayout* m_layout = nullptr;
    int m_width;
    int m_height;
    QWidget* m_body = nullptr;
    My_button* m_closeButton = nullptr;
    QWidget* m_titleStrip = nullptr;
    MyButtonAlphaBack* m_okButton = nullptr;
    MyButtonAlphaBack* m_cancelButton = nullptr;
};
