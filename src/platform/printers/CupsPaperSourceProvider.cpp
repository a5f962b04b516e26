#include "CupsPaperSourceProvider.h"

#include <unistd.h>

#include <cups/cups.h>
#include <cups/ppd.h>

#include <QByteArray>

#include "CupsServerConnection.h"

namespace platform {

namespace {

    // The InputSlot choices of the queue's PPD. False when the queue has no PPD (or it cannot
    // be read); true with no keywords for a PPD without the option.
    bool ppdInputSlots(http_t* http, const QByteArray& name, QStringList* keywords)
    {
        // The PPD interface is the one that names the driver's own trays; CUPS marks it as
        // deprecated in favour of the IPP attributes, which it derives from the same file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const char* file = cupsGetPPD2(http, name.constData());
        if (file == nullptr) {
            return false;
        }
        // A temporary copy that is ours to remove; the returned buffer is reused by CUPS.
        const QByteArray path(file);
        ppd_file_t* ppd = ppdOpenFile(path.constData());
        ::unlink(path.constData());
        if (ppd == nullptr) {
            return false;
        }
        if (ppd_option_t* slot = ppdFindOption(ppd, "InputSlot")) {
            for (int i = 0; i < slot->num_choices; ++i) {
                keywords->append(QString::fromUtf8(slot->choices[i].choice));
            }
        }
        ppdClose(ppd);
#pragma GCC diagnostic pop
        return true;
    }

    // The printer's media-source-supported values; none when it reports none.
    QStringList mediaSources(http_t* http, cups_dest_t* dest)
    {
        QStringList keywords;
        cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
        if (info == nullptr) {
            return keywords;
        }
        ipp_attribute_t* supported = cupsFindDestSupported(http, dest, info, "media-source");
        const int count = supported != nullptr ? ippGetCount(supported) : 0;
        for (int i = 0; i < count; ++i) {
            if (const char* value = ippGetString(supported, i, nullptr)) {
                keywords.append(QString::fromUtf8(value));
            }
        }
        cupsFreeDestInfo(info);
        return keywords;
    }

} // namespace

CupsPaperSourceProvider::CupsPaperSourceProvider(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

std::optional<QList<int>> CupsPaperSourceProvider::sources(const QString& printerName)
{
    const std::optional<QStringList> keywords = trayKeywords(printerName);
    if (!keywords) {
        return std::nullopt;
    }
    return PaperSourceNumbers(*keywords);
}

std::optional<QStringList> CupsPaperSourceProvider::trayKeywords(const QString& printerName, Lookup lookup)
{
    // An empty name would make CUPS answer for the default printer.
    if (printerName.isEmpty()) {
        return std::nullopt;
    }
    CupsServerConnection server(m_timeoutMs);
    if (server.http() == nullptr) {
        return std::nullopt;
    }
    const QByteArray name = printerName.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(server.http(), name.constData(), nullptr);
    if (dest == nullptr) {
        return std::nullopt;
    }
    QStringList keywords;
    if (lookup == Lookup::IppOnly || !ppdInputSlots(server.http(), name, &keywords)) {
        keywords = mediaSources(server.http(), dest);
    }
    cupsFreeDests(1, dest);
    return keywords;
}

} // namespace platform
