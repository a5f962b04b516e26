/*
 * Builds a progress strip from two stacked layers. The first is the track pieces and the
 * percentage label, laid out in a grid. The second is a fill widget placed by hand over the whole
 * strip, with its own three-piece grid. SetProgress turns a pixel position into a percentage,
 * sizes the fill's middle column and shows or hides the fill pieces. ApplyTrackWidth keeps the
 * strip width and the fill's geometry in step with the track width.
 */
#include "C_Schedule.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>

#include "WidgetHelpers.h"

namespace {

// Minimum width of the left and right end columns in both grids.
const int END_PIECE_WIDTH = 12;
// The fill's middle piece is the fill minus its ends, which overlap the track's ends by 6.
const int FILL_END_OVERLAP = 6;

QWidget* Piece(const char* name, const QString& picture)
{
    auto* piece = new QWidget();
    piece->setObjectName(QString::fromLatin1(name));
    SetWidgetBackgroundImage(piece, picture);
    return piece;
}

// The largest pixel size at which a line of the label's font fits the strip's height.
void FitFontToHeight(QLabel* label, int height)
{
    QFont font = label->font();
    // Tries sizes from the strip height down to 5 and keeps the first whose line height fits; if
    // none fits, size 5 stays.
    for (int pixels = height; pixels > 4; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= height) {
            break;
        }
    }
    label->setFont(font);
}

void MakeTransparent(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setBrush(widget->backgroundRole(), QBrush(Qt::transparent));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

C_Schedule::C_Schedule(int value)
    : QWidget(nullptr)
    , m_value(value)
{
    setObjectName(QStringLiteral("progressStrip"));
    m_trackLeft = Piece("trackLeft", QStringLiteral(":/images/sys_jindu_bg_left.png"));
    m_trackMiddle = Piece("trackMiddle", QStringLiteral(":/images/sys_jindu_bg_mid.png"));
    m_trackRight = Piece("trackRight", QStringLiteral(":/images/sys_jindu_bg_right.png"));
    m_fillLeft = Piece("fillLeft", QStringLiteral(":/images/sys_jindu_fbg_left.png"));
    m_fillMiddle = Piece("fillMiddle", QStringLiteral(":/images/sys_jindu_fbg_mid.png"));
    m_fillRight = Piece("fillRight", QStringLiteral(":/images/sys_jindu_fbg_right.png"));
    m_percentLabel = new QLabel(QStringLiteral("%"));
    m_percentLabel->setObjectName(QStringLiteral("percentLabel"));

    setFixedHeight(m_height);
    m_layout = new QGridLayout(this);
    SetGridLayoutNoSpacing(m_layout);
    m_layout->setColumnMinimumWidth(0, END_PIECE_WIDTH);
    m_layout->setColumnStretch(1, 1);
    m_layout->setColumnMinimumWidth(2, END_PIECE_WIDTH);
    m_layout->setColumnMinimumWidth(3, m_labelWidth);
    m_layout->addWidget(m_trackLeft, 0, 0);
    m_layout->addWidget(m_trackMiddle, 0, 1);
    m_layout->addWidget(m_trackRight, 0, 2);
    m_layout->addWidget(m_percentLabel, 0, 3);

    // The fill is not in the layout. It is created after the track pieces, so it stacks above
    // them, and its geometry comes from ApplyTrackWidth.
    m_fill = new QWidget(this);
    m_fill->setObjectName(QStringLiteral("progressFill"));
    m_fillLayout = new QGridLayout(m_fill);
    SetGridLayoutNoSpacing(m_fillLayout);
    m_fillLayout->setColumnMinimumWidth(0, END_PIECE_WIDTH);
    m_fillLayout->setColumnMinimumWidth(2, END_PIECE_WIDTH);
    // Spare width goes to column 3, so the fill pieces stay packed at the left.
    m_fillLayout->setColumnStretch(3, 1);
    m_fillLayout->addWidget(m_fillLeft, 0, 0);
    m_fillLayout->addWidget(m_fillMiddle, 0, 1);
    m_fillLayout->addWidget(m_fillRight, 0, 2);

    // The label keeps its column, one strip high, in a font whose line fits that height, and
    // lies above the fill overlay, so "100%" shows whole.
    FitFontToHeight(m_percentLabel, m_height);
    m_percentLabel->setFixedSize(m_labelWidth, m_height);
    m_percentLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_percentLabel->raise();

    MakeTransparent(this);
    MakeTransparent(m_fill);
    ApplyTrackWidth();
}

void C_Schedule::ApplyTrackWidth()
{
    // The strip is the margin, the track and the label; the fill covers all of it.
    const int width = m_marginWidth + m_trackWidth + m_labelWidth;
    setFixedWidth(width);
    m_fill->setGeometry(0, 0, width, m_height);
    // This gives a full-length middle. The default track of 100 gives a 154-wide strip and a
    // 94-pixel middle column.
    m_fillLayout->setColumnMinimumWidth(1, m_trackWidth - FILL_END_OVERLAP);
}

void C_Schedule::SetTrackWidth(int width)
{
    // The percentage divides by the track width.
    if (width <= 0) {
        return;
    }
    m_trackWidth = width;
    ApplyTrackWidth();
}

int C_Schedule::TrackWidth() const
{
    return m_trackWidth;
}

void C_Schedule::SetProgress(int value)
{
    // The product is taken in 64 bits, so value x 100 cannot overflow before the division. The
    // division truncates toward zero, so value -1 on a 200 track gives 0, not a negative
    // percentage.
    int percent = static_cast<int>(static_cast<qint64>(value) * 100 / m_trackWidth);
    if (percent < 0) {
        m_fillLeft->hide();
        m_fillMiddle->hide();
        m_fillRight->hide();
        percent = 0;
    } else {
        m_fillLeft->show();
        int middle = 0;
        // The middle is sized from value in pixels, while the percentage only decides which pieces
        // show. On the 100 track, value 5 shows the left and right ends with no middle, and value
        // 50 gives a 44-pixel middle.
        if (percent >= 100) {
            percent = 100;
            middle = m_trackWidth - FILL_END_OVERLAP;
        } else if (percent > 6) {
            middle = value - FILL_END_OVERLAP;
        }
        m_fillMiddle->setVisible(percent > 6);
        m_fillRight->setVisible(percent > 3);
        m_fillLayout->setColumnMinimumWidth(1, middle);
    }
    m_percentLabel->setText(QStringLiteral("%1%").arg(percent));
}

// The text stays until the next SetProgress replaces it.
void C_Schedule::SetPercentText(const QString& text)
{
    m_percentLabel->setText(text);
}
