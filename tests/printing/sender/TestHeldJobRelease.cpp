#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QStringList>
#include <QVector>

#include "FakeHeldPrintJobs.h"
#include "HeldJobOwners.h"
#include "HeldJobRelease.h"
#include "VirtualPrinterJob.h"

// The program's side of the jobs the virtual printer held for it: released once signed in, and
// a signed-out user told that they wait.
namespace {

platform::HeldPrintJob heldJob(int id, const QString& message)
{
    return FakeHeldPrintJobs::job(id, message);
}

platform::HeldPrintJob heldForProgram(int id)
{
    return heldJob(id, QStringLiteral("Tavrin is not running: start Tavrin and sign in, and the job prints"));
}

struct ReleaseFixture
{
    FakeHeldPrintJobs::State scheduler;
    FakeHeldPrintJobs jobs { &scheduler };
    bool signedIn = false;
    HeldJobRelease release { jobs, [this] { return signedIn; } };
};

} // namespace

TEST(HeldJobRelease, OnceSignedInItReleasesTheJobsHeldForTheProgramBoundedPerSignIn)
{
    ReleaseFixture f;
    // Held for the program (twice: not running, not taken), and one the user held on purpose.
    const platform::HeldPrintJob usersOwnHold = heldJob(6, QString());
    f.scheduler.held
        = { heldForProgram(4), heldJob(5, QStringLiteral("Tavrin did not take the job within 30 s")), usersOwnHold };
    f.signedIn = true;
    EXPECT_EQ(f.release.ReleaseAfterSignIn(), 2);
    EXPECT_EQ(f.scheduler.released, (QList<int> { 4, 5 }));

    // Job 4 could not be taken (its datagrams lost in a flood) and is held again: released
    // again at the next looks, but not round and round in this sign-in; again at the next one.
    for (int again = 1; again < HeldJobRelease::MAX_RELEASES_PER_SIGN_IN; ++again) {
        f.scheduler.held.prepend(heldForProgram(4));
        EXPECT_EQ(f.release.Check(), 1) << again;
    }
    f.scheduler.held.prepend(heldForProgram(4));
    EXPECT_EQ(f.release.Check(), 0);
    EXPECT_EQ(f.scheduler.released.count(4), HeldJobRelease::MAX_RELEASES_PER_SIGN_IN);
    // A job held later in the sign-in goes at the next look.
    f.scheduler.held.append(heldForProgram(9));
    EXPECT_EQ(f.release.Check(), 1);
    EXPECT_EQ(f.release.ReleaseAfterSignIn(), 1);
    EXPECT_EQ(f.scheduler.released.mid(f.scheduler.released.size() - 2), (QList<int> { 9, 4 }));

    // A release the scheduler refused is tried again at the next look; a scheduler that cannot be
    // asked changes nothing.
    f.scheduler.held = { heldForProgram(12), usersOwnHold };
    f.scheduler.releaseFailures = 1;
    EXPECT_EQ(f.release.Check(), 0);
    f.scheduler.listFails = true;
    EXPECT_EQ(f.release.Check(), 0);
    f.scheduler.listFails = false;
    EXPECT_EQ(f.release.Check(), 1);
    EXPECT_EQ(f.scheduler.released.last(), 12);
    ASSERT_EQ(f.scheduler.held.size(), 1);
    EXPECT_EQ(f.scheduler.held[0].id, usersOwnHold.id);
}

