#include "HeldJobRelease.h"

#include <QDateTime>
#include <QVector>

#include "HeldPrintJobs.h"
#include "LogData.h"
#include "VirtualPrinterJob.h"

// Short enough to stand whole on the login window's one message line.
const QString HeldJobRelease::WAITING_TEXT = QStringLiteral("%1 个打印任务将在登录后自动打印");
const QString HeldJobRelease::WAITING_FOR_LOGIN_TEXT
    = QStringLiteral("%1 个打印任务属于 %2，将在 %2 登录并设置默认打印机后自动打印");

namespace {

// So many jobs' releases of one sign-in are counted; a look lists far fewer held jobs, so the
// counts start again only after jobs beyond any look's have come and gone.
constexpr int MAX_COUNTED_RELEASES = 4096;

QString jobKeyOf(const platform::HeldPrintJob& job)
{
    return virtualprinter::schedulerJobKey(job.uuid, job.id);
}

bool isHeldForPrinter(const platform::HeldPrintJob& job)
{
    return job.stateMessage.startsWith(QString::fromUtf8(virtualprinter::HELD_FOR_PRINTER_START));
}

} // namespace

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

void HeldJobRelease::SetAccountCheck(Account account)
{
    m_account = std::move(account);
}

void HeldJobRelease::SetOwners(const HeldJobOwners& owners)
{
    m_owners = owners;
}

void HeldJobRelease::Start()
{
    QTimer::singleShot(0, this, &HeldJobRelease::Check);
    m_timer.start();
}

int HeldJobRelease::ReleaseAfterSignIn()
{
    m_released.clear();
    m_toldForOthers.clear();
    m_tellOwnWaits = true;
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
    QVector<platform::HeldPrintJob> waiting;
    if (!ListWaiting(&waiting)) {
        return 0;
    }
    if (!m_signedIn()) {
        TellSignedOut(waiting);
        return 0;
    }
    m_told.clear();
    return ReleaseWaiting(waiting);
}

bool HeldJobRelease::ListWaiting(QVector<platform::HeldPrintJob>* waiting)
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
        return false;
    }
    m_listFailing = false;
    QSet<QString> heldKeys;
    for (const platform::HeldPrintJob& job : held) {
        if (job.stateMessage.startsWith(QLatin1String(virtualprinter::HELD_MESSAGE_START))) {
            waiting->append(job);
            heldKeys.insert(jobKeyOf(job));
        }
    }
    m_owners.ForgetEnded(heldKeys, QDateTime::currentMSecsSinceEpoch());
    return true;
}

void HeldJobRelease::TellSignedOut(const QVector<platform::HeldPrintJob>& waiting)
{
    // The next sign-in releases everything again.
    m_released.clear();
    // Only the jobs that go at the sign-in: not those that wait for a printer.
    int count = 0;
    bool news = false;
    for (const platform::HeldPrintJob& job : waiting) {
        if (isHeldForPrinter(job)) {
            continue;
        }
        ++count;
        news = news || !m_told.contains(job.id);
        m_told.insert(job.id);
    }
    if (news) {
        LogData::instance()->WriteLog(
            QStringLiteral("@HeldJobRelease#%1 held jobs of the virtual printer wait for the sign-in").arg(count), 1);
        emit signal_jobs_wait_for_sign_in(WAITING_TEXT.arg(count));
    }
}

int HeldJobRelease::ReleaseWaiting(const QVector<platform::HeldPrintJob>& waiting)
{
    const QString account = m_account ? m_account() : QString();
    QHash<QString, QVector<int>> othersJobs;
    int released = 0;
    int ownWaiting = 0;
    // Asked once a look, and only when a job waits for it.
    int hasDefault = -1;
    for (const platform::HeldPrintJob& job : waiting) {
        // Held again after a release: the program did not get it then; tried again, bounded.
        if (m_released.value(job.id) >= MAX_RELEASES_PER_SIGN_IN) {
            continue;
        }
        // Held until its login has a default printer: released before, it would only be held
        // again, or go as another login's.
        if (isHeldForPrinter(job)) {
            const QString owner = m_owners.OwnerOf(jobKeyOf(job));
            if (!owner.isEmpty() && !HeldJobOwners::SameLogin(owner, account)) {
                othersJobs[owner].append(job.id);
                continue;
            }
            if (!DefaultPrinterNow(&hasDefault)) {
                ++ownWaiting;
                continue;
            }
        }
        released += Release(job) ? 1 : 0;
    }
    TellWaitingForOthers(othersJobs);
    // Told at the sign-in: a job printed later in it is told of by the intake itself.
    if (m_tellOwnWaits && ownWaiting > 0) {
        LogData::instance()->WriteLog(
            QStringLiteral("@HeldJobRelease#%1 held jobs wait for the default printer of the login").arg(ownWaiting),
            1);
        emit signal_jobs_wait_for_default_printer(ownWaiting);
    }
    m_tellOwnWaits = false;
    return released;
}

void HeldJobRelease::TellWaitingForOthers(const QHash<QString, QVector<int>>& byOwner)
{
    for (auto owner = byOwner.cbegin(); owner != byOwner.cend(); ++owner) {
        bool news = false;
        for (const int id : owner.value()) {
            news = news || !m_toldForOthers.contains(id);
            m_toldForOthers.insert(id);
        }
        if (news) {
            LogData::instance()->WriteLog(
                QStringLiteral("@HeldJobRelease#%1 held jobs wait for another login").arg(owner.value().size()), 1);
            emit signal_jobs_wait_for_login(WAITING_FOR_LOGIN_TEXT.arg(owner.value().size()).arg(owner.key()));
        }
    }
}

bool HeldJobRelease::Release(const platform::HeldPrintJob& job)
{
    QString error;
    // A release that failed is tried again at the next look.
    if (!jobs().release(job.id, &error)) {
        LogData::instance()->WriteLog(QStringLiteral("@HeldJobRelease#cannot release job %1 of the queue %2: %3")
                                          .arg(job.id)
                                          .arg(job.queue, error),
            2);
        return false;
    }
    if (m_released.size() >= MAX_COUNTED_RELEASES && !m_released.contains(job.id)) {
        m_released.clear();
    }
    ++m_released[job.id];
    LogData::instance()->WriteLog(
        QStringLiteral("@HeldJobRelease#released job %1 of the queue %2").arg(job.id).arg(job.queue), 1);
    return true;
}

bool HeldJobRelease::DefaultPrinterNow(int* known) const
{
    if (*known < 0) {
        *known = m_hasDefaultPrinter && m_hasDefaultPrinter() ? 1 : 0;
    }
    return *known == 1;
}
