/*
 * Writes, checks and removes freedesktop autostart entries, each a "<name>.desktop" file in one
 * folder fixed at construction, from which entryPath derives every path. writeEntry builds the
 * Exec= value through execLine in two steps that must stay in this order: quoteExecArgument first
 * quotes each argument by the Exec rules, then escapeStringValue escapes the joined line as a
 * string value.
 */
#include "XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

QString quoteExecArgument(const QString& argument)
{
    static const QString RESERVED = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty argument is quoted so that it still stands as an argument ("") and is not lost
    // between spaces.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) {
        // One reserved character is enough to quote the whole argument; for example, "a b$" holds
        // a space, so the loop below gives "a b\$" and the result is that, in double quotes.
        if (RESERVED.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    QString escaped;
    for (QChar c : argument) {
        // Inside quotes '"', '`', '$' and '\' take a backslash; '%' is always doubled.
        if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                               || c == QLatin1Char('\\'))) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
        // A lone '%' would be read as a field code, so "50%" becomes "50%%" (and is also quoted,
        // since '%' is reserved).
        if (c == QLatin1Char('%')) {
            escaped += QLatin1Char('%');
        }
    }
    return needsQuotes ? QLatin1Char('"') + escaped + QLatin1Char('"') : escaped;
}

// Every value of an entry file is read as a string before anything else: a reader turns
// "\\" into one backslash (and "\n", "\t", "\r" into their characters) first, so the
// backslashes the quoting wrote must be doubled here, and a line break may not stand as is.
QString escapeStringValue(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

XdgAutostart::XdgAutostart(QString folder)
    : m_folder(std::move(folder))
{
    // The folder is not created here; writeEntry creates it when it is first needed.
    if (m_folder.isEmpty()) {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    }
}

QString XdgAutostart::entryPath(const QString& name) const
{
    // The name is joined unchanged, so "app" gives "<folder>/app.desktop".
    return m_folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

bool XdgAutostart::hasEntry(const QString& name) const
{
    return QFile::exists(entryPath(name));
}

QString XdgAutostart::execLine(const QString& program, const QStringList& arguments)
{
    QStringList parts{quoteExecArgument(program)};
    for (const QString& argument : arguments) {
        parts << quoteExecArgument(argument);
    }
    // Worked through: the argument "a b$" is quoted to "a b\$", and the string escape then doubles
    // its backslash, so the file holds "a b\\$".
    return escapeStringValue(parts.join(QLatin1Char(' ')));
}

bool XdgAutostart::writeEntry(const QString& name, const QString& program, const QStringList& arguments)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(name, execLine(program, arguments));
    file.write(text.toUtf8());
    // commit also fails when an earlier write failed, so its result covers the write above.
    return file.commit();
}

bool XdgAutostart::removeEntry(const QString& name)
{
    const QString path = entryPath(name);
    // A missing file counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace platform
