#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTextOption>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QWidget>

#include "MarkupProbe.h"
#include "RecordingUrlOpener.h"

#include "My_button.h"
#include "WidgetResources.h"

#include "FormUserKickedLogout.h"
#include "IntPopupCommonWebUi.h"
#include "StageLevelWidgetsContainer.h"
#include "UI_ActionMsgNotice.h"
#include "UiDriverManager.h"
#include "WebPageHost.h"
#include "WebPageRules.h"

#include "WebPageTestSupport.h"

using namespace WebPageTest;

namespace {

constexpr int AREA_WIDTH = 930;
constexpr int AREA_HEIGHT = 690;
const QString POPUP_KEY = QStringLiteral("PopupCommonWebUi");

// The pictures and icons come from the widget kit's resource bundle.
class StageOverlay : public ::testing::Test
{
protected:
    void SetUp() override { InitWidgetResources(); }
};
using NoticeToast = StageOverlay;

// A toast over a shown main window of the test area, with its text label.
struct ShownToast
{
    ShownToast()
        : toast(&mainWindow, AREA_WIDTH, AREA_HEIGHT)
        , label(toast.findChild<QLabel*>(QStringLiteral("noticeTextLabel")))
    {
        mainWindow.resize(AREA_WIDTH, AREA_HEIGHT);
        mainWindow.show();
    }

    QWidget mainWindow;
    UI_ActionMsgNotice toast;
    QLabel* label;
};

bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

} // namespace

// ---- stage overlay -----------------------------------------------------------------------

