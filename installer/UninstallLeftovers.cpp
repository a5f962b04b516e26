#include "UninstallLeftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QVector>

#include "SpoolFolder.h"

namespace installer {

namespace {

    // True when path is a real file (or folder) of the effective user, not a link.
    bool ownedByUser(const QString& path, bool folder)
    {
        struct stat info
        {
        };
        const QByteArray name = QFile::encodeName(path);
        return ::lstat(name.constData(), &info) == 0 && (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode))
            && info.st_uid == ::geteuid();
    }

    // lp reads a line of more bytes than this as several lines of at most this many.
    constexpr int CLIENT_LINE_MAX = 8191;
    // No lpoptions file lp wrote comes near this; a larger one is no such file.
    constexpr qint64 MAX_OPTIONS_FILE = 1024 * 1024;

    bool isClientSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // The text with A-Z as a-z and every other byte as it was: the scheduler compares queue
    // names so, and "Ä" stays apart from "ä".
    QByteArray asciiFolded(QByteArray text)
    {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    }

    bool sameQueueName(const QByteArray& a, const QByteArray& b)
    {
        return asciiFolded(a) == asciiFolded(b);
    }

    // One line as lp reads the file: it ends at a line feed or a carriage return, or after
    // CLIENT_LINE_MAX bytes, where the next begins; its text ends at the first NUL.
    struct ClientLine
    {
        int begin; // first byte
        int end; // past the last byte of the line, before its line end
        int next; // past its line end: where the next line begins
    };

    QVector<ClientLine> clientLines(const QByteArray& content)
    {
        QVector<ClientLine> lines;
        int at = 0;
        while (at < content.size()) {
            ClientLine line { at, at, at };
            while (line.end < content.size() && content.at(line.end) != '\n' && content.at(line.end) != '\r'
                && line.end - line.begin < CLIENT_LINE_MAX) {
                ++line.end;
            }
            line.next = line.end;
            if (line.next < content.size() && (content.at(line.next) == '\n' || content.at(line.next) == '\r')) {
                ++line.next;
            }
            lines.append(line);
            at = line.next;
        }
        return lines;
    }

    // The queue a line is about, read as lp reads it ("Dest name[/instance] options…" or
    // "Default name[/instance] …"): a "#" not after "\\" begins a comment, also glued to a word;
    // ASCII spaces around the line and after the keyword (in any case) go; the name ends at a
    // blank, a tab or "/". Empty for any other line.
    QByteArray queueOfLine(const QByteArray& content, const ClientLine& line)
    {
        QByteArray text = content.mid(line.begin, line.end - line.begin);
        const int nul = text.indexOf('\0');
        if (nul >= 0) {
            text.truncate(nul);
        }
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == '#' && (i == 0 || text.at(i - 1) != '\\')) {
                text.truncate(i);
                break;
            }
        }
        while (!text.isEmpty() && isClientSpace(text.back())) {
            text.chop(1);
        }
        int at = 0;
        const auto skipSpace = [&]() {
            while (at < text.size() && isClientSpace(text.at(at))) {
                ++at;
            }
        };
        skipSpace();
        const int keywordBegin = at;
        while (at < text.size() && !isClientSpace(text.at(at))) {
            ++at;
        }
        const QByteArray keyword = asciiFolded(text.mid(keywordBegin, at - keywordBegin));
        if (keyword != "dest" && keyword != "default") {
            return QByteArray();
        }
        skipSpace();
        // The name ends at a blank, a tab or the instance's "/" only: a vertical tab or a form
        // feed is part of it.
        const int nameBegin = at;
        while (at < text.size() && text.at(at) != ' ' && text.at(at) != '\t' && text.at(at) != '/') {
            ++at;
        }
        return text.mid(nameBegin, at - nameBegin);
    }

    // The file without the lines of the covered queues, every other byte as it was (a line lp
    // cut after CLIENT_LINE_MAX bytes is cut there again, whatever follows it); changed says
    // whether any line went.
    QByteArray withoutQueues(const QByteArray& content, const ForgottenQueues& queues, bool* changed)
    {
        QByteArray kept;
        for (const ClientLine& line : clientLines(content)) {
            const QByteArray queue = queueOfLine(content, line);
            if (!queue.isEmpty() && queues.coversName(queue)) {
                *changed = true;
                continue;
            }
            kept += content.mid(line.begin, line.next - line.begin);
        }
        return kept;
    }

    // Closes the descriptor when it goes out of scope.
    struct Descriptor
    {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    // Reads the whole file, false when it cannot be read or holds more than limit bytes (tooLarge
    // then says so).
    bool readAll(int fd, qint64 limit, QByteArray* content, bool* tooLarge)
    {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            if (content->size() + got > limit) {
                *tooLarge = true;
                return false;
            }
            content->append(buffer, static_cast<int>(got));
        }
    }

    bool writeAll(int fd, const QByteArray& content)
    {
        qint64 done = 0;
        while (done < content.size()) {
            const ssize_t wrote = ::pwrite(
                fd, content.constData() + done, static_cast<size_t>(content.size() - done), static_cast<off_t>(done));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            done += wrote;
        }
        return true;
    }

    QString lastError()
    {
        return QString::fromLocal8Bit(std::strerror(errno));
    }

    // True when the name in the folder still stands for the file that was read (not a link, not
    // a file put there since).
    bool stillThere(int folder, const QByteArray& name, const struct stat& opened)
    {
        struct stat now
        {
        };
        return ::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev
            && now.st_ino == opened.st_ino;
    }

    // Writes content into a new file beside the old one, with the old one's owner, group and
    // mode, and renames it over the old one: a crash leaves either file whole.
    bool replaceFile(int folder,
        const QByteArray& name,
        const struct stat& opened,
        const QByteArray& content,
        QString* error)
    {
        QByteArray temporary;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
            temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
            fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            *error = QStringLiteral("cannot write a new file beside it: %1").arg(lastError());
            return false;
        }
        const Descriptor written { fd };
        struct stat created
        {
        };
        bool done = writeAll(fd, content) && ::fstat(fd, &created) == 0;
        if (done && (created.st_uid != opened.st_uid || created.st_gid != opened.st_gid)) {
            done = ::fchown(fd, opened.st_uid, opened.st_gid) == 0;
        }
        done = done && ::fchmod(fd, opened.st_mode & 0777) == 0 && ::fsync(fd) == 0;
        if (!done) {
            *error = QStringLiteral("cannot write a new file beside it: %1").arg(lastError());
        } else if (!stillThere(folder, name, opened)) {
            *error = QStringLiteral("it changed while it was rewritten; left as it is");
            done = false;
        } else if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
            *error = QStringLiteral("cannot replace it: %1").arg(lastError());
            done = false;
        }
        if (!done) {
            ::unlinkat(folder, temporary.constData(), 0);
            return false;
        }
        ::fsync(folder);
        return true;
    }

} // namespace

