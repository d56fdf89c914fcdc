#pragma once

// The depth engine's driver. It keeps the engine's active configuration and writes the registers
// that change per frame straight into the live register block: read and write DMA channels of the
// engine and of its GDR unit, kicks, status words and output counters. Every offset is an offset
// of the register image (kestrel_regs.h). It belongs to the depth filter's task; the status
// operations are also called from the filter's interrupt routine.

#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/bases/CDeviceDriver.h"
#include "camera/depth/engine/RegsUpdate.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "kfx/os/primitives.h"

class CBuffer;
class CPDEPlatform;

// The engine's register block, and the register window of PIO base 1 that holds it.
inline constexpr uint64_t kDepthEngineBase = 0x2'2BA0'0000;
inline constexpr uint64_t kPioBase1Window = 0x2'2B80'0000;

// Read channels of the engine.
enum ePDERMACh : uint32_t { kPdeRma0 = 0, kPdeRma1, kPdeRma2, kPdeRma3, kPdeRma4 };
// Write channels: channel c is mask bit c; channel 0 is descriptor slot 1 and channel 1 slot 0.
enum ePDEWMACh : uint32_t { kPdeWmaCount = 15 };
// DMA kicks: 0 and 1 the read channels, 7 the GDR unit, 12 both read channels, 13 the combined.
enum ePDEDmaKick : uint32_t {
    kPdeKickRead0 = 0,
    kPdeKickRead1 = 1,
    kPdeKickGdr = 7,
    kPdeKickBothReads = 12,
    kPdeKickCombined = 13,
};

// What GetSplitPdMetaData reports, in order.
struct sSplitPdMeta {
    uint16_t left, top, right, bottom;
    uint16_t width, height;
    uint16_t strideA, strideB;  // write channels 8 and 10
    uint16_t phase;
    uint16_t scale;
};

class CPDEDrv : public CDeviceDriver {
public:
    // `platform` reaches the PIO engine and shared memory; without one (a bench of the live
    // registers alone) no image can be sent.
    CPDEDrv(const char* name, CObject* owner, RegisterBlock registers,
            CPDEPlatform* platform = nullptr);
    ~CPDEDrv() override;

    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    void ReleaseHW() {}

    // Read channels.
    void SetRMAChannel(uint32_t ch, uint64_t address, uint32_t length);
    void SetRMAStride(uint32_t ch, uint32_t stride);
    // Read channel 0 reads a frame of half width and double height.
    void SetRMAChannelDR(uint32_t ch, uint64_t address, uint32_t ignored, uint32_t stride);
    void DMATrigger(uint32_t kick);
    void GetRMASize(uint32_t ch, uint32_t& width, uint32_t& height) const;

    // Write channels.
    void ResetWMAChannels();
    void SetWMAChannel(uint32_t ch, const CBuffer* buffer, uint32_t offset);
    void SetWMAChannelBuffer(uint32_t ch, uint64_t address, uint32_t stride, uint32_t size,
                             uint32_t offset);
    void SetWMAChannelBufferTiled(uint32_t ch, uint64_t address, uint32_t stride, uint32_t ignored,
                                  uint32_t offset);
    void setMemForOutputTileWma(uint32_t ch, uint64_t address);
    uint32_t GetWMADataCounter(uint32_t ch) const;

    // The GDR unit.
    void GDRSetRMAChannel(uint32_t ch, uint64_t address, uint32_t ignored);
    void GDRSetWMAChannel(uint32_t ch, uint64_t address, uint32_t ignored);

    // Status: clear every status word; keep the done status before the interrupt clears it.
    void DMAResetStatus();
    void StoreRMADoneStatus();
    const uint32_t* DoneStatus() const { return doneStatus; }

    // Getters of the live registers.
    void GetRgROI0(uint32_t& a, uint32_t& b) const;
    void GetRGSize(uint32_t& width, uint32_t& height) const;
    uint32_t GetPSBDepthBin0() const;
    sSplitPdMeta GetSplitPdMetaData(uint16_t originX, uint16_t originY) const;

    // Before an image is sent: the hardware-owned words of each sent descriptor come from the
    // live registers, so that a send never changes them.
    void PrepareToDMACopy(depth::kestrelRegs_t& image) const;

    const PCEDepthConfig& DepthConfig() const { return m_depthConfig; }

