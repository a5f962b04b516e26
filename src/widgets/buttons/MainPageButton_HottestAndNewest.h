#pragma once

#include <QMap>
#include <QString>

#include "MyButtonAlphaBack.h"

// A 46 x 24 bordered button whose icon is one frame of a sprite (frame 2 under the mouse).
class MainPageButton_HottestAndNewest : public MyButtonAlphaBack
{
    Q_OBJECT

public:
    explicit MainPageButton_HottestAndNewest(QWidget* parent);
    Q_DISABLE_COPY_MOVE(MainPageButton_HottestAndNewest)

    // Shows frame (1-based) of the map's "icon_image" cut into count equal frames. A count
    // below 1 or a frame outside 1..count changes nothing.
    void SetIconFrame(int frame, int count);

protected:
    void HoverOnHook() override;
    void HoverOffHook() override;

private:
    QMap<QString, QString> m_styles;
};
