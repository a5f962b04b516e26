// The scripts a user runs. scripts/run started while a copy of the program it starts runs
// already: it runs here from a folder of the test's own, beside stand-ins for the set-up and
// build steps and with the process stub as the program, so that the program file is the test's
// and no real copy counts. It runs as a user runs it: with its own build folder (no BUILD_DIR),
// from a checkout reached through a link, so the running copy is the same file under another
// path. The set-up scripts run in a checkout of the test's own too, with stand-ins for the
// system's programs they call first on their PATH (and nothing else there).
#include <csignal>
#include <functional>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "TestServerSupport.h"

namespace {

constexpr int SCRIPT_MS = 60000;

bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return !executable
        || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A checkout of the test's own with the source tree's copy of each script named.
struct ScriptCheckout
{
    QTemporaryDir tree;
    QDir root;
    QDir stubs; // the PATH the scripts get

    explicit ScriptCheckout(std::initializer_list<const char*> scripts)
        : root(tree.path() + QStringLiteral("/checkout"))
        , stubs(tree.path() + QStringLiteral("/path"))
    {
        QDir(tree.path()).mkpath(QStringLiteral("checkout/scripts"));
        QDir(tree.path()).mkpath(QStringLiteral("path"));
        for (const char* script : scripts) {
            const QString name = QStringLiteral("scripts/") + QString::fromLatin1(script);
            QFile::copy(sourceTreePath(name), root.filePath(name));
        }
    }

    // The system's own program of that name, on the scripts' PATH.
    bool linkTool(const QString& name) const
    {
        for (const char* dir : { "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin" }) {
            const QString path = QString::fromLatin1(dir) + QLatin1Char('/') + name;
            if (QFileInfo(path).isExecutable()) {
                return QFile::link(path, stubs.filePath(name));
            }
        }
        return false;
    }

    // A stand-in of that name on the scripts' PATH, running body (sh).
    bool stub(const QString& name, const QByteArray& body) const
    {
        return writeFile(stubs.filePath(name), "#!/bin/sh\n" + body + "\n", true);
    }

