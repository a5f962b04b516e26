#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class KZ_Label;
class QCheckBox;
class QGridLayout;
class QIcon;

// A row item: an optional check box, a 32 x 32 icon and a title; type 0 adds a second line
// (size and note), type 1 is one line, type 2 shows the title and the note only. Texts are
// shown as plain text (the note and underline wrap them in markup after escaping). A click
// anywhere on the item, its labels included, emits clicked(). GUI thread only.
class C_IconText final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(C_IconText)

public:
    // The first value is not used.
    C_IconText(int, int type);
    ~C_IconText() override;

    void SetTitle(const QString& text);
    void SetSubTitle(const QString& text);
    void SetNote(const QString& text);
    // Elides the title (and for type 0 the second line) to fit the width; returns the type.
    int SetCaptionWidth(int width);
    void SetUnderline(bool on);
    void SetCheckBoxShown(bool shown);
    void SetIcon(QIcon* icon);
    void SetIconFile(const QString& path);
    void SetPicture(const QString& path, int width, int height);

    int Type() const;
    KZ_Label* TitleLabel() const;
    KZ_Label* SubTitleLabel() const;
    KZ_Label* NoteLabel() const;

    // Called by the item's labels.
    void ForwardEnter(QEvent* event);
    void ForwardLeave(QEvent* event);
    void ForwardPress(QMouseEvent* event);
    void ForwardRelease(QMouseEvent* event);

signals:
    void clicked();

private:
    // The title elided for the caption width (types 0 and 1), else the empty text.
    QString ElidedTitle() const;

    int m_type;
    QGridLayout* m_layout = nullptr;
    QGridLayout* m_secondLine = nullptr;
    QWidget* m_icon = nullptr;
    KZ_Label* m_title = nullptr;
    KZ_Label* m_subTitle = nullptr;
    KZ_Label* m_note = nullptr;
    QCheckBox* m_checkBox = nullptr;
    QPixmap m_iconPicture;
    QString m_titleText;
    QString m_subTitleText;
    QString m_noteText;
    int m_captionWidth = 0;
};
