/*
 * Reads the road tests' settings from the environment and hands them to the print request driver
 * and the host's request handler through their test setters. Must run before those settings are
 * used; the clock override is postponed to the first turn of the event loop, since the handler it
 * changes does not exist before then.
 */
#include "ProgramTestKnobs.h"

#include <QFile>
#include <QTimer>
#include <QtGlobal>

#include "MonotonicClock.h"
#include "PrintRequestActionDataDriver.h"
#include "PrintServerSideRequestHandler.h"

void ApplyProgramTestKnobs()
{
    // Only the exact value 1 turns this on.
    PrintServerSideRequestHandler::SetSendsNoResultForTests(
        qEnvironmentVariableIntValue("TAVRIN_HOST_SENDS_NO_RESULT") == 1);
    PrintRequestActionDataDriver::KnobsForTests knobs;
    // qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so such a knob is
    // passed on as 0.
    knobs.fileReadyWaitMs = qEnvironmentVariableIntValue("TAVRIN_FILE_READY_WAIT_MS");
    knobs.sentJobLifetimeMs = qEnvironmentVariableIntValue("TAVRIN_SENT_JOB_LIFETIME_MS");
    knobs.answerWaitTicks = qEnvironmentVariableIntValue("TAVRIN_ANSWER_WAIT_TICKS");
    knobs.packDelayMs = qEnvironmentVariableIntValue("TAVRIN_PACK_DELAY_MS");
    // Unset leaves the struct's own default; set but not a number gives -1.
    if (qEnvironmentVariableIsSet("TAVRIN_DECLARED_ZIP_BYTES")) {
        bool ok = false;
        const qint64 bytes = qEnvironmentVariable("TAVRIN_DECLARED_ZIP_BYTES").toLongLong(&ok);
        knobs.declaredArchiveBytes = ok ? bytes : -1;
    }
    PrintRequestActionDataDriver::SetKnobsForTests(knobs);
    const QString aheadFile = qEnvironmentVariable("TAVRIN_HOST_CLOCK_AHEAD_FILE");
    if (!aheadFile.isEmpty()) {
        // Once the event loop runs, the hub has made the host's handler.
        QTimer::singleShot(0, [aheadFile] {
            PrintServerSideRequestHandler::instance()->SetClockForTests([aheadFile] {
                QFile file(aheadFile);
                // The file is read anew at every look, so the test can move the clock while the
                // program runs; a missing file or non-number gives 0 ahead.
                const qint64 ahead = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
                return monotonicMs() + ahead;
            });
        });
    }
}
