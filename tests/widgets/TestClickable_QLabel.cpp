/*
 * Checks how three label types let mouse events reach their parent. Clickable_QLabel emits clicked
 * and Iclicked with its m_id on a release that follows a press, whatever the button or where the
 * release lands, and passes both events to the parent only when SetPassMouseEvents is on.
 * GN_QLabel lets presses and releases continue to the parent even with selectable text, and
 * My_QLabel is skipped by childAt so clicks reach the widget below.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "Clickable_QLabel.h"
#include "GN_QLabel.h"
#include "My_QLabel.h"

namespace {

// Counts the presses and releases that reach it from its children.
class RecordingParent final : public QWidget
{
public:
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        // Accepting stops the events from travelling further up, so each count is exactly what the
        // child passed on.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        ++releases;
        event->accept();
    }
};

// Sets the protected m_id directly so Iclicked has a known number, 42, to report.
class RowLabel final : public Clickable_QLabel
{
public:
    RowLabel(int id, QWidget* parent)
        : Clickable_QLabel(parent)
    {
        m_id = id;
    }
};

struct ClickCase
{
    const char* name;
    Qt::MouseButton button;
    QPoint releaseAt; // relative to the label
    bool passThrough;
};

} // namespace

TEST(Clickable_QLabel, EveryPressAndReleaseClicksAndPassesToTheParentOnlyWhenAsked)
{
    // Cases vary the button, whether the release lands inside or far outside the 60 by 20 label,
    // and pass-through; each must still click once.
    const ClickCase cases[] = {
        {"left inside", Qt::LeftButton, QPoint(5, 5), true},
        {"right inside", Qt::RightButton, QPoint(5, 5), true},
        {"left released far outside", Qt::LeftButton, QPoint(-200, 300), true},
        {"middle outside, kept to itself", Qt::MiddleButton, QPoint(500, 5), false},
        {"left inside, kept to itself", Qt::LeftButton, QPoint(5, 5), false},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParent parent;
        parent.resize(200, 100);
        RowLabel label(42, &parent);
        label.setGeometry(10, 10, 60, 20);
        label.SetPassMouseEvents(c.passThrough);
        parent.show();
        QSignalSpy clicked(&label, &Clickable_QLabel::clicked);
        QSignalSpy idClicked(&label, &Clickable_QLabel::Iclicked);

        QTest::mousePress(&label, c.button, Qt::NoModifier, QPoint(5, 5));
        // A press alone emits nothing; the click waits for the release.
        EXPECT_EQ(clicked.count(), 0);
        QTest::mouseRelease(&label, c.button, Qt::NoModifier, c.releaseAt);

        EXPECT_EQ(clicked.count(), 1);
        ASSERT_EQ(idClicked.count(), 1);
        EXPECT_EQ(idClicked.at(0).at(0).toInt(), 42);
        // The parent sees one press and one release only when pass-through is on.
        EXPECT_EQ(parent.presses, c.passThrough ? 1 : 0);
        EXPECT_EQ(parent.releases, c.passThrough ? 1 : 0);
    }
}

TEST(Clickable_QLabel, ReleaseWithoutPressAndSecondReleaseDoNothing)
{
    Clickable_QLabel label;
    QSignalSpy clicked(&label, &Clickable_QLabel::clicked);
    QSignalSpy idClicked(&label, &Clickable_QLabel::Iclicked);

    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);

    QTest::mousePress(&label, Qt::LeftButton);
    QTest::mouseRelease(&label, Qt::LeftButton);
    // A second release without a new press is ignored, and a label with no id reports 0.
    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    ASSERT_EQ(idClicked.count(), 1);
    EXPECT_EQ(idClicked.at(0).at(0).toInt(), 0);
}

TEST(GN_QLabel, MouseEventsContinueToTheParent)
{
    RecordingParent parent;
    auto* caption = new GN_QLabel();
    caption->setParent(&parent);
    caption->setText(QStringLiteral("打印"));
    // With selectable text the label handles the mouse itself, yet the parent must still count one
    // press and one release.
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse);
    parent.show();

    QTest::mouseClick(caption, Qt::LeftButton);
    EXPECT_EQ(parent.presses, 1);
    EXPECT_EQ(parent.releases, 1);
}

TEST(My_QLabel, ClicksGoToTheWidgetBelow)
{
    RecordingParent parent;
    parent.resize(100, 50);
    My_QLabel overlay(&parent);
    overlay.setGeometry(parent.rect());
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // childAt skips widgets that are transparent for mouse events, so a null result inside the
    // full-size overlay shows clicks fall through to the parent.
    EXPECT_EQ(parent.childAt(10, 10), nullptr);
}
