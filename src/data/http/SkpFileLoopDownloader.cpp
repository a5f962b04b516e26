/*
 * Supplies the model-file hooks of the loop downloader. Every id maps to the static-file host, and
 * both outcomes go out as Signal_one_file_download_finished. Before each finish is placed, the
 * target folder is read again from the user settings.
 */
#include "SkpFileLoopDownloader.h"

#include "LogData.h"
#include "ModelPicLoopDownloader.h"
#include "UserSetting_DataDriver.h"

SkpFileLoopDownloader::SkpFileLoopDownloader(int workerCount)
    : PicLoopDownLoader(workerCount)
{
}

void SkpFileLoopDownloader::RefreshFolders()
{
    // The temporary folder is kept; only the target follows the current download folder setting.
    SetFolders(TempFolder(), UserSetting_DataDriver::instance()->GetDefaultDownloadDir());
}

void SkpFileLoopDownloader::ClearList(QList<int>& list)
{
    list.clear();
}

QString SkpFileLoopDownloader::GetUrlById(int id)
{
    Q_UNUSED(id)
    return ModelPicLoopDownloader::StaticFileHost();
}

void SkpFileLoopDownloader::OnDownloadSucceeded(int id)
{
    emit Signal_one_file_download_finished(id, true);
}

void SkpFileLoopDownloader::OnDownloadFailed(int id)
{
    LogData::instance()->WriteLog(QStringLiteral("SkpFileLoopDownloader下载失败：_id=%1").arg(id), 1);
    emit Signal_one_file_download_finished(id, false);
}

void SkpFileLoopDownloader::OnFileReady(const QString& targetPath)
{
    Q_UNUSED(targetPath)
}

void SkpFileLoopDownloader::BeforeFinish()
{
    RefreshFolders();
}
