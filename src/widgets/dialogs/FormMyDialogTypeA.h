#pragma once

#include "FormMyDialogBase.h"

// The form with its buttons centred (140 x 40, 22 pixels apart). Its key name is
// "FormMyDialogBase"; the reload and OK hooks do nothing here. Subclasses fill BodyWidget()
// after construction and override the hooks.
class FormMyDialogTypeA : public FormMyDialogBase
{
    Q_OBJECT
public:
    FormMyDialogTypeA(int width, int height, QWidget* owner);

protected:
    void BuildUi() override;
    void OnReloadThisUI() override;
    void OnOkClicked() override;

public slots:
    // Runs OnReloadThisUI when the key is this form's key name; the JSON text is not read.
    void Slot_ReloadThisUI(QString ui_key_name, QString str_json) override;
    void slot_btn_window_close_clicked() override;
    void slot_btn_window_mbtn_ok_clicked() override;
};
