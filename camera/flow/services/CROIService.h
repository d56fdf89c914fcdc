// The shared store of regions of interest: per kind and camera a short timestamped history of
// the faces and objects found in each frame, read by time or by number; and the debug overlays
// that draw the newest regions with their labels, posted rectangles and a false-colour saliency
// map into output frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/backend/Vision/roi_display.h"
#include "camera/flow/services/CServiceRingBuffer.h"
#include "camera/records/roi.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

class CBuffer;

inline constexpr size_t kROICameras = 6;
inline constexpr size_t kROIDisplayIds = 5;

using sROIRect = sFloatRect;

struct sROISaliencyNode {
    static constexpr size_t kRects = 2;
    static constexpr size_t kMapBytes = 5096;
    uint64_t timestamp;
    uint32_t count;
    uint32_t reserved12;
    sROIRect rects[kRects];
    uint16_t mapWidth;
    uint16_t mapHeight;
    uint16_t mapRow;  // bytes of a map row
    uint8_t mapPresent;
    uint8_t reserved55;
    uint32_t frameNumber;  // the frame whose saliency it is
    uint32_t domain;       // processing-window domain of the rectangles
    uint32_t mapDomain;    // and of the map
    float scores[kRects];  // of the rectangles
    uint8_t reserved76[28];
    uint8_t map[kMapBytes];
};
static_assert(sizeof(sROISaliencyNode) == 5200);
static_assert(offsetof(sROISaliencyNode, map) == 104);

// A frame as the overlays draw into it: packed 4:2:2 without a chroma plane when the pitch holds
// two bytes a pixel, else planar luma with interleaved half-resolution chroma.
struct sROIFrame {
    uint8_t* luma;
    uint8_t* chroma;
    size_t pitch;
    size_t width;
    size_t height;
    bool Packed() const { return !chroma && pitch >= 2 * width; }
};

class CROIService : public CObject, public CRoiDisplay {
public:
    struct sYUV {
        uint8_t y, u, v;
    };
    static constexpr size_t kPaletteSize = 46;
    static constexpr sYUV kPalette[kPaletteSize] = {
        {0, 0, 0},       {240, 240, 240}, {240, 0, 0},     {240, 0, 240},   {240, 240, 0},
        {240, 128, 128}, {67, 111, 178},  {92, 103, 201},  {104, 99, 213},  {110, 98, 219},
        {88, 96, 162},   {123, 81, 178},  {140, 73, 187},  {149, 69, 191},  {107, 86, 149},
        {150, 66, 159},  {171, 56, 164},  {182, 51, 166},  {65, 140, 180},  {88, 145, 204},
        {100, 148, 216}, {106, 149, 222}, {82, 159, 80},   {114, 173, 57},  {129, 181, 46},
        {137, 185, 40},  {75, 142, 172},  {103, 149, 193}, {118, 152, 203}, {125, 154, 208},
        {65, 169, 146},  {87, 189, 154},  {99, 198, 159},  {105, 203, 160}, {93, 118, 72},
        {129, 113, 45},  {148, 111, 32},  {157, 110, 25},  {72, 165, 112},  {99, 182, 104},
        {112, 191, 100}, {119, 195, 98},  {25, 128, 128},  {76, 128, 128},  {153, 128, 128},
        {203, 128, 128},
    };

    CROIService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard);
    ~CROIService() override;

    // -1 for a kind or camera out of range, and for a record not newer than the ring's newest.
    int AddROI(uint32_t kind, const _sROIInfoNode& record);
    int GetByIndex(uint32_t kind, uint64_t number, _sROIInfoNode* out, size_t camera,
                   bool checkCamera);
    int GetIndexByTs(uint32_t kind, uint64_t ts, uint64_t* before, uint64_t* after,
                     bool* extrapolate, size_t camera);
    void ResetROIByChannel(size_t channel);
    int DisplaySetNode(size_t channel, size_t displayId, const sROIDisplayNode& node) override;
    void DisplayEnable(size_t displayId, bool on) override;
    int SaliencySetNode(size_t channel, const sROISaliencyNode& node);
    int SaliencyGetNode(size_t channel, sROISaliencyNode* out);

    // The command controller's debug settings.
    void SettingsSet(uint32_t first, uint32_t second);
    void SaliencySettingsSet(uint16_t word, uint8_t marginHigh, int8_t aspect, uint8_t corner);

    void DrawLatestRect(uint32_t kind, CBuffer* buffer, size_t width, size_t height, size_t camera,
                        uint32_t stream, size_t xOffset, size_t yOffset, uint32_t key);
    void Display(size_t displayId, size_t channel, CBuffer* buffer, size_t width, size_t height,
                 uint32_t stream, size_t xOffset, size_t yOffset, uint32_t key);
    void DisplayAll(size_t channel, CBuffer* buffer, size_t width, size_t height, uint32_t stream,
                    size_t xOffset, size_t yOffset, uint32_t key);
    void SaliencyDisplay(size_t channel, CBuffer* buffer, size_t width, size_t height,
                         uint32_t stream, size_t xOffset, size_t yOffset);

    // The drawing itself, on a frame of memory.
    static void DrawRect(const sROIFrame& frame, const sROIRect& rect, size_t xOffset,
                         size_t yOffset, int32_t colour);
    static void DrawText(const sROIFrame& frame, const char* text, const sROIRect& at,
                         size_t xOffset, size_t yOffset, unsigned scale, int32_t colour);
    static unsigned LabelScale(size_t height) {
        return height < 360 ? 1 : static_cast<unsigned>((height + 120) / 240);
    }
    static sYUV SaliencyColour(uint8_t value);
    // The top-left corner of the saliency map within the image area.
    void SaliencyPlace(size_t width, size_t height, size_t mapWidth, size_t mapHeight, size_t* x,
                       size_t* y) const;
    uint32_t EnableMask() const { return m_enable; }

    // The preview pictures still to be written to the host's files as they are drawn, counted
    // down by each one written; 0 for none. No command sets it: it is a debugger's.
    uint8_t dumpDrawBufferY = 0;
    // While the count is not 0: the picture's luma plane to "qnfd/preview<channel>-<sequence>-
    // <bytes>.raw" through the host's file service, and the count goes down by one.
    void DumpDrawBuffer(const CBuffer* buffer, size_t channel, uint32_t sequence);

    static inline constinit CROIService* instance = nullptr;

private:
    using Ring = CServiceRingBuffer<_sROIInfoNode, 8>;
    Ring* RingOf(uint32_t kind, size_t camera) const {
        return kind < kROIKindCount && camera < kROICameras ? m_rings[kind * kROICameras + camera]
                                                            : nullptr;
    }
    bool Passes(uint32_t bit, uint32_t stream, uint32_t key, bool checkKey) const;
    void DrawSaliency(const sROIFrame& frame, const sROISaliencyNode& node, size_t xOffset,
                      size_t yOffset) const;

    Ring* m_rings[kROIKindCount * kROICameras] = {};
    sROIDisplayNode m_display[kROIDisplayIds][kROICameras] = {};
    sROISaliencyNode m_saliency[kROICameras] = {};
    kfx::os::ResourceId m_lock = 0;
    uint32_t m_enable = 0;
    uint8_t m_secondary = 0;
    uint16_t m_saliencyWord = 0;
    uint8_t m_marginHigh = 0;
    int8_t m_aspect = 0;
    uint8_t m_corner = 0;
    uint32_t m_streamFilter = 0;
    uint32_t m_key = 0;
};
