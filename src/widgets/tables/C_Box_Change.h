#pragma once

#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class c_Move_Box;

// One column cell of a table header: a title and, at its right edge, a 3-pixel grip that
// resizes the cell. Every width change is reported with signalchangewidth(id, width). The
// variant centres the title and picks the grip's picture. GUI thread only.
class C_Box_Change : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_Box_Change)

public:
    // The smallest width the grip lets a column take.
    static constexpr int MINIMUM_WIDTH = 80;

    // The owner is kept only (the header that made the cell); the cell has no Qt parent.
    C_Box_Change(QWidget* owner, int id, bool variant);
    ~C_Box_Change() override;

    void SetTitle(const QString& title);
    QString GetTitle() const;
    void SetId(int id);
    int GetId() const;
    // Fixes the cell's width to w and emits signalchangewidth(id, w).
    void SetBoxWidth(int w);

signals:
    void signalchangewidth(int id, int w);

private:
    bool m_variant;
    int m_id;
    QLabel* m_titleLabel = nullptr;
    QGridLayout* m_layout = nullptr;
    QHBoxLayout* m_gripRow = nullptr;
    c_Move_Box* m_grip = nullptr;
    QWidget* m_owner;
};
