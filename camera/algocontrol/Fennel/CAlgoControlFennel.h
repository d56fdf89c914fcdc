#pragma once

// This generation's algorithm control: everything of the filter that touches the ISP. Per channel
// it keeps the register image that the block drivers write, claims the engine request a frame is
// programmed into, runs the frame's block set-ups in their fixed order, finishes the request
// (copies the sections the frame uses, fills the pipe-select words) and brings the channel's
// flow up to date; when the engine has run the request, it takes the statistics in and hands each
// kind to its consumer.
//
// Block drivers: the channel owns one of each, created once by CreateHWDriver. The set-up of a
// block whose driver this system does not have programs nothing, and the frame keeps that
// block's reset settings.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/IspDrivers/CISPFuseProcDrv.h"
#include "camera/IspDrivers/Fennel/backend/GdcTypes.h"
#include "camera/IspDrivers/IspRawRecords.h"
#include "camera/IspDrivers/PDAFRecords.h"
#include "camera/abi/layout.h"
#include "camera/abi/pixel_formats.h"
#include "camera/abi/sDistortionCalData.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/Fennel/block_groups.h"
#include "camera/algocontrol/Fennel/data/default_tables.h"
#include "camera/algocontrol/Fennel/fe_stat_math.h"
#include "camera/algocontrol/Fennel/flow_tables.h"
#include "camera/algocontrol/Fennel/setup_math.h"
#include "camera/algocontrol/Fennel/stat_buffer_config.h"
#include "camera/algocontrol/Fennel/still_shading.h"
#include "camera/backend/VideoFlow/CFlowBase.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "camera/statistics/StatAFTileGrid.h"

class CAdaptiveLS2;
class CDistMultiDrv;
struct sProcWindowRect;
struct sLTMMetaDataBuffer;
struct sCIspMetaDataSharedOutput;
struct sProcWindowSize;
struct sDistStatic;
class CBuffer;
class CISPAHFDDrv;
class CISPBESProcDrvFennel;
class CISPFEStatsDrvFennel;
class CISPFuseProcDrvFennel;
class CISPHueMapDrvFennel;
class CISPPDPDrv;
class CISPVisionDetKeyDrvFennel;
class CISPVisionResDrvFennel;
class CISPVisionStatsDrvFennel;
class CISPNOIProcDrvFennel;
class CISPCLRProcDrvFennel;
class CISPGOCDrv;
class CISPLSCDrv;
class CISPMSProcDrvFennel;
class CISPRawProcDrvFennel;
class CISPRawScaleDrv;
class CIspEngineClientFennel;
class CIspFDRegConfigFennel;
class CIspHWRegConfig;
class CIspHWRegConfigFennel;
class CLensShadingAlder;
struct sCIspMetaDataSharedAF;
struct sCIspMetaDataSharedPhasePixelDescriptor;
struct sAFEProcMetaData;
struct sDpcInputTrailer;

namespace algocontrol::fennel {

// The focus tile grids are laid by the same arithmetic as the statistics filter's.
using festat::AfBandOf;
using festat::AfRoiName;
using festat::BuildAfGridPositions;
using festat::CheckAfRoi;
using festat::ConfigAFTileGrid;
using festat::ConfigDenseAFTileGrid;
using festat::kAfGridColumns;
using festat::kAfGridRows;
using festat::kAfTileBytes;
using festat::MapAfRoi;
using festat::Round4;
using festat::sAfGrid;
using festat::sAfGridBounds;
using festat::sAfGridPositions;
using festat::sAfTileProgram;

inline constexpr size_t kComponentMin = 1;
inline constexpr size_t kComponentMax = 44;
inline constexpr size_t kAuxPyrLevels = 13;
static_assert(kDmaAuxPyrLevels + kAuxPyrLevels == kDmaEntries);
inline constexpr uint32_t kDestMaskReset = 0x80FD;
// A raw format code of a linear picture read back from memory; the frame's code is the
// metadata's raw pixel format. Also `inputFormatCode`.
inline constexpr uint32_t kLinearPictureFormat = 33;
// Bit 1 of the noise configuration word (`config`): the temporal filter is bypassed.
inline constexpr uint32_t kBypassTF = 1u << 1;

// Where the statistics intake finds the statistics a flow returns: the data of the message's
// first buffer, one reference or null in each field. The flow fills it; the intake releases
// every reference once (StatsBuffFree).
struct sStatBufferSet {
    CBuffer* pHITH;
    CBuffer* pAFEA0;
    CBuffer* pDPC0;
    CBuffer* pAFEB0;
    CBuffer* pAFEA1;
    CBuffer* pDPC1;
    CBuffer* pAFEB1;
    CBuffer* pFE0;
    CBuffer* pFE1;
    CBuffer* pFD;
    CBuffer* released[4];  // Only released here.
    CBuffer* pHeld;
};

// The head of a face-detection map buffer as the statistics intake sends it on: where each map
// section of the buffer lies, the frame it belongs to and the geometry the maps were made for.
// Addresses are 64-bit on every core.
struct sFDMapHeader {
    static constexpr size_t kBytes = 192;
    uint64_t section[kFdMaps];  // The buffer's address plus the frame's map offsets.
    uint32_t zero[2];
    uint64_t extra;    // The end of the first section, plus the pre-processing maps' size.
    uint32_t channel;  // The channel the maps came from.
    uint32_t frameNumber;
    uint64_t timestamp;
    uint16_t geometry[10];  // The crop (x, y, width, height), its output and the four map sizes.
    uint32_t preMapSize;
    uint16_t inputSize[2];
    uint32_t preCfgId;  // The pre-processing parameters in force.
    uint8_t cfgValid;   // The capture gave the window this frame.
    uint8_t reserved121;
    int16_t objectDistance;  // The frame's, in whole pixels.
    uint32_t fvar;           // As the block's driver reads it.
    uint8_t reserved128[64];
};
static_assert(sizeof(sFDMapHeader) == sFDMapHeader::kBytes);
ASSERT_OFFSET(sFDMapHeader, zero, 56);
ASSERT_OFFSET(sFDMapHeader, extra, 64);
ASSERT_OFFSET(sFDMapHeader, channel, 72);
ASSERT_OFFSET(sFDMapHeader, timestamp, 80);
ASSERT_OFFSET(sFDMapHeader, geometry, 88);
ASSERT_OFFSET(sFDMapHeader, preMapSize, 108);
ASSERT_OFFSET(sFDMapHeader, inputSize, 112);
ASSERT_OFFSET(sFDMapHeader, preCfgId, 116);
ASSERT_OFFSET(sFDMapHeader, cfgValid, 120);
ASSERT_OFFSET(sFDMapHeader, objectDistance, 122);
ASSERT_OFFSET(sFDMapHeader, fvar, 124);

// A component region as the drivers take it: start and end, each cut to 16 bits.
struct sComponentRegion {
    uint32_t sx, sy, ex, ey;
};

// The coefficients of the HDR score of a camera, in the order the score reads them.
struct sHdrScoreParam {
    uint16_t binEdges[7];
    float lead;
    float coeff[6];
    uint16_t clipPairs[3][2];
    float weight;
    uint16_t minCount;
    uint16_t shift;
    float bias;
    float epsilon;
    float scale;
};

// The auxiliary pyramid's flow input.
struct sAuxPyrCfg {
    int32_t format;
    uint32_t packType;
    uint16_t width;
    uint16_t height;
    uint8_t enable;
    uint8_t levels;
    // Bit k: level k of the pyramid is written; 0 while the pyramid makes nothing.
    uint16_t auxPyrWord;
};
static_assert(sizeof(sAuxPyrCfg) == 16);

// The lens-shading table that the frame's LSC reads, as the flow is given it: the shading record
// that brings it (the frame's entry holds the reference), the table's address and row pitch, the
// DMA's attribute word and its read window in grid nodes (width, height, x, y; GetLSCDMASetting).
struct sLscDma {
    CBuffer* buffer;
    uint64_t address;
    uint32_t length;
    uint32_t attribute;
    uint16_t setting[4];
};
inline constexpr uint32_t kLscDmaAttribute = 0x9000;
// The frame's DMA use flag of the shading table, which the Bayer block reads.
inline constexpr size_t kDmaLscTable = 8;

// What the front-end statistics set-up keeps of a statistics set for the frame in work: the
// shading table of the statistics path (from the frame's shading record; the entry holds the
// reference) with its DMA window, and the frame's focus-lock and white-balance marks.
struct sFEStatFrame {
    uint8_t lscTableOn;
    CBuffer* lscTableBuf;
    uint64_t lscTableAddr;
    uint32_t lscTableLen;
    uint32_t lscTableAttr;
    uint16_t feLscDma[4];  // Width, height, x, y.
    uint8_t afStatsLockCopy;
    uint8_t awbMarkCopy;
};

struct sHueMapDst {
    uint16_t stride;
    uint32_t size;
    uint16_t lineBytes;
    uint16_t lines;
};

// The multi-band noise reduction runs for the frame in work: the flow's enable, or a bracket
// frame's own.
inline uint8_t MbnrOn(const sAlgoControlChDescr& d) {
    return d.bracketOverrideNow ? d.mbnrEnNow : d.MBNRHWEn[d.inMultiPass ? 1 : 0];
}

// A back-end scaler's correction geometry: the sensor area its input shows (`mapped`), its input
// window, its input's and output's sizes and the sensor frame of `m`.
bool SameGdcGeometry(const sGdcMetaInfo& g, const sBTRect& mapped, const sBTRect& rect,
                     uint32_t outW, uint32_t outH);
void SetGdcGeometry(sGdcMetaInfo& g, const sBTRect& mapped, const sBTRect& rect, uint32_t gridW,
                    uint32_t gridH, uint32_t outW, uint32_t outH, const sMetaData& m);

// The pyramid's level enables as the 16-bit word of its flow input.
inline uint16_t AuxPyrWordOf(std::span<const uint8_t, kAuxPyrLevels> levelEn) {
    uint16_t word = 0;
    for (size_t k = 0; k < kAuxPyrLevels; k++)
        word = static_cast<uint16_t>(word | (levelEn[k] ? 1u << k : 0u));
    return word;
}

// What this generation keeps of a channel beside the shared descriptor.
struct sFennelChannel {
    // The channel's own register images, from its engine client (`chRegConfig`).
    CIspHWRegConfigFennel* pHWRegConfig;
    CIspFDRegConfigFennel* pFDRegConfig;  // This generation builds none.
    CLensShadingAlder* hLensShading;
    CAdaptiveLS2* hAdaptiveLS2;

