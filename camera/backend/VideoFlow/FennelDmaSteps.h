#pragma once

// The preparation steps of an ISP engine job, one per processing block, as rows of one table.
// Every step follows the same pattern: when the block's enable word differs from what the job's
// DMA-manager slot last programmed, the word is cached and every DMA of the block's destinations
// is switched off; then each DMA of the block is programmed and enabled, or switched off when the
// buffer it needs is missing; last, the destinations that the job's destination bits select are
// declared for the job's data source. A DMA that an earlier job of the slot enabled stays enabled
// while the mask stays the same, unless the step programs it again.

#include <cstddef>
#include <cstdint>
#include <span>

class CBuffer;
class CBufferPool;
class CIspEngineClientFennel;
class CISPLogicalDMAFennel;
class CISPLogicalDMAManagerFennel;

namespace fennel_dma {

// Words of the channel's DMA enable information.
inline constexpr size_t kEnWords = 14;
enum eEnWord : uint8_t {
    kEnGeneral = 0,  // the raw inputs' bits, four to a channel
    kEnRscl = 1,
    kEnStat = 2,
    kEnBayer = 3,
    kEnRsm = 4,
    kEnNoi = 5,
    kEnClr = 6,
    kEnBes = 7,
    kEnAux = 8,
    kEnVis = 9,
    kEnHueMap = 11,
    kEnFuse = 13,
};

// Job destination bits.
inline constexpr uint32_t kDstRscl0 = 1u << 0;
inline constexpr uint32_t kDstRscl1 = 1u << 1;
inline constexpr uint32_t kDstBayer = 1u << 2;
inline constexpr uint32_t kDstRawDispatch = 1u << 3;
inline constexpr uint32_t kDstRsm = 1u << 4;
inline constexpr uint32_t kDstClrFe = 1u << 6;
inline constexpr uint32_t kDstClrBe = 1u << 7;
inline constexpr uint32_t kDstBesAux = 1u << 8;
inline constexpr uint32_t kDstBes = 1u << 9;
// The scaler word's bit for the warper's mesh (DMA 178).
inline constexpr uint32_t kBesMeshBit = 1u << 4;

// The DMA id a row resolves at run time: the frame input of the job's data source.
inline constexpr uint16_t kSourceInputDma = 0xFFFF;
inline constexpr uint16_t kNoDestination = 0;

// kNone: the DMA is switched off.
enum class eBuffer : uint8_t {
    kNone,
    kImage,
    kClrOut,    // the colour block's own output
    kBayerOut,  // the Bayer output stream
    kRsclOut,   // the raw scaler's output stream
    kRscl2Out,  // the second raw scaler's output stream
};
// Where a row's DMA writes. The windowed forms write a picture of the input's size, cut to the
// stream's rectangle; the colour block writes its stream's size, and its chroma plane within
// the halved rectangle.
enum class eGeometry : uint8_t {
    kInput,
    kClrStream,
    kClrStreamChroma,
    kBayerWindow,
    kRsclWindow,
    kRscl2Stream,  // written at the second raw scaler's stream rectangle, not cut to it
};

// Pixel formats of the output streams that carry a chroma plane: 18 and 19 with full-height
// chroma, 20 and 21 with half-height chroma.
inline constexpr bool HasChromaPlane(uint8_t format) {
    return format >= 18 && format <= 21;
}
inline constexpr bool HalfHeightChroma(uint8_t format) {
    return format == 20 || format == 21;
}

struct sRow {
    uint16_t dma;
    eBuffer buffer;
    uint8_t plane;
    eGeometry geometry;
    uint32_t dstEnMask;  // the row applies when one of these job bits is set; 0 always
    // The DMA that writes the row's stream when the stream is compressed; 0: written plainly.
    uint16_t compressedDma = 0;
};

struct sDestination {
    uint16_t destination;
    uint32_t dstEnMask;  // declared when one of these job bits is set
};

struct sStep {
    const char* name;
    eEnWord enWord;
    std::span<const sDestination> destinations;
    std::span<const sRow> rows;
    bool disableEachJob;  // the destinations are switched off for every job, not on a change
};

struct sRect {
    uint16_t x, y, width, height, stride;
    uint8_t format, packType;
    bool compressed;  // written or read in the compressed layout of its buffer's pool
};

// The raw scaler's register whose low half the first raw scaler's output takes.
inline constexpr uint32_t kRsclOutLayoutRegister = 0x3C008;

// What one job gives the steps.
struct sJob {
    CISPLogicalDMAManagerFennel* manager;
    uint32_t* cachedEn;         // the slot's cache, one word per enable word (index 0 unused)
    const uint32_t* dmaEnInfo;  // the job's copy of the channel's enable words
    uint32_t dstEn;
    uint32_t dataSource;
    uint32_t requestIndex;
    CIspEngineClientFennel* client;  // null: destinations are not declared
    CBuffer* image;
    CBuffer* mainOut;
    CBuffer* secondOut;  // the second stream's, written by a scaler other than the first
    CBuffer* clrOut;
    CBuffer* bayerOut;
    CBuffer* rsclOut;
    CBuffer* rscl2Out;
    sRect input;
    sRect outStream;
    sRect secondStream;
    sRect clrStream;
    sRect bayerStream;
    sRect rsclStream;
    sRect rscl2Stream;
    // The first raw scaler's output carries in its layout word the low half of the scaler's
    // register at 0x3C008 in the job's register image.
    uint16_t rsclOutLayout;
    // A compressed raw input: the right shift of its pool's offsets and sizes, and the lines of
    // another frame to skip in the same buffer.
    uint8_t inputOffsetShift;
    uint32_t inputSkipLines;
    int debugLevel;  // the flow's, which gates the compressed layout's warnings
    // Set by a step that left an output off because its buffer cannot hold the picture.
    bool outputRefused;
};

// Programs a compressed DMA on plane `plane` of `buffer` from its pool's layout: the address at
// the layout's data offset, the modes and the buffer description; `wholeLength` sets the length
// to the two regions together. False, with the DMA left as it was, when the layout's regions do
// not lie within the plane.
bool CompressedOutput(CISPLogicalDMAFennel* dma, const CBuffer* buffer, size_t plane,
                      bool wholeLength, int debugLevel);
// The same for a raw input read on `image`, with its offsets shifted right by `shift` and `skip`
// bytes of another frame left out at its start.
bool CompressedInput(CISPLogicalDMAFennel* dma, const CBuffer* image, uint8_t shift,
                     uint32_t skipLines, int debugLevel);

// The configuration of one statistics buffer: its pixel output and six regions inside it.
struct sFlowBaseStatsBufferInfo {
    static constexpr size_t kRegions = 6;
    const void* pixBuffer;  // not null when the pixel output is configured
    uint32_t pixStride;
    uint64_t pixAddress;
    uint32_t pixLength;
    uint16_t pixHeight;
    uint16_t pixWidth;
    uint16_t pixX;
    uint16_t pixY;
    struct {
        uint32_t offset;
        uint32_t length;
    } regions[kRegions];
};
static_assert(sizeof(sFlowBaseStatsBufferInfo) == 88);

struct sFlowBaseHueMapDmaDstConfigInfo {
    uint32_t hueFormat;
    uint32_t huePackType;
    uint32_t hueSize;  // width in bits 0-15, height in bits 16-31
};

struct sFlowBaseVisProcDmaDstConfigInfo {
    uint32_t visFormat;
    uint32_t visSize;  // width in bits 0-15, height in bits 16-31
    uint8_t visAltPool;
    uint32_t visKeyFormat;
    uint32_t visKeySize;
    uint32_t visAuxFormat;
    uint32_t visAuxSize;
    uint8_t visViaScaler;
    uint8_t visBesOnly;
};

// Pool slots of the algorithm outputs.
inline constexpr size_t kPoolStats = 12;
inline constexpr size_t kPoolVisionAux = 14;
inline constexpr size_t kPoolVision = 15;
inline constexpr size_t kPoolVisionAlt = 16;
inline constexpr size_t kPoolVisionKey = 17;
inline constexpr size_t kPoolSlots = 18;

// Job destination bits of the algorithm outputs.
inline constexpr uint32_t kDstStats0 = 1u << 10;
inline constexpr uint32_t kDstStats1 = 1u << 11;
inline constexpr uint32_t kDstVisPipe = 1u << 13;
inline constexpr uint32_t kDstVisPipe1 = 1u << 14;
inline constexpr uint32_t kDstVisKey = 1u << 15;
inline constexpr uint32_t kDstVisPipe3 = 1u << 16;
inline constexpr uint32_t kDstMsWrite = 1u << 18;
inline constexpr uint32_t kDstMsRead = 1u << 19;

// The bes word's vision image through the scaler: DMA 183, the main scaler's luma output, which
// a stream of scaler 0 also enables. The vision step takes it only when the vision configuration
// sends the vision image through the scaler.
inline constexpr uint32_t kBesVisionBit = 1u << 5;

// What the statistics, hue-map and vision steps take besides the common job, and the buffers
// they leave to the job. A pool that is empty or absent leaves its DMAs off.
struct sAlgoOutputs {
    CBufferPool* const* pools;  // kPoolSlots entries, each may be null
    const uint32_t* channelEn;  // the channel's enable words: the STAT word is read there
    sFlowBaseStatsBufferInfo statsBuf[2];
    sFlowBaseHueMapDmaDstConfigInfo hue;
    sFlowBaseVisProcDmaDstConfigInfo vis;
    CBuffer* hueSource;  // the frame entry's buffer 4
    CBuffer* hueTarget;  // the frame entry's buffer 5
    CBuffer* meshBuffer;
    uint32_t meshLength;
    // Taken by the steps; the job holds one reference to each.
    CBuffer* statsBuffer[2];  // Also `statsBuffer0`, `statsBuffer1`.
    CBuffer* hueMapBuffer;
    CBuffer* visionBuffer;
    CBuffer* visionAltBuffer;
    CBuffer* visionKeyBuffer;
    CBuffer* visionAuxBuffer;
    bool meshMissing;  // the vision image went out without its GDC mesh
    int debugLevel;    // the flow's: at 10 or more a missing mesh is logged
    size_t channel;
};

// The back-end statistics into the job's two statistics buffers.
void PrepareDmaStats(sJob& job, sAlgoOutputs& out);
// The hue map from the frame's hue source; nothing without one.
void PrepareDmaHueMap(sJob& job, sAlgoOutputs& out);
// The warper's mesh (DMA 178) from the frame's mesh buffer; off, and logged, without one.
void PrepareDmaMesh(sJob& job, sAlgoOutputs& out);
// The vision pipe, key and auxiliary outputs and the vision image through the scaler.
void PrepareDmaVisProc(sJob& job, sAlgoOutputs& out);
// Gives back the buffers that the steps took.
void ReleaseAlgoOutputs(sAlgoOutputs& out);

// The auxiliary pyramid of a frame: a full-resolution level and up to five halving levels.
struct sFlowBasePyramidConfig {
    static constexpr uint8_t kMaxLevels = 5;
    static constexpr uint8_t kPlanes = 4;  // levels with a plane of a pyramid buffer
    uint32_t pyrFormat;
    uint32_t pyrPackType;
    uint16_t inWidth;
    uint16_t inHeight;
    uint8_t En;
    uint8_t bChromaEn;
    uint8_t Levels;
    uint8_t fullLevel;
};
static_assert(sizeof(sFlowBasePyramidConfig) == 16);

struct sLevelSize {
    uint16_t width, height;
};

// The pyramid's level sizes: level 0 halves the input, each further level the previous one,
// rounding up. Returns the number of levels, at most kMaxLevels.
size_t PyramidLevels(const sFlowBasePyramidConfig& config, sLevelSize* sizes);
// An 8-bit pyramid (source formats 18 and 20) or a 10-bit one.
bool Pyramid8Bit(const sFlowBasePyramidConfig& config);
uint32_t PyramidLevelFormat(const sFlowBasePyramidConfig& config);
uint32_t PyramidFullFormat(const sFlowBasePyramidConfig& config);
// The span of the frame compander for plane k, and for the full-resolution level (k = -1).
uint32_t PyramidSpan(int plane);

// The frame-compander parameter of a pyramid level: the first word holds its enable pair (bits 0
// and 1), which flow wrote it (bit 2) and the span (bits 3-16); the other words stay 0.
inline constexpr uint32_t kCmpnSpanMask = 0x3FFF;
inline constexpr uint32_t kCmpnSpanShift = 3;
inline constexpr uint32_t kCmpnEnablePair = 0x3;

// What the pyramid, multi-scale and fusion steps take besides the common job. Null buffers
// leave their DMAs off.
struct sPyramidJob {
    sFlowBasePyramidConfig config;
    uint32_t cmpnFlags;  // the compander parameter's mode bits
    CBuffer* pyrExtraBuf;
    CBuffer* pyrYBuf;
    CBuffer* pyrUVBuf;
    CBuffer* rsmBuffer;
    // The frame asks for its reserve: the pyramid's input on the RSM plane is read in compander
    // form, of the plane's line bytes, lines and compander lines in the multi-scale layout.
    bool reserveCheck;
    uint8_t flowIndex;
    uint32_t rsmLineBytes;
    uint32_t rsmLines;
    uint32_t rsmCmpnLines;
};

// The pyramid levels of the job (AUX word); destination 574 is declared by the caller's job.
void PrepareDmaAuxPyrLevels(sJob& job, const sPyramidJob& pyramid);
// The pyramid replay's reads of a back-end picture (DMAs 193 and 194, both planes at `rect`, in
// the pyramid's source format); off without the buffer or its plane.
void PrepareDmaPyrReplayInput(sJob& job, const CBuffer* picture, const sRect& rect,
                              const sFlowBasePyramidConfig& config);

// The multi-scale noise reduction's level layout, as the per-frame programming gives it: entry 0
// of `cmpnLines`, `lineBytes` and `lines` is the RSM plane, entries 1 to 4 the levels 1 to 4,
// entry 5 of `cmpnLines` and `lineBytes` the level 0, whose line count is `msLevel0Lines`.
struct sMsMbnrConfigInfo {
    static constexpr size_t kLevels = 5;
    uint8_t levelEn[kLevels];  // entries 1 to 4 switch levels 1 to 4 on
    uint16_t cmpnLines[6];
    uint32_t lineBytes[6];
    uint16_t lines[kLevels];
    uint16_t msLevel0Lines;
};

// The multi-scale levels: written by the job's manager and read back by `readBack`'s.
struct sMultiScaleJob {
    static constexpr size_t kLevels = 5;
    CBuffer* rsmBuffer;  // level 0, plane 0
    CBuffer* msBuffer;   // levels 1 to 4 on planes 0 to 3
    uint32_t lineBytes[6];
    uint32_t cmpnLines[6];
    uint32_t lines[kLevels];
    uint32_t msLevel0Lines;
    uint8_t levelEn[kLevels];
    uint8_t flowIndex;  // the compander instance
};
void PrepareDmaMsLevels(sJob& job, CISPLogicalDMAManagerFennel* readBack, const sMultiScaleJob& ms);

// Fusion of the job's pyramid with a reference pass's: the level DMAs.
void PrepareDmaFuseLevels(sJob& job, const sPyramidJob& own, const sPyramidJob& reference);

// The raw input of the job's data source, the raw scaler's outputs, the dispatcher's own
// destination, the Bayer output and the colour block's output.
extern const sStep kRawInputStep;
extern const sStep kRsclStep;
extern const sStep kRawDispatchStep;
extern const sStep kBayerStep;
extern const sStep kClrStep;

// Runs one step on the job; the number of DMAs it left enabled.
size_t Run(const sStep& step, sJob& job);

// The raw scaler's input DMA for a data source.
uint32_t SourceInputDma(uint32_t source);

}  // namespace fennel_dma
