#pragma once

#include <functional>
#include <vector>

#include <QtGlobal>

#include "PrintJobPacking.h"

namespace backend {

// What the backend knows of a job's archive against the print service's upload limit, from the
// pages drawn and deflated so far, and the pages it draws next to know more. Every page drawn is
// counted at the exact bytes it takes in the archive, and the job is refused once what is counted
// passes the limit. A job whose pages could pass the limit far even stored is sampled first: its
// samples refuse it when they leave no doubt (far over the limit, beyond what their own
// differences allow); one whose samples' mean puts it over half the limit has a spread of its
// pages over the whole job drawn next, which refuses it when its estimate leaves no real doubt.
class JobEstimate final
{
public:
    // The fewest pages a spread must hold to decide anything: fewer tell their doubt too roughly.
    static constexpr int MIN_SPREAD_PAGES = PrintJobPacking::MIN_SPREAD_PAGES;
    // A spread takes at most this share (1 / SPREAD_SHARE_DIVISOR) of the job's pages.
    static constexpr int SPREAD_SHARE_DIVISOR = PrintJobPacking::SPREAD_SHARE_DIVISOR;
    // The samples refuse a job when, less this many standard errors of their mean, they put it
    // over the limit times SAMPLES_REFUSE_FROM: the pages between them may deflate otherwise.
    static constexpr double SAMPLE_DOUBT_ERRORS = 4;
    static constexpr double SAMPLES_REFUSE_FROM = 1.5;

    // uploadLimit 0: the program wrote none (an older one), which alone judges the archive.
    JobEstimate(int pages, qint64 uploadLimit);

    qint64 limit() const { return m_limit; }
    bool refused() const { return m_refused; }
    // Whether the job is near enough the limit for its spread to be drawn next.
    bool nearLimit() const { return m_nearLimit; }
    // For a refusal: the archive's bytes as the job is told them, and whether they are an
    // estimate ("estimated") or the counted pages at their average ("counted").
    qint64 refusalBytes() const { return m_refusalBytes; }
    bool estimated() const { return m_estimated; }
    int countedPages() const { return m_countedPages; }

    // The pages to sample, for a job whose pages stored as they are could take storedAtMost in
    // the archive; none when that cannot pass the limit far, or the job has no limit.
    std::vector<int> samplePages(qint64 storedAtMost) const;
    // Takes what each sampled page takes in the archive and counts them: the job is refused when
    // they leave no doubt that it passes the limit, and its spread is drawn next (nearLimit())
    // when their mean puts it over half the limit.
    void takeSamples(const std::vector<qint64>& sampled);

    // For a counted job, the pages of its spread: one in each stretch of the job, as many as
    // fit one step of stepBytes of page images (imageBytes of each page) without the pages
    // drawn already (drawn, sorted), and at most a SPREAD_SHARE_DIVISOR-th of the job. None
    // when the pages still to draw fit one step anyway, or when fewer than MIN_SPREAD_PAGES fit.
    std::vector<int> spreadPages(const std::function<qint64(int page)>& imageBytes,
        qint64 stepBytes,
        const std::vector<int>& drawn) const;
    // Takes what each spread page takes in the archive, in the order of the pages.
    void takeSpread(const std::vector<qint64>& spread);

    // Counts drawn pages: what each takes in the archive. Nothing for a job without a limit.
    void count(const std::vector<qint64>& pages);

private:
    void refuse(qint64 bytes, bool estimated);

    const int m_pages;
    const qint64 m_limit;
    bool m_refused = false;
    bool m_nearLimit = false; // its spread is drawn next
    qint64 m_counted = 0; // what the counted pages take in the archive
    int m_countedPages = 0;
    qint64 m_refusalBytes = 0;
    bool m_estimated = false;
};

} // namespace backend
