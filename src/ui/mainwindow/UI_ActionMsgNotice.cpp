#include "UI_ActionMsgNotice.h"

#include <algorithm>
#include <functional>

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QUrl>

#include "CommonHelpers.h"
#include "PlainText.h"
#include "ServiceUrlTable.h"
#include "PageLinks.h"

#include "My_button.h"
#include "WidgetHelpers.h"

#include "UiDriverManager.h"

namespace {

constexpr int PAGE_TEXT = 1;
constexpr int PAGE_PICTURE = 2;
constexpr int PIXELS_PER_BYTE_TIMES_TWO = 18; // 9 pixels per byte of the local encoding
constexpr int TEXT_PADDING = 90;
constexpr int MIN_DURATION_MS = 2000;
constexpr int LASTING_FADE_IN_MS = 500;
constexpr int SPOT_WIDTH = 32;
constexpr int SPOT_HEIGHT = 17;
// Beside the text: the icon's column (30), the gap (10) and a margin on the right.
constexpr int TEXT_SIDE_ROOM = 60;
// Above and below a text of several lines.
constexpr int TEXT_VERTICAL_MARGIN = 20;
// The close mark of a lasting notice, in the toast's top right corner.
constexpr int CLOSE_MARK_SIZE = 22;
constexpr int CLOSE_MARK_MARGIN = 4;

const QString ICON_OK = QStringLiteral(":images/Rizovi/notice/ic_notice.png");
const QString PICTURE_MAT = QStringLiteral(":images/Rizovi/notice/bg_notice_msg_001.png");
const QString PICTURE_SCENE = QStringLiteral(":images/Rizovi/notice/bg_notice_msg_002.png");
const QString PICTURE_MAT_VIP = QStringLiteral(":images/Rizovi/notice/bg_notice_msg_003.png");

// The customer-service contact: the instant-messaging service's web entry on its contact
// host, with the account of the URL table. Both are deployment values: the host is a
// placeholder like the other service hosts, and the account is empty until one is set.
const QString SERVICE_CHAT_URL =
    QStringLiteral("http://im.tavrinprint.example/msgrd?v=3&uin=%1&site=qq&menu=yes");

// The label wraps only where a line may break. A stretch without such a place that is wider
// than the label (a long word, a link) gets a zero-width space between each of its characters,
// so that it breaks anywhere instead of being cut off.
// The longest start of text that, with an ellipsis after it, is at most room high (never less
// than the ellipsis alone), found by halving; a surrogate pair is never split.
QString CutToHeight(const QString& text, int room, const std::function<int(const QString&)>& heightOf)
{
    static const QChar ELLIPSIS(0x2026);
    int low = 0;
    int high = text.size();
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (heightOf(text.left(middle) + ELLIPSIS) <= room) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low > 0 && text.at(low - 1).isHighSurrogate()) {
        --low;
    }
    return text.left(low) + ELLIPSIS;
}

QString BreakableText(const QString& text, const QFontMetrics& metrics, int width)
{
    static const QChar ZERO_WIDTH_SPACE(0x200b);
    QString shown;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    int from = 0;
    for (int to = breaks.toNextBoundary(); to != -1; to = breaks.toNextBoundary()) {
        const QString stretch = text.mid(from, to - from);
        if (metrics.horizontalAdvance(stretch) <= width) {
            shown += stretch;
        } else {
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, stretch);
            int start = 0;
            for (int end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary()) {
                if (start > 0) {
                    shown += ZERO_WIDTH_SPACE;
                }
                shown += stretch.mid(start, end - start);
                start = end;
            }
        }
        from = to;
    }
    return shown;
}

} // namespace

UI_ActionMsgNotice::Layout UI_ActionMsgNotice::TextNoticeLayout(const QString& text,
    int offset,
    int areaWidth,
    int areaHeight)
{
    // Counted in GBK bytes, so a Chinese character is as wide as two Latin letters.
    const int bytes = LocalTextLength(text) * PIXELS_PER_BYTE_TIMES_TWO;
    const int width = std::min(std::max(bytes / 2 + TEXT_PADDING, MIN_WIDTH), MAX_WIDTH);
    Layout layout;
    layout.geometry =
        QRect((areaWidth + offset - width) / 2, (areaHeight - TEXT_HEIGHT) / 2, width, TEXT_HEIGHT);
    layout.durationMs = DurationForWidth(width);
    return layout;
}

int UI_ActionMsgNotice::DurationForWidth(int width)
{
    return std::max((width / 100) * 1000, MIN_DURATION_MS);
}

