// The user-settings window, shown through the hub and clicked through its ticks; the stored
// settings are read back from the local store, the settings record and the autostart folder.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <json/json.h>

#include "FakeScreenArea.h"
#include "FileRegistryStore.h"

#include "JsonReader.h"
#include "ProcessGlobals.h"

#include "KZ_Stting.h"
#include "LocalStore.h"
#include "LocalStoreDataDriver.h"

#include "MyButtonAlphaBack.h"
#include "My_button_Style_B.h"

#include "LoginScreenV2.h"
#include "UiDriverManagerFakes.h"
#include "WindowUserSetting.h"

namespace {

// Each test uses the process-wide hub, a registry store kept in a temporary folder with the
// autostart folder beside it, and the program's database with rows 2 and 3002 removed.
class WindowUserSettingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hub is made and initialised once per binary, so its settings record carries from
        // test to test and is reset below.
        m_hub = UiTest::InitialisedHub();
        ASSERT_TRUE(m_dir.isValid());
        m_registry = std::make_unique<platform::FileRegistryStore>(
            m_dir.path() + QStringLiteral("/registry.ini"), autostartFolder());
        platform::setRegistryStore(m_registry.get());
        // g_appDir is process-wide, so its value is saved here and restored in TearDown.
        m_savedAppDir = g_appDir;
        g_appDir = QStringLiteral("/opt/tavrin/");
        m_store = std::make_unique<LocalStore>();
        // With rows 2 and 3002 gone, the ticks start from what the window shows for missing rows:
        // 2 for the install tick and 1 for the sound and choice ticks.
        ASSERT_TRUE(m_store->ExecSql(QStringLiteral("delete from user_setting where id in (2, 3002)")));
        // The record belongs to the shared hub, so both flags are switched off again for each
        // test.
        KZ_Stting* record = m_hub->AppSettings();
        record->setAutoStart(false);
        record->setAutoLogin(false);
        InstallUserSettingWindowCreator();
    }

    void TearDown() override
    {
        // Clearing the creator and deleting the window makes the next test's show build a fresh
        // window.
        m_hub->SetWindowCreator(UiDriverManager::UI_USER_SETTING_WINDOW, nullptr);
        delete window();
        ASSERT_NE(m_store, nullptr);
        // Drops the trigger that FailedSavesLeaveTheTicksAsStored makes; left in place, it would
        // refuse the save of row 2 on the next line and in later tests.
        m_store->ExecSql(QStringLiteral("drop trigger if exists refuse_settings"));
        // The other tests of this program run without the start-up printer installation.
        LocalStoreDataDriver::instance()->SaveUserSetting(2, QStringLiteral("1"));
        // Cleared before the fixture destroys m_registry, so the platform layer is not left
        // pointing at the freed store.
        platform::setRegistryStore(nullptr);
        g_appDir = m_savedAppDir;
    }

    QString autostartFolder() const { return m_dir.path() + QStringLiteral("/autostart"); }

    // The window as the hub shows it, created on first need.
    QWidget* showWindow()
    {
        m_hub->Slot_user_setting_box_show();
        QWidget* shown = window();
        EXPECT_NE(shown, nullptr);
        EXPECT_TRUE(shown != nullptr && shown->isVisible());
        return shown;
    }

    // Looks through the top-level widgets for the settings window; nullptr until the first show,
    // and again after TearDown deletes it.
    QWidget* window() const
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* settings = qobject_cast<WindowUserSetting*>(top)) {
                return settings;
            }
        }
        return nullptr;
    }

    // Found by object name beneath the current window, so a window must already be shown.
    My_button_Style_B* tick(const char* name) const
    {
        return window()->findChild<My_button_Style_B*>(QString::fromLatin1(name));
    }

    void click(const char* name) { QTest::mouseClick(tick(name), Qt::LeftButton); }

    // The label counts only while it is visible, so an empty result means no failure is on show.
    QString failureText() const
    {
        auto* label = window()->findChild<QLabel*>(QStringLiteral("settingFailureLabel"));
        return label->isVisible() ? label->text() : QString();
    }

    static QString row2()
    {
        QString text = QStringLiteral("<none>");
        LocalStoreDataDriver::instance()->LoadUserSetting(2, &text);
        return text;
    }

    static Json::Value row3002()
    {
        Json::Value row;
        LocalStoreDataDriver::instance()->LoadUserSettingJson(3002, &row);
        return row;
    }

    // Reads every key-value setting into a map; a key that was never stored gives an empty string.
    static QString kv(const char* key)
    {
        QMap<QString, QString> map;
        LocalStoreDataDriver::instance()->LoadKvUserSettings(&map);
        return map.value(QLatin1String(key));
    }

    UiDriverManager* m_hub = nullptr;
    QTemporaryDir m_dir;
    std::unique_ptr<platform::FileRegistryStore> m_registry;
    QString m_savedAppDir;
    std::unique_ptr<LocalStore> m_store; // the program's database, opened once the data folder is set
};

} // namespace