    // Block drivers over the channel's register image, children of the filter. The raw
    // driver's sub-drivers are cached here.
    CISPRawProcDrvFennel* hRawProcDrv;
    CISPMSProcDrvFennel* hMsProcDrv;
    CISPCLRProcDrvFennel* hClrProcDrv;
    CISPBESProcDrvFennel* hBESProcDrv;
    CISPNOIProcDrvFennel* hNoiProcDrv;
    CISPFuseProcDrvFennel* hFuseProcDrv;
    CISPAHFDDrv* hFDDrv;
    // The engine's front-end statistics of sets 0 and 1 and their sub-drivers.
    CISPFEStatsDrvFennel* hFEStatsDrv[kFEStatSets];
    CISPGOCDrv* hFEBLCDrv[kFEStatSets];
    CISPGOCDrv* hFEIBLCDrv[kFEStatSets];
    CISPGOCDrv* hFEAFIBLCDrv[kFEStatSets];
    CISPLSCDrv* hFELSCDrv[kFEStatSets];
    CISPPDPDrv* hFEPDPDrv[kFEStatSets];
    CISPVisionStatsDrvFennel* hVisStatsDrv;
    CISPVisionResDrvFennel* hVisPipe0ResDrv;
    CISPVisionResDrvFennel* hVisKeyResDrv;
    CISPVisionDetKeyDrvFennel* hDetKeyDrv;
    CISPHueMapDrvFennel* hHueMapDrv;
    CISPGOCDrv* hRawBLCDrv[2];
    CISPRawScaleDrv* hRawScaleDrv[2];
    CISPLSCDrv* hLSCDrv;
    CISPGOCDrv* hWBGDrv;

    // Channel set-up.
    uint16_t rnfRadialGainOut[kGammaEntries];  // 4096 = unity.
    uint8_t hrdParam;
    uint8_t sizeSetupFlag;
    uint8_t hrBlockInitDone;
    uint8_t tileGDCAnyEn;
    uint8_t toneCurveDefaultValid;
    uint32_t toneCurveDefaultInfo[3];
    uint32_t toneCurveDefault[kGammaEntries];
    sHdrScoreParam hdrScoreParam;
    int16_t statCscDefault[kFEStatSets][19];
    uint8_t gdcCfgValid;
    sGdcCfg gdcCfg;  // the channel's lens model, from the lens pair's static data
    // The geometry the correction mesh of scaler 0 was last computed for, and whether it changed
    // since a mesh was built from it.
    sGdcMetaInfo gdcMetaInfo;
    // The correction of the depth output: channel 0's distortion table with its radius, and the
    // exported table of the geometry it was last computed for.
    uint8_t pdeStaticTableLoaded;
    uint32_t pdeGdcRadius;
    int16_t pdeGdcTable[256];
    uint8_t pdeGdcReady;
    sGdcMetaInfo pdeGdcMetaInfo;
    float pdeGdcTableX[256];
    float pdeGdcTableY[256];
    float swDistValue;  // Exported with the depth output's table.
    uint8_t gdcMetaValid;
    float maxGDCStrength;
    sBTRect gdcValidRect;  // Where the corrected picture is valid, in scaler 0's output.
    // The fusion's option bytes, handed to its driver as they stand.
    sFuseProcParam fuseParam;

    // Components: the flags that EnableComponent mirrors and the regions last set.
    sComponentRegion componentRegion[kComponentMax + 1];
    uint8_t comp3En;
    uint8_t BLCEn;
    uint8_t HRDEn;
    uint8_t RVFEn;
    uint8_t LSCEn;
    uint8_t noiGamma1Off;
    uint8_t noiGamma6Off;
    uint8_t goc1Off;
    uint8_t clrGammaOff;
    uint8_t BHistEn;
    // The colour block's histogram enables (components 40 and 41) are the descriptor's
    // `localHistEn` and `globalHistEn`, which the statistics configuration also sets.

