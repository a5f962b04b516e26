#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include "XdgAutostart.h"

using platform::XdgAutostart;

namespace {

const QString PROGRAM = QStringLiteral("/opt/Tavrin Print/Tavrin");

// Arguments whose quoting an entry file has to get right.
const struct
{
    const char* what;
    const char* argument;
} AWKWARD_ARGUMENTS[] = {
    { "plain", "/autoStart" },
    { "spaces", "two  spaces" },
    { "double quote", "say \"hi\"" },
    { "single quote", "it's" },
    { "backslash", "C:\\Users\\x" },
    { "backslash before a quote", "end\\\"" },
    { "trailing backslashes", "dir\\\\" },
    { "dollar", "$HOME" },
    { "backquote", "`id`" },
    { "percent", "50% %f %%" },
    { "non-ASCII", "打印 ü" },
    { "empty", "" },
    { "line break and tab", "a\nb\tc" },
    { "shell characters", "a;b|c&d<e>f*g?h#i(j)~k=" },
};

class XdgAutostartEntryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Writes an entry starting PROGRAM with the one argument; returns its path.
    QString writeEntry(const QString& argument)
    {
        XdgAutostart autostart(m_dir.path());
        EXPECT_TRUE(autostart.writeEntry(QStringLiteral("Tavrin"), PROGRAM, { argument }));
        return autostart.entryPath(QStringLiteral("Tavrin"));
    }

    QTemporaryDir m_dir;
};

// Runs a program on the entry; returns its exit code (-1: it did not run to its end).
int run(const QString& program, const QString& entryPath, QByteArray* output)
{
    QProcess process;
    process.start(program, { entryPath });
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitCode();
}

} // namespace

TEST_F(XdgAutostartEntryTest, ArgumentsComeBackExactlyThroughGLib)
{
    for (const auto& c : AWKWARD_ARGUMENTS) {
        SCOPED_TRACE(c.what);
        const QString argument = QString::fromUtf8(c.argument);
        const QString path = writeEntry(argument);

        // The reader prints each argument followed by a NUL byte.
        QByteArray output;
        const int status = run(QStringLiteral(TAVRIN_DESKTOP_EXEC_READER), path, &output);
        EXPECT_EQ(status, 0) << output.constData();
        if (status != 0) {
            continue;
        }
        std::vector<std::string> arguments;
        for (int start = 0, end = 0; (end = output.indexOf('\0', start)) >= 0; start = end + 1) {
            arguments.push_back(output.mid(start, end - start).toStdString());
        }
        EXPECT_EQ(arguments, (std::vector<std::string> { PROGRAM.toStdString(), c.argument }));
    }
}

TEST_F(XdgAutostartEntryTest, EntryPassesDesktopFileValidate)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps installs it)";
    }
    for (const auto& c : AWKWARD_ARGUMENTS) {
        SCOPED_TRACE(c.what);
        QByteArray output;
        EXPECT_EQ(run(validator, writeEntry(QString::fromUtf8(c.argument)), &output), 0) << output.constData();
        // Hints and warnings count too: a clean entry gives no output at all.
        EXPECT_TRUE(output.isEmpty()) << output.constData();
    }
}
