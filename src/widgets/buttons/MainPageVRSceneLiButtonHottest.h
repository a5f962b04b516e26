#pragma once

#include <QMap>
#include <QString>

#include "MyButtonAlphaBack.h"

using StringMap = QMap<QString, QString>;

// A MyButtonAlphaBack styled from a map: "enter_style", "leave_style", "enter_txt_style",
// "leave_txt_style", and the same keys with "_disabled" for the disabled look (a missing
// key is an empty style). A disabled button holds its disabled look through hover and takes
// no clicks.
class MainPageVRSceneLiButtonHottest : public MyButtonAlphaBack
{
    Q_OBJECT

public:
    // Built-in blue-on-white look, 91 x 41, clickable while held.
    explicit MainPageVRSceneLiButtonHottest(QWidget* parent);
    // The given look; no size set.
    MainPageVRSceneLiButtonHottest(const StringMap& styles, QWidget* parent);
    Q_DISABLE_COPY_MOVE(MainPageVRSceneLiButtonHottest)

    void SetStyleMap(const StringMap& styles);
    void SetDisabled(bool disabled);
    bool IsDisabled() const;
    const StringMap& StyleMap() const;

protected:
    void HoverOnHook() override;
    void HoverOffHook() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    StringMap m_styles;
    bool m_disabled = false;
};