    // The frame in work.
    uint8_t feStatDone;
    uint8_t keyNow;
    uint8_t auxPyrNow;
    uint8_t rawResize;
    uint8_t stats0Pending;
    uint8_t stats1Pending;
    uint8_t fdOutAtSetup;  // The frame's face-detection output, as the flow was set up with it.
    uint8_t visFromClrOut;
    // The raw noise filter's configuration; what the frame was programmed with is the
    // descriptor's `rnfState`.
    uint8_t rnfCfg[2];
    uint8_t rnfCfgExt[2];
    uint8_t hrdConfigured;
    uint8_t rvfConfigured;  // The tuning's RVF configuration was loaded.
    uint8_t demosaicInitDone;
    uint8_t hrActive;       // Highlight recovery runs for this frame.
    uint8_t hueMapActive;   // The hue map is programmed for this frame.
    uint32_t dynDpcStride;  // Bytes a line of the dynamic defect output.
    // Each raw scaler's static defect list as its unit reads it (from the filter's pool 1), its
    // entries, and the window the lists were last built for.
    CBuffer* staticDpcBuf[2];
    uint32_t staticDpcCount[2];
    sBTRect staticDpcWindow;
    // The frame's static defect table (none when its settings leave the static list off), and
    // the third word of the frame's defect settings.
    std::span<const uint32_t> staticTableNow;
    uint32_t staticTableState;
    uint8_t mbnrPrevStill;  // The last configured frame went the still way.
    uint8_t mbnrMsActive;   // The multi-scale MBNR runs for this frame.
    uint8_t sbmUpdate;
    uint16_t sbmSrcWord[2];  // The SBM's sources; 0 until the back end chooses them.
    uint32_t sbmParam;
    uint8_t hppOut;
    uint8_t sbmReqFlags[3];  // The second: the back end takes the half-resolution pass.
    // The high-pass grid: its slope tables (held from one SBM update to the next), what they are
    // computed from, and how the back end reads them: rows of `hppGridRows` entries, `hppGridPitch`
    // rows. The calculator's curves B, M and C are the register image's tables 98 (the noise
    // block's gamma, before the tone mapping), 109 (the tone mapping's global curve) and 116
    // (the colour gamma); each flag says its copy is current. Also `hppTable98`, `hppTable109`,
    // `hppTable116`.
    CBuffer* hppGridBuf;
    sCalcHPPGridLutConfig hppCfg;
    uint8_t hppMode;
    uint8_t hppWide;
    uint16_t hppGridRows;
    uint16_t hppGridPitch;
    uint32_t hppGridPad;
    uint8_t hppTableValid98, hppTableValid109, hppTableValid116;
    sMsMbnrMCacheConfigInfo msMbnrCfg;
    sBTRect rsclWindow[2];  // Each raw scaler's window in its source.
    uint16_t ltmGain88;     // The output gain the tone mapping leaves to GOC1, 8.8.
    uint16_t goc2Gain;      // 4096 = 1.
    uint8_t ltcActive;      // A local tone curve is applied to the frame.
    // The local tone curve table the flows hand to the hardware and the host metadata reports:
    // its address, bytes a row of blocks, bytes, points a row, rows of blocks and the first
    // point and row the frame's grid starts at; the host's own table and stride when one is in
    // use; whether the colour matrices are applied; the record's parameter. Whether the blocks
    // carry colour matrices and the record's sequence number are the descriptor's `ltcCcm` and
    // `ltcSeq`.
    uint64_t ltcTable;
    uint16_t ltcStride;
    int32_t ltcSize;
    int16_t ltcBlockPoints;
    uint16_t ltcRows;
    int16_t ltcStartX;
    uint16_t ltcStartY;
    uint64_t hostLtcTable;
    uint32_t hostLtcStride;
    uint8_t ltcCcmOn;
    uint16_t ltcParam;
    uint8_t gtcMode3;       // The global curve also drives the noise block's colour offsets.
    uint16_t outScalerQ12;  // The output scale, 4.12.
    uint8_t lceEn;          // Local contrast enhancement allowed; 1 after a reset.
    uint8_t toneCurveLoaded;
    uint8_t toneCurveSpecial;
    uint16_t toneCurveNow[kGammaEntries];  // The curve the gamma stage was given.
    // The noise filters of the noise block's three stages; all on after a reset, and no
    // command turns them off.
    uint8_t nfBlockEn[3];
    // The temporal filter: the last frame's bypass, whether it was started for the first raw
    // scaler, the previous frame's exposure and the motion weights.
    uint8_t fuseInitDone;
    // The 16.16 ratios each scaler's coefficients were last loaded for, by output; 0 after a
    // reset. Only output 1's are kept: an unchanged ratio loads nothing.
    uint32_t lastSclRatioX[kBackEndOutputs];
    uint32_t lastSclRatioY[kBackEndOutputs];
    uint8_t ctfPrevBypass;
    uint8_t ctfStartFlag;
    uint32_t ctfPackNibble;  // The packing of the frame's raw format.
    // The temporal filter reads packed frames (pack type 0) when set, else pack type 1; the
    // noise block's size it was last started with.
    uint8_t ctfPackFlag;
    uint16_t ctfStartWidth, ctfStartHeight;
    // Output stream 4, the raw scaler's second output.
    uint8_t out4En;
    // The vision destination as the flow is given it: the formats of the raw-resize, depth-engine
    // and plain inputs, and a DMA word handed on unchanged.
    uint32_t visSrcFormat;
    uint32_t visInFormat;
    uint32_t rawResizeFormat;
    uint32_t visDmaWord;
    // Where the metadata last placed back-end output 0 in its buffer, as the flow was told.
    sBTRect besRectSent;
    // The colour block's output size the flow's input was last given, and the reduced
    // processing level the end of a step sequence last selected the outputs for.
    uint16_t clrOutSentWidth, clrOutSentHeight;
    uint32_t reduceLevelSent;
    // The phase-pixel correction's results of the frame, cleared when its set-up starts.
    uint32_t pdcCleared[4];
    // Values the flow takes with each frame's algorithm data as they stand: a word of the hue
    // map's destination, the SBM's two DMA words, a byte for the flow, and the buffer that goes
    // with DMA use flag 16. Nothing in this system sets them yet: they stay 0.
    uint32_t hueMapDstExtra;
    uint32_t sbmDmaWord[2];
    uint8_t flowExtraFlag;
    CBuffer* dma16Buf;
    uint8_t mtAvgDone;
    // The most defects a frame's DPC statistics report: as many as their list holds.
    uint32_t dpcMaxCount;
    uint64_t ctfPrevExpo;
    float ctfMotionScale;
    uint16_t motionTable[kMotionBlocks * kMotionEntries];  // Also `pMotionTable`.
    sAuxPyrCfg auxPyrCfg;
    uint8_t followMasterAuxPyr;  // A slave's frame takes its master's pyramid input.
    sHueMapDst hueMapDst;
    uint8_t dmaEn[kDmaEntries];
    // The pyramid's per-level output enables, which are the frame's DMA use flags 29 to 41.
    std::span<uint8_t, kAuxPyrLevels> auxPyrLevelEn() {
        return std::span<uint8_t, kAuxPyrLevels>(dmaEn + kDmaAuxPyrLevels, kAuxPyrLevels);
    }
    std::span<const uint8_t, kAuxPyrLevels> auxPyrLevelEn() const {
        return std::span<const uint8_t, kAuxPyrLevels>(dmaEn + kDmaAuxPyrLevels, kAuxPyrLevels);
    }
    // The statistics DMAs of sets 0 and 1 that the frame uses (`eStatDmaFlag`), and each set's
    // record for the preview flow. No statistics pixel output is configured here: the records'
    // pixel part stays empty and its flag off.
    uint8_t statDmaEn[kFEStatSets][kStatDmaFlags];
    fennel_dma::sFlowBaseStatsBufferInfo statBufCfg[kFEStatSets];
    uint32_t destMask[2];  // Preview, still.
    // What the colour block's statistics outputs carry this frame, bytes.
    uint32_t thumbStatsBytes, localHistBytes;
    // The last histogram-thumbnail statistics handed on were a still's (frame kind 2): they are
    // not displaced when the consumer falls behind.
    uint8_t hithHeldKind2;

