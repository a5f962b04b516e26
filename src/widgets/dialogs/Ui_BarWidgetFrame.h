#pragma once

#include <QString>
#include <QWidget>

class C_WidgetBar;
class MyButtonAlphaBack;
class QGridLayout;
class QLabel;

// A fixed-size popup frame: picture bars at the top (prefix + "top_") and bottom (prefix +
// "bottom_"), thin grey side borders, a title over the top bar and a Save / Close button pair
// over the bottom bar. A derived frame puts its content in with SetContentWidget and does its
// work in OnConfirm, which Save runs after hiding the frame. Close only hides it.
class Ui_BarWidgetFrame : public QWidget
{
    Q_OBJECT

public:
    Ui_BarWidgetFrame(int width, int height, const QString& title, const QString& imagePrefix, QWidget* parent);
    Q_DISABLE_COPY_MOVE(Ui_BarWidgetFrame)

    // The title shortened to 60 width units (a Chinese character counts two), "..." when cut.
    void SetTitle(const QString& title);
    // Puts the widget between the two side borders.
    void SetContentWidget(QWidget* widget);
    void SetOkButtonHidden(bool hidden);

    QLabel* TitleLabel() const;
    MyButtonAlphaBack* SaveButton() const;
    MyButtonAlphaBack* CloseButton() const;

    virtual void OnConfirm() = 0;

public slots:
    void slot_mbtn_ok_clicked();
    void slot_mbtn_close_clicked();

private:
    MyButtonAlphaBack* NewFrameButton(const QString& text);

    QGridLayout* m_mainGrid = nullptr;
    QGridLayout* m_middleGrid = nullptr;
    C_WidgetBar* m_topBar = nullptr;
    C_WidgetBar* m_bottomBar = nullptr;
    QWidget* m_leftBorder = nullptr;
    QWidget* m_rightBorder = nullptr;
    QLabel* m_titleLabel = nullptr;
    MyButtonAlphaBack* m_saveButton = nullptr;
    MyButtonAlphaBack* m_closeButton = nullptr;
    QWidget* m_parent;
    QString m_title;
    QString m_imagePrefix;
    int m_width;
    int m_height;
};
