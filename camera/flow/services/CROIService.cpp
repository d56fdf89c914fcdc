/*
 * Keeps recent region records in one ring per kind and camera, and draws them, posted rectangles
 * and a saliency map straight into frame memory. Producers add records or overwrite the single
 * node kept per display id or camera, while readers look up by number or time. One lock guards
 * rings and nodes. The overlay calls first check the settings, then copy the newest data to the
 * heap under the lock, and draw after releasing it if the data is under a second old. All drawing
 * ends in three pixel writers for packed and planar frames, which check no bounds, so their
 * callers must clip.
 */
#include "camera/flow/services/CROIService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace {

// A bitmap character: each row is a string in which '#' marks a set pixel, so a row needs at least
// width characters and height can be at most 7.
struct sGlyph {
    char character;
    uint8_t width;
    uint8_t height;
    const char* rows[7];
};

constexpr sGlyph kFont[] = {
#include "camera/flow/services/data/roi_font.inc"
};
// Stops the build when the included table gains or loses a glyph.
static_assert(std::size(kFont) == 61);

constexpr uint32_t kDefaultCapacity = 35;
constexpr uint32_t kDefaultGuard = 5;
// Display ids 0 to 4 use bits 8 to 12 of the enable mask; the bits from 0 up belong to the record
// kinds, which DrawLatestRect tests by kind number.
constexpr uint32_t kDisplayBit0 = 8;
constexpr uint32_t kSaliencyBit = 0;  // of the saliency settings
// Overlay data older than this is not drawn.
constexpr uint64_t kMaxAgeMs = 1000;
constexpr uint64_t kTicksPerUs = kIspTicksPerMillisecond / 1000;

const sGlyph* GlyphOf(char c) {
    // Letters are looked up in upper case, except 'x', which is searched for as it stands.
    if (c >= 'a' && c <= 'z' && c != 'x')
        c = static_cast<char>(c - 'a' + 'A');
    for (const sGlyph& g : kFont)
        if (g.character == c)
            return &g;
    // DrawText takes null as a blank and moves on.
    return nullptr;
}

// An index outside the palette, negative ones included, gives entry 0, so colour numbers from
// records need no check beforehand.
CROIService::sYUV Colour(int32_t index) {
    return CROIService::kPalette
        [index >= 0 && index < static_cast<int32_t>(CROIService::kPaletteSize) ? index : 0];
}

bool Recent(uint64_t then) {
    const uint64_t now = IspTimeCodeGet();
    // The order test comes first because the difference is unsigned: a time ahead of now would
    // wrap to a huge age.
    return then <= now && (now - then) / kIspTicksPerMillisecond < kMaxAgeMs;
}

// A node's time: not after now, and under a second before it.
bool RecentNode(uint64_t then) {
    const uint64_t now = IspTimeCodeGet();
    // Whole microseconds are compared, so an age of 999999 passes and 1000000 does not.
    return then <= now && (now - then) / kTicksPerUs <= 999999;
}

sROIFrame FrameOf(CBuffer* buffer, size_t width, size_t height) {
    sROIFrame f{};
    f.luma = static_cast<uint8_t*>(buffer->PlaneAddress(0));
    // A single-plane buffer gets a null chroma pointer; the pitch then tells packed 4:2:2 from
    // luma alone.
    f.chroma = buffer->PlaneCount() > 1 ? static_cast<uint8_t*>(buffer->PlaneAddress(1)) : nullptr;
    f.pitch = buffer->Stride(0);
    f.width = width;
    f.height = height;
    return f;
}

// Writes two neighbouring pixels as Y U Y V. The group is the even column of the pair at two bytes
// a pixel: group 10 starts at byte 20 and covers columns 10 and 11.
void PutPacked(const sROIFrame& f, long row, long group, CROIService::sYUV c) {
    uint8_t* p = f.luma + static_cast<size_t>(row) * f.pitch + static_cast<size_t>(group) * 2;
    p[0] = c.y;
    p[1] = c.u;
    p[2] = c.y;
    p[3] = c.v;
}