    // The dense focus grid of statistics sets 0 and 1 and the positions of its tiles, rebuilt
    // when the grid changed (`afGridDirty`) and focus statistics come.
    sAfGrid afGrid[kFEStatSets];
    uint8_t afGridDirty[kFEStatSets];
    sAfGridPositions afGridPos[kFEStatSets];

    // The focus windows in host coordinates as last mapped while a focus search held them.
    sCIspRect afHostWindowCache[kStatAFWindowCount];
    sFEStatFrame feStatFrame[kFEStatSets];
    // The statistics back end's source frame: the read-out window for stills, else the ISP
    // input (`feStatSrcSize`).
    uint16_t feStatSrcSize[2];
    // The LSC applies to the frame in work, and the table it reads.
    uint8_t lscActive;
    sLscDma lscDma;
    // A still's own profile, header and tables (`lsProfile`, `lsConfig`, `lsTable`), made afresh
    // for each still frame.
    sStillShading* stillShading;

    // What the flows last received.
    uint32_t destMaskSent[2];
    uint8_t dmaEnSent[2][kDmaEntries];
    uint8_t statDmaEnSent[kFEStatSets][kStatDmaFlags];  // Preview flow only.
    uint32_t cfgPassMode[2];
    uint32_t cfgStepMode[2];
    uint8_t tileGDCSent[2][2];  // Per flow: the correction on, and in two strips.
    // The still flow's: the pass mode of the frame that set it up, its input size, the zoom crop
    // streams 1 and 4 were given, and where the zoom placed output 2.
    uint32_t stillSetupPassMode;
    uint16_t stillInSentWidth, stillInSentHeight;
    sBTRect zoomCropSent[2];  // Stream 1, stream 4.
    sBTRect zoomOutSent;
    // The right strip's step moved the preview flow's input onto the left strip's tile.
    uint8_t stripInputMoved;
    sFlowBaseOutStrmConfig tileStreamSent[2];
};

}  // namespace algocontrol::fennel

class CAlgoControlFennel : public CAlgoControl {
public:
    using sFennelChannel = algocontrol::fennel::sFennelChannel;

    CAlgoControlFennel(const char* name, CObject* parent, int priority, size_t queueDepth,
                       size_t channelCount);
    ~CAlgoControlFennel() override;

    // The super-wide camera's lens model on channel 4 from its sensor's distortion calibration.
    void SetSWideDistCalFromSensor(CImageSensor* sensor) override;

    // Null beyond the last channel.
    sFennelChannel* Fennel(size_t ch) { return ch < ChannelCount() ? &chRegConfig[ch] : nullptr; }
    const sFennelChannel* Fennel(size_t ch) const {
        return ch < ChannelCount() ? &chRegConfig[ch] : nullptr;
    }

    // Component operations of the component commands and the block proxies. Ids outside 1 to 44
    // (4 to 41 for regions) and those without an action do nothing.
    void EnableComponent(size_t ch, uint32_t component, bool enable) override;
    void SetComponentRegion(size_t ch, uint32_t component, const sBTRect& rect) override;
    void GetComponentRegion(size_t ch, uint32_t component, sBTRect* rect) const;
    // 1 when `cfg` (an sGdcCfg) was filled from the lens of the channel's camera; 0 without the
    // multi-camera distortion driver or without a lens model for the camera.
    int GetGDCConfig(size_t ch, void* cfg) const override;
    bool GdcValidRect(size_t ch, const algocontrol::sAlgoCtrlBESOutputValidRectGetConfig& g,
                      sCIspRect* rect) override;
    bool GdcMaxStrength(size_t ch, const algocontrol::sAlgoCtrlMaxGDCStrengthGetConfig& g,
                        float* strength) override;
    // The static distortion data of a camera from the pair that holds it (as the second lens
    // first), else from the camera's own calibration. 0, or 1 when none could be had.
    int GetDistortionStaticByCam(const CDistMultiDrv& multi, uint32_t camera,
                                 sDistStatic* out) const;
    // The host's description of the frame's phase pixels: the regions of the extraction (at
    // most eight) moved by the phase-pixel window's origin (x, y) on the raw input, and where
    // the pixels were written. Left empty when nothing went to memory.
    void GetFPCInfo(const sAFEProcMetaData& afe, uint32_t pdpType, uint32_t x, uint32_t y,
                    sCIspMetaDataSharedPhasePixelDescriptor& out) const;

protected:
    void ParamReset(size_t ch) override;
    void StreamStopParamReset(size_t ch) override;
    void CreateHWDriver(uint64_t ch) override;
    void ProcessingPipeInit(uint64_t ch) override;
    void ChannelInit(uint64_t ch) override;
    void GetResource(uint64_t ch) override;
    void ReturnIspClientReq(uint64_t ch, uint32_t index) override;

    void ChannelProcess(uint64_t ch, sEntry* entry) override;
    static bool PyramidWanted(const sDescr& d, const sMetaData* m);
    void ChannelMultiStepProcess(uint64_t ch, sEntry* entry) override;

    void StatsBuffFree(size_t count, CBuffer** bufs) override;
    void ChannelStatProcess(uint64_t ch, size_t count, CBuffer** bufs, sEntry* entry,
                            const algocontrol::sAlgoControlStatMsg& msg) override;
    void ChannelStatStillProcess(uint64_t ch, size_t count, CBuffer** bufs, sEntry* entry,
                                 const algocontrol::sAlgoControlStatMsg& msg) override;

    void SendReqToFlow(uint64_t ch, sEntry* entry) override;
    void SendReqToStillFlow(uint64_t ch, sEntry* entry) override;
    // What only this generation knows of a frame's host metadata.
    sHostMetaGeneration HostMetaGenerationGet(size_t ch) override;

