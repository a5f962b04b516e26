#include "HeldJobRelease.h"

#include <QVector>

#include "HeldPrintJobs.h"
#include "LogData.h"
#include "VirtualPrinterJob.h"

// Short enough to stand whole on the login window's one message line.
const QString HeldJobRelease::WAITING_TEXT = QStringLiteral("%1 个打印任务将在登录后自动打印");

HeldJobRelease::HeldJobRelease(SignedIn signedIn, QObject* parent)
    : QObject(parent)
    , m_signedIn(std::move(signedIn))
{
    m_timer.setInterval(CHECK_INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, &HeldJobRelease::Check);
}

HeldJobRelease::HeldJobRelease(platform::HeldPrintJobs& jobs, SignedIn signedIn, QObject* parent)
    : HeldJobRelease(std::move(signedIn), parent)
{
    m_jobs = &jobs;
}

platform::HeldPrintJobs& HeldJobRelease::jobs() const
{
    return m_jobs != nullptr ? *m_jobs : platform::heldPrintJobs();
}

HeldJobRelease::~HeldJobRelease() = default;

void HeldJobRelease::SetCheckInterval(int milliseconds)
{
    m_timer.setInterval(milliseconds);
}

void HeldJobRelease::SetDefaultPrinterCheck(HasDefaultPrinter hasDefault)
{
    m_hasDefaultPrinter = std::move(hasDefault);
}

void HeldJobRelease::Start()
{
    QTimer::singleShot(0, this, &HeldJobRelease::Check);
    m_timer.start();
}

int HeldJobRelease::ReleaseAfterSignIn()
{
    m_released.clear();
    return Check();
}

int HeldJobRelease::ReleaseAfterIntakeBound()
{
    // Released up to the bound while no port was the program's, a job had no chance yet.
    m_released.clear();
    return Check();
}

int HeldJobRelease::Check()
{
    QVector<platform::HeldPrintJob> held;
    QString error;
    if (!jobs().list(&held, &error)) {
        // Once until it works again, not at every look: a machine may have no scheduler at all.
        if (!m_listFailing) {
            LogData::instance()->WriteLog(
                QStringLiteral("@HeldJobRelease#cannot list the held jobs of the virtual printer: %1").arg(error), 2);
        }
        m_listFailing = true;
        return 0;
    }
    m_listFailing = false;
    QVector<platform::HeldPrintJob> waiting;
    for (const platform::HeldPrintJob& job : held) {
        if (job.stateMessage.startsWith(QLatin1String(virtualprinter::HELD_MESSAGE_START))) {
            waiting.append(job);
        }
    }

    if (!m_signedIn()) {
        // The next sign-in releases everything again.
        m_released.clear();
        bool news = false;
        for (const platform::HeldPrintJob& job : waiting) {
            news = news || !m_told.contains(job.id);
            m_told.insert(job.id);
        }
        if (news) {
            LogData::instance()->WriteLog(
                QStringLiteral("@HeldJobRelease#%1 held jobs of the virtual printer wait for the sign-in")
                    .arg(waiting.size()),
                2);
            emit signal_jobs_wait_for_sign_in(WAITING_TEXT.arg(waiting.size()));
        }
        return 0;
    }

    m_told.clear();
    int released = 0;
    // Asked once a look, and only when a job waits for it.
    int hasDefault = -1;
    for (const platform::HeldPrintJob& job : waiting) {
        // Held again after a release: the program did not get it then; tried again, bounded.
        if (m_released.value(job.id) >= MAX_RELEASES_PER_SIGN_IN) {
            continue;
        }
        // Held until there is a default printer: released before, it would only be held again.
        if (job.stateMessage.startsWith(QString::fromUtf8(virtualprinter::HELD_FOR_PRINTER_START))) {
            if (hasDefault < 0) {
                hasDefault = m_hasDefaultPrinter && m_hasDefaultPrinter() ? 1 : 0;
            }
            if (hasDefault == 0) {
                continue;
            }
        }
        // A release that failed is tried again at the next look.
        if (jobs().release(job.id, &error)) {
            ++m_released[job.id];
            ++released;
            LogData::instance()->WriteLog(
                QStringLiteral("@HeldJobRelease#released job %1 of the queue %2").arg(job.id).arg(job.queue), 1);
        } else {
            LogData::instance()->WriteLog(QStringLiteral("@HeldJobRelease#cannot release job %1 of the queue %2: %3")
                                              .arg(job.id)
                                              .arg(job.queue, error),
                2);
        }
    }
    return released;
}
