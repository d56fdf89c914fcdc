#pragma once

// Aligns the two images of a VHDR frame: key points found in one image are matched into the
// other by normalised cross-correlation, a transform is fitted to the matches, and the frame's
// metadata carries it on. Every step runs in the filter's task; the engine operations wait for
// the engine.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationNccFennel.h"
#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"
#include "kfx/core/CFilter.h"

class CBuffer;
class CRANSAC;

class CNccProc : public CMultiFilter {
public:
    // `spare` is not used.
    CNccProc(const char* name, CObject* parent, int priority, size_t spare, size_t channels,
             size_t sources, size_t consumers, size_t pools);
    void Info() const override;
};

class CNccProcFennel : public CNccProc {
public:
    static constexpr size_t kMaxPoints = 475;
    static constexpr uint32_t kPropertyBitPerfect = 0x6501;
    // The input message: metadata, image 0, image 1, host metadata (may be null).
    static constexpr size_t kInputBuffers = 4;
    // Host metadata: the word at this byte gives the section that takes the point list.
    static constexpr size_t kHostSectionWordAt = 252;
    static constexpr size_t kHostPointCountAt = 36;
    static constexpr size_t kHostPointsAt = 40;
    static constexpr size_t kHostMaxPoints = 2048;

    struct sStats {
        uint64_t received;
        uint64_t completed;
        uint8_t bitperfectTest;
    };

    // What the filter holds for its engine work, made once at construction.
    struct Resource {
        using RunTime = CIspOperationFennel::CIspOperationRuntimeResourceFennel;

        // False when something could not be made; what was made is then released.
        bool Initialize(int debugLevel);
        void Release();

        CIspOperationResKeyFennel* detectOp = nullptr;
        void* detectOpMem = nullptr;
        sCIspGeneralProcessGCPrimConf_SnapperResKey detectConfig{};
        RunTime* detectRes = nullptr;
        CIspOperationNccFennel* nccOp = nullptr;
        void* nccOpMem = nullptr;
        sCIspGeneralProcessGCPrimConf_NCC nccConfig{};
        RunTime* nccRes = nullptr;
        CRANSAC* ransac = nullptr;
        uint32_t transformModel = 1;
        uint32_t numPoints = kMaxPoints;
        uint32_t* pointBuf = nullptr;   // packed points from the detector
        uint32_t* nccResult = nullptr;  // one 8-byte record per point
        uint32_t* status = nullptr;     // the detector's status block: first word, points found
        int32_t* x1 = nullptr;
        int32_t* y1 = nullptr;
        int32_t* x2 = nullptr;
        int32_t* y2 = nullptr;
        uint64_t channel = 0;
        bool ready = false;
    };

    static constexpr size_t kPointBufBytes = 8192;
    static constexpr size_t kNccRecordBytes = 8;
    static constexpr size_t kNccResultBytes = kMaxPoints * kNccRecordBytes;
    static constexpr size_t kStatusBytes = 64;
    static constexpr size_t kCoordinateBytes = kMaxPoints * sizeof(int32_t);

    CNccProcFennel(const char* name, CObject* parent, int priority, size_t spare, size_t channels);
    ~CNccProcFennel() override;
    bool Valid() const { return initialised; }
    const sStats& Stats() const { return stats; }
    const Resource& Resources() const { return resource; }

    // The configuration records as a frame of W x H images programs them; exposed for the
    // bench.
    static void DetectConfigure(sCIspGeneralProcessGCPrimConf_SnapperResKey& config, uint32_t width,
                                uint32_t height);
    // Point lists from the packed points; n at most kHostMaxPoints.
    static void NccConfigure(sCIspGeneralProcessGCPrimConf_NCC& config, const uint32_t* points,
                             uint32_t n, uint32_t width, uint32_t height);

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

private:
    void ReleaseAll(size_t count, CBuffer** buffers);
    // Detects and matches; false when the engine refused an operation.
    bool Align(CBuffer* image0, CBuffer* image1, uint32_t width, uint32_t height);
    void HostPoints(CBuffer* hostMeta) const;

    sStats stats{};
    Resource resource;
    bool initialised = false;
};