    // Runs the script with its arguments and only the stand-ins and linked tools on its PATH;
    // its exit code (-1 when it did not end in time), its output in output.
    int run(const QString& script,
        const QStringList& arguments,
        QByteArray* output,
        const QMap<QString, QString>& environment = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), stubs.path());
        env.insert(QStringLiteral("HOME"), tree.path());
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(root.path());
        process.start(root.filePath(QStringLiteral("scripts/") + script), arguments);
        const bool ended = process.waitForFinished(SCRIPT_MS);
        if (!ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        *output = process.readAll();
        return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

TEST(RunScript, ASecondStartLeavesTheRunningCopysServersAndConfigAlone)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path() + QStringLiteral("/checkout"));
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("checkout")));
    // The user's way in: a link to the checkout.
    const QDir linked(tree.path() + QStringLiteral("/linked"));
    ASSERT_TRUE(QFile::link(root.path(), linked.path()));
    ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("build/bin"))
        && root.mkpath(QStringLiteral("home")));
    ASSERT_TRUE(
        QFile::copy(sourceTreePath(QStringLiteral("scripts/run")), root.filePath(QStringLiteral("scripts/run"))));
    for (const char* step : { "install-deps", "build", "install-printer" }) {
        ASSERT_TRUE(writeFile(
            root.filePath(QStringLiteral("scripts/") + QString::fromLatin1(step)), "#!/bin/sh\nexit 0\n", true));
    }
    // The real servers, which a start that ignored the running copy would start.
    ASSERT_TRUE(QFile::link(sourceTreePath(QStringLiteral("tests")), root.filePath(QStringLiteral("tests"))));
    const QString program = root.filePath(QStringLiteral("build/bin/Tavrin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), program));
    const QString config = root.filePath(QStringLiteral("build/bin/config.ini"));
    const QByteArray firstConfig = "[General]\nWB_Server_IP=127.0.0.1\nWB_Server_Port=42659\n"
                                   "CT_Server_IP=127.0.0.1\nCT_Server_Port=42660\nkept=1\n";
    ASSERT_TRUE(writeFile(config, firstConfig));

    QProcess first;
    first.start(program, { QStringLiteral("--linger") });
    ASSERT_TRUE(first.waitForStarted(10000));

    // The user's login shell: without a locale (the POSIX one, not UTF-8), with C's, or with a
    // UTF-8 one. The program always starts in UTF-8, so its window's title is what it says.
    const char* locales[] = { nullptr, "C", "C.UTF-8" };
    for (const char* locale : locales) {
        SCOPED_TRACE(locale == nullptr ? "no locale" : locale);
        QFile::remove(root.filePath(QStringLiteral("home/stub-runs.log")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BUILD_DIR"));
        for (const char* variable : { "LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE" }) {
            env.remove(QString::fromLatin1(variable));
        }
        if (locale != nullptr) {
            env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        }
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        // A display, so that the program starts directly (the stub needs none).
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(linked.filePath(QStringLiteral("scripts/run")), { QStringLiteral("/autoStart") });
        const bool ended = second.waitForFinished(SCRIPT_MS);
        const QByteArray output = second.readAll();
        if (!ended) {
            second.kill();
            second.waitForFinished(10000);
            ADD_FAILURE() << "scripts/run did not end: " << output.constData();
            break;
        }

        // The program was started with the arguments (it hands them to the running copy) ...
        EXPECT_EQ(second.exitCode(), 0) << output.constData();
        const QByteArray run = readFile(root.filePath(QStringLiteral("home/stub-runs.log")));
        EXPECT_TRUE(run.contains("args=1")) << output.constData();
        EXPECT_TRUE(run.contains(" codeset=UTF-8 ")) << run.constData();
        // ... and neither servers nor the running copy's configuration were touched.
        EXPECT_EQ(readFile(config), firstConfig) << output.constData();
        EXPECT_FALSE(output.contains("local print service at")) << output.constData();
        EXPECT_TRUE(output.contains("runs already")) << output.constData();
    }
    first.kill();
    first.waitForFinished(10000);
}

// The one-machine demo's servers outlive the sender's copy when asked to: a run with
// TAVRIN_KEEP_SERVERS=1 leaves them running when its program ends (Bob's copy, pointed at them,
// stays), the next run uses them as they are, and only "--stop-servers" stops them.
TEST(RunScript, KeptServersOutliveTheProgramUntilTheirOwnCommandStopsThem)
{
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QDir root(tree.path() + QStringLiteral("/checkout"));
    ASSERT_TRUE(root.mkpath(QStringLiteral("scripts")) && root.mkpath(QStringLiteral("build/bin"))
        && root.mkpath(QStringLiteral("home")));
    ASSERT_TRUE(
        QFile::copy(sourceTreePath(QStringLiteral("scripts/run")), root.filePath(QStringLiteral("scripts/run"))));
    for (const char* step : { "install-deps", "build", "install-printer" }) {
        ASSERT_TRUE(writeFile(
            root.filePath(QStringLiteral("scripts/") + QString::fromLatin1(step)), "#!/bin/sh\nexit 0\n", true));
    }
    ASSERT_TRUE(QFile::link(sourceTreePath(QStringLiteral("tests")), root.filePath(QStringLiteral("tests"))));
    // A program that ends at once: the user quit it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVRIN_PROCESS_STUB), root.filePath(QStringLiteral("build/bin/Tavrin"))));
    const QString config = root.filePath(QStringLiteral("build/bin/config.ini"));
    const QString keptFile = root.filePath(QStringLiteral("build/kept-servers"));

    const auto run = [&](const QStringList& arguments, bool keep, QByteArray* output) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BUILD_DIR"));
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        // Ports of their own, whatever else runs.
        env.insert(QStringLiteral("PRINT_SERVICE_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("CHAT_SERVICE_PORT"), QStringLiteral("0"));
        if (keep) {
            env.insert(QStringLiteral("TAVRIN_KEEP_SERVERS"), QStringLiteral("1"));
        }
        QProcess script;
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(root.filePath(QStringLiteral("scripts/run")), arguments);
        const bool ended = script.waitForFinished(SCRIPT_MS);
        if (!ended) {
            script.kill();
            script.waitForFinished(10000);
        }
        *output = script.readAll();
        return ended && script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    };
    // The kept servers' process ids and ports, as the run wrote them.
    const auto kept = [&keptFile] {
        QMap<QString, qint64> values;
        for (const QByteArray& line : readFile(keptFile).split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0) {
                values.insert(QString::fromLatin1(line.left(equals)), line.mid(equals + 1).toLongLong());
            }
        }
        return values;
    };
    // Running, not a zombie left for a parent that is not the test.
    const auto runs = [](qint64 pid) {
        if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
            return false;
        }
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int end = stat.lastIndexOf(')');
        return end < 0 || stat.mid(end + 2, 1) != "Z";
    };
    // Whatever fails, the servers do not outlive the test.
    struct Stopper
    {
        std::function<void()> stop;
        ~Stopper() { stop(); }
    } stopper { [&] {
        for (const qint64 pid :
            { kept().value(QStringLiteral("CHAT_PID")), kept().value(QStringLiteral("SERVICE_PID")) }) {
            if (pid > 0) {
                ::kill(pid_t(pid), SIGTERM);
            }
        }
    } };

    QByteArray output;
    ASSERT_EQ(run({}, true, &output), 0) << output.constData();
    EXPECT_TRUE(output.contains("--stop-servers")) << output.constData();
    const QMap<QString, qint64> servers = kept();
    ASSERT_TRUE(runs(servers.value(QStringLiteral("SERVICE_PID")))) << output.constData();
    ASSERT_TRUE(runs(servers.value(QStringLiteral("CHAT_PID")))) << output.constData();
    const QByteArray servicePort = QByteArray::number(servers.value(QStringLiteral("SERVICE_PORT")));
    EXPECT_TRUE(readFile(config).contains("WB_Server_Port=" + servicePort + '\n')) << readFile(config).constData();

    // The next run, kept or not, uses them and leaves them running.
    ASSERT_EQ(run({}, false, &output), 0) << output.constData();
    EXPECT_TRUE(output.contains("using the kept print service")) << output.constData();
    EXPECT_TRUE(readFile(config).contains("WB_Server_Port=" + servicePort + '\n')) << readFile(config).constData();
    EXPECT_TRUE(runs(servers.value(QStringLiteral("SERVICE_PID"))));
    EXPECT_TRUE(runs(servers.value(QStringLiteral("CHAT_PID"))));

    // Their own command stops them.
    ASSERT_EQ(run({ QStringLiteral("--stop-servers") }, false, &output), 0) << output.constData();
    EXPECT_FALSE(QFile::exists(keptFile));
    for (const char* name : { "SERVICE_PID", "CHAT_PID" }) {
        const qint64 pid = servers.value(QString::fromLatin1(name));
        for (int wait = 0; wait < 100 && runs(pid); ++wait) {
            QThread::msleep(100);
        }
        EXPECT_FALSE(runs(pid)) << name;
    }
}

// Installing the packages as a user who is not root, where CUPS does not run: each line says
// what is true, and nothing waits for a start that was never tried.
TEST(SetUpScripts, InstallDepsAsAUserSaysTheSchedulerNeedsRootWithoutWaitingForIt)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/cupsd")).isExecutable()) {
        GTEST_SKIP() << "the scheduler part runs only where CUPS is installed";
    }
    ScriptCheckout checkout({ "install-deps" });
    for (const char* tool : { "bash", "env", "grep", "seq", "dirname" }) {
        ASSERT_TRUE(checkout.linkTool(QString::fromLatin1(tool))) << tool;
    }
    // Every package there, no sudo, the scheduler not running, the npm packages installed. Each
    // pause and each look at the scheduler leaves a line.
    const QString calls = checkout.tree.filePath(QStringLiteral("calls"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("sleep"), "echo \"sleep $*\" >>\"" + calls.toUtf8() + "\""));
    ASSERT_TRUE(checkout.stub(QStringLiteral("dpkg-query"), "printf 'install ok installed'"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("id"), "echo 1000"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("lpstat"),
        "echo lpstat >>\"" + calls.toUtf8() + "\"; echo 'scheduler is not running'; exit 1"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("node"), "exit 0"));
    const QDir service(checkout.root.filePath(QStringLiteral("tests/servers/print-service")));
    ASSERT_TRUE(service.mkpath(QStringLiteral("node_modules")));
    ASSERT_TRUE(writeFile(service.filePath(QStringLiteral("package-lock.json")), "{}"));
    ASSERT_TRUE(writeFile(service.filePath(QStringLiteral("node_modules/.package-lock.json")), "{}"));
    ASSERT_TRUE(checkout.root.mkpath(QStringLiteral("tests/servers/chat")));
    ASSERT_TRUE(
        writeFile(checkout.root.filePath(QStringLiteral("tests/servers/chat/install.sh")), "#!/bin/sh\n", true));

    QByteArray output;
    EXPECT_EQ(checkout.run(QStringLiteral("install-deps"), {}, &output), 0) << output.constData();
    // The scheduler was asked once whether it runs, and never waited for.
    EXPECT_EQ(readFile(calls), QByteArray("lpstat\n")) << output.constData();
    EXPECT_TRUE(output.contains("the CUPS scheduler is not running")) << output.constData();
    EXPECT_TRUE(output.contains("Start it as root")) << output.constData();
    EXPECT_FALSE(output.contains("could not be started")) << output.constData();
}