// A job the program read when its user had no default printer waits for one: released before,
// it would only come back held; released once there is one, and at once.
TEST(HeldJobRelease, AJobHeldForWantOfADefaultPrinterGoesOnceThereIsOne)
{
    ReleaseFixture f;
    bool hasDefault = false;
    int asked = 0;
    f.release.SetDefaultPrinterCheck([&] {
        ++asked;
        return hasDefault;
    });
    const platform::HeldPrintJob noPrinter = heldJob(7, virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    f.scheduler.held = { noPrinter, heldForProgram(8), heldJob(9, virtualprinter::HELD_FOR_PRINTER_MESSAGE) };
    f.signedIn = true;
    EXPECT_EQ(f.release.ReleaseAfterSignIn(), 1);
    EXPECT_EQ(f.scheduler.released, QList<int> { 8 });
    for (int look = 0; look < HeldJobRelease::MAX_RELEASES_PER_SIGN_IN + 2; ++look) {
        EXPECT_EQ(f.release.Check(), 0);
    }
    EXPECT_EQ(asked, HeldJobRelease::MAX_RELEASES_PER_SIGN_IN + 3); // once a look, not once a job
    hasDefault = true;
    EXPECT_EQ(f.release.Check(), 2);
    EXPECT_EQ(f.scheduler.released, (QList<int> { 8, 7, 9 }));

    // Without a check to ask, such a job stays held.
    ReleaseFixture unchecked;
    unchecked.scheduler.held = { noPrinter };
    unchecked.signedIn = true;
    EXPECT_EQ(unchecked.release.ReleaseAfterSignIn(), 0);
}

// While another program held the intake ports, a job went round up to the bound for nothing:
// once the program has bound them, it gets its releases again; signed out, it is only told of.
TEST(HeldJobRelease, OnceTheIntakePortsAreBoundAJobReleasedUpToTheBoundGoesAgain)
{
    ReleaseFixture f;
    QSignalSpy told(&f.release, &HeldJobRelease::signal_jobs_wait_for_sign_in);
    f.signedIn = true;
    for (int release = 0; release < HeldJobRelease::MAX_RELEASES_PER_SIGN_IN; ++release) {
        f.scheduler.held = { heldForProgram(4) };
        ASSERT_EQ(f.release.Check(), 1) << release;
    }
    f.scheduler.held = { heldForProgram(4) };
    EXPECT_EQ(f.release.Check(), 0);

    EXPECT_EQ(f.release.ReleaseAfterIntakeBound(), 1);
    EXPECT_EQ(f.scheduler.released.count(4), HeldJobRelease::MAX_RELEASES_PER_SIGN_IN + 1);
    // The counts start again from there: the job has the whole bound once more.
    for (int release = 1; release < HeldJobRelease::MAX_RELEASES_PER_SIGN_IN; ++release) {
        f.scheduler.held = { heldForProgram(4) };
        ASSERT_EQ(f.release.Check(), 1) << release;
    }
    f.scheduler.held = { heldForProgram(4) };
    EXPECT_EQ(f.release.Check(), 0);

    f.signedIn = false;
    EXPECT_EQ(f.release.ReleaseAfterIntakeBound(), 0);
    EXPECT_EQ(f.scheduler.released.count(4), 2 * HeldJobRelease::MAX_RELEASES_PER_SIGN_IN);
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.takeFirst().at(0).toString(), HeldJobRelease::WAITING_TEXT.arg(1));
}

TEST(HeldJobRelease, WhileNobodyIsSignedInTheUserIsToldOfWaitingJobsAndNothingIsReleased)
{
    ReleaseFixture f;
    QSignalSpy told(&f.release, &HeldJobRelease::signal_jobs_wait_for_sign_in);
    EXPECT_EQ(f.release.Check(), 0);
    EXPECT_EQ(told.count(), 0);

    f.scheduler.held = { heldForProgram(3) };
    f.release.Check();
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.takeFirst().at(0).toString(), HeldJobRelease::WAITING_TEXT.arg(1));
    // Told once per job, not at every look.
    f.release.Check();
    EXPECT_EQ(told.count(), 0);
    f.scheduler.held.append(heldForProgram(8));
    f.release.Check();
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.takeFirst().at(0).toString(), HeldJobRelease::WAITING_TEXT.arg(2));
    EXPECT_TRUE(f.scheduler.released.isEmpty());

    // After a sign-in and a sign-out, a job still held is told of again.
    f.signedIn = true;
    f.scheduler.releaseFailures = 2;
    f.release.ReleaseAfterSignIn();
    f.signedIn = false;
    f.release.Check();
    EXPECT_EQ(told.count(), 1);
}

TEST(HeldJobRelease, ItsLooksComeOnTheirIntervalAndReleaseAJobThatCameBackHeld)
{
    ReleaseFixture f;
    f.signedIn = true;
    f.release.SetCheckInterval(20);
    f.release.Start();
    f.scheduler.held = { heldForProgram(7) };
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.scheduler.released.size() == 1; }, 5000));
    // The scheduler ran it again, and the program did not get it: held again, and the next look
    // releases it, without anything else calling.
    f.scheduler.held = { heldForProgram(7) };
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.scheduler.released.size() == 2; }, 5000));
    EXPECT_EQ(f.scheduler.released, (QList<int> { 7, 7 }));
}

namespace {

const QString ALICE = QStringLiteral("alice@example.com");
const QString CAROL = QStringLiteral("carol@example.com");

QString keyOf(const platform::HeldPrintJob& job)
{
    return virtualprinter::schedulerJobKey(job.uuid, job.id);
}

// Two logins on one machine: the logins of the held jobs kept in a folder of the test's.
struct LoginsFixture : ReleaseFixture
{
    LoginsFixture()
    {
        release.SetOwners(HeldJobOwners(folder.path()));
        release.SetAccountCheck([this] { return account; });
        release.SetDefaultPrinterCheck([] { return true; });
    }
    void signIn(const QString& login)
    {
        account = login;
        signedIn = true;
        release.ReleaseAfterSignIn();
    }

    QTemporaryDir folder;
    QString account;
};

} // namespace

