/*
 * Exports a spooled print job as EMF files. exportSpoolToEmf takes the document name from the
 * command line, has findSpoolFile pick a spool file and the environment's dialog pick a target,
 * then has readSpoolPages list each page's offset and size, which writePageFile copies into the
 * name makePageFileName gives that page. The spool file is opened anew for each name check, for
 * the page walk and for every page copy, so nothing stays open between steps.
 */
#include "SpoolExport.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "EmfSpool.h"

namespace installer {

namespace {

    const QString EMF_EXTENSION = QStringLiteral(".emf");
    // Pages are copied in pieces of this size, so a large page is never held whole in memory.
    constexpr qint64 COPY_PIECE_BYTES = 64 * 1024;
    // An EMF page starts with its header record, whose signature lies 40 bytes in.
    constexpr int EMF_SIGNATURE_OFFSET = 40;
    const QByteArray EMF_SIGNATURE(" EMF");

    // Empty when the file cannot be opened or is no spool file, so such a file only matches an
    // empty document name.
    QString documentNameOf(const QString& spoolPath)
    {
        QFile file(spoolPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return QString();
        }
        platform::EmfSpoolReader reader(file);
        return reader.open(nullptr) ? reader.documentName() : QString();
    }

} // namespace

QString cleanDocumentName(const QString& documentName)
{
    QString name = documentName;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot is cut only when at most four characters follow it: "Q3 report.docx" has its
    // dot at 9 of 14 characters, 14 - 9 = 5, giving "Q3 report"; in "archive.backup" the dot stays
    // and becomes "_".
    if (dot >= 0 && name.size() - dot <= 5) {
        name.truncate(dot);
    }
    // Only the last extension was cut, so any dot still left is replaced here.
    static const QString replaced = QStringLiteral("/\\:*?<>|\".");
    for (QChar& c : name) {
        if (replaced.contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

QString targetFromDialog(const QString& chosenPath, const QString& fileTypeText)
{
    // Only the file name part is checked, so a dot in a folder name such as "/home/u.x/scan" does
    // not count as an extension.
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.'))) {
        return chosenPath;
    }
    const int dot = fileTypeText.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return QString();
    }
    // From "EMF  files (*.emf)" this takes ".emf)", then drops the ")": "/home/u/scan" becomes
    // "/home/u/scan.emf".
    QString extension = fileTypeText.mid(dot);
    if (extension.endsWith(QLatin1Char(')'))) {
        extension.chop(1);
    }
    return chosenPath + extension;
}

QString makePageFileName(const QString& target, int page)
{
    if (page <= 1) {
        return target;
    }
    const int nameStart = target.lastIndexOf(QLatin1Char('/')) + 1;
    int dot = target.lastIndexOf(QLatin1Char('.'));
    // A dot before the file name, or none at all (-1), puts the number at the end:
    // "/tmp/a.b/report" page 2 gives "/tmp/a.b/report_002". Otherwise "/tmp/report.emf" page 2
    // gives "/tmp/report_002.emf", and page 1234 gives "_1234".
    if (dot < nameStart) {
        dot = target.size();
    }
    return target.left(dot) + QStringLiteral("_%1").arg(page, 3, 10, QLatin1Char('0')) + target.mid(dot);
}

QString findSpoolFile(const QString& folder, const QString& documentName)
{
    const QFileInfoList files = QDir(folder).entryInfoList(
        { QStringLiteral("*.SPL") }, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (files.isEmpty()) {
        return QString();
    }
    // Another job's leftover file must not be saved under this document's name.
    const QFileInfo* newest = nullptr;
    for (const QFileInfo& file : files) {
        // A strict "later than" keeps the first file by name when two matching files share a
        // modification time.
        if (documentNameOf(file.filePath()) == documentName
            && (newest == nullptr || file.lastModified() > newest->lastModified())) {
            newest = &file;
        }
    }
    return newest != nullptr ? newest->filePath() : files.first().filePath();
}

QVector<SpoolPage> readSpoolPages(const QString& spoolPath)
{
    QVector<SpoolPage> pages;
    QFile file(spoolPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return pages;
    }
    platform::EmfSpoolReader reader(file);
    if (!reader.open(nullptr)) {
        return pages;
    }
    // A record cut short by the end of the file ends the walk; the pages before it count.
    platform::EmfSpoolRecord record;
    bool first = true;
    while (reader.next(&record, nullptr) == platform::EmfSpoolReader::Step::Record) {
        const bool isPageData = record.type == platform::EMRI_METAFILE_DATA && record.size > 0;
        // Only the first record must be page data; later records of other types are skipped.
        if (first && !isPageData) {
            break;
        }
        first = false;
        char signature[4];
        // A record is a page only when its payload is long enough to hold the signature at offset
        // 40 and holds it there; shorter records are passed over.
        if (isPageData && record.size >= EMF_SIGNATURE_OFFSET + 4
            && reader.readPayload(record, EMF_SIGNATURE_OFFSET, signature, sizeof signature)
            && QByteArray(signature, sizeof signature) == EMF_SIGNATURE) {
            // Finding page 2001 empties the whole result, so nothing of such a job is exported.
            if (pages.size() == MAX_EXPORT_PAGES) {
                return QVector<SpoolPage>();
            }
            pages.append(SpoolPage { record.payloadOffset(), record.size });
        }
    }
    return pages;
}

bool writePageFile(const QString& spoolPath, const QString& pageFile, const SpoolPage& page)
{
    QFile source(spoolPath);
    QSaveFile target(pageFile);
    if (!source.open(QIODevice::ReadOnly) || !source.seek(page.offset) || !target.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray piece;
    for (qint64 left = page.size; left > 0; left -= piece.size()) {
        piece = source.read(std::min(left, COPY_PIECE_BYTES));
        // An empty read means the file ended before page.size bytes; cancelWriting leaves any
        // earlier file at pageFile untouched.
        if (piece.isEmpty() || target.write(piece) != piece.size()) {
            target.cancelWriting();
            return false;
        }
    }
    return target.commit();
}

int exportSpoolToEmf(const QString& commandLine, const SpoolExportEnvironment& environment)
{
    const int star = commandLine.indexOf(QLatin1Char('*'));
    // Both checks come before any spool file is searched or any dialog shown.
    if (commandLine.size() > MAX_EXPORT_LINE_CHARS || star < 0) {
        return 0;
    }
    const QString documentName = commandLine.mid(star + 1);
    const QString spoolPath = findSpoolFile(environment.spoolFolder, documentName);
    if (spoolPath.isEmpty() || !environment.askTargetPath) {
        return 0;
    }
    QString chosen;
    QString fileType;
    if (!environment.askTargetPath(cleanDocumentName(documentName), &chosen, &fileType)) {
        return 0;
    }
    const QString target = targetFromDialog(chosen, fileType);
    // The pages are read only after the dialog, and a target not ending in ".emf" in any case,
    // including an empty one, writes nothing.
    const QVector<SpoolPage> pages = readSpoolPages(spoolPath);
    if (pages.isEmpty() || !target.endsWith(EMF_EXTENSION, Qt::CaseInsensitive)) {
        return 0;
    }
    int written = 0;
    for (int i = 0; i < pages.size(); ++i) {
        // A page file that cannot be written is skipped; the others are still saved.
        if (writePageFile(spoolPath, makePageFileName(target, i + 1), pages[i])) {
            ++written;
        }
        // The viewer is started once, right after page 1, while later pages are still being
        // written.
        if (i == 0 && QFileInfo::exists(target) && environment.openFile) {
            environment.openFile(target);
        }
    }
    return written;
}

} // namespace installer
