#pragma once

#include <QLabel>

class C_IconText;

// A label inside a C_IconText that hands its mouse and hover events on to the item, so the
// whole row reacts as one (a release over any label clicks the item).
class KZ_Label final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KZ_Label)

public:
    // No Qt parent; the item places the label in its layout.
    explicit KZ_Label(C_IconText* owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    C_IconText* m_owner;
};
