#pragma once

#include "BaseCommonWebUi.h"

// The share-printer page (UI code 302): the local page "mainPageSharePrinter".
class MainPageSharePrinter final : public BaseCommonWebUi
{
    Q_OBJECT

public:
    explicit MainPageSharePrinter(QWidget* parent = nullptr);
    ~MainPageSharePrinter() override;
    Q_DISABLE_COPY_MOVE(MainPageSharePrinter)

    void ReloadPage() override;
};
