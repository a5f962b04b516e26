/*
 * Turns a printer's tray keywords into paper source numbers and gives access to the process's
 * provider, a CupsPaperSourceProvider by default. PaperSourceNumbers normalises each keyword,
 * skips repeats, looks it up in a fixed table and falls back to numbers counting up from
 * CUSTOM_SOURCE_BASE.
 */
#include "PaperSourceProvider.h"

#include <QHash>

#include "CupsPaperSourceProvider.h"
#include "Overridable.h"

namespace platform {

namespace {

    // Keywords in their compared form: lower case, without "-", "_" and blanks.
    QString comparedForm(const QString& keyword)
    {
        QString form = keyword.toLower();
        form.remove(QLatin1Char('-'));
        form.remove(QLatin1Char('_'));
        form.remove(QLatin1Char(' '));
        return form;
    }

    const QHash<QString, int>& knownKeywords()
    {
        using namespace PaperSourceNumber;
        // Built once on first use, which C++ makes thread-safe. Several keywords share a number:
        // top and tray1 both mean Upper.
        static const QHash<QString, int> table = {
            { QStringLiteral("upper"), Upper },
            { QStringLiteral("top"), Upper },
            { QStringLiteral("tray1"), Upper },
            { QStringLiteral("onlyone"), Upper },
            { QStringLiteral("lower"), Lower },
            { QStringLiteral("bottom"), Lower },
            { QStringLiteral("middle"), Middle },
            { QStringLiteral("manual"), Manual },
            { QStringLiteral("manualfeed"), Manual },
            { QStringLiteral("envelope"), Envelope },
            { QStringLiteral("envmanual"), EnvelopeManual },
            { QStringLiteral("envelopemanual"), EnvelopeManual },
            { QStringLiteral("manualenvelope"), EnvelopeManual },
            { QStringLiteral("auto"), Auto },
            { QStringLiteral("autoselect"), Auto },
            { QStringLiteral("tractor"), Tractor },
            { QStringLiteral("smallformat"), SmallFormat },
            { QStringLiteral("largeformat"), LargeFormat },
            { QStringLiteral("largecapacity"), LargeCapacity },
            { QStringLiteral("cassette"), Cassette },
            { QStringLiteral("formsource"), FormSource },
        };
        return table;
    }

} // namespace

// For "Upper", "tray-1", "Manual", "Foo": upper gives 0, tray1 is also Upper but 0 is taken so it
// gets 256, manual gives 3, and foo gives 257.
QList<int> PaperSourceNumbers(const QStringList& keywords)
{
    QList<int> numbers;
    QStringList seen;
    int nextCustom = CUSTOM_SOURCE_BASE;
    for (const QString& keyword : keywords) {
        const QString form = comparedForm(keyword);
        // Repeats are found in normalised form, so "Tray-1" after "tray1" is dropped rather than
        // numbered.
        if (seen.contains(form)) {
            continue;
        }
        seen.append(form);
        const auto known = knownKeywords().constFind(form);
        // A number already taken gives the next custom one, so no two trays share a number.
        if (known != knownKeywords().constEnd() && !numbers.contains(known.value())) {
            numbers.append(known.value());
        } else {
            numbers.append(nextCustom++);
        }
    }
    return numbers;
}

PaperSourceProvider& paperSourceProvider()
{
    return Overridable<PaperSourceProvider, CupsPaperSourceProvider>::get();
}

void setPaperSourceProvider(PaperSourceProvider* provider)
{
    Overridable<PaperSourceProvider, CupsPaperSourceProvider>::set(provider);
}

} // namespace platform
