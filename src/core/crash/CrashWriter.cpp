/*
 * Records a crash from inside a signal handler, using paths and buffers prepared beforehand. The
 * setters turn QString paths into fixed byte buffers at start-up. writeErrorLog formats one entry
 * into m_entry and appends it to the log files. setCrashFlag reads tmp.ini into m_iniIn, has
 * rewriteIni build the new text in m_iniOut, and swaps it in through a temporary file and a
 * rename; when the file cannot be read whole or rewritten, it appends the flag as a new section
 * instead. The writers share these buffers, so their calls must not overlap.
 */
#include "CrashWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "crashdump/SafeText.h"

namespace {

constexpr char kFlagKey[] = "isTmpCrash";
constexpr char kFlagLine[] = "isTmpCrash=1";
constexpr char kGeneralHeader[] = "[General]";

// Stores the file-system encoding of path with its terminating NUL (hence the +1). An empty path,
// or one needing size bytes or more, leaves the empty string, which the writers then skip or fail
// on.
void copyPath(const QString& path, char* out, size_t size)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (path.isEmpty() || static_cast<size_t>(encoded.size()) >= size) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, encoded.constData(), static_cast<size_t>(encoded.size()) + 1);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// [begin, end) without blanks at either end.
void trim(const char*& begin, const char*& end)
{
    while (begin < end && isBlank(*begin)) {
        ++begin;
    }
    // A trailing '\r' is dropped too, so a CRLF line compares like an LF line.
    while (end > begin && (isBlank(end[-1]) || end[-1] == '\r')) {
        --end;
    }
}

bool equals(const char* begin, const char* end, const char* text)
{
    const size_t size = crashdump::TextLength(text);
    return static_cast<size_t>(end - begin) == size && std::memcmp(begin, text, size) == 0;
}

// Copies the INI text in[0, inSize) to out with "isTmpCrash=1" in the General section, as
// QSettings reads it: the keys before the first section header and those under "[General]".
// Returns the size written, or 0 when out is too small.
size_t rewriteIni(const char* in, size_t inSize, char* out, size_t outSize)
{
    crashdump::SafeText text(out, outSize);
    bool inGeneral = true; // keys before any header belong to General
    bool generalFound = false;
    bool replaced = false;
    size_t insertAt = 0; // in the output: just after the General section's last line
    bool insertNeedsNewline = false;

    const char* const inEnd = in + inSize;
    // Example: "a=1\n[Other]\nb=2\n" has no flag key, and "a=1" belongs to General, so insertAt
    // ends at 4 and the result is "a=1\nisTmpCrash=1\n[Other]\nb=2\n".
    for (const char* line = in; line < inEnd;) {
        const char* lineEnd = line;
        while (lineEnd < inEnd && *lineEnd != '\n') {
            ++lineEnd;
        }
        const bool hasNewline = lineEnd < inEnd;
        const char* next = hasNewline ? lineEnd + 1 : lineEnd;
        const bool crlf = lineEnd > line && lineEnd[-1] == '\r';

        const char* begin = line;
        const char* end = lineEnd;
        trim(begin, end);
        bool keep = true;
        // Headers compare exactly after trimming, so "[general]" or "[General] ;x" starts some
        // other section.
        if (begin < end && *begin == '[') {
            inGeneral = equals(begin, end, kGeneralHeader);
            if (inGeneral) {
                generalFound = true;
            }
        } else if (inGeneral && begin < end) {
            generalFound = true;
            const char* equal = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
            const char* keyEnd = equal ? equal : end;
            while (keyEnd > begin && isBlank(keyEnd[-1])) {
                --keyEnd;
            }
            // A line whose key, trimmed on the right, is "isTmpCrash" is rewritten with its own
            // line ending, and so is every such line in General. A bare "isTmpCrash" with no '='
            // is copied as it stands.
            if (equal && equals(begin, keyEnd, kFlagKey)) {
                text.add(kFlagLine).add(crlf ? "\r\n" : (hasNewline ? "\n" : ""));
                replaced = true;
                keep = false;
            }
        }
        if (keep) {
            text.add(line, static_cast<size_t>(next - line));
        }
        // insertAt follows every non-blank General line, headers included, so the key lands after
        // the section's last line rather than after trailing blank lines. insertNeedsNewline is
        // set only when that last line has no '\n'.
        if (inGeneral && begin < end) {
            insertAt = text.size();
            insertNeedsNewline = !hasNewline;
        }
        line = next;
    }
    // Any overflow fails the whole rewrite; setCrashFlag then appends a section instead.
    if (text.overflowed()) {
        return 0;
    }
    if (replaced) {
        return text.size();
    }

    // Add the key: at the end of the General section, or in a new section at the start.
    char insertion[64];
    crashdump::SafeText added(insertion, sizeof insertion);
    if (generalFound) {
        added.add(insertNeedsNewline ? "\n" : "").add(kFlagLine).addChar('\n');
    } else {
        // With no General section, the key gets its own section at the very start, followed by a
        // blank line when other text follows. For example, "[Other]\nb=2" becomes
        // "[General]\nisTmpCrash=1\n\n[Other]\nb=2".
        insertAt = 0;
        added.add(kGeneralHeader).addChar('\n').add(kFlagLine).add(inSize > 0 ? "\n\n" : "\n");
    }
    const size_t total = text.size() + added.size();
    // The +1 leaves room for the NUL written at out[total].
    if (total + 1 > outSize) {
        return 0;
    }
    // The tail after insertAt moves right by the insertion's size, and the insertion then fills
    // the gap. memmove is used because the two ranges overlap.
    std::memmove(out + insertAt + added.size(), out + insertAt, text.size() - insertAt);
    std::memcpy(out + insertAt, added.data(), added.size());
    out[total] = '\0';
    return total;
}