// The build's job count, for the build and for the ThreadSanitizer build alike: every core, or
// what BUILD_JOBS says; a count that is not one is refused before anything is built.
TEST(SetUpScripts, BuildsTakeTheirJobCountFromTheEnvironment)
{
    const struct
    {
        const char* script;
        QStringList arguments;
        QByteArray buildFolder; // the folder the script builds in, configured already
        QByteArray targets; // what the script builds with those arguments
    } scripts[] = {
        { "build", { QStringLiteral("netprinter") }, "build", "--target netprinter" },
        { "test-tsan", {}, "build-tsan", "--target test_printing test_data test_zipwrap" },
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.script);
        ScriptCheckout checkout({ script.script });
        for (const char* tool : { "bash", "env", "dirname", "mktemp", "rm", "tee", "sed", "tail" }) {
            ASSERT_TRUE(checkout.linkTool(QString::fromLatin1(tool))) << tool;
        }
        ASSERT_TRUE(checkout.root.mkpath(QString::fromLatin1(script.buildFolder)));
        ASSERT_TRUE(writeFile(checkout.root.filePath(QString::fromLatin1(script.buildFolder + "/build.ninja")), ""));
        const QString calls = checkout.tree.filePath(QStringLiteral("cmake-calls"));
        ASSERT_TRUE(checkout.stub(QStringLiteral("cmake"), "echo \"$*\" >>\"" + calls.toUtf8() + "\""));
        ASSERT_TRUE(checkout.stub(QStringLiteral("nproc"), "echo 8"));
        const struct
        {
            const char* jobs; // nullptr: not set
            QByteArray parallel; // empty: refused, nothing built
        } cases[] = {
            { nullptr, "8" },
            { "2", "2" },
            { "two", "" },
            { "0", "" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.jobs == nullptr ? "unset" : c.jobs);
            QFile::remove(calls);
            // Empty counts as not set, whatever the test's own environment says.
            const QMap<QString, QString> environment {
                { QStringLiteral("BUILD_JOBS"), QString::fromLatin1(c.jobs == nullptr ? "" : c.jobs) },
            };
            QByteArray output;
            const int exitCode
                = checkout.run(QString::fromLatin1(script.script), script.arguments, &output, environment);
            if (c.parallel.isEmpty()) {
                EXPECT_EQ(exitCode, 1) << output.constData();
                EXPECT_TRUE(output.contains("BUILD_JOBS must be a number")) << output.constData();
                EXPECT_EQ(readFile(calls), "") << output.constData();
            } else {
                EXPECT_EQ(readFile(calls),
                    "--build " + script.buildFolder + " --parallel " + c.parallel + " " + script.targets + "\n")
                    << output.constData();
            }
        }
    }
}