void PutLuma(const sROIFrame& f, long row, long col, uint8_t y) {
    f.luma[static_cast<size_t>(row) * f.pitch + static_cast<size_t>(col)] = y;
}

// Takes luma coordinates and finds the shared chroma pair, using the luma pitch for the chroma
// plane too. Luma row 7, column 13 lands in chroma row 3, bytes 12 and 13.
void PutChroma(const sROIFrame& f, long lumaRow, long col, CROIService::sYUV c) {
    uint8_t* p =
        f.chroma + static_cast<size_t>(lumaRow / 2) * f.pitch + static_cast<size_t>(col & ~1L);
    p[0] = c.u;
    p[1] = c.v;
}

}  // namespace

// ---- Rings and nodes ----------------------------------------------------------------------------

CROIService::CROIService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard)
    : CObject(name, parent) {
    // Zero for either argument selects the default.
    capacity = capacity ? capacity : kDefaultCapacity;
    guard = guard ? guard : kDefaultGuard;
    for (Ring*& ring : m_rings) {
        ring = new Ring(capacity, guard);
        KFX_ASSERT(ring != nullptr);
    }
    m_lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    KFX_ASSERT(m_lock != 0);
    kfx::os::ResourceDefine(m_lock, true);
    // Published last, when the rings and the lock are ready for use.
    instance = this;
}

CROIService::~CROIService() {
    for (Ring* ring : m_rings)
        delete ring;
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    // Cleared only if it still points here, so that destroying an older service leaves a newer one
    // reachable.
    if (instance == this)
        instance = nullptr;
}