// Alice prints without a default printer and signs out; carol signs in with one: alice's job
// stays held, and carol is told, once, for whom it waits. It goes at alice's sign-in.
TEST(HeldJobRelease, AJobHeldForWantOfAPrinterGoesOnlyUnderTheLoginItWasPrintedUnder)
{
    LoginsFixture f;
    const platform::HeldPrintJob alices = heldJob(7, virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    // Held by an older version, whose login nobody knows: it goes as before.
    const platform::HeldPrintJob unknown = heldJob(9, virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    ASSERT_TRUE(HeldJobOwners(f.folder.path()).Keep(keyOf(alices), ALICE, QDateTime::currentMSecsSinceEpoch()));
    f.scheduler.held = { alices, heldForProgram(8), unknown };
    QSignalSpy toldOthers(&f.release, &HeldJobRelease::signal_jobs_wait_for_login);

    f.signIn(CAROL);
    EXPECT_EQ(f.scheduler.released, (QList<int> { 8, 9 }));
    ASSERT_EQ(toldOthers.count(), 1);
    EXPECT_EQ(toldOthers.takeFirst().at(0).toString(), HeldJobRelease::WAITING_FOR_LOGIN_TEXT.arg(1).arg(ALICE));
    EXPECT_EQ(f.release.Check(), 0);
    EXPECT_EQ(toldOthers.count(), 0);

    f.signedIn = false;
    f.release.Check();
    // Her login as she typed it this time: the print service does not tell case apart.
    f.signIn(QStringLiteral("Alice@Example.com"));
    EXPECT_EQ(f.scheduler.released, (QList<int> { 8, 9, 7 }));
    EXPECT_EQ(toldOthers.count(), 0);
}

// Alice's job waits for her default printer (carol's choice replaced hers): alice is told so at
// her sign-in, once; carol, signed in before her, is told only for whom it waits.
TEST(HeldJobRelease, ALoginWhoseHeldJobsWaitForItsDefaultPrinterIsToldAtItsSignIn)
{
    LoginsFixture f;
    bool hasDefault = false;
    f.release.SetDefaultPrinterCheck([&] { return hasDefault; });
    const platform::HeldPrintJob alices = heldJob(7, virtualprinter::HELD_FOR_PRINTER_MESSAGE);
    ASSERT_TRUE(HeldJobOwners(f.folder.path()).Keep(keyOf(alices), ALICE, QDateTime::currentMSecsSinceEpoch()));
    f.scheduler.held = { alices };
    QSignalSpy toldOwn(&f.release, &HeldJobRelease::signal_jobs_wait_for_default_printer);
    QSignalSpy toldOthers(&f.release, &HeldJobRelease::signal_jobs_wait_for_login);

    f.signIn(CAROL);
    EXPECT_EQ(toldOwn.count(), 0);
    EXPECT_EQ(toldOthers.count(), 1);

    f.signedIn = false;
    f.release.Check();
    f.signIn(ALICE);
    ASSERT_EQ(toldOwn.count(), 1);
    EXPECT_EQ(toldOwn.takeFirst().at(0).toInt(), 1);
    f.release.Check();
    EXPECT_EQ(toldOwn.count(), 0);
    EXPECT_TRUE(f.scheduler.released.isEmpty());

    // Once she chose one, it goes; nothing waits at her next sign-in.
    hasDefault = true;
    EXPECT_EQ(f.release.Check(), 1);
    f.signIn(ALICE);
    EXPECT_EQ(toldOwn.count(), 0);
}

// The logins of held jobs outlive the program, and are forgotten once their jobs ended.
TEST(HeldJobOwners, KeepsTheLoginOfEachHeldJobUntilItEnded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const qint64 now = 1700000000000;
    EXPECT_TRUE(HeldJobOwners(folder.path()).Keep(QStringLiteral("uuid-1"), ALICE, now));
    EXPECT_TRUE(HeldJobOwners(folder.path()).Keep(QStringLiteral("uuid-2"), CAROL, now));
    EXPECT_FALSE(HeldJobOwners(folder.path()).Keep(QString(), CAROL, now));
    EXPECT_FALSE(HeldJobOwners(folder.path()).Keep(QStringLiteral("uuid-3"), QString(), now));
    HeldJobOwners owners(folder.path());
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-1")), ALICE);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-2")), CAROL);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-3")), QString());
    EXPECT_EQ(QFile::permissions(folder.filePath(QStringLiteral("HeldPrintJobOwners.json")))
            & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());

    // A job no longer held may still be on its way to being held again: kept for a while after
    // it was first seen not held, however long it was held before.
    const qint64 hour = 60 * 60 * 1000;
    owners.ForgetEnded({ QStringLiteral("uuid-1"), QStringLiteral("uuid-2") }, now + hour);
    owners.ForgetEnded({ QStringLiteral("uuid-2") }, now + hour + 1);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-1")), ALICE);
    owners.ForgetEnded({ QStringLiteral("uuid-2") }, now + hour + HeldJobOwners::FORGET_AFTER_MS);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-1")), ALICE);
    owners.ForgetEnded({ QStringLiteral("uuid-2") }, now + hour + 1 + HeldJobOwners::FORGET_AFTER_MS);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-1")), QString());
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-2")), CAROL);

    // Bounded: the oldest go first.
    {
        QJsonObject jobs;
        for (int job = 0; job < HeldJobOwners::MAX_JOBS; ++job) {
            jobs.insert(QStringLiteral("uuid-x%1").arg(job),
                QJsonObject { { QStringLiteral("account"), ALICE }, { QStringLiteral("at"), double(now + job) } });
        }
        QFile file(folder.filePath(QStringLiteral("HeldPrintJobOwners.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject { { QStringLiteral("jobs"), jobs } }).toJson());
    }
    EXPECT_TRUE(owners.Keep(QStringLiteral("uuid-5"), CAROL, now));
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-x0")), QString());
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-x1")), ALICE);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-5")), CAROL);

    // A file that no longer reads knows nobody, and the next job is kept again.
    {
        QFile file(folder.filePath(QStringLiteral("HeldPrintJobOwners.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"jobs\": [1, 2");
    }
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-x1")), QString());
    EXPECT_TRUE(owners.Keep(QStringLiteral("uuid-4"), CAROL, now));
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("uuid-4")), CAROL);
}

