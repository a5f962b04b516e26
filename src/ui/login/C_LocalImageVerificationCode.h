#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QWidget>

// A picture code drawn on this machine: a few random digits painted as rotated, slightly
// shrunk, coloured glyphs over white with noise points, and the check of a typed text against
// them. It owns its code and glyph paths; each paint draws the same glyphs with new random
// turns, sizes and colours. The digits come from the process-wide random generator, so two
// pictures made at the same moment show different codes. GUI thread only.
class C_LocalImageVerificationCode final : public QWidget
{
    Q_OBJECT

public:
    explicit C_LocalImageVerificationCode(QWidget* parent = nullptr);
    ~C_LocalImageVerificationCode() override;
    Q_DISABLE_COPY_MOVE(C_LocalImageVerificationCode)

    // A new code of the code length, digits only.
    void GenerateCode();
    // One glyph path per code character (bold, 28 pixels, centred on the origin); repaints.
    void BuildGlyphPaths();
    void Regenerate();
    // The code text becomes the current code's characters joined.
    void JoinCode();
    // Whether text is the code exactly (no trimming, case sensitive).
    bool CheckCode(const QString& text);
    // The code as last joined (JoinCode, CheckCode).
    QString CodeText() const;

    void SetNoiseCount(int count);
    void SetCodeLength(int length);
    void SetGlyphPaths(const QList<QPainterPath>& paths);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_codeText;
    QStringList m_characters;
    QStringList m_code;
    QList<QPainterPath> m_glyphs;
    QList<Qt::GlobalColor> m_colours;
    int m_noiseCount = 60;
    int m_maxRotation = 8;
    int m_scaleRange = 3;
    int m_codeLength = 5;
};
