#pragma once

#include <QString>
#include <QWidget>

class QGridLayout;

// A fixed-size bar of three pictures: prefix + "left.png" and prefix + "right.png" at their
// own sizes at the ends, prefix + "midd.png" stretched between them. A picture that does not
// load leaves its piece without background.
class C_WidgetBar : public QWidget
{
    Q_OBJECT

public:
    C_WidgetBar(const QString& imagePrefix, int width, int height, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(C_WidgetBar)

    QWidget* LeftPiece() const;
    QWidget* MiddlePiece() const;
    QWidget* RightPiece() const;

private:
    QWidget* m_parent;
    QString m_imagePrefix;
    int m_width;
    int m_height;
    QGridLayout* m_grid = nullptr;
    QWidget* m_left = nullptr;
    QWidget* m_middle = nullptr;
    QWidget* m_right = nullptr;
};