UI_ActionMsgNotice::PictureMode UI_ActionMsgNotice::PictureForMode(const QString& mode)
{
    if (mode == QLatin1String("sceneLimite")) {
        return { PICTURE_SCENE, QPoint(70, 43) };
    }
    if (mode == QLatin1String("matLimite_VIP")) {
        return { PICTURE_MAT_VIP, QPoint(132, 41) };
    }
    return { PICTURE_MAT, QPoint(77, 40) };
}

UI_ActionMsgNotice::UI_ActionMsgNotice(QWidget* parent, int areaWidth, int areaHeight)
    : WidgetAlphaBase(parent)
    , m_parent(parent)
    , m_layout(new QGridLayout())
    , m_textPageLayout(new QGridLayout())
    , m_backgroundLayout(new QGridLayout())
    , m_textPage(new QWidget(this))
    , m_background(new QWidget(m_textPage))
    , m_icon(new QWidget())
    , m_label(new QLabel())
    , m_picturePage(new QWidget(this))
    , m_spot(nullptr)
    , m_areaWidth(areaWidth)
    , m_areaHeight(areaHeight)
    , m_close(new QPushButton(QString(QChar(0x00D7)), this))
{
    setFixedSize(MIN_WIDTH, TEXT_HEIGHT);
    SetGridLayoutNoSpacing(m_layout);
    SetGridLayoutNoSpacing(m_textPageLayout);
    SetGridLayoutNoSpacing(m_backgroundLayout);

    m_icon->setObjectName(QStringLiteral("noticeIconWidget"));
    m_label->setObjectName(QStringLiteral("noticeTextLabel"));
    m_label->setStyleSheet(QStringLiteral("color:rgb(253,253,253);font:18px;"));
    // Notices carry texts of the service and of peers: shown as they are, never as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(QStringLiteral("提示"));
    m_background->setFixedHeight(TEXT_HEIGHT);
    SetWidgetColorAlpha(m_background, 3, 3, 3, 200, 0);
    SetWidgetBackgroundImage(m_icon, ICON_OK, 0, true);
    m_picturePage->setObjectName(QStringLiteral("noticePicturePage"));
    SetWidgetBackgroundImage(m_picturePage, PICTURE_MAT, 0, true);

    m_spot = new My_button(2, m_picturePage);
    m_spot->setObjectName(QStringLiteral("noticeServiceSpotButton"));
    m_spot->setFixedSize(SPOT_WIDTH, SPOT_HEIGHT);
    connect(m_spot, &My_button::clicked, this, &UI_ActionMsgNotice::Slot_ql_mode_pic_clicked);

    m_layout->addWidget(m_textPage, 0, 0);
    m_layout->addWidget(m_picturePage, 0, 0);
    setLayout(m_layout);
    m_textPageLayout->addWidget(m_background, 0, 0);
    m_textPage->setLayout(m_textPageLayout);

    // Icon and text sit together in the middle, 10 pixels apart.
    m_backgroundLayout->setRowStretch(0, 0);
    m_backgroundLayout->setRowStretch(1, 1);
    m_backgroundLayout->setRowStretch(2, 0);
    m_backgroundLayout->setColumnStretch(0, 1);
    m_backgroundLayout->setColumnMinimumWidth(0, 30);
    m_backgroundLayout->setColumnStretch(1, 0);
    m_backgroundLayout->setColumnStretch(2, 0);
    m_backgroundLayout->setColumnMinimumWidth(2, 10);
    m_backgroundLayout->setColumnStretch(3, 0);
    m_backgroundLayout->setColumnStretch(4, 1);
    m_backgroundLayout->addWidget(m_icon, 1, 0, Qt::AlignRight);
    m_backgroundLayout->addWidget(m_label, 1, 3, Qt::AlignLeft);
    m_background->setLayout(m_backgroundLayout);

    setGeometry((m_areaWidth - width()) / 2, (m_areaHeight - height()) / 2, width(), height());
    hide();

    m_close->setObjectName(QStringLiteral("noticeCloseButton"));
    m_close->setToolTip(QStringLiteral("关闭"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setFixedSize(CLOSE_MARK_SIZE, CLOSE_MARK_SIZE);
    m_close->setStyleSheet(QStringLiteral("QPushButton{color:rgb(253,253,253);font:bold 18px;border:none;"
                                          "background:transparent;}"
                                          "QPushButton:hover{background:rgba(255,255,255,60);border-radius:3px;}"));
    m_close->hide();
    connect(m_close, &QPushButton::clicked, this, &UI_ActionMsgNotice::CloseFailure);

    m_pages.insert(PAGE_TEXT, m_textPage);
    m_pages.insert(PAGE_PICTURE, m_picturePage);

    UiDriverManager::instance()->RegisterUi(this, UI_CODE);
}

UI_ActionMsgNotice::~UI_ActionMsgNotice()
{
    if (m_animation) {
        m_animation->stop();
    }
}

void UI_ActionMsgNotice::SetNoticeIcon(const QString& path)
{
    m_iconPath = path;
    SetWidgetBackgroundImage(m_icon, path, 0, true);
}

void UI_ActionMsgNotice::ShowNotice(const QString& text, int offset)
{
    ShowText(text, offset, false);
}

void UI_ActionMsgNotice::ShowLastingNotice(const QString& text, int offset)
{
    // The same failure again is kept once, as the newest; beyond the limit the oldest goes.
    for (int i = m_failures.size() - 1; i >= 0; --i) {
        if (m_failures.at(i).text == text) {
            m_failures.removeAt(i);
        }
    }
    m_failures.append(KeptFailure { text, m_iconPath, offset });
    while (m_failures.size() > MAX_KEPT_FAILURES) {
        m_failures.removeFirst();
    }
    ShowText(text, offset, true);
}

void UI_ActionMsgNotice::WithdrawLastingNotice(const QString& text)
{
    const bool onShow = m_lasting && !m_failures.isEmpty() && m_failures.last().text == text;
    for (int i = m_failures.size() - 1; i >= 0; --i) {
        if (m_failures.at(i).text == text) {
            m_failures.removeAt(i);
        }
    }
    if (onShow) {
        HideOrShowKeptFailure();
    }
}

QStringList UI_ActionMsgNotice::KeptFailures() const
{
    QStringList texts;
    for (const KeptFailure& failure : m_failures) {
        texts << failure.text;
    }
    return texts;
}

void UI_ActionMsgNotice::CloseFailure()
{
    // The failure on show is always the newest kept.
    if (m_lasting && !m_failures.isEmpty()) {
        m_failures.removeLast();
    }
    HideOrShowKeptFailure();
}

void UI_ActionMsgNotice::HideOrShowKeptFailure()
{
    if (m_animation) {
        m_animation->stop();
    }
    m_lasting = false;
    m_close->hide();
    hide();
    if (m_failures.isEmpty()) {
        return;
    }
    const KeptFailure failure = m_failures.last();
    SetNoticeIcon(failure.icon);
    ShowText(failure.text, failure.offset, true);
}

void UI_ActionMsgNotice::ShowText(const QString& given, int offset, bool lasting)
{
    // A notice may quote a peer or a document: it shows as plain text on the toast.
    const QString text = plainText(given);
    ShowPage(PAGE_TEXT);
    m_label->setText(text);
    Layout layout = TextNoticeLayout(text, offset, m_areaWidth, m_areaHeight);
    FitToText(text, offset, &layout);
    m_background->setFixedHeight(layout.geometry.height());
    setFixedSize(layout.geometry.size());
    setGeometry(layout.geometry);
    // The close mark stays in the corner, over the text's margin.
    m_close->setVisible(lasting);
    if (lasting) {
        m_close->move(width() - CLOSE_MARK_SIZE - CLOSE_MARK_MARGIN, CLOSE_MARK_MARGIN);
        m_close->raise();
    }
    show();
    raise();
    if (lasting) {
        StartLasting();
    } else {
        StartFade(layout.durationMs);
    }
}

void UI_ActionMsgNotice::FitToText(const QString& text, int offset, Layout* layout)
{
    // The byte count guesses the width of the font; where the drawn text needs more room
    // (wide Latin letters, a text longer than the widest toast) the toast grows, and beyond
    // its widest the text wraps onto more lines, so that no notice is cut off. A text higher
    // than the window ends in an ellipsis where the window ends, and the whole of it is the
    // tool tip.
    m_label->ensurePolished();
    setToolTip(QString());
    m_label->setToolTip(QString());
    const QFontMetrics metrics(m_label->font());
    const int textWidth = metrics.horizontalAdvance(text);
    int width = std::max(layout->geometry.width(), std::min(textWidth + TEXT_SIDE_ROOM, MAX_WIDTH));
    int height = TEXT_HEIGHT;
    const bool wrap = textWidth + TEXT_SIDE_ROOM > MAX_WIDTH;
    m_label->setWordWrap(wrap);
    if (wrap) {
        const int labelWidth = MAX_WIDTH - TEXT_SIDE_ROOM;
        m_label->setFixedWidth(labelWidth);
        const auto heightOf = [&metrics, labelWidth](const QString& lines) {
            return metrics.boundingRect(QRect(0, 0, labelWidth, 0), Qt::TextWordWrap, lines).height();
        };
        QString shown = BreakableText(text, metrics, labelWidth);
        int textHeight = heightOf(shown);
        const int room = m_areaHeight - 2 * TEXT_VERTICAL_MARGIN;
        if (textHeight > room) {
            shown = CutToHeight(shown, room, heightOf);
            textHeight = heightOf(shown);
            setToolTip(PlainToolTip(text));
            m_label->setToolTip(PlainToolTip(text));
        }
        m_label->setText(shown);
        height = std::min(std::max(TEXT_HEIGHT, textHeight + 2 * TEXT_VERTICAL_MARGIN), m_areaHeight);
        width = MAX_WIDTH;
    } else {
        m_label->setMinimumWidth(0);
        m_label->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    layout->geometry = QRect((m_areaWidth + offset - width) / 2, (m_areaHeight - height) / 2, width, height);
}

void UI_ActionMsgNotice::ShowNoticePic(const QString& mode, int offset)
{
    ShowPage(PAGE_PICTURE);
    m_close->hide();
    const PictureMode picture = PictureForMode(mode);
    // A picture that does not load leaves the page with its previous picture and size.
    SetWidgetBackgroundImage(m_picturePage, picture.picture, 0, true);
    m_spot->move(picture.spot);
    const QSize size = m_picturePage->size();
    setFixedSize(size);
    setGeometry((m_areaWidth + offset - size.width()) / 2, (m_areaHeight - size.height()) / 2, size.width(),
        size.height());
    show();
    raise();
    StartFade(PICTURE_DURATION_MS);
}

void UI_ActionMsgNotice::ShowPage(int key)
{
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
        it.value()->setHidden(it.key() != key);
    }
}

void UI_ActionMsgNotice::OpenServiceChat()
{
    PageLinks::OpenOrShow(
        QUrl(SERVICE_CHAT_URL.arg(QString::fromUtf8(KV_CUSTOMER_SERVICE_ACCOUNT)), QUrl::TolerantMode), window());
}

QPropertyAnimation* UI_ActionMsgNotice::CurrentAnimation() const
{
    return m_animation;
}

bool UI_ActionMsgNotice::IsLasting() const
{
    return m_lasting;
}

void UI_ActionMsgNotice::mousePressEvent(QMouseEvent* event)
{
    // The picture page's spot is a button of its own and takes its clicks first.
    WidgetAlphaBase::mousePressEvent(event);
    if (m_lasting) {
        CloseFailure();
    } else {
        HideOrShowKeptFailure();
    }
}

void UI_ActionMsgNotice::Slot_opacity_animation_finished()
{
    // Only the fade of the notice on show may hide the toast; a failure not yet closed comes
    // back after it.
    if (sender() != nullptr && sender() != m_animation) {
        return;
    }
    HideOrShowKeptFailure();
}

void UI_ActionMsgNotice::Slot_ql_mode_pic_clicked()
{
    OpenServiceChat();
}

void UI_ActionMsgNotice::StartLasting()
{
    if (m_animation) {
        m_animation->stop();
    }
    m_lasting = true;
    setToolTip(toolTip().isEmpty() ? QStringLiteral("点击关闭") : toolTip());
    auto* animation = new QPropertyAnimation(this, QByteArrayLiteral("opacity"));
    animation->setDuration(LASTING_FADE_IN_MS);
    animation->setStartValue(0.1);
    animation->setEndValue(1.0);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UI_ActionMsgNotice::StartFade(int durationMs)
{
    // The older fade stops without finishing, so it cannot hide the new notice.
    if (m_animation) {
        m_animation->stop();
    }
    m_lasting = false;
    auto* animation = new QPropertyAnimation(this, QByteArrayLiteral("opacity"));
    animation->setDuration(durationMs);
    animation->setKeyValueAt(0.0, 0.1);
    animation->setKeyValueAt(0.25, 1.0);
    animation->setKeyValueAt(0.75, 1.0);
    animation->setKeyValueAt(1.0, 0.1);
    animation->setEndValue(0.1);
    connect(animation, &QPropertyAnimation::finished, this, &UI_ActionMsgNotice::Slot_opacity_animation_finished);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
