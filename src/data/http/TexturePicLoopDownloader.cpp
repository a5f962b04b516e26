/*
 * Adapts the picture loop downloader to texture pictures: a failed id is written to the log, a
 * ready file is emitted by its target path, and the other hooks do nothing.
 */
#include "TexturePicLoopDownloader.h"

#include "LogData.h"

TexturePicLoopDownloader::TexturePicLoopDownloader(int workerCount)
    : PicLoopDownLoader(workerCount)
{
}

void TexturePicLoopDownloader::ClearList(QList<int>& list)
{
    Q_UNUSED(list)
}

// Every id gets an empty URL here.
QString TexturePicLoopDownloader::GetUrlById(int id)
{
    Q_UNUSED(id)
    return QString();
}

void TexturePicLoopDownloader::OnDownloadSucceeded(int id)
{
    Q_UNUSED(id)
}

void TexturePicLoopDownloader::OnDownloadFailed(int id)
{
    LogData::instance()->WriteLog(QStringLiteral("TexturePicLoopDownloader下载失败：_id=%1").arg(id), 1);
}

void TexturePicLoopDownloader::OnFileReady(const QString& targetPath)
{
    emit Signal_one_pic_download_finished(targetPath);
}
