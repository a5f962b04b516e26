#pragma once

#include <sys/types.h>

#include <csignal>

#include <QString>
#include <QVector>

#include "VirtualPrinterJob.h"

// Hands one job of the backend on to the user's program, once the backend runs as the user: the
// job's PDF copied into a new job folder of the user's spool folder, rendered as 1.bmp .. N.bmp,
// and announced with the datagram on the loopback ports; or the job held or cancelled with the
// reason told.
//
// Every copy of a page counts as an image for the program, which divides by the copies: copies
// after the first are hard links to the first copy's images. A job that cannot be rendered is
// cancelled, its folder removed, and nothing is sent.
//
// Before it renders, the backend refuses a job whose page images would not fit the free room of
// the disk of the user's spool folder beside a spare, and, from a few pages rendered and deflated
// first, one whose archive could not pass the upload limit the program wrote beside its intake
// key; the rest is rendered in steps, the room looked at again before each.
//
// A job cancelled while it is copied or rendered (CUPS sends SIGTERM) ends the same way: the
// render is stopped, the folder removed and nothing sent.
//
// A job for a user whose program is not running (no socket of the user's bound to 127.0.0.1 on
// any of the ports) is not rendered at all: the backend tells the user so and leaves the job
// held in CUPS (CUPS_BACKEND_HOLD, for as long as it takes: a retry would end in an abort after
// the scheduler's retry limit), and the program, once it runs and its user signs in, releases
// the user's jobs held so. The job goes only to ports where the user's own socket receives it,
// never to another user's, looked at again before every send. After sending, it keeps the
// socket open until the program answers (at most 30 s, sending again meanwhile). The datagram
// carries the program's intake key, which only the user's processes can read from the spool
// folder, and a new answer secret: the program acts only on datagrams with its key, and the
// backend takes only an answer with the secret, from a socket of the user's. A job the program
// did not answer is held in CUPS the same way, its folder removed; its folder's name carries
// the job's key (its UUID in the scheduler), so the program, which remembers the jobs it took,
// takes a try of a job whose answer was lost without printing it twice. The backend holds its
// job folder (a lock) while it runs; the folder of one killed meanwhile is removed by the next
// backend run or the program's start.
namespace backend {

// Set once CUPS cancels the job (SIGTERM): the copy, the render and the wait for the program stop.
extern volatile std::sig_atomic_t g_cancelled;

// Holds the job for the program with the text after HELD_MESSAGE_START as its state message.
void holdForProgram(const QString& text);
// Holds the job because none of the user's (uid's) sockets holds the ports, saying why.
void holdUntilProgramRuns(const QVector<quint16>& ports, uid_t uid);

// Copies the job from input into a new job folder named for jobKey, renders it and hands it to
// the program on the ports, waiting at most ackWaitMs for its answer; returns the backend's exit
// status for CUPS.
int printJob(int input,
    const QString& jobKey,
    const virtualprinter::JobSettings& settings,
    const QVector<quint16>& ports,
    int ackWaitMs);

} // namespace backend
