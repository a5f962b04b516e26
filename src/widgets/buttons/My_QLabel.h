#pragma once

#include <QLabel>

// A label that takes no mouse events at all: they go to whatever lies below it.
class My_QLabel : public QLabel
{
    Q_OBJECT

public:
    explicit My_QLabel(QWidget* parent = nullptr);
    ~My_QLabel() override;
    Q_DISABLE_COPY_MOVE(My_QLabel)
};