    // ---- The block set-ups, in the order of the per-frame sequence ----
    // Each takes the frame's metadata and host-metadata buffers and its extra information.
    struct sFrame {
        CBuffer* meta;
        CBuffer* hostMeta;
        const sFrameExtraInfo* extra;
        CBuffer* lensShading;  // The entry's fifth buffer.
        CBuffer* eighth;       // The HR settings or the hue map.
    };
    // The camera group's bookkeeping of the frame: a slave records itself in its master's block.
    virtual void MiscSetup(uint64_t ch, const sFrame& f);
    // White balance and colour matrix at unity in a frame's record.
    static void NeutraliseColour(sMetaData& m);
    // The frame's group values in its host block: channel 1's view within channel 0's, the flash
    // state and, on a slave, the reference camera's exposure and white-balance state.
    void GroupHostMetaData(uint64_t ch, const sMetaData& m, std::span<uint8_t> block);
    // The frame's size at every stage, the regions and source sizes that follow from it, and the
    // tone-mapping region and grid: the channel's own, or one mapped from the group master.
    virtual void ImageSizeSetup(uint64_t ch, const sFrame& f);
    // A slave's preview region and grid mapped from its master's through the two crops.
    virtual void ComputeSlavePreviewLTMSizeGridInfo(uint64_t master, uint64_t slave,
                                                    const sMetaData& m);
    // A slave's still region and grid from the master's front-end crop.
    virtual void ComputeSlaveStillLTMSizeGridInfo(uint64_t master, uint64_t slave,
                                                  const sMetaData& m, sBTRect* region,
                                                  uint16_t* blockW, uint16_t* blockH,
                                                  int32_t* phaseX, int32_t* phaseY);
    // The region grows to the whole processed frame; the grid keeps its pixel position.
    virtual void AdjustMasterStillLTMSizeAndGrid(uint64_t ch, const sMetaData& m, sBTRect* region);
    virtual void AdjustSlavePreviewLTMSizeAndGrid(uint64_t ch, const sMetaData& m);
    virtual void FEStatSetup(uint64_t ch, const sFrame& f);
    virtual void RsclCropMergeSetup(uint64_t ch, const sFrame& f);
    virtual void BLCSetup(uint64_t ch, const sFrame& f);
    virtual void PDPSetup(uint64_t ch, const sFrame& f);
    virtual void PDCSetup(uint64_t ch, const sFrame& f);
    // The phase-pixel correction of each scaler for the frame's phase-pixel windows.
    void PhasePixelCorrection(uint64_t ch, const sFrame& f, const sMetaData& m);
    // What the phase-pixel units get for the frame: the tilt, the lenses over the exposure and
    // the object distance; the host's own for a frame it sends back, else also told to it.
    struct PdpFrameInputs {
        int16_t angles[3];
        int16_t lensPosition;
        float lensX;
        float lensY;
        // Averaged around the second exposure's read-out, when the frame has one.
        float secondX;
        float secondY;
        uint16_t distance;
        int16_t model;
    };
    static constexpr size_t kPdpLensCameras = 6;
    // A stabiliser shift (um) in 1/256, truncated and saturated; a shift that is not a number
    // (a host's stored value can be anything) is none.
    static int32_t PdpShiftQ8(float v) {
        const float q = v * 256.0f;
        if (!(q == q))
            return 0;
        if (q >= 2147483648.0f)
            return INT32_MAX;
        if (q <= -2147483648.0f)
            return INT32_MIN;
        return static_cast<int32_t>(q);
    }
    // A stabiliser shift (um) in the phase-pixel units' 1/128 pixel, saturated.
    static int16_t PdpShiftUnits(float v) {
        const int32_t q = PdpShiftQ8(v);
        if (q >= 65536)
            return 32767;
        if (q < -65536)
            return -32768;
        return static_cast<int16_t>(q >> 1);
    }
    static PdpFrameInputs PdpInputsOf(const sMetaData& m, const sFrame& f,
                                      const PDAF::SensorDescr& descr);
    // The frame's static defect lists, one a raw scaler in use, from the channel's table.
    // A regenerated frame's table is its own list and goes to the scalers whole.
    void PrepareStaticDPCBuffer(uint64_t ch, const sMetaData& m, bool regenerated);
    // The defect settings to the raw scalers in use: the record and its configuration part.
    void DpcSettingsProgram(uint64_t ch, const sRawProcDPCGen8Settings& settings);
    // The settings the defect-pixel filter of the frame's camera makes from `t` with
    // `staticCount` static entries, programmed on the scalers in use; the frame's static list
    // follows their control word. False, and nothing written, without the filter.
    bool DpcSettingsCompute(uint64_t ch, const sMetaData& m, const sDpcInputTrailer& t,
                            uint32_t staticCount);
    void StaticDpcRelease(sFennelChannel& fc, size_t scaler);
    // The horizontal split of each raw scaler: a half-width split of the scaler's source when
    // the host halves the raw output, bypassed otherwise.
    virtual void FHSSetup(uint64_t ch, const sFrame& f);
    // Fixed-pattern noise removal stays off on the raw scalers in use. No frame calls it.
    virtual void FPNRSetup(uint64_t ch, const sFrame& f);
    virtual void RNFSetup(uint64_t ch, const sFrame& f);
    virtual void RVFSetup(uint64_t ch, const sFrame& f);
    virtual void HRDSetup(uint64_t ch, const sFrame& f);
    // The frame's lens shading from the shading record it brings (a regenerated frame's from
    // the record held with it), and the table's DMA for the flow.
    virtual void LSCSetup(uint64_t ch, const sFrame& f);
    // A still's own profile, from the host's calibration for its crop with the strength, colour
    // temperature and normalisation of the frame's record; the frame takes the still's white
    // balance digital gain. False, and the record's own profile stands, without a calibration,
    // a crop or the engines.
    bool StillShadingBuild(uint64_t ch, sMetaData& m, const sLensShadingMeta& record);
    virtual void WBGSetup(uint64_t ch, const sFrame& f);
    void AdjustAWBForHR(uint64_t ch, CBuffer* meta) override;
    void AdjustAWBForHR(uint64_t ch, sMetaData* m) override;
    virtual void HRSetup(uint64_t ch, const sFrame& f);
    virtual void DemosaicSetup(uint64_t ch, const sFrame& f);
    // The colour-correction filter stays bypassed. No frame calls it: the filter keeps what the
    // block commands and the image size set-up gave it.
    virtual void CCFSetup(uint64_t ch, const sFrame& f);
    virtual void FSCLSetup(uint64_t ch, const sFrame& f);
    virtual void MBNRSetup(uint64_t ch, const sFrame& f);
    virtual void CTFSetup(uint64_t ch, const sFrame& f);
    virtual void NFSetup(uint64_t ch, const sFrame& f);
    virtual void CCMSetup(uint64_t ch, const sFrame& f);
    virtual void LTMSetup(uint64_t ch, const sFrame& f);
    // Whether the frame gathers the tone mapping's statistics, and their programming.
    algocontrol::fennel::sLtmStatsDecision LTMStatsSetup(uint64_t ch, const sFrame& f);
    // Shares an output scale (1 = none) between GOC1, GOC2 and the LTM linear filter.
    void ApplyOutputScale(uint64_t ch, float scale);
    // The luma weights for `yScale` and, on a frame that gathers statistics, their scales.
    void LtmLumaAndHistograms(uint64_t ch, float yScale, float histScale, float ratio, bool stats,
                              sMetaData* m);
    void LtcOff(uint64_t ch);
    // The host's own local curves for a frame it sends back; false when it gives none.
    bool HostLtcSetup(uint64_t ch, const sFrame& f, const sMetaData& m);
    CBuffer* ChooseLtmCurve(uint64_t ch, const sMetaData& m, uint32_t flowType, bool useNext,
                            CBuffer* entryCurve);
    // Redraws every block curve of a record at x x yScale.
    static void RescaleLtmCurves(sLTMMetaDataBuffer& r, float yScale);
    // The noise block's offsets, the colour LUT, GOC2 and the state the next frame reads.
    void LtmTail(uint64_t ch, sMetaData& m, bool entryCurveUsed, bool keepPass, bool countdownUsed);
    virtual void GOCSetup(uint64_t ch, const sFrame& f);
    virtual void LCESetup(uint64_t ch, const sFrame& f);
    virtual void ToneCurveSetup(uint64_t ch, const sFrame& f);
    virtual void ColorRangeSetup(uint64_t ch, const sFrame& f);
    virtual void YSHSetup(uint64_t ch, const sFrame& f);
    virtual void SBMSetup(uint64_t ch, const sFrame& f);
    // A new high-pass grid and the SBM mix it feeds; the grid is off without a buffer for it.
    void HighPassGridUpdate(uint64_t ch, bool vhdrFirst);
    // The vision pipe's input: the raw resize when the channel asks for it, else the depth output.
    virtual void VisionSetup(uint64_t ch, const sFrame& f);
    // The pipe-0 resizer brings the frame's zoom rectangle down to the raw-resize target.
    virtual void VisionRawResize(uint64_t ch, const sFrame& f);
    // Raw resize mode 1 with a 1104 x 1312 zoom: the vision input set up by fixed values.
    void FixedVisionSetup(uint64_t ch);
    // The depth output of w x h, through back-end scaler 0 when `viaScaler`, else through the
    // vision block's pipe-0 resizer; fills the depth output's part of the window request. 1 when
    // the resizer was programmed.
    virtual int PDESetup(uint64_t ch, const sFrame& f, uint16_t w, uint16_t h, bool viaScaler,
                         sProcWindowRect& rect, sProcWindowSize& size);
    // The depth-map output stays off.
    virtual void DPMSetup(uint64_t ch);
    virtual void BESSetup(uint64_t ch, const sFrame& f);
    // The geometry of scaler 0's correction: the back end's input mapped onto the sensor, the
    // scaler's crop in it and its output size; the strength the geometry allows.
    void UpdateGDCMetaInfo(uint64_t ch, const sMetaData& m, const sBTRect& rect, uint32_t width,
                           uint32_t height);
    // Both scalers' warp words and scaler 0's mesh; `level` the warp size level.
    // A replayed frame's crops, output 0's size and format and its chroma offsets from the host
    // block it came with; true when they were taken.
    bool BESReplaySetup(uint64_t ch, const sFrame& f, const sMetaData& m);
    // Where each output's picture is valid: what the tone mapping covers, within the output's
    // crop and the corrected picture, placed as the output sits in its buffer.
    void BESValidRects(uint64_t ch, const sMetaData& m, bool still, sCIspMetaDataSharedOutput& out);
    void BESWarpSetup(uint64_t ch, const sFrame& f, const sMetaData& m, uint32_t level,
                      bool largeWarp);
    // The outputs' and the raw domain's zoom factors, and the back end's part of the host
    // metadata: crops (`mainCrop` the frame's own output's), zoom factors and output sizes.
    void BESZoomSetup(uint64_t ch, const sFrame& f, const sMetaData& m, const sBTRect& mainCrop,
                      const sBTRect& secondCrop);
    // Whether scaler 1 takes output 0's picture as its source, and scaler 1's route.
    void BESChainSetup(uint64_t ch);
    // A new correction mesh from the geometry, in two strips when the frame needs them.
    void BuildGdcMesh(uint64_t ch);
    // The flow's frame companion for a corrected frame: it spans the corrected picture's lines.
    void CorrectedCompanionToFlow(uint64_t ch, CFlowBase* flow);
    // Gives the channel's correction meshes back and forgets the geometry they were built for.
    void MeshesRelease(size_t ch);
    // Video stabilisation's mesh for the frame, from the channel's stabilisation driver.
    // `level` is the frame's warp size level, `withGdc` whether the GDC corrects it too.
    void BuildVisMesh(uint64_t ch, const sMetaData& m, uint32_t level, bool withGdc);
    // The flow learns whether the next frames are corrected, in how many strips, and where the
    // colour block leaves the tiles the correction reads; `kind` 0 preview, 1 still.
    void TileGdcToFlow(uint64_t ch, CFlowBase& flow, size_t kind);
    // The preview flow's records of back-end outputs 0 and 1 as the set-up gives them; the
    // number of records (2 with output 1 on, else 1).
    static size_t BackEndStreamsOf(const sDescr& d, sFlowBaseOutStrmConfig (&streams)[2]);
    // Stream 0 of a strip sequence: the step's strip of output 2. The flow's status.
    int StripStreamToFlow(uint64_t ch, CFlowBase& flow);
    // The temporal filter stopped before the flow is set up again, unless it already is.
    void CtfStopForRestart(uint64_t ch, CFlowBase& flow);
    // The hue-map step's input (the binned ISP input) and its destination.
    void HueMapInputToFlow(uint64_t ch, const sMetaData* m, sFlowBaseInputConfig& in,
                           CFlowBase& flow);
    // A replayed YUV frame is read from back-end output 0's buffer, else from output 1's.
    void ReplayInputOf(uint64_t ch, sFlowBaseInputConfig& in);
    // The colour block's own output as a stream record.
    static sFlowBaseOutStrmConfig ColourStreamOf(const sDescr& d);
    // The raw scaler's second output (stream 3) and the raw stream 4.
    sFlowBaseOutStrmConfig RawStream3Of(uint64_t ch, const sMetaData* m);
    sFlowBaseOutStrmConfig RawStream4Of(uint64_t ch);
    // Streams 2 and 3 of a flow being set up, each as the frame uses it.
    void OptionalStreamsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow);
    // Where the vision outputs go; the still flow has no raw resize.
    void VisionDstToFlow(uint64_t ch, CFlowBase& flow, bool still = false);
    // The hue map's destination, from the ISP input binned by the frame's factors.
    void HueMapDstToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow);
    // A later frame's changes of streams 3 and 4, of the metadata's placement of output 0 and of
    // the optional destinations.
    void UpdateStreamsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow);
    // The temporal filter follows the frame's bypass and the noise block's size, at the end of a
    // step sequence.
    void CtfToFlow(uint64_t ch, CFlowBase& flow);
    // The frame's DMA use flags that differ from those last sent to the flow (`flowType` 0
    // preview, 1 still), each with its DMA on that flow; the copy follows.
    void DmaEnablesToFlow(uint64_t ch, CFlowBase& flow, size_t flowType);
    // The DMA enables last sent to a flow (0 preview, 1 still) are forgotten: the next frame
    // sends them all.
    void ResetDMAEnableState(uint64_t ch, size_t flowType);
    // A step of a multi-step frame selects the flow's output streams and, where a sequence
    // starts again, the flow's pass and step modes; `flowType` 0 preview, 1 still.
    virtual void UpdateMultiPassConfig(uint64_t ch, sEntry* entry, size_t flowType);
    // The face-detection block of the frame: its input crop and map sizes from the frame's
    // extra-output window, then, while detection runs on this kind of frame, the pending
    // pre-processing parameters and the map layout, which go into the frame's metadata.
    virtual void FDSetup(uint64_t ch, const sFrame& f);
    // The hue map of a hue-map step: the frame's highlight-recovery values over its binned input,
    // when the step has a hue-map buffer and the frame uses highlight recovery.
    virtual void HueMapSetup(uint64_t ch, const sFrame& f);
    virtual void VHDRSetup(uint64_t ch, const sFrame& f);
    // The warp mesh of the first VHDR step in a fresh "WarperM3Buf" buffer, the previous one
    // let go; false without a buffer or a mesh.
    bool BuildVhdrMesh(uint64_t ch, const sMetaData& m, uint32_t w, uint32_t h);
    // The fusion of the two exposures of a VHDR step (called by the VHDR set-up).
    virtual void FuseSetup(uint64_t ch, const sFrame& f);
    virtual void StripGDCSetup(uint64_t ch, const sFrame& f);
    virtual void MainProcessingDestSetup(uint64_t ch, const sFrame& f);
    // Takes off the destinations that must not run while the pedestal is kept.
    void DestSetupForPreservePedestal(uint64_t ch, size_t flow);
    // Files the frame's back-end source rectangle and pyramid source size with the window service.
    virtual void UpdateProcWindow(uint64_t ch, const sFrame& f);

    // The motion weights from the block gains of the frame's camera's own tuning (cameras 0 to
    // 5); without them the table stays.
    float MakeMotiontable(uint16_t* table, uint32_t count, const sMetaData* m, float x,
                          const float* sigma) override;

    // The RNF radial gains of the channel's lens, resampled for the filter and loaded.
    virtual void ComputeRNFRadialGain(uint64_t ch);

    // ---- Front-end statistics ----
    // Follows the tuning's decimation and the frame's crop; programs again when either changed.
    virtual void StatDecimationProcess(uint64_t ch, size_t set, const sMetaData& m);
    virtual void DecimationAndCropUpdate(uint64_t ch, size_t set);
    // A statistics component's stored region (image pixels) programmed at the set's decimation
    // and crop, with what the header says of it.
    void StatRegionProgram(uint64_t ch, size_t set, uint32_t component, const sBTRect& region);
    // The statistics path of a set for the frame: black level, gains, colour stages.
    void ProgramStatPath(uint64_t ch, size_t set, const sMetaData& m, const sFrame& f,
                         const algocontrol::fennel::sStatGain& g);
    // The statistics path's lens shading of a set from the frame's shading record; off
    // without one.
    void StatLensShadingProgram(uint64_t ch, size_t set, CBuffer* record,
                                eFEFirstPixelType firstPixel);
    // The statistics path's linearisation: the frame's own curve, or the built-in one.
    void StatLinearisationProgram(uint64_t ch, size_t set, const sMetaData& m, bool processed);
    // The statistics path's phase-pixel unit for the frame.
    void StatPhasePixelProgram(uint64_t ch, size_t set, const sMetaData& m, const sFrame& f);
    // The enabled AE/AWB and AF windows of a set pulled back inside the decimated frame.
    void ValidateFloatingWindow(uint64_t ch, size_t set);
    // The host's relative floating focus window in the frame's pixels; false when the frame has
    // none (the set's own window stands).
    bool FloatingWindowOf(const sMetaData& m, sBTRect* out) const;
    // The focus filters of a set without the sensor's tuned configuration.
    virtual void MetaDataProcessConfigDefaultAFStats(uint64_t ch, size_t set, const sMetaData& m);
    // The focus filters of a set from the sensor's tuned configuration, their bands chosen by
    // the frame's gain level; and the override that passes the first two band-pass filters.
    virtual void MetaDataProcessConfigAFStats(uint64_t ch, size_t set, const sMetaData& m);
    virtual void MetaDataProcessConfigAFKaleidoOverride(uint64_t ch, size_t set,
                                                        const sMetaData& m);
    // The gain level the tuned focus bands are chosen by: the frame's three exposure gains,
    // capped by the larger of the frame's and the tuning's gain cap.
    static uint16_t AfGainLevel(const sMetaData& m);
    // The set's focus windows mapped into the host's coordinates for its metadata.
    void HostAfWindows(uint64_t ch, const algocontrol::sAlgoControlStatSet& set,
                       const _FE_3A_Stats_Fennel& hdr, const sMetaData& m,
                       sCIspMetaDataSharedAF& af);
    // Lays the set's statistics buffer out and returns its size.
    uint32_t StatHdrBufferFill(uint64_t ch, size_t set) override;
    uint32_t StatLeastBufferSize(uint64_t ch, size_t set) const override;
    // The dense focus grid over a region of the set, its end held at `bottom`.
    void ConfigDenseAFTile(uint64_t ch, size_t set, const sBTRegion& r, uint32_t bottom) override;
    void ConfigAFTile(uint64_t ch, size_t set, const sBTRegion* r, bool integral) override;
    void MapAFRoi2DenseAFTileGrid(uint64_t ch, size_t set, uint16_t roi, sBTRegion* r, uint16_t nx,
                                  uint16_t ny) override;
    // Clips focus region `roi` to the dense-AF region; false, its valid word cleared and the
    // two bounds logged, when nothing is left of it.
    bool CheckInvalidAFRoiMapping(uint64_t ch, size_t set, uint16_t roi, sBTRegion* r);
    // The header the focus regions are mapped in: the one going out while the intake checks
    // them, else the set's own.
    _FE_3A_Stats_Fennel* AfRoiHeader(uint64_t ch, size_t set) const;
    // The channel's drivers for the commands that reach a block at once.
    algocontrol::sAlgoControlDrivers DriversOf(uint64_t ch) const override;
    // The focus regions of interest of the set's header checked and mapped onto its dense grid.
    void ValidateAfRois(uint64_t ch, size_t set, _FE_3A_Stats_Fennel& hdr);
    algocontrol::fennel::sAfGridBounds DenseAFBounds(uint64_t ch, size_t set) const;

    // ---- Statistics intake ----
    // The histogram-thumbnail statistics: their record at the start of the buffer, the engine's
    // table copied behind them, then the consumer and the host metadata.
    virtual void HITHStatProcess(uint64_t ch, sEntry* entry, CBuffer* hith,
                                 const algocontrol::sAlgoControlStatMsg& msg);
    // The frame's front-end statistics go to the finger-occlusion detector.
    static bool FingerOcclusionFrame(uint64_t ch, const sMetaData& m);
    virtual void FEStatProcess(uint64_t ch, sEntry* entry, CBuffer* fe0, CBuffer* fe1);
    // The histograms the engine left in the request's tables, into the frame's host metadata.
    virtual void RGBHistProcess(uint64_t ch, sEntry* entry);
    // Without the tone curve from the tone mapping, the histogram goes to the tone filter
    // (CAlgoControlFennel_rgbhist.cpp).
    void RGBHistPost(uint64_t ch, sEntry* entry);
    virtual void BHistProcess(uint64_t ch, sEntry* entry, size_t flow);
    // The compressed sizes of the frame's back-end and colour outputs, from the result words the
    // engine read back into the request, into the host metadata's output section.
    int CompressedSizeProcess(uint64_t ch, sEntry* entry) override;
    // The focus statistics of the phase pixels (A0, B0, A1, B1), into the host metadata.
    virtual void AFEStatProcess(uint64_t ch, sEntry* entry, CBuffer* const (&afe)[4]);
    // The defect lists of the frame with the parameters the defect statistics filter needs.
    void DPCStatProcess(uint64_t ch, sEntry* entry, CBuffer* dpc0, CBuffer* dpc1);
    // The temporal filter's averaging run: the next frame's motion weights.
    void TFDoneProcess(uint64_t ch, sEntry* entry);
    // The frame's face-detection maps with their header, to the face detector of a group master
    // at the detection rate; the divider's frame count advances with every frame.
    void FDProcess(uint64_t ch, sEntry* entry, CBuffer* fd);
    // The register image of the request a processed frame was programmed into, or null.
    CIspHWRegConfig* RequestImageOf(sEntry* entry) const;

    // ---- Finishing a request ----
    // Copies the sections the frame uses from the channel's image into the request's and fills
    // the request's pipe-select words.
    void FinishPreviewRequest(uint64_t ch, const sMetaData* m);
    void FinishStillRequest(uint64_t ch, const sMetaData* m);

    sFrame FrameOf(sEntry* entry) const;
    // Posts a buffer list with the frame's extra data on output `output` of the channel; false
    // when the output is not connected or its pipe is full.
    bool PostToOutput(size_t ch, size_t output, CBuffer* const* bufs, size_t count,
                      const sFrameExtraInfo* extra);

