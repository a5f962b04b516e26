// The printer pages as a user works them: the program's own local pages in the real web view,
// their buttons clicked by script, against the local print service (search, follow, lists,
// default printer, install, share, property configs) and the local store (paper sources).

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include <json/value.h>

#include <QDir>
#include <QMap>
#include <QTest>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include "FakePaperSourceProvider.h"
#include "FakePrinterCatalog.h"
#include "PrintServiceProcess.h"
#include "RecordingProcessLauncher.h"

#include "JsonReader.h"
#include "ProcessGlobals.h"

#include "DataDriver.h"
#include "Follow_DataDriver.h"
#include "LocalPrinter_DataDriver.h"
#include "LocalStore.h"
#include "LocalStoreDataDriver.h"
#include "Login_DataDriver.h"
#include "PersonPrinter_DataDriver.h"

#include "PrinterPropConfig_DataDriver.h"
#include "PrinterSetting_DataDriver.h"

#include "MainPageSharePrinter.h"
#include "UiDriverManager.h"
#include "WebPageHost.h"
#include "WebUI_DataBridge.h"

#include "UiDriverManagerFakes.h"
#include "WebPageTestSupport.h"

using namespace WebPageTest;

// Lets googletest print a QString in a failed assertion as quoted UTF-8 text instead of raw bytes,
// so mismatched page texts read plainly in the output.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The user-setting row the tests read back as JSON with "printerId" and "flag" after the page
// picks a default printer; SetUp empties it so no test inherits a default.
constexpr int DEFAULT_PRINTER_ROW = 3000;

// Clicks the button with this text inside the first element the selector finds; answers
// "clicked" or what was missing.
QString clickScript(const QString& selector, const QString& text)
{
    // Selector and text go between single quotes as they are, so neither may contain a quote. Only
    // the first element the selector finds is searched, and a button must match its whole
    // textContent exactly. The distinct answers let a test assert that a button is absent.
    return QStringLiteral("(function () {"
                          "  var item = document.querySelector(%1);"
                          "  if (!item) { return 'no item'; }"
                          "  var button = Array.prototype.filter.call(item.querySelectorAll('button'),"
                          "      function (b) { return b.textContent === %2; })[0];"
                          "  if (!button) { return 'no button'; }"
                          "  button.click();"
                          "  return 'clicked';"
                          "})()")
        .arg(QStringLiteral("'") + selector + QLatin1Char('\''), QStringLiteral("'") + text + QLatin1Char('\''));
}

// One of the program's pages in a main page's web view, with the hub's notice recorded.
class PrinterPage : public ::testing::Test
{
protected:
    // Runs before each test and sets up the shared state that TearDown restores.
    void SetUp() override
    {
        // The hub is initialised before anything registers with UiDriverManager.
        UiTest::InitialisedHub();
        // The data directory is saved here so TearDown can put it back.
        m_savedDataDir = g_dataDir;
        g_dataDir = QDir::homePath() + QStringLiteral("/TavrinPrint_Data/");
        // Starts from empty printer caches, so lists loaded by an earlier test do not show on this
        // one's pages.
        ClearPrinterCaches();
        LocalStoreDataDriver::instance()->SaveUserSetting(DEFAULT_PRINTER_ROW, QString());
        // Action notices raised during the test go to the fake rather than to a real notice
        // window.
        UiDriverManager::instance()->RegisterUi(&m_notice, UiDriverManager::UI_ACTION_NOTICE);
        // Script errors are recorded from here on, so TearDown can require that the page raised
        // none.
        RecordScriptErrors(view());
    }

    void TearDown() override
    {
        // Any script error the page raised during the test fails it here.
        EXPECT_EQ(ScriptErrors(view()), QString());
        ClearPrinterCaches();
        // Signs the user out so the next test starts without a login.
        Login_DataDriver::instance()->ResetUser();
        g_dataDir = m_savedDataDir;
    }

    QWebView* view() { return m_host.Host()->View(); }

