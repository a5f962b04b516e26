/*
 * Reports the kernel release and machine name from uname and the distribution's ID and VERSION_ID
 * from os-release text. version reads the first os-release file that opens and hands the text to
 * osReleaseValue, which finds the key's line and passes the raw value through unquote. machineBits
 * sorts a uname machine name into 64 or 32 bits by its text. The default LinuxOsInfo is reached
 * through osInfo() unless an override is set.
 */
#include "OsInfo.h"

#include <cerrno>

#include <sys/utsname.h>

#include <QFile>
#include <QList>

#include "Overridable.h"

namespace platform {

namespace {

    const qint64 OS_RELEASE_SIZE_LIMIT = 64 * 1024;

    class LinuxOsInfo final : public OsInfo
    {
    public:
        bool version(OsVersion* version, int* error) override
        {
            utsname names = {};
            // On failure the version fields are left untouched.
            if (::uname(&names) != 0) {
                *error = errno;
                return false;
            }
            version->kernelRelease = QString::fromLocal8Bit(names.release);
            version->machine = QString::fromLocal8Bit(names.machine);

            // The distribution's own file first, then the fallback location the format defines.
            QByteArray text;
            // Only the first file that opens is read, even when it is empty; when neither opens,
            // text stays empty and both distribution fields come out empty.
            for (const char* path : { "/etc/os-release", "/usr/lib/os-release" }) {
                QFile file(QString::fromLatin1(path));
                if (file.open(QIODevice::ReadOnly)) {
                    text = file.read(OS_RELEASE_SIZE_LIMIT);
                    break;
                }
            }
            version->distributionId = osReleaseValue(text, QStringLiteral("ID"));
            version->distributionVersion = osReleaseValue(text, QStringLiteral("VERSION_ID"));
            return true;
        }
    };

    // Strips one pair of matching single or double quotes. Single-quoted text is kept as written.
    // Inside double quotes each backslash is dropped and the next character kept, so "a\"b" gives
    // a"b, while a lone trailing backslash stays. Values without matching quotes come back only
    // trimmed.
    QString unquote(const QByteArray& raw)
    {
        const QByteArray value = raw.trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const QByteArray inner = value.mid(1, value.size() - 2);
            if (value.front() == '\'') {
                return QString::fromUtf8(inner);
            }
            QByteArray unescaped;
            for (int i = 0; i < inner.size(); ++i) {
                if (inner[i] == '\\' && i + 1 < inner.size()) {
                    ++i;
                }
                unescaped.append(inner[i]);
            }
            return QString::fromUtf8(unescaped);
        }
        return QString::fromUtf8(value);
    }

} // namespace

OsInfo& osInfo()
{
    return Overridable<OsInfo, LinuxOsInfo>::get();
}

void setOsInfo(OsInfo* info)
{
    Overridable<OsInfo, LinuxOsInfo>::set(info);
}

QString osReleaseValue(const QByteArray& text, const QString& key)
{
    // The '=' in the prefix stops a key such as ID from matching ID_LIKE=...; the first matching
    // line wins, and lines are trimmed first, so leading blanks do not hide a key.
    const QByteArray prefix = key.toUtf8() + '=';
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(prefix)) {
            return unquote(trimmed.mid(prefix.size()));
        }
    }
    return QString();
}

int machineBits(const QString& machine)
{
    if (machine.isEmpty()) {
        return 0;
    }
    // "x86_64", "aarch64" and "ppc64le" hold "64"; "s390x" does not and is named on its own;
    // "i686" or "armv7l" gives 32.
    if (machine.contains(QLatin1String("64")) || machine == QLatin1String("s390x")) {
        return 64;
    }
    return 32;
}

} // namespace platform
