#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "VirtualPrinterJob.h"

// What the netprinter backend reads from CUPS: the job's options (the fifth argument, as
// "name=value" pairs), the copies, the title and the queue's PPD, turned into the settings the
// job's record and datagram carry. Pure functions, so they are tested without a scheduler.
namespace backend {

// The job's settings from the copies argument, the options text, the title, the queue's name and
// the text of its PPD. Unknown or absent options keep the defaults (A4, portrait, simplex, one
// copy, colour unless the PPD describes a monochrome device). The job's ColorModel, when it gives
// one, decides its colour over print-color-mode, which the scheduler fills in with the queue's
// default when the job names none.
virtualprinter::JobSettings jobSettings(const QString& copies,
    const QByteArray& options,
    const QString& title,
    const QString& queue,
    const QByteArray& ppd);

// The service printer id in the PPD's NickName "netprinter#TV#driver<id>"; 0 (the user's
// default printer) for the generic printer or anything else.
int printerIdFromPpd(const QByteArray& ppd);

// The job's UUID as the scheduler passes it in the options text ("job-uuid=urn:uuid:..."); empty
// when the options carry none.
QString jobUuid(const QByteArray& options);

// The ports from a list like "9383,13358"; the program's ports when the text is empty or holds
// anything but port numbers.
QVector<quint16> portsFromText(const QString& text);

// How long to wait for the program's answer, in milliseconds, from a number like "2000": a
// shorter wait than ACK_WAIT_MS, for tests; ACK_WAIT_MS when the text is empty or holds anything
// but a number from 1 to ACK_WAIT_MS.
int ackWaitFromText(const QString& text);

} // namespace backend