// The record's own cameraIndex chooses the ring, and the ring's result is passed on unchanged.
int CROIService::AddROI(uint32_t kind, const _sROIInfoNode& record) {
    Ring* ring = RingOf(kind, record.cameraIndex);
    if (!ring)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result = ring->Add(record);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CROIService::GetByIndex(uint32_t kind, uint64_t number, _sROIInfoNode* out, size_t camera,
                            bool checkCamera) {
    Ring* ring = RingOf(kind, camera);
    if (!ring || !out)
        return -1;
    kfx::os::ResourceLock(m_lock);
    int result = ring->Get(number, out);
    kfx::os::ResourceUnlock(m_lock);
    // The optional check compares the copy already fetched, so on this failure the caller's record
    // has been filled although -1 is returned.
    if (result == 0 && checkCamera && out->camera != camera)
        result = -1;
    return result;
}

int CROIService::GetIndexByTs(uint32_t kind, uint64_t ts, uint64_t* before, uint64_t* after,
                              bool* extrapolate, size_t camera) {
    Ring* ring = RingOf(kind, camera);
    if (!ring)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result =
        ring->IndexByTs(ts, before, after, extrapolate, eRingSingleRecord::kExtrapolate);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

// Clears the channel's ring of every kind under one hold of the lock, so no reader sees some kinds
// cleared and others not. The channel test above also guarantees that RingOf is not null here.
void CROIService::ResetROIByChannel(size_t channel) {
    if (channel >= kROICameras)
        return;
    kfx::os::ResourceLock(m_lock);
    for (uint32_t kind = 0; kind < kROIKindCount; kind++)
        RingOf(kind, channel)->Reset();
    kfx::os::ResourceUnlock(m_lock);
}

int CROIService::DisplaySetNode(size_t channel, size_t displayId, const sROIDisplayNode& node) {
    if (channel >= kROICameras || displayId >= kROIDisplayIds)
        return -1;
    kfx::os::ResourceLock(m_lock);
    // The array is indexed by display id first, the reverse of the parameter order. The new node
    // replaces the old one whole.
    m_display[displayId][channel] = node;
    kfx::os::ResourceUnlock(m_lock);
    return 0;
}

// Changes one bit of the mask: id 2 is bit 10, 0x400. A later SettingsSet replaces the whole mask,
// this bit included.
void CROIService::DisplayEnable(size_t displayId, bool on) {
    if (displayId >= kROIDisplayIds)
        return;
    const uint32_t bit = 1u << (kDisplayBit0 + displayId);
    m_enable = on ? m_enable | bit : m_enable & ~bit;
}

int CROIService::SaliencySetNode(size_t channel, const sROISaliencyNode& node) {
    if (channel >= kROICameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    m_saliency[channel] = node;
    kfx::os::ResourceUnlock(m_lock);
    return 0;
}

int CROIService::SaliencyGetNode(size_t channel, sROISaliencyNode* out) {
    if (channel >= kROICameras || !out)
        return -1;
    kfx::os::ResourceLock(m_lock);
    *out = m_saliency[channel];
    kfx::os::ResourceUnlock(m_lock);
    return 0;
}

void CROIService::DumpDrawBuffer(const CBuffer* buffer, size_t channel, uint32_t sequence) {
    if (dumpDrawBufferY == 0 || !buffer || buffer->PlaneCount() == 0)
        return;
    const auto bytes = static_cast<uint32_t>(buffer->PlaneSize(0));
    if (CDebugUtility::fileWrite(buffer->PlaneAddress(0), bytes, "qnfd/preview%d-%d-%zu.raw",
                                 static_cast<int>(channel), static_cast<int>(sequence),
                                 size_t{bytes}) != 0)
        CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                       "%s: preview %u of channel %zu not dumped\n", Name(),
                       static_cast<unsigned>(sequence), channel);
    // Counts down after a failed write as well, so the number of attempts stays bounded.
    dumpDrawBufferY--;
}

// Unpacks two words: bits 0 to 19 of the first are the enable mask, bits 24 to 27 turn on the
// secondary rectangles if any is set, and the top four are the key; bits 20 to 23 of the second
// are the stream filter. A first word of 0x31000401 enables bits 0 and 10, turns the secondary
// rectangles on and sets key 3.
void CROIService::SettingsSet(uint32_t first, uint32_t second) {
    m_enable = first & 0xFFFFF;
    m_secondary = ((first >> 24) & 0xF) != 0;
    m_streamFilter = (second >> 20) & 0xF;
    m_key = first >> 28;
}

void CROIService::SaliencySettingsSet(uint16_t word, uint8_t marginHigh, int8_t aspect,
                                      uint8_t corner) {
    m_saliencyWord = word;
    m_marginHigh = marginHigh & 0xF;
    m_aspect = aspect;
    m_corner = corner & 0xF;
}

// Stream 0 passes whatever the filter is; another stream must equal it. The bit must be below 32
// for the shift to be defined.
bool CROIService::Passes(uint32_t bit, uint32_t stream, uint32_t key, bool checkKey) const {
    if (!(m_enable & (1u << bit)))
        return false;
    if (stream != 0 && stream != m_streamFilter)
        return false;
    return !checkKey || key == m_key;
}

// ---- Drawing ------------------------------------------------------------------------------------

void CROIService::DrawRect(const sROIFrame& f, const sROIRect& r, size_t xOffset, size_t yOffset,
                           int32_t colour) {
    // A negative corner moves to 0 while the size stays, so the rectangle shifts instead of
    // shrinking. The test is written as a negated conjunction so that a NaN is refused too; a side
    // of 0, or of the full frame, is also refused.
    const float x = std::max(r.x, 0.0f), y = std::max(r.y, 0.0f);
    if (!(y < 1 && x < 1 && r.width > 0 && r.width < 1 && r.height > 0 && r.height < 1))
        return;
    const long W = static_cast<long>(f.width), H = static_cast<long>(f.height);
    long y0 = static_cast<long>(yOffset) + static_cast<long>(std::floor(y * H));
    long x0 = static_cast<long>(xOffset) + static_cast<long>(std::floor(x * W));
    // Too near the bottom or right side there is no room for the lines. Frames of four pixels or
    // fewer in either direction end here as well.
    if (y0 >= H - 4 || x0 >= W - 4)
        return;
    const long w = static_cast<long>(std::floor(r.width * W));
    const long h = static_cast<long>(std::floor(r.height * H));
    if (w < 0 || h < 0 || x0 < 0 || y0 < 0)
        return;
    // The far edges stop two pixels short of the frame because each line is at least two pixels
    // thick. With W 640, x 0.5 and width 0.75, x0 is 320 and w 480, which is cut to 318, so xr is
    // 638 and columns 638 and 639 are the last written.
    long xr = x0 + std::min(w, W - x0 - 2);
    long yb = y0 + std::min(h, H - y0 - 2);
    const sYUV c = Colour(colour);
    if (f.Packed()) {
        // Packed pixels share chroma in pairs, so columns are rounded down to even. Horizontal
        // lines are three rows thick, and the row test in the loop clips the third at the bottom
        // of the frame.
        const long g0 = x0 & ~1L, gr = xr & ~1L;
        for (long edge : {y0, yb})
            for (long row = edge; row <= edge + 2 && row < H; row++)
                for (long g = g0; g < gr; g += 2)
                    PutPacked(f, row, g, c);
        for (long row = y0; row <= yb; row++) {
            PutPacked(f, row, g0, c);
            PutPacked(f, row, gr, c);
        }
        return;
    }
    // Even coordinates make each two-pixel line cover whole 2x2 chroma blocks, so the colour does
    // not spill onto pixels beside it.
    x0 &= ~1L;
    xr &= ~1L;
    y0 &= ~1L;
    yb &= ~1L;
    for (long edge : {y0, yb}) {
        for (long col = x0; col < xr; col++) {
            PutLuma(f, edge, col, c.y);
            PutLuma(f, edge + 1, col, c.y);
        }
        if (f.chroma)
            for (long col = x0; col < xr; col += 2)
                PutChroma(f, edge, col, c);
    }
    for (long row = y0; row < yb; row++) {
        for (long col : {x0, x0 + 1, xr, xr + 1})
            PutLuma(f, row, col, c.y);
        // One chroma row serves two luma rows, so writing it on the even ones is enough.
        if (f.chroma && row % 2 == 0) {
            PutChroma(f, row, x0, c);
            PutChroma(f, row, xr, c);
        }
    }
}

// The given point is the lower left of the text: glyphs stand above it. With y0 100, height 7 and
// scale 2, the first glyph row starts at 86 and the last ends at 99. The text must be
// null-terminated.
void CROIService::DrawText(const sROIFrame& f, const char* text, const sROIRect& at, size_t xOffset,
                           size_t yOffset, unsigned scale, int32_t colour) {
    const long W = static_cast<long>(f.width), H = static_cast<long>(f.height);
    const long s = scale;
    const long y0 =
        static_cast<long>(yOffset) + static_cast<long>(std::floor(std::max(at.y, 0.0f) * H));
    const long x0 =
        static_cast<long>(xOffset) + static_cast<long>(std::floor(std::max(at.x, 0.0f) * W));
    const sYUV c = Colour(colour);
    long col = x0;
    for (const char* p = text; *p; p++) {
        const sGlyph* g = GlyphOf(*p);
        if (!g) {
            // A character without a glyph leaves a gap as wide as a five-pixel glyph and its
            // spacing.
            col += 6 * s;
            continue;
        }
        if (col - static_cast<long>(xOffset) + g->width >= W)
            break;
        for (long k = 0; k < g->height; k++) {
            const long top = y0 + (k - g->height) * s;
            // A glyph row that does not fit vertically is left out whole, so text near the top
            // loses its upper rows and keeps the rest.
            if (top < 0 || top + s >= H)
                continue;
            for (long i = 0; i < g->width; i++) {
                if (g->rows[k][i] != '#')
                    continue;
                for (long dy = 0; dy < s; dy++)
                    for (long dx = 0; dx < s; dx++) {
                        const long x = col + i * s + dx;
                        // Clips each pixel by column; a write past the right side would otherwise
                        // land in the row's padding or the next row.
                        if (x < 0 || x >= W)
                            continue;
                        PutLuma(f, top + dy, x, c.y);
                        if (f.chroma)
                            PutChroma(f, top + dy, x, c);
                    }
            }
        }
        col += s * (g->width + 1);
    }
}

// Turns 0 to 255 into a blue, green, red ramp built from clamped slopes of 4, then into
// limited-range YUV with integer BT.601 weights. Value 0 gives R 0, G 0, B 128 and so Y 29, U 184,
// V 119; 128 gives 128, 255, 128; 255 gives 132, 0, 0.
CROIService::sYUV CROIService::SaliencyColour(uint8_t value) {
    const int v = value;
    const int R = v < 96 ? 0 : std::min(255, 4 * (v < 192 ? v - 96 : 288 - v));
    const int G = std::clamp(4 * (v >= 128 ? 224 - v : v - 32), 0, 255);
    const int B = std::clamp(4 * (v < 64 ? v + 32 : 160 - v), 0, 255);
    return {static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16),
            static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128),
            static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128)};
}

