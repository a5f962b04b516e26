/*
 * The form with centred buttons: it builds its frame in the constructor and forwards the virtual
 * slots to hooks that do nothing at this level.
 */
#include "FormMyDialogTypeA.h"

FormMyDialogTypeA::FormMyDialogTypeA(int width, int height, QWidget* owner)
    : FormMyDialogBase(width, height, owner)
{
    m_keyName = QStringLiteral("FormMyDialogBase");
    // Qualified call: during construction the object is still a FormMyDialogTypeA, so a subclass's
    // BuildUi would not run here anyway. Subclasses add to BodyWidget afterwards.
    FormMyDialogTypeA::BuildUi();
}

void FormMyDialogTypeA::BuildUi()
{
    // An OK column width of 0 makes both outer columns stretch, so the pair is centred 22 pixels
    // apart above a 22-pixel bottom margin.
    BuildWithLook(Look{22,
        22,
        0,
        QStringLiteral(".MyButtonAlphaBack{background: rgb(20,172,213);border:0px solid rgb(150,149,146);"
                       "border-radius: 4px;}"),
        QStringLiteral(".MyButtonAlphaBack{background: rgb(221,221,221);border:0px solid rgb(150,149,146);"
                       "border-radius: 4px;}"),
        QStringLiteral("color: rgb(255,255,255);font:18px;"),
        140,
        40});
}

void FormMyDialogTypeA::OnReloadThisUI() {}

void FormMyDialogTypeA::OnOkClicked() {}

void FormMyDialogTypeA::Slot_ReloadThisUI(QString ui_key_name, QString /*str_json*/)
{
    if (ui_key_name == m_keyName) {
        OnReloadThisUI();
    }
}

void FormMyDialogTypeA::slot_btn_window_close_clicked()
{
    emit signal_close_clicked();
}

void FormMyDialogTypeA::slot_btn_window_mbtn_ok_clicked()
{
    OnOkClicked();
}
