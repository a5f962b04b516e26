#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;

// A small progress strip: a track of three picture pieces, a fill of three pieces over it
// and a percentage label at the right. The strip is the left margin, the track and the
// label wide (154 for the default track of 100). GUI thread only.
class C_Schedule final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_Schedule)

public:
    // The value is kept only; the strip has no parent.
    explicit C_Schedule(int value);

    // value is a position on the track in pixels: the strip shows value x 100 / track
    // width percent, cut to 0 to 100.
    void SetProgress(int value);
    // A track width of 0 or less is ignored.
    void SetTrackWidth(int width);
    int TrackWidth() const;
    void SetPercentText(const QString& text);

private:
    void ApplyTrackWidth();

    int m_marginWidth = 18;
    int m_labelWidth = 36;
    int m_trackWidth = 100;
    int m_height = 11;
    int m_value;
    QGridLayout* m_layout = nullptr;
    QGridLayout* m_fillLayout = nullptr;
    QWidget* m_fill = nullptr;
    QWidget* m_trackLeft = nullptr;
    QWidget* m_trackMiddle = nullptr;
    QWidget* m_trackRight = nullptr;
    QWidget* m_fillLeft = nullptr;
    QWidget* m_fillMiddle = nullptr;
    QWidget* m_fillRight = nullptr;
    QLabel* m_percentLabel = nullptr;
};