// Root installs the backend and the PPDs of this checkout's own build, and only its regular
// files: a link in the build (to a file only root may read) is not followed.
TEST(SetUpScripts, InstallPrinterInstallsOnlyRegularFilesOfItsOwnCheckout)
{
    ScriptCheckout checkout({ "install-printer" });
    for (const char* tool : { "bash", "env", "dirname", "basename", "realpath", "cp", "mktemp", "rm", "grep" }) {
        ASSERT_TRUE(checkout.linkTool(QString::fromLatin1(tool))) << tool;
    }
    const QString installs = checkout.tree.filePath(QStringLiteral("install-calls"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("id"), "echo 0"));
    ASSERT_TRUE(checkout.stub(QStringLiteral("install"), "echo \"$*\" >>\"" + installs.toUtf8() + "\""));
    ASSERT_TRUE(checkout.stub(QStringLiteral("cups-config"), "echo /cups-server-bin"));
    ASSERT_TRUE(writeFile(checkout.tree.filePath(QStringLiteral("cupsd.conf")), "<Policy authenticated>\n"));
    ASSERT_TRUE(writeFile(checkout.tree.filePath(QStringLiteral("secret")), "root:only\n"));
    const QDir bin(checkout.root.filePath(QStringLiteral("build/bin")));
    ASSERT_TRUE(bin.mkpath(QStringLiteral("driver")));
    ASSERT_TRUE(writeFile(bin.filePath(QStringLiteral("netprinter")), "backend", true));
    ASSERT_TRUE(writeFile(bin.filePath(QStringLiteral("driver/DOZIRAZ.ppd")), "*PPD-Adobe"));
    const QString mono = bin.filePath(QStringLiteral("driver/mono_DOZIRAZ.ppd"));
    ASSERT_TRUE(QFile::link(checkout.tree.filePath(QStringLiteral("secret")), mono));
    // Another build outside the checkout.
    const QDir elsewhere(checkout.tree.filePath(QStringLiteral("elsewhere")));
    ASSERT_TRUE(elsewhere.mkpath(QStringLiteral("driver")));
    for (const char* file : { "netprinter", "driver/DOZIRAZ.ppd", "driver/mono_DOZIRAZ.ppd" }) {
        ASSERT_TRUE(writeFile(elsewhere.filePath(QString::fromLatin1(file)), "x"));
    }
    const QMap<QString, QString> environment { { QStringLiteral("CUPS_SERVERROOT"), checkout.tree.path() } };

    QByteArray output;
    EXPECT_EQ(
        checkout.run(QStringLiteral("install-printer"), { QStringLiteral("build/bin") }, &output, environment), 1);
    EXPECT_TRUE(output.contains("mono_DOZIRAZ.ppd is not a regular file")) << output.constData();
    EXPECT_FALSE(QFile::exists(installs)) << readFile(installs).constData();
    EXPECT_EQ(checkout.run(QStringLiteral("install-printer"), { elsewhere.path() }, &output, environment), 1);
    EXPECT_TRUE(output.contains("is not in this checkout")) << output.constData();
    EXPECT_FALSE(QFile::exists(installs)) << readFile(installs).constData();

    // The build's own files: installed from copies of root's, the backend 0700, the PPDs 0644.
    ASSERT_TRUE(QFile::remove(mono));
    ASSERT_TRUE(writeFile(mono, "*PPD-Adobe"));
    EXPECT_EQ(checkout.run(QStringLiteral("install-printer"), { QStringLiteral("build/bin") }, &output, environment), 0)
        << output.constData();
    const QByteArray calls = readFile(installs);
    EXPECT_TRUE(calls.contains("-m 0700 ")) << calls.constData();
    EXPECT_TRUE(calls.contains("/netprinter /cups-server-bin/backend/netprinter")) << calls.constData();
    EXPECT_TRUE(calls.contains("/mono_DOZIRAZ.ppd /usr/share/ppd/tavrin/")) << calls.constData();
    EXPECT_FALSE(calls.contains(checkout.root.path().toUtf8())) << calls.constData();
}
