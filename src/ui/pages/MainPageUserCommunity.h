#pragma once

#include "BaseCommonWebUi.h"

// The user-community page (UI code 303): the print service's "user/usercenter" page with the
// deployment's "flag" (config.ini), requested with the user's token. Links open in the system
// browser.
class MainPageUserCommunity final : public BaseCommonWebUi
{
    Q_OBJECT

public:
    explicit MainPageUserCommunity(QWidget* parent = nullptr);
    ~MainPageUserCommunity() override;
    Q_DISABLE_COPY_MOVE(MainPageUserCommunity)

    void ReloadPage() override;

public slots:
    void Slot_ReloadThisUI(QString key, QString text) override;
    // http and https links open in the system browser; the view does not navigate.
    void Slot_OpenNewUrl(QUrl url) override;
};
