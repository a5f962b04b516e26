/*
 * Gives the process-wide printer catalog and lets tests replace it, with CupsPrinterCatalog as the
 * default.
 */
#include "PrinterCatalog.h"

#include "CupsPrinterCatalog.h"
#include "Overridable.h"

namespace platform {

PrinterCatalog& printerCatalog()
{
    return Overridable<PrinterCatalog, CupsPrinterCatalog>::get();
}

void setPrinterCatalog(PrinterCatalog* catalog)
{
    Overridable<PrinterCatalog, CupsPrinterCatalog>::set(catalog);
}

} // namespace platform
