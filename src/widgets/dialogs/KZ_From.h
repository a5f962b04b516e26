#pragma once

#include <QWidget>

class QDialogtopbar;
class QTimer;

// Base of small frameless, application-modal pop-up windows: a background picture, corners
// rounded by a mask, a title bar (QDialogtopbar) and a five-piece picture frame around a
// transparent content widget for the subclass's content.
//
// The window also animates an integer value (for example a height a subclass applies)
// towards the target (opening) or towards 0 (closing), emitting changeform() after each step,
// 20 ms apart. The steps run on a timer of the window's own thread, so they end with the
// window, and a second toggle while a run is going only turns its direction.
//
// Kinds: 1 closes on m_close(); any other kind animates to 0 instead; 2 also connects
// changeform() to the owner's slot "m_FTPlistREF()" and the title bar's second and third
// buttons to showA() and showB(). GUI thread only.
class KZ_From : public QWidget
{
    Q_OBJECT
public:
    static constexpr int STEP_INTERVAL_MS = 20;

    KZ_From(int width, int height, QWidget* owner, int kind);
    ~KZ_From() override;

    // Fixed size, a mask with corners rounded by 4 pixels, and a title bar width x 23.
    void SetSize(int width, int height);
    // The title bar's title (only kind 1 has a title label).
    void SetTitle(const QString& title);
    void SetOpening(bool opening);
    int GetAnimationValue() const { return m_value; }
    bool IsAnimationRunning() const { return m_running; }
    // Turns the direction; starts a run when none is going.
    void ToggleAnimation();
    int Kind() const { return m_kind; }
    QWidget* ContentWidget() const { return m_content; }
    QDialogtopbar* TitleBar() const { return m_titleBar; }

signals:
    void changeform();

public slots:
    void m_close();
    virtual void deletes(long id);
    virtual void showA();
    virtual void showB();

protected:
    // For the subclass to define and call; the base never calls it.
    virtual void BuildContent() = 0;

private:
    void AnimationStep();

    int m_value = 0;
    int m_target = 200;
    int m_kind;
    bool m_running = false;
    bool m_opening = false;
    QWidget* m_content = nullptr;
    QDialogtopbar* m_titleBar = nullptr;
    QTimer* m_animationTimer = nullptr;
};
