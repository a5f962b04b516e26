#pragma once

#include <mutex>

#include <QList>
#include <QStringList>
#include <QUrl>

#include "UrlOpener.h"

// A UrlOpener that records what it is asked to open and answers with a set result.
// It installs itself as the process-wide opener for its lifetime.
class RecordingUrlOpener final : public platform::UrlOpener
{
public:
    RecordingUrlOpener();
    ~RecordingUrlOpener() override;
    Q_DISABLE_COPY_MOVE(RecordingUrlOpener)

    bool openUrl(const QUrl& url) override;
    bool showInFolder(const QString& filePath) override;

    void setResult(bool result);
    QList<QUrl> openedUrls() const;
    QStringList shownFiles() const;

private:
    mutable std::mutex m_mutex;
    bool m_result = true;
    QList<QUrl> m_openedUrls;
    QStringList m_shownFiles;
};
