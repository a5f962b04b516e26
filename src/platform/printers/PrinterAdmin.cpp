/*
 * Maps a wanted printer name to the CUPS queue name it is created under, and gives the
 * process-wide printer administration, replaceable for tests.
 */
#include "PrinterAdmin.h"

#include "CupsPrinterAdmin.h"
#include "Overridable.h"

namespace platform {

QString printerQueueName(const QString& name)
{
    QString queue = name;
    for (QChar& c : queue) {
        // Code units up to 0x20 cover the blank and every control character; "My Printer#2"
        // becomes "My_Printer_2".
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char('?') || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('#')) {
            c = QLatin1Char('_');
        }
    }
    return queue;
}

PrinterAdmin& printerAdmin()
{
    return Overridable<PrinterAdmin, CupsPrinterAdmin>::get();
}

void setPrinterAdmin(PrinterAdmin* admin)
{
    Overridable<PrinterAdmin, CupsPrinterAdmin>::set(admin);
}

} // namespace platform