void CROIService::SaliencyPlace(size_t width, size_t height, size_t mapWidth, size_t mapHeight,
                                size_t* x, size_t* y) const {
    // The margin has 12 bits, the upper four from m_marginHigh and the lower eight from the top
    // byte of the word: 1 and 0x2041 give 0x120, or 288.
    const size_t m = static_cast<size_t>(m_marginHigh) << 8 | (m_saliencyWord >> 8);
    // If map and margin do not fit, the position becomes 0 instead of wrapping below zero. Width
    // 1920, margin 288 and a map 384 wide give 1248.
    const size_t right = width > m + mapWidth ? width - m - mapWidth : 0;
    const size_t bottom = height > m + mapHeight ? height - m - mapHeight : 0;
    // Corners run clockwise from the top left. Other values put the map at the origin without a
    // margin.
    switch (m_corner) {
    case 0:
        *x = m, *y = m;
        break;
    case 1:
        *x = right, *y = m;
        break;
    case 2:
        *x = right, *y = bottom;
        break;
    case 3:
        *x = m, *y = bottom;
        break;
    default:
        *x = 0, *y = 0;
        break;
    }
}

// Draws the rectangles over the picture, then the map as square cells, then the rectangles again
// inside the map. The frame must have a chroma plane, which SaliencyDisplay ensures.
void CROIService::DrawSaliency(const sROIFrame& f, const sROISaliencyNode& node, size_t xOffset,
                               size_t yOffset) const {
    const size_t count = std::min<size_t>(node.count, sROISaliencyNode::kRects);
    for (size_t i = 0; i < count; i++)
        DrawRect(f, node.rects[i], xOffset, yOffset, 1);
    // Bits 4 to 7 of the word hold half the cell's side: 0x2041 gives 4 and so 8-pixel cells, and
    // 0 selects 6.
    const size_t half = (m_saliencyWord >> 4) & 0xF;
    const size_t cell = half ? 2 * half : 6;
    const size_t mapW = cell * node.mapWidth, mapH = cell * node.mapHeight;
    size_t mx = 0, my = 0;
    SaliencyPlace(f.width, f.height, mapW, mapH, &mx, &my);
    mx += xOffset;
    my += yOffset;
    for (size_t r = 0; r < node.mapHeight; r++)
        for (size_t c = 0; c < node.mapWidth; c++) {
            // Map rows are mapRow bytes apart, which may differ from mapWidth. Dimensions that
            // lead past the stored bytes end the drawing here, before the second set of
            // rectangles.
            const size_t at = r * node.mapRow + c;
            if (at >= sROISaliencyNode::kMapBytes)
                return;
            const sYUV colour = SaliencyColour(node.map[at]);
            for (size_t y = my + r * cell; y < my + (r + 1) * cell && y < f.height; y++)
                for (size_t x = mx + c * cell; x < mx + (c + 1) * cell && x < f.width; x++) {
                    PutLuma(f, static_cast<long>(y), static_cast<long>(x), colour.y);
                    PutChroma(f, static_cast<long>(y), static_cast<long>(x), colour);
                }
        }
    // The rectangles once more, within the map.
    for (size_t i = 0; i < count; i++) {
        const sROIRect& r = node.rects[i];
        // Rescales from the whole image to the map's area, still as fractions of the frame. With
        // mx 1248, a map 384 wide and a frame of 1920, an x of 0.5 becomes (1248 + 192) / 1920 =
        // 0.75. The offsets are already in mx and my, hence the zeros passed below.
        const sROIRect in{
            (static_cast<float>(mx) + r.x * static_cast<float>(mapW)) / static_cast<float>(f.width),
            (static_cast<float>(my) + r.y * static_cast<float>(mapH)) /
                static_cast<float>(f.height),
            r.width * static_cast<float>(mapW) / static_cast<float>(f.width),
            r.height * static_cast<float>(mapH) / static_cast<float>(f.height)};
        DrawRect(f, in, 0, 0, 1);
    }
}