// Makes a rename inside folder durable by fsyncing the folder itself.
bool syncFolder(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

// The member initializers zero every buffer, so all paths start empty and the writers fail until
// the setters run.
CrashWriter::CrashWriter() = default;

void CrashWriter::setFlagFile(const QString& tmpIniPath)
{
    copyPath(tmpIniPath, m_flagFile, kPathSize);
    // The temporary name sits next to tmp.ini and is 6 bytes longer. A path that only just fits
    // can therefore leave m_flagTemp empty, and setCrashFlag then falls back to appending.
    copyPath(tmpIniPath.isEmpty() ? QString() : tmpIniPath + QStringLiteral(".crash"), m_flagTemp, kPathSize);
    copyPath(tmpIniPath.isEmpty() ? QString() : QFileInfo(tmpIniPath).absolutePath(), m_flagFolder, kPathSize);
}

void CrashWriter::setErrorLogFiles(const QString& fatalErrorPath, const QString& errorPath)
{
    copyPath(fatalErrorPath, m_fatalFile, kPathSize);
    copyPath(errorPath, m_errorFile, kPathSize);
    // Only the error file's folder is kept for writeErrorLog to create; the fatal file's folder is
    // not created.
    copyPath(errorPath.isEmpty() ? QString() : QFileInfo(errorPath).path(), m_logFolder, kPathSize);
}

bool CrashWriter::writeErrorLog(int type, int a, int b, int c, const char* utf8Text)
{
    // Types other than 0, 1 and 2 keep this default prefix.
    const char* prefix = "其他: ";
    switch (type) {
    case 0:
        prefix = "致命——错误: ";
        break;
    case 1:
        prefix = "错误: ";
        break;
    case 2:
        prefix = "警告: ";
        break;
    default:
        break;
    }

    char time[CrashClock::kEntryTimeSize];
    m_clock.formatEntryTime(CrashClock::nowUtcMs(), time);
    // Entry layout: time, CRLF, prefix, "_a_b_c_", text, CRLF. For example, type 0 with 1000, 0, 0
    // gives the time, CRLF, the fatal prefix, "_1000_0_0_", the text and CRLF. An entry longer
    // than kEntrySize is not written anywhere.
    crashdump::SafeText entry(m_entry, kEntrySize);
    entry.add(time).add("\r\n").add(prefix);
    entry.addChar('_').addDec(a).addChar('_').addDec(b).addChar('_').addDec(c).addChar('_');
    entry.add(utf8Text ? utf8Text : "").add("\r\n");
    if (entry.overflowed()) {
        return false;
    }

    if (m_logFolder[0] != '\0') {
        ::mkdir(m_logFolder, 0777); // one level, as the log writers do; it usually exists
    }
    bool ok = true;
    if (type == 0) {
        ok = appendEntry(m_fatalFile, entry.data(), entry.size());
    }
    // The general error file gets the entry even when the fatal file could not be written.
    return appendEntry(m_errorFile, entry.data(), entry.size()) && ok;
}

bool CrashWriter::appendEntry(const char* path, const char* entry, size_t size)
{
    if (path[0] == '\0') {
        return false;
    }
    // O_APPEND puts each entry at the file's end; a new file gets 0666 less the umask.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool written = crashdump::WriteAll(fd, entry, size);
    // A failing close fails the append too.
    return ::close(fd) == 0 && written;
}

bool CrashWriter::setCrashFlag()
{
    // Without a flag path there is nothing to rewrite or append to.
    if (m_flagFile[0] == '\0') {
        return false;
    }

    size_t inSize = 0;
    bool fits = true;
    bool exists = false;
    struct stat status = {};
    // A missing file (ENOENT) reads as empty text, so rewriteIni produces
    // "[General]\nisTmpCrash=1\n" and a new file is made.
    const int fd = ::open(m_flagFile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // exists tells whether status holds a mode to copy. If fstat fails, the replacement keeps
        // the default mode.
        exists = ::fstat(fd, &status) == 0;
        // Read one byte more than the buffer takes, to tell a full buffer from a larger file.
        for (;;) {
            // inSize is at most kIniSize before each read, so the count always fits m_iniIn's
            // kIniSize + 1 bytes.
            const ssize_t got = ::read(fd, m_iniIn + inSize, kIniSize + 1 - inSize);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                fits = false;
                break;
            }
            if (got == 0) {
                break;
            }
            inSize += static_cast<size_t>(got);
            if (inSize > kIniSize) {
                fits = false;
                break;
            }
        }
        ::close(fd);
    } else if (errno != ENOENT) {
        fits = false; // there but unreadable: do not replace what cannot be kept
    }

    if (fits) {
        const size_t outSize = rewriteIni(m_iniIn, inSize, m_iniOut, sizeof m_iniOut);
        // st_mode & 07777 keeps the permission and special bits but drops the file-type bits. Any
        // failure here drops to the append below: an overflow in rewriteIni, or a failing
        // temporary write, sync or rename.
        if (outSize > 0 && replaceFlagFile(m_iniOut, outSize, exists, status.st_mode & 07777)) {
            return true;
        }
    }
    return appendFlagSection();
}

