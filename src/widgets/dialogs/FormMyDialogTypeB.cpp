/*
 * The form with right-leaning buttons: the same frame as type A but with a fixed 163-pixel OK
 * column, plus an OnCloseClicked hook run after the close signal.
 */
#include "FormMyDialogTypeB.h"

FormMyDialogTypeB::FormMyDialogTypeB(int width, int height, QWidget* owner)
    : FormMyDialogBase(width, height, owner)
{
    m_keyName = QStringLiteral("FormMyDialogBase");
    FormMyDialogTypeB::BuildUi();
}

void FormMyDialogTypeB::BuildUi()
{
    // Column 2 keeps at least 163 pixels for the 78-pixel OK button, which is aligned left in it,
    // leaving about 85 pixels to its right; column 0 takes the rest, so Cancel sits just left of
    // the gap.
    BuildWithLook(Look{34,
        14,
        163,
        QStringLiteral(".MyButtonAlphaBack{background: rgb(20,172,213);border:0px solid rgb(150,149,146);"
                       "border-radius: 2px;}"),
        QStringLiteral(".MyButtonAlphaBack{background: rgb(204,204,204);border:0px solid rgb(150,149,146);"
                       "border-radius: 2px;}"),
        QStringLiteral("color: rgb(255,255,255);font:16px;"),
        78,
        31});
}

void FormMyDialogTypeB::OnReloadThisUI() {}

void FormMyDialogTypeB::OnOkClicked() {}

void FormMyDialogTypeB::Slot_ReloadThisUI(QString ui_key_name, QString /*str_json*/)
{
    if (ui_key_name == m_keyName) {
        OnReloadThisUI();
    }
}

void FormMyDialogTypeB::OnCloseClicked() {}

void FormMyDialogTypeB::slot_btn_window_close_clicked()
{
    // Receivers connected directly to the signal run before the hook.
    emit signal_close_clicked();
    OnCloseClicked();
}

void FormMyDialogTypeB::slot_btn_window_mbtn_ok_clicked()
{
    OnOkClicked();
}