namespace {

// Writes the owners' file with the text of its "jobs" object as given.
void writeOwnersFile(const QTemporaryDir& folder, const QByteArray& jobs)
{
    QFile file(folder.filePath(QStringLiteral("HeldPrintJobOwners.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"jobs\": {" + jobs + "}}");
}

} // namespace

// A job released and held again before it printed starts its time away anew; a time in the file
// that cannot be one (a clock set back, a file written by hand) counts as the look's own.
TEST(HeldJobOwners, AJobIsForgottenOnlyOnceItWasAwayLongEnoughWhateverTimesTheFileHolds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const qint64 now = 1700000000000;
    const qint64 away = HeldJobOwners::FORGET_AFTER_MS;
    writeOwnersFile(folder,
        R"("again": {"account": "alice@example.com", "at": 1700000000000},
           "future": {"account": "alice@example.com", "at": 9223372036854775807, "gone": 9223372036854775807},
           "words": {"account": "alice@example.com", "at": "soon", "gone": "later"},
           "negative": {"account": "alice@example.com", "at": -5, "gone": -5})");
    const QStringList keys {
        QStringLiteral("again"), QStringLiteral("future"), QStringLiteral("words"), QStringLiteral("negative")
    };
    HeldJobOwners owners(folder.path());
    owners.ForgetEnded({}, now + 1);
    owners.ForgetEnded({ QStringLiteral("again") }, now + 2);
    owners.ForgetEnded({}, now + 3);
    owners.ForgetEnded({}, now + away);
    for (const QString& key : keys) {
        EXPECT_EQ(owners.OwnerOf(key), ALICE) << key.toStdString();
    }
    owners.ForgetEnded({}, now + away + 1);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("again")), ALICE);
    for (const QString& key : keys.mid(1)) {
        EXPECT_EQ(owners.OwnerOf(key), QString()) << key.toStdString();
    }
    owners.ForgetEnded({}, now + away + 3);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("again")), QString());
}

// Keeping one more job makes room whatever times the full file holds: the oldest real time goes
// first, and one that cannot be a time never stops it. Run on a thread of its own and waited for
// a while only, so that a Keep that never returns fails here instead of holding the suite.
TEST(HeldJobOwners, KeepMakesRoomInAFullFileWhoseTimesCannotBeTimes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const qint64 now = 1700000000000;
    QByteArray jobs = R"("real": {"account": "alice@example.com", "at": 1699999999000})";
    for (int job = 0; job < HeldJobOwners::MAX_JOBS + 10; ++job) {
        jobs += QByteArrayLiteral(",\"x") + QByteArray::number(job)
            + R"(": {"account": "alice@example.com", "at": 9223372036854775807})";
    }
    writeOwnersFile(folder, jobs);
    auto kept = std::make_shared<std::promise<bool>>();
    std::future<bool> result = kept->get_future();
    const QString path = folder.path();
    std::thread([kept, path, now] {
        kept->set_value(HeldJobOwners(path).Keep(QStringLiteral("new"), CAROL, now));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "Keep did not return";
    EXPECT_TRUE(result.get());
    HeldJobOwners owners(path);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("new")), CAROL);
    EXPECT_EQ(owners.OwnerOf(QStringLiteral("real")), QString());
    QFile file(folder.filePath(QStringLiteral("HeldPrintJobOwners.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("jobs")).toObject().size(),
        HeldJobOwners::MAX_JOBS);
}
