/*
 * Administers CUPS queues: listPrinters asks the scheduler for its destinations, while addPrinter,
 * enablePrinter and deletePrinter run lpadmin and turn its exit status and English output into an
 * AdminResult. Ports and drivers live only in this object's maps. addPort stores the device URI
 * under a port name, and addDriver rewrites a PPD's NickName and stores its path under the driver
 * name. addPrinter therefore needs both to have been registered on the same object first.
 * driverDirectory lends a temporary folder that the object owns.
 */
#include "CupsPrinterAdmin.h"

#include <algorithm>
#include <cstdio>

#include <cups/cups.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "CupsPrinterCatalog.h"
#include "CupsServerConnection.h"
#include "InstallerReport.h"

namespace platform {

namespace {
    // Each lpadmin run may take this long before it is killed and reported as ServiceUnavailable;
    // REPORT_TIMEOUT_MS is handed to sendInstallerReport.
    constexpr int ADMIN_TIMEOUT_MS = 30000;
    constexpr int REPORT_TIMEOUT_MS = 5000;

    // Searches PATH first, then the fixed folders; an empty result makes runAdmin fail with
    // FileNotFound.
    QString findAdminProgram()
    {
        // lpadmin lives in /usr/sbin, which an ordinary user's PATH may not hold.
        QString path = QStandardPaths::findExecutable(QStringLiteral("lpadmin"));
        if (path.isEmpty()) {
            path = QStandardPaths::findExecutable(
                QStringLiteral("lpadmin"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
        }
        return path;
    }

    // A name that can stand inside a quoted PPD value.
    bool isPpdText(const QString& text)
    {
        // Rejects control characters (a newline would end the PPD line), the double quote that
        // would close the value, and DEL; for example, Laser"X is refused.
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c == QLatin1Char('"') || c.unicode() == 0x7f) {
                return false;
            }
        }
        // An empty name is refused as well.
        return !text.isEmpty();
    }
} // namespace

const QString CupsPrinterAdmin::DEVICE_URI = QStringLiteral("netprinter:/");
const QString CupsPrinterAdmin::OPERATION_POLICY = QStringLiteral("authenticated");

// Lowercased, so case does not matter, and checked in this order: text holding both "permission"
// and "unable to connect" gives AccessDenied. "lpadmin: Forbidden" gives AccessDenied; anything
// unmatched gives OtherError.
int CupsPrinterAdmin::codeForMessage(const QString& message)
{
    // lpadmin says why it failed only in words; they are sorted into the codes callers explain.
    const QString text = message.toLower();
    if (text.contains(QLatin1String("forbidden")) || text.contains(QLatin1String("unauthorized"))
        || text.contains(QLatin1String("not authorized")) || text.contains(QLatin1String("permission"))) {
        return AdminResult::AccessDenied;
    }
    if (text.contains(QLatin1String("unable to connect")) || text.contains(QLatin1String("connection refused"))
        || text.contains(QLatin1String("connect to server"))) {
        return AdminResult::ServiceUnavailable;
    }
    // The scheduler takes a queue's device URI only when a backend of its scheme is installed.
    if (text.contains(QLatin1String("device-uri scheme"))) {
        return AdminResult::BackendMissing;
    }
    return AdminResult::OtherError;
}

CupsPrinterAdmin::CupsPrinterAdmin() = default;
CupsPrinterAdmin::~CupsPrinterAdmin() = default;

// The lookup compares printerQueueName(name) with each listed queue. A scheduler that does not
// answer yields an empty list, so it reads as "no such printer".
bool CupsPrinterAdmin::printerExists(const QString& name)
{
    for (const AdminPrinter& printer : printers()) {
        if (printer.name == printerQueueName(name)) {
            return true;
        }
    }
    return false;
}

// listPrinters' result is dropped; on failure the list is empty.
QList<AdminPrinter> CupsPrinterAdmin::printers()
{
    QList<AdminPrinter> list;
    listPrinters(&list);
    return list;
}

AdminResult CupsPrinterAdmin::listPrinters(QList<AdminPrinter>* list)
{
    // Cleared first, so a caller sees an empty list on every failure path.
    list->clear();
    CupsServerConnection server(CupsPrinterCatalog::DEFAULT_TIMEOUT_MS);
    if (server.http() == nullptr) {
        return AdminResult::failure(AdminResult::ServiceUnavailable,
            QStringLiteral("the print scheduler at %1 does not answer").arg(QString::fromUtf8(cupsServer())));
    }
    cups_dest_t* dests = nullptr;
    // CUPS reports zero destinations with the status "not found". Only a zero count with another
    // error status above OK_EVENTS_COMPLETE counts as failure.
    const int count = cupsGetDests2(server.http(), &dests);
    // No destination at all is "not found" to CUPS, and an empty list to us.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE
        && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        return AdminResult::failure(AdminResult::ServiceUnavailable,
            QStringLiteral("the print scheduler at %1 did not list its printers: %2")
                .arg(QString::fromUtf8(cupsServer()), QString::fromUtf8(cupsLastErrorString())));
    }
    for (const PrinterInfo& info : CupsPrinterCatalog::printersFromDests(count, dests)) {
        list->append(AdminPrinter { info.name, info.driverName });
    }
    // Freed only after the names and driver names have been copied into list.
    cupsFreeDests(count, dests);
    return AdminResult::success();
}

