// The sender's journal hands out only entries it can forget again: an entry it could not remove
// would be taken up at every start of the program; and it keeps what a job owes its host.
#include "SenderJobJournal.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QMap>

#include "ScopedDataDir.h"

namespace {

void writeEntry(const QString& path, const QString& uuid)
{
    Json::Value entry(Json::objectValue);
    entry["uuid"] = uuid.toStdString();
    entry["host"] = "bob-desk";
    entry["state"] = "pending";
    entry["archive"] = "/nowhere/a.zip";
    entry["run"] = "an-earlier-run";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string text = Json::FastWriter().write(entry);
    file.write(text.data(), static_cast<qint64>(text.size()));
}

} // namespace

TEST(SenderJobJournal, EveryEntryHandedOutCanBeForgotten)
{
    const ScopedDataDir data;
    ASSERT_TRUE(data.isValid());
    const QString folder = data.path() + QStringLiteral("PrintSenderJobs/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Our own name, and names that differ from ours only in case.
    writeEntry(folder + QStringLiteral("job-1.json"), QStringLiteral("job-1"));
    writeEntry(folder + QStringLiteral("job-2.JSON"), QStringLiteral("job-2"));
    writeEntry(folder + QStringLiteral("job-3.Json"), QStringLiteral("job-3"));

    SenderJobJournal journal(QStringLiteral("this-run"));
    const QList<SenderJobJournal::Entry> first = journal.EarlierRuns();
    QStringList uuids;
    for (const SenderJobJournal::Entry& entry : first) {
        uuids << entry.uuid;
        journal.Forget(entry.uuid);
    }
    EXPECT_EQ(uuids, QStringList { QStringLiteral("job-1") });
    EXPECT_TRUE(journal.EarlierRuns().isEmpty());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// An answer a job owes its host outlives the job's end on this side and every rewrite of its
// entry, and a later run reads it back; once paid, an entry kept for it alone goes. Writers on
// several threads (the answers' worker threads, the tick, a sign-in) each keep their own jobs'
// entries whole.
TEST(SenderJobJournal, AnOwedAnswerStaysWithItsJobUntilPaidWhateverWritesTheEntriesMeanwhile)
{
    const ScopedDataDir data;
    ASSERT_TRUE(data.isValid());
    constexpr int THREADS = 4;
    constexpr int JOBS = 24; // a multiple of the four cases
    const auto uuidOf = [](int thread, int job) { return QStringLiteral("t%1-job-%2").arg(thread).arg(job); };
    {
        SenderJobJournal journal(QStringLiteral("first-run"));
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([&journal, &uuidOf, t] {
                for (int j = 0; j < JOBS; ++j) {
                    const QString uuid = uuidOf(t, j);
                    journal.KeepSent(uuid, QStringLiteral("bob-desk"), 1000, QString(), 0, QString(), QStringLiteral("alice"));
                    switch (j % 4) {
                    case 0: // owes its start a "print" 1, then its entry is written again
                        journal.Owe(uuid, QStringLiteral("bob-desk"), QStringLiteral("alice"), true);
                        journal.KeepSent(uuid, QStringLiteral("bob-desk"), 1000, QString(), 0, QString(), QStringLiteral("alice"));
                        break;
                    case 1: // given up, owes its withdrawal, and its day ends
                        journal.KeepGaveUp(uuid, QStringLiteral("bob-desk"), 1000, QString(), QStringLiteral("alice"));
                        journal.Owe(uuid, QStringLiteral("bob-desk"), QStringLiteral("alice"), false);
                        journal.Forget(uuid);
                        break;
                    case 2: // owed and paid, then ended
                        journal.Owe(uuid, QStringLiteral("bob-desk"), QStringLiteral("alice"), false);
                        journal.Paid(uuid);
                        journal.Forget(uuid);
                        break;
                    default: // owed by a job that ended here before, paid at the sign-in
                        journal.Forget(uuid);
                        journal.Owe(uuid, QStringLiteral("bob-desk"), QStringLiteral("alice"), false);
                        journal.Paid(uuid);
                        break;
                    }
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
    }

    SenderJobJournal next(QStringLiteral("next-run"));
    QMap<QString, SenderJobJournal::Entry> read;
    for (const SenderJobJournal::Entry& entry : next.EarlierRuns()) {
        read.insert(entry.uuid, entry);
    }
    ASSERT_EQ(read.size(), THREADS * JOBS / 2);
    for (int t = 0; t < THREADS; ++t) {
        for (int j = 0; j < JOBS; ++j) {
            const QString uuid = uuidOf(t, j);
            SCOPED_TRACE(uuid.toStdString());
            if (j % 4 >= 2) {
                EXPECT_FALSE(read.contains(uuid));
                continue;
            }
            ASSERT_TRUE(read.contains(uuid));
            const SenderJobJournal::Entry& entry = read.value(uuid);
            EXPECT_EQ(entry.owedAnswer, j % 4 == 0 ? 1 : 0);
            EXPECT_EQ(entry.ended, j % 4 == 1);
            EXPECT_TRUE(entry.sent || entry.ended);
            EXPECT_EQ(entry.account, QStringLiteral("alice"));
            EXPECT_EQ(entry.host, QStringLiteral("bob-desk"));
            EXPECT_GT(entry.owedSinceMs, 0);
        }
    }
}
