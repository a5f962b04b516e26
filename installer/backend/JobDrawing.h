#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "JobEstimate.h"
#include "PageRenderer.h"

namespace virtualprinter {
struct JobRefusal;
}

namespace backend {

class PageDeflater;

// Draws one job's pages into its folder in steps, with the free room of the folder's disk and
// the upload limit the program wrote in view, each page deflated into its archive entry's data
// as soon as it is drawn (PageDeflater): a job whose images would not fit the room is refused
// before each step, a job over the limit by its samples or a spread of its pages when they leave
// no doubt, else as its pages are counted at their exact bytes (JobEstimate). Each step returns
// the render's result, and a job refused on the way ends it with refused() and the refusal set
// (Failed).
class JobDrawing final
{
public:
    // What the render leaves free on the disk of the user's spool folder, for the user's other
    // programs, as the printer host keeps room beside the jobs it holds.
    static constexpr qint64 ROOM_SPARE_BYTES = 64LL * 1024 * 1024;
    // The most page image bytes one step of the render writes before the room is looked at again.
    static constexpr qint64 RENDER_STEP_BYTES = 1024LL * 1024 * 1024;

    struct Bounds
    {
        qint64 uploadLimit = 0; // 0: the program wrote none (an older one)
        qint64 stepBytes = RENDER_STEP_BYTES;
        std::function<qint64()> freeRoom; // of the folder's disk, in bytes; -1 when unknown
    };

    JobDrawing(PageRenderer& renderer,
        const PageRenderer::Settings& look,
        const QString& folder,
        std::function<bool()> stop,
        Bounds bounds,
        virtualprinter::JobRefusal* refusal);
    ~JobDrawing();
    JobDrawing(const JobDrawing&) = delete;
    JobDrawing& operator=(const JobDrawing&) = delete;

    bool refused() const { return m_refused; }
    const QString& error() const { return m_error; }

    // Every page, unless the job is refused on the way: the room first, then the first step
    // with the samples (and the spread of a job of more than one step) and the steps.
    PageRenderer::Result draw();

private:
    PageRenderer::Result refuse();
    qint64 imageBytes(int page) const;
    bool drawn(int page) const;
    bool roomFrom(int first);
    PageRenderer::Result refuseForUpload();
    PageRenderer::Result drawPages(const std::vector<int>& pages,
        const std::vector<int>& leading = {},
        std::function<bool()> leadingDrawn = {});
    std::vector<qint64> deflated(const std::vector<int>& pages);
    using Take = void (JobEstimate::*)(const std::vector<qint64>& bytes);
    bool judge(const std::vector<qint64>& bytes, size_t pages, Take take);
    PageRenderer::Result drawSampledStep();
    std::vector<int> stepFrom(int first, int* last) const;
    PageRenderer::Result drawInSteps();

    PageRenderer& m_renderer;
    const int m_pages;
    const PageRenderer::Settings m_look;
    const QString m_folder;
    const std::function<bool()> m_stop;
    const Bounds m_bounds;
    virtualprinter::JobRefusal* m_refusal;
    JobEstimate m_estimate;
    QString m_error;
    bool m_refused = false;
    std::vector<int> m_drawn; // pages drawn so far, in order
    std::vector<int> m_uncounted; // pages of the sampled step not judged, counted with the next step
    std::unique_ptr<PageDeflater> m_deflater; // each page's entry data, made as it is drawn
};

} // namespace backend
