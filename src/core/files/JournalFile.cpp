#include "JournalFile.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <json/json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "JsonReader.h"

namespace {

// Temporaries are "<name>.partial-XXXXXX" beside their file.
const QString PARTIAL_MARK = QStringLiteral(".partial-");
// Tells apart the temporaries of writes at the same time, in this process and others.
std::atomic<quint64> g_writes { 0 };

void setError(QString* error, const QString& text)
{
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

namespace JournalFile {

bool WriteWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString temporary = path + PARTIAL_MARK + QStringLiteral("%1-%2").arg(::getpid()).arg(++g_writes);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        setError(error, QStringLiteral("cannot create %1: %2").arg(temporary, file.errorString()));
        file.remove();
        return false;
    }
    // Every step can meet a full disk: a short write, a flush or a sync that fails, a size
    // that is not the one written. Each is a failure, never a kept file.
    bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    const QString reason = file.errorString();
    file.close();
    written = written && file.error() == QFileDevice::NoError && QFileInfo(temporary).size() == bytes.size();
    if (!written) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(temporary, reason));
        QFile::remove(temporary);
        return false;
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        setError(error, QStringLiteral("cannot rename %1 to %2").arg(temporary, path));
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool WriteObject(const QString& path, const Json::Value& object, QString* error)
{
    return WriteWhole(path, QByteArray::fromStdString(Json::FastWriter().write(object)), error);
}

ReadState ReadObject(const QString& path, qint64 maxBytes, Json::Value* object)
{
    QFile file(path);
    if (!file.exists()) {
        return ReadState::Missing;
    }
    if (file.size() > maxBytes || !file.open(QIODevice::ReadOnly)) {
        return ReadState::Spoilt;
    }
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes || !JsonReader::ParseObject(bytes.toStdString(), object)) {
        return ReadState::Spoilt;
    }
    return ReadState::Read;
}

void RemoveLeftovers(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList({ QStringLiteral("*") + PARTIAL_MARK + QStringLiteral("*") },
             QDir::Files | QDir::Hidden | QDir::System)) {
        QFile::remove(dir.filePath(name));
    }
}

} // namespace JournalFile
