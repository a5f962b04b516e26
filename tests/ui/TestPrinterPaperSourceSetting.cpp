// The paper-source dialog against fake printers and trays and the real local store: what the
// boxes offer, what add and delete store, and that the list shows what is stored.

#include "Ui_PrinterPaperSourceSetting.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include "FakePaperSourceProvider.h"
#include "FakePrinterCatalog.h"

#include "LocalStore.h"
#include "LocalStoreDataDriver.h"

#include "PrinterSetting_DataDriver.h"

#include "MyButtonAlphaBack.h"
#include "My_button.h"

#include "Ui_PrinterPaperSourceSetting_TableItem.h"
#include "Ui_PrinterPaperSourceSetting_ViewTable.h"

namespace {

// Qt's page-size and paper-source numbers as the settings' name tables hold them.
constexpr int A4 = 0;
constexpr int B5 = 1;
constexpr int LETTER = 2;
constexpr int MANUAL = 3;
constexpr int LOWER = 1;

void Click(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

QStringList BoxTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i) + QLatin1Char('=') + box->itemData(i).toString();
    }
    return texts;
}

QList<Ui_PrinterPaperSourceSetting_TableItem*> Rows(Ui_PrinterPaperSourceSetting& dialog)
{
    QList<Ui_PrinterPaperSourceSetting_TableItem*> rows;
    for (QWidget* widget : *dialog.List()->Rows()) {
        rows << qobject_cast<Ui_PrinterPaperSourceSetting_TableItem*>(widget);
    }
    return rows;
}

QStringList RowTexts(Ui_PrinterPaperSourceSetting& dialog)
{
    QStringList texts;
    for (Ui_PrinterPaperSourceSetting_TableItem* row : Rows(dialog)) {
        texts << (row != nullptr ? row->PairText() : QStringLiteral("?"));
    }
    return texts;
}

// Waits for the list to show these rows; the list reloads through a worker thread.
::testing::AssertionResult ListShows(Ui_PrinterPaperSourceSetting& dialog, const QStringList& expected)
{
    if (QTest::qWaitFor([&] { return RowTexts(dialog) == expected; }, 5000)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the list shows ["
                                         << RowTexts(dialog).join(QStringLiteral(", ")).toStdString() << "]";
}

QStringList Stored(const QString& code)
{
    Json::Value rows;
    PrinterSetting_DataDriver::instance()->FillPaperKeyMaps(code, &rows);
    QStringList pairs;
    for (const Json::Value& row : rows) {
        pairs << QString::fromStdString(row["paperSizeKey"].asString() + ":" + row["paperSourceKey"].asString());
    }
    return pairs;
}

// Two printers of this computer: "Office" (driver "HP LaserJet", trays upper, lower, manual
// and one of its own) and "Plain" (no trays known). The paper-source rows start empty.
class PaperSourceDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearStore();
        m_catalog.setPrinters({ FakePrinterCatalog::printer(QStringLiteral("Office"), QStringLiteral("HP LaserJet")),
            FakePrinterCatalog::printer(QStringLiteral("Plain"), QStringLiteral("Plain Driver")) });
        m_trays.setSources(QStringLiteral("Office"), { 0, LOWER, MANUAL, 300 });
        m_trays.setSources(QStringLiteral("Plain"), {});
    }

    void TearDown() override { ClearStore(); }

    static void ClearStore()
    {
        ASSERT_TRUE(LocalStoreDataDriver::instance()->store()->ExecSql(
            QStringLiteral("delete from printer_paper_source_setting")));
    }

    FakePrinterCatalog m_catalog;
    FakePaperSourceProvider m_trays;
    const QString m_officeCode = QStringLiteral("HP_LaserJet"); // as the pages' printer list names it
};

