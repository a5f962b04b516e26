#include "SelectAvatarWidget.h"

#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include "CustomAvatar.h"
#include "HeadImageFile.h"
#include "Login2_DataDriver.h"
#include "WidgetHelpers.h"

SelectAvatarWidget::SelectAvatarWidget(QWidget* parent, quintptr)
    : FormMyDialogTypeA(700, 600, parent)
    , m_uploader([](const QString& path) { return Login2_DataDriver::instance()->APIUploadNewAvatar(path); })
{
    setObjectName(QStringLiteral("selectAvatarWidget"));
    auto* layout = new QGridLayout(BodyWidget());
    SetGridLayoutNoSpacing(layout);
    m_avatar = new CustomAvatar();
    layout->addWidget(m_avatar, 0, 0);
    m_errorLabel = new QLabel();
    m_errorLabel->setObjectName(QStringLiteral("avatarErrorLabel"));
    m_errorLabel->setStyleSheet(QStringLiteral("color:rgb(188,33,33);font:14px;"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel, 1, 0, Qt::AlignCenter);
}

void SelectAvatarWidget::SetUploader(Uploader uploader)
{
    m_uploader = std::move(uploader);
}

CustomAvatar* SelectAvatarWidget::Body() const
{
    return m_avatar;
}

QString SelectAvatarWidget::ErrorText() const
{
    return m_errorLabel->isHidden() ? QString() : m_errorLabel->text();
}

void SelectAvatarWidget::Slot_ReloadThisUI(QString, QString) { }

void SelectAvatarWidget::ShowError(const QString& text)
{
    m_errorLabel->setText(text);
    m_errorLabel->show();
}

bool SelectAvatarWidget::onClickConfirmBtn()
{
    // The upload waits in a nested event loop, where OK can be clicked again: one save and
    // upload at a time.
    if (m_confirming) {
        return false;
    }
    m_confirming = true;
    // There the form can also be closed, and its owner may delete it then: nothing of it is
    // touched once it is gone.
    const QPointer<SelectAvatarWidget> alive(this);
    const bool done = SaveAndUpload();
    if (alive) {
        m_confirming = false;
    }
    return done;
}

bool SelectAvatarWidget::SaveAndUpload()
{
    m_errorLabel->hide();
    QString error;
    const QString path = SaveHeadImage(m_avatar->ScaledCrop(), &error);
    // Nothing is uploaded unless the file is really there.
    if (path.isEmpty()) {
        ShowError(QStringLiteral("头像保存失败：%1").arg(error));
        return false;
    }
    // A copy, so the upload stays whole should the form go while it waits.
    const Uploader upload = m_uploader;
    const QPointer<SelectAvatarWidget> alive(this);
    if (!upload || !upload(path)) {
        // The next try saves a new file; this one would only pile up.
        QFile::remove(path);
        if (alive) {
            ShowError(QStringLiteral("头像上传失败，请重试"));
        }
        return false;
    }
    return true;
}

void SelectAvatarWidget::OnOkClicked()
{
    const QPointer<SelectAvatarWidget> alive(this);
    if (onClickConfirmBtn() && alive) {
        emit signal_close_clicked();
    }
}

void SelectAvatarWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
}
