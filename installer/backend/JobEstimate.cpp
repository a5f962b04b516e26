#include "JobEstimate.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "PrintJobPacking.h"
#include "VirtualPrinterJob.h"

namespace backend {

JobEstimate::JobEstimate(int pages, qint64 uploadLimit)
    : m_pages(pages)
    , m_limit(uploadLimit)
{
}

void JobEstimate::refuse(qint64 bytes, bool estimated)
{
    m_refused = true;
    m_nearLimit = false;
    m_refusalBytes = bytes;
    m_estimated = estimated;
}

std::vector<int> JobEstimate::samplePages(qint64 storedAtMost) const
{
    if (m_limit <= 0 || !PrintJobPacking::FarOverUploadLimit(storedAtMost, m_limit)) {
        return {};
    }
    return PrintJobPacking::EstimateSamplePages(m_pages);
}

void JobEstimate::takeSamples(const std::vector<qint64>& sampled)
{
    // The samples count as any page drawn.
    count(sampled);
    if (m_refused || sampled.empty()) {
        return;
    }
    // Eight pages tell the rest of the job roughly: the pages between them may all be lighter (a
    // quarter of the job text among photographs) or heavier. They refuse it only when they leave
    // no doubt: the job at their mean passes the limit by half again beyond four standard errors
    // of that mean as their own differences give it (a photo album far over the limit). A job
    // whose samples' mean puts it over half the limit may pass it, and has its spread drawn next:
    // the spread refuses it beyond doubt, its counted pages once they pass the limit.
    const double n = double(sampled.size());
    double sum = 0;
    for (const qint64 bytes : sampled) {
        sum += double(bytes);
    }
    const double mean = sum / n;
    double squares = 0;
    for (const qint64 bytes : sampled) {
        squares += (double(bytes) - mean) * (double(bytes) - mean);
    }
    const double error = sampled.size() > 1 ? std::sqrt(squares / (n - 1) / n) : mean;
    const double estimate = mean * m_pages;
    const double least = (mean - SAMPLE_DOUBT_ERRORS * error) * m_pages;
    if (least > double(m_limit) * SAMPLES_REFUSE_FROM) {
        refuse(qint64(std::min(estimate, double(virtualprinter::MAX_FIGURE))), true);
        return;
    }
    m_nearLimit = estimate > double(m_limit) / 2;
}

std::vector<int> JobEstimate::spreadPages(const std::function<qint64(int page)>& imageBytes,
    qint64 stepBytes,
    const std::vector<int>& drawn) const
{
    const auto isDrawn = [&drawn](int page) { return std::binary_search(drawn.begin(), drawn.end(), page); };
    const auto undrawn = [&](const std::vector<int>& pages) {
        std::vector<int> left;
        std::copy_if(pages.begin(), pages.end(), std::back_inserter(left), [&](int page) { return !isDrawn(page); });
        return left;
    };
    const auto imagesOf = [&imageBytes](const std::vector<int>& pages) {
        qint64 bytes = 0;
        for (const int page : pages) {
            bytes += imageBytes(page);
        }
        return bytes;
    };
    std::vector<int> every(size_t(std::max(0, m_pages)));
    std::iota(every.begin(), every.end(), 1);
    if (imagesOf(undrawn(every)) <= stepBytes) {
        return {};
    }
    // The most pages whose images fit the step, spread over the whole job: their images grow
    // with their number (about), so halving finds it in a few rounds.
    int low = 0;
    int high = m_pages / SPREAD_SHARE_DIVISOR;
    std::vector<int> spread;
    while (low < high) {
        const int count = low + (high - low + 1) / 2;
        std::vector<int> pages = undrawn(PrintJobPacking::SpreadPages(m_pages, count));
        if (imagesOf(pages) <= stepBytes) {
            low = count;
            spread = std::move(pages);
        } else {
            high = count - 1;
        }
    }
    return int(spread.size()) < MIN_SPREAD_PAGES ? std::vector<int>() : spread;
}

void JobEstimate::takeSpread(const std::vector<qint64>& spread)
{
    count(spread);
    if (m_refused || spread.empty()) {
        return;
    }
    qint64 doubt = 0;
    const qint64 estimate = PrintJobPacking::ArchiveBytesFromSpread(m_counted, m_countedPages, spread, m_pages, &doubt);
    if (PrintJobPacking::OverUploadLimitBeyondDoubt(estimate, doubt, m_limit)) {
        refuse(estimate, true);
    }
}

void JobEstimate::count(const std::vector<qint64>& pages)
{
    if (m_limit <= 0 || m_refused) {
        return;
    }
    for (const qint64 page : pages) {
        m_counted += page;
        ++m_countedPages;
    }
    if (m_counted > m_limit) {
        // The pages not drawn yet at the counted pages' average, unless all are counted.
        refuse(std::max(m_counted, qint64(double(m_counted) * m_pages / double(m_countedPages))), false);
    }
}

} // namespace backend
