/*
 * Builds a translucent overlay with a centred animation, a text and a hidden close button, and
 * switches it between the hidden, loading and error faces. The download slots keep a list of
 * running ids under the mutex and show the count in the text. The label is updated only after the
 * lock is released. Each face change also keeps m_visible in step with show and hide.
 */
#include "UiLoadingMask.h"

#include <QGridLayout>
#include <QLabel>
#include <QMovie>
#include <QMutexLocker>

#include "My_button_Style_B.h"
#include "UiRegistrationHook.h"
#include "WidgetHelpers.h"

UiLoadingMask::UiLoadingMask(QWidget* parent)
    : QWidget(parent)
    , m_parent(parent)
{
    setObjectName(QStringLiteral("loadingMask"));
    SetWidgetColorAlpha(this, 50, 50, 50, 50, 0);

    m_animationLabel = new QLabel(this);
    m_animationLabel->setObjectName(QStringLiteral("loadingAnimationLabel"));
    // The movie runs only while the loading face is up. ShowLoadingFace starts it, and HideMask
    // and the error face stop it.
    m_movie = new QMovie(QStringLiteral(":/images/control_common/waiting_3.gif"), QByteArray(), this);
    m_animationLabel->setMovie(m_movie);

    // No parent yet; the inner grid adopts it when it is added.
    m_textLabel = new QLabel();
    m_textLabel->setObjectName(QStringLiteral("loadingTextLabel"));
    m_textLabel->setStyleSheet(QStringLiteral("color:rgb(51,51,51);font:bold 12px;"));
    m_textLabel->setText(QStringLiteral("skp文件下载中..."));

    m_errorCloseButton = new My_button_Style_B(2);
    m_errorCloseButton->setObjectName(QStringLiteral("errorCloseButton"));
    m_errorCloseButton->SetImage(QStringLiteral(":images/Halm/common/btn_close_window_2.png"));
    m_errorCloseButton->ShowFrame(2);
    m_errorCloseButton->setToolTip(QStringLiteral("关闭错误提示"));
    m_errorCloseButton->hide();
    connect(m_errorCloseButton, &My_button::clicked, this, &UiLoadingMask::slot_click_btn_error_close);

    // The animation, the text and the close button sit in a column in the middle of the
    // overlay, kept there by stretching rows and columns around it.
    m_outerLayout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_outerLayout);
    m_innerLayout = new QGridLayout();
    SetGridLayoutNoSpacing(m_innerLayout);
    m_outerLayout->addLayout(m_innerLayout, 1, 1, Qt::AlignCenter);
    // Rows and columns 0 and 2 stretch and 1 does not, so the inner grid keeps its natural size in
    // the middle cell. For example, over a 400-wide parent with a 100-wide middle column, each
    // side column takes 150.
    for (int i = 0; i < 3; ++i) {
        m_outerLayout->setColumnStretch(i, i == 1 ? 0 : 1);
        m_outerLayout->setRowStretch(i, i == 1 ? 0 : 1);
        m_innerLayout->setRowStretch(i, 0);
    }
    m_innerLayout->addWidget(m_animationLabel, 0, 0, Qt::AlignCenter);
    m_innerLayout->addWidget(m_textLabel, 1, 0, Qt::AlignCenter);
    m_innerLayout->addWidget(m_errorCloseButton, 2, 0, Qt::AlignCenter);

    // The overlay starts hidden; nothing shows until a slot turns it on.
    hide();
    m_visible = false;

    UiRegistrationHook::registerUi(this, UI_CODE);
}

UiLoadingMask::~UiLoadingMask() = default;

void UiLoadingMask::SetMaskHidden(bool hidden)
{
    // Unlike the face changes, this leaves the movie running or stopped as it was.
    setHidden(hidden);
    m_visible = !hidden;
}

void UiLoadingMask::ShowLoadingFace()
{
    // A close button left over from an earlier error face does not belong on the loading face.
    m_errorCloseButton->hide();
    show();
    m_visible = true;
    m_movie->start();
}

void UiLoadingMask::HideMask()
{
    hide();
    m_visible = false;
    m_movie->stop();
}

void UiLoadingMask::slot_show_load(int _id)
{
    int running = 0;
    {
        QMutexLocker lock(&m_loadIdsMutex);
        // Duplicates are kept, so starting the same id twice counts as two downloads.
        m_loadIds.push_back(_id);
        running = static_cast<int>(m_loadIds.size());
    }
    // The count includes the new id; for example, ids 3, 3 and 7 give 3.
    m_textLabel->setText(QStringLiteral("%1个skp文件正在下载中").arg(running));
    ShowLoadingFace();
}

void UiLoadingMask::slot_done_load(int _id)
{
    int running = 0;
    {
        QMutexLocker lock(&m_loadIdsMutex);
        // std::list::remove drops every entry equal to the id, so an id started twice ends with
        // one call. An unknown id changes nothing, but if nothing is running it still leads to
        // HideMask.
        m_loadIds.remove(_id);
        running = static_cast<int>(m_loadIds.size());
    }
    if (running < 1) {
        HideMask();
    } else {
        // Unlike slot_show_load's text, this one ends in dots.
        m_textLabel->setText(QStringLiteral("%1个skp文件正在下载中...").arg(running));
    }
}

void UiLoadingMask::slot_turn_on_mask(bool _is_on, QString _txt)
{
    if (_is_on) {
        m_textLabel->setText(_txt);
        ShowLoadingFace();
    } else {
        HideMask();
    }
}

void UiLoadingMask::slot_turn_on_mask(bool _is_on)
{
    slot_turn_on_mask(_is_on, QStringLiteral("loading..."));
}

void UiLoadingMask::slot_turn_on_mask_error(QString _txt)
{
    // The mask is not shown here, so on a hidden mask the error face stays invisible.
    m_movie->stop();
    m_textLabel->setText(_txt);
    m_errorCloseButton->show();
}

void UiLoadingMask::slot_turn_on_mask_error()
{
    slot_turn_on_mask_error(QStringLiteral("内部错误。"));
}

// HideMask also stops the movie, which an error face has already stopped.
void UiLoadingMask::slot_click_btn_error_close()
{
    m_errorCloseButton->hide();
    HideMask();
}
