#include "MyHttpPicQlabel.h"

#include <QFile>
#include <QtDebug>

#include "KZ_Stting.h"
#include "PictureChooser.h"
#include "PictureHelpers.h"
#include "SystemCommon.h"
#include "UtilityLoopDownloader.h"

namespace {

const int WORKER_TIMEOUT_SECONDS = 130;
// A file the picture loader would refuse anyway is not fetched: the download stops at that size,
// or at once when the server announces more.
const qint64 MAX_PICTURE_BYTES = PictureChooser::MAXIMUM_FILE_BYTES - 1;

} // namespace

MyHttpPicQlabel::MyHttpPicQlabel(QWidget* parent)
    : Clickable_QLabel(parent)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("httpPictureLabel"));
}

void MyHttpPicQlabel::SetDefaultPicture(const QString& path)
{
    m_defaultPicture = path;
}

QString MyHttpPicQlabel::CachePath() const
{
    return m_cachePath;
}

UtilityLoopDownloader* MyHttpPicQlabel::Downloader() const
{
    return m_downloader;
}

bool MyHttpPicQlabel::ShowPicture(const QString& path)
{
    // Larger pictures cover the label and are cut to its centre; smaller ones are enlarged.
    return LoadPictureToLabel(this, width(), height(), path, false, true, false, true);
}

void MyHttpPicQlabel::SetPicUrl(const QString& url)
{
    if (!m_defaultPicture.isEmpty()) {
        ShowPicture(m_defaultPicture);
    }
    const KZ_Stting setting;
    const QString relative = SystemCommon::GetUrlRelativePath(url);
    if (relative.isEmpty()) {
        qWarning() << "MyHttpPicQlabel: no cache path for the picture URL" << url;
        m_cachePath.clear();
        return;
    }
    m_cachePath = setting.imagesDir + relative;
    if (QFile::exists(m_cachePath)) {
        if (ShowPicture(m_cachePath)) {
            if (isHidden()) {
                show();
            }
            emit signal_http_pic_loaded(m_cachePath);
            return;
        }
        // A cached file that does not show (cut short, damaged, too large) would otherwise
        // stand in for the picture for good: fetch it anew.
        qWarning() << "MyHttpPicQlabel: dropped a cached picture that does not show:" << m_cachePath;
        QFile::remove(m_cachePath);
    }
    if (m_downloader == nullptr) {
        auto* downloader
            = new UtilityLoopDownloader(setting.tempImagesDir, setting.imagesDir, true, 1, WORKER_TIMEOUT_SECONDS);
        downloader->setParent(this);
        downloader->SetMaxBytes(MAX_PICTURE_BYTES);
        m_downloader = downloader;
        connect(downloader,
            &ModelPicLoopDownloader::Signal_one_pic_download_finished,
            this,
            &MyHttpPicQlabel::Slot_http_pic_loaded);
    }
    if (m_downloader->AddDownload(1, url, true)) {
        m_downloader->ResetIdleCountdown();
    }
}

void MyHttpPicQlabel::Slot_http_pic_loaded(QString path)
{
    if (m_cachePath.isEmpty() || path != m_cachePath) {
        qWarning().noquote() << QStringLiteral("###bad-") + path;
        return;
    }
    const bool shown = ShowPicture(path);
    if (!shown) {
        qWarning() << "MyHttpPicQlabel: the downloaded picture does not show, not kept:" << path;
        QFile::remove(path);
    } else if (isHidden()) {
        show();
    }
    if (m_downloader != nullptr) {
        m_downloader->deleteLater();
        m_downloader = nullptr;
    }
    // Only a picture that shows is reported loaded; a refused one is gone.
    if (shown) {
        emit signal_http_pic_loaded(path);
    }
}
