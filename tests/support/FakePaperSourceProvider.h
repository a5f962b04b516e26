#pragma once

#include <mutex>
#include <optional>

#include <QMap>
#include <QStringList>

#include "PaperSourceProvider.h"

// A PaperSourceProvider with the printers and sources set by the test; the names asked for
// are recorded. It installs itself as the process-wide provider for its lifetime.
class FakePaperSourceProvider final : public platform::PaperSourceProvider
{
public:
    FakePaperSourceProvider();
    ~FakePaperSourceProvider() override;
    Q_DISABLE_COPY_MOVE(FakePaperSourceProvider)

    std::optional<QList<int>> sources(const QString& printerName) override;

    void setSources(const QString& printerName, const QList<int>& sources);
    QStringList requests() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QList<int>> m_sources;
    QStringList m_requests;
};