AdminResult CupsPrinterAdmin::addPort(const QString& portName)
{
    // A CUPS port is only the device URI a queue is created with; there is nothing to create
    // up front, and the scheduler refuses the queue when our backend is not installed.
    m_ports.insert(portName, DEVICE_URI);
    return AdminResult::success();
}

AdminResult CupsPrinterAdmin::deletePort(const QString& portName)
{
    // Removing a port that was never added is not an error.
    m_ports.remove(portName);
    return AdminResult::success();
}

QString CupsPrinterAdmin::driverDirectory()
{
    // Created on first call and held until this object is destroyed, which removes the folder and
    // its files. The path ends with '/', or is empty when the folder could not be created.
    if (!m_driverFolder) {
        m_driverFolder = std::make_unique<QTemporaryDir>();
    }
    return m_driverFolder->isValid() ? m_driverFolder->path() + QLatin1Char('/') : QString();
}

AdminResult CupsPrinterAdmin::copyFile(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isFile()) {
        return AdminResult::failure(AdminResult::FileNotFound, source + QStringLiteral(" does not exist"));
    }
    // QFile::copy does not overwrite, so the old target goes first. Any copy failure is reported
    // as AccessDenied.
    QFile::remove(target);
    QFile file(source);
    if (!file.copy(target)) {
        return AdminResult::failure(AdminResult::AccessDenied,
            QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, file.errorString()));
    }
    return AdminResult::success();
}

AdminResult CupsPrinterAdmin::addDriver(const PrinterDriverRecord& driver)
{
    if (!isPpdText(driver.name)) {
        return AdminResult::failure(AdminResult::OtherError, QStringLiteral("the driver name cannot stand in a PPD"));
    }
    QFile source(driver.dataFile);
    if (!source.open(QIODevice::ReadOnly)) {
        return AdminResult::failure(
            AdminResult::FileNotFound, QStringLiteral("cannot read %1: %2").arg(driver.dataFile, source.errorString()));
    }
    // The scheduler reports a queue's make and model from its PPD's NickName; that is where the
    // printer list reads the driver name.
    QList<QByteArray> lines = source.readAll().split('\n');
    source.close();
    bool named = false;
    // Every NickName line is replaced and all other lines are kept as they were. A file with none
    // is refused as not a PPD.
    for (QByteArray& line : lines) {
        if (line.startsWith("*NickName:")) {
            line = "*NickName: \"" + driver.name.toUtf8() + '"';
            named = true;
        }
    }
    if (!named) {
        return AdminResult::failure(AdminResult::OtherError, driver.dataFile + QStringLiteral(" is not a PPD"));
    }
    // The PPD is rewritten in place. QSaveFile replaces it only on commit, so a failed write
    // leaves the file as it was.
    QSaveFile target(driver.dataFile);
    if (!target.open(QIODevice::WriteOnly) || target.write(lines.join('\n')) < 0 || !target.commit()) {
        return AdminResult::failure(AdminResult::AccessDenied,
            QStringLiteral("cannot write %1: %2").arg(driver.dataFile, target.errorString()));
    }
    // Adding a driver under a name already held replaces the path stored for it.
    m_drivers.insert(driver.name, driver.dataFile);
    return AdminResult::success();
}

AdminResult CupsPrinterAdmin::deleteDriver(const QString& name)
{
    // take drops the entry; an unknown name deletes no file and still succeeds.
    const QString ppd = m_drivers.take(name);
    if (!ppd.isEmpty()) {
        QFile::remove(ppd);
    }
    return AdminResult::success();
}

