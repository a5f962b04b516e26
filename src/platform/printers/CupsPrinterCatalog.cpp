#include "CupsPrinterCatalog.h"

#include <cstring>
#include <mutex>

#include <cups/cups.h>

#include <QByteArray>

#include "CupsServerConnection.h"

#include "CupsServerConnection.h"

namespace platform {

namespace {

    const char* const MAKE_AND_MODEL_OPTION = "printer-make-and-model";
    const char* const PRINTER_TYPE_OPTION = "printer-type";
    const char* const COLOR_MODE_OPTION = "print-color-mode";

    QString optionText(const cups_dest_t& dest, const char* option)
    {
        return QString::fromUtf8(cupsGetOption(option, dest.num_options, dest.options));
    }

    // The user's own colour choice for the printer (lpoptions) decides first; without one the
    // printer prints in colour when it can.
    bool printsInColor(const cups_dest_t& dest)
    {
        const char* mode = cupsGetOption(COLOR_MODE_OPTION, dest.num_options, dest.options);
        if (mode != nullptr && *mode != '\0') {
            return std::strstr(mode, "monochrome") == nullptr;
        }
        bool ok = false;
        const unsigned type = optionText(dest, PRINTER_TYPE_OPTION).toUInt(&ok, 0);
        return ok && (type & CUPS_PRINTER_COLOR) != 0;
    }

} // namespace

CupsPrinterCatalog::CupsPrinterCatalog(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

QList<PrinterInfo> CupsPrinterCatalog::printersFromDests(int count, const cups_dest_s* dests)
{
    QList<PrinterInfo> list;
    QString defaultName;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.name == nullptr) {
            continue;
        }
        const QString name = QString::fromUtf8(dest.name);
        if (dest.is_default) {
            defaultName = name;
        }
        if (dest.instance != nullptr) {
            continue;
        }
        // Every configured queue reports the make and model of its driver; a destination without
        // one has no driver whose settings could be read.
        PrinterInfo info;
        info.name = name;
        info.driverName = optionText(dest, MAKE_AND_MODEL_OPTION);
        info.color = printsInColor(dest);
        info.hasDefaultSettings = !info.driverName.isEmpty();
        list.append(info);
    }
    for (PrinterInfo& info : list) {
        info.isDefault = !defaultName.isEmpty() && info.name == defaultName;
    }
    return list;
}

QList<PrinterInfo> CupsPrinterCatalog::printers()
{
    // Each call has its own connection, so concurrent calls from several threads are safe.
    CupsServerConnection server(m_timeoutMs);
    if (server.http() == nullptr) {
        return QList<PrinterInfo>();
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(server.http(), &dests);
    const QList<PrinterInfo> list = printersFromDests(count, dests);
    cupsFreeDests(count, dests);
    return list;
}

QString CupsPrinterCatalog::defaultPrinter()
{
    for (const PrinterInfo& info : printers()) {
        if (info.isDefault) {
            return info.name;
        }
    }
    return QString();
}

bool CupsPrinterCatalog::setDefaultPrinter(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    const QByteArray wanted = name.toUtf8();

    // Read, change and write back the whole list, as lpoptions does; the lock keeps another
    // change of this process from writing an older list over this one.
    std::lock_guard<std::mutex> locker(m_setLock);
    CupsServerConnection server(m_timeoutMs);
    if (server.http() == nullptr) {
        return false;
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(server.http(), &dests);
    cups_dest_t* target = cupsGetDest(wanted.constData(), nullptr, count, dests);
    bool written = false;
    if (target != nullptr) {
        for (int i = 0; i < count; ++i) {
            dests[i].is_default = 0;
        }
        target->is_default = 1;
        written = cupsSetDests2(server.http(), count, dests) == 0;
    }
    cupsFreeDests(count, dests);
    return written;
}

} // namespace platform
