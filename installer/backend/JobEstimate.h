#pragma once

#include <functional>
#include <vector>

#include <QtGlobal>

#include "PrintJobPacking.h"

namespace backend {

// What the backend knows of a job's archive against the print service's upload limit, from the
// pages drawn and deflated so far, and the pages it draws next to know more. A job whose pages
// could pass the limit far even stored is sampled; one whose samples' mean puts it over half the
// limit is counted from then on: first a spread of its pages over the whole job, which refuses
// it when its estimate leaves no real doubt, then every page as it is drawn, which refuses it
// once what is counted passes the limit. The samples alone never refuse a job: they are too few
// to tell how the pages between them deflate.
class JobEstimate final
{
public:
    // The fewest pages a spread must hold to decide anything: fewer tell their doubt too roughly.
    static constexpr int MIN_SPREAD_PAGES = PrintJobPacking::MIN_SPREAD_PAGES;
    // A spread takes at most this share (1 / SPREAD_SHARE_DIVISOR) of the job's pages.
    static constexpr int SPREAD_SHARE_DIVISOR = PrintJobPacking::SPREAD_SHARE_DIVISOR;

    // uploadLimit 0: the program wrote none (an older one), which alone judges the archive.
    JobEstimate(int pages, qint64 uploadLimit);

    qint64 limit() const { return m_limit; }
    bool refused() const { return m_refused; }
    // Whether each page drawn from now on is counted.
    bool counting() const { return m_counting; }
    // For a refusal: the archive's bytes as the job is told them, and whether they are an
    // estimate ("estimated") or the counted pages at their average ("counted").
    qint64 refusalBytes() const { return m_refusalBytes; }
    bool estimated() const { return m_estimated; }
    int countedPages() const { return m_countedPages; }

    // The pages to sample, for a job whose pages stored as they are could take storedAtMost in
    // the archive; none when that cannot pass the limit far, or the job has no limit.
    std::vector<int> samplePages(qint64 storedAtMost) const;
    // Takes what each sampled page takes in the archive: the job is counted from now on when
    // their mean puts it over half the limit.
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

    // Counts drawn pages: what each takes in the archive.
    void count(const std::vector<qint64>& pages);

private:
    void refuse(qint64 bytes, bool estimated);

    const int m_pages;
    const qint64 m_limit;
    bool m_refused = false;
    bool m_counting = false;
    qint64 m_counted = 0; // what the counted pages take in the archive
    int m_countedPages = 0;
    qint64 m_refusalBytes = 0;
    bool m_estimated = false;
};

} // namespace backend
