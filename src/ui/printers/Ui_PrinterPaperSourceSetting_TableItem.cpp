/*
 * One row of the saved-pair list: three plain-text labels and a delete button in a single grid row
 * with a fixed height of 24. SetPaperPair records the two ids and turns them into names through
 * the printer settings driver. A click on the delete button is re-emitted as
 * signal_clicked_btn_delete carrying the size id, which the list connects to the dialog's delete
 * slot.
 */
#include "Ui_PrinterPaperSourceSetting_TableItem.h"

#include <QGridLayout>
#include <QLabel>

#include "PrinterSetting_DataDriver.h"

#include "My_button.h"
#include "WidgetHelpers.h"

#include "Ui_PrinterPaperSourceSetting_ViewTable.h"

namespace {

QLabel* NewLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(parent);
    // Plain text, so a name holding markup such as "<b>" shows literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:rgb(58,58,58);"));
    label->setText(text);
    return label;
}

} // namespace

Ui_PrinterPaperSourceSetting_TableItem::Ui_PrinterPaperSourceSetting_TableItem(
    Ui_PrinterPaperSourceSetting_ViewTable* table)
    : Father_Table_Row(table, true)
    , m_table(table)
{
    setFixedHeight(24);
    m_sizeLabel = NewLabel(this, QString());
    m_arrowLabel = NewLabel(this, QStringLiteral("--->"));
    m_sourceLabel = NewLabel(this, QString());
    m_deleteButton = new My_button(1, this);
    m_deleteButton->setObjectName(QStringLiteral("deletePairButton"));
    m_deleteButton->SetImage(QStringLiteral(":images/control_common/icon_delete_2.png"));
    m_deleteButton->SetWidgetToolTip(QStringLiteral("删除此项对应关系"));

    m_grid = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_grid);
    m_grid->addWidget(m_sizeLabel, 0, 0);
    m_grid->addWidget(m_arrowLabel, 0, 1);
    m_grid->addWidget(m_sourceLabel, 0, 2);
    m_grid->addWidget(m_deleteButton, 0, 3);
    // Size and arrow get 40 each and the source name 100; the delete button's column takes the
    // spare width.
    m_grid->setColumnMinimumWidth(0, 40);
    m_grid->setColumnMinimumWidth(1, 40);
    m_grid->setColumnMinimumWidth(2, 100);
    m_grid->setColumnStretch(3, 1);

    connect(
        m_deleteButton, &My_button::clicked, this, &Ui_PrinterPaperSourceSetting_TableItem::slot_btn_delete_clicked);
}

void Ui_PrinterPaperSourceSetting_TableItem::SetPaperPair(int sizeId, int sourceId)
{
    m_sizeId = sizeId;
    m_sourceId = sourceId;
    const PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
    m_sizeLabel->setText(settings->GetPaperSizeName(sizeId));
    m_sourceLabel->setText(settings->GetPaperSourceName(sourceId));
}

int Ui_PrinterPaperSourceSetting_TableItem::SizeId() const
{
    return m_sizeId;
}

int Ui_PrinterPaperSourceSetting_TableItem::SourceId() const
{
    return m_sourceId;
}

QString Ui_PrinterPaperSourceSetting_TableItem::PairText() const
{
    // The parts are joined with no blanks: "A4", "--->" and "Tray 1" give "A4--->Tray 1".
    return m_sizeLabel->text() + m_arrowLabel->text() + m_sourceLabel->text();
}

My_button* Ui_PrinterPaperSourceSetting_TableItem::DeleteButton() const
{
    return m_deleteButton;
}

void Ui_PrinterPaperSourceSetting_TableItem::slot_btn_delete_clicked()
{
    // The size id alone names the pair, since the saved pairs are keyed by size.
    emit signal_clicked_btn_delete(m_sizeId);
}
