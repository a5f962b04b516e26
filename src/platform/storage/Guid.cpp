/*
 * Hands out new GUIDs from a source that can be replaced, guarded by one mutex, and converts a
 * QUuid to Windows memory bytes and to upper-case braced text.
 */
#include "Guid.h"

#include <mutex>

namespace platform {

namespace {

// Function-local statics are created on first use, so calls made during static initialisation
// still find the mutex and the source built.
std::mutex& sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<QUuid()>& source()
{
    static std::function<QUuid()> fn;
    return fn;
}

} // namespace

QUuid newGuid()
{
    std::lock_guard<std::mutex> lock(sourceMutex());
    // The source is called while the mutex is held. It must therefore not call newGuid() or
    // setGuidSource() itself, because std::mutex cannot be locked twice by one thread.
    return source() ? source()() : QUuid::createUuid();
}

void setGuidSource(std::function<QUuid()> fn)
{
    std::lock_guard<std::mutex> lock(sourceMutex());
    source() = std::move(fn);
}

QByteArray guidMemoryBytes(const QUuid& guid)
{
    QByteArray bytes(16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    // Data1 is written least significant byte first. Example: data1 = 0x12345678 gives the bytes
    // 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(guid.data1 >> (8 * i));
    }
    for (int i = 0; i < 2; ++i) {
        out[4 + i] = static_cast<unsigned char>(guid.data2 >> (8 * i));
        out[6 + i] = static_cast<unsigned char>(guid.data3 >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = guid.data4[i];
    }
    return bytes;
}

QString guidWindowsText(const QUuid& guid)
{
    // WithBraces produces the braced, hyphenated form; toUpper() raises its hex letters to the
    // upper case that the Windows form uses.
    return guid.toString(QUuid::WithBraces).toUpper();
}

} // namespace platform