bool ForgottenQueues::covers(const QString& queue) const
{
    return coversName(queue.toUtf8());
}

bool ForgottenQueues::coversName(const QByteArray& queue) const
{
    const auto named = [&queue](const QStringList& names) {
        return std::any_of(names.cbegin(), names.cend(), [&queue](const QString& name) {
            return sameQueueName(name.toUtf8(), queue);
        });
    };
    return named(removed) || (isProgramQueueName(QString::fromUtf8(queue)) && !named(existing));
}

bool isProgramQueueName(const QString& queue)
{
    // Matched on the name with ASCII letters folded, as the scheduler compares names.
    static const QRegularExpression names(QStringLiteral("^tavrin网络打印机(\\(彩色\\))?$|.\\(tavrin打印[0-9]+\\)$"));
    return names.match(QString::fromUtf8(asciiFolded(queue.toUtf8()))).hasMatch();
}

UninstallLeftovers leftoversOf(const QString& home, bool root, const QString& serverRoot)
{
    UninstallLeftovers leftovers;
    if (!home.isEmpty()) {
        leftovers.optionsFiles << home + QStringLiteral("/.cups/lpoptions");
        leftovers.spoolFolder = platform::spoolFolderIn(home);
    }
    if (root) {
        leftovers.optionsFiles
            << (serverRoot.isEmpty() ? QStringLiteral("/etc/cups") : serverRoot) + QStringLiteral("/lpoptions");
    }
    return leftovers;
}

bool forgetQueuesInOptionsFile(const QString& path, const ForgottenQueues& queues, QString* error)
{
    // Everything through descriptors of the folder and of the file, each name looked up once and
    // never through a link: for root in a folder another user may change, what is checked is
    // what is replaced or removed.
    const QFileInfo where(path);
    const QByteArray name = QFile::encodeName(where.fileName());
    const Descriptor folder { ::open(
        QFile::encodeName(where.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (folder.fd < 0 && errno == ENOENT) {
        return true;
    }
    if (folder.fd < 0) {
        *error = errno == ELOOP || errno == ENOTDIR
            ? QStringLiteral("%1 is not a folder (a link is not followed)").arg(where.path())
            : QStringLiteral("cannot open %1: %2").arg(where.path(), lastError());
        return false;
    }
    const Descriptor file { ::openat(
        folder.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (file.fd < 0 && errno == ENOENT) {
        return true;
    }
    struct stat info = {};
    if ((file.fd < 0 && errno == ELOOP)
        || (file.fd >= 0 && (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()))) {
        *error = QStringLiteral("%1 is not a file of this user's").arg(path);
        return false;
    }
    QByteArray content;
    bool tooLarge = info.st_size > MAX_OPTIONS_FILE;
    if (file.fd < 0 || tooLarge || !readAll(file.fd, MAX_OPTIONS_FILE, &content, &tooLarge)) {
        *error = tooLarge ? QStringLiteral("%1 is larger than %2 bytes, more than any lpoptions file; left as it is")
                                .arg(path)
                                .arg(MAX_OPTIONS_FILE)
                          : QStringLiteral("cannot read %1: %2").arg(path, lastError());
        return false;
    }
    bool changed = false;
    const QByteArray kept = withoutQueues(content, queues, &changed);
    if (!changed) {
        return true;
    }
    if (!kept.trimmed().isEmpty()) {
        QString why;
        if (!replaceFile(folder.fd, name, info, kept, &why)) {
            *error = QStringLiteral("cannot rewrite %1: %2").arg(path, why);
            return false;
        }
        return true;
    }
    // A file the program's queues alone filled was none: it goes, unless its name meanwhile
    // stands for another file.
    if (stillThere(folder.fd, name, info) && ::unlinkat(folder.fd, name.constData(), 0) != 0) {
        *error = QStringLiteral("cannot remove %1: %2").arg(path, lastError());
        return false;
    }
    return true;
}

void removeLeftovers(const UninstallLeftovers& leftovers, const ForgottenQueues& queues, QStringList* failed)
{
    for (const QString& path : leftovers.optionsFiles) {
        QString error;
        if (!forgetQueuesInOptionsFile(path, queues, &error)) {
            *failed << error;
        }
    }
    const QString spool = leftovers.spoolFolder;
    if (spool.isEmpty() || !QFileInfo(spool).exists()) {
        return;
    }
    // Never through a link: its target is not the printer's.
    if (!ownedByUser(QDir::cleanPath(spool), true) || !QDir(spool).removeRecursively()) {
        *failed << QStringLiteral("cannot remove %1").arg(spool);
    }
}

} // namespace installer
