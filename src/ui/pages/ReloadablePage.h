#pragma once

// A window whose content the UI hub reloads each time it selects or shows it: the four main
// pages (UI codes 300 to 303, through their common web-page base) and the printer-chooser
// popup. Implemented next to QWidget; the hub casts the widget it holds. GUI thread only.
class ReloadablePage
{
public:
    virtual ~ReloadablePage() = default;

    virtual void ReloadPage() = 0;
};