bool CrashWriter::replaceFlagFile(const char* data, size_t size, bool keepMode, unsigned mode)
{
    // O_TRUNC overwrites any file already under the temporary name instead of extending it.
    const int fd = ::open(m_flagTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = crashdump::WriteAll(fd, data, size);
    // fchmod gives the replacement tmp.ini's own permissions, which open's 0666 and the umask
    // would not; its result is ignored.
    if (ok && keepMode) {
        ::fchmod(fd, static_cast<mode_t>(mode));
    }
    // The data is synced before the rename, so the renamed file's content is already on disk.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename replaces tmp.ini in one step: a reader sees either the old file or the new one, not a
    // partial write.
    ok = ok && ::rename(m_flagTemp, m_flagFile) == 0;
    // On any failure the temporary file is unlinked and tmp.ini itself is left untouched.
    if (!ok) {
        ::unlink(m_flagTemp);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    syncFolder(m_flagFolder);
    return true;
}

bool CrashWriter::appendFlagSection()
{
    const int fd = ::open(m_flagFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // The leading newline keeps the header on its own line when the file ends without one; sizeof
    // - 1 leaves out the NUL.
    static const char section[] = "\n[General]\nisTmpCrash=1\n";
    bool ok = crashdump::WriteAll(fd, section, sizeof section - 1);
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}
