#pragma once

#include "BaseCommonWebUi.h"

// The index page (UI code 300): the print service's "index/main" page, requested with the
// user's token. Links open in the system browser.
class MainPageIndex final : public BaseCommonWebUi
{
    Q_OBJECT

public:
    explicit MainPageIndex(QWidget* parent = nullptr);
    ~MainPageIndex() override;
    Q_DISABLE_COPY_MOVE(MainPageIndex)

    void ReloadPage() override;

public slots:
    void Slot_ReloadThisUI(QString key, QString text) override;
    // http and https links open in the system browser; the view does not navigate.
    void Slot_OpenNewUrl(QUrl url) override;
};
