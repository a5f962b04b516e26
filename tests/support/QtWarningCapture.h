#pragma once

#include <QStringList>
#include <QtGlobal>

// Records the Qt warnings of every thread while it lives, starting empty, and hands every
// message on to the handler it replaced. One capture at a time.
class QtWarningCapture final
{
public:
    QtWarningCapture();
    ~QtWarningCapture();
    Q_DISABLE_COPY_MOVE(QtWarningCapture)

    // The warnings recorded so far, oldest first.
    QStringList warnings() const;
};
