#pragma once

#include "BaseCommonWebUi.h"

// The search-printer page (UI code 301): the local page "mainPageSearchPrinter".
class MainPageSearchPrinter final : public BaseCommonWebUi
{
    Q_OBJECT

public:
    explicit MainPageSearchPrinter(QWidget* parent = nullptr);
    ~MainPageSearchPrinter() override;
    Q_DISABLE_COPY_MOVE(MainPageSearchPrinter)

    void ReloadPage() override;
};
