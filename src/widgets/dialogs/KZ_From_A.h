#pragma once

#include <QWidget>

class QDialogtopbar_A;

// Base of small frameless, application-modal pop-up windows with a logo title bar
// (QDialogtopbar_A): a background picture, corners rounded by a mask and a five-piece picture
// frame around a transparent content widget. m_close() emits signalclose() and closes the
// window. GUI thread only.
class KZ_From_A : public QWidget
{
    Q_OBJECT
public:
    KZ_From_A(int width, int height, QWidget* owner);

    // Fixed size, a mask with corners rounded by 4 pixels, and a title bar width x 35.
    void SetSize(int width, int height);
    // The title bar's (hidden) title.
    void SetTitle(const QString& title);
    QWidget* ContentWidget() const { return m_content; }
    QDialogtopbar_A* TitleBar() const { return m_titleBar; }

signals:
    void signalclose();

public slots:
    void m_close();

protected:
    // For the subclass to define and call; the base never calls it.
    virtual void BuildContent() = 0;

private:
    QDialogtopbar_A* m_titleBar = nullptr;
    QWidget* m_content = nullptr;
};