TEST_F(StageOverlay, ThePopupIsCreatedOnceAndReloadedWithEachRequest)
{
    FixturePage first(QStringLiteral("fixtureStageFirst"), ProbePage());
    FixturePage second(QStringLiteral("fixtureStageSecond"), ProbePage());
    QWidget mainWindow;
    mainWindow.resize(AREA_WIDTH, AREA_HEIGHT);
    StageLevelWidgetsContainer stage(&mainWindow);
    stage.setGeometry(0, 0, AREA_WIDTH, AREA_HEIGHT);
    mainWindow.show();
    EXPECT_EQ(UiDriverManager::instance()->RegisteredUi(StageLevelWidgetsContainer::UI_CODE), &stage);
    EXPECT_FALSE(stage.isVisible());

    // Through the hub, as the bridge asks: the request arrives queued.
    UiDriverManager::instance()->Slot_ShowFormOnStageLevelByKeyName(POPUP_KEY, QStringLiteral("一|") + first.Name());
    ASSERT_TRUE(waitFor([&] { return stage.isVisible(); }));
    auto* popup = qobject_cast<IntPopupCommonWebUi*>(stage.Form(POPUP_KEY));
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Host()->View()->page()->mainFrame()->requestedUrl(),
        WebPageRules::LocalPageUrl(first.Name()));
    // Centred on the veil (to the pixel: the spare width is odd).
    EXPECT_LE((popup->geometry().center() - stage.rect().center()).manhattanLength(), 2);

    stage.Slot_ShowFormOnStageLevelByKeyName(POPUP_KEY, QStringLiteral("二|") + second.Name());
    EXPECT_EQ(stage.Form(POPUP_KEY), popup);
    EXPECT_EQ(stage.findChildren<IntPopupCommonWebUi*>().size(), 1);
    EXPECT_EQ(popup->Host()->View()->page()->mainFrame()->requestedUrl(),
        WebPageRules::LocalPageUrl(second.Name()));

    // The close button, and a page script asking "CloseWidget", hide the veil with the popup.
    auto* close = popup->findChild<My_button*>(QStringLiteral("popupCloseButton"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(stage.isVisible());
    EXPECT_FALSE(popup->isVisible());

    stage.Slot_ShowFormOnStageLevelByKeyName(POPUP_KEY, QStringLiteral("二|") + second.Name());
    ASSERT_TRUE(stage.isVisible());
    EXPECT_EQ(popup->WebUIBridgeCall(QStringLiteral("CloseWidget")), QString());
    EXPECT_FALSE(stage.isVisible());
}

TEST_F(StageOverlay, AKeyWithoutAFormLeavesTheVeilAsItWas)
{
    QWidget mainWindow;
    StageLevelWidgetsContainer stage(&mainWindow);
    mainWindow.show();
    QSignalSpy fresh(&stage, &StageLevelWidgetsContainer::Signal_FreshWidgetsUI);
    for (const char* key : { "NoSuchForm", "popupcommonwebui", "" }) {
        stage.Slot_ShowFormOnStageLevelByKeyName(QString::fromLatin1(key), QStringLiteral("t|p"));
    }
    EXPECT_FALSE(stage.isVisible());
    EXPECT_EQ(fresh.count(), 0);
    EXPECT_TRUE(stage.findChildren<IntPopupCommonWebUi*>().isEmpty());
}

TEST_F(StageOverlay, TheKickedFormClosesTheVeilAndBringsBackTheLoginWindow)
{
    UiDriverManager* hub = UiDriverManager::instance();
    QWidget mainWindow;
    QWidget login;
    hub->SetMainWindow(&mainWindow);
    hub->RegisterUi(&login, UiDriverManager::UI_LOGIN_WINDOW);
    StageLevelWidgetsContainer stage(&mainWindow);
    mainWindow.show();

    stage.Slot_ShowFormOnStageLevelByKeyName(QStringLiteral("FormUserKickedLogout"), QString());
    ASSERT_TRUE(stage.isVisible());
    auto* confirm = stage.findChild<QPushButton*>(QStringLiteral("kickedConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(confirm->isVisible());
    QTest::mouseClick(confirm, Qt::LeftButton);

    EXPECT_FALSE(stage.isVisible());
    EXPECT_TRUE(login.isVisible());
    EXPECT_FALSE(mainWindow.isVisible());
    hub->SetMainWindow(nullptr);
}

// ---- notice toast ------------------------------------------------------------------------

TEST_F(NoticeToast, TextNoticeSizeAndDurationFollowTheTextsGbkLength)
{
    const struct
    {
        QString text;
        int offset;
        QRect geometry;
        int durationMs;
    } cases[] = {
        { QString(), 0, QRect(337, 305, 256, 80), 2000 },
        { QString(10, QChar(0x6253)), 0, QRect(330, 305, 270, 80), 2000 },
        { QString(24, QLatin1Char('a')), 0, QRect(312, 305, 306, 80), 3000 },
        { QString(100, QChar(0x6253)), 0, QRect(40, 305, 850, 80), 8000 },
        { QString(), 220, QRect(447, 305, 256, 80), 2000 },
        // 13 letters and 10 Chinese characters: 33 GBK bytes (a UTF-8 count would give 43).
        { QStringLiteral("print status:打印机已开始打印任务"), 0, QRect(271, 305, 387, 80), 3000 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto layout = UI_ActionMsgNotice::TextNoticeLayout(cases[i].text, cases[i].offset, AREA_WIDTH, AREA_HEIGHT);
        EXPECT_EQ(layout.geometry, cases[i].geometry) << i;
        EXPECT_EQ(layout.durationMs, cases[i].durationMs) << i;
    }
    EXPECT_EQ(UI_ActionMsgNotice::DurationForWidth(299), 2000);
    EXPECT_EQ(UI_ActionMsgNotice::DurationForWidth(300), 3000);
    EXPECT_EQ(UI_ActionMsgNotice::DurationForWidth(850), 8000);
}

TEST_F(NoticeToast, PictureNoticesTakeTheirPictureAndSpot)
{
    QWidget mainWindow;
    mainWindow.resize(AREA_WIDTH, AREA_HEIGHT);
    UI_ActionMsgNotice toast(&mainWindow, AREA_WIDTH, AREA_HEIGHT);
    mainWindow.show();
    EXPECT_EQ(UiDriverManager::instance()->RegisteredUi(UI_ActionMsgNotice::UI_CODE), &toast);
    auto* spot = toast.findChild<My_button*>(QStringLiteral("noticeServiceSpotButton"));
    ASSERT_NE(spot, nullptr);

    const struct
    {
        const char* mode;
        QSize size;
        QPoint spot;
    } cases[] = {
        { "sceneLimite", QSize(283, 75), QPoint(70, 43) },
        { "matLimite_VIP", QSize(280, 74), QPoint(132, 41) },
        { "matLimite", QSize(280, 72), QPoint(77, 40) },
        { "unknown", QSize(280, 72), QPoint(77, 40) },
    };
    for (const auto& c : cases) {
        toast.ShowNoticePic(QString::fromLatin1(c.mode), 220);
        EXPECT_EQ(toast.size(), c.size) << c.mode;
        EXPECT_EQ(toast.pos(), QPoint((AREA_WIDTH + 220 - c.size.width()) / 2, (AREA_HEIGHT - c.size.height()) / 2))
            << c.mode;
        EXPECT_EQ(spot->pos(), c.spot) << c.mode;
        ASSERT_NE(toast.CurrentAnimation(), nullptr);
        EXPECT_EQ(toast.CurrentAnimation()->duration(), UI_ActionMsgNotice::PICTURE_DURATION_MS);
    }

    // A text notice right after a picture is 80 high again and shows no picture.
    toast.ShowNotice(QStringLiteral("完成"), 0);
    EXPECT_EQ(toast.geometry(), QRect(337, 305, 256, 80));
    EXPECT_FALSE(toast.findChild<QWidget*>(QStringLiteral("noticePicturePage"))->isVisible());

    // The spot opens the service chat in the browser and the fade goes on.
    RecordingUrlOpener opener;
    toast.ShowNoticePic(QStringLiteral("sceneLimite"), 0);
    QTest::mouseClick(spot, Qt::LeftButton);
    ASSERT_EQ(opener.openedUrls().size(), 1);
    const QUrl chat = opener.openedUrls().first();
    EXPECT_EQ(chat.scheme(), QStringLiteral("http"));
    EXPECT_EQ(chat.path(), QStringLiteral("/msgrd"));
    EXPECT_TRUE(chat.query().startsWith(QStringLiteral("v=3&uin="))) << qPrintable(chat.query());
    EXPECT_TRUE(chat.query().endsWith(QStringLiteral("&site=qq&menu=yes")));
    EXPECT_TRUE(toast.isVisible());
}

TEST_F(NoticeToast, TheToastHoldsItsWholeText)
{
    ShownToast area;
    UI_ActionMsgNotice& toast = area.toast;
    QLabel* label = area.label;
    ASSERT_NE(label, nullptr);

    // The drawn text lies inside the toast, on as many lines as it needs: a long failure of the
    // print road, wide capitals the byte count underrates, and a short text after a long one.
    const QString longText
        = QStringLiteral("打印失败:主机端无响应,可能已掉线;请确保主机端是登录状态,然后再试.(主机端=接打印机的电脑)。"
                         "如果还有问题，两边的Tavrin都请重新登录后再试。");
    const struct
    {
        QString text;
        bool wraps;
    } cases[] = {
        { longText, true },
        { QString(30, QLatin1Char('W')), false },
        { QStringLiteral("完成"), false },
    };
    for (const auto& c : cases) {
        toast.ShowNotice(c.text, 0);
        QCoreApplication::processEvents();
        const QRect inToast(label->mapTo(&toast, QPoint(0, 0)), label->size());
        EXPECT_TRUE(toast.rect().contains(inToast)) << c.text.toStdString();
        EXPECT_EQ(label->wordWrap(), c.wraps) << c.text.toStdString();
        const QFontMetrics metrics(label->font());
        if (c.wraps) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.text.toStdString();
            EXPECT_GT(toast.height(), UI_ActionMsgNotice::TEXT_HEIGHT);
            EXPECT_LE(toast.width(), UI_ActionMsgNotice::MAX_WIDTH);
        } else {
            EXPECT_GE(label->width(), metrics.horizontalAdvance(c.text)) << c.text.toStdString();
            EXPECT_EQ(toast.height(), UI_ActionMsgNotice::TEXT_HEIGHT);
        }
        EXPECT_EQ(toast.y(), (AREA_HEIGHT - toast.height()) / 2);
    }
}

TEST_F(NoticeToast, MarkupIsShownAsTextAndAWordWiderThanTheToastBreaksAnywhere)
{
    // The picture is named relative to the working folder, so that the markup is as short
    // however long the temporary folder's path is.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = QStringLiteral("local.png");
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.filePath(picture)));
    struct WorkingFolder
    {
        QString before = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(before); }
    } workingFolder;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    ShownToast area;
    UI_ActionMsgNotice& toast = area.toast;
    QLabel* label = area.label;
    ASSERT_NE(label, nullptr);

    // Drawn as markup, the picture would load from the disk and the heading would be large:
    // either makes the text far higher than one line.
    for (const QString& text :
        { QStringLiteral("<img src=\"%1\">").arg(picture), QStringLiteral("<h1>HEADING</h1>") }) {
        SCOPED_TRACE(text.toStdString());
        toast.ShowNotice(text, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(label->text(), text);
        EXPECT_LE(label->sizeHint().height(), QFontMetrics(label->font()).height() + 4);
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(text));
    }

    // What a peer or a document said shows as one line of plain text: nothing rings, steers or
    // turns the text around.
    toast.ShowNotice(QStringLiteral("打印失败：\x1b[31m卡纸\x07\r\n") + QChar(0x202e) + QStringLiteral("fdp.exe"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("打印失败：[31m卡纸  fdp.exe"));

    // Every line of a 300-letter word, as the label lays it out, fits the label; no letter is lost.
    const QString word(300, QLatin1Char('W'));
    toast.ShowNotice(word, 0);
    QCoreApplication::processEvents();
    EXPECT_LE(toast.width(), UI_ActionMsgNotice::MAX_WIDTH);
    EXPECT_EQ(QString(label->text()).remove(QChar(0x200b)), word);
    QTextLayout lines(label->text(), label->font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    lines.setTextOption(wrapping);
    lines.beginLayout();
    int count = 0;
    for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
        line.setLineWidth(label->width());
        EXPECT_LE(line.naturalTextWidth(), label->width()) << "line " << count;
        ++count;
    }
    lines.endLayout();
    EXPECT_GT(count, 5);
}

TEST_F(NoticeToast, ATextHigherThanTheWindowEndsInAnEllipsisAndIsWholeInTheToolTip)
{
    ShownToast area;
    UI_ActionMsgNotice& toast = area.toast;
    QLabel* label = area.label;
    ASSERT_NE(label, nullptr);

    // A long text of the service, with markup in it that must stay text in the tool tip too.
    QString text;
    for (int i = 0; text.size() < 6000; ++i) {
        text += QStringLiteral("第%1行 <b>not bold</b> 服务端的说明文字; ").arg(i);
    }
    toast.ShowNotice(text, 0);
    QCoreApplication::processEvents();
    EXPECT_LE(toast.height(), AREA_HEIGHT);
    // What the label draws fits inside the toast, and ends in the ellipsis.
    EXPECT_LE(label->heightForWidth(label->width()), toast.height());
    const QRect inToast(label->mapTo(&toast, QPoint(0, 0)), label->size());
    EXPECT_TRUE(toast.rect().contains(inToast));
    const QString drawn = QString(label->text()).remove(QChar(0x200b));
    ASSERT_TRUE(drawn.endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(drawn.chopped(1)));
    EXPECT_GT(drawn.size(), 100);
    EXPECT_EQ(MarkupProbe::ShownToolTip(label->toolTip()), text);
    EXPECT_EQ(MarkupProbe::ShownToolTip(toast.toolTip()), text);

    // A short notice afterwards is whole again, and has no tool tip.
    toast.ShowNotice(QStringLiteral("完成"), 0);
    EXPECT_EQ(label->text(), QStringLiteral("完成"));
    EXPECT_TRUE(label->toolTip().isEmpty());
    EXPECT_TRUE(toast.toolTip().isEmpty());
}

TEST_F(NoticeToast, AFailureStaysUntilItIsClosedWhateverComesAfterIt)
{
    ShownToast area;
    UI_ActionMsgNotice& toast = area.toast;
    auto* close = toast.findChild<QPushButton*>(QStringLiteral("noticeCloseButton"));
    ASSERT_NE(close, nullptr);

    QElapsedTimer clock;
    clock.start();
    toast.ShowLastingNotice(QStringLiteral("打印失败"), 0); // a notice of 2000 ms would be gone
    ASSERT_TRUE(waitFor([&] { return clock.elapsed() >= 2600; }, 5000));
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.IsLasting());
    // The close mark is there to see, inside the toast's corner.
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(toast.rect().contains(QRect(close->pos(), close->size())));
    EXPECT_GT(close->x(), toast.width() / 2);

    // A later success takes the toast for its fade only; then the failure is back, lasting.
    toast.ShowNotice(QStringLiteral("您已经是最新版本！"), 0);
    EXPECT_FALSE(toast.IsLasting());
    EXPECT_FALSE(close->isVisible());
    ASSERT_TRUE(waitFor([&] { return toast.IsLasting(); }, 5000));
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(area.label->text(), QStringLiteral("打印失败"));
    EXPECT_TRUE(close->isVisible());
    // A click on a passing notice does not lose the failure either.
    toast.ShowNoticePic(QStringLiteral("sceneLimite"), 0);
    QTest::mouseClick(&toast, Qt::LeftButton);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.IsLasting());

    // Two failures: the newest shows, and closing it brings back the one before; the same text
    // again is kept once.
    toast.ShowLastingNotice(QStringLiteral("端口被占用"), 0);
    toast.ShowLastingNotice(QStringLiteral("打印失败"), 0);
    EXPECT_EQ(toast.KeptFailures(), QStringList({ QStringLiteral("端口被占用"), QStringLiteral("打印失败") }));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(area.label->text(), QStringLiteral("端口被占用"));
    QTest::mouseClick(&toast, Qt::LeftButton); // a click on the failure closes it too
    EXPECT_FALSE(toast.isVisible());
    EXPECT_TRUE(toast.KeptFailures().isEmpty());

    // Advice withdrawn once it no longer stands goes, and so does a failure beyond the limit.
    toast.ShowLastingNotice(QStringLiteral("请启动打印服务"), 0);
    toast.WithdrawLastingNotice(QStringLiteral("请启动打印服务"));
    EXPECT_FALSE(toast.isVisible());
    for (int i = 0; i <= UI_ActionMsgNotice::MAX_KEPT_FAILURES; ++i) {
        toast.ShowLastingNotice(QString::number(i), 0);
    }
    EXPECT_EQ(toast.KeptFailures().size(), UI_ActionMsgNotice::MAX_KEPT_FAILURES);
    EXPECT_EQ(toast.KeptFailures().first(), QStringLiteral("1"));
}

