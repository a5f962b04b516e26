#include "BackendOptions.h"

#include <cups/cups.h>

#include <QList>
#include <QStringList>

namespace backend {

namespace {

    struct Paper
    {
        const char* key; // as it appears in a PageSize choice or a media name, lower case
        qint16 number;
        const char* formName;
    };

    // "legal" before "letter" is not needed (neither contains the other); A-sizes before B.
    const Paper PAPERS[] = {
        { "a3", platform::DMPAPER_A3, "A3" },
        { "a4", platform::DMPAPER_A4, "A4" },
        { "a5", platform::DMPAPER_A5, "A5" },
        { "b5", platform::DMPAPER_B5, "B5 (JIS)" },
        { "letter", platform::DMPAPER_LETTER, "Letter" },
        { "legal", platform::DMPAPER_LEGAL, "Legal" },
    };

    // The ColorModel choices that drivers give their grey modes (lower case): one ink or one
    // channel, whatever its depth. Any other choice is a colour mode.
    const char* const GREY_COLOR_MODELS[] = {
        "gray", "grey", "grayscale", "greyscale", "gray16", "kgray", "black", "mono", "monochrome", "blackwhite",
    };

    bool isGreyColorModel(const QString& value)
    {
        for (const char* grey : GREY_COLOR_MODELS) {
            if (value == QLatin1String(grey)) {
                return true;
            }
        }
        return false;
    }

    QString option(const char* name, int count, cups_option_t* options)
    {
        return QString::fromUtf8(cupsGetOption(name, count, options)).toLower();
    }

    // The PPD line "*Keyword: value" without quotes; empty when absent.
    QByteArray ppdValue(const QByteArray& ppd, const QByteArray& keyword)
    {
        for (const QByteArray& line : ppd.split('\n')) {
            if (line.startsWith('*' + keyword + ':')) {
                QByteArray value = line.mid(keyword.size() + 2).trimmed();
                if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                    value = value.mid(1, value.size() - 2);
                }
                return value;
            }
        }
        return QByteArray();
    }

} // namespace

virtualprinter::JobSettings jobSettings(const QString& copies,
    const QByteArray& options,
    const QString& title,
    const QString& queue,
    const QByteArray& ppd)
{
    virtualprinter::JobSettings settings;
    settings.document = title;
    settings.deviceName = queue.isEmpty() ? settings.deviceName : queue;
    settings.printerId = printerIdFromPpd(ppd);
    bool ok = false;
    const int copyCount = copies.toInt(&ok);
    settings.copies = ok && copyCount > 0 ? copyCount : 1;

    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options.constData(), 0, &parsed);

    // The PPD choice is what the filters laid the pages out on; the IPP media name is the fallback.
    QString paper = option("PageSize", count, parsed);
    if (paper.isEmpty()) {
        paper = option("media", count, parsed);
    }
    for (const Paper& entry : PAPERS) {
        if (paper.contains(QLatin1String(entry.key))) {
            settings.paperSize = entry.number;
            settings.formName = QLatin1String(entry.formName);
            break;
        }
    }

    const QString orientation = option("orientation-requested", count, parsed);
    settings.landscape = cupsGetOption("landscape", count, parsed) != nullptr || orientation == QLatin1String("4")
        || orientation == QLatin1String("5");

    // The scheduler passes the queue's default print-color-mode with every job, also beside the
    // job's own ColorModel (lp -o ColorModel=RGB on the grey queue): the job's choice wins.
    const QString colorMode = option("print-color-mode", count, parsed);
    const QString colorModel = option("ColorModel", count, parsed);
    if (!colorModel.isEmpty()) {
        settings.color = !isGreyColorModel(colorModel);
    } else if (!colorMode.isEmpty()) {
        settings.color = !colorMode.contains(QLatin1String("monochrome"));
    } else {
        settings.color = ppdValue(ppd, "ColorDevice").toLower() != "false";
    }

    const QString sides = option("sides", count, parsed);
    const QString duplex = option("Duplex", count, parsed);
    if (sides == QLatin1String("two-sided-long-edge") || duplex == QLatin1String("duplexnotumble")) {
        settings.duplex = platform::DMDUP_VERTICAL;
    } else if (sides == QLatin1String("two-sided-short-edge") || duplex == QLatin1String("duplextumble")) {
        settings.duplex = platform::DMDUP_HORIZONTAL;
    }

    cupsFreeOptions(count, parsed);
    return settings;
}

QString jobUuid(const QByteArray& options)
{
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options.constData(), 0, &parsed);
    const QString uuid = QString::fromUtf8(cupsGetOption("job-uuid", count, parsed));
    cupsFreeOptions(count, parsed);
    return uuid;
}

int printerIdFromPpd(const QByteArray& ppd)
{
    static const QByteArray DRIVER_PREFIX = "netprinter#TV#driver";
    const QByteArray name = ppdValue(ppd, "NickName");
    if (!name.startsWith(DRIVER_PREFIX)) {
        return 0;
    }
    const QByteArray digits = name.mid(DRIVER_PREFIX.size());
    if (digits.isEmpty() || digits.size() > 9) {
        return 0;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    return digits.toInt();
}

QVector<quint16> portsFromText(const QString& text)
{
    const QVector<quint16> productPorts { virtualprinter::PRODUCT_PORTS[0], virtualprinter::PRODUCT_PORTS[1] };
    if (text.trimmed().isEmpty()) {
        return productPorts;
    }
    QVector<quint16> ports;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const uint port = part.trimmed().toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            return productPorts;
        }
        ports.append(quint16(port));
    }
    return ports;
}

int ackWaitFromText(const QString& text)
{
    bool ok = false;
    const int waitMs = text.trimmed().toInt(&ok);
    return ok && waitMs > 0 && waitMs <= virtualprinter::ACK_WAIT_MS ? waitMs : virtualprinter::ACK_WAIT_MS;
}

} // namespace backend
