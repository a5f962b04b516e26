/*
 * Hands out the process's printer administrator: the CUPS one by default, or one set in its place.
 */
#include "PrinterAdmin.h"

#include "CupsPrinterAdmin.h"
#include "Overridable.h"

namespace platform {

PrinterAdmin& printerAdmin()
{
    return Overridable<PrinterAdmin, CupsPrinterAdmin>::get();
}

void setPrinterAdmin(PrinterAdmin* admin)
{
    Overridable<PrinterAdmin, CupsPrinterAdmin>::set(admin);
}

} // namespace platform