    // Reloads the host's UI with the named page and waits for it to finish loading.
    void load(const char* page)
    {
        // A failed ASSERT here ends only this helper, so the test goes on against whatever page is
        // shown; the message names the page.
        ASSERT_TRUE(LoadAndWait(view(), [&] {
            m_host.Slot_ReloadThisUI(QStringLiteral("MainPageSharePrinter"), QStringLiteral("333|") + QLatin1String(page));
        })) << page;
    }

    // Runs the script in the page and answers its result as text.
    QString eval(const QString& script) { return Eval(view(), script); }
    // For each row the selector finds, "apart" when each of its parts begins right of the one
    // before on the screen, else the two texts that run together.
    QString rowsApart(const QString& rows)
    {
        // Two parts count as touching when the later one starts less than 4 pixels right of the
        // earlier one's right edge. For example, a name ending at 100 and a tag starting at 103
        // give "name|tag". There is one answer per row, joined by commas, so two good rows give
        // "apart,apart" and no rows give an empty text.
        return eval(QStringLiteral(
            "Array.prototype.map.call(document.querySelectorAll('%1'), function (li) {"
            "  var parts = li.children;"
            "  for (var i = 1; i < parts.length; ++i) {"
            "    if (parts[i].getBoundingClientRect().left < parts[i - 1].getBoundingClientRect().right + 4) {"
            "      return parts[i - 1].textContent + '|' + parts[i].textContent;"
            "    }"
            "  }"
            "  return 'apart';"
            "}).join(',')")
                        .arg(rows));
    }
    QString click(const QString& selector, const QString& text) { return eval(clickScript(selector, text)); }
    QString text(const QString& selector)
    {
        // A missing element yields the textContent of an empty object, undefined, rather than a
        // script error.
        return eval(QStringLiteral("(document.querySelector('%1') || {}).textContent").arg(selector));
    }
    // A bridge call from the page's script: the reply's status.
    QString statusOf(const QString& cmd, const QString& args)
    {
        // The args are a script literal pasted in unquoted. String() turns a missing reply into
        // "undefined", so only a reply whose status is 0 compares equal to "0".
        return eval(QStringLiteral("String((TavrinClient.call('%1', %2) || {}).status)").arg(cmd, args));
    }

    // Not the search page: following an owner reloads that one, as it should.
    MainPageSharePrinter m_host;
    // Registered as the notice UI in SetUp.
    FakeActionNotice m_notice;
    QString m_savedDataDir;
};

