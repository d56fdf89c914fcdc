#pragma once

// The engine agent's worker for back-end warp jobs: a picture warped tile by tile through the
// back-end scaler. A job is five buffers (input picture, output picture, job description,
// bookkeeping, compressed-size holder) and a payload whose byte 37 is the job's stage; at stage 3
// the job's buffers go on towards the flow.
//
// The tile description, the compression block and the bookkeeping come from the host: every
// offset, count and tile rectangle is checked against its buffer first, and a job that fails a
// check programs nothing. Each tile is programmed through the back-end scaler and warp block
// driver and the block's DMAs, started through the agent's own engine client, and waited for
// before the next; a compressed output carries each tile's compressed offsets into the next.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CFilter.h"

class CBuffer;
class CIspEngineClientFennel;
class CIspHWRegConfigFennel;
class CISPBESProcDrvFennel;
class CISPLogicalDMAManagerFennel;

struct sCIspGeneralProcessOutputCompressedSize {
    uint32_t luma;  // the last tile's compressed offsets
    uint32_t chroma;
};

struct sCBesWarpTile {
    uint16_t inX, inY, inWidth, inHeight;
    uint16_t outX, outY, outWidth, outHeight;
    uint16_t matrixCount;
    uint16_t gridSize;  // 16, 32, 64 or 128
};
static_assert(sizeof(sCBesWarpTile) == 20);

struct sCBesWarpPicTileInfo {
    static constexpr uint32_t kMaxTiles = 32;
    uint8_t tileCount;
    uint8_t singleScaler;
    uint8_t inputFormat;  // 0 to 3
    uint8_t outputType;
    sCBesWarpTile tiles[kMaxTiles];
    // Then 3 x 3 floats per matrix, the tiles' matrices one after the other.
};
static_assert(sizeof(sCBesWarpPicTileInfo) == 644);

struct sCIspCmdChGeneralProcessCompressConfig {
    uint8_t unused[12];
    uint16_t value;
    uint8_t inputCompressed;
    uint8_t outputCompressed;
    uint32_t value2;
    uint8_t input[2048];  // luma parameters at 0, chroma at 32
    uint8_t output[2048];
};
static_assert(sizeof(sCIspCmdChGeneralProcessCompressConfig) == 4116);

// The data block of a warp job's message: of it the worker reads the job's stage alone.
struct sBesJobPayload {
    uint8_t unread[37];
    uint8_t stage;  // kResultStage: the job's result goes on towards the flow
    uint8_t unread2[2];
};
static_assert(sizeof(sBesJobPayload) == 40 && offsetof(sBesJobPayload, stage) == 37);

class CIspEngineAgentBesFennel : public CMultiFilter {
public:
    static constexpr uint32_t kMatrixBytes = 36;
    static constexpr uint32_t kM3Words = 432;
    static constexpr uint32_t kResultStage = 3;
    // The warper's coefficients of a tile with M matrices take 6M + 8 words of the M3 buffer.
    static constexpr uint32_t kMaxMatrices = (kM3Words - 8) / 6;

    CIspEngineAgentBesFennel(const char* name, CObject* parent, int priority, uint32_t requests,
                             uint32_t channels);
    ~CIspEngineAgentBesFennel() override;

    void CompressConfigSet(const sCIspCmdChGeneralProcessCompressConfig* config);
    uint32_t StripFrameCount() const { return m_stripFrames; }
    const sCIspCmdChGeneralProcessCompressConfig& CompressConfig() const { return m_compression; }
    uint32_t JobsMalformed() const { return m_malformed; }
    uint32_t JobsUnprogrammed() const { return m_unprogrammed; }
    uint32_t TilesRun() const { return m_tilesRun; }
    CISPBESProcDrvFennel* Driver() const { return m_driver; }
    uint32_t Request() const { return m_request; }
    CISPLogicalDMAManagerFennel* Manager() const { return m_manager; }
    const uint32_t* M3Buffer() const { return m_m3; }

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

private:
    static int ISRBesProcDone(void*, uint32_t status, uint32_t, uint32_t, uint32_t semaphore);
    // Whether every tile of the description fits its pictures and the M3 buffer.
    bool TilesFit(const sCBesWarpPicTileInfo& tiles, uint32_t bytes, CBuffer* input,
                  CBuffer* output) const;
    // False when the job's tiles could not be programmed.
    bool PicWarpTileProcess(CBuffer* input, CBuffer* output, const sCBesWarpPicTileInfo* tiles,
                            sCIspGeneralProcessOutputCompressedSize* compressed, uint8_t option);

    CIspEngineClientFennel* m_client = nullptr;
    uint32_t m_key = 0;
    uint32_t m_request = 0xFFFFFFFF;
    CIspHWRegConfigFennel* m_image = nullptr;
    uint32_t m_slot = 0xFFFFFFFF;
    CISPLogicalDMAManagerFennel* m_manager = nullptr;
    CISPBESProcDrvFennel* m_driver = nullptr;
    long m_done = 0;
    uint8_t* m_m3Memory = nullptr;
    uint32_t* m_m3 = nullptr;  // from the first 64-byte boundary: 432 words
    sCIspCmdChGeneralProcessCompressConfig m_compression{};
    uint32_t m_stripFrames = 0;
    uint32_t m_sequence = 0;
    uint32_t m_malformed = 0;
    uint32_t m_unprogrammed = 0;
    uint32_t m_tilesRun = 0;
    // The single-scaler form's two warp values; nothing sets them in this generation.
    float m_warpA = 0.0f;
    float m_warpB = 0.0f;
    float m_matrices[kMaxMatrices * 9] = {};  // one tile's matrices, aligned for the warper
    bool m_built = false;
};