TEST_F(PaperSourceDialogTest, BoxesOfferTheTableSizesAndOnlyTheChosenPrintersTrays)
{
    Ui_PrinterPaperSourceSetting dialog(300, 250, QStringLiteral("纸张来源"), nullptr);
    EXPECT_TRUE(dialog.SaveButton()->isHidden());
    EXPECT_EQ(dialog.SizeBox()->count(), 0);
    EXPECT_FALSE(dialog.AddButton()->isEnabled());

    dialog.SetPrinterName(QStringLiteral("Office"));
    EXPECT_EQ(dialog.PrinterCode(), m_officeCode);
    EXPECT_EQ(dialog.SizeBox()->count(), 31);
    EXPECT_EQ(BoxTexts(dialog.SizeBox()).mid(0, 3), QStringList({ "A4=0", "B5=1", "Letter=2" }));
    EXPECT_EQ(BoxTexts(dialog.SourceBox()), QStringList({ "OnlyOne=0", "Lower=1", "Manual=3", "CustomID:300=300" }));
    EXPECT_TRUE(dialog.AddButton()->isEnabled());

    // The same name again asks the print system nothing; an unknown one changes nothing.
    dialog.SetPrinterName(QStringLiteral("Office"));
    dialog.SetPrinterName(QStringLiteral("Gone"));
    dialog.SetPrinterName(QString());
    EXPECT_EQ(m_trays.requests(), QStringList({ "Office" }));
    EXPECT_EQ(dialog.PrinterName(), QStringLiteral("Office"));
    EXPECT_EQ(dialog.SourceBox()->count(), 4);
    EXPECT_EQ(dialog.SizeBox()->count(), 31);

    // A printer without trays empties the source box, and a pair cannot be added.
    dialog.SetPrinterName(QStringLiteral("Plain"));
    EXPECT_EQ(dialog.SourceBox()->count(), 0);
    EXPECT_EQ(dialog.SizeBox()->count(), 31);
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
}

TEST_F(PaperSourceDialogTest, AddAndDeleteStoreUnderThePrintersCodeAndTheListFollows)
{
    Ui_PrinterPaperSourceSetting dialog(300, 250, QStringLiteral("纸张来源"), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.SetPrinterName(QStringLiteral("Office"));
    EXPECT_TRUE(ListShows(dialog, {}));
    ASSERT_NE(dialog.List()->TailWidget(), nullptr);

    const auto add = [&](int sizeIndex, int sourceIndex) {
        dialog.SizeBox()->setCurrentIndex(sizeIndex);
        dialog.SourceBox()->setCurrentIndex(sourceIndex);
        Click(dialog.AddButton());
    };
    add(LETTER, 2); // Letter from the manual feed
    add(A4, 1); // A4 from the lower tray
    EXPECT_TRUE(ListShows(dialog, { "A4--->Lower", "Letter--->Manual" }));
    add(A4, 3); // replaces A4's tray
    EXPECT_TRUE(ListShows(dialog, { "A4--->CustomID:300", "Letter--->Manual" }));
    EXPECT_EQ(Stored(m_officeCode), QStringList({ "0:300", "2:3" }));

    // Deleting a row removes the pair of its size (Letter is 2, its tray 3).
    Ui_PrinterPaperSourceSetting_TableItem* letter = Rows(dialog).at(1);
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->SizeId(), LETTER);
    Click(letter->DeleteButton());
    EXPECT_TRUE(ListShows(dialog, { "A4--->CustomID:300" }));
    EXPECT_EQ(Stored(m_officeCode), QStringList({ "0:300" }));

    // Another printer shows only its own pairs, and the same name again shows a change made
    // elsewhere (by the pages).
    PrinterSetting_DataDriver::instance()->SavePaperSource(B5, LOWER, QStringLiteral("Plain_Driver"));
    dialog.SetPrinterName(QStringLiteral("Plain"));
    EXPECT_TRUE(ListShows(dialog, { "B5--->Lower" }));
    PrinterSetting_DataDriver::instance()->SavePaperSource(A4, MANUAL, QStringLiteral("Plain_Driver"));
    dialog.SetPrinterName(QStringLiteral("Plain"));
    EXPECT_TRUE(ListShows(dialog, { "A4--->Manual", "B5--->Lower" }));
    EXPECT_EQ(Stored(m_officeCode), QStringList({ "0:300" }));
}

TEST_F(PaperSourceDialogTest, AddWithAnEmptyBoxStoresNothing)
{
    Ui_PrinterPaperSourceSetting dialog(300, 250, QStringLiteral("纸张来源"), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Nothing chosen yet, then a printer without trays: the click stores no (size, 0) pair.
    Click(dialog.AddButton());
    dialog.SetPrinterName(QStringLiteral("Plain"));
    Click(dialog.AddButton());
    dialog.slot_save_paper_src();
    EXPECT_TRUE(ListShows(dialog, {}));
    EXPECT_EQ(Stored(QStringLiteral("Plain_Driver")), QStringList());
    EXPECT_EQ(Stored(QString()), QStringList());
}

TEST_F(PaperSourceDialogTest, DialogDeletedRightAfterItsListLoads)
{
    for (int round = 0; round < 200; ++round) {
        auto* dialog = new Ui_PrinterPaperSourceSetting(300, 250, QStringLiteral("纸张来源"), nullptr);
        dialog->ReloadList();
        dialog->ReloadList();
        delete dialog;
    }
    QCoreApplication::processEvents();
}

} // namespace
