#pragma once

#include "FormMyDialogBase.h"

// The form with its buttons towards the right edge (78 x 31, 14 pixels apart). Its key name is
// "FormMyDialogBase"; the reload and OK hooks do nothing here. Subclasses fill BodyWidget()
// after construction and override the hooks.
class FormMyDialogTypeB : public FormMyDialogBase
{
    Q_OBJECT
public:
    FormMyDialogTypeB(int width, int height, QWidget* owner);

    // Run by slot_btn_window_close_clicked after signal_close_clicked; does nothing here.
    virtual void OnCloseClicked();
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
