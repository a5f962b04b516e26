#pragma once

#include <QString>
#include <QtGlobal>

class QDataStream;

// One record of the printer special settings store: two texts, two numbers, a factor and a
// flag, kept by value. What they mean to printing is not settled yet; nothing reads them.
class Printer_SpecialSetting_Model
{
public:
    Printer_SpecialSetting_Model() = default;
    Printer_SpecialSetting_Model(const QString& firstText,
        const QString& secondText,
        qint32 firstNumber,
        qint32 secondNumber,
        double factor,
        bool flag);

    QString firstText() const { return m_firstText; }
    QString secondText() const { return m_secondText; }
    qint32 firstNumber() const { return m_firstNumber; }
    qint32 secondNumber() const { return m_secondNumber; }
    double factor() const { return m_factor; }
    bool flag() const { return m_flag; }

    void setFirstText(const QString& text) { m_firstText = text; }
    void setFirstNumber(qint32 number) { m_firstNumber = number; }
    void setSecondNumber(qint32 number) { m_secondNumber = number; }
    void setFactor(double factor) { m_factor = factor; }

    bool operator==(const Printer_SpecialSetting_Model& other) const;
    bool operator!=(const Printer_SpecialSetting_Model& other) const { return !(*this == other); }

private:
    QString m_firstText;
    QString m_secondText;
    qint32 m_firstNumber = 0;
    qint32 m_secondNumber = 0;
    double m_factor = 0.0;
    bool m_flag = false;
};

// The record in the store's file: both texts, both numbers (signed 32 bits), the factor (an
// 8-byte double) and the flag (one byte), in that order, as QDataStream writes them.
QDataStream& operator<<(QDataStream& stream, const Printer_SpecialSetting_Model& model);
QDataStream& operator>>(QDataStream& stream, Printer_SpecialSetting_Model& model);