// Frame 2 means on and frame 1 off. With row 2 absent the tick shows on; the first click stores
// "1" and switches the hub's automatic install off, and the second stores "2" and switches it back
// on.
TEST_F(WindowUserSettingTest, InstallTickStoresOneForOffAndTwoForOn)
{
    showWindow();
    EXPECT_EQ(tick("autoInstallCheck")->GetState(), 2);
    click("autoInstallCheck");
    EXPECT_EQ(row2(), QStringLiteral("1"));
    EXPECT_EQ(tick("autoInstallCheck")->GetState(), 1);
    EXPECT_FALSE(m_hub->getAutoInstallPrinter());
    click("autoInstallCheck");
    EXPECT_EQ(row2(), QStringLiteral("2"));
    EXPECT_TRUE(m_hub->getAutoInstallPrinter());
}

// The sound and choice ticks are two members of the one JSON row 3002; saving one member keeps the
// other as stored.
TEST_F(WindowUserSettingTest, SoundAndChoiceShareTheirRow)
{
    showWindow();
    EXPECT_EQ(tick("printSoundCheck")->GetState(), 1);
    EXPECT_EQ(tick("popChooseCheck")->GetState(), 1);
    click("printSoundCheck");
    EXPECT_EQ(JsonReader::Int(row3002(), "printer_sound_state"), 2);
    EXPECT_FALSE(row3002().isMember("printer_pop_choose"));
    // The choice tick is hidden; its slot still keeps the sound member.
    static_cast<WindowUserSetting*>(window())->slot_click_printer_pop_choose();
    EXPECT_EQ(JsonReader::Int(row3002(), "printer_sound_state"), 2);
    EXPECT_EQ(JsonReader::Int(row3002(), "printer_pop_choose"), 2);

    // A state beyond the tick's frames shows off; the next clicks store 1, then 2.
    Json::Value row(Json::objectValue);
    // Stored 3 is shown as frame 3; the first click from 3 stores 1 and the next stores 2.
    row["printer_sound_state"] = 3;
    ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSettingJson(3002, row));
    showWindow();
    EXPECT_EQ(tick("printSoundCheck")->GetState(), 3);
    click("printSoundCheck");
    EXPECT_EQ(JsonReader::Int(row3002(), "printer_sound_state"), 1);
    click("printSoundCheck");
    EXPECT_EQ(JsonReader::Int(row3002(), "printer_sound_state"), 2);
}

TEST_F(WindowUserSettingTest, ARowOfAnotherShapeIsReadAsEmpty)
{
    // An array, a string, and an object whose two members have the wrong types are all read as an
    // empty row: the tick shows 1, and the first click stores 2.
    for (const char* stored : { "[1,2]", R"("text")", R"({"printer_sound_state":"x","printer_pop_choose":[2]})" }) {
        Json::Value row;
        ASSERT_TRUE(JsonReader::Parse(stored, &row));
        ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSettingJson(3002, row));
        // Each pass shows the same window again, which reloads row 3002 from the store.
        showWindow();
        EXPECT_EQ(tick("printSoundCheck")->GetState(), 1) << stored;
        click("printSoundCheck");
        EXPECT_EQ(JsonReader::Int(row3002(), "printer_sound_state"), 2) << stored;
    }
}

