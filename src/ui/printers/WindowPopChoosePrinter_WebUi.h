#pragma once

#include "BaseCommonWebUi.h"

// The page of the printer-choice window: the local page "popChoosePrinter". It registers with
// no UI code; the window reloads it each time it is shown.
class WindowPopChoosePrinter_WebUi final : public BaseCommonWebUi
{
    Q_OBJECT

public:
    explicit WindowPopChoosePrinter_WebUi(QWidget* parent = nullptr);
    // A page of width x height.
    WindowPopChoosePrinter_WebUi(int width, int height, QWidget* parent = nullptr);
    ~WindowPopChoosePrinter_WebUi() override;
    Q_DISABLE_COPY_MOVE(WindowPopChoosePrinter_WebUi)

    void ReloadPage() override;
};
