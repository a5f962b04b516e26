/*
 * Prints every property set of a structured-storage file as text, and takes the thumbnail out of
 * its summary information. Run opens the CompoundFile and hands its root to DumpStorageTree, which
 * walks the storages depth first. At each storage, DumpPropertySetsInStorage reads the streams
 * whose names begin with character 5, parses them with parsePropertySetStream, and prints each
 * section through DumpPropertySet and DisplayProperty. All text passes through print.
 * ReadThumbnail decodes the root's VT_CF thumbnail into a QImage, and SaveThumbnailAsPng builds on
 * it, while MakeThumbFromFile works apart from both by scanning a file's raw bytes for an embedded
 * PNG.
 */
#include "StoragePropertyReader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QTextStream>

namespace platform {

namespace {

    // Windows status codes the output has always named its failures with.
    const quint32 STG_E_FILENOTFOUND = 0x80030002;
    const quint32 STG_E_READFAULT = 0x8003001E;
    const quint32 STG_E_FILEALREADYEXISTS = 0x80030050;
    const quint32 STG_E_INVALIDHEADER = 0x800300FB;
    const quint32 DISP_E_TYPEMISMATCH = 0x80020005;
    // Printed by hr as "00000001"; ReadThumbnail uses it when the thumbnail property is absent.
    const quint32 S_FALSE_CODE = 1;

    // The name begins with PROPERTY_SET_MARK, so the tree dump also prints this stream;
    // ReadThumbnail reads it by name from the root alone.
    const QString SUMMARY_STREAM = QStringLiteral("\005SummaryInformation");
    const QChar PROPERTY_SET_MARK = QChar(5);

    // Takes the base type with the flag bits already masked off. It also names codes that the
    // parser leaves undecoded (6, 7, 12 and so on), and any code without a case, such as 9,
    // becomes "Unknown (9)".
    QString typeName(quint16 base)
    {
        switch (base) {
        case 0:
            return QStringLiteral("VT_EMPTY");
        case 1:
            return QStringLiteral("VT_NULL");
        case 2:
            return QStringLiteral("VT_I2");
        case 3:
            return QStringLiteral("VT_I4");
        case 4:
            return QStringLiteral("VT_R4");
        case 5:
            return QStringLiteral("VT_R8");
        case 6:
            return QStringLiteral("VT_CY");
        case 7:
            return QStringLiteral("VT_DATE");
        case 8:
            return QStringLiteral("VT_BSTR");
        case 10:
            return QStringLiteral("VT_ERROR");
        case 11:
            return QStringLiteral("VT_BOOL");
        case 12:
            return QStringLiteral("VT_VARIANT");
        case 14:
            return QStringLiteral("VT_DECIMAL");
        case 16:
            return QStringLiteral("VT_I1");
        case 17:
            return QStringLiteral("VT_UI1");
        case 18:
            return QStringLiteral("VT_UI2");
        case 19:
            return QStringLiteral("VT_UI4");
        case 20:
            return QStringLiteral("VT_I8");
        case 21:
            return QStringLiteral("VT_UI8");
        case 22:
            return QStringLiteral("VT_INT");
        case 23:
            return QStringLiteral("VT_UINT");
        case 24:
            return QStringLiteral("VT_VOID");
        case 27:
            return QStringLiteral("VT_SAFEARRAY");
        case 29:
            return QStringLiteral("VT_USERDEFINED");
        case 30:
            return QStringLiteral("VT_LPSTR");
        case 31:
            return QStringLiteral("VT_LPWSTR");
        case 36:
            return QStringLiteral("VT_RECORD");
        case 64:
            return QStringLiteral("VT_FILETIME");
        case 65:
            return QStringLiteral("VT_BLOB");
        case 66:
            return QStringLiteral("VT_STREAM");
        case 67:
            return QStringLiteral("VT_STORAGE");
        case 68:
            return QStringLiteral("VT_STREAMED_OBJECT");
        case 70:
            return QStringLiteral("VT_BLOB_OBJECT");
        case 71:
            return QStringLiteral("VT_CF");
        case 72:
            return QStringLiteral("VT_CLSID");
        default:
            return QString::asprintf("Unknown (%d)", base);
        }
    }

