// The sender's journal hands out only entries it can forget again: an entry it could not remove
// would be taken up at every start of the program.
#include "SenderJobJournal.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <QDir>
#include <QFile>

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
