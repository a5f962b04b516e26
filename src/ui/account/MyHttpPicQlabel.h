#pragma once

#include <QPointer>
#include <QString>

#include "Clickable_QLabel.h"

class UtilityLoopDownloader;

// A clickable label that shows a picture from a URL: from the picture cache of the data
// folder, or downloaded into it first. Only the picture of the last URL is shown; a report
// for any other file is logged and dropped. A URL whose cache path would leave the cache
// folder is not downloaded. GUI thread only.
class MyHttpPicQlabel final : public Clickable_QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyHttpPicQlabel)

public:
    explicit MyHttpPicQlabel(QWidget* parent = nullptr);

    void SetPicUrl(const QString& url);
    // Shown before a download when not empty.
    void SetDefaultPicture(const QString& path);
    QString CachePath() const;
    UtilityLoopDownloader* Downloader() const;

signals:
    void signal_http_pic_loaded(QString path);

public slots:
    void Slot_http_pic_loaded(QString path);

private:
    // Shows the picture covering the label; false when it does not load.
    bool ShowPicture(const QString& path);

    QWidget* m_parent;
    QPointer<UtilityLoopDownloader> m_downloader;
    QString m_defaultPicture;
    QString m_cachePath;
};