    QString guidText(const QUuid& id)
    {
        // Braced, with upper-case hex digits.
        return id.toString(QUuid::WithBraces).toUpper();
    }

    QString hr(quint32 code)
    {
        // Eight lower-case hex digits without "0x", so 0x80030002 prints as "80030002".
        return QString::asprintf("%08x", code);
    }

} // namespace

StoragePropertyReader::StoragePropertyReader(QTextStream* out)
    : m_out(out)
{
}

QString StoragePropertyReader::VarTypeToString(quint16 code, int bufferSize)
{
    QString text = typeName(code & 0x0FFF);
    // Each flag bit that is set adds its own suffix in the fixed order vector, array, reserved;
    // 0x101F gives "VT_LPWSTR | VT_VECTOR".
    if (code & VT_VECTOR) {
        text += QStringLiteral(" | VT_VECTOR");
    }
    if (code & VT_ARRAY) {
        text += QStringLiteral(" | VT_ARRAY");
    }
    if (code & VT_RESERVED) {
        text += QStringLiteral(" | VT_RESERVED");
    }
    // Keeps bufferSize - 1 characters; a bufferSize of 1 or less gives the empty text.
    return text.left(qMax(0, bufferSize - 1));
}

QString StoragePropertyReader::ValueToString(const PropertyValue& value, int bufferSize)
{
    const QString ellipsis = QStringLiteral("...");
    // An undecoded value shows "..." whatever its type code says.
    if (!value.decoded) {
        return ellipsis;
    }
    QString text;
    switch (value.type) {
    // These types show as the empty text, not "...".
    case VT_EMPTY:
    case VT_NULL:
    case VT_VOID:
        return QString();
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
        text = QString::number(value.integer);
        break;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
        text = QString::number(value.unsignedInteger);
        break;
    case VT_I8:
        text = QString::asprintf("%" PRId64, static_cast<int64_t>(value.integer));
        break;
    case VT_UI8:
        text = QString::asprintf("%" PRIu64, static_cast<uint64_t>(value.unsignedInteger));
        break;
    case VT_R4:
    case VT_R8:
        // %f always gives six decimals, so 1.5 prints as "1.500000".
        text = QString::asprintf("%f", value.real);
        break;
    case VT_ERROR:
        // Only the low 32 bits are printed, in upper-case hex with "0x".
        text = QString::asprintf("0x%08X", static_cast<unsigned>(value.unsignedInteger));
        break;
    case VT_BOOL:
        // Only -1 counts as true; any other value, 1 included, prints "False".
        text = value.integer == -1 ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR:
        // The quotes are added before the length check at the end, so they count toward the limit.
        text = QLatin1Char('"') + value.text + QLatin1Char('"');
        break;
    case VT_FILETIME:
        // Printed as its raw high and low halves, not converted to a date.
        text = QString::asprintf("%08x:%08x", value.high, value.low);
        break;
    case VT_CLSID:
        text = guidText(value.clsid);
        break;
    // VT_BLOB, VT_CF and any other decoded type show as "...".
    default:
        return ellipsis;
    }
    // A text longer than the limit is replaced, not cut. With the default 261, a text of 260
    // characters is kept and one of 261 becomes "...".
    return text.size() <= bufferSize - 1 ? text : ellipsis;
}

void StoragePropertyReader::DisplayProperty(const Property& property)
{
    QString text = QStringLiteral("   -------------------------------------------------\n")
        + QString::asprintf("   PropID = %-5d VarType = ", static_cast<int>(property.id))
        + VarTypeToString(property.value.type).leftJustified(23);
    if (!property.name.isEmpty()) {
        text += QStringLiteral(" Name = ") + property.name;
    }
    text += QStringLiteral("\n   Value = ") + ValueToString(property.value) + QLatin1Char('\n');
    print(text);
}

void StoragePropertyReader::DumpPropertySet(const PropertySection& section, const QString& path)
{
    QString text = QStringLiteral("\n Property Set ") + guidText(section.formatId) + QLatin1Char('\n');
    // Only the three well-known identifiers get a label line; any other set shows just its GUID.
    if (section.formatId == summaryInformationId()) {
        text += QStringLiteral("   (SummaryInformation property set)\n");
    } else if (section.formatId == documentSummaryInformationId()) {
        text += QStringLiteral("   (DocumentSummaryInformation property set)\n");
    } else if (section.formatId == userDefinedPropertiesId()) {
        text += QStringLiteral("   (UserDefined property set)\n");
    }
    text += QStringLiteral("   in \"") + path + QStringLiteral("\":\n");
    if (!section.friendlyName.isEmpty()) {
        // With a friendly name the header ends in a blank line; without one, a single newline ends
        // it.
        text += QStringLiteral("   (Friendly name is \"") + section.friendlyName + QStringLiteral("\")\n\n");
    } else {
        text += QLatin1Char('\n');
    }
    print(text);
    for (const Property& property : section.properties) {
        DisplayProperty(property);
    }
}

void StoragePropertyReader::DumpPropertySetsInStorage(const QString& path,
    const CompoundFile& file,
    const CompoundFile::Storage& storage)
{
    QList<StorageElement> elements;
    // An enumeration failure always prints STG_E_FILENOTFOUND, whatever the cause.
    if (!file.elements(storage, &elements)) {
        print(QStringLiteral("Error in DumpPropertySetsInStorage: failed IPropertySetStorage::Enum (hr = %1)\n")
                  .arg(hr(STG_E_FILENOTFOUND)));
        return;
    }
    for (const StorageElement& element : elements) {
        // Skips sub-storages and any stream whose name lacks the leading character 5.
        if (element.isStorage || !element.name.startsWith(PROPERTY_SET_MARK)) {
            continue;
        }
        QByteArray stream;
        QList<PropertySection> sections;
        QString reason;
        // On a read or parse failure the reason goes only to qDebug, without the leading character
        // 5 of the name. A fixed invalid-header line is printed, and the return skips this
        // storage's remaining streams, while the sets already printed stay printed.
        if (!file.readStream(storage, element.name, &stream, &reason)
            || !parsePropertySetStream(stream, &sections, &reason)) {
            qDebug().noquote() << "StoragePropertyReader:" << element.name.mid(1) << "in" << path << ":" << reason;
            print(QStringLiteral("Error in DumpPropertySetsInStorage: failed IPropertySetStorage::Open (hr = %1)\n")
                      .arg(hr(STG_E_INVALIDHEADER)));
            return;
        }
        // A stream may hold several sections; each one is printed under the same path.
        for (const PropertySection& section : sections) {
            DumpPropertySet(section, path);
        }
    }
}

void StoragePropertyReader::DumpStorageTree(const QString& path,
    const CompoundFile& file,
    const CompoundFile::Storage& storage)
{
    // One level per open storage on the way down: its elements and the next one to look at.
    // The path text is shared and cut back to a level's own path before each sub-storage.
    struct Level
    {
        CompoundFile::Storage storage;
        QList<StorageElement> elements;
        int next = 0;
        int pathSize = 0;
    };
    QString current = path;
    std::vector<Level> levels;
    // Prints the storage's property sets before listing its elements. When listing fails, no Level
    // is pushed, so its children are never visited, but the walk goes on with its siblings.
    const auto enter = [&](const CompoundFile::Storage& entered) {
        DumpPropertySetsInStorage(current, file, entered);
        Level level;
        level.storage = entered;
        // Records this storage's own path length so that each child's path can be cut back to it.
        level.pathSize = current.size();
        if (!file.elements(entered, &level.elements)) {
            print(QStringLiteral("Error in DumpStorageTree: failed IStorage::Enum (hr = %1)\n")
                      .arg(hr(STG_E_FILENOTFOUND)));
            return;
        }
        levels.push_back(std::move(level));
    };
    enter(storage);
    while (!levels.empty()) {
        // This reference and the element reference below are not used after enter(), because
        // push_back may reallocate the vector.
        Level& level = levels.back();
        // All elements have been visited, so popping returns to the parent at its next element.
        if (level.next == level.elements.size()) {
            levels.pop_back();
            continue;
        }
        const StorageElement& element = level.elements.at(level.next++);
        // Only storages are descended into; storages whose names begin with character 5 are
        // skipped too.
        if (!element.isStorage || element.name.startsWith(PROPERTY_SET_MARK)) {
            continue;
        }
        const CompoundFile::Storage child = file.storage(level.storage, element.name);
        // With path "a.doc", entering "ObjectPool" and then its child "_1" gives
        // "a.doc\ObjectPool\_1"; a second child of ObjectPool is first cut back to
        // "a.doc\ObjectPool".
        current.truncate(level.pathSize);
        current += QLatin1Char('\\') + element.name;
        // The path has already been extended; the failure prints a line and the walk moves on to
        // the next sibling.
        if (child.isNull()) {
            print(QStringLiteral("Error in DumpStorageTree: failed IStorage::OpenStorage (hr = %1)\n")
                      .arg(hr(STG_E_FILENOTFOUND)));
            continue;
        }
        enter(child);
    }
}

void StoragePropertyReader::Run(int argumentCount, const QString& path)
{
    // An argumentCount of 1 means no file was named.
    if (argumentCount == 1 || path == QLatin1String("-?") || path == QLatin1String("/?")) {
        print(QStringLiteral("\nPurpose:  Enumerate all properties in all\n          property sets for a storage file\n"
                             "Usage:    PropDump <filename>\nE.g.:     PropDump word.doc\n\n"));
        return;
    }
    CompoundFile file;
    QString reason;
    if (!file.open(path, &reason)) {
        // The reason text is dropped. An existing but unopenable file reports
        // STG_E_FILEALREADYEXISTS, and a missing one STG_E_FILENOTFOUND.
        const quint32 code = QFileInfo::exists(path) ? STG_E_FILEALREADYEXISTS : STG_E_FILENOTFOUND;
        print(QStringLiteral("Error: couldn't open storage \"%1\" (hr = %2)\n").arg(path, hr(code)));
        return;
    }
    print(QStringLiteral("\nDisplaying all property sets ...\n"));
    DumpStorageTree(path, file, file.root());
}

bool StoragePropertyReader::ReadThumbnail(const QString& path, QImage* image)
{
    // Prints the text with its code and returns false, so that each check can end with return
    // fail(...).
    const auto fail = [this](const QString& text, quint32 code) {
        print(QStringLiteral("Error:  %1 (hr=%2)\n").arg(text, hr(code)));
        return false;
    };
    CompoundFile file;
    QString reason;
    if (!file.open(path, &reason)) {
        return fail(QStringLiteral("Failed StgOpenStorageEx"),
            QFileInfo::exists(path) ? STG_E_FILEALREADYEXISTS : STG_E_FILENOTFOUND);
    }
    QByteArray stream;
    QList<PropertySection> sections;
    // Looks only in the root storage.
    if (!file.readStream(file.root(), SUMMARY_STREAM, &stream, &reason)) {
        return fail(QStringLiteral("Failed IPropertySetStorage::Open"), STG_E_FILENOTFOUND);
    }
    if (!parsePropertySetStream(stream, &sections, &reason)) {
        return fail(QStringLiteral("Failed IPropertyStorage::ReadMultiple"), STG_E_INVALIDHEADER);
    }
    const Property* thumbnail = nullptr;
    // When several summary sections hold the property, the last one wins. The pointer points into
    // sections, which lives until the return.
    for (const PropertySection& section : sections) {
        for (const Property& property : section.properties) {
            if (section.formatId == summaryInformationId() && property.id == PIDSI_THUMBNAIL) {
                thumbnail = &property;
            }
        }
    }
    if (!thumbnail) {
        return fail(QStringLiteral("Property didn't exist after reopening the property set"), S_FALSE_CODE);
    }
    if (thumbnail->value.type != VT_CF) {
        return fail(QStringLiteral("Failed IPropertyStorage::ReadMultiple"), DISP_E_TYPEMISMATCH);
    }
    // Printed before the picture is decoded, so a decoding failure later prints both lines.
    print(QStringLiteral("Success\n"));
    ThumbnailPixels pixels;
    if (!decodeThumbnailBlock(thumbnail->value.data, &pixels, &reason)) {
        return fail(reason, STG_E_READFAULT);
    }
    // decodeThumbnailBlock rejects an empty picture, so a null image here comes from a failed
    // allocation.
    QImage picture(pixels.width, pixels.height, QImage::Format_RGB888);
    if (picture.isNull()) {
        return fail(QStringLiteral("no memory for the thumbnail"), STG_E_READFAULT);
    }
    // Rows are copied one at a time because QImage scanlines are padded to 4 bytes while rgb rows
    // are packed. At width 5, each rgb row has 15 bytes but each scanline 16. The qint64 product
    // keeps the offset from overflowing int.
    const int rowBytes = pixels.width * 3;
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(picture.scanLine(y), pixels.rgb.constData() + qint64(y) * rowBytes, rowBytes);
    }
    *image = picture;
    return true;
}

