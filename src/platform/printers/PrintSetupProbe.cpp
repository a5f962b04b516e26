/*
 * Gives the process-wide print set-up probe and lets tests swap it, with CupsPrintSetupProbe as
 * the default.
 */
#include "PrintSetupProbe.h"

#include "CupsPrintSetupProbe.h"
#include "Overridable.h"

namespace platform {

PrintSetupProbe& printSetupProbe()
{
    return Overridable<PrintSetupProbe, CupsPrintSetupProbe>::get();
}

void setPrintSetupProbe(PrintSetupProbe* probe)
{
    Overridable<PrintSetupProbe, CupsPrintSetupProbe>::set(probe);
}

} // namespace platform
