// Dalmiprinter: installs ("INSTALL#TV#driver<id>#<colour>#<name>:<folder>") or removes
// ("UNINSTALL") the virtual printer, as the user who starts it, or saves the pages of a spooled
// job as EMF files (a line holding "netprinter", the document name after its first "*"). It
// shows no window but the export's save dialog: failed steps are told on standard error, and an
// install's result goes to the program's report socket.

#include <memory>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QUrl>

#include "PrinterAdmin.h"
#include "SpoolFolder.h"
#include "UrlOpener.h"
#include "VirtualPrinterInstaller.h"

namespace {

const QString EMF_FILTER = QStringLiteral("EMF  files (*.emf)");

bool askTargetPath(const QString& initialName, QString* path, QString* fileTypeText)
{
    QFileDialog dialog(nullptr, QString(), initialName, EMF_FILTER);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    *path = dialog.selectedFiles().first();
    *fileTypeText = dialog.selectedNameFilter();
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // The program passes its command line as one argument; more are read as one line again.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const QString line = arguments.join(QLatin1Char(' '));
    installer::InstallParameters parameters;
    if (installer::parseCommandLine(line, &parameters) != installer::ExportSpoolVerb) {
        QCoreApplication app(argc, argv);
        // The files of the user who runs it, as lp and the program find them (HOME); as root
        // also the system's lpoptions.
        const installer::UninstallLeftovers leftovers = installer::leftoversOf(
            QDir::homePath(), ::geteuid() == 0, qEnvironmentVariable("CUPS_SERVERROOT"));
        return installer::runInstaller(line, platform::printerAdmin(), nullptr, &leftovers);
    }

    // Only the export shows a window: its save dialog.
    QApplication app(argc, argv);
    installer::SpoolExportEnvironment environment;
    environment.spoolFolder = platform::spoolFolder();
    environment.askTargetPath = askTargetPath;
    environment.openFile = [](const QString& path) { platform::urlOpener().openUrl(QUrl::fromLocalFile(path)); };
    return installer::runInstaller(line, platform::printerAdmin(), &environment);
}
