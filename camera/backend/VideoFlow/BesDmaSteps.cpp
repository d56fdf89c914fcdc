/*
 * Programs and enables the DMAs that write a job's scaler streams, and switches off those that a
 * skipped or bufferless stream would have used. PrepareDmaBesStreams picks the manager and DMA
 * pair per stream, works out where each plane lands, and hands the planes to Plane, which checks
 * the buffer before enabling. DMAs enabled for earlier streams are kept in a Claimed list, which
 * Off consults so that a later stream on the same scaler cannot undo them. A stream that does not
 * fit is left off whole and marks the job as refused.
 */
#include "camera/backend/VideoFlow/BesDmaSteps.h"

#include <algorithm>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/backend/VideoFlow/DmaStepBuffers.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

namespace {

// The DMAs the job's earlier streams enabled, by manager.
class Claimed {
public:
    void Add(const CISPLogicalDMAManagerFennel* m, uint16_t id) {
        if (m_count < kMax)
            m_entries[m_count++] = {m, id};
    }
    bool Has(const CISPLogicalDMAManagerFennel* m, uint16_t id) const {
        return std::any_of(m_entries, m_entries + m_count,
                           [&](const sEntry& e) { return e.manager == m && e.id == id; });
    }

private:
    struct sEntry {
        const CISPLogicalDMAManagerFennel* manager;
        uint16_t id;
    };
    // A stream adds at most its luma and chroma DMA and the stream count is capped at kMaxStreams,
    // so 2 * 3 = 6 entries suffice and the bound in Add drops nothing.
    static constexpr size_t kMax = 2 * sBesJob::kMaxStreams;
    sEntry m_entries[kMax] = {};
    size_t m_count = 0;
};

// A DMA is identified by manager and id together, since the same id on the other manager is a
// different DMA. Null from Existing means there is nothing to switch off.
void Off(CISPLogicalDMAManagerFennel* m, uint16_t id, const Claimed& claimed) {
    if (!claimed.Has(m, id))
        if (CISPLogicalDMAFennel* dma = m->Existing(id))
            dma->Enable(false);
}

struct sWindow {
    bool on;
    uint32_t x0, y0, x1, y1;
};

// Where one plane of a stream goes, before the buffer is known to hold it.
struct sPlaneWrite {
    uint16_t width, height;
    uint32_t x, y;
    sWindow window;
};

// Programs one plane; false, with the DMA off, when the buffer cannot hold what it writes.
bool Plane(CISPLogicalDMAFennel* dma, CBuffer* buffer, size_t plane, const sRect& stream,
           const sPlaneWrite& w, bool compressed, int debugLevel) {
    if (!HasPlane(buffer, plane)) {
        dma->Enable(false);
        return false;
    }
    dma->baseAddress = PlaneAddressOf(buffer, plane);
    dma->stride =
        buffer->Stride(plane) ? static_cast<uint16_t>(buffer->Stride(plane)) : stream.stride;
    dma->width = w.width;
    dma->height = w.height;
    dma->format = stream.format;
    dma->packType = stream.packType;
    dma->offsetX = w.x;
    dma->offsetY = w.y;
    dma->layoutFlag = 0;
    dma->layoutNibble = 0;
    dma->layoutValue = 0;
    // Counts the lines that must fit. A window cuts the picture at its bottom edge: with a height
    // of 1080 and a window from y 100 to 500, 500 lines are checked, because the lines above the
    // window still take up room in the buffer. The product below is taken in 64 bits so that it
    // cannot wrap.
    uint32_t lines = w.height;
    if (w.window.on) {
        dma->cropX0 = static_cast<uint16_t>(w.window.x0);
        dma->cropY0 = static_cast<uint16_t>(w.window.y0);
        dma->cropX1 = static_cast<uint16_t>(w.window.x1);
        dma->cropY1 = static_cast<uint16_t>(w.window.y1);
        lines = std::min<uint32_t>(lines, dma->cropY1);
    }
    if (compressed) {
        if (!CompressedOutput(dma, buffer, plane, false, debugLevel)) {
            dma->Enable(false);
            return false;
        }
    } else if (uint64_t{dma->stride} * (w.y + lines) > buffer->PlaneSize(plane)) {
        // A picture larger than its buffer would be written over what follows.
        dma->Enable(false);
        return false;
    }
    dma->Enable(true);
    return true;
}

sWindow WindowOf(const sRect& r) {
    return {true, r.x, r.y, uint32_t{r.x} + r.width, uint32_t{r.y} + r.height};
}

// Position and size are halved apart, each rounding down: x 3 and width 5 give 1 to 3, not 1 to 4.
sWindow HalvedWindowOf(const sRect& r) {
    return {true, r.x / 2u, r.y / 2u, r.x / 2u + r.width / 2u, r.y / 2u + r.height / 2u};
}

}  // namespace

