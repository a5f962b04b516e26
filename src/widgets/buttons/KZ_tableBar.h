#pragma once

#include <QLabel>

// A clickable tab label in one of four looks (0: grey with a hover colour, 1 and 2/3: tab
// pictures). A release over it emits clicked(). GUI thread only.
class KZ_tableBar final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KZ_tableBar)

public:
    // The second value is not used.
    KZ_tableBar(int look, int);

    int Look() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_look;
};