// ---- Overlays -----------------------------------------------------------------------------------

void CROIService::DrawLatestRect(uint32_t kind, CBuffer* buffer, size_t width, size_t height,
                                 size_t camera, uint32_t stream, size_t xOffset, size_t yOffset,
                                 uint32_t key) {
    Ring* ring = RingOf(kind, camera);
    if (!ring || !buffer || !Passes(kind, stream, key, true))
        return;
    // A record is large: it is copied out to the heap, not onto the caller's stack.
    auto* record = static_cast<_sROIInfoNode*>(_kfxMalloc(sizeof(_sROIInfoNode)));
    if (!record)
        return;
    kfx::os::ResourceLock(m_lock);
    const uint64_t written = ring->State().written;
    // Records are numbered from 0, so the newest is one below the count written; an empty ring
    // must not reach the subtraction, which would wrap.
    const int found = written ? ring->Get(written - 1, record) : -1;
    kfx::os::ResourceUnlock(m_lock);
    if (found == 0 && record->cameraIndex == camera && Recent(record->timestamp)) {
        const sROIFrame f = FrameOf(buffer, width, height);
        const unsigned scale = LabelScale(height);
        // The count comes from the record and is capped to the array it indexes.
        const size_t entries = std::min<size_t>(record->faceCount, kROIMaxFaces);
        for (size_t i = 0; i < entries; i++) {
            const _sROIItem& e = record->faces[i];
            if (e.confid < -200)
                continue;
            // Large enough for "F ", ten digits and the terminator.
            char label[16];
            std::snprintf(label, sizeof label, "F %u", static_cast<unsigned>(e.Id));
            DrawText(f, label, e.labelRect, xOffset, yOffset, scale, e.faceCol);
            DrawRect(f, e.rect, xOffset, yOffset, e.faceCol);
            // Layout variant 1 takes the second outline from labelRect, the same rectangle that
            // places the label; other variants use secondRect.
            if (m_secondary && e.havF)
                DrawRect(f, record->layoutVariant == 1 ? e.labelRect : e.secondRect, xOffset,
                         yOffset, e.secondCol);
        }
        if (m_secondary) {
            const size_t n = std::min<size_t>(record->objectCount, kROIMaxObjects);
            for (size_t i = 0; i < n; i++) {
                const _sROIItemObject& o = record->objects[i];
                if (o.show && o.confidence >= -200)
                    DrawRect(f, record->layoutVariant == 1 ? o.displayRect : o.rect, xOffset,
                             yOffset, o.colour);
            }
        }
        buffer->WriteBack();
    }
    _kfxFree(record);
}

