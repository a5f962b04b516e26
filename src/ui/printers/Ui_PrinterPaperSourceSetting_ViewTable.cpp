/*
 * Lists the saved pairs for the dialog's printer. A load only emits signal_reload; RebuildRows
 * then clears the rows, reads the pairs for the owner's current PrinterCode and adds one row per
 * pair in ascending size id. Each row's delete signal is wired to the owner's delete slot, and the
 * tail widget follows the last row.
 */
#include "Ui_PrinterPaperSourceSetting_ViewTable.h"

#include <json/value.h>

#include <QLayout>
#include <QMap>

#include "JsonReader.h"

#include "PrinterSetting_DataDriver.h"

#include "Ui_PrinterPaperSourceSetting.h"
#include "Ui_PrinterPaperSourceSetting_TableItem.h"

namespace {

// The pairs saved for the printer code, keyed by size id. The driver lists them as decimal
// texts; an entry that does not read as two numbers is left out.
QMap<int, int> SavedPairs(const QString& printerCode)
{
    QMap<int, int> pairs;
    // Without a code the driver is not asked and the list stays empty.
    if (printerCode.isEmpty()) {
        return pairs;
    }
    Json::Value rows;
    PrinterSetting_DataDriver::instance()->FillPaperKeyMaps(printerCode, &rows);
    if (!JsonReader::IsArray(rows)) {
        return pairs;
    }
    for (const Json::Value& row : rows) {
        bool sizeOk = false;
        bool sourceOk = false;
        // A text such as "12a", or a missing member, fails toInt and the row is dropped.
        const int size = JsonReader::Text(row, "paperSizeKey").toInt(&sizeOk);
        const int source = JsonReader::Text(row, "paperSourceKey").toInt(&sourceOk);
        if (sizeOk && sourceOk) {
            // insert replaces, so two rows with size "1" and sources "3" then "5" leave 1 mapped
            // to 5.
            pairs.insert(size, source);
        }
    }
    return pairs;
}

} // namespace

Ui_PrinterPaperSourceSetting_ViewTable::Ui_PrinterPaperSourceSetting_ViewTable(Ui_PrinterPaperSourceSetting* owner)
    : FatherTableFastReload(nullptr, 0)
    , m_owner(owner)
{
}

void Ui_PrinterPaperSourceSetting_ViewTable::LoadData(int /*arg*/)
{
    emit signal_reload();
}

void Ui_PrinterPaperSourceSetting_ViewTable::RebuildRows()
{
    ClearRows();
    const QMap<int, int> pairs = SavedPairs(m_owner->PrinterCode());
    if (!pairs.isEmpty()) {
        QMutexLocker ownLock(&m_ownLock);
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
            auto* row = new Ui_PrinterPaperSourceSetting_TableItem(this);
            ContentLayout()->addWidget(row);
            ContentLayout()->setAlignment(row, Qt::AlignTop);
            row->SetPaperPair(it.key(), it.value());
            {
                QMutexLocker rowsLock(RowsLock());
                Rows()->push_back(row);
            }
            connect(row,
                &Ui_PrinterPaperSourceSetting_TableItem::signal_clicked_btn_delete,
                m_owner,
                &Ui_PrinterPaperSourceSetting::slot_del_saved_paper_src);
        }
    }
    // The tail is added even when there are no pairs, and top alignment packs the rows at the top.
    AddTail();
    ContentLayout()->setAlignment(TailWidget(), Qt::AlignTop);
}
