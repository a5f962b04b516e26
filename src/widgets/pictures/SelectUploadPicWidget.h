#pragma once

#include <QWidget>

class QGridLayout;
class SelectUploadPic_Custom;

// The picture chooser window: its body lets the user pick and crop a picture, and confirm
// saves the crop as an avatar file (HeadImage, see SaveHeadImage) without uploading it. It
// answers the keyed reload KEY_NAME by loading the picture file the value names.
class SelectUploadPicWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectUploadPicWidget)

public:
    static const char KEY_NAME[];

    explicit SelectUploadPicWidget(QWidget* parent = nullptr);

    SelectUploadPic_Custom* Body() const;
    // The file the last confirm saved, and why the last confirm failed.
    QString SavedPath() const;
    QString LastError() const;

public slots:
    // Other keys are not for this window and are ignored.
    void Slot_ReloadThisUI(const QString& key, const QString& value);
    // Saves the crop; true on success.
    bool onClickConfirmBtn();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QGridLayout* m_layout = nullptr;
    SelectUploadPic_Custom* m_body = nullptr;
    QString m_savedPath;
    QString m_lastError;
};
