/*
 * Builds and drives the paper-source dialog. InitUi lays out the caption row, the row with the
 * size box, source box and add button, a separator and the list of saved pairs, and wires the
 * button and both boxes. SetPrinterName resolves the printer to its code through the local printer
 * list, refills the source box from the platform's paper-source provider and fills the size box
 * once. m_printerCode is the key that every save, delete and list load uses; the list reads it
 * back through PrinterCode on each rebuild.
 */
#include "Ui_PrinterPaperSourceSetting.h"

#include <optional>

#include <json/value.h>

#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMap>

#include "PaperSourceProvider.h"

#include "JsonReader.h"

#include "LocalPrinter_DataDriver.h"

#include "PrinterSetting_DataDriver.h"

#include "My_button.h"
#include "WidgetHelpers.h"

#include "Ui_PrinterPaperSourceSetting_ViewTable.h"

namespace {

const QString BOX_STYLE = QStringLiteral(
    "QComboBox{background-color: rgb(255,255,255);color: rgb(0,0,0);border:1px solid lightgray;border-radius:3px;}"
    "QComboBox::drop-down{width: 20px;border-left:1px solid lightgray;}"
    "QComboBox::down-arrow {image: url(:images/DM/printer_setting/icon_drop_down.png);}");
const Qt::Alignment LEFT_CENTRED = Qt::AlignLeft | Qt::AlignVCenter;

// The code the printer's settings are kept under, as the local printer list gives it; no
// value when this computer does not list the printer.
std::optional<QString> LocalPrinterCode(const QString& printerName)
{
    if (printerName.isEmpty()) {
        return std::nullopt;
    }
    Json::Value printers;
    LocalPrinter_DataDriver::instance()->LoadLocalPrinters(printers);
    // The first entry whose printer_name equals the name exactly, case included, decides; its
    // driver_name may be empty, and then the printer is taken but the add button stays off.
    for (const Json::Value& printer : printers) {
        if (JsonReader::Text(printer, "printer_name") == printerName) {
            return JsonReader::Text(printer, "driver_name");
        }
    }
    return std::nullopt;
}

QComboBox* NewBox(QWidget* parent, int width, const QString& objectName)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setFixedSize(width, 20);
    box->setStyleSheet(BOX_STYLE);
    return box;
}

} // namespace

Ui_PrinterPaperSourceSetting::Ui_PrinterPaperSourceSetting(int width, int height, const QString& title, QWidget* parent)
    : Ui_BarWidgetFrame(width, height, title, QString(), parent)
    , m_parent(parent)
    , m_width(width)
    , m_height(height)
{
    InitUi();
}

void Ui_PrinterPaperSourceSetting::InitUi()
{
    setFixedSize(m_width, m_height);
    SetWidgetColor(this, 255, 255, 255, 0);

    m_content = new QWidget(this);
    m_sizeCaption = new QLabel(QStringLiteral("纸张型号:"), m_content);
    m_sourceCaption = new QLabel(QStringLiteral("纸张来源(纸盒):"), m_content);
    m_sizeBox = NewBox(m_content, 60, QStringLiteral("paperSizeBox"));
    m_sourceBox = NewBox(m_content, 120, QStringLiteral("paperSourceBox"));
    m_addButton = new My_button(1, m_content);
    m_addButton->setObjectName(QStringLiteral("addPairButton"));
    m_addButton->SetWidgetToolTip(QStringLiteral("添加对应关系"));
    m_addButton->SetImage(QStringLiteral(":images/control_common/icon_add_2.png"));
    m_separator = new QWidget(m_content);
    m_separator->setFixedSize(m_width - 4, 1);
    SetWidgetColor(m_separator, 168, 168, 168, 0);
    m_list = new LoadSafe<Ui_PrinterPaperSourceSetting_ViewTable>(this);

    m_mainGrid = new QGridLayout(m_content);
    SetGridLayoutNoSpacing(m_mainGrid);
    m_firstRowGrid = new QGridLayout();
    SetGridLayoutNoSpacing(m_firstRowGrid);
    m_secondRowGrid = new QGridLayout();
    SetGridLayoutNoSpacing(m_secondRowGrid);
    // Row 0 holds the captions, row 1 the boxes and button, row 2 the separator; the stretch on
    // row 3 gives the list all spare height.
    m_mainGrid->setRowMinimumHeight(0, 20);
    m_mainGrid->setRowMinimumHeight(1, 25);
    m_mainGrid->setRowStretch(3, 1);
    // Both rows use the same column widths, 80 and 140, so each caption stands above its box;
    // column 2 takes the spare width, keeping the add button just right of the source box.
    for (QGridLayout* row : { m_firstRowGrid, m_secondRowGrid }) {
        row->setColumnMinimumWidth(0, 80);
        row->setColumnMinimumWidth(1, 140);
        row->setColumnStretch(2, 1);
    }
    m_mainGrid->addLayout(m_firstRowGrid, 0, 0, LEFT_CENTRED);
    m_mainGrid->addLayout(m_secondRowGrid, 1, 0, LEFT_CENTRED);
    m_mainGrid->addWidget(m_separator, 2, 0, LEFT_CENTRED);
    m_mainGrid->addWidget(m_list, 3, 0);
    m_firstRowGrid->addWidget(m_sizeCaption, 0, 0, LEFT_CENTRED);
    m_firstRowGrid->addWidget(m_sourceCaption, 0, 1, LEFT_CENTRED);
    m_secondRowGrid->addWidget(m_sizeBox, 0, 0, LEFT_CENTRED);
    m_secondRowGrid->addWidget(m_sourceBox, 0, 1, LEFT_CENTRED);
    m_secondRowGrid->addWidget(m_addButton, 0, 2, LEFT_CENTRED);

    SetContentWidget(m_content);
    connect(m_addButton, &My_button::clicked, this, &Ui_PrinterPaperSourceSetting::slot_save_paper_src);
    // A pair with an empty box would be stored under id 0, a size or tray the user never chose.
    connect(m_sizeBox,
        qOverload<int>(&QComboBox::currentIndexChanged),
        this,
        &Ui_PrinterPaperSourceSetting::UpdateAddButton);
    connect(m_sourceBox,
        qOverload<int>(&QComboBox::currentIndexChanged),
        this,
        &Ui_PrinterPaperSourceSetting::UpdateAddButton);
    // With no printer chosen yet m_printerCode is empty, so the button starts disabled.
    UpdateAddButton();
    SetOkButtonHidden(true);
}