size_t PrepareDmaBesStreams(sJob& job, const sBesJob& bes) {
    Claimed claimed;
    size_t enabled = 0;
    const uint32_t count = std::min<uint32_t>(bes.streamCount, sBesJob::kMaxStreams);
    for (uint32_t i = 0; i < count; ++i) {
        const sBesStream& s = bes.streams[i];
        const bool compressed = s.rect.compressed;
        const sBesStreamDmas ids = BesStreamDmas(s.scaler, compressed);
        // Without a manager B the second scaler's streams fall back to the job's own manager.
        CISPLogicalDMAManagerFennel* m =
            ids.secondScaler && bes.managerB ? bes.managerB : job.manager;
        if (!s.buffer || s.scaler == bes.skip) {
            Off(m, ids.luma, claimed);
            Off(m, ids.chroma, claimed);
            continue;
        }
        // The scaler's other pair of DMAs stays off while this pair writes the stream.
        const sBesStreamDmas other = BesStreamDmas(s.scaler, !compressed);
        Off(m, other.luma, claimed);
        Off(m, other.chroma, claimed);
        sRect r = s.rect;
        // A strip replaces the rectangle alone; format, stride and pack type stay those of the
        // stream.
        if (bes.strip) {
            r.x = bes.stripRect.x;
            r.y = bes.stripRect.y;
            r.width = bes.stripRect.width;
            r.height = bes.stripRect.height;
        }
        if (!HasChromaPlane(r.format)) {
            // One plane: always written plainly.
            const sPlaneWrite w{r.width, r.height, s.window ? 0u : r.x, s.window ? 0u : r.y,
                                s.window ? WindowOf(r) : sWindow{}};
            if (Plane(m->GetDma(ids.luma, 0), s.buffer, 0, r, w, false, job.debugLevel)) {
                claimed.Add(m, ids.luma);
                ++enabled;
            } else {
                job.outputRefused = true;
            }
            continue;
        }
        uint16_t width = static_cast<uint16_t>(r.width + (bes.strip ? bes.stripExtraWidth : 0));
        uint16_t height = r.height;
        // The window then cuts its part out of a picture of the metadata's size, so that size
        // replaces the rectangle's as the plane's width and height. A scaler field beyond the
        // table keeps the rectangle's size.
        if (s.window && bes.hasMetaSizes && s.scaler < std::size(bes.metaSizes)) {
            width = bes.metaSizes[s.scaler].width;
            height = bes.metaSizes[s.scaler].height;
        }
        sPlaneWrite y{width, height, s.window ? 0u : r.x, s.window ? 0u : r.y,
                      s.window ? WindowOf(r) : sWindow{}};
        // The chroma plane of formats 20 and 21 holds half the lines, and a position in it is in
        // its own lines.
        const bool half = HalfHeightChroma(r.format);
        // For example, a plain format 20 stream at x 64, y 32 with 1080 lines puts its chroma at x
        // 32, y 16 with 540 lines.
        sPlaneWrite c{width, half ? static_cast<uint16_t>(height / 2) : height,
                      s.window ? 0u : r.x / 2u, s.window ? 0u : (half ? r.y / 2u : r.y),
                      s.window ? HalvedWindowOf(r) : sWindow{}};
        // A strip is cut to its own rectangle and placed at the output position, whether or not
        // the stream has the window flag.
        if (bes.strip) {
            y.x = bes.stripOutX;
            y.y = bes.stripOutY;
            y.window = WindowOf(r);
            c.x = bes.stripOutX / 2u;
            c.y = bes.stripOutY / 2u;
            c.window = HalvedWindowOf(r);
        }
        CISPLogicalDMAFennel* chroma = m->GetDma(ids.chroma, compressed ? 1 : 0);
        CISPLogicalDMAFennel* luma = m->GetDma(ids.luma, compressed ? 1 : 0);
        const bool lumaDone = Plane(luma, s.buffer, 0, r, y, compressed, job.debugLevel);
        const bool chromaDone = Plane(chroma, s.buffer, 1, r, c, compressed, job.debugLevel);
        if (!lumaDone || !chromaDone) {
            // Half a picture would go out as a whole one.
            luma->Enable(false);
            chroma->Enable(false);
            job.outputRefused = true;
            continue;
        }
        // Claimed only once both planes are programmed, so a refused stream protects nothing from
        // later streams.
        claimed.Add(m, ids.luma);
        claimed.Add(m, ids.chroma);
        enabled += 2;
    }
    return enabled;
}

}  // namespace fennel_dma
