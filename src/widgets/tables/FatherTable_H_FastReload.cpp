/*
 * Builds the strip through the base class and queues signal_reload to slot_reload, so an emit from
 * any thread runs the rebuild on this object's thread while m_reloadLock is held.
 */
#include "FatherTable_H_FastReload.h"

#include <QHBoxLayout>

FatherTable_H_FastReload::FatherTable_H_FastReload(QWidget* parent, int /*unused*/)
    : TableFrameworkBase(parent)
{
    auto* strip = new QHBoxLayout();
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    BuildStrip(strip);
    connect(this,
        &FatherTable_H_FastReload::signal_reload,
        this,
        &FatherTable_H_FastReload::slot_reload,
        Qt::QueuedConnection);
}

void FatherTable_H_FastReload::slot_reload()
{
    QMutexLocker lock(&m_reloadLock);
    RunRebuild();
}
