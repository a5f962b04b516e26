#include <gtest/gtest.h>

#include <cups/cups.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include "CupsPrinterCatalog.h"
#include "FakePrinterCatalog.h"
#include "PrinterCatalog.h"

namespace {

// A destination list built in memory, as cupsGetDests2 would hand it out, freed at the end.
class DestList
{
public:
    ~DestList() { cupsFreeDests(m_count, m_dests); }

    void add(const char* name, const char* instance = nullptr)
    {
        m_count = cupsAddDest(name, instance, m_count, &m_dests);
    }
    void option(const char* name, const char* instance, const char* option, const char* value)
    {
        cups_dest_t* dest = cupsGetDest(name, instance, m_count, m_dests);
        ASSERT_NE(dest, nullptr);
        dest->num_options = cupsAddOption(option, value, dest->num_options, &dest->options);
    }
    void markDefault(const char* name, const char* instance)
    {
        cups_dest_t* dest = cupsGetDest(name, instance, m_count, m_dests);
        ASSERT_NE(dest, nullptr);
        dest->is_default = 1;
    }
    QList<platform::PrinterInfo> printers() const
    {
        return platform::CupsPrinterCatalog::printersFromDests(m_count, m_dests);
    }

private:
    int m_count = 0;
    cups_dest_t* m_dests = nullptr;
};

const platform::PrinterInfo* find(const QList<platform::PrinterInfo>& list, const QString& name)
{
    for (const platform::PrinterInfo& info : list) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

} // namespace

TEST(CupsPrinterCatalog, DestinationsBecomePrintersWithModelColourAndDefault)
{
    DestList dests;
    dests.add("Office");
    dests.option("Office", nullptr, "printer-make-and-model", "HP Universal Printing PCL 6");
    dests.option("Office", nullptr, "printer-type", "8425484"); // includes the colour bit 0x8
    dests.add("Office", "draft"); // saved options, not a printer
    dests.markDefault("Office", "draft");
    dests.add("Laser");
    dests.option("Laser", nullptr, "printer-make-and-model", "Brother HL-L2350DW");
    dests.option("Laser", nullptr, "printer-type", "4"); // no colour bit
    dests.add("Photo");
    dests.option("Photo", nullptr, "printer-make-and-model", "Canon G3010");
    dests.option("Photo", nullptr, "printer-type", "8");
    dests.option("Photo", nullptr, "print-color-mode", "monochrome"); // the user's own choice wins
    dests.add("Ghost"); // known by name only

    const QList<platform::PrinterInfo> printers = dests.printers();
    ASSERT_EQ(printers.size(), 4);

    struct Expected
    {
        const char* name;
        const char* driver;
        bool color;
        bool usable;
        bool isDefault;
    };
    const Expected table[] = {
        { "Office", "HP Universal Printing PCL 6", true, true, true },
        { "Laser", "Brother HL-L2350DW", false, true, false },
        { "Photo", "Canon G3010", false, true, false },
        { "Ghost", "", false, false, false },
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.name);
        const platform::PrinterInfo* info = find(printers, QString::fromUtf8(row.name));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->driverName, QString::fromUtf8(row.driver));
        EXPECT_EQ(info->color, row.color);
        EXPECT_EQ(info->hasDefaultSettings, row.usable);
        EXPECT_EQ(info->isDefault, row.isDefault);
    }
    EXPECT_TRUE(platform::CupsPrinterCatalog::printersFromDests(0, nullptr).isEmpty());
}

TEST(CupsPrinterCatalog, ReadsThisMachinesPrintersConsistently)
{
    // Only reads: the machine may have no printers or no running scheduler at all.
    platform::CupsPrinterCatalog catalog;
    QElapsedTimer timer;
    timer.start();
    const QList<platform::PrinterInfo> first = catalog.printers();
    const QList<platform::PrinterInfo> second = catalog.printers();
    EXPECT_LT(timer.elapsed(), 30000);

    QSet<QString> firstNames;
    QSet<QString> secondNames;
    int defaults = 0;
    QString defaultName;
    for (const platform::PrinterInfo& info : first) {
        EXPECT_FALSE(info.name.isEmpty());
        EXPECT_FALSE(info.name.contains(QLatin1Char('/'))) << info.name.toStdString();
        firstNames.insert(info.name);
        if (info.isDefault) {
            ++defaults;
            defaultName = info.name;
        }
    }
    for (const platform::PrinterInfo& info : second) {
        secondNames.insert(info.name);
    }
    EXPECT_EQ(firstNames.size(), first.size()); // no printer twice
    EXPECT_EQ(firstNames, secondNames);
    EXPECT_LE(defaults, 1);
    EXPECT_EQ(catalog.defaultPrinter(), defaultName);

    // Refusals write nothing.
    EXPECT_FALSE(catalog.setDefaultPrinter(QString()));
    EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("tavrin-test-no-such-printer")));
    EXPECT_FALSE(QFile::exists(QDir::homePath() + QStringLiteral("/.cups/lpoptions")));
}

TEST(PrinterCatalog, FakeTakesThePlaceOfCupsForItsLifetime)
{
    EXPECT_NE(dynamic_cast<platform::CupsPrinterCatalog*>(&platform::printerCatalog()), nullptr);
    {
        FakePrinterCatalog fake;
        fake.setPrinters({ FakePrinterCatalog::printer(QStringLiteral("A"), QStringLiteral("Model A")),
            FakePrinterCatalog::printer(QStringLiteral("B"), QStringLiteral("Model B")) });
        platform::PrinterCatalog& catalog = platform::printerCatalog();
        EXPECT_EQ(&catalog, &fake);
        EXPECT_EQ(catalog.printers().size(), 2);
        EXPECT_EQ(catalog.defaultPrinter(), QString());
        EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("C")));
        EXPECT_TRUE(catalog.setDefaultPrinter(QStringLiteral("B")));
        EXPECT_EQ(catalog.defaultPrinter(), QStringLiteral("B"));
        EXPECT_EQ(fake.defaultRequests(), QStringList({ QStringLiteral("C"), QStringLiteral("B") }));
    }
    EXPECT_NE(dynamic_cast<platform::CupsPrinterCatalog*>(&platform::printerCatalog()), nullptr);
}
