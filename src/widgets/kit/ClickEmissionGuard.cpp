/*
 * Runs the given emissions inside a try block and sends any exception to one helper, which writes
 * to standard output and then to the log at level 2.
 */
#include "ClickEmissionGuard.h"

#include <exception>
#include <iostream>

#include <QString>

#include "LogData.h"

namespace {

void ReportCaught(const QString& where, const QString& reason)
{
    std::cout << "catch_error" << std::endl;
    // Logging must not throw out of the handler either.
    try {
        LogData::instance()->WriteLog(QStringLiteral("@%1#catch_error %2").arg(where, reason), 2);
    } catch (...) {
    }
}

} // namespace

bool GuardClickEmissions(const QString& where, const std::function<void()>& emissions)
{
    try {
        emissions();
        return true;
    } catch (const std::exception& error) {
        // The reason from what() is read as UTF-8; other thrown types get a fixed reason.
        ReportCaught(where, QString::fromUtf8(error.what()));
    } catch (...) {
        ReportCaught(where, QStringLiteral("unknown exception"));
    }
    return false;
}
