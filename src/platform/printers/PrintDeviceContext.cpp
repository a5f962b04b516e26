/*
 * Gives access to the process's PrintDevices, CupsPrintDevices by default, and builds a basic
 * settings record for a catalog printer.
 */
#include "PrintDeviceContext.h"

#include "CupsPrintDevices.h"
#include "Overridable.h"
#include "PrinterCatalog.h"

namespace platform {

PrintDevices& printDevices()
{
    return Overridable<PrintDevices, CupsPrintDevices>::get();
}

void setPrintDevices(PrintDevices* devices)
{
    Overridable<PrintDevices, CupsPrintDevices>::set(devices);
}

// Sets only orientation, copies and colour, with colour taken from the catalog; no paper fields
// are filled.
DEVMODEW printerDevMode(const PrinterInfo& printer)
{
    DEVMODEW record;
    setDevModeName(record.dmDeviceName, printer.name);
    record.dmSpecVersion = DM_SPECVERSION;
    record.dmSize = DEVMODEW_SIZE;
    record.dmFields = DM_ORIENTATION | DM_COPIES | DM_COLOR;
    record.dmOrientation = DMORIENT_PORTRAIT;
    record.dmCopies = 1;
    record.dmColor = printer.color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    return record;
}

} // namespace platform
