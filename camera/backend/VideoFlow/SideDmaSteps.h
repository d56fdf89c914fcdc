#pragma once

// The side outputs of the raw scaler, Bayer and colour blocks: the buffers the algorithm data
// names (auxiliary and pixel outputs), the buffers the blocks write into pools of their own
// (raw-scaler side outputs, the Bayer pool output, the colour statistics) and the colour block's
// compander output into the RSM buffer. Each runs after its block's own step, which has checked
// the block's enable word against the slot and declared the block's destinations.

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/backend/VideoFlow/FennelDmaSteps.h"

struct _sCmpnDmaParameterCmpn;

namespace fennel_dma {

// Pool slots of the side outputs, of a channel's 28.
inline constexpr size_t kPoolClrStats = 8;
inline constexpr size_t kPoolRsclSide = 10;
inline constexpr size_t kPoolBayer = 18;
inline constexpr size_t kSidePoolSlots = 28;

struct sSideOutputs {
    CBufferPool* const* pools;  // kSidePoolSlots entries, each may be null
    const sFlowBaseAlgDataInfo* alg;
    uint8_t outSel;
    // The frame asks for its reserve: the RSM plane's outputs are written in compander form.
    bool reserveCheck;
    uint8_t flowIndex;
    const sMsMbnrConfigInfo* msMbnr;
    CBuffer* rsmBuffer;
    // Taken by the steps; the job holds one reference to each.
    CBuffer* clrStatsBuffer;
    CBuffer* rsclSideBuffer0;
    CBuffer* rsclSideBuffer1;
    CBuffer* bayerBuffer;
};

// The RSCL word's bits.
inline constexpr uint32_t kRsclAux0Bit = 1u << 1;
inline constexpr uint32_t kRsclSide0Bit = 1u << 2;
inline constexpr uint32_t kRsclAux1Bit = 1u << 6;
inline constexpr uint32_t kRsclSide1Bit = 1u << 7;
// The CLR word's bits.
inline constexpr uint32_t kClrPixOutBit = 1u << 1;
inline constexpr uint32_t kClrRsmBit = 1u << 3;
inline constexpr uint32_t kClrAuxBit = 1u << 4;
inline constexpr uint32_t kClrStatsABit = 1u << 5;
inline constexpr uint32_t kClrStatsBBit = 1u << 6;
// The pass's selector of the second raw scaler's stream, which takes pool 18 for itself.
inline constexpr uint8_t kSelRscl2Stream = 1u << 3;

// The compander parameter of an output on the RSM plane: `mode`, and the size in 64-byte units
// of `lineBytes` times `cmpnLines`.
void RsmCompander(_sCmpnDmaParameterCmpn& p, uint8_t flowIndex, uint8_t mode, uint32_t lineBytes,
                  uint32_t cmpnLines);
inline constexpr uint8_t kCmpnModeRsm = 1;
inline constexpr uint8_t kCmpnModeRsmFusion = 2;
inline constexpr uint8_t kCmpnModeMs = 3;
inline constexpr uint8_t kCmpnModeClr = 4;  // also the pyramid's input on the RSM plane
inline constexpr int32_t kCmpnStreamId = 2;

// DMAs 68 and 69 with the first raw scaler, 73 and 74 with the second.
void PrepareDmaRsclSide(sJob& job, sSideOutputs& side);
// The Bayer pixel outputs 77 and 78, and the Bayer pool output on DMA 80.
void PrepareDmaBayerSide(sJob& job, sSideOutputs& side);
// The colour block's pixel (145) and auxiliary (153) outputs, its statistics (146, 147) and its
// output into the RSM plane (149).
void PrepareDmaClrSide(sJob& job, sSideOutputs& side);
// Gives back the buffers that the steps took.
void ReleaseSideOutputs(sSideOutputs& side);

// The temporal filter's reference of the noise block: the picture it reads (the previous
// frame's output) and the one it writes, the luma on plane 0 and the chroma on plane 1.
struct sCtfJob {
    uint8_t ctfLumaEn;
    uint8_t ctfChromaEn;
    uint8_t ctfNoReference;  // new settings: the reference is not read
    uint32_t ctfSize;        // width in bits 0-15, height in bits 16-31
    uint32_t ctfFormat;
    uint32_t ctfPackType;
    CBuffer* ctfRefBuffer;
    CBuffer* ctfOutBuffer;
};
inline constexpr uint32_t kDstNoi = 1u << 5;
// The raw input whose DMA lies in the noise block's destination.
inline constexpr uint32_t kNoiInputSource = 28;
// The noise block's DMAs, written when its enable word changes, and the engine's register whose
// bit 0 tells the temporal filter to start without a reference.
void PrepareDmaNoiProc(sJob& job, const sCtfJob& ctf);
inline constexpr uint32_t kCtfNoReferenceRegister = 0x50164;

}  // namespace fennel_dma