AdminResult CupsPrinterAdmin::addPrinter(const PrinterRecord& printer)
{
    // Port and driver must come from addPort and addDriver on this same object, because they are
    // looked up only in its maps.
    if (printer.name.isEmpty()) {
        return AdminResult::failure(AdminResult::OtherError, QStringLiteral("the printer has no name"));
    }
    const auto port = m_ports.constFind(printer.portName);
    if (port == m_ports.constEnd()) {
        return AdminResult::failure(AdminResult::OtherError, QStringLiteral("unknown port ") + printer.portName);
    }
    const auto ppd = m_drivers.constFind(printer.driverName);
    if (ppd == m_drivers.constEnd()) {
        return AdminResult::failure(AdminResult::OtherError, QStringLiteral("unknown driver ") + printer.driverName);
    }
    // For example, an unshared printer gives "-o printer-is-shared=false -o
    // printer-op-policy=authenticated", with the port's URI after -v and the PPD path after -P.
    return runAdmin({ QStringLiteral("-p"),
        printerQueueName(printer.name),
        QStringLiteral("-v"),
        port.value(),
        QStringLiteral("-P"),
        ppd.value(),
        QStringLiteral("-D"),
        printer.comment,
        QStringLiteral("-o"),
        QStringLiteral("printer-is-shared=%1").arg(printer.shared ? QLatin1String("true") : QLatin1String("false")),
        QStringLiteral("-o"),
        QStringLiteral("printer-op-policy=") + OPERATION_POLICY });
}

AdminResult CupsPrinterAdmin::enablePrinter(const QString& name)
{
    // "-E" after "-p" enables the queue and makes it accept jobs.
    return runAdmin({ QStringLiteral("-p"), printerQueueName(name), QStringLiteral("-E") });
}

AdminResult CupsPrinterAdmin::deletePrinter(const QString& name)
{
    // "-x" removes the queue, together with any jobs still queued on it.
    return runAdmin({ QStringLiteral("-x"), printerQueueName(name) });
}

void CupsPrinterAdmin::notify(const QString& title, const QString& text)
{
    // Writes only "title: text" to standard error; nothing is shown to the user.
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(title), qUtf8Printable(text));
}

bool CupsPrinterAdmin::reportResult(const QString& text)
{
    return sendInstallerReport(text.toUtf8(), REPORT_TIMEOUT_MS);
}

AdminResult CupsPrinterAdmin::runAdmin(const QStringList& arguments)
{
    // Looked up again on every call.
    const QString program = findAdminProgram();
    if (program.isEmpty()) {
        return AdminResult::failure(AdminResult::FileNotFound, QStringLiteral("lpadmin is not installed"));
    }
    QProcess admin;
    admin.setProgram(program);
    admin.setArguments(arguments);
    // Merged so that error messages on stderr reach codeForMessage together with stdout.
    admin.setProcessChannelMode(QProcess::MergedChannels);
    // lpadmin must never wait for a password on a terminal the user does not see.
    admin.setStandardInputFile(QProcess::nullDevice());
    // Its words, and the scheduler's it passes on, in English, as codeForMessage reads them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANGUAGE"));
    admin.setProcessEnvironment(environment);
    admin.start();
    // A program that fails to start also returns false here at once, and is reported as not
    // finishing.
    if (!admin.waitForFinished(ADMIN_TIMEOUT_MS)) {
        admin.kill();
        admin.waitForFinished();
        return AdminResult::failure(AdminResult::ServiceUnavailable, QStringLiteral("lpadmin did not finish"));
    }
    // lpadmin warns on every PPD that drivers are deprecated; that says nothing about this call.
    QStringList lines = QString::fromLocal8Bit(admin.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.erase(
        std::remove_if(
            lines.begin(), lines.end(), [](const QString& line) { return line.contains(QLatin1String("deprecated")); }),
        lines.end());
    const QString output = lines.join(QLatin1Char('\n')).trimmed();
    // Success depends only on a normal exit with code 0. On failure the filtered output is both
    // the message and the text classified into a code.
    if (admin.exitStatus() != QProcess::NormalExit || admin.exitCode() != 0) {
        return AdminResult::failure(codeForMessage(output), output);
    }
    return AdminResult::success();
}

} // namespace platform
