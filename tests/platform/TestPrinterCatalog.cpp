/*
 * Tests the CUPS-backed printer catalog at three levels. It turns an in-memory destination list
 * into PrinterInfo entries, keeps within a time limit when there is no scheduler or a silent one,
 * and lists queues and changes the default against a private scheduler. DestList and
 * ScopedCupsServer own CUPS state for a scope, and the CupsCatalogWithScheduler fixture sets up
 * three queues before each of its tests. The last test checks that a fake catalog stands in for
 * the CUPS one only while the fake exists.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include "CupsPrinterCatalog.h"
#include "FakePrinterCatalog.h"
#include "PrinterCatalog.h"
#include "PrivateCupsd.h"

namespace {

// A destination list built in memory, as cupsGetDests2 would hand it out, freed at the end.
class DestList
{
public:
    // A single call frees every destination together with its options, so the list owns everything
    // added through add and option.
    ~DestList() { cupsFreeDests(m_count, m_dests); }

    void add(const char* name, const char* instance = nullptr)
    {
        // cupsAddDest may grow the array, so the pointer is passed by address and the count is
        // taken from its return value.
        m_count = cupsAddDest(name, instance, m_count, &m_dests);
    }
    void option(const char* name, const char* instance, const char* option, const char* value)
    {
        // The destination must have been added first; otherwise the assertion fails the test and
        // returns from this helper.
        cups_dest_t* dest = cupsGetDest(name, instance, m_count, m_dests);
        ASSERT_NE(dest, nullptr);
        // cupsAddOption returns the new option count and updates the destination's option array in
        // place.
        dest->num_options = cupsAddOption(option, value, dest->num_options, &dest->options);
    }
    void markDefault(const char* name, const char* instance)
    {
        cups_dest_t* dest = cupsGetDest(name, instance, m_count, m_dests);
        ASSERT_NE(dest, nullptr);
        // Sets the default flag directly, as CUPS marks the user's default in a list it hands out.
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

// Points this thread's CUPS at another server for the scope.
class ScopedCupsServer
{
public:
    // After CUPS_SERVER changes, cupsSetServer(nullptr) makes this thread's CUPS read the server
    // from the environment again.
    explicit ScopedCupsServer(const QString& server)
        : m_saved(qgetenv("CUPS_SERVER"))
    {
        qputenv("CUPS_SERVER", QFile::encodeName(server));
        cupsSetServer(nullptr);
    }
    ~ScopedCupsServer()
    {
        // Puts the saved value back and clears the per-thread server setting again, so later calls
        // reach the earlier server.
        qputenv("CUPS_SERVER", m_saved);
        cupsSetServer(nullptr);
    }
    Q_DISABLE_COPY_MOVE(ScopedCupsServer)

private:
    const QByteArray m_saved;
};

// Linear search by name. The pointer it returns points into the list, so it is only valid while
// the list lives unchanged; nullptr means no match.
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
    // Ghost has no options, so it is expected to have an empty driver, no colour and no usable
    // default settings.
    dests.add("Ghost"); // known by name only

    // Five destinations give four printers: "Office/draft" is an instance and is not listed, and
    // its default mark is expected on "Office" itself.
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
    // A zero count with a null array gives an empty list.
    EXPECT_TRUE(platform::CupsPrinterCatalog::printersFromDests(0, nullptr).isEmpty());
}

TEST(CupsPrinterCatalog, WithoutASchedulerListsNothingAndRefusesEveryDefault)
{
    // The test main points CUPS at a socket that does not exist.
    platform::CupsPrinterCatalog catalog;
    // The timer bounds the whole sequence, so no single call may wait for the missing scheduler.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(catalog.printers().isEmpty());
    EXPECT_EQ(catalog.defaultPrinter(), QString());
    // An empty name is refused as well as a real name.
    EXPECT_FALSE(catalog.setDefaultPrinter(QString()));
    EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("Office")));
    EXPECT_LT(timer.elapsed(), 5000);
    // Refused defaults must not create the user's lpoptions file.
    EXPECT_FALSE(QFile::exists(QDir::homePath() + QStringLiteral("/.cups/lpoptions")));
}

TEST(CupsPrinterCatalog, SchedulerThatNeverAnswersCannotHoldACall)
{
    // A socket that takes connections (the kernel queues them) but never answers: without a
    // time limit of its own, CUPS waits more than a minute for each request.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(folder.filePath(QStringLiteral("silent.sock")))) << silent.errorString().toStdString();
    // CUPS points at the silent socket only until the end of this test.
    ScopedCupsServer server(silent.fullServerName());

    // Each call ends a little after its time limit, however long the server stays silent.
    platform::CupsPrinterCatalog catalog(200);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(catalog.printers().isEmpty());
    // With a 200 ms limit, the 10 s bound leaves plenty of room yet stays far below CUPS's own
    // wait.
    EXPECT_LT(timer.elapsed(), 10000);
    timer.restart();
    EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("Office")));
    EXPECT_LT(timer.elapsed(), 10000);
}

namespace {

// The scheduler of the test's own with three queues: colour, monochrome, and a name that is
// not ASCII with a make and model of the product's virtual printers.
class CupsCatalogWithScheduler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If the private scheduler cannot start, SetUp returns before adding any queue.
        if (!m_cupsd.startOrSkip()) {
            return;
        }
        QString error;
        PrivateCupsd::QueueOptions mono;
        mono.monochrome = true;
        PrivateCupsd::QueueOptions virtualPrinter;
        // The virtual queue only changes the reported make and model.
        virtualPrinter.makeAndModel = VIRTUAL_MODEL;
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Colour"), PrivateCupsd::QueueOptions(), &error))
            << error.toStdString();
        ASSERT_TRUE(m_cupsd.addPdfQueue(QStringLiteral("Mono"), mono, &error)) << error.toStdString();
        ASSERT_TRUE(m_cupsd.addPdfQueue(VIRTUAL_NAME, virtualPrinter, &error)) << error.toStdString();
    }

    // lpstat's view of the default destination.
    QString lpstatDefault() const
    {
        QProcess lpstat;
        // "-h" sends lpstat to the private socket and "-d" prints the default destination. The
        // output ends in ": " and the name, which the later endsWith check relies on.
        lpstat.start(QStringLiteral("lpstat"), { QStringLiteral("-h"), m_cupsd.socketPath(), QStringLiteral("-d") });
        // EXPECT rather than ASSERT, so a timeout still returns whatever output was read.
        EXPECT_TRUE(lpstat.waitForFinished(30000));
        return QString::fromUtf8(lpstat.readAllStandardOutput()).trimmed();
    }

    // Only the names of this scheduler's queues: CUPS may add printers it finds on the network.
    static QList<platform::PrinterInfo> ours(const QList<platform::PrinterInfo>& all)
    {
        // Keeps the catalog's order, because the test compares positions.
        QList<platform::PrinterInfo> list;
        for (const platform::PrinterInfo& info : all) {
            if (info.name == QLatin1String("Colour") || info.name == QLatin1String("Mono")
                || info.name == VIRTUAL_NAME) {
                list.append(info);
            }
        }
        return list;
    }

    static const QString VIRTUAL_NAME;
    static const QString VIRTUAL_MODEL;
    PrivateCupsd m_cupsd;
};

// A name that is not ASCII checks that names survive the round trip through CUPS unchanged.
const QString CupsCatalogWithScheduler::VIRTUAL_NAME = QStringLiteral("Tavrin网络打印机");
const QString CupsCatalogWithScheduler::VIRTUAL_MODEL = QStringLiteral("netprinter#TV#driver");

} // namespace

TEST_F(CupsCatalogWithScheduler, ListsTheQueuesWithModelAndColour)
{
    platform::CupsPrinterCatalog catalog;
    const QList<platform::PrinterInfo> printers = ours(catalog.printers());
    ASSERT_EQ(printers.size(), 3);
    struct Expected
    {
        QString name;
        QString driver;
        bool color;
    };
    const Expected table[] = {
        { QStringLiteral("Colour"), PrivateCupsd::MODEL_NAME, true },
        { QStringLiteral("Mono"), PrivateCupsd::MODEL_NAME, false },
        { VIRTUAL_NAME, VIRTUAL_MODEL, true },
    };
    // Compares by index, so the catalog's order of the three queues is also checked.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(table[i].name.toStdString());
        EXPECT_EQ(printers[i].name, table[i].name);
        EXPECT_EQ(printers[i].driverName, table[i].driver);
        EXPECT_EQ(printers[i].color, table[i].color);
        EXPECT_TRUE(printers[i].hasDefaultSettings);
        EXPECT_FALSE(printers[i].isDefault);
    }
    // A fresh scheduler has no default, which reads as an empty name.
    EXPECT_EQ(catalog.defaultPrinter(), QString());
}

TEST_F(CupsCatalogWithScheduler, DefaultPrinterChangesAreSeenByNewReadsAndByLpstat)
{
    const QString lpoptions = QDir::homePath() + QStringLiteral("/.cups/lpoptions");
    // The second pass moves the default away from Mono, so a replacement is covered and not only a
    // first setting.
    for (const QString& name : { QStringLiteral("Mono"), VIRTUAL_NAME }) {
        SCOPED_TRACE(name.toStdString());
        // A throwaway catalog writes the default, and a new reader must then see it, so nothing
        // cached in the writer can make the test pass.
        EXPECT_TRUE(platform::CupsPrinterCatalog().setDefaultPrinter(name));

        platform::CupsPrinterCatalog reader;
        EXPECT_EQ(reader.defaultPrinter(), name);
        int defaults = 0;
        for (const platform::PrinterInfo& info : reader.printers()) {
            defaults += info.isDefault ? 1 : 0;
            EXPECT_EQ(info.isDefault, info.name == name) << info.name.toStdString();
        }
        // Exactly one listed printer may carry the default mark.
        EXPECT_EQ(defaults, 1);
        EXPECT_TRUE(lpstatDefault().endsWith(QStringLiteral(": ") + name)) << lpstatDefault().toStdString();

        // A thread that has not used CUPS before reads the same.
        QString onWorker;
        // The join comes before the read, so the worker's write is finished when onWorker is
        // compared.
        std::thread([&onWorker]() { onWorker = platform::CupsPrinterCatalog().defaultPrinter(); }).join();
        EXPECT_EQ(onWorker, name);
    }

    // Unknown printers change nothing.
    platform::CupsPrinterCatalog catalog;
    QFile file(lpoptions);
    // A snapshot of lpoptions, empty if the file cannot be opened, to show later that refusals
    // write nothing.
    const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("NoSuchPrinter")));
    EXPECT_FALSE(catalog.setDefaultPrinter(QString()));
    // After the loop, the default is still the last name set.
    EXPECT_EQ(catalog.defaultPrinter(), VIRTUAL_NAME);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST(PrinterCatalog, FakeTakesThePlaceOfCupsForItsLifetime)
{
    // With no fake alive, printerCatalog() hands out the CUPS catalog.
    EXPECT_NE(dynamic_cast<platform::CupsPrinterCatalog*>(&platform::printerCatalog()), nullptr);
    {
        FakePrinterCatalog fake;
        fake.setPrinters({ FakePrinterCatalog::printer(QStringLiteral("A"), QStringLiteral("Model A")),
            FakePrinterCatalog::printer(QStringLiteral("B"), QStringLiteral("Model B")) });
        platform::PrinterCatalog& catalog = platform::printerCatalog();
        // While the fake exists, printerCatalog() returns that very object.
        EXPECT_EQ(&catalog, &fake);
        EXPECT_EQ(catalog.printers().size(), 2);
        EXPECT_EQ(catalog.defaultPrinter(), QString());
        // C is not among the fake's printers, so it is refused, yet the request is still recorded.
        EXPECT_FALSE(catalog.setDefaultPrinter(QStringLiteral("C")));
        EXPECT_TRUE(catalog.setDefaultPrinter(QStringLiteral("B")));
        EXPECT_EQ(catalog.defaultPrinter(), QStringLiteral("B"));
        EXPECT_EQ(fake.defaultRequests(), QStringList({ QStringLiteral("C"), QStringLiteral("B") }));
    }
    // Once the fake goes out of scope, the CUPS catalog is back.
    EXPECT_NE(dynamic_cast<platform::CupsPrinterCatalog*>(&platform::printerCatalog()), nullptr);
}
