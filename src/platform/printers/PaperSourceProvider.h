#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// The paper sources (input trays) of a printer of this computer: the Linux counterpart of the
// bins a Windows printer driver reports. A source is a number of Qt's QPrinter::PaperSource
// (the numbers the printer settings store and name); a tray that has no such number gets one
// of its own from CUSTOM_SOURCE_BASE up, in the order the printer lists its trays.
namespace platform {

namespace PaperSourceNumber {
    // The values of QPrinter::PaperSource (Qt 5), which this layer does not link.
    constexpr int Upper = 0; // QPrinter::OnlyOne
    constexpr int Lower = 1;
    constexpr int Middle = 2;
    constexpr int Manual = 3;
    constexpr int Envelope = 4;
    constexpr int EnvelopeManual = 5;
    constexpr int Auto = 6;
    constexpr int Tractor = 7;
    constexpr int SmallFormat = 8;
    constexpr int LargeFormat = 9;
    constexpr int LargeCapacity = 10;
    constexpr int Cassette = 11;
    constexpr int FormSource = 12;
} // namespace PaperSourceNumber

// The first number given to a tray without a QPrinter number (as Windows' first driver bin).
constexpr int CUSTOM_SOURCE_BASE = 256;

// Numbers for the tray keywords of one printer, in their order. A keyword is compared without
// regard to case, "-", "_" and blanks, so the PPD's InputSlot names ("Upper", "Tray1",
// "LargeCapacity") and IPP's media-source names ("top", "tray-1", "large-capacity") meet the
// same number. A keyword without a number, or whose number an earlier tray already took, gets
// the next custom number; a repeated keyword is listed once.
QList<int> PaperSourceNumbers(const QStringList& keywords);

class PaperSourceProvider
{
public:
    virtual ~PaperSourceProvider() = default;

    // The paper sources of the named printer; no value when the print system does not know
    // the printer (or cannot be reached), an empty list when it knows no trays of it. Any
    // thread; may wait for the print system.
    virtual std::optional<QList<int>> sources(const QString& printerName) = 0;
};

PaperSourceProvider& paperSourceProvider();
void setPaperSourceProvider(PaperSourceProvider* provider); // not owned; nullptr restores the default

} // namespace platform
