#pragma once

// The statistics filter of this generation's front end: one of the two statistics pipes, its
// interrupts and the per-frame layout of the statistics buffer.

#include <cstddef>
#include <cstdint>

#include "camera/abi/statistics.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/statistics/CFEStatAlder.h"
#include "camera/statistics/StatAFConfig.h"
#include "camera/statistics/StatAFTileGrid.h"
#include "camera/statistics/StatCollect.h"
#include "camera/statistics/StatWindows.h"

class CFEStatsDrvFennel;
class CSensorTuningParam;
struct sMetaData;

class CFEStatFennel : public CFEStatAlder {
public:
    static constexpr size_t kInterruptCount = 9;
    static constexpr uint16_t kLocalHistogramBins = 64;
    // The room channels 0 and 1 keep at the end of each statistics buffer for the largest dense
    // focus grid: 64 x 128 tiles.
    static constexpr uint32_t kDenseAFAreaBytes =
        festat::kAfGridColumns * festat::kAfGridRows * festat::kAfTileBytes;
    static_assert(kDenseAFAreaBytes == 0x120000);

    // `stats` is the channel's statistics driver; `statIndex` its pipe (0 or 1).
    CFEStatFennel(const char* name, CObject* parent, int priority, CFEStatsDrvFennel* stats,
                  uint32_t statIndex);
    ~CFEStatFennel() override;

    // Where the filter finds the tuning of a frame's sensor (by its id), whose focus statistics
    // record each frame's set-up follows; without a source or a tuning the block keeps the
    // set-up it has. The image flow gives its tuning service.
    using TuningSource = const CSensorTuningParam* (*)(uint32_t sensorId);
    void TuningSourceSet(TuningSource source) { m_tuningSource = source; }
    const CSensorTuningParam* TuningOf(uint32_t sensorId) const {
        return m_tuningSource ? m_tuningSource(sensorId) : nullptr;
    }
    // Where the filter finds the noise of a frame's sensor at the frame's gains: the standard
    // deviations (x16) at the noise filter's levels; 0 when it gives them. Without a source the
    // noise filter keeps the noise it has.
    using NoiseSource = int (*)(const sMetaData& m, uint32_t (&std)[festat::kAFNoiseLevels]);
    void NoiseSourceSet(NoiseSource source) { m_noiseSource = source; }

    // Binds the filter to the statistics pipe and driver that the resource manager gives
    // `channel`; the new pipe index (the old one when the manager has no driver for it). Called
    // in the filter's task, or while it is stopped.
    uint32_t AssignStatDrv(uint32_t channel);
    uint32_t StatIndex() const { return statIndex; }
    // The pre-ISP crop in force and the one the input size set.
    const sBTRect& PreISPCrop() const { return preIspCrop; }
    const sBTRect& DefaultPreISPCrop() const { return defaultPreIspCrop; }

    // The regular focus tile grid over `region` (the block's pixels), one tile per 8 pixels up to
    // 64 x 128, into the block and the header that the next frames copy; `integral` is the
    // tiles' integral mode. Called in the filter's task, or while it is stopped.
    void ConfigAFTile(const sBTRegion* region, bool integral);

