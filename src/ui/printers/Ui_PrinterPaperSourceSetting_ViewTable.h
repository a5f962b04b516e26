#pragma once

#include <QMutex>

#include "Father_Table.h"

class Ui_PrinterPaperSourceSetting;

// The list of the paper-source dialog: one row per pair saved for the dialog's printer, in
// ascending size id, each row's delete button wired to the dialog. A load only asks for a
// rebuild; the rebuild reads the pairs on the GUI thread. GUI thread only, apart from loads.
// Created as LoadSafe<Ui_PrinterPaperSourceSetting_ViewTable>.
class Ui_PrinterPaperSourceSetting_ViewTable : public FatherTableFastReload
{
    Q_OBJECT

public:
    explicit Ui_PrinterPaperSourceSetting_ViewTable(Ui_PrinterPaperSourceSetting* owner);
    Q_DISABLE_COPY_MOVE(Ui_PrinterPaperSourceSetting_ViewTable)

    void LoadData(int arg) override;
    void RebuildRows() override;

private:
    QMutex m_ownLock;
    Ui_PrinterPaperSourceSetting* m_owner;
};
