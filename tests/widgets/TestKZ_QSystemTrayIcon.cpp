/*
 * Checks the tray layer on a display with no system tray. A KZ_QSystemTrayIcon can be built, given
 * an icon, shown, asked for a balloon and deleted without leaving a child behind, and it declares
 * enter and leave signals. The shared host returned by platform::trayHost() reports no tray and
 * refuses balloons, even for a null icon. While a RecordingTrayHost lives, it becomes that shared
 * host, claims a tray and stores each balloon with its arguments; once it is destroyed, the Qt
 * host answers again.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>

#include "KZ_QSystemTrayIcon.h"
#include "RecordingTrayHost.h"
#include "TrayHost.h"

TEST(KZ_QSystemTrayIcon, LivesAndDiesWithoutATray)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the test display has none

    QObject owner;
    // QPointer watches the icon, so the test can tell that the explicit delete below really
    // destroyed it.
    QPointer<KZ_QSystemTrayIcon> icon = new KZ_QSystemTrayIcon(&owner);
    const QMetaObject* meta = icon->metaObject();
    // indexOfSignal takes the normalized signature and returns -1 when the signal is absent, so a
    // result of at least 0 means the signal is declared.
    EXPECT_GE(meta->indexOfSignal("signal_enterEvent(QEvent*)"), 0);
    EXPECT_GE(meta->indexOfSignal("signal_leaveEvent(QEvent*)"), 0);

    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    icon->setIcon(QIcon(picture));
    icon->show();
    icon->showMessage(QStringLiteral("Tavrin打印-"), QStringLiteral("x"), QSystemTrayIcon::Information, 10);
    icon->hide();

    delete icon.data();
    EXPECT_TRUE(icon.isNull());
    // Deleting a QObject child removes it from its parent's list, so owner is left with no
    // children and will not delete the icon a second time.
    EXPECT_TRUE(owner.children().isEmpty());
}

TEST(TrayHost, QtHostShowsNothingWithoutATray)
{
    platform::TrayHost& host = platform::trayHost();
    EXPECT_FALSE(host.isSystemTrayAvailable());

    QSystemTrayIcon icon;
    EXPECT_FALSE(host.showMessage(&icon, QStringLiteral("t"), QStringLiteral("m"), QSystemTrayIcon::Information, 5000));
    // A null icon gets the same plain false as a real one.
    EXPECT_FALSE(host.showMessage(nullptr, QStringLiteral("t"), QStringLiteral("m"), QSystemTrayIcon::Information, 5000));
}

TEST(TrayHost, RecorderTakesThePlaceOfTheTrayForItsLifetime)
{
    QSystemTrayIcon icon;
    {
        RecordingTrayHost recorder;
        // The recorder installs itself as the shared host when it is constructed; the address
        // comparison proves that calls through platform::trayHost() reach it.
        EXPECT_EQ(&platform::trayHost(), &recorder);
        EXPECT_TRUE(platform::trayHost().isSystemTrayAvailable());
        EXPECT_TRUE(platform::trayHost().showMessage(
            &icon, QStringLiteral("Tavrin打印-"), QStringLiteral("传输打印数据中"), QSystemTrayIcon::Information, 5000));

        const QList<RecordingTrayHost::Balloon> balloons = recorder.balloons();
        ASSERT_EQ(balloons.size(), 1);
        EXPECT_EQ(balloons.at(0).icon, &icon);
        EXPECT_EQ(balloons.at(0).title, QStringLiteral("Tavrin打印-"));
        EXPECT_EQ(balloons.at(0).message, QStringLiteral("传输打印数据中"));
        EXPECT_EQ(balloons.at(0).kind, QSystemTrayIcon::Information);
        EXPECT_EQ(balloons.at(0).msecs, 5000);
    }
    // The recorder's destructor at the closing brace must hand the shared slot back, so this call
    // no longer reaches the recorder.
    EXPECT_FALSE(platform::trayHost().isSystemTrayAvailable()); // the Qt host again
}