void Ui_PrinterPaperSourceSetting::SetPrinterName(const QString& printerName)
{
    // Passing the current name again skips the lookup, so the source box keeps the user's choice.
    if (printerName != m_printerName) {
        // A name this computer does not list leaves the printer, code and source box as they were.
        if (const std::optional<QString> code = LocalPrinterCode(printerName)) {
            // Cleared first so no tray of the previous printer stays listed; each new item keeps
            // its source id as data.
            m_sourceBox->clear();
            m_printerName = printerName;
            m_printerCode = *code;
            const PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
            // When the provider gives no tray list the source box stays empty, and its index of -1
            // keeps the add button off.
            const QList<int> sources = platform::paperSourceProvider().sources(printerName).value_or(QList<int>());
            for (const int source : sources) {
                m_sourceBox->addItem(settings->GetPaperSourceName(source), source);
            }
        }
    }
    // Filled only on the first call; QMap order puts the sizes in ascending id, each item holding
    // its id as data.
    if (m_sizeBox->count() == 0) {
        const QMap<int, QString> sizes = PrinterSetting_DataDriver::instance()->PaperSizeNames();
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            m_sizeBox->addItem(it.value(), it.key());
        }
    }
    // The code can change while neither box's index does, and then no box signal runs
    // UpdateAddButton.
    UpdateAddButton();
    ReloadList();
}

void Ui_PrinterPaperSourceSetting::ReloadList()
{
    // The 0 is not used: this table's LoadData ignores its argument and only emits signal_reload.
    m_list->StartLoad(0);
}

void Ui_PrinterPaperSourceSetting::UpdateAddButton()
{
    m_addButton->setEnabled(
        !m_printerCode.isEmpty() && m_sizeBox->currentIndex() >= 0 && m_sourceBox->currentIndex() >= 0);
}

void Ui_PrinterPaperSourceSetting::slot_save_paper_src()
{
    // The slot is public and can run without a click, so it checks the button's state first.
    if (m_addButton->isEnabled()) {
        const int size = m_sizeBox->currentData().toInt();
        const int source = m_sourceBox->currentData().toInt();
        // A failed save is only logged; the reload below still shows what is stored.
        if (!PrinterSetting_DataDriver::instance()->SavePaperSource(size, source, m_printerCode)) {
            qWarning() << "The paper source" << source << "for paper size" << size << "of printer" << m_printerName
                       << "could not be saved";
        }
    }
    ReloadList();
}

void Ui_PrinterPaperSourceSetting::slot_del_saved_paper_src(int sizeId)
{
    if (!m_printerCode.isEmpty() && !PrinterSetting_DataDriver::instance()->DeletePaperSource(sizeId, m_printerCode)) {
        qWarning() << "The paper source for paper size" << sizeId << "of printer" << m_printerName
                   << "could not be deleted";
    }
    ReloadList();
}

// Nothing to confirm here: the add and delete buttons store their changes at once.
void Ui_PrinterPaperSourceSetting::OnConfirm() { }

QString Ui_PrinterPaperSourceSetting::PrinterName() const
{
    return m_printerName;
}

QString Ui_PrinterPaperSourceSetting::PrinterCode() const
{
    return m_printerCode;
}

QComboBox* Ui_PrinterPaperSourceSetting::SizeBox() const
{
    return m_sizeBox;
}

QComboBox* Ui_PrinterPaperSourceSetting::SourceBox() const
{
    return m_sourceBox;
}

My_button* Ui_PrinterPaperSourceSetting::AddButton() const
{
    return m_addButton;
}

Ui_PrinterPaperSourceSetting_ViewTable* Ui_PrinterPaperSourceSetting::List() const
{
    return m_list;
}
