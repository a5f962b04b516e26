/*
 * Reads the ctest entry's environment: its name, the k/n share of table rows it runs, and whether
 * a fixture's gate variable is set there.
 */
#include "TestEntry.h"

#include <QStringList>

namespace testentry {

QString name()
{
    return qEnvironmentVariable("TAVRIN_TEST_ENTRY");
}

bool rows(Rows* rows, QString* error)
{
    *rows = Rows();
    const QString text = qEnvironmentVariable("TAVRIN_TEST_ROWS");
    if (text.isEmpty()) {
        return true;
    }
    const QStringList parts = text.split(QLatin1Char('/'));
    bool indexOk = false;
    bool countOk = false;
    const int index = parts.value(0).toInt(&indexOk);
    const int count = parts.value(1).toInt(&countOk);
    // Accepts only two integers with 0 <= k < n; "1/3" gives index 1 and count 3, so rows 1, 4, 7
    // and so on run.
    if (parts.size() != 2 || !indexOk || !countOk || count < 1 || index < 0 || index >= count) {
        *error = QStringLiteral("TAVRIN_TEST_ROWS must be k/n with 0 <= k < n, not \"%1\"").arg(text);
        return false;
    }
    rows->index = index;
    rows->count = count;
    return true;
}

Gate gate(const char* variable)
{
    if (!qEnvironmentVariableIsEmpty(variable)) {
        return Gate::Open;
    }
    return name().isEmpty() ? Gate::Skip : Gate::Misplaced;
}

} // namespace testentry