void CROIService::Display(size_t displayId, size_t channel, CBuffer* buffer, size_t width,
                          size_t height, uint32_t stream, size_t xOffset, size_t yOffset,
                          uint32_t key) {
    if (displayId >= kROIDisplayIds || channel >= kROICameras || !buffer ||
        !Passes(kDisplayBit0 + static_cast<uint32_t>(displayId), stream, key, true))
        return;
    auto* node = static_cast<sROIDisplayNode*>(_kfxMalloc(sizeof(sROIDisplayNode)));
    if (!node)
        return;
    kfx::os::ResourceLock(m_lock);
    *node = m_display[displayId][channel];
    kfx::os::ResourceUnlock(m_lock);
    // A zero timestamp marks a slot nobody has posted to, as the nodes start zeroed.
    if (node->timestamp != 0 && RecentNode(node->timestamp)) {
        const sROIFrame f = FrameOf(buffer, width, height);
        const size_t n = std::min<uint64_t>(node->count, std::size(node->rects));
        for (size_t i = 0; i < n; i++)
            if (node->rects[i].rect.width != 0 && node->rects[i].rect.height != 0)
                DrawRect(f, node->rects[i].rect, xOffset, yOffset, node->rects[i].colour);
        buffer->WriteBack();
    }
    _kfxFree(node);
}

