/*
 * Makes and draws a picture code on this machine and checks typed text against it. The constructor
 * fills the character and colour lists, then GenerateCode picks the digits. BuildGlyphPaths turns
 * them into paths and hands them to SetGlyphPaths, which repaints; Regenerate runs both steps
 * again. CheckCode and CodeText use m_codeText, which JoinCode rebuilds from the current code, so
 * CodeText stays empty until JoinCode or CheckCode has run.
 */
#include "C_LocalImageVerificationCode.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>

namespace {

// Only the first ten characters, the digits, are ever drawn.
constexpr int DIGIT_COUNT = 10;
constexpr int GLYPH_PIXEL_SIZE = 28;
constexpr int GLYPH_ADVANCE = 13;
constexpr int GLYPH_OFFSET_STEP = 6;

quint32 nextRandom()
{
    return QRandomGenerator::global()->generate();
}

} // namespace

C_LocalImageVerificationCode::C_LocalImageVerificationCode(QWidget* parent)
    : QWidget(parent)
{
    for (char c = '0'; c <= '9'; ++c) {
        m_characters << QString(QLatin1Char(c));
    }
    for (char c = 'a'; c <= 'z'; ++c) {
        m_characters << QString(QLatin1Char(c));
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
        m_characters << QString(QLatin1Char(c));
    }
    m_colours
        = { Qt::darkRed, Qt::darkGreen, Qt::darkBlue, Qt::darkCyan, Qt::darkMagenta, Qt::darkYellow, Qt::darkGray };
    GenerateCode();
    BuildGlyphPaths();
}

C_LocalImageVerificationCode::~C_LocalImageVerificationCode() = default;

void C_LocalImageVerificationCode::GenerateCode()
{
    m_code.clear();
    for (int i = 0; i < m_codeLength; ++i) {
        // The random number modulo 10 picks one of the first ten entries, '0' to '9'. A length set
        // by SetCodeLength takes effect here, on the next GenerateCode or Regenerate.
        m_code << m_characters.at(static_cast<int>(nextRandom() % DIGIT_COUNT));
    }
}

void C_LocalImageVerificationCode::BuildGlyphPaths()
{
    QFont font;
    font.setBold(true);
    font.setPixelSize(GLYPH_PIXEL_SIZE);
    const QFontMetrics metrics(font);
    QList<QPainterPath> paths;
    for (const QString& character : qAsConst(m_code)) {
        QPainterPath path(QPointF(0, 0));
        const QPointF centre = metrics.boundingRect(character).center();
        // Shifting by minus the bounding-box centre puts each glyph's centre at the path origin,
        // so the painter's rotation and scaling turn it about its middle.
        path.addText(-centre, font, character);
        paths << path;
    }
    SetGlyphPaths(paths);
}

void C_LocalImageVerificationCode::Regenerate()
{
    GenerateCode();
    BuildGlyphPaths();
}

void C_LocalImageVerificationCode::JoinCode()
{
    m_codeText = m_code.join(QString());
}

bool C_LocalImageVerificationCode::CheckCode(const QString& text)
{
    JoinCode();
    return m_codeText == text;
}

QString C_LocalImageVerificationCode::CodeText() const
{
    return m_codeText;
}

void C_LocalImageVerificationCode::SetNoiseCount(int count)
{
    m_noiseCount = count;
}

void C_LocalImageVerificationCode::SetCodeLength(int length)
{
    m_codeLength = length;
}

void C_LocalImageVerificationCode::SetGlyphPaths(const QList<QPainterPath>& paths)
{
    m_glyphs = paths;
    update();
}

void C_LocalImageVerificationCode::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect area = event->rect();
    painter.fillRect(area, Qt::white);

    // Turns and shrinks add up from glyph to glyph, so the row of digits wanders a little.
    painter.save();
    const QPoint centre = area.center();
    // The row starts left of the centre by half the glyph count times 6, with integer division:
    // for 5 glyphs, 5 / 2 = 2, so 12 pixels.
    painter.translate(centre.x() - (m_glyphs.size() / 2) * GLYPH_OFFSET_STEP, centre.y());
    for (const QPainterPath& glyph : qAsConst(m_glyphs)) {
        // The angle is 0 to 7 degrees, since m_maxRotation is 8, and gets a random sign before it
        // is added to the turn so far.
        const int angle = static_cast<int>(nextRandom() % static_cast<quint32>(m_maxRotation));
        painter.rotate(nextRandom() % 2 == 0 ? -angle : angle);
        const quint32 s1 = nextRandom();
        const quint32 s2 = nextRandom();
        const auto factor = [this](quint32 s) {
            // s % 3 gives 0 to 2, so the factor is 0.97, 0.98 or 0.99. Each glyph shrinks
            // slightly, and the shrink compounds along the row.
            return (static_cast<int>(s % static_cast<quint32>(m_scaleRange)) - m_scaleRange + 100) / 100.0;
        };
        painter.scale(factor(s2), factor(s1));
        painter.fillPath(glyph, QBrush(m_colours.at(static_cast<int>(nextRandom() % m_colours.size()))));
        painter.translate(GLYPH_ADVANCE, 0);
    }
    painter.restore();

    // Noise points need a picture with an area to fall on.
    if (width() <= 0 || height() <= 0) {
        return;
    }
    painter.setPen(Qt::red);
    painter.setPen(Qt::DotLine);
    painter.setBrush(Qt::NoBrush);
    // m_noiseCount is read on each paint, so a change through SetNoiseCount shows from the next
    // repaint.
    for (int i = 0; i < m_noiseCount; ++i) {
        const int y = static_cast<int>(nextRandom() % static_cast<quint32>(height()));
        const int x = static_cast<int>(nextRandom() % static_cast<quint32>(width()));
        painter.drawPoint(x, y);
    }
}