void StoragePropertyReader::print(const QString& text)
{
    // Each text is flushed at once, so the output keeps its order with other writes to the same
    // stream.
    if (m_out) {
        *m_out << text;
        m_out->flush();
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace platform

namespace SystemCommon {

QString SaveThumbnailAsPng(const QString& path)
{
    QImage image;
    // The temporary reader prints its failure texts to standard output.
    if (!platform::StoragePropertyReader().ReadThumbnail(path, &image)) {
        return QString();
    }
    const QFileInfo source(path);
    // completeBaseName drops only the last suffix, so "a.b.doc" gives "a.b.png".
    const QString target
        = source.absolutePath() + QLatin1Char('/') + source.completeBaseName() + QStringLiteral(".png");
    // This catches a source that is itself named like "x.png".
    if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath()) {
        qWarning().noquote() << "SaveThumbnailAsPng: the PNG would replace its own source:" << path;
        return QString();
    }
    // QImage::save picks the format from the ".png" suffix.
    return image.save(target) ? target : QString();
}

} // namespace SystemCommon

namespace ThisImageCommon {

int MakeThumbFromFile(const QString& path)
{
    // The first marker is where the picture starts, and the second, searched for separately, is
    // where it ends.
    static const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a");
    static const QByteArray end = QByteArray::fromHex("0000000049454e44ae426082");
    const QString suffix = QStringLiteral(".skp");
    // The check is case-sensitive, so "x.SKP" is rejected.
    if (!path.endsWith(suffix)) {
        qDebug() << "find thumbnail fail! @ThisImageCommon::MakeThumbFromFile (not a .skp path)";
        return 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "find thumbnail fail! @ThisImageCommon::MakeThumbFromFile";
        return 0;
    }
    const QByteArray content = file.readAll();
    file.close();
    const int start = content.indexOf(signature);
    const int stop = content.indexOf(end);
    // Only the first occurrence of each marker counts. start <= 0 rejects both a missing start
    // (-1) and a start at byte 0, and an end marker found before the start fails even when a later
    // one exists.
    if (start <= 0 || stop <= start) {
        qDebug() << "find thumbnail fail! @ThisImageCommon::MakeThumbFromFile";
        return 0;
    }
    const QString target = path.left(path.size() - suffix.size()) + QStringLiteral(".png");
    QSaveFile png(target);
    // The end marker is included. With start 100, stop 900 and a 12-byte marker, bytes 100 to 911
    // are taken, 812 in all.
    const QByteArray picture = content.mid(start, stop + end.size() - start);
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing PNG as
    // it was.
    if (!png.open(QIODevice::WriteOnly) || png.write(picture) != picture.size() || !png.commit()) {
        qDebug() << "find thumbnail fail! @ThisImageCommon::MakeThumbFromFile (cannot write" << target << ")";
        return 0;
    }
    return 1;
}

} // namespace ThisImageCommon