    // The interrupt sources of a pipe, in registration order.
    static void InterruptSources(uint32_t pipe, eQispInterruptSource (&out)[kInterruptCount]);

protected:
    CFEStatsDrv* StatsDrv() const override;
    _FE_3A_Stats_Fennel* HeaderTemplate() const override { return hdrTemplate; }
    const festat::CStatCollect* Collect() const override { return &collect; }
    uint32_t StatBufferSize() override;
    uint32_t StatBufferSizeForStream() override;
    uint32_t StatLeastBufferSizeForStream() override;
    void InputSizeApply() override;
    uint32_t FrameProgram(sBuffRef& frame) override;
    uint32_t StatInterruptSelect(sBuffRef& frame) override;
    void HwReset() override;
    void InterruptsUnmask() override;
    void InterruptsMask() override;
    void AEStatsProcess(sBuffRef& frame) override;
    void AWBStatsProcess(sBuffRef& frame) override;
    void AFStatsProcess(sBuffRef& frame) override;
    void DMAOutputsOff() override;
    void ConfigRTDMAs(sBuffRef& frame) override;
    void DecimationProcess(sBuffRef& frame) override;
    // The decimation, the stored regions, focus windows and intervals and the statistics input
    // are reset: the next start programs every region again from what it is then given.
    void Stopped() override;
    void SetDefaultPreISPCrop(int32_t x, int32_t y, uint32_t width, uint32_t height) override;
    uint32_t ChannelIndex() const override { return ownChannel; }
    // The dense focus grid over `region`, inside the focus tile region, into the block and the
    // header; its tiles and the focus regions are placed on it with the next focus statistics.
    void ConfigDenseAFTile(const sBTRegion& region, uint32_t maxEndY) override;
    // Focus region `roi` clipped to the focus tile region in place; false, with its valid word
    // cleared, when nothing of it is left.
    bool CheckInvalidAFRoiMapping(uint16_t roi, sBTRegion* region);
    // Focus region `roi` as `columns` x `rows` cells of whole tiles of the grid, into the header.
    void MapAFRoi2DenseAFTileGrid(uint16_t roi, sBTRegion* region, uint16_t columns, uint16_t rows);

private:
    void MetaDataProcess(sBuffRef& frame);
    // False when the frame's processing ends with its linearisation.
    bool ColourStagesProgram(const sBuffRef& frame, const sMetaData& m, uint32_t overflow);
    void StatPathGainsProgram(const sMetaData& m);
    void HeaderWriteBack(CBuffer& buffer);
    void BlackLevelFrameProgram(const sMetaData& m);
    // The statistics white-balance gains' unit (4096 = 1).
    static constexpr uint16_t kUnitWBGain = 4096;
    // A frame handed in again whose raw the host has processed already.
    static bool IsProcessedReplay(const sBuffRef& frame, const sMetaData& m);
    // The focus statistics' set-up for the frame: the one its sensor's tuning asks for at the
    // frame's gain, or the default one.
    void MetaDataProcessConfigAFStats(const sMetaData& m);
    void MetaDataProcessConfigDefaultAFStats(const sMetaData& m);
    // The first two band-pass filters pass the picture as it is.
    void MetaDataProcessConfigAFKaleidoOverride();
    // A frame that brings a second, short exposure: the other bank, which measures that exposure,
    // is set to a bare pass of the block, with nothing measured or written.
    void MetaDataProcessConfigSIFRFrame(const sMetaData& m, uint32_t bank);
    // The routing of the frame's data into the pipe.
    void DataRoutingProgram(const sBuffRef& frame, const sMetaData& m);
    // The pipe's two data destinations (pipe 1 one above each) and what its inputs select: the
    // front-end pipe f as f + 9, the pipe's own selection 41 (pipe 1 42).
    static constexpr uint32_t kStatPixelsDestination = 0x222;
    static constexpr uint32_t kStatSelectionDestination = 0x224;
    static constexpr uint32_t kFrontEndPipeSelection = 9;
    static constexpr uint32_t kStatOwnSelection = 41;
    // The frame's focus windows into its host block's AF section.
    void UpdateHostMetaAFWindow(const sBuffRef& frame, const sMetaData& m);
    // The pipe's phase-pixel unit for the frame: the parameters the frame brings, shifted onto
    // the statistics input, or bypassed.
    void InputProcessPDP(const sMetaData& meta, const sFrameExtraInfo& info);
    void WindowsRead(sBuffRef& frame, festat::eWindowReader reader);
    // Lens shading in the statistics path from the shading record that came with the frame;
    // without one the path's shading is off for the frame.
    void LensShadingFrameProgram(const sBuffRef& frame, const sMetaData& m);
    // Where the host asked a reprocessed frame's thumbnails and local histograms to go: into its
    // raw-request buffer, this camera's first and another's after them.
    struct sHostTargets {
        uint8_t* thumbnails = nullptr;
        uint8_t* localHistograms = nullptr;
        bool thumbnailsAsked = false, localHistogramsAsked = false;
    };
    // The pixel output of the block's stage (command 38), or of the stage the host asked of a
    // reprocessed frame, into the frame's own buffer or one of pool 1.
    sHostTargets PixelOutputProgram(sBuffRef& frame, const sMetaData& m,
                                    const _FE_3A_Stats_Fennel& hdr);
    void FrameEnd(sBuffRef& frame) override;
    static int StatsHandler(void* context, uint32_t status, eQispInterruptSource source);
    static int DmaHandler(void* context, uint32_t status, eQispInterruptSource source);
    static int PipeHandler(void* context, uint32_t status, eQispInterruptSource source);

    CFEStatsDrvFennel* stats;
    festat::CStatCollect collect;
    _FE_3A_Stats_Fennel* hdrTemplate = nullptr;
    uint32_t hdrTotal = 0;
    // The buffer's size without the dense focus grid's room: a buffer of it measures the frame
    // and drops its focus tiles.
    uint32_t hdrLeast = 0;
    // The luma row and column sums keep room of their own past the header's total size.
    uint32_t lumaSumsRoom = 0;
    int irqHandles[kInterruptCount] = {};
    bool registered = false;
    sBTRect preIspCrop = {};
    sBTRect defaultPreIspCrop = {};
    // The statistics input's rectangle of each register bank's frames (and of a third kind), and
    // whether a bank's regions are to be programmed again.
    sBTRect cropRecord[3] = {};
    bool regionUpdate[2] = {true, true};
    // The host's focus windows of the last frame whose focus set-up was held.
    sCIspRect hostAfWindowsHeld[kStatAFWindowCount] = {};
    TuningSource m_tuningSource = nullptr;
    NoiseSource m_noiseSource = nullptr;
    // The camera whose pipe this is (the last `AssignStatDrv`, at first the pipe's index).
    uint32_t ownChannel = 0;
    // The buffer's size with the dense focus grid's room after the areas that end at `total`.
    uint32_t DenseAreaReserve(_FE_3A_Stats_Fennel& hdr, uint32_t total) const;
    static uint32_t LumaSumsRoom(const _FE_3A_Stats_Fennel& hdr);
    // After the grid changed, with the frame's focus statistics: its tiles' places, then the
    // focus regions mapped onto it.
    void DenseGridBookkeeping();
    // The header's exposure and white-balance enables, of the windows the block measures.
    void WindowReadersSet();
    festat::sAfGridBounds DenseAFBounds() const;
    // The dense focus grid as last laid, and where its columns and rows lie (a tile lies at its
    // column's x and its row's y).
    festat::sAfGrid denseGrid = {};
    festat::sAfGridPositions densePositions = {};
    bool denseGridPending = false;
};