// Draws ids in ascending order and the saliency map last, so later overlays cover earlier ones.
// The key applies to the displays alone.
void CROIService::DisplayAll(size_t channel, CBuffer* buffer, size_t width, size_t height,
                             uint32_t stream, size_t xOffset, size_t yOffset, uint32_t key) {
    for (size_t id = 0; id < kROIDisplayIds; id++)
        Display(id, channel, buffer, width, height, stream, xOffset, yOffset, key);
    SaliencyDisplay(channel, buffer, width, height, stream, xOffset, yOffset);
}

void CROIService::SaliencyDisplay(size_t channel, CBuffer* buffer, size_t width, size_t height,
                                  uint32_t stream, size_t xOffset, size_t yOffset) {
    // Saliency has its own enable bit in its settings word, outside the mask that Passes tests,
    // but follows the same stream rule.
    if (channel >= kROICameras || !buffer || !(m_saliencyWord & (1u << kSaliencyBit)) ||
        (stream != 0 && stream != m_streamFilter))
        return;
    const sROIFrame f = FrameOf(buffer, width, height);
    if (!f.chroma)
        return;
    const long a = m_aspect, W = static_cast<long>(width), H = static_cast<long>(height);
    // The aspect setting limits the frame's shape in ninths: positive draws only up to a:9,
    // negative only from that ratio upwards, 0 for any shape. For 16, a 1920x1080 frame gives
    // 17280 on both sides and passes with either sign; 1440x1080 passes with 16 and is refused
    // with -16.
    if ((a > 0 && H * a < 9 * W) || (a < 0 && 9 * W < -(H * a)))
        return;
    auto* node = static_cast<sROISaliencyNode*>(_kfxMalloc(sizeof(sROISaliencyNode)));
    if (!node)
        return;
    // The lock covers just the copy, so the slow drawing does not hold up those who post nodes.
    kfx::os::ResourceLock(m_lock);
    *node = m_saliency[channel];
    kfx::os::ResourceUnlock(m_lock);
    // Without a map of nonzero dimensions nothing is drawn, not even the node's rectangles.
    if (node->mapPresent && node->mapWidth && node->mapHeight && node->mapRow &&
        RecentNode(node->timestamp)) {
        DrawSaliency(f, *node, xOffset, yOffset);
        buffer->WriteBack();
    }
    _kfxFree(node);
}