// The same against the local print service with alice signed in and her lists loaded.
class PrinterPageWithService : public PrinterPage
{
protected:
    // Runs the base SetUp first, so even a skipped test has its data directory and caches restored
    // by TearDown.
    void SetUp() override
    {
        PrinterPage::SetUp();
        // Without the service there is nothing to test; each test returns at once when m_skipped
        // is set.
        if (!m_service.startOrSkip()) {
            m_skipped = true;
            return;
        }
        // Held until TearDown, which releases it only after the base TearDown has checked the
        // page.
        m_root = std::make_unique<ScopedWebRoot>(m_service.baseUrl());
        // Signs in as alice, the account every service test acts as.
        ASSERT_TRUE(Login_DataDriver::instance()->DoLogin(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass")));
        Follow_DataDriver* follow = Follow_DataDriver::instance();
        // The three lists loaded here are the ones the main search page reads to build its rows.
        ASSERT_TRUE(follow->LoadMyFollowPrinterList());
        ASSERT_TRUE(follow->LoadMyLanPrinterList());
        ASSERT_TRUE(follow->LoadMyDepartmentPrinterList());
    }

    void TearDown() override
    {
        PrinterPage::TearDown();
        // Released after the base TearDown, which signs out and checks for script errors.
        m_root.reset();
    }

    // A GET of the service with alice's token, parsed.
    Json::Value serviceGet(const char* path)
    {
        // Sends alice's current token; after a sign-out in a test this is whatever the driver then
        // returns.
        const QString reply = DataDriver().ApiGet(QLatin1String(path), QString(), Login_DataDriver::instance()->GetToken());
        Json::Value value;
        // A parse failure reports the path and the raw reply, and the test goes on with whatever
        // value the parse left.
        EXPECT_TRUE(JsonReader::Parse(reply.toStdString(), &value)) << path << ": " << reply.toStdString();
        return value;
    }

    PrintServiceProcess m_service;
    std::unique_ptr<ScopedWebRoot> m_root;
    bool m_skipped = false;
};

// Keeps the list's order, so tests can compare whole lists as well as test membership.
QStringList names(const Json::Value& list, const char* member)
{
    QStringList found;
    for (const Json::Value& element : list) {
        found << JsonReader::Text(element, member);
    }
    return found;
}

} // namespace

TEST_F(PrinterPageWithService, SearchPopupFollowsAnOwnerAndReportsAFailedFollow)
{
    if (m_skipped) {
        return;
    }
    // The search key goes into the bridge's cache group before loading, and the popup shows the
    // results for it.
    Json::Value opener(Json::objectValue);
    opener["lastSearchKey"] = "carol";
    WebUI_DataBridge::instance()->SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastSearchKey"), opener);
    load("popSearchPrinter");
    EXPECT_EQ(text(QStringLiteral("#resultList li .name")), QStringLiteral("Carol Office Printer"));
    // Clicks the follow button in the first result row.
    EXPECT_EQ(click(QStringLiteral("#resultList li"), QStringLiteral("关注")), QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已关注"));
    EXPECT_EQ(text(QStringLiteral("#resultList li .tag")), QStringLiteral("已关注"));
    // After the tag is added, the name and tag still must not overlap.
    EXPECT_EQ(rowsApart(QStringLiteral("#resultList li")), QStringLiteral("apart"));
    // The service itself confirms the follow, not just the page.
    EXPECT_TRUE(names(serviceGet("follow/list"), "email").contains(QStringLiteral("carol@example.com")));

    // Too short a text, an unknown owner and one's own account: failure answers, no change.
    EXPECT_EQ(statusOf(QStringLiteral("ApiSearchPrinter"), QStringLiteral("{key: ' ab '}")), QStringLiteral("0"));
    // An unknown owner is refused.
    EXPECT_EQ(statusOf(QStringLiteral("ApiAddFollow"), QStringLiteral("{email: 'nobody@example.com'}")), QStringLiteral("0"));
    // One's own address in another letter case is refused as well.
    EXPECT_EQ(statusOf(QStringLiteral("ApiAddFollow"), QStringLiteral("{email: 'Alice@Example.com'}")), QStringLiteral("0"));
    // Exactly bob and carol: none of the refused calls added anyone.
    EXPECT_EQ(names(serviceGet("follow/list"), "email"),
        QStringList({ QStringLiteral("bob@example.com"), QStringLiteral("carol@example.com") }));
}

TEST_F(PrinterPageWithService, MainSearchPageListsChoosesDefaultInstallsReloadsAndUnfollows)
{
    if (m_skipped) {
        return;
    }
    FakePrinterCatalog catalog;
    // Records the processes an install launches; setResult chooses how they end.
    RecordingProcessLauncher launcher;
    load("mainPageSearchPrinter");
    // Bob's printer is both a department and a followed printer, in one row; Carol's is on the
    // LAN. The first department printer became the default.
    EXPECT_EQ(eval(QStringLiteral("document.querySelectorAll('#printerList li').length")), QStringLiteral("2"));
    // Bob's printer 1002 appears once, even though two lists hold it.
    EXPECT_EQ(eval(QStringLiteral("document.querySelectorAll('#printerList li[data-printer-id=\"1002\"]').length")),
        QStringLiteral("1"));
    EXPECT_EQ(text(QStringLiteral("#printerList li[data-printer-id=\"1002\"] .tag")), QStringLiteral("默认"));
    // The current default row offers no set-default button.
    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1002\"]"), QStringLiteral("设为默认")),
        QStringLiteral("no button"));
    EXPECT_EQ(rowsApart(QStringLiteral("#printerList li")), QStringLiteral("apart,apart"));
    Json::Value row;
    // The page stores the chosen default in the local store, not just on screen.
    ASSERT_TRUE(LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &row));
    EXPECT_EQ(JsonReader::Int(row, "printerId"), 1002);
    EXPECT_EQ(JsonReader::Text(row, "flag"), QStringLiteral("Department"));

    // Moving the default to Carol's LAN printer changes both the tag and the stored row.
    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1003\"]"), QStringLiteral("设为默认")),
        QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已设为默认打印机"));
    EXPECT_EQ(text(QStringLiteral("#printerList li[data-printer-id=\"1003\"] .tag")), QStringLiteral("默认"));
    ASSERT_TRUE(LocalStoreDataDriver::instance()->LoadUserSettingJson(DEFAULT_PRINTER_ROW, &row));
    EXPECT_EQ(JsonReader::Int(row, "printerId"), 1003);
    EXPECT_EQ(JsonReader::Text(row, "flag"), QStringLiteral("Lan"));

    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1003\"]"), QStringLiteral("安装")),
        QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("正在安装"));
    // Waits up to ten seconds for the install to launch its process.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launcher.calls().isEmpty(); }, 10000));
    EXPECT_TRUE(launcher.calls().first().arguments.value(0).startsWith(
        QStringLiteral("INSTALL#TV#driver1003#1#Carol Office Printer(Tavrin打印1003):")));
    // The page hears the install end, whichever way it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(QStringLiteral("#result")) != QStringLiteral("正在安装"); }, 10000));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("安装完成"));
    // Makes the next launched install fail, so the page must report failure.
    launcher.setResult(false);
    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1003\"]"), QStringLiteral("安装")),
        QStringLiteral("clicked"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(QStringLiteral("#result")) != QStringLiteral("正在安装"); }, 10000));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("安装失败"));

    // The script answers "done" only if it ran through the click.
    EXPECT_EQ(eval(QStringLiteral("document.getElementById('reloadButton').click(); 'done'")), QStringLiteral("done"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已刷新"));

    // The last follow of Bob ends: his printer leaves the followed list, the department keeps it.
    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1002\"]"), QStringLiteral("取消关注")),
        QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已取消关注"));
    // The service follow list is now empty.
    EXPECT_EQ(names(serviceGet("follow/list"), "email"), QStringList());
    // The row stays because the department list still holds it.
    EXPECT_EQ(eval(QStringLiteral("document.querySelectorAll('#printerList li').length")), QStringLiteral("2"));
    // With no follow left, the row offers no unfollow button.
    EXPECT_EQ(click(QStringLiteral("#printerList li[data-printer-id=\"1002\"]"), QStringLiteral("取消关注")),
        QStringLiteral("no button"));

    // Failure answers: a printer that is not listed, an owner not followed, no login.
    EXPECT_EQ(statusOf(QStringLiteral("InstallPrinter"), QStringLiteral("{pId: '1001', pName: 'Alice LaserJet'}")),
        QStringLiteral("0"));
    EXPECT_EQ(statusOf(QStringLiteral("ApiDeleteFollow"), QStringLiteral("{email: 'bob@example.com'}")), QStringLiteral("0"));
    EXPECT_EQ(statusOf(QStringLiteral("ChangeMyDefaultPrinter"), QStringLiteral("{key: 'x', flag: 'Lan'}")), QStringLiteral("0"));
    // After sign-out the reload fails.
    Login_DataDriver::instance()->ResetUser();
    EXPECT_EQ(eval(QStringLiteral("document.getElementById('reloadButton').click(); 'done'")), QStringLiteral("done"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("刷新失败"));
    // Exactly two launches, both from the button clicks; the refused install and the reloads
    // launched nothing.
    EXPECT_EQ(launcher.calls().size(), 2);
}

