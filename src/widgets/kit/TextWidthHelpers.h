#pragma once

class QString;

// Shortening texts by display width. A Chinese character (U+4E00 to U+9FA5) is about twice
// as wide as a Latin one, so the weighted length counts each of those twice and every other
// UTF-16 unit once. No state; TextPixelWidth needs the GUI application (fonts).

// Width in pixels of the text's bounding rectangle in the font "宋体" at 10 points (the
// font database substitutes its nearest match where that font is missing).
int TextPixelWidth(const QString& text);

// The text itself when its weighted length is at most maxLength; otherwise its longest
// beginning whose weighted length is at most maxLength, followed by "..." (the dots are not
// counted, so the result can be three units longer than maxLength). "..." alone when not
// even the first character fits, which includes every maxLength below 0 (an empty text
// stays empty only for maxLength 0 and above). A surrogate pair is never split.
QString GetElidedText(const QString& text, int maxLength);

// GetElidedText(text, 2 * n): n counted in Chinese characters.
QString ElideTextHalfWidth(const QString& text, int n);
