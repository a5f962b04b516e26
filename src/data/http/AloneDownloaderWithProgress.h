#pragma once

#include <QString>

#include "SkpFileLoopDownloader2.h"

// Downloads one model file at a time into the caller's folders and reports its progress in
// percent: the target file is named after the id with the URL file's suffix. The progress goes
// out as signal_DownProgressChange; a view shows it by connecting to that signal.
class AloneDownloaderWithProgress : public SkpFileLoopDownloader2
{
    Q_OBJECT

public:
    // Starts the workers (timeoutSeconds between chunks) and the tick at once. flag is kept for
    // callers and not read.
    AloneDownloaderWithProgress(const QString& tempFolder,
        const QString& targetFolder,
        bool flag,
        int workerCount,
        int timeoutSeconds);

    // Makes the id the current one and serves it at the next tick.
    void StartOne(int id, const QString& url);
    int CurrentId() const { return m_currentId; }

signals:
    // Emitting it cancels the id (queued or running).
    void signal_CancelDownloading(int id);
    // Percent done of the current id: 0 while the total is unknown or at most 1000 bytes.
    void signal_DownProgressChange(int percent);

public slots:
    // Stops the tick once a download has finished and no id is queued or running.
    virtual void slot_ModelFile_Finishedloading(int id, bool ok);
    void slot_DownloadProgressChanged(int id, qlonglong done, qlonglong total);

protected:
    void BeforeFinish() override;
    void
    OnFinished(const QString& tempPath, const QString& targetPath, int id, const QString& url, bool failed) override;
    QString GetTempPath(const QString& url) override;
    QString GetTargetPath(const QString& url) override;

private:
    // target folder + "<id>.<suffix of the URL's file name>".
    QString targetFor(int id, const QString& url) const;

    int m_currentId = 0;
    QString m_currentUrl;
    bool m_flag = false;
    bool m_keepFileName = false;
};
