#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One value bound to a "?" placeholder of a prepared statement. Values always travel as
// bound parameters, never inside the SQL text, so a quote or a "%2" in a printer code or an
// e-mail address is stored as it is and cannot change the statement.
struct StoreBindItem
{
    // Kinds of binding.
    static constexpr int TEXT = 0; // the text as text (an empty text is stored as '', not NULL)
    static constexpr int INTEGER = 1; // the text converted to a decimal integer

    QString text; // the value as text
    int kind = TEXT; // any kind other than TEXT or INTEGER is skipped when binding

    static StoreBindItem Text(const QString& value);
    static StoreBindItem Int(qint64 value);
};

// The n-th item fills the n-th "?" of the statement.
using StoreBindList = QList<StoreBindItem>;
