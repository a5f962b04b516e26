#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class My_button;
class QGridLayout;
class QLabel;
class UtilityLoopDownloader;

// A user's picture under a clickable mask picture (a ring that makes the square picture look
// round). The picture comes from the head-image cache of the data folder, or is downloaded
// into it; until it is there the default picture shows. Only the newest URL's picture is
// shown: each download has its own downloader, and a report of an older one is dropped. A URL
// whose cache path would leave the cache folder shows the default picture and is not
// downloaded. GUI thread only.
class UI_UserAvatar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UI_UserAvatar)

public:
    // 67 x 67 with the standard default and mask pictures.
    explicit UI_UserAvatar(QWidget* parent = nullptr);
    UI_UserAvatar(int width, int height, QWidget* parent, const QString& maskPicture, const QString& defaultPicture);
    ~UI_UserAvatar() override;

    void SetAvatarUrl(const QString& url);
    // SetAvatarUrl with the empty text.
    void ResetAvatar();
    // Shows the mask picture over the picture (nothing without one).
    virtual void ApplyMask();

    // The cache file the newest URL is shown from, empty for the default picture.
    QString ExpectedPath() const;
    // The download under way for the newest URL, null when none.
    UtilityLoopDownloader* PendingDownloader() const;
    QLabel* PictureLabel() const;
    My_button* MaskButton() const;

signals:
    void Signal_head_pic_clicked();

public slots:
    void Slot_head_pic_loaded(QString path);
    virtual void Slot_clicked_head_pic();

protected:
    QGridLayout* Layout() const;

private:
    void InitUi();
    void ShowDefaultPicture();

    QWidget* m_parent;
    int m_width;
    int m_height;
    QString m_defaultPicture;
    QString m_maskPicture;
    QPointer<UtilityLoopDownloader> m_downloader;
    QGridLayout* m_layout = nullptr;
    QLabel* m_pictureLabel = nullptr;
    My_button* m_maskButton = nullptr;
    QString m_expectedPath;
};