TEST_F(NoticeToast, ANoticeFadesOutAndALaterOneIsNotCutShortByTheFirst)
{
    QWidget mainWindow;
    mainWindow.resize(AREA_WIDTH, AREA_HEIGHT);
    UI_ActionMsgNotice toast(&mainWindow, AREA_WIDTH, AREA_HEIGHT);
    mainWindow.show();

    QElapsedTimer clock;
    clock.start();
    toast.ShowNotice(QStringLiteral("第一条"), 0); // 2000 ms
    EXPECT_TRUE(toast.isVisible());
    ASSERT_TRUE(waitFor([&] { return clock.elapsed() >= 1600; }));
    ASSERT_TRUE(toast.isVisible());

    // 24 letters: 3000 ms from now, well past the first notice's end.
    clock.restart();
    toast.ShowNotice(QString(24, QLatin1Char('x')), 0);
    ASSERT_TRUE(waitFor([&] { return clock.elapsed() >= 1000; }));
    EXPECT_TRUE(toast.isVisible());
    // As wide as the drawn text needs, within the 3000 ms band.
    EXPECT_GE(toast.width(), 306);
    EXPECT_LT(toast.width(), 400);

    ASSERT_TRUE(waitFor([&] { return !toast.isVisible(); }, 5000));
    EXPECT_GE(clock.elapsed(), 2900);
}
