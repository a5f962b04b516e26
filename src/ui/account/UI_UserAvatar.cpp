#include "UI_UserAvatar.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QtDebug>

#include "KZ_Stting.h"
#include "My_button.h"
#include "PictureChooser.h"
#include "PictureHelpers.h"
#include "SystemCommon.h"
#include "UtilityLoopDownloader.h"
#include "WidgetHelpers.h"

namespace {

const int WORKER_TIMEOUT_SECONDS = 130;
// A file the picture loader would refuse anyway is not fetched: the download stops at that size,
// or at once when the server announces more.
const qint64 MAX_PICTURE_BYTES = PictureChooser::MAXIMUM_FILE_BYTES - 1;

} // namespace

UI_UserAvatar::UI_UserAvatar(QWidget* parent)
    : UI_UserAvatar(67,
        67,
        parent,
        QStringLiteral(":images/Halm/mini/bg_avatar_circle.png"),
        QStringLiteral(":images/Halm/mini/bg_default_avatar.png"))
{
}

UI_UserAvatar::UI_UserAvatar(int width,
    int height,
    QWidget* parent,
    const QString& maskPicture,
    const QString& defaultPicture)
    : QWidget(parent)
    , m_parent(parent)
    , m_width(width)
    , m_height(height)
    , m_defaultPicture(defaultPicture)
    , m_maskPicture(maskPicture)
{
    setObjectName(QStringLiteral("userAvatar"));
    InitUi();
}

// A downloader under way is a child and goes with the avatar.
UI_UserAvatar::~UI_UserAvatar() = default;

void UI_UserAvatar::InitUi()
{
    setFixedSize(m_width, m_height);
    SetWidgetColor(this, 253, 253, 253, 0);
    m_pictureLabel = new QLabel(this);
    m_pictureLabel->setObjectName(QStringLiteral("avatarPicture"));
    m_pictureLabel->setFixedSize(m_width, m_height);
    m_maskButton = new My_button(1, this);
    m_maskButton->setObjectName(QStringLiteral("avatarMaskButton"));
    m_maskButton->setFixedSize(m_width, m_height);
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->addWidget(m_pictureLabel, 0, 0, Qt::AlignCenter);
    m_maskButton->setGeometry(0, 0, m_width, m_height);
    m_maskButton->raise();
    connect(m_maskButton, &My_button::clicked, this, &UI_UserAvatar::Slot_clicked_head_pic);
}

void UI_UserAvatar::ApplyMask()
{
    if (!m_maskPicture.isEmpty()) {
        m_maskButton->SetImage(m_maskPicture);
    }
}

void UI_UserAvatar::ShowDefaultPicture()
{
    SetWidgetBackgroundImage(m_pictureLabel, m_defaultPicture, 0, true);
}

void UI_UserAvatar::SetAvatarUrl(const QString& url)
{
    ApplyMask();
    // Whatever was under way is for an older URL now.
    if (m_downloader != nullptr) {
        m_downloader->deleteLater();
        m_downloader = nullptr;
    }
    m_expectedPath.clear();
    if (url.isEmpty()) {
        ShowDefaultPicture();
        return;
    }
    const KZ_Stting setting;
    const QString cacheFolder = setting.headImageDir;
    const QString relative = SystemCommon::GetUrlRelativePath(url);
    if (relative.isEmpty()) {
        qWarning() << "UI_UserAvatar: no cache path for the avatar URL" << url;
        ShowDefaultPicture();
        return;
    }
    m_expectedPath = cacheFolder + relative;
    if (QFile::exists(m_expectedPath)) {
        if (LoadPictureToLabel(m_pictureLabel, m_width, m_height, m_expectedPath, true, false, false, false)) {
            return;
        }
        // A cached file that does not show (cut short, damaged, too large) would otherwise
        // stand in for the avatar for good: fetch it anew.
        qWarning() << "UI_UserAvatar: dropped a cached avatar that does not show:" << m_expectedPath;
        QFile::remove(m_expectedPath);
    }
    ShowDefaultPicture();
    // The downloader writes into the temporary folder and moves the file into the cache.
    if (!QDir().mkpath(cacheFolder + QStringLiteral("tmp/"))) {
        qWarning() << "UI_UserAvatar: cannot create the avatar cache folder" << cacheFolder;
        return;
    }
    auto* downloader
        = new UtilityLoopDownloader(cacheFolder + QStringLiteral("tmp/"), cacheFolder, true, 1, WORKER_TIMEOUT_SECONDS);
    downloader->setParent(this);
    downloader->SetMaxBytes(MAX_PICTURE_BYTES);
    m_downloader = downloader;
    connect(downloader,
        &ModelPicLoopDownloader::Signal_one_pic_download_finished,
        this,
        &UI_UserAvatar::Slot_head_pic_loaded);
    if (downloader->AddDownload(1, url, true)) {
        downloader->ResetIdleCountdown();
    }
}

void UI_UserAvatar::ResetAvatar()
{
    SetAvatarUrl(QString());
}

void UI_UserAvatar::Slot_head_pic_loaded(QString path)
{
    // Only the newest URL's own downloader is listened to; its report ends it.
    auto* reporter = qobject_cast<UtilityLoopDownloader*>(sender());
    if (reporter == nullptr || reporter != m_downloader || path != m_expectedPath) {
        qDebug() << "UI_UserAvatar: dropped a picture for an older URL:" << path;
        return;
    }
    if (!LoadPictureToLabel(m_pictureLabel, m_width, m_height, path, true, false, false, false)) {
        qWarning() << "UI_UserAvatar: the downloaded avatar does not show, not kept:" << path;
        QFile::remove(path);
    }
    m_downloader->deleteLater();
    m_downloader = nullptr;
}

void UI_UserAvatar::Slot_clicked_head_pic()
{
    emit Signal_head_pic_clicked();
}

QString UI_UserAvatar::ExpectedPath() const
{
    return m_expectedPath;
}

UtilityLoopDownloader* UI_UserAvatar::PendingDownloader() const
{
    return m_downloader;
}

QLabel* UI_UserAvatar::PictureLabel() const
{
    return m_pictureLabel;
}

My_button* UI_UserAvatar::MaskButton() const
{
    return m_maskButton;
}

QGridLayout* UI_UserAvatar::Layout() const
{
    return m_layout;
}