TEST_F(PrinterPageWithService, SharePageSharesAndUnsharesALocalPrinter)
{
    if (m_skipped) {
        return;
    }
    FakePrinterCatalog catalog;
    // The catalog gives the local printer that GetUsefulLocalPrinter then reads.
    catalog.addPrinter(FakePrinterCatalog::printer(QStringLiteral("Office HP"), QStringLiteral("HP LaserJet 400"), true));
    LocalPrinter_DataDriver::instance()->GetUsefulLocalPrinter();
    // Loads the printers alice already shares, which the page uses to tag rows.
    ASSERT_TRUE(PersonPrinter_DataDriver::instance()->ApiLoadPersonPrinterList());
    load("mainPageSharePrinter");
    const QString item = QStringLiteral("#localList li[data-printer-name=\"Office HP\"]");
    // The meta line shows the driver with spaces replaced: "HP LaserJet 400" becomes
    // "HP_LaserJet_400".
    EXPECT_EQ(text(item + QStringLiteral(" .meta")), QStringLiteral("HP_LaserJet_400"));

    EXPECT_EQ(click(item, QStringLiteral("共享")), QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("操作成功"));
    EXPECT_EQ(text(item + QStringLiteral(" .tag")), QStringLiteral("已共享"));
    // The service lists the shared printer under alice's chat id.
    const Json::Value shared = serviceGet("user/printer");
    EXPECT_TRUE(names(shared, "print_name").contains(QStringLiteral("Office HP")));
    EXPECT_TRUE(names(shared, "print_mid").contains(Login_DataDriver::instance()->GetChatId()));

    EXPECT_EQ(click(item, QStringLiteral("取消共享")), QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("操作成功"));
    // After unsharing, the row loses its tag.
    EXPECT_EQ(text(item + QStringLiteral(" .tag")), QString());
    EXPECT_FALSE(names(serviceGet("user/printer"), "print_name").contains(QStringLiteral("Office HP")));

    // Failure answers: a printer this computer does not have, and a share without login.
    EXPECT_EQ(statusOf(QStringLiteral("ChangeShareMyLocalPrinter"), QStringLiteral("{key: 'Ghost'}")), QStringLiteral("0"));
    // Without a login the share button still clicks, but the page reports failure.
    Login_DataDriver::instance()->ResetUser();
    EXPECT_EQ(click(item, QStringLiteral("共享")), QStringLiteral("clicked"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("操作失败"));
}

TEST_F(PrinterPageWithService, PropertyPopupSavesTheConfigOfTheChosenPrinter)
{
    if (m_skipped) {
        return;
    }
    ASSERT_TRUE(PrinterPropConfig_DataDriver::instance()->LoadMyPrinterPropList());
    Json::Value opener(Json::objectValue);
    // The popup opens on the printer whose id is cached here, Bob's 1002.
    opener["lastPrinterId"] = 1002;
    WebUI_DataBridge::instance()->SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastPrinterId"), opener);
    load("popSetPrinterProp");
    EXPECT_EQ(text(QStringLiteral("#printerName")), QStringLiteral("打印机：Bob Colour Inkjet"));
    // The value text is sent as it stands; the test only checks that it round-trips by name.
    eval(QStringLiteral("document.getElementById('propName').value = '双面';"
                        "document.getElementById('propValue').value = 'eyJkdXBsZXgiOjF9';"
                        "document.querySelector('#propForm button').click();"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已保存"));

    // Opened again, the page shows the saved configuration.
    load("popSetPrinterProp");
    EXPECT_EQ(eval(QStringLiteral("document.getElementById('propName').value")), QStringLiteral("双面"));
    EXPECT_EQ(eval(QStringLiteral("document.getElementById('propDriver').value")), QStringLiteral("Canon PIXMA G3010"));
    const Json::Value list = serviceGet("printerpropconfig/list");
    // The service holds exactly one config, the one just saved.
    EXPECT_EQ(names(list["configs"], "name"), QStringList { QStringLiteral("双面") });

    // After sign-out, submitting again fails.
    Login_DataDriver::instance()->ResetUser();
    eval(QStringLiteral("document.querySelector('#propForm button').click();"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("保存失败"));
}

TEST_F(PrinterPage, PaperSourcePopupShowsTheChoicesAndSavesThemByNumber)
{
    FakePaperSourceProvider provider;
    // The sources are given unordered; the page lists them by number after its automatic choice.
    provider.setSources(QStringLiteral("Office HP"), { 6, 0, 3, 256 });
    Json::Value printer(Json::objectValue);
    printer["printer_name"] = "Office HP";
    printer["driver_name"] = "HP_LaserJet_400";
    printer["color"] = 2;
    // The popup reads the printer to configure from this cached entry.
    WebUI_DataBridge::instance()->SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastLocalPrinter"), printer);
    PrinterSetting_DataDriver* settings = PrinterSetting_DataDriver::instance();
    const QString driver = QStringLiteral("HP_LaserJet_400");
    // Deletes this driver's row for every size in the table, so only the A4 row saved next exists.
    for (const int size : settings->PaperSizeNames().keys()) {
        settings->DeletePaperSource(size, driver);
    }
    ASSERT_TRUE(settings->SavePaperSource(0, 3, driver)); // A4 from the manual feed

    load("popSetPrinterLocalConfig");
    // One choice per paper size of the table, each offering the printer's sources by number.
    EXPECT_EQ(eval(QStringLiteral("document.querySelectorAll('#sourceList select').length")), QStringLiteral("31"));
    const QString a4 = QStringLiteral("document.querySelector('select[data-paper-size=\"0\"]')");
    const QString letter = QStringLiteral("document.querySelector('select[data-paper-size=\"2\"]')");
    // Numbers without a known name show as "CustomID:" followed by the number, as 256 does.
    EXPECT_EQ(eval(QStringLiteral("Array.prototype.map.call(%1.options, function (o) { return o.value + '=' + o.text; }).join(',')")
                       .arg(a4)),
        QStringLiteral("=自动选择,0=OnlyOne,3=Manual,6=Auto,256=CustomID:256"));
    // A4 preselects its stored source 3; Letter has no row, so it shows the empty automatic
    // choice.
    EXPECT_EQ(eval(a4 + QStringLiteral(".value")), QStringLiteral("3"));
    EXPECT_EQ(eval(letter + QStringLiteral(".value")), QString());

    const auto choose = [&](const QString& select, const QString& value) {
        // Setting the value from script fires no event, so the change event is sent by hand for
        // the page to save.
        eval(QStringLiteral("var s = %1; s.value = '%2'; s.dispatchEvent(new Event('change'));").arg(select, value));
    };
    choose(letter, QStringLiteral("256"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已保存"));
    // Choosing the automatic choice for A4 deletes its row, leaving only Letter's.
    choose(a4, QString());
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("已保存"));
    QMap<int, int> rows;
    LocalStoreDataDriver::instance()->LoadPaperSources(driver, &rows);
    EXPECT_EQ(rows, (QMap<int, int> { { 2, 256 } }));

    // A store that refuses: the page says so and the row stays.
    LocalStore* store = LocalStoreDataDriver::instance()->store();
    // The trigger aborts any insert into the paper-source table.
    ASSERT_TRUE(store->ExecSql(QStringLiteral("create trigger refuse_page_paper before insert on printer_paper_source_setting "
                                              "begin select raise(abort, 'refused'); end")));
    choose(letter, QStringLiteral("6"));
    // The trigger is dropped before any assertion, so a failure cannot leave later saves refused.
    store->ExecSql(QStringLiteral("drop trigger refuse_page_paper"));
    EXPECT_EQ(text(QStringLiteral("#result")), QStringLiteral("保存失败"));
    rows.clear();
    LocalStoreDataDriver::instance()->LoadPaperSources(driver, &rows);
    // The refused save left Letter's earlier source 256 in place.
    EXPECT_EQ(rows, (QMap<int, int> { { 2, 256 } }));
    // Removes the row so later tests start with none.
    settings->DeletePaperSource(2, driver);

    // A printer the print system does not know: nothing to choose.
    printer["printer_name"] = "Gone";
    WebUI_DataBridge::instance()->SetJsonCache(QLatin1String(WebUI_DataBridge::CACHE_GROUP), QStringLiteral("lastLocalPrinter"), printer);
    load("popSetPrinterLocalConfig");
    EXPECT_EQ(text(QStringLiteral("#sourceList .empty")), QStringLiteral("这台打印机没有可以配置的纸张来源。"));
}
