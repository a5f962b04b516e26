#pragma once

#include <QLabel>

// The red one-line message of the login screens, with the error icon at its left. It owns the
// icon widget. GUI thread only.
class LoginErrorInfo final : public QLabel
{
    Q_OBJECT

public:
    explicit LoginErrorInfo(QWidget* parent = nullptr);
    ~LoginErrorInfo() override;
    Q_DISABLE_COPY_MOVE(LoginErrorInfo)

    // Shows the text (rich text); an empty text hides the line.
    void ShowError(const QString& text);
    // Shows the text as plain text on the one line beside the icon, shortened with "…" to the
    // room the line has in its own font when it is longer, with the whole text as tool tip;
    // an empty text hides the line.
    void ShowFittedError(const QString& text);

private:
    QWidget* m_icon;
};
