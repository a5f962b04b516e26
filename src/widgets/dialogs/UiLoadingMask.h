#pragma once

#include <QMutex>
#include <QString>
#include <QWidget>

#include <list>

class QGridLayout;
class QLabel;
class QMovie;
class My_button_Style_B;

// The overlay laid over the main window while something loads (UI code 99999). It shows
// one of three faces: hidden; loading (animation running, a text, no close button); error
// (animation stopped, the error text and a close button). It also counts the file
// downloads under way by id. Owns its labels, the animation and the close button.
// GUI thread only; the mutex guards just the list of running download ids.
class UiLoadingMask final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int UI_CODE = 99999;

    // The parent is the window the overlay covers. Registers with the UI hub when the hub
    // has installed its registration hook (UiRegistrationHook).
    explicit UiLoadingMask(QWidget* parent = nullptr);
    ~UiLoadingMask() override;
    Q_DISABLE_COPY_MOVE(UiLoadingMask)

    void SetMaskHidden(bool hidden);

signals:
    void signal_button_clicked();

public slots:
    // A download with this id started (an id may run several times at once).
    void slot_show_load(int _id);
    // Every running entry of this id ended; the overlay hides when none is left.
    void slot_done_load(int _id);
    // On: the loading face with the text; off: hidden, the text left as it is.
    void slot_turn_on_mask(bool _is_on, QString _txt);
    void slot_turn_on_mask(bool _is_on);
    // The error face; the overlay's own visibility does not change.
    void slot_turn_on_mask_error(QString _txt);
    void slot_turn_on_mask_error();
    void slot_click_btn_error_close();

private:
    void ShowLoadingFace();
    void HideMask();

    QGridLayout* m_outerLayout = nullptr;
    QGridLayout* m_innerLayout = nullptr;
    QLabel* m_animationLabel = nullptr;
    QMovie* m_movie = nullptr;
    QLabel* m_textLabel = nullptr;
    My_button_Style_B* m_errorCloseButton = nullptr;
    QWidget* m_parent = nullptr;
    std::list<int> m_loadIds;
    bool m_visible = false;
    QMutex m_loadIdsMutex;
};
