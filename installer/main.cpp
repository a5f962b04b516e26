// Dalmiprinter: installs ("INSTALL#TV#driver<id>#<colour>#<name>:<folder>") or removes
// ("UNINSTALL") the virtual printer, as the user who starts it. It shows no window: failed
// steps are told on standard error, and an install's result goes to the program's report socket.

#include <QCoreApplication>
#include <QStringList>

#include "PrinterAdmin.h"
#include "VirtualPrinterInstaller.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The program passes its command line as one argument; more are read as one line again.
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return installer::runInstaller(arguments.join(QLatin1Char(' ')), platform::printerAdmin());
}
