/*
 * Holds one special-settings record by value and gives it equality and a QDataStream form. The
 * stream operators write and read the six fields in one fixed order, and reading rebuilds the
 * whole record through the constructor.
 */
#include "Printer_SpecialSetting_Model.h"

#include <QDataStream>

Printer_SpecialSetting_Model::Printer_SpecialSetting_Model(const QString& firstText,
    const QString& secondText,
    qint32 firstNumber,
    qint32 secondNumber,
    double factor,
    bool flag)
    : m_firstText(firstText)
    , m_secondText(secondText)
    , m_firstNumber(firstNumber)
    , m_secondNumber(secondNumber)
    , m_factor(factor)
    , m_flag(flag)
{
}

bool Printer_SpecialSetting_Model::operator==(const Printer_SpecialSetting_Model& other) const
{
    // The factors are compared as 1.0 plus each factor because qFuzzyCompare cannot compare
    // against 0.0; so 0.0 and 1e-15, for instance, count as equal.
    return m_firstText == other.m_firstText && m_secondText == other.m_secondText
        && m_firstNumber == other.m_firstNumber && m_secondNumber == other.m_secondNumber
        && qFuzzyCompare(1.0 + m_factor, 1.0 + other.m_factor) && m_flag == other.m_flag;
}

QDataStream& operator<<(QDataStream& stream, const Printer_SpecialSetting_Model& model)
{
    stream << model.firstText() << model.secondText() << model.firstNumber() << model.secondNumber()
           << model.factor() << model.flag();
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Printer_SpecialSetting_Model& model)
{
    // The fields are read into locals and model is replaced whatever the stream status turns out
    // to be, so the caller has to check that status.
    QString firstText;
    QString secondText;
    qint32 firstNumber = 0;
    qint32 secondNumber = 0;
    double factor = 0.0;
    bool flag = false;
    stream >> firstText >> secondText >> firstNumber >> secondNumber >> factor >> flag;
    model = Printer_SpecialSetting_Model(firstText, secondText, firstNumber, secondNumber, factor, flag);
    return stream;
}
