#pragma once

#include <functional>

#include <QString>

#include "FormMyDialogTypeA.h"

class CustomAvatar;
class QLabel;

// The avatar chooser form (700 x 600): the user picks and crops a picture, and OK saves the
// crop as a new avatar file (HeadImage, see SaveHeadImage) and uploads it. The form closes
// only when both worked; otherwise it stays open and says why. Its owner may delete it while
// an upload waits (from signal_close_clicked): the upload's file is then kept or deleted as
// usual, and nothing else happens. GUI thread only.
class SelectAvatarWidget final : public FormMyDialogTypeA
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SelectAvatarWidget)

public:
    // Uploads the avatar file; true when the service took it.
    using Uploader = std::function<bool(const QString& path)>;

    // The second value is not used.
    SelectAvatarWidget(QWidget* parent, quintptr = 0);

    // Replaces the upload (by default the account service's avatar upload).
    void SetUploader(Uploader uploader);
    CustomAvatar* Body() const;
    // The error shown after a failed OK, empty otherwise.
    QString ErrorText() const;

public slots:
    void Slot_ReloadThisUI(QString ui_key_name, QString str_json) override;
    // Saves and uploads the crop; true when both worked. False at once while one runs. A
    // file whose upload failed is deleted.
    bool onClickConfirmBtn();

protected:
    void OnOkClicked() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowError(const QString& text);
    bool SaveAndUpload();

    CustomAvatar* m_avatar = nullptr;
    QLabel* m_errorLabel = nullptr;
    Uploader m_uploader;
    bool m_confirming = false;
};
