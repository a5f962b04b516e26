#pragma once

#include "Father_Table_Row.h"

class My_button;
class QGridLayout;
class QLabel;
class Ui_PrinterPaperSourceSetting_ViewTable;

// One saved pair of the paper-source dialog's list: "<size name> ---> <source name>" and a
// delete button, which reports the pair's size id (the key of the pair). GUI thread only.
class Ui_PrinterPaperSourceSetting_TableItem final : public Father_Table_Row
{
    Q_OBJECT

public:
    explicit Ui_PrinterPaperSourceSetting_TableItem(Ui_PrinterPaperSourceSetting_ViewTable* table);
    Q_DISABLE_COPY_MOVE(Ui_PrinterPaperSourceSetting_TableItem)

    // Stores the ids and shows their names from the printer settings' name tables.
    void SetPaperPair(int sizeId, int sourceId);
    int SizeId() const;
    int SourceId() const;
    // "<size name>---><source name>", as the three labels show it.
    QString PairText() const;
    My_button* DeleteButton() const;

signals:
    void signal_clicked_btn_delete(int sizeId);

public slots:
    void slot_btn_delete_clicked();

private:
    QGridLayout* m_grid = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_arrowLabel = nullptr;
    QLabel* m_sourceLabel = nullptr;
    My_button* m_deleteButton = nullptr;
    Ui_PrinterPaperSourceSetting_ViewTable* m_table;
    int m_sizeId = 0;
    int m_sourceId = 0;
};
