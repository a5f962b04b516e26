#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

#include "PicAdministrator.h"

// The picture cache of the data folder's "Images/": at start it keeps the newest
// MAX_PICTURES pictures found there and deletes the rest.
class MyPicAdministrator final : public PicAdministrator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyPicAdministrator)

public:
    MyPicAdministrator() = default;

    // Appends every picture (complete suffix containing "png" or "jpg") under the folder,
    // sub-folders included; folders reached through a symbolic link are not entered.
    static void CollectPictures(const QString& folder, QList<QFileInfo>& pictures);

protected:
    void LoadCurrentQueue() override;
};
