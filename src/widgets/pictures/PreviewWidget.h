#pragma once

#include <QPixmap>
#include <QSize>
#include <QWidget>

class QPushButton;

// The avatar chooser's preview column: the crop shown round at 46 x 46 and 80 x 80. GUI
// thread only.
class PreviewWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewWidget)

public:
    explicit PreviewWidget(QWidget* owner = nullptr);

    void ShowPreview(const QPixmap& picture);
    // The source scaled to size (aspect ignored), visible only where the mask picture is
    // transparent; the rest transparent.
    static void MakeMaskedPicture(const QPixmap& source, QPixmap* out, QSize size);
    QPixmap Preview80() const;
    QPixmap Preview46() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_button46 = nullptr;
    QPushButton* m_button80 = nullptr;
    QPixmap m_picture80;
    QPixmap m_picture46;
};
