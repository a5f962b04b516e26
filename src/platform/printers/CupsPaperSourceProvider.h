#pragma once

#include <optional>

#include <QStringList>

#include "PaperSourceProvider.h"

namespace platform {

// The paper sources of a CUPS queue: the choices of its PPD's InputSlot option, or, for a
// queue without a PPD (driverless printers), the printer's media-source-supported values.
// Every call opens a connection of its own with a time limit, like CupsPrinterCatalog.
class CupsPaperSourceProvider final : public PaperSourceProvider
{
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;

    enum class Lookup
    {
        PpdThenIpp, // what sources() uses
        IppOnly,
    };

    explicit CupsPaperSourceProvider(int timeoutMs = DEFAULT_TIMEOUT_MS);
    Q_DISABLE_COPY_MOVE(CupsPaperSourceProvider)

    std::optional<QList<int>> sources(const QString& printerName) override;

    // The tray keywords as CUPS names them, in its order; no value when the server does not
    // know the queue or cannot be reached.
    std::optional<QStringList> trayKeywords(const QString& printerName, Lookup lookup = Lookup::PpdThenIpp);

private:
    const int m_timeoutMs;
};

} // namespace platform