private:
    // The lens-shading engines of a channel, made once (CAlgoControlFennel_shading.cpp).
    static void CreateLensShading(sFennelChannel& f);
    static void DestroyLensShading(sFennelChannel& f);
    // Deletes the block drivers made over the channel's register image.
    static void DestroyHWDriver(sFennelChannel& f);
    void SetDefaults(size_t ch);
    void MirrorComponent(size_t ch, uint32_t id, bool enable);
    void RunRawGroup(uint64_t ch, const sFrame& f);
    void RunBayerGroup(uint64_t ch, const sFrame& f);
    void RunDemosaicGroup(uint64_t ch, const sFrame& f);
    void RunColourGroup(uint64_t ch, const sFrame& f);
    void RunLumaGroup(uint64_t ch, const sFrame& f);
    void RunVisionGroup(uint64_t ch, const sFrame& f);
    void WriteDefaultTables(size_t ch);
    void FillHdrScoreParam(size_t ch);
    void LensDataInit(size_t ch);
    bool IsLastStep(const sDescr& d) const;
    // False when the flow refused its set-up or its start.
    bool SetUpPreviewFlow(uint64_t ch, sEntry* entry);
    // The statistics DMA flags and records of the frame's sets; each enabled set's record goes
    // to the flow once the frame's statistics set-up ran.
    void StatBuffersToFlow(uint64_t ch, CFlowBase& flow);
    // ---- The still flow (CAlgoControlFennel_still.cpp) ----
    // False when the flow refused its set-up or its start.
    bool SetUpStillFlow(uint64_t ch, sEntry* entry);
    // A later still's changes: its input size, streams 1, 3 and 4, the optional destinations,
    // the vision destination and where the zoom places the still output.
    void StillUpdateToFlow(uint64_t ch, const sMetaData* m, sEntry* entry, CFlowBase& flow);
    // What every still gives the flow after its set-up or update.
    void StillTailToFlow(uint64_t ch, const sMetaData* m, sEntry* entry, CFlowBase& flow);
    // The still flow's input: the ISP input of the frame from its raw crop's origin, in the
    // frame's raw format, with the colour block's output size; the size is kept as last given.
    // The still's input from the raw crop's origin, or from the frame's origin when `atOrigin`,
    // read through `selector`.
    sFlowBaseInputConfig StillInputOf(uint64_t ch, const sMetaData* m, sEntry* entry,
                                      uint32_t selector, bool atOrigin = false);
    // The still output's record where the zoom places it in output 2, or the colour block's own
    // output when output 2 is off and the frame asks for it (`colour`).
    sFlowBaseOutStrmConfig StillOutputOf(const sDescr& d, bool colour) const;
    // Selects the still's outputs for the last pass of its pass mode.
    void StillOutputsSelect(uint64_t ch, uint32_t passMode, bool colour, CFlowBase& flow);
    // The preview flow's input: the ISP input of the frame at the given size, in the frame's raw
    // format, with the colour block's output size, which is kept as last given.
    sFlowBaseInputConfig PreviewInputOf(uint64_t ch, const sMetaData* m, uint16_t width,
                                        uint16_t height, sEntry* entry);
    static uint32_t InputModeOf(const sDescr& d, const sFennelChannel& fc, const sMetaData* m);
    static bool LinearPictureFromMemory(const sDescr& d, const sMetaData* m);
    // The output records of the preview flow's set-up: the colour block's own output, or
    // back-end outputs 0 and 1 as the metadata and a frame from memory place them. Their number.
    size_t SetUpStreamsOf(uint64_t ch, const sMetaData* m, sEntry* entry,
                          sFlowBaseOutStrmConfig (&streams)[2]);
    // The auxiliary pyramid of the frame goes to the flow with every frame.
    void PyramidToFlow(uint64_t ch, CFlowBase& flow);
    // A camera group's outputs at the end of a step sequence: the master's on a role change or a
    // set-up, a slave's by its reduced processing level.
    void GroupOutputsToFlow(uint64_t ch, const sMetaData* m, CFlowBase& flow, bool setUp);
    // A frame whose rectangles or colour output size differ from those the flow's input was
    // given configures the input again.
    void InputChangeToFlow(uint64_t ch, const sMetaData* m, sEntry* entry, CFlowBase& flow);

    sFennelChannel* chRegConfig = nullptr;
    _FE_3A_Stats_Fennel* m_afRoiHeader = nullptr;
    // The super-wide camera's distortion calibration as its sensor gave it.
    sDistortionCalData m_swideCal{};
    // The noise-filter kernels of the multi-band noise reduction.
    AlgoMiscFennel algoMisc;
    // The tone curve a camera group's master gave its slaves.
    uint16_t groupToneCurve[algocontrol::kGammaEntries] = {};
    // Each raw scaler's phase-pixel units as generated for the frame in work (the set-ups run
    // one frame at a time in the filter's task, and the drivers copy what they are given).
    PDAF::ISP::PDP pdpParams[2] = {};
    PDAF::ISP::PDCImage pdcParams[2] = {};
};
