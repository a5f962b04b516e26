#pragma once

class MyButtonAlphaBack;
class My_button;
class QSize;
class QString;
class QWidget;

// What the message boxes MyMsgBox and MyMsgBox_A share. GUI thread only.

// The main window's inner area, which boxes are centred in and the overlay covers.
constexpr int MAIN_AREA_WIDTH = 920;
constexpr int MAIN_AREA_HEIGHT = 680;

// The white box of the given size on the dialog with the parts every box has, made in this
// order as the box's children: the blue title strip (width x 30), its close button and the
// body filler.
struct MsgBoxParts
{
    QWidget* content = nullptr;
    My_button* closeButton = nullptr;
    QWidget* titleStrip = nullptr;
    QWidget* bodyFiller = nullptr;
};
MsgBoxParts MakeMsgBoxParts(QWidget* dialog, int width, int height);

// The blue OK (ok true) or grey Cancel button of a box, white text of fontPixels.
MyButtonAlphaBack* MakeMsgBoxButton(QWidget* content,
    bool ok,
    const QString& caption,
    const QString& name,
    int fontPixels,
    const QSize& size);

// Puts the close button 5 pixels from the top right corner of a box width wide, above the rest.
void PlaceMsgBoxCloseButton(My_button* closeButton, int width);

// Sets the buttons' captions; an empty text leaves that caption unchanged.
void SetMsgBoxButtonTexts(MyButtonAlphaBack* okButton,
    MyButtonAlphaBack* cancelButton,
    const QString& okText,
    const QString& cancelText);
