/*
 * The window that holds the picture chooser body and saves its crop as an avatar. Confirm hands
 * the body's 140 x 140 ScaledCrop to SaveHeadImage and keeps the saved path or the error text for
 * the getters. The keyed reload slot forwards a file path to the body's LoadPicture.
 */
#include "SelectUploadPicWidget.h"

#include <QCloseEvent>
#include <QGridLayout>

#include "HeadImageFile.h"
#include "SelectUploadPic_Custom.h"
#include "WidgetHelpers.h"

const char SelectUploadPicWidget::KEY_NAME[] = "SelectUploadPicWidget";

SelectUploadPicWidget::SelectUploadPicWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("selectUploadPicWidget"));
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    // Created without a parent; adding it to the layout makes this window its parent.
    m_body = new SelectUploadPic_Custom();
    m_body->setFixedSize(848, 496);
    m_layout->addWidget(m_body, 0, 0);
    m_layout->setRowStretch(0, 0);
    m_layout->setRowStretch(1, 0);
    // Rows 1 and 2 are empty. Row 2 takes all the spare height, so the fixed 848 x 496 body stays
    // at the top.
    m_layout->setRowStretch(2, 1);
}

SelectUploadPic_Custom* SelectUploadPicWidget::Body() const
{
    return m_body;
}

QString SelectUploadPicWidget::SavedPath() const
{
    return m_savedPath;
}

QString SelectUploadPicWidget::LastError() const
{
    return m_lastError;
}

void SelectUploadPicWidget::Slot_ReloadThisUI(const QString& key, const QString& value)
{
    if (key != QLatin1String(KEY_NAME)) {
        return;
    }
    // The value is taken as a file path; a file that fails to load leaves the body unchanged.
    m_body->LoadPicture(value);
}

bool SelectUploadPicWidget::onClickConfirmBtn()
{
    m_lastError.clear();
    // On failure SaveHeadImage returns the empty text, so SavedPath is cleared as well and the
    // error text explains why.
    m_savedPath = SaveHeadImage(m_body->ScaledCrop(), &m_lastError);
    return !m_savedPath.isEmpty();
}

void SelectUploadPicWidget::closeEvent(QCloseEvent* event)
{
    // The close is always accepted.
    event->accept();
}
