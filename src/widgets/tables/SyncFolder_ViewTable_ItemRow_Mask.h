#pragma once

#include <QWidget>

class My_button;
class QGridLayout;

// A busy overlay for a table row: the row's size, black at alpha 150, with a 5-frame
// spinner turning every 200 ms. Built once by StartMask; later calls do nothing. GUI
// thread only.
class SyncFolder_ViewTable_ItemRow_Mask final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncFolder_ViewTable_ItemRow_Mask)

public:
    // Remembers the row; the overlay has no parent.
    explicit SyncFolder_ViewTable_ItemRow_Mask(QWidget* row);
    ~SyncFolder_ViewTable_ItemRow_Mask() override;

    void StartMask();
    void ShowMask();
    bool IsStarted() const;
    My_button* Spinner() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QWidget* m_row;
    QGridLayout* m_layout = nullptr;
    My_button* m_spinner = nullptr;
    int m_frame = 0;
    int m_timerId = 0;
};
