#include "ProgramTestKnobs.h"

#include <QtGlobal>

#include "PrintRequestActionDataDriver.h"
#include "PrintServerSideRequestHandler.h"

void ApplyProgramTestKnobs()
{
    PrintServerSideRequestHandler::SetSendsNoResultForTests(
        qEnvironmentVariableIntValue("TAVRIN_HOST_SENDS_NO_RESULT") == 1);
    PrintRequestActionDataDriver::KnobsForTests knobs;
    knobs.fileReadyWaitMs = qEnvironmentVariableIntValue("TAVRIN_FILE_READY_WAIT_MS");
    knobs.sentJobLifetimeMs = qEnvironmentVariableIntValue("TAVRIN_SENT_JOB_LIFETIME_MS");
    knobs.packDelayMs = qEnvironmentVariableIntValue("TAVRIN_PACK_DELAY_MS");
    if (qEnvironmentVariableIsSet("TAVRIN_DECLARED_ZIP_BYTES")) {
        bool ok = false;
        const qint64 bytes = qEnvironmentVariable("TAVRIN_DECLARED_ZIP_BYTES").toLongLong(&ok);
        knobs.declaredArchiveBytes = ok ? bytes : -1;
    }
    PrintRequestActionDataDriver::SetKnobsForTests(knobs);
}