    // Formats and modes, kept by the calculator. SetInputFormat is false for a format and packing
    // the engine cannot read, which then change nothing.
    bool SetInputFormat(uint32_t format, uint32_t packType, uint32_t value);
    void SetOutputFormatFP16(bool on) { regsUpdate->SetFp16(on); }
    void SetBitExact(bool on) { regsUpdate->SetPCEBitExactMode(on); }

    // Chooses the preset of register type `regsType`, adjusts it to the frame and builds and
    // sends its register image: 0, or the calculator's failure (then nothing is sent).
    int PrepareCfgFennel(const sCIspCmdChKestrelCalibration& calibration, uint32_t regsType,
                         uint32_t mode, uint32_t width, uint32_t height, bool cropValid, int32_t x0,
                         int32_t y0, int32_t x1, int32_t y1, bool updateCache) {
        return Prepare(&calibration, regsType, mode, width, height, cropValid, x0, y0, x1, y1,
                       updateCache);
    }
    // PrepareCfg for a preset whose image takes nothing from a calibration (the split
    // phase-detection image); any other is refused.
    int PrepareCfgUncalibrated(uint32_t regsType, uint32_t mode) {
        return Prepare(nullptr, regsType, mode, 0, 0, false, 0, 0, 0, 0, false);
    }
    int PrepareCfg(const sCIspCmdChKestrelCalibration& calibration, uint32_t regsType,
                   uint32_t mode, uint32_t width, uint32_t height, bool cropValid, int32_t x1,
                   int32_t y1) {
        return PrepareCfgFennel(calibration, regsType, mode, width, height, cropValid, 0, 0, x1, y1,
                                false);
    }
    // Fits the split phase-detection image (preset 20, built before) to frames of `width` x
    // `height` with a line stride of `stride` 32-byte units, decimating by 2 for frames with a
    // binning pattern (`wideMode`) and by 4 otherwise, and sends it: the send's result.
    int SetSplitPDMode(uint32_t width, uint32_t height, uint32_t stride, bool ignoredFlag,
                       uint32_t valueA, uint32_t valueB, bool wideMode);
    // Recomputes the target camera's blocks for a new size and crop and writes them straight
    // into the live registers: 0, or the calculator's failure (then nothing is written).
    int SetDepthScaleCrop(const sCIspCmdChKestrelCalibration& calibration, uint32_t regsType,
                          uint32_t width, uint32_t height, bool cropValid, int32_t x0, int32_t y0,
                          int32_t x1, int32_t y1);
    // Sends the current image (or with `fromCache` the preset's cache) in one PIO packet list
    // and waits for it: 0, or -1 when there is no image or the PIO engine refused the list.
    int CopyToRegsPIODMA(uint32_t preset, bool fromCache);
    static void PCEPIOCompleteCmd(void* driver);

    void GetNormalizedDxToCanoncialDisparity(double& offset, double& slope) const {
        regsUpdate->GetNormalizedDxToCanoncialDisparity(offset, slope);
    }
    void SetShiftParams() { shiftParams = regsUpdate->getShiftParams(); }
    const sRegsShiftParams* GetShiftParams() const { return &shiftParams; }
    const RegsUpdate& Calculator() const { return *regsUpdate; }
    int HwUserIndex() const { return hwUserIndex; }

    // Memory of at least `size` bytes whose address is a multiple of `alignment` (a power of
    // two), from shared memory; aligned_free takes it back (null is ignored).
    void* allocateAligneddMem(size_t size, size_t alignment);
    void aligned_free(void* p);

private:
    int Prepare(const sCIspCmdChKestrelCalibration* calibration, uint32_t regsType, uint32_t mode,
                uint32_t width, uint32_t height, bool cropValid, int32_t x0, int32_t y0, int32_t x1,
                int32_t y1, bool updateCache);
    uint32_t Read(uint32_t offset) const { return m_registers.Read(Register32{offset}); }
    void Write(uint32_t offset, uint32_t value) const {
        m_registers.Write(Register32{offset}, value);
    }
    void ProgramWriteChannel(uint32_t ch, uint32_t slot, uint32_t address, uint32_t stride,
                             uint32_t width, uint32_t height, uint32_t heightBits);

    CPDEPlatform* m_platform;
    RegsUpdate* regsUpdate;
    PCEDepthConfig m_depthConfig{};
    sRegsShiftParams shiftParams{};
    uint32_t doneStatus[3] = {};
    CSemaphore pioDone;
    uint32_t* pioPackets = nullptr;  // 65 packet headers of four words
    int hwUserIndex = -1;            // with the hardware-resource service; -1 when none
};
