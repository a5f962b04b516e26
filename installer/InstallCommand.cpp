/*
 * Reads an installer command line into a verb and, for an install, its parameters. The line is
 * split at ":": the text before the first colon is split at "#", and five or more fields make an
 * install that carries a driver suffix, a colour flag and a printer name. Other lines are matched
 * against keywords in a fixed order. cleanDriverSuffix shortens a suffix and replaces characters
 * that cannot appear in a file name.
 */
#include "InstallCommand.h"

namespace installer {

namespace {
    const QString FIELD_SEPARATOR = QStringLiteral("#");
    const QString FOLDER_SEPARATOR = QStringLiteral(":");
    constexpr int INSTALL_FIELDS = 5;
    constexpr int SUFFIX_FILE_CHARS = 259;

    // Reads a decimal number the way the C library's atoi does: leading blanks, a sign, digits
    // up to the first other character; no digits read as 0.
    long leadingNumber(const QString& text)
    {
        // For example, " -12x" gives -12. Stopping once the value passes 1000000000 keeps the long
        // from overflowing, and the result can then no longer equal 1.
        int at = 0;
        while (at < text.size() && text.at(at).isSpace()) {
            ++at;
        }
        bool negative = false;
        if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+'))) {
            negative = text.at(at) == QLatin1Char('-');
            ++at;
        }
        long value = 0;
        for (; at < text.size() && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9'); ++at) {
            value = value * 10 + (text.at(at).unicode() - '0');
            if (value > 1000000000L) {
                break; // far from 1 already
            }
        }
        return negative ? -value : value;
    }
} // namespace

QStringList splitText(const QString& text, const QString& delimiter)
{
    return text.split(delimiter, Qt::KeepEmptyParts);
}

Verb parseCommandLine(const QString& line, InstallParameters* parameters)
{
    *parameters = InstallParameters();

    const QStringList pieces = splitText(line, FOLDER_SEPARATOR);
    // Pieces 1 and 2 are joined again so that one colon in a drive path survives: "a#b#c#1#P:C:\x"
    // gives the folder "C:/x". Any pieces after the third are dropped.
    if (pieces.size() >= 2) {
        QString folder = pieces.at(1);
        if (pieces.size() >= 3) {
            folder += FOLDER_SEPARATOR + pieces.at(2);
        }
        // Paths on this system use "/"; a Windows-style folder is read with its separators turned.
        parameters->sourceFolder = folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    // split always returns at least one piece, so at(0) exists even for an empty line.
    const QStringList fields = splitText(pieces.at(0), FIELD_SEPARATOR);
    if (fields.size() >= INSTALL_FIELDS) {
        // Field 0 is not used. The suffix is rebuilt from fields 1 and 2 with their separators,
        // such as "#b#c", and colour is off only when field 3 reads as 1.
        parameters->driverSuffix = FIELD_SEPARATOR + fields.at(1) + FIELD_SEPARATOR + fields.at(2);
        parameters->color = leadingNumber(fields.at(3)) != 1;
        parameters->printerName = fields.at(4);
        parameters->extraFields = fields.size() > INSTALL_FIELDS;
        return InstallVerb;
    }

    // Order matters here: a line with enough fields has already returned an install, and
    // "SHOW_WINDOWS" is matched anywhere in the line before the exact "INSTALL" and "UNINSTALL".
    if (line.contains(QLatin1String("SHOW_WINDOWS"))) {
        return ShowWindowsVerb;
    }
    if (line == QLatin1String("INSTALL")) {
        return InstallVerb;
    }
    if (line == QLatin1String("UNINSTALL")) {
        return UninstallVerb;
    }
    if (line.contains(QLatin1String("netprinter"))) {
        return ExportSpoolVerb;
    }
    if (line.contains(QLatin1String("REGISTER"))) {
        return RegisterVerb;
    }
    if (line.contains(QLatin1String("GETJOB"))) {
        return GetJobVerb;
    }
    return NoVerb;
}

QString cleanDriverSuffix(const QString& suffix)
{
    // The suffix is cut to 259 characters, then each character from the listed set becomes "_", so
    // "#a:b" gives "#a_b"; "#" is not in the set and stays.
    QString clean = suffix.left(SUFFIX_FILE_CHARS);
    for (QChar& c : clean) {
        if (QStringLiteral("\\/?\"*:<>").contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return clean;
}

} // namespace installer