TEST_F(WindowUserSettingTest, AutostartTickWritesTheEntryAndRevertsWhenItCannot)
{
    showWindow();
    const QString entry = autostartFolder() + QStringLiteral("/TAVRIN.desktop");
    // Switching on writes TAVRIN.desktop into the autostart folder, stores isAutoStart "1" and
    // sets the record's flag; switching off removes the entry and stores "0".
    click("autoStartCheck");
    EXPECT_EQ(tick("autoStartCheck")->GetState(), 2);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("/autoStart"));
    file.close();
    EXPECT_EQ(kv("isAutoStart"), QStringLiteral("1"));
    EXPECT_TRUE(m_hub->AppSettings()->isAutoStart());

    click("autoStartCheck");
    EXPECT_EQ(tick("autoStartCheck")->GetState(), 1);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(kv("isAutoStart"), QStringLiteral("0"));

    // A file where the autostart folder should be: the entry cannot be written.
    ASSERT_TRUE(QDir(autostartFolder()).removeRecursively());
    QFile blocker(autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    click("autoStartCheck");
    EXPECT_EQ(tick("autoStartCheck")->GetState(), 1);
    EXPECT_EQ(failureText(), QStringLiteral("开机启动设置失败"));
    EXPECT_EQ(kv("isAutoStart"), QStringLiteral("0"));
    EXPECT_FALSE(m_hub->AppSettings()->isAutoStart());
}

TEST_F(WindowUserSettingTest, FailedSavesLeaveTheTicksAsStored)
{
    showWindow();
    // Made after the show, so the window has already loaded its states. The trigger aborts any
    // insert for ids 2 and 3002, so both saves fail.
    ASSERT_TRUE(m_store->ExecSql(QStringLiteral("create trigger refuse_settings before insert on user_setting "
                                                "when new.id in (2, 3002) begin select raise(abort, 'refused'); end")));
    click("printSoundCheck");
    EXPECT_EQ(tick("printSoundCheck")->GetState(), 1);
    click("autoInstallCheck");
    EXPECT_EQ(tick("autoInstallCheck")->GetState(), 2);
    EXPECT_EQ(failureText(), QStringLiteral("设置未能保存，请重试"));
    EXPECT_EQ(row2(), QStringLiteral("<none>"));
}

TEST_F(WindowUserSettingTest, TheLoginWindowAndTheSettingsShowTheOneRememberSetting)
{
    // The login window already exists when the setting changes, so its tick must follow without
    // being shown again.
    LoginScreenV2 login;
    auto* loginTick = login.findChild<My_button_Style_B*>(QStringLiteral("rememberPasswordCheck"));
    ASSERT_NE(loginTick, nullptr);
    showWindow();
    ASSERT_EQ(loginTick->GetState(), 1);

    click("rememberPasswordCheck");
    EXPECT_TRUE(m_hub->AppSettings()->isAutoLogin());
    EXPECT_EQ(loginTick->GetState(), 2);

    QTest::mouseClick(loginTick, Qt::LeftButton);
    EXPECT_FALSE(m_hub->AppSettings()->isAutoLogin());
    EXPECT_EQ(tick("rememberPasswordCheck")->GetState(), 1);
}

// Either close button only hides the window. The next show returns the same widget and reloads its
// ticks from storage, so the values changed while it was hidden appear.
TEST_F(WindowUserSettingTest, BothCloseButtonsHideAndAShowReloadsFromStorage)
{
    QWidget* shown = showWindow();
    click("rememberPasswordCheck");
    EXPECT_EQ(kv("isAutoLogin"), QStringLiteral("1"));
    QTest::mouseClick(shown->findChild<QWidget*>(QStringLiteral("headCloseButton")), Qt::LeftButton);
    EXPECT_FALSE(shown->isVisible());

    // What changed meanwhile shows on the next show; the window is the same one.
    m_hub->SetAutoLogin(false);
    ASSERT_TRUE(LocalStoreDataDriver::instance()->SaveUserSetting(2, QStringLiteral("1")));
    EXPECT_EQ(showWindow(), shown);
    EXPECT_EQ(tick("rememberPasswordCheck")->GetState(), 1);
    EXPECT_EQ(tick("autoInstallCheck")->GetState(), 1);
    QTest::mouseClick(shown->findChild<MyButtonAlphaBack*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(shown->isVisible());
}

TEST(WindowUserSettingPlacement, CentredInTheWorkAreaWithItsOrigin)
{
    UiTest::InitialisedHub();
    FakeScreenArea area(QRect(100, 40, 1000, 800));
    WindowUserSetting window;
    // With a work area of 1000 x 800 at (100, 40) and a 567 x 400 window, integer division gives
    // 100 + 216 = 316 and 40 + 200 = 240.
    EXPECT_EQ(window.pos(), QPoint(100 + (1000 - 567) / 2, 40 + (800 - 400) / 2));
    EXPECT_EQ(window.size(), QSize(567, 400));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("用户设置"));
}
