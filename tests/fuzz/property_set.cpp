// The property-set stream of a structured-storage file and the thumbnail picture inside it:
// the files come from anywhere. Input: the stream's bytes (also tried as picture data).
//
// Checks: nothing crashes or reads outside the input; a refused stream leaves the result list
// unchanged and names a reason; an accepted stream has one or two sets, and no text or data of
// a value is longer than the stream; all the texts and data decoded from one set take at most
// twice the stream's size (a character of text is two bytes), however many entries share a
// value; a decoded picture has exactly width * height pixels, and its rows fitted the data it
// came from.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "FuzzSupport.h"
#include "PropertySet.h"

namespace {

void checkThumbnail(const QByteArray& data)
{
    platform::ThumbnailPixels pixels;
    QString error;
    if (!platform::decodeThumbnailBlock(data, &pixels, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(pixels.width == 0 && pixels.rgb.isEmpty());
        return;
    }
    FUZZ_CHECK(pixels.width > 0 && pixels.height > 0);
    FUZZ_CHECK(pixels.rgb.size() == qint64(pixels.width) * pixels.height * 3);
    FUZZ_CHECK(99 + qint64((pixels.width * 3 + 3) / 4) * 4 * pixels.height <= data.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkThumbnail(bytes);

    QList<platform::PropertySection> sections { platform::PropertySection() };
    QString error;
    if (!platform::parsePropertySetStream(bytes, &sections, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(sections.size() == 1 && sections.first().properties.isEmpty());
        return 0;
    }
    FUZZ_CHECK(sections.size() >= 1 && sections.size() <= 2);
    for (const platform::PropertySection& section : sections) {
        qint64 decoded = 0;
        for (const platform::Property& property : section.properties) {
            decoded += 2 * qint64(property.value.text.size()) + property.value.data.size();
            FUZZ_CHECK(decoded <= 2 * qint64(bytes.size()));
            FUZZ_CHECK(property.value.text.size() <= bytes.size());
            FUZZ_CHECK(property.name.size() <= bytes.size());
            FUZZ_CHECK(property.value.data.size() <= bytes.size());
            if (property.value.type == platform::VT_CF) {
                checkThumbnail(property.value.data);
            }
        }
    }
    return 0;
}
