#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "JobDrawing.h"
#include "JobEstimate.h"
#include "PrintJobLimits.h"
#include "PrintJobPacking.h"

namespace {

// A colour Letter page at 150 dpi, as the backend measures its image.
constexpr qint64 PAGE_IMAGE_BYTES = 3828LL * 1651;
constexpr qint64 STEP_BYTES = backend::JobDrawing::RENDER_STEP_BYTES;
constexpr qint64 LIMIT = MAX_UPLOAD_BYTES;

// How a job's pages compare with each other in the archive; scaled to the job's archive.
using Shape = std::function<double(int page, int pages)>;

struct Document
{
    std::string name;
    int pages = 1200;
    Shape shape;
    // The least share of the limit over which the job is refused within one step: the more its
    // pages differ from their neighbours, the more doubt its spread leaves.
    double refusedWithinAStepFrom = 1.03;
    double noise = 0.1; // each page off its shape by up to this share, at random
};

// What each page of the document takes in the archive, together archiveBytes.
std::vector<qint64> pageBytes(const Document& document, qint64 archiveBytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> off(-document.noise, document.noise);
    std::vector<double> weights;
    double total = 0;
    for (int page = 1; page <= document.pages; ++page) {
        weights.push_back(document.shape(page, document.pages) * (1 + off(random)));
        total += weights.back();
    }
    std::vector<qint64> bytes;
    for (const double weight : weights) {
        bytes.push_back(qint64(weight * double(archiveBytes) / total));
    }
    return bytes;
}

// How the backend's estimate ends for a job of these pages: refused or not, and at which of
// its renders: 0 the samples, 1 the spread, then each step of the rest counted.
struct Outcome
{
    bool refused = false;
    int render = 0;
    int drawn = 0; // the pages drawn by then
};

// The most pages one step draws.
constexpr int STEP_PAGES = int(STEP_BYTES / PAGE_IMAGE_BYTES);

Outcome judge(const std::vector<qint64>& bytes)
{
    const int pages = int(bytes.size());
    backend::JobEstimate estimate(pages, LIMIT);
    const auto bytesOf = [&bytes](const std::vector<int>& drawn) {
        std::vector<qint64> taken;
        for (const int page : drawn) {
            taken.push_back(bytes[size_t(page - 1)]);
        }
        return taken;
    };
    const std::vector<int> samples
        = estimate.samplePages(pages * PrintJobPacking::ArchiveBytesAtMost(PAGE_IMAGE_BYTES + 54));
    std::vector<int> drawn = samples;
    estimate.takeSamples(bytesOf(samples));
    Outcome outcome;
    outcome.drawn = int(drawn.size());
    if (estimate.refused()) {
        outcome.refused = true;
        return outcome;
    }
    outcome.render = 1;
    if (estimate.nearLimit()) {
        const std::vector<int> spread
            = estimate.spreadPages([](int) { return PAGE_IMAGE_BYTES; }, STEP_BYTES, drawn);
        drawn.insert(drawn.end(), spread.begin(), spread.end());
        std::sort(drawn.begin(), drawn.end());
        estimate.takeSpread(bytesOf(spread));
        outcome.drawn = int(drawn.size());
    }
    std::vector<int> step;
    for (int page = 1; page <= pages && !estimate.refused(); ++page) {
        if (!std::binary_search(drawn.begin(), drawn.end(), page)) {
            step.push_back(page);
        }
        if (int(step.size()) * PAGE_IMAGE_BYTES + PAGE_IMAGE_BYTES > STEP_BYTES || page == pages) {
            ++outcome.render;
            outcome.drawn += int(step.size());
            estimate.count(bytesOf(step));
            step.clear();
        }
    }
    outcome.refused = estimate.refused();
    return outcome;
}

// Whether the page is sampled by the estimate of a job of that many pages.
bool sampled(int page, int pages)
{
    const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(pages);
    return std::binary_search(samples.begin(), samples.end(), page);
}

// Photographs, but for a quarter of the pages, text in four sections, each in the middle of
// every other gap between the samples: the samples see photographs alone.
double textBetweenTheSamples(int page, int pages)
{
    const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(pages);
    const int section = pages / 16;
    for (size_t gap = 0; gap + 1 < samples.size(); gap += 2) {
        const int first = (samples[gap] + samples[gap + 1] - section) / 2;
        if (page >= first && page < first + section) {
            return 0.05;
        }
    }
    return 1.0;
}

// The documents people print, as their pages compare in the archive.
std::vector<Document> documents()
{
    std::vector<Document> kinds = {
        { "uniform", 1200, [](int, int) { return 1.0; } },
        { "uniform, 400 pages", 400, [](int, int) { return 1.0; } },
        { "uniform, 2000 pages", 2000, [](int, int) { return 1.0; } },
        { "front-heavy: the first quarter 2.5 times the rest",
            1200,
            [](int page, int pages) { return page <= pages / 4 ? 2.5 : 1.0; } },
        { "back-heavy: the last quarter 2.5 times the rest",
            1200,
            [](int page, int pages) { return page > pages * 3 / 4 ? 2.5 : 1.0; } },
        // Its front the denser, as the job an early spread cut to its front overestimated.
        { "colour, 1,200 pages, lighter page by page",
            1200,
            [](int page, int pages) { return 1.6 - double(page) / pages; } },
        { "photo cover and back",
            1200,
            [](int page, int pages) { return page <= 2 || page > pages - 2 ? 25.0 : 1.0; },
            1.10 },
        // The spread meets one of the photographs, which could as well be one page in seven.
        { "photo cover of four pages on text", 1200, [](int page, int) { return page <= 4 ? 25.0 : 1.0; }, 1.35 },
        // Pages that owe nothing to their neighbours, three times apart at most.
        { "independent pages", 1200, [](int, int) { return 1.0; }, 1.20, 0.5 },
        // Every page the samples miss twice as dense as theirs: the samples put the job between
        // half the limit and the limit, and only its spread or its count tell it is over.
        { "dense pages the samples miss",
            1200,
            [](int page, int pages) { return sampled(page, pages) ? 1.0 : 2.0; },
            1.03,
            0.0 },
    };
    // Text sections the samples miss: the samples alone would put a job of photographs at 99 %
    // of the limit at 130 % of it.
    for (const int pages : { 80, 160, 240, 400 }) {
        kinds.push_back({ "a quarter text between the samples, " + std::to_string(pages) + " pages",
            pages,
            textBetweenTheSamples,
            1.20 });
    }
    // A chapter or a form that opens with a page three times as dense, every so many pages.
    for (int period = 2; period <= 37; ++period) {
        kinds.push_back({ "periodic, every " + std::to_string(period) + " pages",
            1200,
            [period](int page, int) { return page % period == 1 % period ? 3.0 : 1.0; },
            1.20 });
    }
    return kinds;
}

// However its pages lie, a job whose archive fits the limit is never refused: not by its samples,
// not by its spread, not as it is counted.
TEST(JobEstimate, AJobJustUnderTheLimitIsNeverRefused)
{
    for (const Document& document : documents()) {
        for (const double share : { 0.95, 0.97, 0.99, 0.999 }) {
            for (unsigned seed = 1; seed <= 20; ++seed) {
                const Outcome outcome = judge(pageBytes(document, qint64(share * LIMIT), seed));
                ASSERT_FALSE(outcome.refused) << document.name << " at " << share << " of the limit, seed " << seed
                                              << ", refused at render " << outcome.render;
            }
        }
    }
}

// A job over the limit is refused within one step of pages drawn after its samples (its spread,
// or the whole of a job of no more), once it is over by more than its pages' differences leave
// in doubt: by 3 % for pages alike or that change over the job, by 10 % for a photo cover and
// back, by 20 % for pages that differ from their neighbours (a period, no order, text sections
// among photographs), by 35 % for a cover of photographs the spread met.
TEST(JobEstimate, AJobOverTheLimitIsRefusedWithinOneStep)
{
    for (const Document& document : documents()) {
        for (const double share : { 1.03, 1.10, 1.20, 1.30, 1.35 }) {
            if (share < document.refusedWithinAStepFrom) {
                continue;
            }
            for (unsigned seed = 1; seed <= 5; ++seed) {
                const Outcome outcome = judge(pageBytes(document, qint64(share * LIMIT), seed));
                EXPECT_TRUE(outcome.refused && outcome.drawn <= PrintJobPacking::ESTIMATE_SAMPLE_PAGES + STEP_PAGES)
                    << document.name << " at " << share << " of the limit, seed " << seed << ": "
                    << (outcome.refused ? "refused at render " + std::to_string(outcome.render) : "not refused");
            }
        }
    }
}

// Samples that leave no doubt refuse the job before anything else is drawn: a photo album
// several times over the limit, its pages differing from each other by up to 40 %.
TEST(JobEstimate, SamplesFarOverTheLimitRefuseBeforeAnythingElseIsDrawn)
{
    for (const double noise : { 0.0, 0.1, 0.4 }) {
        const Document album { "photo album", 300, [](int, int) { return 1.0; }, 1.03, noise };
        for (const double share : { 4.0, 8.0 }) {
            for (unsigned seed = 1; seed <= 10; ++seed) {
                const Outcome outcome = judge(pageBytes(album, qint64(share * LIMIT), seed));
                EXPECT_TRUE(outcome.refused && outcome.render == 0
                    && outcome.drawn == PrintJobPacking::ESTIMATE_SAMPLE_PAGES)
                    << "pages off by up to " << noise << ", " << share << " times the limit, seed " << seed << ": "
                    << (outcome.refused ? "refused at render " + std::to_string(outcome.render) : "not refused");
            }
        }
    }
}

// Every page drawn is counted, near the limit by its samples or not: a job whose samples fell on
// its light pages (under half the limit) is refused all the same once its pages pass the limit.
TEST(JobEstimate, AJobWhoseSamplesLookLightIsRefusedOnceItsCountPassesTheLimit)
{
    const Document lightSamples { "the samples on light pages",
        1200,
        [](int page, int pages) { return sampled(page, pages) ? 0.1 : 1.0; },
        1.03,
        0.0 };
    const std::vector<qint64> bytes = pageBytes(lightSamples, qint64(1.2 * LIMIT), 1);
    backend::JobEstimate estimate(int(bytes.size()), LIMIT);
    const std::vector<int> samples = PrintJobPacking::EstimateSamplePages(int(bytes.size()));
    std::vector<qint64> sampledBytes;
    for (const int page : samples) {
        sampledBytes.push_back(bytes[size_t(page - 1)]);
    }
    estimate.takeSamples(sampledBytes);
    ASSERT_FALSE(estimate.nearLimit());
    const Outcome outcome = judge(bytes);
    EXPECT_TRUE(outcome.refused);
    EXPECT_LT(outcome.drawn, int(bytes.size()));
}

} // namespace
