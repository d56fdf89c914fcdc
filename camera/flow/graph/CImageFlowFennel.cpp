#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/depth/filter/CPCEAlgoProcessor.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/focus/filter/CBlurM.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "camera/lens/controller/CLensController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/IspEngine/CIspEngineServer.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentFennel.h"
#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_pins.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/exposure/filter/CAETovraIR.h"
#include "camera/algorithms/shading/CLSC.h"
#include "camera/algorithms/tone/CToneCurve.h"
#include "camera/algorithms/tone/ltm/CLTM.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/backend/DepthHist/CDepthHistProc.h"
#include "camera/backend/FrameHistory/CFrameHistoryCedar.h"
#include "camera/backend/SyncSink/CSyncSink.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/Vision/CKeypoint.h"
#include "camera/backend/Vision/CNccProc.h"
#include "camera/backend/Vision/CVioProc.h"
#include "camera/backend/Vision/FOD.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelDualPrime.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/CFDDcnProcEbony.h"
#include "camera/faces/scene/CAICamProcQnfd2.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/flow/services/dpc_noise.h"
#include "camera/lens/motion/CMotionCaptureVGL.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CAFEProc.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/CFEStatFennel.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

// ---- The flow's table -----------------------------------------------------------------------
// Every pipe, pool and binding of a channel is a row. A row belongs to the filter whose array
// holds its object (or whose slot it binds); the rows of a filter that the flow does not hold on
// a channel are skipped. Filters that join the flow later bring their rows here: the capture
// filter, statistics, algorithm control, frame history, phase detection, the back end and the
// vision filters.

// The exposure filter's input of the attention network's shared metadata.
constexpr size_t kAEInputAttention = 3;
constexpr uint32_t kPipeDepth = 0;  // a row's depth or count: the channel's pipe depth

// The blur metrics' tasks, whatever the flow's own priority.
constexpr int kBlurMPriority = 123;

// The face-detection maps: five of one plane each.
constexpr size_t kFDMapBuffers = 5;
constexpr size_t kFDMapBytes = 1054624;

// The AFE processing's shared pool, in the video flow's and the AFE processing's pool tables.
constexpr size_t kAFEBuffers = 5;
struct sAFEPoolEntry {
    uint8_t filter;
    uint8_t entry;
};
constexpr sAFEPoolEntry kAFEPoolEntries[] = {{FILTER_VIDEOFLOW, 9}, {FILTER_AFEPROC, 0}};

struct sPipeRow {
    uint8_t filter;
    uint8_t entry;
    const char* suffix;
    uint32_t depth;         // kPipeDepth: the channel's
    bool afeOnly = false;   // made only for a channel with an AFE processing filter
    bool blurOnly = false;  // made only for a channel with a blur metric
};

constexpr sPipeRow kPipes[] = {
    {FILTER_IC, 0, "ICOut", kPipeDepth},
    {FILTER_IC, 4, "ICLSCOut", 1},
    {FILTER_IC, 10, "ICDHPOut", 1},
    {FILTER_IC, 6, "ICFESOut", 1},
    {FILTER_IC, 7, "ICPDAFFPCAFE", 2},
    {FILTER_IC, 1, "ICStatOut0", kPipeDepth},   // Also `CIC_OUTPUT_STAT0`.
    {FILTER_IC, 2, "ICStatOut1", kPipeDepth},   // Also `CIC_OUTPUT_STAT1`.
    {FILTER_IC, 8, "ICVisionRes", kPipeDepth},  // Also `CIC_OUTPUT_VISIONRES`.
    {FILTER_IC, 5, "ICLTMOut", kPipeDepth},     // Also `CIC_OUTPUT_LTM`.
    {FILTER_IC, 9, "IC2LC", 3},                 // Also `CIC_OUTPUT_LC`.
    {FILTER_IC, 11, "IC2PDE", kPipeDepth},      // Also `CIC_OUTPUT_PDE`.
    {FILTER_DEPTHHIST, 0, "DHPOut", 1},
    {FILTER_IC, kICOutputAFEProc, "IC2AFEProc", kPipeDepth, true},
    {FILTER_AFEPROC, 0, "AFEProc2PDAF", 1},
    // Phase detection's results to the focus filter and its next AFE window to the AFE
    // processing filter; the depth engine's shift maps into it. "ICSink" comes with the capture
    // filter's hardware information's mode word.
    {FILTER_PDAF, CPDAF::kOutputCaf, "ICPDAFToCAF", kPipeDepth},
    {FILTER_PDAF, CPDAF::kOutputAfeProc, "PDAF2AFEProc", kPipeDepth, true},
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_PDAF, "PDEDxPDAF", 1},
    // The depth processing's depth frames to the sink, its projector-safety notices to the
    // capture filter, its depth maps and its infrared exposure input.
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_FRAME, "PDE2Sink", kPipeDepth},
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_IC, "PDE2IC", kPipeDepth},
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_DEPTH, "PDEDepth", 5},
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_DEPTH_NORMALIZED, "PDENormalizedDepth", 5},
    {FILTER_PDEPROC, CPDEPROC_OUTPUT_AEIR, "PDE2AEIR", 1},
    // The rear fitting filter's corrections to the channel's capture filter.
    {FILTER_PCEALGO, CPCEALGOPROC_OUTPUT_IC, "PCEALGO2IC", kPipeDepth},
    {FILTER_AE, 0, "AE2IC", kPipeDepth},
    {FILTER_AWB, 0, "AWB2IC", kPipeDepth},
    {FILTER_AWB, 1, "AWB2Algo", kPipeDepth},
    {FILTER_AF, 0, "AF2IC", kPipeDepth},
    {FILTER_AF, 1, "AF2LC", kPipeDepth},
    {FILTER_BLURM, 0, "BlurM2CAF", 3},  // Also `BLURM_OUTPUT_PIN_CAF`.
    {FILTER_LTM, 0, "ltmOut", kPipeDepth},
    {FILTER_DPC, 0, "dpcSettingsOut", kPipeDepth},
    {FILTER_TONECURVE, 0, "gammaOut", kPipeDepth},
    {FILTER_TONECURVE, 1, "hdrOut", kPipeDepth},
    {FILTER_LSC, 0, "LSCOut", 1},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_AE, "Stat2AE", kPipeDepth},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_AF, "Stat2AF", kPipeDepth},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_AWB, "Stat2AWB", 1},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_LSC, "Stat2LSC", 1},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_HDR, "Stat2HDR", kPipeDepth},
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_FOD, "Stat2FOD", 1},
    // The frame history's outputs towards the algorithm control, the sink and the depth engine.
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutPreview, "FrameHistoryOut", 16},
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutSink, "FrameHistorySink", 2},
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutPde, "FrameHistoryPDE", 2},
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutLtm, "FrameHistoryLTM",
     kPipeDepth},  // Also `CFRAMEHISTORY_OUTPUT_LTM`.
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutToneCurve, "FrameHistoryToneCurve",
     kPipeDepth},  // Also `CFRAMEHISTORY_OUTPUT_TONECURVE`.
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutStripProcess, "FrameHistoryStripProcess",
     8},  // Also `CFRAMEHISTORY_OUTPUT_BES_STRIP_PROCESS`.
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutVisionResize, "FrameHistory2FDDcn",
     3},  // Also `CFRAMEHISTORY_OUTPUT_VISION_RESIZE`.
    {FILTER_FRAMEHISTORY, CFrameHistory::kOutSpd, "FrameHistory2SPD",
     1},  // Also `CFRAMEHISTORY_OUTPUT_SPD`.
    // The algorithm control's colour statistics to the local tone mapping, its requests to the
    // video and still flows. Its other outputs feed filters that are not in this flow and have no
    // pipes yet.
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_LTM, "AlgoOutLTM", 2},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FLOW, "AlgoOutVFlow", kPipeDepth},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FLOW_STILL, "AlgoOutSFlow", kPipeDepth},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_DPC_STAT, "AlgoOutDPCStat", 1},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_RGBHIST, "AlgoOutRGBHist", 1},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_KEY, "Algo2KEY", 1},
    // The statistics that the algorithm control forwards when they come through the video flow.
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_AE, "Algo2AE", 1},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_AF_STAT0, "Algo2AF", 1},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_AWB, "Algo2AWB", 1},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_LSC, "Algo2LSC", 1},
    // The scene analysis's results on to the face sink, and on the vision path the frames of the
    // face network.
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK, "Algo2FDSink", kPipeDepth},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_VISION_RESIZE, "Algo2FDDCN", 1},
    // Its depth-engine and depth-map outputs: bound with the key-point loop's rows, read by no
    // filter of this flow, and the algorithm control sends nothing on them.
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_PDE, "Algo2PDE", kPipeDepth},
    {FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_DPM, "Algo2DPM", 1},
    // The key-point loop's parameters back to the algorithm control.
    {FILTER_KEY, 0, "Key2Algo", kPipeDepth},  // Also `CKEYPOINT_OUTPUT`.
    // The face network's frames to the attention network, and the attention network's shared
    // metadata to the exposure filter.
    {FILTER_FDDCN, 0, "FDDCN", 3},     // Also `CFDDCNPROC_OUTPUT_FRAME`.
    {FILTER_FDDCN, 1, "FDDCN_D", 3},   // Also `CFDDCNPROC_OUTPUT_FRAME_D`.
    {FILTER_ADDCN, 0, "ADDCN", 1},     // Also `CDCNPROC_OUTPUT_0`.
    {FILTER_ADDCN, 1, "ADDCN-AE", 1},  // Also `CDCNPROC_OUTPUT_1`.
    // The engine's completions of the two flows' jobs.
    {FILTER_ISPENGINE, 0, "ISPEngeVFlowACK", 6},
    {FILTER_ISPENGINE, 1, "ISPEngeSFlowACK", 6},
    // The flows' finished frames to the sink and their algorithm data back to the algorithm
    // control; the synchronised, pyramid and prescaled outputs feed filters not in this flow.
    // The synchronised-buffer chain of the depth engine's stereo paths: the still flow's
    // synchronised frames join the video flow's, which hands each channel's to the depth
    // processing.
    {FILTER_VIDEOFLOW, CFlowBase::kOutSync, "VFlowSyncBufOut",
     3},  // Also `FLOWBASE_OUTPUT_SYNC_BUF`.
    {FILTER_STILLFLOW, CFlowBase::kOutSync, "SFlowSyncBufOut", 3},
    // The face-detection pyramids to the scene analysis, and its results to the algorithm
    // control.
    {FILTER_VIDEOFLOW, CVideoFlowFennel::kOutFdPyramid, "VFlowPYROut",
     1},                                              // Also `VFLOWFENNEL_OUTPUT_PYR`.
    {FILTER_BEFDPROC, 0, "FDProc2Algo", kPipeDepth},  // Also `CBEFDPROCESSORFENNEL_OUTPUT_0`.
    // The pyramid of the frames that ask for it, to the channel's blur metric.
    {FILTER_VIDEOFLOW, CVideoFlowFennel::kOutBlurPyramid, "VFlowBlurMOut", 1, false,
     true},  // Also `VFLOWFENNEL_OUTPUT_BLURM`.
    {FILTER_VIDEOFLOW, CFlowBase::kOutMain, "VFlowFrameOut",
     kPipeDepth},  // Also `FLOWBASE_OUTPUT_FRAME`.
    {FILTER_VIDEOFLOW, CFlowBase::kOutAlgData, "VFlowAlgDataOut",
     8},  // Also `FLOWBASE_OUTPUT_ALG_DATA`.
    {FILTER_VIDEOFLOW, CVideoFlowFennel::kOutVioPyramid, "VFlowVIOOut",
     1},  // Also `VFLOWFENNEL_OUTPUT_VIO`.
    // The frames that the frame history marks for the depth engine, to its infrared inputs.
    {FILTER_VIDEOFLOW, CFlowBase::kOutFrameHistory, "VFlowTMRscl",
     8},  // Also `FLOWBASE_OUTPUT_RSCL_PRESCALE`.
    {FILTER_STILLFLOW, CFlowBase::kOutMain, "SFlowFrameOut", kPipeDepth},
    {FILTER_STILLFLOW, CFlowBase::kOutAlgData, "SFlowAlgDataOut", 8},
    {FILTER_STILLFLOW, CFlowBase::kOutFrameHistory, "SFlowTMRscl", kPipeDepth},
    // The vision filters: the resizer's main, second and VHDR images, the VHDR pair's alignment,
    // the occlusion detector's results and the VIO output for the host.
    {FILTER_VISRESIZE, CVisionResizeFennel::kOutMain, "VISRES",
     3},  // Also `CVISIONRESIZE_OUTPUT_0`.
    {FILTER_VISRESIZE, CVisionResizeFennel::kOutVhdr, "VIS2NCC",
     3},                             // Also `CVISIONRESIZEFENNEL_OUTPUT_VHDR`.
    {FILTER_NCC, 0, "NCC2Algo", 8},  // Also `CNCCPROC_OUTPUT_PIN_0`.
    {FILTER_VISRESIZE, CVisionResizeFennel::kOutSecond, "VISRES1",
     1},                                                  // Also `CVISIONRESIZE_OUTPUT_1`.
    {FILTER_FOD, 0, "FOD2Algo", 1},                       // Also `FOD_OUTPUT_RESULT`.
    {FILTER_VIO, 0, "Vio2Sink", 3},                       // Also `VIO_OUTPUT_PIN_0`.
    {FILTER_USERAGENT, 0, "UserAgent2Sink", kPipeDepth},  // Also `CISPENGINEAGENT_OUTPUT_FRAME`.
};

enum class eNameForm : uint8_t {
    kFixed00,           // the owner's name, "00", the suffix
    kChannel,           // the owner's name, the channel in two digits, the suffix
    kVideoFlowChannel,  // the video flow's name, the channel in two digits, the suffix
    kOwner,             // the owner's name and the suffix
    kFlow,              // the flow's name and the suffix: every channel's pool has the same name
    kBare,              // the suffix alone
};

enum class eRowPool : uint8_t { kStatic, kDiscrete };

// A row's alignment: the one that the channel's statistics filter gives its buffers.
constexpr uint32_t kStatisticsAlignment = ~0u;

struct sPoolRow {
    uint8_t filter;
    uint8_t entry;
    eNameForm form;
    const char* suffix;
    uint32_t count;  // kPipeDepth: the channel's, plus `extra`
    uint32_t extra;
    uint32_t size;
    uint32_t alignment;  // bytes; kStatisticsAlignment: the statistics filter's
    eRowPool kind = eRowPool::kStatic;
    // The buffers exist only on the chips whose block takes them; on others the pool has none.
    bool chipSized = false;
    // The pool exists only for a sensor that sends split phase-detection data.
    bool splitPdOnly = false;
    uint32_t stride = 0;  // bytes a line
};

// The defect-pixel settings' block, on the chips with the defect-pixel unit it programs.
bool ChipHasDpc() {
    const eChipId chip = ChipIDGet();
    return chip == 5 || (chip >= kChipId9 && chip <= kChipId12);
}

// The exposure results' pool: the record without its illumination lists, or the whole record on
// the front colour camera's channel while its sensor is there.
constexpr size_t kAEFlashDataBytes = 8008;
constexpr size_t kAEFlashDataWholeBytes = 8944;
constexpr size_t kWholeRecordChannel = 2;
static_assert(kAEFlashDataWholeBytes == sizeof(sAEMetaDataExt));

constexpr sPoolRow kPools[] = {
    // The capture filter's raw pools get their buffers from the flow's buffer requests.
    {FILTER_IC, 1, eNameForm::kOwner, "LocalRaw", 16, 0, 0, 64, eRowPool::kDiscrete},
    {FILTER_IC, 11, eNameForm::kOwner, "LocalOptimizedRaw", 16, 0, 0, 64, eRowPool::kDiscrete},
    {FILTER_IC, 4, eNameForm::kOwner, "ICMeta", 30, 0, kFrameMetaDataBytes, 64},
    {FILTER_IC, 3, eNameForm::kOwner, "StillLocalRaw", 6, 0, 0, 64, eRowPool::kDiscrete},
    {FILTER_IC, 2, eNameForm::kOwner, "SplitPDLocal", 8, 0, 0, 64, eRowPool::kDiscrete, false,
     true},
    {FILTER_IC, 8, eNameForm::kOwner, "FEPThumb", 16, 0, 0, 64},
    {FILTER_AE, 0, eNameForm::kFixed00, "AEFLASHDATA", kPipeDepth, 0, kAEFlashDataBytes, 8},
    {FILTER_AF, 0, eNameForm::kFixed00, "AFMETADATA", kPipeDepth, 4, sizeof(sAFMetaData), 8},
    {FILTER_PDAF, 0, eNameForm::kFixed00, "PDAFMetadata", kPipeDepth, 0, sizeof(CPDAFResult), 8},
    {FILTER_AWB, 0, eNameForm::kFixed00, "AWBMETADATA1", kPipeDepth, 4, 912, 8},
    {FILTER_LSC, 0, eNameForm::kFixed00, "LSCPool", 7, 0, 157120, 8},
    {FILTER_TONECURVE, 0, eNameForm::kChannel, "ToneCurvePool", kPipeDepth, 0, 4644, 8},
    {FILTER_LTM, 0, eNameForm::kChannel, "ltmPool", 12, 0, 96208, 64},
    {FILTER_DPC, 0, eNameForm::kChannel, "DpcPool", kPipeDepth, 0, 4136, 64, eRowPool::kStatic,
     true},
    // The statistics buffers come with the host's memory, laid out as the statistics filter says.
    {FILTER_FESTAT, CFEStatAlder::CFESTAT_POOL_STATS, eNameForm::kChannel, "FEStatsAll", 6, 0, 0,
     kStatisticsAlignment},
    // Pool 0 is the host's full-resolution metadata pool, pool 1 the flow-wide one of the tone
    // mapping's metadata (bound in `Bind`).
    {FILTER_FRAMEHISTORY, 2, eNameForm::kOwner, "HueMap", 16, 0, 0, 64},
    // The flows' statistics-record buffers, filled with the statistics buffers' memory.
    {FILTER_VIDEOFLOW, 8, eNameForm::kChannel, "VFlowhithStat", 10, 0, 0,
     64},  // Also `VFLOWFENNEL_BUFFER_POOL_HITH`.
    {FILTER_STILLFLOW, 8, eNameForm::kVideoFlowChannel, "SFlowhithStat", 10, 0, 0, 64},
    // The depth histogram's buffer, the key-point loop's parameters and the VHDR registration
    // images of the vision resizer (filled on demand).
    {FILTER_DEPTHHIST, 0, eNameForm::kBare, "DHPPool", 1, 0, 256, 8},
    {FILTER_KEY, 0, eNameForm::kChannel, "keyPool", kPipeDepth, 0, CKeypoint::kParamBytes,
     64},  // Also `CKEYPOINT_POOL_0`.
    {FILTER_VISRESIZE, CVisionResizeFennel::kPoolVhdr, eNameForm::kFlow, "vHDRRegRaw", 8, 0, 0, 0,
     eRowPool::kDiscrete},
    // The depth processing's per-frame buffer of the depth engine's identity map.
    {FILTER_PDEPROC, CPDEPROC_POOL_ZID, eNameForm::kChannel, "ZID", kPipeDepth, 0, 32768, 64,
     eRowPool::kStatic, false, false, 256},
};

// The flow-wide pools that a channel's filters take in their own pool slots: set-up puts them
// into the channel's table, tear-down takes them out again and leaves them to the flow.
struct sFlowWidePoolRow {
    uint8_t filter;
    uint8_t entry;
    uint8_t pool;  // eFlowBuffPool
};
// What both flows take; the video flow alone also has the scale-0 pyramid and the down-scaled
// raw buffers.
#define FLOW_WIDE(f)                                                                              \
    {f, 10, BUFFPOOL_DPC_STAT}, {f, 17, FENNELBUFFPOOL_VISSDET_KEY}, {f, 15, FENNELBUFFPOOL_PDE}, \
        {f, 6, FENNELBUFFPOOL_ALGO_BUF}, {f, 19, FENNELBUFFPOOL_IR_PDE},                          \
        {f, 22, FENNELBUFFPOOL_AUXSCL_PYR_Y}, {f, 23, FENNELBUFFPOOL_AUXSCL_PYR_UV},              \
        {f, 20, FENNELBUFFPOOL_SBS_LOW}, {f, 21, FENNELBUFFPOOL_SBS_HIGH}, {                      \
        f, 27, FENNELBUFFPOOL_CLRBE_TILE                                                          \
    }
constexpr sFlowWidePoolRow kFlowWidePools[] = {
    FLOW_WIDE(FILTER_VIDEOFLOW),
    {FILTER_VIDEOFLOW, 24, FENNELBUFFPOOL_AUXSCL_PYR_SCALE0},
    // The video flow writes the vision image of a raw resize into the down-scaled raw buffers.
    {FILTER_VIDEOFLOW, 16, FENNELBUFFPOOL_DOWNSCALE_RAW},
    FLOW_WIDE(FILTER_STILLFLOW),
    // The algorithm control's histogram, static-defect, gain-grid and mesh buffers.
    {FILTER_ALGOCONTROL, 0, BUFFPOOL_RGBHIST},
    {FILTER_ALGOCONTROL, 1, BUFFPOOL_STATIC_DPC},
    {FILTER_ALGOCONTROL, 3, FENNELBUFFPOOL_HPP},
    {FILTER_ALGOCONTROL, 4, FENNELBUFFPOOL_MESH},
    // The depth processing's split phase-detection outputs and the rear fitting's buffers.
    {FILTER_PDEPROC, 7, FENNELBUFFPOOL_AF_DX},
    {FILTER_PDEPROC, 8, FENNELBUFFPOOL_AF_SCORE},
    {FILTER_PDEPROC, 10, FENNELBUFFPOOL_PDE_ALGO},
    {FILTER_PDEPROC, 11, FENNELBUFFPOOL_PDE_INTERNAL},
    // The vision resizer writes its main image into the down-scaled raw buffers when the host
    // gave it none.
    {FILTER_VISRESIZE, CVisionResizeFennel::kPoolMainFallback, FENNELBUFFPOOL_DOWNSCALE_RAW},
};
#undef FLOW_WIDE

// The sink is bound like a filter of the table, under a number of its own.
constexpr uint8_t kTargetSink = FILTER_COUNT;

enum class eSlot : uint8_t { kInput, kOutput, kPool };

// The rows that `Bind` and `Unbind` run, and those that only their own operations run.
enum class eBindGroup : uint8_t {
    kGraph,
    kVFlowVio,  // the video flow's VIO output, bound while the VIO filter has the channel
};

struct sBindRow {
    uint8_t target;  // the filter whose slot is bound
    eSlot slot;
    uint8_t pin;
    uint8_t filter;  // the array that holds the pipe or pool
    uint8_t entry;
    uint8_t port = 0;  // of a multi-channel filter
    eBindGroup group = eBindGroup::kGraph;
};

// In the order of the control loop, the tone curve and local tone mapping; unbinding runs the
// rows backwards.
#define IC_POOL(k) {FILTER_IC, eSlot::kPool, k, FILTER_IC, k}
#define IC_OUTPUT(k) {FILTER_IC, eSlot::kOutput, k, FILTER_IC, k}
#define FLOW_POOL_ROW(f, k) {f, eSlot::kPool, k, f, k}
#define FLOW_POOLS(f)                                                                           \
    FLOW_POOL_ROW(f, 0), FLOW_POOL_ROW(f, 1), FLOW_POOL_ROW(f, 2), FLOW_POOL_ROW(f, 3),         \
        FLOW_POOL_ROW(f, 4), FLOW_POOL_ROW(f, 5), FLOW_POOL_ROW(f, 6), FLOW_POOL_ROW(f, 7),     \
        FLOW_POOL_ROW(f, 8), FLOW_POOL_ROW(f, 9), FLOW_POOL_ROW(f, 10), FLOW_POOL_ROW(f, 11),   \
        FLOW_POOL_ROW(f, 12), FLOW_POOL_ROW(f, 13), FLOW_POOL_ROW(f, 14), FLOW_POOL_ROW(f, 15), \
        FLOW_POOL_ROW(f, 16), FLOW_POOL_ROW(f, 17), FLOW_POOL_ROW(f, 18), FLOW_POOL_ROW(f, 19), \
        FLOW_POOL_ROW(f, 20), FLOW_POOL_ROW(f, 21), FLOW_POOL_ROW(f, 22), FLOW_POOL_ROW(f, 23), \
        FLOW_POOL_ROW(f, 24), FLOW_POOL_ROW(f, 25), FLOW_POOL_ROW(f, 26), FLOW_POOL_ROW(f, 27)
constexpr sBindRow kBinds[] = {
    // The 3A control loop around the capture filter.
    {FILTER_IC, eSlot::kInput, 0, FILTER_AE, 0},
    {FILTER_IC, eSlot::kInput, 2, FILTER_AWB, 0},
    {FILTER_IC, eSlot::kInput, 4, FILTER_LSC, 0},
    // The focus results come back to the capture filter, which hears of the pre-flash's focus.
    {FILTER_IC, eSlot::kInput, 1, FILTER_AF, 0},
    IC_POOL(0),
    IC_POOL(1),
    IC_POOL(2),
    IC_POOL(3),
    IC_POOL(4),
    IC_POOL(5),
    IC_POOL(6),
    IC_POOL(7),
    IC_POOL(8),
    IC_POOL(9),
    IC_POOL(10),
    IC_POOL(11),
    IC_OUTPUT(0),
    IC_OUTPUT(1),
    IC_OUTPUT(2),
    IC_OUTPUT(3),
    IC_OUTPUT(4),
    IC_OUTPUT(5),
    IC_OUTPUT(6),
    IC_OUTPUT(7),
    IC_OUTPUT(8),
    IC_OUTPUT(9),
    IC_OUTPUT(10),
    IC_OUTPUT(11),
    IC_OUTPUT(12),
    IC_OUTPUT(13),
    {FILTER_LSC, eSlot::kPool, 0, FILTER_LSC, 0},
    {FILTER_LSC, eSlot::kOutput, 0, FILTER_LSC, 0},
    {FILTER_LSC, eSlot::kInput, 0, FILTER_IC, 4},
    {FILTER_AE, eSlot::kPool, 0, FILTER_AE, 0},
    {FILTER_AWB, eSlot::kPool, 0, FILTER_AWB, 0},
    {FILTER_AWB, eSlot::kPool, 1, FILTER_AWB, 1},
    {FILTER_AE, eSlot::kOutput, 0, FILTER_AE, 0},
    {FILTER_AWB, eSlot::kOutput, 0, FILTER_AWB, 0},
    {FILTER_AWB, eSlot::kOutput, 1, FILTER_AWB, 1},
    // Phase detection takes the capture's phase-pixel planes and gives the focus filter its
    // results.
    {FILTER_PDAF, eSlot::kPool, 0, FILTER_PDAF, 0},
    {FILTER_PDAF, eSlot::kOutput, CPDAF::kOutputCaf, FILTER_PDAF, CPDAF::kOutputCaf},
    {FILTER_PDAF, eSlot::kInput, CPDAF::kInputCapture, FILTER_IC, 7},
    {FILTER_AF, eSlot::kInput, CAFTovra::kInputPdaf, FILTER_PDAF, CPDAF::kOutputCaf},
    // The tone curve takes the algorithm control's colour histograms and gives it the curve.
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_RGBHIST,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_RGBHIST},
    {FILTER_TONECURVE, eSlot::kInput, 0, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_RGBHIST},
    {FILTER_TONECURVE, eSlot::kOutput, 0, FILTER_TONECURVE, 0},
    {FILTER_TONECURVE, eSlot::kOutput, 1, FILTER_TONECURVE, 1},
    {FILTER_TONECURVE, eSlot::kPool, 0, FILTER_TONECURVE, 0},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_TONECURVE, FILTER_TONECURVE,
     0, 1},
    // The local tone mapping takes the algorithm control's colour statistics; its curves reach
    // the algorithm control through the frame history, which keeps the latest for stills.
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_LTM, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_LTM},
    {FILTER_LTM, eSlot::kInput, 1, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_LTM},
    {FILTER_LTM, eSlot::kOutput, 0, FILTER_LTM, 0},
    {FILTER_LTM, eSlot::kPool, 0, FILTER_LTM, 0},
    {FILTER_FRAMEHISTORY, eSlot::kInput, CFrameHistory::kInLtm, FILTER_LTM, 0},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, CFrameHistory::kOutLtm, FILTER_FRAMEHISTORY,
     CFrameHistory::kOutLtm},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_LTM, FILTER_FRAMEHISTORY,
     CFrameHistory::kOutLtm, 1},
    {FILTER_AE, eSlot::kInput, 1, FILTER_TONECURVE, 1},
    // The defect-pixel filter turns the algorithm control's defect statistics into the settings
    // that the algorithm control keeps for the next frame.
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_DPC_STAT,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_DPC_STAT},
    {FILTER_DPC, eSlot::kInput, 0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_DPC_STAT},
    {FILTER_DPC, eSlot::kOutput, 0, FILTER_DPC, 0},
    {FILTER_DPC, eSlot::kPool, 0, FILTER_DPC, 0},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_HOLD_A, FILTER_DPC, 0, 1},
    // The AFE processing filter takes each frame's record from the capture filter before the
    // frame streams, and the phase-detection filter's next AFE window; its AFE planes go back to
    // the phase-detection filter. A channel without the filter has no "PDAF2AFEProc", so the
    // phase-detection filter's output 1 is bound to nothing there.
    IC_OUTPUT(kICOutputAFEProc),
    {FILTER_PDAF, eSlot::kOutput, CPDAF::kOutputAfeProc, FILTER_PDAF, CPDAF::kOutputAfeProc},
    {FILTER_AFEPROC, eSlot::kPool, afeproc::kStreamingPool, FILTER_AFEPROC, 0},
    {FILTER_AFEPROC, eSlot::kPool, afeproc::kOtherPool, FILTER_AFEPROC, 1},
    {FILTER_AFEPROC, eSlot::kInput, CAFEProc::kInputFrames, FILTER_IC, kICOutputAFEProc},
    {FILTER_AFEPROC, eSlot::kInput, CAFEProc::kInputPDAF, FILTER_PDAF, CPDAF::kOutputAfeProc},
    {FILTER_AFEPROC, eSlot::kOutput, 0, FILTER_AFEPROC, 0},
    {FILTER_PDAF, eSlot::kInput, CPDAF::kInputAfeProc, FILTER_AFEPROC, 0},
    // The depth engine's shift maps of a split phase-detection frame.
    {FILTER_PDEPROC, eSlot::kOutput, CPDEPROC_OUTPUT_PDAF, FILTER_PDEPROC, CPDEPROC_OUTPUT_PDAF},
    {FILTER_PDAF, eSlot::kInput, CPDAF::kInputShiftMap, FILTER_PDEPROC, CPDEPROC_OUTPUT_PDAF},
    // The statistics filter between the capture filter and the 3A filters.
    {FILTER_FESTAT, eSlot::kPool, 0, FILTER_FESTAT, 0},
    {FILTER_FESTAT, eSlot::kPool, 1, FILTER_FESTAT, 1},
    {FILTER_FESTAT, eSlot::kInput, 0, FILTER_IC, 1},
    {FILTER_FESTAT, eSlot::kOutput, 0, FILTER_FESTAT, 0},
    {FILTER_FESTAT, eSlot::kOutput, 1, FILTER_FESTAT, 1},
    {FILTER_FESTAT, eSlot::kOutput, 2, FILTER_FESTAT, 2},
    {FILTER_FESTAT, eSlot::kOutput, 4, FILTER_FESTAT, 4},
    {FILTER_FESTAT, eSlot::kOutput, 5, FILTER_FESTAT, 5},
    {FILTER_FESTAT, eSlot::kOutput, 3, FILTER_FESTAT, 3},
    {FILTER_FESTAT, eSlot::kOutput, 6, FILTER_FESTAT, 6},
    {FILTER_AE, eSlot::kInput, 0, FILTER_FESTAT, 0},
    {FILTER_AF, eSlot::kInput, 0, FILTER_FESTAT, 1},
    {FILTER_AF, eSlot::kPool, 0, FILTER_AF, 0},
    {FILTER_AF, eSlot::kOutput, 0, FILTER_AF, 0},
    {FILTER_AF, eSlot::kOutput, 1, FILTER_AF, 1},
    {FILTER_AWB, eSlot::kInput, 0, FILTER_FESTAT, 2},
    {FILTER_LSC, eSlot::kInput, 1, FILTER_FESTAT, 5},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_AE, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_AE},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_AF_STAT0,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_AF_STAT0},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_AWB, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_AWB},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_LSC, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_LSC},
    // The depth histogram stage between the capture filter's depth output and its input 11.
    {FILTER_DEPTHHIST, eSlot::kPool, 0, FILTER_DEPTHHIST, 0},
    {FILTER_DEPTHHIST, eSlot::kOutput, 0, FILTER_DEPTHHIST, 0},
    {FILTER_DEPTHHIST, eSlot::kInput, 0, FILTER_IC, 10},
    {FILTER_IC, eSlot::kInput, 11, FILTER_DEPTHHIST, 0},
    // The occlusion detector takes each frame's statistics and tells the algorithm control.
    {FILTER_FOD, eSlot::kInput, 0, FILTER_FESTAT, CFEStatAlder::CFESTAT_OUTPUT_FOD},
    {FILTER_FOD, eSlot::kOutput, 0, FILTER_FOD, 0},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_FOD, FILTER_FOD, 0, 1},
    // The frame history after the capture filter.
    {FILTER_FRAMEHISTORY, eSlot::kPool, 0, FILTER_FRAMEHISTORY, 0},
    {FILTER_FRAMEHISTORY, eSlot::kPool, 2, FILTER_FRAMEHISTORY, 2},
    {FILTER_FRAMEHISTORY, eSlot::kInput, CFrameHistory::kInCapture, FILTER_IC, 0},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 0, FILTER_FRAMEHISTORY, 0},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 4, FILTER_FRAMEHISTORY, 4},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 1, FILTER_FRAMEHISTORY, 1},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 5, FILTER_FRAMEHISTORY, 5},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 6, FILTER_FRAMEHISTORY, 6},
    {FILTER_FRAMEHISTORY, eSlot::kOutput, 7, FILTER_FRAMEHISTORY, 7},
    // The depth processing takes the frames that the frame history marked for it from the video
    // and still flows on its infrared inputs; its depth frames go to the sink, its projector
    // safety notices to the capture filter.
    FLOW_POOL_ROW(FILTER_PDEPROC, 0),
    FLOW_POOL_ROW(FILTER_PDEPROC, 1),
    FLOW_POOL_ROW(FILTER_PDEPROC, 2),
    FLOW_POOL_ROW(FILTER_PDEPROC, 3),
    FLOW_POOL_ROW(FILTER_PDEPROC, 4),
    FLOW_POOL_ROW(FILTER_PDEPROC, 5),
    FLOW_POOL_ROW(FILTER_PDEPROC, 6),
    FLOW_POOL_ROW(FILTER_PDEPROC, 7),
    FLOW_POOL_ROW(FILTER_PDEPROC, 8),
    FLOW_POOL_ROW(FILTER_PDEPROC, 9),
    FLOW_POOL_ROW(FILTER_PDEPROC, 10),
    FLOW_POOL_ROW(FILTER_PDEPROC, 11),
    {FILTER_VIDEOFLOW, eSlot::kOutput, CFlowBase::kOutFrameHistory, FILTER_VIDEOFLOW,
     CFlowBase::kOutFrameHistory},
    {FILTER_STILLFLOW, eSlot::kOutput, CFlowBase::kOutFrameHistory, FILTER_STILLFLOW,
     CFlowBase::kOutFrameHistory},
    {FILTER_PDEPROC, eSlot::kInput, CPDEPROC_INPUT_IR, FILTER_VIDEOFLOW,
     CFlowBase::kOutFrameHistory},
    {FILTER_PDEPROC, eSlot::kInput, CPDEPROC_INPUT_IR_SECOND, FILTER_STILLFLOW,
     CFlowBase::kOutFrameHistory},
    // The split phase-detection data that the frame history passes on from the capture.
    {FILTER_PDEPROC, eSlot::kInput, CPDEPROC_INPUT_SPLIT_PD, FILTER_FRAMEHISTORY,
     CFrameHistory::kOutSpd},
    {FILTER_PDEPROC, eSlot::kOutput, CPDEPROC_OUTPUT_FRAME, FILTER_PDEPROC, CPDEPROC_OUTPUT_FRAME},
    {FILTER_PDEPROC, eSlot::kOutput, CPDEPROC_OUTPUT_IC, FILTER_PDEPROC, CPDEPROC_OUTPUT_IC},
    {FILTER_IC, eSlot::kInput, kICInputDepthSafety, FILTER_PDEPROC, CPDEPROC_OUTPUT_IC},
    // The rear fitting filter's corrections go to the capture filter of the channel they came on.
    {FILTER_PCEALGO, eSlot::kOutput, CPCEALGOPROC_OUTPUT_IC, FILTER_PCEALGO,
     CPCEALGOPROC_OUTPUT_IC},
    {FILTER_IC, eSlot::kInput, kICInputFittingCorrections, FILTER_PCEALGO, CPCEALGOPROC_OUTPUT_IC},
    // The vision resizer behind the capture filter: its images go to the frame history, its
    // VHDR pair to the alignment, which lets the frame go on in the algorithm control.
    {FILTER_VISRESIZE, eSlot::kInput, 0, FILTER_IC, 8},
    {FILTER_VISRESIZE, eSlot::kPool, 0, FILTER_VISRESIZE, 0},
    {FILTER_VISRESIZE, eSlot::kPool, 1, FILTER_VISRESIZE, 1},
    {FILTER_VISRESIZE, eSlot::kPool, 2, FILTER_VISRESIZE, 2},
    {FILTER_VISRESIZE, eSlot::kPool, 3, FILTER_VISRESIZE, 3},
    {FILTER_VISRESIZE, eSlot::kOutput, 0, FILTER_VISRESIZE, 0},
    {FILTER_VISRESIZE, eSlot::kOutput, 1, FILTER_VISRESIZE, 1},
    {FILTER_VISRESIZE, eSlot::kOutput, 2, FILTER_VISRESIZE, 2},
    {FILTER_FRAMEHISTORY, eSlot::kInput, CFrameHistory::kInVisionResize, FILTER_VISRESIZE, 0},
    {FILTER_FRAMEHISTORY, eSlot::kInput, CFrameHistory::kInVisionResize1, FILTER_VISRESIZE, 1},
    {FILTER_NCC, eSlot::kInput, 0, FILTER_VISRESIZE, CVisionResizeFennel::kOutVhdr},
    {FILTER_NCC, eSlot::kOutput, 0, FILTER_NCC, 0},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_FRAME_RELEASE, FILTER_NCC,
     0, 1},
    // The key-point loop: the algorithm control hands it each frame's detector output and takes
    // the thresholds for the next.
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_KEY, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_KEY},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_KEY, FILTER_KEY, 0, 1},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_PDE, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_PDE},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_DPM, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_DPM},
    {FILTER_KEY, eSlot::kInput, 0, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_KEY},
    {FILTER_KEY, eSlot::kOutput, 0, FILTER_KEY, 0},
    {FILTER_KEY, eSlot::kPool, 0, FILTER_KEY, 0},
    // The algorithm control takes the frame history's preview frames and the flows' algorithm
    // data, and hands its requests to the flows.
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_FRAME, FILTER_FRAMEHISTORY,
     CFrameHistory::kOutPreview, 1},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_STAT, FILTER_VIDEOFLOW,
     CFlowBase::kOutAlgData, 0},
    {FILTER_ALGOCONTROL, eSlot::kInput, algocontrol::CALGOCONTROL_INPUT_STAT_STILL,
     FILTER_STILLFLOW, CFlowBase::kOutAlgData, 0},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_FLOW, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_FLOW},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_FLOW_STILL,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FLOW_STILL},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK},
    {FILTER_ALGOCONTROL, eSlot::kOutput, algocontrol::CALGOCONTROL_OUTPUT_VISION_RESIZE,
     FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_VISION_RESIZE},
    {FILTER_ALGOCONTROL, eSlot::kPool, 0, FILTER_ALGOCONTROL, 0},
    {FILTER_ALGOCONTROL, eSlot::kPool, 1, FILTER_ALGOCONTROL, 1},
    {FILTER_ALGOCONTROL, eSlot::kPool, 3, FILTER_ALGOCONTROL, 3},
    {FILTER_ALGOCONTROL, eSlot::kPool, 4, FILTER_ALGOCONTROL, 4},
    FLOW_POOLS(FILTER_VIDEOFLOW),
    {FILTER_VIDEOFLOW, eSlot::kInput, CFlowBase::kInFrame, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_FLOW},
    {FILTER_VIDEOFLOW, eSlot::kInput, CFlowBase::kInJobDone, FILTER_ISPENGINE, 0},
    {FILTER_VIDEOFLOW, eSlot::kOutput, CFlowBase::kOutMain, FILTER_VIDEOFLOW, CFlowBase::kOutMain},
    {FILTER_VIDEOFLOW, eSlot::kOutput, CFlowBase::kOutAlgData, FILTER_VIDEOFLOW,
     CFlowBase::kOutAlgData},
    {FILTER_VIDEOFLOW, eSlot::kOutput, CVideoFlowFennel::kOutFdPyramid, FILTER_VIDEOFLOW,
     CVideoFlowFennel::kOutFdPyramid},
    FLOW_POOLS(FILTER_STILLFLOW),
    {FILTER_STILLFLOW, eSlot::kInput, CFlowBase::kInFrame, FILTER_ALGOCONTROL,
     algocontrol::CALGOCONTROL_OUTPUT_FLOW_STILL},
    {FILTER_STILLFLOW, eSlot::kInput, CFlowBase::kInJobDone, FILTER_ISPENGINE, 1},
    {FILTER_STILLFLOW, eSlot::kOutput, CFlowBase::kOutMain, FILTER_STILLFLOW, CFlowBase::kOutMain},
    {FILTER_STILLFLOW, eSlot::kOutput, CFlowBase::kOutAlgData, FILTER_STILLFLOW,
     CFlowBase::kOutAlgData},
    // The synchronised frames: the still flow's into the video flow's sync input, the video
    // flow's to the depth processing's stereo input, whose rear pairs match them by sync tag.
    {FILTER_STILLFLOW, eSlot::kOutput, CFlowBase::kOutSync, FILTER_STILLFLOW, CFlowBase::kOutSync},
    {FILTER_VIDEOFLOW, eSlot::kInput, CFlowBase::kInSync, FILTER_STILLFLOW, CFlowBase::kOutSync},
    {FILTER_VIDEOFLOW, eSlot::kOutput, CFlowBase::kOutSync, FILTER_VIDEOFLOW, CFlowBase::kOutSync},
    {FILTER_PDEPROC, eSlot::kInput, CPDEPROC_INPUT_STEREO, FILTER_VIDEOFLOW, CFlowBase::kOutSync},
    // The VIO filter takes the video flow's VIO images and fills the host's VIO buffers.
    {FILTER_VIO, eSlot::kInput, 0, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutVioPyramid},
    {FILTER_VIO, eSlot::kOutput, 0, FILTER_VIO, 0},
    {FILTER_VIO, eSlot::kPool, 0, FILTER_VIO, 0},
    {FILTER_VIDEOFLOW, eSlot::kOutput, CVideoFlowFennel::kOutVioPyramid, FILTER_VIDEOFLOW,
     CVideoFlowFennel::kOutVioPyramid, 0, eBindGroup::kVFlowVio},
    // The blur metric takes the video flow's blur pyramids and gives the focus filter its
    // results. A channel without one has no "VFlowBlurMOut": the video flow's output 6 stays
    // unbound there.
    {FILTER_VIDEOFLOW, eSlot::kOutput, CVideoFlowFennel::kOutBlurPyramid, FILTER_VIDEOFLOW,
     CVideoFlowFennel::kOutBlurPyramid},
    {FILTER_AF, eSlot::kInput, CAFTovra::kInputBlurM, FILTER_BLURM, 0},
    {FILTER_BLURM, eSlot::kInput, 0, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutBlurPyramid},
    {FILTER_BLURM, eSlot::kOutput, 0, FILTER_BLURM, 0},
    // The engine agent takes the frame history's strip-processing frames; its results and its
    // workers' go to the sink.
    {FILTER_USERAGENT, eSlot::kInput, 0, FILTER_FRAMEHISTORY, CFrameHistory::kOutStripProcess},
    {FILTER_USERAGENT, eSlot::kOutput, 0, FILTER_USERAGENT, 0},
    // The sink, last: the frames of both flows and the frame history's own, and the VIO
    // buffers, for the host.
    {kTargetSink, eSlot::kInput, 0, FILTER_VIDEOFLOW, CFlowBase::kOutMain},
    {kTargetSink, eSlot::kInput, 1, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_FD_SINK},
    {kTargetSink, eSlot::kInput, 2, FILTER_PDEPROC, CPDEPROC_OUTPUT_FRAME},
    {kTargetSink, eSlot::kInput, 3, FILTER_FRAMEHISTORY, CFrameHistory::kOutSink},
    {kTargetSink, eSlot::kInput, 4, FILTER_STILLFLOW, CFlowBase::kOutMain},
    {kTargetSink, eSlot::kInput, 5, FILTER_USERAGENT, 0},
    {kTargetSink, eSlot::kInput, 6, FILTER_VIO, 0},
};
#undef IC_POOL
#undef IC_OUTPUT
#undef FLOW_POOLS
#undef FLOW_POOL_ROW

// ---- The flow-wide pools ---------------------------------------------------------------------
// In the order of creation. A pool on a block gets its memory here; one without memory, and the
// discrete ones, are filled by the buffer requests.

enum class ePoolKind : uint8_t { kStatic, kOnBlock, kWithoutMemory, kDiscrete };

// The largest frame of the sensors, for the mesh grid.
constexpr size_t kMeshSensorWidth = 4224;
constexpr size_t kMeshSensorHeight = 3176;
constexpr size_t kMeshGridBytes =
    ((kMeshSensorWidth + 31) / 32 * 8 + 16) * ((kMeshSensorHeight + 31) / 32 + 2);
static_assert(kMeshGridBytes == 109344);

struct sFlowPoolRow {
    uint8_t index;
    const char* created;  // what a pool that could not be made asserts
    const char* suffix;
    ePoolKind kind;
    uint32_t count;
    uint32_t size;
    uint32_t alignment;
    uint32_t stride;
    uint8_t planes;
    uint32_t tag;
    eCacheMode cacheMode;
    void* sImageFlowDescrCommon::* block;
    const char* check;  // what a failed allocation of the block asserts
};

#define FLOW_POOL(index, ...) {index, "buffPools[" #index "]", __VA_ARGS__}
constexpr sFlowPoolRow kFlowPools[] = {
    FLOW_POOL(BUFFPOOL_THUMBNAIL, "FEPThumb", ePoolKind::kStatic, 48, 0, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(BUFFPOOL_TM_META, "TMMeta", ePoolKind::kStatic, 12, kFrameMetaDataBytes, 8, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(BUFFPOOL_HUEMAP, "HueMap", ePoolKind::kStatic, 48, 0, 64, 0, 1, 0, kCacheModeCached,
              nullptr, nullptr),
    FLOW_POOL(BUFFPOOL_DPC_STAT, "VFlowDPCStat", ePoolKind::kStatic, 16, 16444, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(BUFFPOOL_RGBHIST, "rgbHist2Tone", ePoolKind::kStatic, 6, 4096, 8, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(BUFFPOOL_STATIC_DPC, "staticDPC", ePoolKind::kStatic, 16, 2400, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_VISSDET_KEY, "VFlowVisSDetKey", ePoolKind::kOnBlock, 12, 16580, 64, 0,
              1, FlowTag("VKEY"), kCacheModeCached, &sImageFlowDescrCommon::visSDetKeyBuffer,
              "descrCommon->visSDetKeyBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_PDE, "VFlowPDE", ePoolKind::kWithoutMemory, 16, 0, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_AF_DX, "PCEAFDX", ePoolKind::kOnBlock, 1, 115200, 64, 576, 1,
              FlowTag("PAFD"), kCacheModeCached, &sImageFlowDescrCommon::pdeDxAfBuffer,
              "descrCommon->pdeDxAfBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_AF_SCORE, "PCEAFSCORE", ePoolKind::kOnBlock, 1, 64000, 64, 320, 1,
              FlowTag("PAFS"), kCacheModeCached, &sImageFlowDescrCommon::pdeScoreAfBuffer,
              "descrCommon->pdeScoreAfBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_PDE_ALGO, "PCEALGOB", ePoolKind::kOnBlock, 1, 13160, 64, 13160, 1,
              FlowTag("GMSL"), kCacheModeCached, &sImageFlowDescrCommon::pdeGmsLoopInBuffer,
              "descrCommon->pdeGmsLoopInBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_PDE_INTERNAL, "PCEGMS", ePoolKind::kOnBlock, 2, 64064, 64, 64064, 1,
              FlowTag("GMSB"), kCacheModeCached, &sImageFlowDescrCommon::pdeGmsInternalBuffer,
              "descrCommon->pdeGmsInternalBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_DOWNSCALE_RAW, "DownScaleRaw", ePoolKind::kOnBlock, 12, 114688, 64,
              448, 1, FlowTag("VRAW"), kCacheModeUncached,
              &sImageFlowDescrCommon::downScaleRawBuffer, "descrCommon->downScaleRawBuffer"),
    FLOW_POOL(FENNELBUFFPOOL_IR_PDE, "IRPDE", ePoolKind::kWithoutMemory, 3, 0, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_HPP, "HPPGainGrid", ePoolKind::kStatic, 10, 18816, 64, 3136, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_MESH, "MeshGrid", ePoolKind::kStatic, 10, kMeshGridBytes, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_ALGO_BUF, "algoBuf", ePoolKind::kStatic, 12, 120, 64, 0, 1, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_SBS_LOW, "SBSLow", ePoolKind::kDiscrete, 4, 0, 0, 0, 2, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_SBS_HIGH, "SBSHigh", ePoolKind::kDiscrete, 4, 0, 0, 0, 4, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_AUXSCL_PYR_Y, "AuxsclPyrY", ePoolKind::kDiscrete, 5, 0, 0, 0, 4, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_AUXSCL_PYR_UV, "AuxsclPyrUV", ePoolKind::kDiscrete, 5, 0, 0, 0, 4, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_CLRBE_TILE, "ClrBeTile", ePoolKind::kDiscrete, 2, 0, 0, 0, 2, 0,
              kCacheModeCached, nullptr, nullptr),
    FLOW_POOL(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0, "AuxsclPyrScale0", ePoolKind::kDiscrete, 4, 0, 0, 0,
              1, 0, kCacheModeCached, nullptr, nullptr),
};
#undef FLOW_POOL

// The platforms with the infrared depth engine.
bool HasInfraredDepth() {
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    return platform == 172 || platform == 173 || platform == 175;
}

// The rear cameras' channels, by their slot in the multi-synchronised wrapper.
constexpr size_t kRearChannels[] = {CIMAGEFLOW_RCAM_WIDE, CIMAGEFLOW_RCAM_TELE,
                                    CIMAGEFLOW_RCAM_SWIDE, CIMAGEFLOW_RCAM_DEPTH};

void Named(char (&out)[CObject::kNameLength], const char* a, const char* b, const char* c) {
    std::snprintf(out, sizeof out, "%s%s%s", a, b, c);
}

// The milliseconds since `began`, a reading of the ISP's time code.
double ElapsedMs(uint64_t began) {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency ? static_cast<double>(IspTimeCodeGet() - began) * 1000.0 / frequency : 0.0;
}

// A start or stop step of note: logged as it begins and, as it ends, with the time it took. The
// two lines are the flow's own texts: the first takes the flow's name, the second also the time.
class TimedStep {
public:
    TimedStep(const char* flow, const char* begin, const char* end)
        : flow_(flow), end_(end), began_(IspTimeCodeGet()) {
        CLogger::Print(begin, flow);
    }
    TimedStep(const TimedStep&) = delete;
    TimedStep& operator=(const TimedStep&) = delete;
    ~TimedStep() { CLogger::Print(end_, flow_, ElapsedMs(began_)); }

private:
    const char* flow_;
    const char* end_;
    uint64_t began_;
};

}  // namespace

// ---- CImageFlow ---------------------------------------------------------------------------------

CImageFlow::CImageFlow(const char* name, CObject* parent, int prio, size_t channels,
                       CBufferPoolDynamicManager* manager)
    : CObject(name, parent), numChannels(channels), priority(prio) {
    if (manager) {
        char n[kNameLength];
        Named(n, name, "Sink", "");
        hSink = new CSyncSink(n, this, prio, channels, manager);
        KFX_ASSERT(hSink != nullptr);
    }
    chDescr = static_cast<sImageFlowChDescr*>(_kfxCalloc(channels, sizeof(sImageFlowChDescr)));
    KFX_ASSERT(chDescr != nullptr);
    for (size_t ch = 0; ch < channels; ch++)
        chDescr[ch].classicFDAllowed = 1;
    if (mutex == 0 && CResourcePool::instance) {
        mutex = CResourcePool::instance->ObjectAcquire();
        if (mutex)
            kfx::os::ResourceDefine(mutex, true);
    }
}

CImageFlow::~CImageFlow() {
    delete hSink;
    hSink = nullptr;
    if (channelSetupCnt == 0 && mutex && CResourcePool::instance) {
        CResourcePool::instance->Return(mutex);
        mutex = 0;
    }
    _kfxFree(chDescr);
}

int CImageFlow::GetSensorInfo(size_t ch) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    sCICSensorInfo info{};
    const int status = d.hIC ? d.hIC->SensorInfoGet(ch, &info) : -1;
    d.sensorAvailable = info.present;
    d.afPresent = info.moduleFlags[0];
    d.sensorInfoFlag = info.moduleFlags[1];
    d.sensorInfoKind = info.sensorType;
    d.pdafPresent = info.moduleFlag;
    return status;
}

void CImageFlow::Info() const {
    auto name = [](const CObject* o) { return o ? o->Name() : "-"; };
    InfoOut()("  Channels = %d\n", static_cast<int>(numChannels));
    InfoOut()("  SINK = %p, [%s]\n", static_cast<void*>(hSink), name(hSink));
    for (size_t c = 0; c < numChannels; c++) {
        const sImageFlowChDescr& d = chDescr[c];
        InfoOut()("  Channel %d:\n", static_cast<int>(c));
        InfoOut()("    IC = %p, [%s]\n", static_cast<void*>(d.hIC), name(d.hIC));
        InfoOut()("    AE = %p, [%s]\n", static_cast<void*>(d.hAE), name(d.hAE));
        InfoOut()("    AF = %p, [%s]\n", static_cast<void*>(d.hAF), name(d.hAF));
        InfoOut()("    AWB = %p, [%s]\n", static_cast<void*>(d.hAWB), name(d.hAWB));
    }
}

void CImageFlowFennel::Info() const {
    CImageFlow::Info();
    auto line = [this](const char* format, const CObject* o) {
        InfoOut()(format, static_cast<const void*>(o), o ? o->Name() : "-");
    };
    line("  RawProc = %p, [%s]\n", hRawProc);
    line("  NoiClrProc = %p, [%s]\n", hNoiClrProc);
    line("  BESProc = %p, [%s]\n", hBESProc);
}

// ---- Construction -------------------------------------------------------------------------------

uint32_t CImageFlowFennel::RearSyncModeOfBoot() {
    uint32_t syncArgument = 0;
    if (CEnvironment::instance && CEnvironment::instance->BootArg(16, &syncArgument) == 0 &&
        (syncArgument & 2) != 0)
        return 0;
    return 1;
}

CImageFlowFennel::CImageFlowFennel(const char* name, CObject* parent, int prio, size_t channels,
                                   CBufferPoolDynamicManager* manager)
    : CImageFlowFennel(name, parent, prio, channels, RearSyncModeOfBoot(), manager) {}

CImageFlowFennel::CImageFlowFennel(const char* name, CObject* parent, int prio, size_t channels,
                                   uint32_t rearSyncMode, CBufferPoolDynamicManager* manager)
    : CImageFlow(name, parent, prio, channels, manager) {
    KFX_ASSERT(channels <= std::size(stopPending));
    MotionCaptureCreate();
    multiSyncMode = rearSyncMode == 0 ? 0 : 1;
    // The lens controller comes before the capture wrappers, which hand it their actuators.
    char lensName[CObject::kNameLength];
    hLensController = new CLensControllerFennel(NameAppend(lensName, "FennelLensController"), this,
                                                prio - 14, 96, kLensChannels);
    KFX_ASSERT(hLensController != nullptr);
    // The earlier family's filters move their lenses through it where it drives the actuator.
    m_lensServiceLink.LensControllerSet(hLensController);
    CreateCaptureWrappers();
    TraceEvent(FWMARK_EVENT_LensController_CREATED);
    const size_t sizes[1] = {0}, alignments[1] = {rawAlignment}, strides[1] = {0};
    for (auto& pool : commonRawPool) {
        pool = new CBufferPoolDiscrete("CommonLocalRaw", this, 48, 1, sizes, alignments, strides);
        KFX_ASSERT(pool != nullptr);
    }
    for (size_t c = 0; c < channels; c++)
        chDescrFennel[c].localRawPoolMask = 1u << 4;
}

void CImageFlowFennel::CreateCaptureWrappers() {
    // The rear cameras (channels 0, 1, 4 and 5) run under one wrapper that keeps them in step.
    if (multiSyncMode == 1) {
        hICMultiSyncCams = new CImageCaptureFennelMultiSyncCams("ICWrapperMultiSyncCams", this,
                                                                priority - 16, 0, 4);
        KFX_ASSERT(hICMultiSyncCams != 0);
        hICMultiSyncCams->Run(false);
        for (size_t slot = 0; slot < std::size(kRearChannels); slot++) {
            const size_t ch = kRearChannels[slot];
            if (ch >= numChannels)
                continue;
            chDescr[ch].hIC = hICMultiSyncCams->Camera(slot);
            CLogger::Print("ImageCaptureChannelGet ch %zu IC %p\n", slot,
                           static_cast<void*>(chDescr[ch].hIC));
        }
        // Every rear camera the flow has must have its capture filter.
        if (CIMAGEFLOW_RCAM_WIDE < numChannels)
            KFX_ASSERT(chDescr[CIMAGEFLOW_RCAM_WIDE].hIC != 0);
        if (CIMAGEFLOW_RCAM_TELE < numChannels)
            KFX_ASSERT(chDescr[CIMAGEFLOW_RCAM_TELE].hIC != 0);
        if (CIMAGEFLOW_RCAM_SWIDE < numChannels)
            KFX_ASSERT(chDescr[CIMAGEFLOW_RCAM_SWIDE].hIC != 0);
        if (CIMAGEFLOW_RCAM_DEPTH < numChannels)
            KFX_ASSERT(chDescr[CIMAGEFLOW_RCAM_DEPTH].hIC != 0);
    } else {
        // The rear cameras in pairs: "ICWrapperDualPrime" (channels 0 and 1) and
        // "ICWrapperDualPrimeNew" (channels 4 and 5).
        static constexpr const char* kPairNames[] = {"ICWrapperDualPrime", "ICWrapperDualPrimeNew"};
        static constexpr uint64_t kPairBases[] = {0, 4};
        for (size_t pair = 0; pair < std::size(hICDualPrime); pair++) {
            hICDualPrime[pair] = new CImageCaptureFennelDualPrime(kPairNames[pair], this,
                                                                  priority - 16, kPairBases[pair]);
            KFX_ASSERT(hICDualPrime[pair] != nullptr);
            hICDualPrime[pair]->Run(false);
            for (size_t slot = 0; slot < hICDualPrime[pair]->CameraCount(); slot++) {
                const size_t ch = kPairBases[pair] + slot;
                if (ch >= numChannels)
                    continue;
                chDescr[ch].hIC = hICDualPrime[pair]->Camera(slot);
                if (CImageCaptureFennelStub* camera = hICDualPrime[pair]->RearCamera(slot))
                    camera->FocusLensLinkSet(&m_lensServiceLink);
                CLogger::Print("ImageCaptureChannelGet ch %zu IC %p\n", ch,
                               static_cast<void*>(chDescr[ch].hIC));
            }
        }
    }
    // The capture filters of channels 0 to 3 reach the lens controller through their "IC2LC"
    // pipes, which each channel's binding connects (BindLensController).
    // In both arrangements the front cameras run under one wrapper of the earlier family.
    hICDualFront = new CImageCaptureFennelDualFront("ICWrapperDualFront", this, priority - 16);
    KFX_ASSERT(hICDualFront != nullptr);
    hICDualFront->Run(false);
    for (size_t slot = 0; slot < hICDualFront->CameraCount(); slot++) {
        const size_t ch = CImageCaptureFennelDualFront::kBaseChannel + slot;
        if (ch >= numChannels)
            continue;
        chDescr[ch].hIC = hICDualFront->Camera(slot);
        if (CImageCaptureFennelStub* camera = hICDualFront->FrontCamera(slot))
            camera->FocusLensLinkSet(&m_lensServiceLink);
        CLogger::Print("ImageCaptureChannelGet ch %zu IC %p\n", ch,
                       static_cast<void*>(chDescr[ch].hIC));
    }
}

CImageFlowFennel::~CImageFlowFennel() {
    for (size_t c = 0; c < numChannels; c++)
        DeInit(c);
    TearDown();
    for (size_t c = 0; c < numChannels; c++)
        chDescr[c].hIC = nullptr;
    delete hICMultiSyncCams;
    hICMultiSyncCams = nullptr;
    for (CImageCaptureFennelDualPrime*& pair : hICDualPrime) {
        delete pair;
        pair = nullptr;
    }
    delete hICDualFront;
    hICDualFront = nullptr;
    // Its drivers hold the capture filters' actuators, which went with the wrappers; the drivers
    // no longer touch them once the task has ended.
    m_lensServiceLink.LensControllerSet(nullptr);
    delete hLensController;
    hLensController = nullptr;
    MotionCaptureDelete();
    // The pools first: their buffers lie on the common raw memory.
    for (auto& pool : commonRawPool) {
        delete pool;
        pool = nullptr;
    }
    for (size_t i = 0; i < std::size(commonRawBuffer); i++)
        FreeRecorded(commonRawBuffer[i], commonRawBufCount[i], std::size(commonRawBuffer[i]));
    // No job runs without the flow: the back end writes its scratch no more.
    _kfxFree(m_msBEScratch);
    m_msBEScratch = nullptr;
}

// ---- Capture hardware ---------------------------------------------------------------------------

CImageCaptureMultiCamWrapper* CImageFlowFennel::WrapperOf(size_t ch, size_t* slot) const {
    if (hICDualFront && ch >= hICDualFront->BaseChannel() &&
        ch - hICDualFront->BaseChannel() < hICDualFront->CameraCount()) {
        *slot = ch - hICDualFront->BaseChannel();
        return hICDualFront;
    }
    for (CImageCaptureFennelDualPrime* pair : hICDualPrime)
        if (pair && ch >= pair->BaseChannel() && ch - pair->BaseChannel() < pair->CameraCount()) {
            *slot = ch - pair->BaseChannel();
            return pair;
        }
    if (!hICMultiSyncCams)
        return nullptr;
    for (size_t s = 0; s < std::size(kRearChannels); s++)
        if (kRearChannels[s] == ch && s < hICMultiSyncCams->CameraCount()) {
            *slot = s;
            return hICMultiSyncCams;
        }
    return nullptr;
}

int CImageFlowFennel::MultiCamSesionStatusGet(sCIspCmdMultiCamSessionStatus* status) {
    // The record is the host's frame: its header stays for the answer.
    std::memset(reinterpret_cast<uint8_t*>(status) + sizeof status->command, 0,
                sizeof *status - sizeof status->command);
    // Each wrapper appends its cameras' entries to the one record, the rear cameras' first.
    int rc = hICMultiSyncCams ? hICMultiSyncCams->CmdSessionStatusGet(status) : 0;
    if (hICDualFront) {
        const int front = hICDualFront->CmdSessionStatusGet(status);
        if (rc == 0)
            rc = front;
    }
    return rc;
}

std::optional<int> CImageFlowFennel::MultiCamZoomUpdate(uint8_t count, sChannelZoomParam* blocks) {
    size_t slot = 0;
    CImageCaptureMultiCamWrapper* wrapper =
        count != 0 && blocks ? WrapperOf(blocks[0].channel, &slot) : nullptr;
    if (!wrapper)
        return std::nullopt;
    return wrapper->MultiCamZoomUpdate(count, blocks);
}

int CImageFlowFennel::SetupHardware(size_t ch) {
    size_t slot = 0;
    if (CImageCaptureMultiCamWrapper* wrapper = WrapperOf(ch, &slot))
        wrapper->ChannelStartAsync(slot);
    return 0;
}

int CImageFlowFennel::WaitHardware(size_t ch) {
    size_t slot = 0;
    // The wrapper is asked by channel, not by slot.
    if (CImageCaptureMultiCamWrapper* wrapper = WrapperOf(ch, &slot))
        wrapper->WaitForAsyncStartDone(ch);
    // Channels 0 to 2 hand their focus and stabilising actuators to the lens controller; once the
    // tele module has its driver, the two modules exchange their calibration. With the rear
    // cameras in pairs the capture filters hand it their own focus movement as well, and the
    // controller makes no focus-movement driver that would move the lens beside them; under the
    // synchronising wrapper it gets none and moves focus itself.
    if (CICBase* ic = ICGet(ch); hLensController && ic && ch <= 2 && ic->FocusDeviceGet()) {
        hLensController->SetupLensDeviceByChannel(
            static_cast<uint32_t>(ch), ic->FocusDeviceGet(), ic->OisDeviceGet(),
            ic->ImageSensorGet(), multiSyncMode == 0 ? ic->FocusMovementHandleGet() : nullptr);
        if (ch == 1)
            hLensController->NVMDataExchange();
    }
    // The time-of-flight channel's depth histogram reads its sensor and its emitter.
    CICBase* capture = ICGet(ch);
    if (auto* histogram = static_cast<CDepthHistProc*>(chDescr[ch].hDepthHist);
        histogram && capture) {
        CImageSensor* sensor = capture->ImageSensorGet();
        CTOFSensor* tof =
            sensor && sensor->IsSensorKind4() ? static_cast<CTOFSensor*>(sensor) : nullptr;
        histogram->SetupDeviceByChannel(static_cast<uint32_t>(ch), tof, capture->StrobeDeviceGet());
    }
    return 0;
}

int CImageFlowFennel::TeardownHardware(size_t ch) {
    size_t slot = 0;
    if (CImageCaptureMultiCamWrapper* wrapper = WrapperOf(ch, &slot))
        wrapper->ChannelStop(slot, kStopTimeout);
    return 0;
}

namespace {

// The flows draw their frames' overlays through the region-of-interest service, while it exists.
class CROIFrameOverlay final : public IFrameOverlay {
public:
    void DrawLatestRect(uint32_t kind, CBuffer* buffer, size_t width, size_t height, size_t channel,
                        uint32_t stream, size_t x, size_t y) override {
        if (CROIService* roi = CROIService::instance)
            roi->DrawLatestRect(kind, buffer, width, height, channel, stream, x, y, 0);
    }
    void DisplayAll(size_t channel, CBuffer* buffer, size_t width, size_t height, uint32_t stream,
                    size_t x, size_t y) override {
        if (CROIService* roi = CROIService::instance)
            roi->DisplayAll(channel, buffer, width, height, stream, x, y, 0);
    }
    void Dump(CBuffer* buffer, size_t channel, uint32_t sequence) override {
        if (CROIService* roi = CROIService::instance)
            roi->DumpDrawBuffer(buffer, channel, sequence);
    }
};
constinit CROIFrameOverlay roiOverlay;

}  // namespace

int CImageFlowFennel::CreateProcessBackEnd() {
    // One frame history serves every channel, between the capture filters and the algorithm
    // control.
    char n[kNameLength];
    if (!hFrameHistory) {
        Named(n, Name(), "FrameHistory", "");
        hFrameHistory = new CFrameHistoryCedar(n, this, priority + 4, 16, 16);
    }
    KFX_ASSERT(hFrameHistory != 0);
    TraceEvent(FWMARK_EVENT_TM_CREATED);
    // Phase detection, one task for every channel. Its channels measure nothing until a sensor
    // with phase pixels is configured on them.
    if (!hPDAF) {
        hPDAF = new CPDAF("PDAF", this, 122, CPDAF::kChannels);
        KFX_ASSERT(hPDAF != 0);
        hPDAF->rpcSetupChanged();
    }
    // The video and still flows; they take frames once the algorithm control hands them on.
    if (!mpVideoFlow) {
        Named(n, Name(), "VFlow", "");
        mpVideoFlow = new CVideoFlowFennel(n, this, priority + 4, numChannels);
    }
    KFX_ASSERT(mpVideoFlow);
    TraceEvent(FWMARK_EVENT_VIDEOFLOW_CREATED);
    if (!mpStillFlow) {
        Named(n, Name(), "SFlow", "");
        mpStillFlow = new CVideoFlowFennel(n, this, priority + 4, numChannels);
    }
    KFX_ASSERT(mpStillFlow);
    TraceEvent(FWMARK_EVENT_STILLFLOW_CREATED);
    mpVideoFlow->OverlaySet(&roiOverlay);
    mpStillFlow->OverlaySet(&roiOverlay);
    // The engine agent runs the back-end warp and vision jobs of every channel on the engine.
    if (!hUserAgent && CIspEngineServer::pGlobalInstance &&
        CIspHWRegConfigFennel::IsInitialised()) {
        Named(n, Name(), "UserAgent", "");
        hUserAgent = new CIspEngineAgentFennel(n, this, priority + 2, 96, numChannels);
        KFX_ASSERT(hUserAgent != nullptr);
        TraceEvent(FWMARK_EVENT_USERAGENT_CREATED);
    }
    // One algorithm control for every channel, between the frame history and the flows.
    // The vision filters that serve every channel: the key-point loop, the VIO output, the
    // occlusion detector and the VHDR alignment.
    if (!hKeypoint) {
        Named(n, Name(), "Key", "");
        hKeypoint = new CKeypointFennel(n, this, priority + 5, 96, numChannels);
        KFX_ASSERT(hKeypoint != nullptr);
        TraceEvent(FWMARK_EVENT_KEY_CREATED);
    }
    // The face network that every channel shares.
    if (!hFDDcnProc) {
        Named(n, Name(), "FDDcn", "");
        hFDDcnProc = new CFDDcnProcFennel(n, this, priority + 80, 96, numChannels);
        KFX_ASSERT(hFDDcnProc != nullptr);
        TraceEvent(FWMARK_EVENT_FDDCN_CREATED);
    }
    // The attention network behind it.
    if (!hADDcnProc) {
        Named(n, Name(), "ADDcn", "");
        hADDcnProc = new CDcnAttnFennel(n, this, priority + 79, 96, numChannels);
        KFX_ASSERT(hADDcnProc != nullptr);
        TraceEvent(FWMARK_EVENT_ADDCN_CREATED);
    }
    // Scene analysis: faces and objects found, tracked and described on the accelerator.
    if (!hAICamProc) {
        Named(n, Name(), "AICam", "");
        hAICamProc = new CAICamProcQnfd2(n, this, 123, 96, 6);
        KFX_ASSERT(hAICamProc != nullptr);
        TraceEvent(FWMARK_EVENT_AICAM_CREATED);
    }
    if (!hVioProc) {
        Named(n, Name(), "Vio", "");
        hVioProc = new CVioProcFennel(n, this, 50, 96, numChannels);
        KFX_ASSERT(hVioProc != nullptr);
        TraceEvent(FWMARK_EVENT_VIO_CREATED);
    }
    // The depth processing that every channel shares; it owns the engine's driver.
    if (!hPDEProc) {
        hPDEProc = new CPDEProc("PDE", this, priority + 12);
        KFX_ASSERT(hPDEProc != nullptr);
        TraceEvent(FWMARK_EVENT_PDE_CREATED);
        // The rear passes and the line fit's axes follow the board.
        hPDEProc->SetDevice(DeviceNumber());
    }
    // Its fitting filter, on the rear super-wide channel: requests out of the processing's output
    // 6, answers back into its input 5 and on to the capture side.
    if (hPDEProc && !hPCEAlgoProc) {
        hPCEAlgoProc = new CPCEAlgoProcessor("PCEAlgoT", this, priority + 74, DeviceNumber());
        KFX_ASSERT(hPCEAlgoProc != nullptr);
        TraceEvent(FWMARK_EVENT_PCE_ALGO_CREATED);
        constexpr size_t ch = CPCEAlgoProcessor::kChannel;
        pceAlgoIn = new CPipe("PCEALGOP", this, kPipeDepth);
        pceAlgoToPDE = new CPipe("PCEALGO2PDE", this, 1);
        KFX_ASSERT(hPDEProc->BindOutput(ch, 0, CPDEPROC_OUTPUT_PCE_ALGO, pceAlgoIn) == 0);
        KFX_ASSERT(hPCEAlgoProc->BindInput(ch, 0, 0, pceAlgoIn) == 0);
        KFX_ASSERT(hPCEAlgoProc->BindOutput(ch, 0, CPCEALGOPROC_OUTPUT_PDEPROC, pceAlgoToPDE) == 0);
        KFX_ASSERT(hPDEProc->BindInput(ch, 0, CPDEPROC_INPUT_GMS_RESULT, pceAlgoToPDE) == 0);
        // Its corrections to the capture filter ("PCEALGO2IC") are a channel's row of the flow.
        hPDEProc->UpdatePCEAlgoPtr(hPCEAlgoProc);
    }
    if (!hFOD) {
        hFOD = new FOD("FOD", this, priority + 76, numChannels);
        KFX_ASSERT(hFOD != 0);
        TraceEvent(FWMARK_EVENT_FOD_CREATED);
    }
    // The alignment runs its key-point and correlation operations on the ISP engine: without
    // one (a board that built none) the flow has none, and VHDR pairs go nowhere.
    if (!hNccProc && CIspEngineServer::pGlobalInstance && CIspHWRegConfigFennel::IsInitialised()) {
        hNccProc = new CNccProcFennel("NCC", this, priority + 12, 8, numChannels);
        KFX_ASSERT(hNccProc != 0);
    }
    // The focus filter that every channel shares.
    if (!hAFDualPrime) {
        hAFDualPrime = new CAFTovra("AFDualPrime", this, priority + 4, 0, numChannels);
        KFX_ASSERT(hAFDualPrime != 0);
        for (size_t c = 0; c < numChannels && c < CAFTovra::kMaxChannels; c++)
            chDescr[c].hAF = hAFDualPrime;
    }
    if (!mpAlgoControl)
        mpAlgoControl = new CAlgoControlFennel("AlgoCtrl", this, priority + 5, 16, numChannels);
    KFX_ASSERT(mpAlgoControl);
    TraceEvent(FWMARK_EVENT_ALGOCTRL_CREATED);
    // The blocks' proxies: every channel maps onto the one algorithm control, in the blocks' own
    // numbering of their components. With them the back end is complete.
    if (!hRawProc) {
        Named(n, Name(), "AlgoCtrlBayerProc", "");
        hRawProc = new CAlgoControlBayerProc(n, this, numChannels, kMappingShared);
    }
    if (!hNoiClrProc) {
        Named(n, Name(), "AlgoCtrlNoiClrProc", "");
        hNoiClrProc = new CAlgoControlNoiClrProc(n, this, numChannels, kMappingShared);
    }
    if (!hBESProc) {
        Named(n, Name(), "AlgoCtrlBESProc", "");
        hBESProc = new CAlgoControlBESProc(n, this, numChannels, kMappingShared);
    }
    hRawProc->InitHandle(0, mpAlgoControl, nullptr);
    hNoiClrProc->InitHandle(0, mpAlgoControl, nullptr);
    hBESProc->InitHandle(0, mpAlgoControl, nullptr);
    TraceEvent(FWMARK_EVENT_BACKEND_INITED);
    return 0;
}

int CImageFlowFennel::DeleteProcessBackEnd() {
    // The flows and the algorithm control first, then the filters that feed them; the frame
    // history goes last.
    delete mpStillFlow;
    delete mpVideoFlow;
    mpStillFlow = mpVideoFlow = nullptr;
    delete mpAlgoControl;
    mpAlgoControl = nullptr;
    delete hAEFCAMIR;
    delete hAEFCAMRGB;
    delete hAEBCAM;
    delete hAWBFCAMRGB;
    delete hAWBBCAM;
    hAEFCAMIR = nullptr;
    hAEFCAMRGB = hAEBCAM = nullptr;
    hAWBFCAMRGB = hAWBBCAM = nullptr;
    for (size_t c = 0; c < numChannels; c++) {
        chDescr[c].hAE = nullptr;
        chDescr[c].hAF = nullptr;
        chDescr[c].hAWB = nullptr;
    }
    delete hAFDualPrime;
    hAFDualPrime = nullptr;
    delete hPDAF;
    hPDAF = nullptr;
    delete hUserAgent;
    hUserAgent = nullptr;
    delete hFDDcnProc;
    hFDDcnProc = nullptr;
    delete hADDcnProc;
    hADDcnProc = nullptr;
    delete hAICamProc;
    hAICamProc = nullptr;
    delete hKeypoint;
    delete hVioProc;
    delete hNccProc;
    hKeypoint = nullptr;
    hVioProc = nullptr;
    hNccProc = nullptr;
    delete hBESProc;
    delete hNoiClrProc;
    delete hRawProc;
    hBESProc = nullptr;
    hNoiClrProc = nullptr;
    hRawProc = nullptr;
    delete hFOD;
    hFOD = nullptr;
    delete hPCEAlgoProc;
    hPCEAlgoProc = nullptr;
    delete hPDEProc;
    hPDEProc = nullptr;
    delete pceAlgoIn;
    delete pceAlgoToPDE;
    pceAlgoIn = pceAlgoToPDE = nullptr;
    delete hFrameHistory;
    hFrameHistory = nullptr;
    return 0;
}

int CImageFlowFennel::Setup() {
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPSTART);
    if (!descrCommon) {
        descrCommon =
            static_cast<sImageFlowDescrCommon*>(_kfxCalloc(1, sizeof(sImageFlowDescrCommon)));
        KFX_ASSERT(descrCommon != 0);
    }
    // The motion capture's pools, its input pipe and its outputs, one a channel and four to the
    // lens controller.
    MotionCaptureBind();
    CreateFlowPools();
    TraceEvent(FWMARK_EVENT_COMMON_BUF_POOL_CREATED);
    // Each channel's statistics filter on its engine's statistics pipe, as the resource manager
    // of this front end assigns it.
    CIspRTResourceManagerFennel* resources =
        CIspRTResourceManager::instance ? CIspRTResourceManager::instance->Fennel() : nullptr;
    // The capture filters apply a new shading table, and the statistics filters read a frame out
    // for exposure, focus and white balance, on the frames the decimation lets through. Each
    // frame steps through a slot's pattern by its decimation ratio, which capture gives it from
    // the channel's table.
    const auto slotRuns = [](uint32_t slot, size_t ch, uint32_t frame, float ratio) {
        CPipelineDecimationService* service = CPipelineDecimationService::instance;
        float rate = 0.0f;
        int unused = 0;
        return !service || service->IsSlotReadyToRun(slot, ch, frame, &rate, unused,
                                                     std::max(1.0f, ratio)) == 1;
    };
    CImageCaptureCore::SlotRunsSet(slotRuns);
    CFEStatAlder::SlotRunsSet(slotRuns);
    CImageCaptureCore::DecimationRateSet([](size_t ch) {
        CPipelineDecimationService* service = CPipelineDecimationService::instance;
        const float* rate = service ? service->GetCurConfigTable(ch) : nullptr;
        return rate ? *rate : 0.0f;
    });
    char n[kNameLength], nn[3];
    for (size_t c = 0; c < numChannels; c++) {
        if (chDescrFennel[c].hFEStat)
            continue;
        std::snprintf(nn, sizeof nn, "%02zu", c % 100);
        Named(n, Name(), "FEStat", nn);
        chDescrFennel[c].hFEStat = new CFEStatFennel(
            n, this, priority - 15, resources ? resources->GetStatsDrvHandle(c) : nullptr,
            resources ? resources->GetStatsIndex(c) : 0);
        KFX_ASSERT(chDescrFennel[c].hFEStat != nullptr);
        // Each frame's statistics set-up follows the tuning of the frame's sensor.
        chDescrFennel[c].hFEStat->TuningSourceSet([](uint32_t sensorId) {
            return static_cast<const CSensorTuningParam*>(
                CTuningParamService::instance
                    ? CTuningParamService::instance->TuningParamsByID(sensorId)
                    : nullptr);
        });
        // The focus statistics' noise filter takes the noise of the frame's sensor at its gains.
        chDescrFennel[c].hFEStat->NoiseSourceSet(&AFNoiseStd);
        chDescrFennel[c].hFEStat->Setup();
        // A sensor that reports both focus and phase pixels has its phase pixels taken out.
        if (chDescr[c].afPresent && chDescr[c].pdafPresent && !chDescrFennel[c].hAFEProc) {
            Named(n, Name(), "AFEProc", nn);
            chDescrFennel[c].hAFEProc = new CAFEProcFennel(n, this, priority - 15, c);
            KFX_ASSERT(chDescrFennel[c].hAFEProc != nullptr);
            chDescrFennel[c].hAFEProc->Setup();
        }
    }
    TraceEvent(FWMARK_EVENT_FESTAT_CREATED);
    hasSetup = true;
    return 0;
}

void CImageFlowFennel::MotionCaptureCreate() {
    char n[kNameLength];
    Named(n, Name(), "MotionCaptureVGL", "");
    m_motionCapture =
        new CMotionCaptureVGL(n, this, priority, numChannels + kMotionLensChannels, false);
    KFX_ASSERT(m_motionCapture != nullptr);
    TraceEvent(FWMARK_EVENT_MOTION_CREATED);
    // The infrared flows reach the coprocessor through it.
    CAEIRFlows::motionLink = m_motionCapture;
}

void CImageFlowFennel::MotionCaptureBind() {
    if (!m_motionCapture || m_motionInPipe)
        return;
    char n[kNameLength], nn[3];
    constexpr size_t kMotionBuffers = 4;
    constexpr int kMotionPipeDepth = 3;
    const size_t sizes[1] = {sizeof(sMotionDataMeta)}, alignments[1] = {8}, strides[1] = {0};
    Named(n, Name(), "00", "MotionOut");
    m_motionOutPool = new CBufferPoolStatic(n, this, kMotionBuffers, 1, sizes, alignments, strides);
    Named(n, Name(), "00", "MotionIn");
    m_motionInPool = new CBufferPoolStatic(n, this, kMotionBuffers, 1, sizes, alignments, strides);
    Named(n, Name(), "MotionIn", "");
    m_motionInPipe = new CPipe(n, this, kMotionPipeDepth);
    m_motionCapture->BindInput(0, m_motionInPipe);
    m_motionCapture->BindBufferPool(0, m_motionOutPool);
    const size_t outputs = numChannels + kMotionLensChannels;
    for (size_t k = 0; k < outputs && k < std::size(m_motionOutPipes); k++) {
        const bool lens = k >= numChannels;
        std::snprintf(nn, sizeof nn, "%zu", (lens ? k - numChannels : k) % 10);
        Named(n, Name(), lens ? "Motion2LensController" : "MotionOut", nn);
        m_motionOutPipes[k] = new CPipe(n, this, kMotionPipeDepth);
        m_motionCapture->BindOutput(k, m_motionOutPipes[k]);
    }
    // The "Motion2LensController%zu" outputs reach the lens controller's motion input as each
    // channel binds to it (BindLensController).
}

int CImageFlowFennel::BindICMotionCapture(size_t ch) {
    constexpr uint64_t kMotionInput = 7;
    CICBase* capture = ICGet(ch);
    if (!capture || !m_motionCapture || ch >= numChannels)
        return -1;
    capture->MotionLinkSet(m_motionCapture);
    return capture->BindInput(ch, 0, kMotionInput, m_motionOutPipes[ch]);
}

void CImageFlowFennel::MotionCaptureUnbind() {
    if (!m_motionCapture)
        return;
    constexpr uint64_t kMotionInput = 7;
    m_motionCapture->BindBufferPool(0, nullptr);
    delete m_motionOutPool;
    m_motionOutPool = nullptr;
    for (size_t ch = 0; ch < numChannels; ch++)
        if (CICBase* capture = ICGet(ch))
            capture->BindInput(ch, 0, kMotionInput, nullptr);
    for (size_t ch = 0; hLensController && ch < kLensChannels; ch++)
        hLensController->BindInput(ch, 0, CLensController::kInputMotion, nullptr);
    for (size_t k = 0; k < std::size(m_motionOutPipes); k++) {
        if (!m_motionOutPipes[k])
            continue;
        m_motionCapture->BindOutput(k, nullptr);
        delete m_motionOutPipes[k];
        m_motionOutPipes[k] = nullptr;
    }
    delete m_motionInPool;
    m_motionInPool = nullptr;
    m_motionCapture->BindInput(0, nullptr);
    delete m_motionInPipe;
    m_motionInPipe = nullptr;
}

void CImageFlowFennel::MotionCaptureDelete() {
    if (CAEIRFlows::motionLink == m_motionCapture)
        CAEIRFlows::motionLink = nullptr;
    delete m_motionCapture;
    m_motionCapture = nullptr;
    for (CPipe*& pipe : m_motionOutPipes) {
        delete pipe;
        pipe = nullptr;
    }
    delete m_motionInPipe;
    m_motionInPipe = nullptr;
    delete m_motionOutPool;
    delete m_motionInPool;
    m_motionOutPool = m_motionInPool = nullptr;
}

void CImageFlowFennel::CreateFlowPools() {
    char n[kNameLength];
    for (const sFlowPoolRow& row : kFlowPools) {
        if (buffPools[row.index])
            continue;
        if (row.index == FENNELBUFFPOOL_IR_PDE) {
            descrCommon->irBuffer = nullptr;
            if (!HasInfraredDepth())
                continue;
        }
        Named(n, Name(), row.suffix, "");
        const size_t sizes[1] = {row.size}, alignments[1] = {row.alignment},
                     strides[1] = {row.stride};
        CBufferPool* pool = nullptr;
        switch (row.kind) {
        case ePoolKind::kStatic:
        case ePoolKind::kWithoutMemory: {
            auto* made = new CBufferPoolStatic(n, this, row.count, 1, sizes, alignments, strides);
            // A pool of no size holds no buffers until its memory comes.
            if (made && row.size == 0)
                made->Configure(nullptr, 0, 0, 1, sizes, alignments, strides);
            pool = made;
            break;
        }
        case ePoolKind::kOnBlock: {
            const size_t length = CBufferPoolStatic::PoolSizeGet(row.count, 1, sizes, alignments);
            void*& block = descrCommon->*row.block;
            block = FlowSharedMalloc(length, row.tag, this, row.cacheMode);
            if (!block)
                kfxAssertStop(__FILE_NAME__, __LINE__, row.check);
            pool = new CBufferPoolStatic(n, this, block, length, row.count, 1, sizes, alignments,
                                         strides);
            break;
        }
        case ePoolKind::kDiscrete: {
            const size_t none[kBufferMaxPlanes] = {};
            pool = new CBufferPoolDiscrete(n, this, row.count, row.planes, none, none, none);
            break;
        }
        }
        if (!pool)
            kfxAssertStop(__FILE_NAME__, __LINE__, row.created);
        buffPools[row.index] = pool;
    }
}

void CImageFlowFennel::DeleteFlowPools() {
    // The pools first: their buffers lie on the blocks.
    for (CBufferPool*& pool : buffPools) {
        delete pool;
        pool = nullptr;
    }
    sImageFlowDescrCommon& c = *descrCommon;
    for (void** block : {&c.visSDetKeyBuffer, &c.pdeBuffer, &c.thumbnailBuffer, &c.hueMapBuffer,
                         &c.downScaleRawBuffer, &c.pdeDxAfBuffer, &c.pdeScoreAfBuffer,
                         &c.pdeGmsLoopInBuffer, &c.pdeGmsInternalBuffer, &c.irBuffer}) {
        FlowSharedFree(*block);
        *block = nullptr;
    }
    FreeRecorded(c.sbsLowBuf, c.sbsLowCount, std::size(c.sbsLowBuf));
    FreeRecorded(c.sbsHighBuf, c.sbsHighCount, std::size(c.sbsHighBuf));
    FreeRecorded(c.auxsclPyrYBuf, c.auxsclPyrYCount, std::size(c.auxsclPyrYBuf));
    FreeRecorded(c.auxsclPyrUVBuf, c.auxsclPyrUVCount, std::size(c.auxsclPyrUVBuf));
    FreeRecorded(c.auxsclPyrScale0Buf, c.auxsclPyrScale0Count, std::size(c.auxsclPyrScale0Buf));
    FreeRecorded(c.clrBeTileBuf, c.clrBeTileCount, std::size(c.clrBeTileBuf));
}

int CImageFlowFennel::SetupAE() {
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPAESTART);
    char n[kNameLength];
    // The front infrared camera's exposure filter serves channel 3 alone.
    Named(n, Name(), "AEIR", "03");
    hAEFCAMIR = new CAETovraIR(n, this, priority + 3, 3);
    KFX_ASSERT(hAEFCAMIR != 0);
    Named(n, Name(), "AE", "02");
    hAEFCAMRGB = new CAETovra(n, this, priority + 3, eAEMultiChUseCase::Front);
    KFX_ASSERT(hAEFCAMRGB != 0);
    Named(n, Name(), "AE", "00");
    hAEBCAM = new CAETovra(n, this, priority + 3, eAEMultiChUseCase::Multi);
    KFX_ASSERT(hAEBCAM != 0);
    for (size_t c = 0; c < numChannels; c++)
        chDescr[c].hAE = c == 2 ? hAEFCAMRGB : (c == 3 ? hAEFCAMIR : hAEBCAM);
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPAEEND);
    return 0;
}

int CImageFlowFennel::SetupAWB() {
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPAWBSTART);
    char n[kNameLength];
    Named(n, Name(), "AWBFRGB", "02");
    hAWBFCAMRGB = new CAWBTovra(n, this, priority + 12, eAWBMultiChUseCase::Front);
    KFX_ASSERT(hAWBFCAMRGB != 0);
    Named(n, Name(), "AWBBRGB", "00");
    hAWBBCAM = new CAWBTovra(n, this, priority + 12, eAWBMultiChUseCase::Multi);
    KFX_ASSERT(hAWBBCAM != 0);
    for (size_t c = 0; c < numChannels; c++)
        chDescr[c].hAWB = c == 2 ? hAWBFCAMRGB : (c == 3 || c == 5 ? nullptr : hAWBBCAM);
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_SETUPAWBEND);
    return 0;
}

int CImageFlowFennel::TearDown() {
    if (!descrCommon)
        return 0;
    for (size_t c = 0; c < numChannels; c++) {
        if (chDescrFennel[c].hStatInterface)
            chDescrFennel[c].hStatInterface->InitHandle(nullptr, nullptr, nullptr, c, 0);
        delete chDescrFennel[c].hFEStat;
        chDescrFennel[c].hFEStat = nullptr;
        delete chDescrFennel[c].hAFEProc;
        chDescrFennel[c].hAFEProc = nullptr;
        DeleteBlurM(c);
    }
    DeleteFlowPools();
    MotionCaptureUnbind();
    if (hLensController)
        hLensController->TearDown();
    _kfxFree(descrCommon);
    descrCommon = nullptr;
    hasSetup = false;
    return 0;
}

int CImageFlowFennel::Init(size_t ch) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    // The end of a channel's initialisation is marked on every call, also when it was made.
    if (d.initialized) {
        TraceEvent(FWMARK_EVENT_IMAGEFLOW_INITED);
        return 0;
    }
    char n[kNameLength], nn[3];
    std::snprintf(nn, sizeof nn, "%02zu", ch % 100);
    Named(n, Name(), "LSC2", nn);
    d.hLSC = new CLSC2(n, this, priority + 81);
    KFX_ASSERT(d.hLSC != nullptr);
    Named(n, Name(), "ToneCurve", nn);
    d.hGammaCurve = new CToneCurve(n, this, priority + 11);
    KFX_ASSERT(d.hGammaCurve != nullptr);
    Named(n, Name(), "LTM", nn);
    d.hLTM = new CLTMFennel(n, this, 120);
    KFX_ASSERT(d.hLTM != nullptr);
    Named(n, Name(), "DPC", nn);
    CDPCTovraCedar* dpc = new CDPCTovraCedar(n, this, priority + 14, static_cast<uint32_t>(ch));
    KFX_ASSERT(dpc != nullptr);
    // Each frame's defect settings follow the tuning and the noise of the frame's own sensor.
    dpc->TuningSourceSet([](uint32_t sensorId) {
        return static_cast<const CSensorTuningParam*>(
            CTuningParamService::instance
                ? CTuningParamService::instance->TuningParamsByID(sensorId)
                : nullptr);
    });
    dpc->NoiseSourceSet(&DpcNoiseStd, nullptr);
    d.hDpc = dpc;
    // The depth channel's histogram stage.
    if (ch == CIMAGEFLOW_RCAM_DEPTH) {
        Named(n, Name(), "DepthHist", nn);
        d.hDepthHist = new CDepthHistProc(n, this, priority + 66);
        KFX_ASSERT(d.hDepthHist != 0);
    }
    // The vision resizer reads the main input, and an infrared sensor's companion input on the
    // block's second half. A sensor with focus first has the focus filter allocate the channel's
    // focus history, and a failed allocation leaves the second half out.
    bool historyOk = true;
    if (d.afPresent && hAFDualPrime && ch < CAFTovra::kMaxChannels)
        historyOk = hAFDualPrime->AllocateAFHistoryBuffers(ch, 1, true) == 0;
    const bool infrared =
        historyOk && (d.sensorAvailable & 1) != 0 && d.sensorInfoKind == kSensorTypeInfrared;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    Named(n, Name(), "VisionRes", nn);
    f.hVisionRes = new CVisionResizeFennel(n, this, priority + 1, 4, ch, infrared);
    KFX_ASSERT(f.hVisionRes != 0);
    TraceEvent(FWMARK_EVENT_VISRES_CREATED);
    // The statistics interface passes the channel's settings to its statistics filter and its
    // statistics to the algorithm control. The defect-pixel filter of the channel joins with the
    // raw front end.
    Named(n, Name(), "AlgoCtrlFEStat", nn);
    f.hStatInterface = new CAlgoControlFEStat(n, this, 255, 1, static_cast<uint32_t>(ch));
    KFX_ASSERT(f.hStatInterface != nullptr);
    TraceEvent(FWMARK_EVENT_ALGOFESTAT_CREATED);
    f.hStatInterface->InitHandle(mpAlgoControl, nullptr, f.hFEStat, static_cast<uint32_t>(ch), 0);
    // Engine clients are made one at a time: they share the engine's pools. Without an engine
    // (a board that built none) the channel has no client, and its flows refuse to be set up.
    if (CIspEngineServer::pGlobalInstance && CIspHWRegConfigFennel::IsInitialised()) {
        Named(n, Name(), "IspEngClient", nn);
        if (mutex)
            kfx::os::ResourceLock(mutex);
        f.pIspEngClient = new CIspEngineClientFennel(n, this, 6, true);
        if (mutex)
            kfx::os::ResourceUnlock(mutex);
        KFX_ASSERT(f.pIspEngClient != nullptr);
        TraceEvent(FWMARK_EVENT_ISPENGINECLIENT_CREATED);
    } else {
        KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu has no ISP engine client: no engine\n", Name(),
                         ch);
    }
    // The algorithm control programs the channel's frames into the client's requests and hands
    // them to the two flows.
    if (mpAlgoControl)
        mpAlgoControl->DownstreamInit(ch, mpVideoFlow, mpStillFlow, f.pIspEngClient);
    TraceEvent(FWMARK_EVENT_ALGO_DOWNSTREAMINIT);
    d.initialized = 1;
    TraceEvent(FWMARK_EVENT_IMAGEFLOW_INITED);
    return 0;
}

int CImageFlowFennel::DeInit(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].initialized)
        return 0;
    sImageFlowChDescr& d = chDescr[ch];
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    delete f.pIspEngClient;
    delete f.hVisionRes;
    delete f.hStatInterface;
    f.pIspEngClient = nullptr;
    f.hVisionRes = nullptr;
    f.hStatInterface = nullptr;
    delete d.hDepthHist;
    d.hDepthHist = nullptr;
    delete d.hLTM;
    delete d.hDpc;
    delete d.hGammaCurve;
    delete d.hLSC;
    d.hLTM = nullptr;
    d.hDpc = nullptr;
    d.hGammaCurve = nullptr;
    d.hLSC = nullptr;
    d.initialized = 0;
    return 0;
}

CDPCTovra* CImageFlowFennel::DPCGet(size_t ch) const {
    // Init makes every channel's defect-pixel filter of the one kind.
    return ch < numChannels ? static_cast<CDPCTovra*>(chDescr[ch].hDpc) : nullptr;
}

// ---- The table's rows ---------------------------------------------------------------------------

uint32_t CImageFlowFennel::DeviceNumber() const {
    return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
}

CObject* CImageFlowFennel::FilterOf(size_t ch, size_t filter) const {
    if (ch >= numChannels)
        return nullptr;
    const sImageFlowChDescr& d = chDescr[ch];
    switch (filter) {
    case FILTER_IC:
        return d.hIC;
    case FILTER_AE:
        return d.hAE;
    case FILTER_AF:
        return d.hAF;
    case FILTER_AWB:
        return d.hAWB;
    case FILTER_LSC:
        return d.hLSC;
    case FILTER_TONECURVE:
        return d.hGammaCurve;
    case FILTER_DPC:
        return d.hDpc;
    case FILTER_LTM:
        return d.hLTM;
    case FILTER_DEPTHHIST:
        return d.hDepthHist;
    case FILTER_FESTAT:
        return chDescrFennel[ch].hFEStat;
    case FILTER_AFEPROC:
        return chDescrFennel[ch].hAFEProc;
    case FILTER_BLURM:
        return chDescrFennel[ch].hBlurM;
    case FILTER_PDAF:
        return hPDAF;
    case FILTER_PDEPROC:
        return hPDEProc;
    case FILTER_PCEALGO:
        return hPCEAlgoProc;
    case FILTER_FRAMEHISTORY:
        return hFrameHistory;
    case FILTER_VIDEOFLOW:
        return mpVideoFlow;
    case FILTER_STILLFLOW:
        return mpStillFlow;
    case FILTER_ALGOCONTROL:
        // The algorithm control programs a channel's frames into its engine client's requests:
        // a channel without one has no rows of it, and its frames stay with the frame history.
        return chDescrFennel[ch].pIspEngClient ? mpAlgoControl : nullptr;
    case FILTER_ISPENGINE:
        // The engine's rows are the channel's client's: its completions reach the flows.
        return chDescrFennel[ch].pIspEngClient;
    case FILTER_VISRESIZE:
        return chDescrFennel[ch].hVisionRes;
    case FILTER_KEY:
        return hKeypoint;
    case FILTER_FDDCN:
        return hFDDcnProc;
    case FILTER_BEFDPROC:
        return hAICamProc;
    case FILTER_ADDCN:
        return hADDcnProc;
    case FILTER_VIO:
        return hVioProc;
    case FILTER_FOD:
        return hFOD;
    case FILTER_NCC:
        return hNccProc;
    case FILTER_USERAGENT:
        return hUserAgent;
    case kTargetSink:
        return hSink;
    default:
        return nullptr;
    }
}

CPipe* CImageFlowFennel::PipeGet(size_t ch, size_t filter, size_t entry) const {
    if (ch >= numChannels || filter >= FILTER_COUNT || !chDescr[ch].pipe[filter] ||
        entry >= kImageFlowArrays[filter].pipes)
        return nullptr;
    return chDescr[ch].pipe[filter][entry];
}

CBufferPool* CImageFlowFennel::PoolGet(size_t ch, size_t filter, size_t entry) const {
    if (ch >= numChannels || filter >= FILTER_COUNT || !chDescr[ch].pool[filter] ||
        entry >= kImageFlowArrays[filter].pools)
        return nullptr;
    return chDescr[ch].pool[filter][entry];
}

void CImageFlowFennel::CreateRows(size_t ch, size_t statisticsAlignment) {
    sImageFlowChDescr& d = chDescr[ch];
    char n[kNameLength], nn[3];
    std::snprintf(nn, sizeof nn, "%02zu", ch % 100);
    for (size_t f = 0; f < FILTER_COUNT; f++) {
        if (!FilterOf(ch, f))
            continue;
        if (kImageFlowArrays[f].pipes) {
            d.pipe[f] = static_cast<CPipe**>(_kfxCalloc(kImageFlowArrays[f].pipes, sizeof(CPipe*)));
            KFX_ASSERT(d.pipe[f] != nullptr);
        }
        if (kImageFlowArrays[f].pools) {
            d.pool[f] = static_cast<CBufferPool**>(
                _kfxCalloc(kImageFlowArrays[f].pools, sizeof(CBufferPool*)));
            KFX_ASSERT(d.pool[f] != nullptr);
        }
    }
    for (const sPipeRow& row : kPipes) {
        if (!d.pipe[row.filter] || (row.afeOnly && !chDescrFennel[ch].hAFEProc) ||
            (row.blurOnly && !chDescrFennel[ch].hBlurM))
            continue;
        Named(n, Name(), row.suffix, nn);
        CPipe* pipe = new CPipe(n, this, static_cast<int>(row.depth ? row.depth : d.pipeDepth));
        KFX_ASSERT(pipe != nullptr);
        d.pipe[row.filter][row.entry] = pipe;
    }
    // The hardware information tells whether the channel's sensor is there; without an answer
    // the exposure results keep the smaller record.
    sCICHwInfo hw{};
    const bool answered = d.hIC && d.hIC->HwInfoGet(ch, &hw, false) == 0;
    const bool sensor = answered && hw.sensorPresent != 0;
    // The largest split phase-detection frame of the sensor; 0 for a sensor without.
    const uint32_t splitPdSize = answered ? hw.splitPDSize : 0;
    const size_t flashBytes =
        sensor && ch == kWholeRecordChannel ? kAEFlashDataWholeBytes : kAEFlashDataBytes;
    for (const sPoolRow& row : kPools) {
        if (!d.pool[row.filter] || (row.splitPdOnly && splitPdSize == 0))
            continue;
        const CObject* owner = FilterOf(ch, row.filter);
        switch (row.form) {
        case eNameForm::kFixed00:
            Named(n, owner->Name(), "00", row.suffix);
            break;
        case eNameForm::kChannel:
            Named(n, owner->Name(), nn, row.suffix);
            break;
        case eNameForm::kVideoFlowChannel:
            Named(n, mpVideoFlow->Name(), nn, row.suffix);
            break;
        case eNameForm::kOwner:
            Named(n, owner->Name(), "", row.suffix);
            break;
        case eNameForm::kFlow:
            Named(n, Name(), "", row.suffix);
            break;
        case eNameForm::kBare:
            Named(n, "", "", row.suffix);
            break;
        }
        const size_t count = (row.count == kPipeDepth ? d.pipeDepth : row.count) + row.extra;
        size_t size = row.chipSized && !ChipHasDpc() ? 0 : row.size;
        if (row.filter == FILTER_AE && row.entry == 0)
            size = flashBytes;
        const size_t alignment =
            row.alignment == kStatisticsAlignment ? statisticsAlignment : row.alignment;
        const size_t sizes[1] = {size}, alignments[1] = {alignment}, strides[1] = {row.stride};
        CBufferPool* pool = nullptr;
        if (row.kind == eRowPool::kDiscrete) {
            pool = new CBufferPoolDiscrete(n, this, count, 1, sizes, alignments, strides);
        } else {
            auto* made = new CBufferPoolStatic(n, this, count, 1, sizes, alignments, strides);
            // A pool of no size holds no buffers until its memory comes.
            if (made && size == 0)
                made->Configure(nullptr, 0, 0, 1, sizes, alignments, strides);
            pool = made;
        }
        KFX_ASSERT(pool != nullptr);
        d.pool[row.filter][row.entry] = pool;
        if (row.splitPdOnly)
            CLogger::Print("ch%ld splitPD max size %d\n", static_cast<long>(ch),
                           static_cast<int>(splitPdSize));
    }
    for (const sFlowWidePoolRow& row : kFlowWidePools) {
        if (!d.pool[row.filter] || !buffPools[row.pool])
            continue;
        d.pool[row.filter][row.entry] = buffPools[row.pool];
        flowWide[ch][row.filter] |= 1u << row.entry;
    }
}

namespace {

// Where the host-fed pools go, by their dynamic pool id; an id may fill two entries.
struct sDynamicPoolRow {
    uint32_t id;
    uint8_t filter;
    uint8_t entry;
};
constexpr sDynamicPoolRow kDynamicPools[] = {
    {0, FILTER_IC, 5},
    {3, FILTER_IC, 0},
    {4, FILTER_IC, 6},
    {8, FILTER_FRAMEHISTORY, 0},
    {8, FILTER_IC, 10},
    {26, FILTER_IC, 9},
    // The scene analysis's face-detection buffers.
    {2, FILTER_BEFDPROC, 0},
    // The outputs of the video and still flows.
    {1, FILTER_VIDEOFLOW, 0},
    {9, FILTER_VIDEOFLOW, 1},
    {6, FILTER_VIDEOFLOW, 3},
    {5, FILTER_STILLFLOW, 18},
    {5, FILTER_VIDEOFLOW, 18},
    {7, FILTER_STILLFLOW, 2},
    {19, FILTER_STILLFLOW, 5},
    {20, FILTER_STILLFLOW, 4},
    {22, FILTER_STILLFLOW, 25},
    // The vision resizer's preferred main-image buffers and the VIO filter's output buffers.
    {21, FILTER_VISRESIZE, 2},
    {24, FILTER_VIO, 0},
    // The depth processing's per-frame outputs.
    {12, FILTER_PDEPROC, 0},
    {13, FILTER_PDEPROC, 1},
    {14, FILTER_PDEPROC, 2},
    {15, FILTER_PDEPROC, 3},
    {16, FILTER_PDEPROC, 6},
    {17, FILTER_PDEPROC, 4},
    {28, FILTER_PDEPROC, 9},
};

}  // namespace

int CImageFlowFennel::BindDynamicBufferPool(size_t ch, uint32_t id, CBufferPool* pool) {
    if (ch >= numChannels)
        return 0;
    sImageFlowChDescr& d = chDescr[ch];
    for (const sDynamicPoolRow& row : kDynamicPools) {
        if (row.id != id || !d.pool[row.filter] || row.entry >= kImageFlowArrays[row.filter].pools)
            continue;
        CBufferPool*& entry = d.pool[row.filter][row.entry];
        const uint32_t bit = 1u << row.entry;
        if (flowWide[ch][row.filter] & bit)
            continue;  // a flow-wide pool stays where set-up put it
        if (!(hostFed[ch][row.filter] & bit))
            delete entry;  // a pool of the flow's own that the host's replaces
        entry = pool;
        hostFed[ch][row.filter] =
            pool ? hostFed[ch][row.filter] | bit : hostFed[ch][row.filter] & ~bit;
    }
    return 0;
}

int CImageFlowFennel::BindInput(size_t ch, uint32_t input, CPipe* pipe) {
    if (ch >= numChannels)
        return 0;
    switch (input) {
    case 0:  // reprocessing requests: the capture filter's input 3
        return chDescr[ch].hIC ? chDescr[ch].hIC->BindInput(ch, 0, 3, pipe) : 0;
    case 3:  // general processing: the frame history's reprocessing input
        return hFrameHistory ? hFrameHistory->BindInput(ch, 0, CFrameHistory::kInReprocess, pipe)
                             : 0;
    case 2:  // back-end warp jobs: the engine agent's input 0
    case 4:  // vision jobs: the engine agent's input 1
        return hUserAgent ? hUserAgent->BindInput(ch, input == 2 ? 0 : 1, 0, pipe) : 0;
    default:
        // Inputs 1 and 5 are not used by this generation.
        return 0;
    }
}

int CImageFlowFennel::BindNotificationChannel(size_t ch, CPipe* pipe) {
    if (ch >= numChannels || !chDescr[ch].hIC)
        return -1;
    return chDescr[ch].hIC->BindOutput(ch, 0, 3, pipe);
}

void CImageFlowFennel::DeleteRows(size_t ch) {
    sImageFlowChDescr& d = chDescr[ch];
    // The host-fed pools belong to the dynamic buffer-pool manager: cleared, never deleted.
    for (size_t f = 0; f < FILTER_COUNT; f++) {
        for (size_t e = 0; d.pool[f] && e < kImageFlowArrays[f].pools; e++)
            if ((hostFed[ch][f] | flowWide[ch][f]) & (1u << e))
                d.pool[f][e] = nullptr;
        hostFed[ch][f] = 0;
        flowWide[ch][f] = 0;
    }
    for (size_t f = 0; f < FILTER_COUNT; f++) {
        for (size_t e = 0; d.pool[f] && e < kImageFlowArrays[f].pools; e++) {
            delete d.pool[f][e];
            d.pool[f][e] = nullptr;
        }
        for (size_t e = 0; d.pipe[f] && e < kImageFlowArrays[f].pipes; e++) {
            delete d.pipe[f][e];
            d.pipe[f][e] = nullptr;
        }
        _kfxFree(d.pool[f]);
        _kfxFree(d.pipe[f]);
        d.pool[f] = nullptr;
        d.pipe[f] = nullptr;
    }
}

namespace {

// Binds one slot of a filter: multi-channel filters by channel and port.
int BindSlot(CObject* target, size_t filter, bool multi, size_t ch, size_t port, eSlot slot,
             size_t pin, CPipe* pipe, CBufferPool* pool) {
    if (filter == kTargetSink)
        return slot == eSlot::kInput ? static_cast<CSyncSink*>(target)->BindInput(ch, 0, pin, pipe)
                                     : -1;
    if (filter == FILTER_IC) {
        auto* f = static_cast<CICBase*>(target);
        switch (slot) {
        case eSlot::kInput:
            return f->BindInput(ch, 0, pin, pipe);
        case eSlot::kOutput:
            return f->BindOutput(ch, 0, pin, pipe);
        case eSlot::kPool:
            return f->BindBufferPool(ch, 0, pin, pool);
        }
    }
    if (multi) {
        auto* f = static_cast<CMultiFilter*>(target);
        switch (slot) {
        case eSlot::kInput:
            return f->BindInput(ch, port, pin, pipe);
        case eSlot::kOutput:
            return f->BindOutput(ch, port, pin, pipe);
        case eSlot::kPool:
            return f->BindBufferPool(ch, port, pin, pool);
        }
    }
    auto* f = static_cast<CFilter*>(target);
    switch (slot) {
    case eSlot::kInput:
        return f->BindInput(pin, pipe);
    case eSlot::kOutput:
        return f->BindOutput(pin, pipe);
    case eSlot::kPool:
        return f->BindBufferPool(pin, pool);
    }
    return -1;
}

bool IsMultiChannel(size_t filter) {
    return filter == FILTER_IC || filter == FILTER_AE || filter == FILTER_AF ||
           filter == FILTER_AWB || filter == FILTER_FRAMEHISTORY || filter == FILTER_VIDEOFLOW ||
           filter == FILTER_STILLFLOW || filter == FILTER_ALGOCONTROL || filter == FILTER_KEY ||
           filter == FILTER_VIO || filter == FILTER_FOD || filter == FILTER_NCC ||
           filter == FILTER_USERAGENT || filter == FILTER_PDAF || filter == FILTER_PDEPROC ||
           filter == FILTER_PCEALGO;
}

}  // namespace

int CImageFlowFennel::BindRows(size_t ch, bool bind, size_t onlyTarget, int group) {
    int status = 0;
    const size_t rows = std::size(kBinds);
    for (size_t i = 0; i < rows; i++) {
        const sBindRow& row = kBinds[bind ? i : rows - 1 - i];
        if (static_cast<int>(row.group) != group ||
            (onlyTarget != kAllTargets && row.target != onlyTarget))
            continue;
        CObject* target = FilterOf(ch, row.target);
        if (!target)
            continue;
        CPipe* pipe =
            bind && row.slot != eSlot::kPool ? PipeGet(ch, row.filter, row.entry) : nullptr;
        CBufferPool* pool =
            bind && row.slot == eSlot::kPool ? PoolGet(ch, row.filter, row.entry) : nullptr;
        status = BindSlot(target, row.target, IsMultiChannel(row.target), ch, row.port, row.slot,
                          row.pin, pipe, pool);
    }
    return status;
}

// ---- Channels -----------------------------------------------------------------------------------

int CImageFlowFennel::ChannelSetup(size_t ch, size_t depth) {
    if (ch >= numChannels || chDescr[ch].setUp || !chDescr[ch].initialized)
        return -1;
    // The statistics buffers are aligned as the channel's statistics filter lays them out. A
    // filter that cannot say leaves the channel as it was, and its answer is the caller's.
    sCFEStatConfig stats{};
    if (const int status = chDescrFennel[ch].hStatInterface->ConfigGet(&stats); status != 0)
        return status;
    sImageFlowChDescr& d = chDescr[ch];
    d.pipeDepth = static_cast<uint32_t>(depth);
    d.setupMark = 2;
    d.started = 0;
    d.aiCamBound = 0;
    d.commonHRBuffer = 0;
    d.channelFlags[0] = d.channelFlags[1] = d.channelFlags[2] = 0;
    d.channelFlags[3] = 1;
    // A sensor with focus gets the blur metric; by default it runs on the host and answers
    // through the back channel.
    if (d.afPresent && !chDescrFennel[ch].hBlurM) {
        CLogger::Print("CH%zu: ENABLING BLURM FILTER!\n", ch);
        char n[kNameLength], nn[3];
        std::snprintf(nn, sizeof nn, "%02zu", ch % 100);
        Named(n, Name(), "BlurM", nn);
        chDescrFennel[ch].hBlurM = new CBlurM(n, this, kBlurMPriority, ch);
        KFX_ASSERT(chDescrFennel[ch].hBlurM != nullptr);
        chDescrFennel[ch].hBlurM->PropertyWrite(CBlurM::ISP_PROPERTY_BLURM_RPC_MODE,
                                                CBlurM::kRpcAsynchronous, -1);
    }
    CreateRows(ch, stats.alignment);
    DistortionReferenceSet(ch);
    // The AFE processing's pool serves every channel: the first set-up makes it, without buffers
    // until a channel that extracts phase pixels starts. The video flow holds it too.
    if (!icAFEBufferPool) {
        const size_t none[1] = {}, alignments[1] = {rawAlignment};
        auto* pool =
            new CBufferPoolStatic("AFECommonPool", this, kAFEBuffers, 1, none, alignments, none);
        KFX_ASSERT(pool != nullptr);
        pool->Configure(nullptr, 0, 0, 1, none, alignments, none);
        icAFEBufferPool = pool;
    }
    for (const auto& [filter, entry] : kAFEPoolEntries) {
        if (!d.pool[filter])
            continue;
        d.pool[filter][entry] = icAFEBufferPool;
        flowWide[ch][filter] |= 1u << entry;
    }
    if (!fdMapPool) {
        // Its maps come with the first face detection.
        const size_t none[1] = {};
        auto* pool = new CBufferPoolStatic("FDMapPool", this, kFDMapBuffers, 1, none, none, none);
        KFX_ASSERT(pool != nullptr);
        pool->Configure(nullptr, 0, 0, 1, none, none, none);
        fdMapPool = pool;
    }
    d.setUp = true;
    channelSetupCnt++;
    return 0;
}

void CImageFlowFennel::DistortionReferenceSet(size_t ch) {
    constexpr size_t kSuperWide = 4;
    if (!mpAlgoControl)
        return;
    if (multiSyncMode == 1) {
        // The lens pairs of the multi-synchronised wrapper: the super-wide lens is in the
        // second pair, every other rear lens in the first.
        CDistMultiDrv* multi = hICMultiSyncCams ? hICMultiSyncCams->DistortionDriver() : nullptr;
        mpAlgoControl->DistortionDriverSet(multi ? multi->PairDriver(ch == kSuperWide ? 1 : 0)
                                                 : nullptr);
        return;
    }
    // The pair that holds the channel; any other channel reads the first pair's lenses.
    CImageCaptureFennelDualPrime* pair = hICDualPrime[0];
    for (CImageCaptureFennelDualPrime* p : hICDualPrime)
        if (p && ch >= p->BaseChannel() && ch - p->BaseChannel() < p->CameraCount())
            pair = p;
    mpAlgoControl->DistortionDriverSet(pair ? pair->DistortionDriver() : nullptr);
    if (ch == kSuperWide) {
        CImageCaptureFennelDualPrime* second = hICDualPrime[1];
        CICBase* camera = second && second->CameraCount() > 0 ? second->Camera(0) : nullptr;
        // Also `GetSensorHandles`: the sensor of the pair's first camera.
        mpAlgoControl->SetSWideDistCalFromSensor(camera ? camera->ImageSensorGet() : nullptr);
    }
}

int CImageFlowFennel::Bind(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    // The control loop, the front end, the tone filters and the vision filters, then the sink:
    // the rows in their order, the blur metric's after the vision filters'; then the lens
    // controller's. The scene analysis is bound by the face network's configuration.
    const int status = BindRows(ch, true);
    if (hFrameHistory)
        hFrameHistory->BindBufferPool(ch, 0, CFrameHistory::kPoolMeta, buffPools[BUFFPOOL_TM_META]);
    BindLensController(ch, true);
    return status;
}

int CImageFlowFennel::Unbind(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    if (hFrameHistory)
        hFrameHistory->BindBufferPool(ch, 0, CFrameHistory::kPoolMeta, nullptr);
    BindLensController(ch, false);
    for (CMultiFilter* net :
         {static_cast<CMultiFilter*>(hFDDcnProc), static_cast<CMultiFilter*>(hADDcnProc)})
        if (net)
            for (size_t pin = 0; pin < 2; pin++) {
                net->BindInput(ch, 0, pin, nullptr);
                net->BindOutput(ch, 0, pin, nullptr);
            }
    if (hADDcnProc && chDescr[ch].hAE)
        chDescr[ch].hAE->BindInput(ch, 0, kAEInputAttention, nullptr);
    UnbindAiCam(ch);
    return BindRows(ch, false);
}

void CImageFlowFennel::BindLensController(size_t ch, bool bind) {
    if (!hLensController || ch >= kLensChannels)
        return;
    hLensController->BindInput(ch, 0, CLensController::kInputCapture,
                               bind ? PipeGet(ch, FILTER_IC, kICOutputLensController) : nullptr);
    CPipe* motion = m_motionCapture && numChannels + ch < std::size(m_motionOutPipes)
                        ? m_motionOutPipes[numChannels + ch]
                        : nullptr;
    hLensController->BindInput(ch, 0, CLensController::kInputMotion, bind ? motion : nullptr);
    hLensController->BindInput(ch, 0, CLensController::kInputFocus,
                               bind && hAFDualPrime ? PipeGet(ch, FILTER_AF, 1) : nullptr);
}

int CImageFlowFennel::BindSink(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    return BindRows(ch, true, kTargetSink);
}

int CImageFlowFennel::UnbindSink(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    return BindRows(ch, false, kTargetSink);
}

// ---- Dual statistics and flow connections ------------------------------------------------------

namespace {

constexpr size_t PartnerOf(size_t ch) {
    return ch == 0 ? 1 : 0;
}

}  // namespace

int CImageFlowFennel::BindSlotOf(size_t owner, size_t filter, int slot, size_t pin, CPipe* pipe,
                                 CBufferPool* pool, size_t channel, size_t port) {
    CObject* target = FilterOf(owner, filter);
    if (!target)
        return 0;
    return BindSlot(target, filter, IsMultiChannel(filter), channel, port, static_cast<eSlot>(slot),
                    pin, pipe, pool);
}

int CImageFlowFennel::BindPoolSlot(size_t ch, size_t filter, size_t slot, CBufferPool* pool) {
    return BindSlotOf(ch, filter, static_cast<int>(eSlot::kPool), slot, nullptr, pool, ch);
}

int CImageFlowFennel::BindFEStatPrimary(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    using namespace algocontrol;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput),
              pool = static_cast<int>(eSlot::kPool);
    int status = BindSlotOf(ch, FILTER_IC, out, 1, PipeGet(ch, FILTER_IC, 1), nullptr, ch);
    status = BindSlotOf(ch, FILTER_IC, pool, 6, nullptr, PoolGet(ch, FILTER_IC, 6), ch);
    status = BindSlotOf(ch, FILTER_FESTAT, in, 0, PipeGet(ch, FILTER_IC, 1), nullptr, ch);
    status = BindSlotOf(ch, FILTER_AWB, in, 0, PipeGet(ch, FILTER_FESTAT, 2), nullptr, ch);
    for (size_t k : {0, 1, 2, 4, 5, 3, 6})
        status = BindSlotOf(ch, FILTER_FESTAT, out, k, PipeGet(ch, FILTER_FESTAT, k), nullptr, ch);
    for (size_t k : {CALGOCONTROL_OUTPUT_AE, CALGOCONTROL_OUTPUT_AF_STAT0, CALGOCONTROL_OUTPUT_AWB,
                     CALGOCONTROL_OUTPUT_LSC, CALGOCONTROL_OUTPUT_FOD})
        status = BindSlotOf(ch, FILTER_ALGOCONTROL, out, k, PipeGet(ch, FILTER_ALGOCONTROL, k),
                            nullptr, ch);
    return status;
}

int CImageFlowFennel::BindFEStatSecondary(size_t ch, bool enable, bool withAF) {
    const size_t o = PartnerOf(ch);
    if (ch >= numChannels || o >= numChannels || !chDescr[ch].setUp || !chDescr[o].setUp)
        return -1;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput),
              pool = static_cast<int>(eSlot::kPool);
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    int status = 0;
    if (f.secondaryStat && !enable) {
        status = BindSlotOf(ch, FILTER_IC, out, 2, nullptr, nullptr, ch);
        status = BindSlotOf(ch, FILTER_IC, pool, 7, nullptr, nullptr, ch);
        status = BindSlotOf(ch, FILTER_AWB, in, 1, nullptr, nullptr, ch);
    }
    f.secondaryStat = enable;
    f.secondaryStatAF = withAF;
    if (!enable)
        return BindSlotOf(ch, FILTER_IC, out, 2, nullptr, nullptr, ch);
    // The partner's statistics filter computes this channel's second stream.
    status = BindSlotOf(o, FILTER_IC, out, 1, nullptr, nullptr, o);
    status = BindSlotOf(o, FILTER_IC, pool, 6, nullptr, nullptr, o);
    for (size_t k : {0, 1, 4, 3})
        status = BindSlotOf(o, FILTER_FESTAT, out, k, nullptr, nullptr, o);
    status = BindSlotOf(o, FILTER_AWB, in, 0, nullptr, nullptr, ch);
    CPipe* second = PipeGet(ch, FILTER_IC, 2);
    status = BindSlotOf(o, FILTER_FESTAT, in, 0, second, nullptr, o);
    status = BindSlotOf(ch, FILTER_IC, out, 2, second, nullptr, ch);
    status = BindSlotOf(ch, FILTER_IC, pool, 7, nullptr, PoolGet(o, FILTER_IC, 6), ch);
    return status;
}

int CImageFlowFennel::DualStatBindingReset(size_t ch) {
    const size_t o = PartnerOf(ch);
    if (ch >= numChannels || o >= numChannels)
        return -1;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput),
              pool = static_cast<int>(eSlot::kPool);
    BindSlotOf(o, FILTER_IC, out, 2, nullptr, nullptr, o);
    BindSlotOf(o, FILTER_IC, pool, 7, nullptr, nullptr, o);
    return BindSlotOf(o, FILTER_AWB, in, 1, nullptr, nullptr, ch);
}

// The partner's statistics filter computes a channel's second stream: it runs while the channel
// streams, and the partner's own stream, when it has one, keeps it running.
void CImageFlowFennel::SecondaryStatStart(size_t ch) {
    const size_t o = PartnerOf(ch);
    if (!chDescrFennel[ch].secondaryStat || o >= numChannels || chDescr[o].started)
        return;
    if (CFEStatFennel* stat = chDescrFennel[o].hFEStat) {
        if (StatsBufferMalloc(o) != 0)
            KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu has no statistics buffers\n", Name(), o);
        stat->Start();
    }
    // The partner's focus filter takes the second stream's statistics.
    if (chDescrFennel[ch].secondaryStatAF && hAFDualPrime && chDescr[o].hAF == hAFDualPrime &&
        o < CAFTovra::kMaxChannels)
        hAFDualPrime->ChannelStart(o);
}

void CImageFlowFennel::SecondaryStatStop(size_t ch, bool freeBuffers) {
    const size_t o = PartnerOf(ch);
    if (!chDescrFennel[ch].secondaryStat || o >= numChannels || chDescr[o].started)
        return;
    if (CFEStatFennel* stat = chDescrFennel[o].hFEStat) {
        stat->Stop();
        if (freeBuffers)
            StatsBufferFree(o);
    }
    if (chDescrFennel[ch].secondaryStatAF && hAFDualPrime && chDescr[o].hAF == hAFDualPrime &&
        o < CAFTovra::kMaxChannels)
        hAFDualPrime->ChannelStop(o, kfx::os::kWaitForever);
}

int CImageFlowFennel::MakeStatsConnection(size_t ch, bool viaAlgoControl) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    using namespace algocontrol;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput),
              pool = static_cast<int>(eSlot::kPool);
    CBufferPool* stats = PoolGet(ch, FILTER_FESTAT, CFEStatAlder::CFESTAT_POOL_STATS);
    const auto routes = [&](size_t ae, size_t af, size_t awb, size_t lsc, size_t from) {
        BindSlotOf(ch, FILTER_AE, in, 0, PipeGet(ch, from, ae), nullptr, ch);
        BindSlotOf(ch, FILTER_AF, in, 0, PipeGet(ch, from, af), nullptr, ch);
        BindSlotOf(ch, FILTER_AWB, in, 0, PipeGet(ch, from, awb), nullptr, ch);
        return BindSlotOf(ch, FILTER_LSC, in, 1, PipeGet(ch, from, lsc), nullptr, ch);
    };
    if (viaAlgoControl) {
        BindSlotOf(ch, FILTER_FESTAT, in, 0, nullptr, nullptr, ch);
        BindSlotOf(ch, FILTER_FESTAT, pool, 0, nullptr, nullptr, ch);
        BindSlotOf(ch, FILTER_VIDEOFLOW, pool, 12, nullptr, stats, ch);
        return routes(CALGOCONTROL_OUTPUT_AE, CALGOCONTROL_OUTPUT_AF_STAT0, CALGOCONTROL_OUTPUT_AWB,
                      CALGOCONTROL_OUTPUT_LSC, FILTER_ALGOCONTROL);
    }
    BindSlotOf(ch, FILTER_FESTAT, in, 0, PipeGet(ch, FILTER_IC, 1), nullptr, ch);
    BindSlotOf(ch, FILTER_VIDEOFLOW, pool, 12, nullptr, nullptr, ch);
    BindSlotOf(ch, FILTER_FESTAT, pool, 0, nullptr, stats, ch);
    int status =
        routes(CFEStatAlder::CFESTAT_OUTPUT_AE, CFEStatAlder::CFESTAT_OUTPUT_AF,
               CFEStatAlder::CFESTAT_OUTPUT_AWB, CFEStatAlder::CFESTAT_OUTPUT_LSC, FILTER_FESTAT);
    const size_t o = PartnerOf(ch);
    if (chDescrFennel[ch].secondaryStat && o < numChannels) {
        CPipe* second = PipeGet(ch, FILTER_IC, 2);
        status = BindSlotOf(ch, FILTER_IC, out, 2, second, nullptr, ch);
        status = BindSlotOf(o, FILTER_FESTAT, in, 0, second, nullptr, o);
    } else {
        status = BindSlotOf(ch, FILTER_IC, out, 2, nullptr, nullptr, ch);
    }
    return status;
}

int CImageFlowFennel::MakeFlowConnection(size_t ch, uint32_t type, uint32_t, bool useVisionPath) {
    // Only the two shared types reach the partner.
    const size_t o = PartnerOf(ch);
    const bool shared =
        type == kFlowConnectionSharedTone || type == kFlowConnectionSharedWhiteBalance;
    if (ch >= numChannels || !chDescr[ch].setUp ||
        (shared && (o >= numChannels || !chDescr[o].setUp)))
        return -1;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput);
    int status = 0;
    if (type == 2) {
        status = BindSlotOf(o, FILTER_AWB, in, 0, nullptr, nullptr, o);
        status = BindSlotOf(ch, FILTER_AWB, in, 1, PipeGet(o, FILTER_FESTAT, 2), nullptr, ch);
    } else if (type == 1) {
        // Output 4 (the tone mapping's, never made) and the HDR output.
        const size_t ltm = 4, hdr = CFEStatAlder::CFESTAT_OUTPUT_HDR;
        status = BindSlotOf(ch, FILTER_FESTAT, out, ltm, nullptr, nullptr, ch);
        status =
            BindSlotOf(o, FILTER_FESTAT, out, ltm, PipeGet(ch, FILTER_FESTAT, ltm), nullptr, o);
        status = BindSlotOf(ch, FILTER_FESTAT, out, hdr, nullptr, nullptr, ch);
        status =
            BindSlotOf(o, FILTER_FESTAT, out, hdr, PipeGet(ch, FILTER_FESTAT, hdr), nullptr, o);
    }
    status =
        BindSlotOf(ch, FILTER_ALGOCONTROL, in, algocontrol::CALGOCONTROL_INPUT_FRAME,
                   PipeGet(ch, FILTER_FRAMEHISTORY, CFrameHistory::kOutPreview), nullptr, ch, 1);
    if (useVisionPath)
        status = MakeStatsConnection(ch, true);
    // The face network reads the frame history's downscaled frames and hands them to the
    // attention network, which hands the shared metadata to the exposure filter; on the vision
    // path the face network reads the algorithm control's frames instead. Its depth input is the
    // depth processing's "PDEDepth". The identity network's "ZIDDCN", which the depth processing
    // would read on its input 2, is not made: a channel's pipes belong to the filters the flow
    // creates, and no filter of this flow is the identity network, so nothing would own or write
    // it; the depth processing refuses every frame on its input 2 anyway.
    if (hFDDcnProc) {
        CPipe* frames =
            useVisionPath
                ? PipeGet(ch, FILTER_ALGOCONTROL, algocontrol::CALGOCONTROL_OUTPUT_VISION_RESIZE)
                : PipeGet(ch, FILTER_FRAMEHISTORY, CFrameHistory::kOutVisionResize);
        status = hFDDcnProc->BindInput(ch, 0, 0, frames);
        hFDDcnProc->BindInput(ch, 0, 1, PipeGet(ch, FILTER_PDEPROC, CPDEPROC_OUTPUT_DEPTH));
        hFDDcnProc->BindOutput(ch, 0, 0, hADDcnProc ? PipeGet(ch, FILTER_FDDCN, 0) : nullptr);
        hFDDcnProc->BindOutput(ch, 0, 1, hADDcnProc ? PipeGet(ch, FILTER_FDDCN, 1) : nullptr);
        if (hADDcnProc) {
            hADDcnProc->BindInput(ch, 0, 0, PipeGet(ch, FILTER_FDDCN, 0));
            hADDcnProc->BindInput(ch, 0, 1, PipeGet(ch, FILTER_FDDCN, 1));
            hADDcnProc->BindOutput(ch, 0, 0, nullptr);
            hADDcnProc->BindOutput(ch, 0, 1, PipeGet(ch, FILTER_ADDCN, 1));
            if (chDescr[ch].hAE)
                chDescr[ch].hAE->BindInput(ch, 0, kAEInputAttention, PipeGet(ch, FILTER_ADDCN, 1));
        }
    }
    chDescrFennel[ch].flowConnection = type;
    return status;
}

int CImageFlowFennel::RestoreDefautFlowConnection(size_t ch, uint32_t type) {
    const size_t o = PartnerOf(ch);
    const bool shared =
        type == kFlowConnectionSharedTone || type == kFlowConnectionSharedWhiteBalance;
    if (ch >= numChannels || !chDescr[ch].setUp ||
        (shared && (o >= numChannels || !chDescr[o].setUp)))
        return -1;
    const int in = static_cast<int>(eSlot::kInput), out = static_cast<int>(eSlot::kOutput);
    int status = 0;
    if (type == 2) {
        status = BindSlotOf(o, FILTER_AWB, in, 0, PipeGet(o, FILTER_FESTAT, 2), nullptr, o);
        status = BindSlotOf(ch, FILTER_AWB, in, 0, PipeGet(ch, FILTER_FESTAT, 2), nullptr, ch);
        status = BindSlotOf(ch, FILTER_AWB, in, 1, nullptr, nullptr, ch);
    } else if (type == 1) {
        // Output 4 (the tone mapping's, never made) and the HDR output.
        const size_t ltm = 4, hdr = CFEStatAlder::CFESTAT_OUTPUT_HDR;
        status = BindSlotOf(o, FILTER_FESTAT, out, ltm, nullptr, nullptr, o);
        status =
            BindSlotOf(ch, FILTER_FESTAT, out, ltm, PipeGet(ch, FILTER_FESTAT, ltm), nullptr, ch);
        status = BindSlotOf(o, FILTER_FESTAT, out, hdr, nullptr, nullptr, o);
        status =
            BindSlotOf(ch, FILTER_FESTAT, out, hdr, PipeGet(ch, FILTER_FESTAT, hdr), nullptr, ch);
    }
    return status;
}

int CImageFlowFennel::BindFilterRows(size_t ch, size_t filter, bool bind) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    return BindRows(ch, bind, filter);
}

int CImageFlowFennel::BindAiCam(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].pipe[FILTER_BEFDPROC])
        return 0;
    sImageFlowChDescr& d = chDescr[ch];
    d.aiCamBound = 1;
    CPipe* results = PipeGet(ch, FILTER_BEFDPROC, 0);
    CBufferPool* buffers = PoolGet(ch, FILTER_BEFDPROC, 0);
    int status = hAICamProc->BindInput(
        ch, 0, 0, PipeGet(ch, FILTER_VIDEOFLOW, CVideoFlowFennel::kOutFdPyramid));
    status = hAICamProc->BindOutput(ch, 0, 0, nullptr);
    status = hAICamProc->BindBufferPool(ch, 0, 0, buffers);
    status = hAICamProc->BindOutput(ch, 0, 0, results);
    if (mpAlgoControl) {
        status = mpAlgoControl->BindInput(ch, 1, algocontrol::CALGOCONTROL_INPUT_FD, results);
        status = mpAlgoControl->BindBufferPool(ch, 0, 2, buffers);
    }
    return status;
}

int CImageFlowFennel::UnbindAiCam(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].aiCamBound)
        return 0;
    chDescr[ch].aiCamBound = 0;
    int status = hAICamProc->BindInput(ch, 0, 0, nullptr);
    status = hAICamProc->BindOutput(ch, 0, 0, nullptr);
    status = hAICamProc->BindBufferPool(ch, 0, 0, nullptr);
    if (mpAlgoControl) {
        status = mpAlgoControl->BindInput(ch, 1, algocontrol::CALGOCONTROL_INPUT_FD, nullptr);
        status = mpAlgoControl->BindBufferPool(ch, 0, 2, nullptr);
    }
    return status;
}

void CImageFlowFennel::AllocateFDMapPool() {
    if (pFDMapMem || !fdMapPool)
        return;
    const size_t sizes[1] = {kFDMapBytes}, alignments[1] = {fdAlignment}, strides[1] = {0};
    const size_t length =
        (CBufferPoolStatic::PoolSizeGet(kFDMapBuffers, 1, sizes, alignments) + 63) / 64 * 64;
    pFDMapMem = FlowSharedMalloc(length, FlowTag("FD--"), this, kCacheModeCached);
    KFX_ASSERT(pFDMapMem != 0);
    static_cast<CBufferPoolStatic*>(fdMapPool)->Configure(pFDMapMem, length, kFDMapBuffers, 1,
                                                          sizes, alignments, strides);
}

void CImageFlowFennel::FreeFDMapPool() {
    if (!fdMapPool)
        return;
    const size_t none[1] = {};
    static_cast<CBufferPoolStatic*>(fdMapPool)->Configure(nullptr, 0, 0, 1, none, none, none);
    FlowSharedFree(pFDMapMem);
    pFDMapMem = nullptr;
}

int CImageFlowFennel::BindVFlowOutputVio(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp || !hVioProc || !hVioProc->ChannelEnableGet(ch))
        return 0;
    return BindRows(ch, true, kAllTargets, static_cast<int>(eBindGroup::kVFlowVio));
}

int CImageFlowFennel::UnbindVFlowOutputVio(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp || !hVioProc || !hVioProc->ChannelEnableGet(ch))
        return 0;
    return BindRows(ch, false, kAllTargets, static_cast<int>(eBindGroup::kVFlowVio));
}

// The blur metric lets go of its pipes before they go, and goes with them.
void CImageFlowFennel::DeleteBlurM(size_t ch) {
    CBlurM* blur = chDescrFennel[ch].hBlurM;
    if (!blur)
        return;
    blur->BindInput(0, nullptr);
    blur->BindOutput(0, nullptr);
    delete blur;
    chDescrFennel[ch].hBlurM = nullptr;
}

int CImageFlowFennel::ChannelTearDown(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    ChannelStop(ch);
    // A general-processing session of the channel ends with it: nothing may run on the rows
    // that go.
    if (chDescr[ch].generalProcessActive)
        GeneralProcessStop(ch);
    if (stopPending[ch]) {
        // A stop that ran out of time: free the channel only once its filters let go of it.
        const auto stillRunning = [ch](CMultiFilter* f) { return f && f->IsChannelStarted(ch); };
        if (stillRunning(chDescr[ch].hAE) || stillRunning(chDescr[ch].hAWB) ||
            stillRunning(chDescr[ch].hAF) || stillRunning(hFrameHistory) ||
            stillRunning(mpVideoFlow) || stillRunning(mpStillFlow) || stillRunning(hNccProc) ||
            stillRunning(hKeypoint) || stillRunning(hFDDcnProc) || stillRunning(hADDcnProc) ||
            stillRunning(hAICamProc) || stillRunning(hVioProc) || stillRunning(hFOD) ||
            stillRunning(hPDEProc) || stillRunning(hPCEAlgoProc) || stillRunning(hUserAgent) ||
            (mpAlgoControl && mpAlgoControl->IsChannelStarted(ch)))
            return -1;
        stopPending[ch] = 0;
    }
    channelSetupCnt--;
    // What a stop that ran out of time kept goes now.
    StatsBufferFree(ch);
    ImageCaptureLocalRawOutDisable(ch);
    ReleaseBufForSifr(ch);
    ReleaseVHDRRegistrationBuffers(ch);
    CTFBufferFree(ch);
    HITHBufferFree(ch);
    ImageCaptureNonImageDisable(ch);
    AFEBufferFree(ch);
    DeleteBlurM(ch);
    DeleteRows(ch);
    // The last channel's tear-down deletes the face-detection map pool and the AFE processing's
    // shared pool.
    if (channelSetupCnt == 0 && fdMapPool) {
        FreeFDMapPool();
        delete fdMapPool;
        fdMapPool = nullptr;
    }
    if (channelSetupCnt == 0 && icAFEBufferPool) {
        delete icAFEBufferPool;
        icAFEBufferPool = nullptr;
    }
    chDescr[ch].setUp = false;
    return 0;
}

int CImageFlowFennel::Start() {
    // The rear cameras' capture filters run in their wrapper's task, which runs from the start.
    for (CIOObject* f : {static_cast<CIOObject*>(hAEBCAM), static_cast<CIOObject*>(hAEFCAMRGB),
                         static_cast<CIOObject*>(hAEFCAMIR), static_cast<CIOObject*>(hAWBFCAMRGB),
                         static_cast<CIOObject*>(hAWBBCAM), static_cast<CIOObject*>(hSink),
                         static_cast<CIOObject*>(mpAlgoControl),
                         static_cast<CIOObject*>(mpVideoFlow), static_cast<CIOObject*>(mpStillFlow),
                         static_cast<CIOObject*>(hFrameHistory), static_cast<CIOObject*>(hKeypoint),
                         static_cast<CIOObject*>(hVioProc), static_cast<CIOObject*>(hFOD),
                         static_cast<CIOObject*>(hNccProc), static_cast<CIOObject*>(hUserAgent),
                         static_cast<CIOObject*>(hPDEProc), static_cast<CIOObject*>(hPCEAlgoProc)})
        if (f)
            f->Start();
    if (hAFDualPrime)
        hAFDualPrime->Start();
    if (hPDAF)
        hPDAF->Start();
    if (hFDDcnProc)
        hFDDcnProc->Start();
    if (hADDcnProc)
        hADDcnProc->Start();
    if (hAICamProc)
        hAICamProc->Start();
    if (hLensController)
        hLensController->Start();
    return 0;
}

int CImageFlowFennel::Stop() {
    for (CIOObject* f :
         {static_cast<CIOObject*>(hAEBCAM), static_cast<CIOObject*>(hAEFCAMRGB),
          static_cast<CIOObject*>(hAEFCAMIR), static_cast<CIOObject*>(hAWBBCAM),
          static_cast<CIOObject*>(hAWBFCAMRGB), static_cast<CIOObject*>(mpVideoFlow),
          static_cast<CIOObject*>(mpStillFlow), static_cast<CIOObject*>(mpAlgoControl),
          static_cast<CIOObject*>(hSink), static_cast<CIOObject*>(hFrameHistory),
          static_cast<CIOObject*>(hKeypoint), static_cast<CIOObject*>(hVioProc),
          static_cast<CIOObject*>(hFOD), static_cast<CIOObject*>(hNccProc),
          static_cast<CIOObject*>(hUserAgent), static_cast<CIOObject*>(hLensController),
          static_cast<CIOObject*>(hAFDualPrime), static_cast<CIOObject*>(hPDEProc),
          static_cast<CIOObject*>(hPCEAlgoProc)})
        if (f)
            f->Stop();
    if (hPDAF)
        hPDAF->Stop();
    if (hFDDcnProc)
        hFDDcnProc->Stop();
    if (hADDcnProc)
        hADDcnProc->Stop();
    if (hAICamProc)
        hAICamProc->Stop();
    if (clrBeTileChannels && descrCommon && descrCommon->clrBeTileCount) {
        clrBeTileChannels = 0;
        ReleaseClrBeTileBuffers();
    }
    clrBeTileChannels = 0;
    if (CIspRTResourceManager::instance)
        CIspRTResourceManager::instance->DestroySession();
    return 0;
}

int CImageFlowFennel::ChannelStart(size_t ch, uint32_t mode) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    if (d.started)
        return 0;
    activeChannelCount++;
    if (CROIService::instance)
        CROIService::instance->ResetROIByChannel(ch);
    if (d.hDpc)
        d.hDpc->Start();
    if (d.hGammaCurve)
        d.hGammaCurve->Start();
    if (d.hLSC) {
        const TimedStep step(Name(), "[%s]Start LSC...\n", "[%s]LSC start done! total %.2f ms\n");
        d.hLSC->Start();
    }
    // The local tone mapping is the controller's to start with the stream.
    // The sink first, then the frame history and the statistics filter, which take the channel's
    // frames before the capture sends the first, the algorithm control and the flows. A
    // general-processing session has the sink, the frame history, the key-point filter and the
    // engine agent running already, with its frames in them.
    const bool general = d.generalProcessActive != 0;
    if (hSink && !general)
        hSink->ChannelStart(ch);
    if (hFrameHistory && !general)
        hFrameHistory->ChannelStart(ch);
    // The lens controller's channel starts its drivers and the lens tick before the first frame.
    if (hLensController && ch < kLensChannels && !general)
        hLensController->ChannelStart(ch);
    TraceEvent(FWMARK_EVENT_CH_FESTAT_START);
    ImageCaptureNonImageEnable(ch);
    AFEBufferMalloc(ch);
    // The focus filter takes the channel before its first statistics come.
    if (hAFDualPrime && d.hAF == hAFDualPrime && ch < CAFTovra::kMaxChannels && !general)
        hAFDualPrime->ChannelStart(ch);
    // Only a capture filter sends a channel statistics.
    if (CFEStatFennel* stat = d.hIC ? chDescrFennel[ch].hFEStat : nullptr) {
        if (StatsBufferMalloc(ch) != 0)
            KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu has no statistics buffers\n", Name(), ch);
        stat->Start();
    }
    HITHBufferMalloc(ch);
    if (CAFEProcFennel* afe = chDescrFennel[ch].hAFEProc) {
        PDAF::Sensor sensor{};
        if (d.hIC && d.hIC->PDAFInfoGet(ch, -1, &sensor) == 0)
            afe->ConfigSensorSet(sensor);
        afe->Start();
    }
    SecondaryStatStart(ch);
    TraceEvent(FWMARK_EVENT_CH_FESTAT_STARTED);
    // The vision resizer takes the capture's hand-off of a frame as soon as it is started.
    if (CVisionResizeFennel* vision = chDescrFennel[ch].hVisionRes) {
        const TimedStep step(Name(), "[%s]Start VisionRes...\n",
                             "[%s]VisionRes start done! total %.2f ms\n");
        vision->Start();
    }
    if (CBlurM* blur = chDescrFennel[ch].hBlurM)
        blur->Start();
    // The depth processing and its fitting filter take the channel after the frame history.
    if (hPDEProc)
        hPDEProc->ChannelStart(ch);
    if (hPCEAlgoProc)
        hPCEAlgoProc->ChannelStart(ch);
    for (CMultiFilter* vision :
         {static_cast<CMultiFilter*>(general ? nullptr : hKeypoint),
          static_cast<CMultiFilter*>(hVioProc), static_cast<CMultiFilter*>(hFOD)})
        if (vision)
            vision->ChannelStart(ch);
    // The face network takes the channel after the key-point filter, the attention network after
    // it, scene analysis after them.
    if (!general && hFDDcnProc)
        hFDDcnProc->ChannelStart(ch);
    if (!general && hADDcnProc)
        hADDcnProc->ChannelStart(ch);
    if (!general && hAICamProc) {
        CLogger::Print("[%s]Start AICamProc...\n", Name());
        hAICamProc->ChannelStart(ch);
    }
    TraceEvent(FWMARK_EVENT_CH_AlgoCtrl_START);
    if (mpAlgoControl && !mpAlgoControl->IsChannelStarted(ch)) {
        const TimedStep step(Name(), "[%s]Start pAlgoControl...\n",
                             "[%s]AlgoControl start done! total %.2f ms\n");
        mpAlgoControl->ChannelStart(ch);
    }
    {
        const TimedStep step(Name(), "[%s]Start VideoFlow...\n",
                             "[%s]VideoFlow start done! total %.2f ms\n");
        for (CMultiFilter* flow :
             {static_cast<CMultiFilter*>(mpVideoFlow), static_cast<CMultiFilter*>(mpStillFlow)})
            if (flow)
                flow->ChannelStart(ch);
    }
    TraceEvent(FWMARK_EVENT_CH_AlogCtrl_STARTED);
    if (hNccProc) {
        const TimedStep step(Name(), "[%s]Start NccProc...\n",
                             "[%s]NccProc start done! total %.2f ms\n");
        hNccProc->ChannelStart(ch);
    }
    if (hPDAF)
        hPDAF->ChannelStart(ch);
    if (hUserAgent && !general)
        hUserAgent->ChannelStart(ch);
    // The depth histogram hands its buffer on with every frame from the start.
    if (auto* depth = static_cast<CDepthHistProc*>(d.hDepthHist)) {
        depth->Start();
        depth->EnableSet(true, true);
    }
    d.started = 1;
    int status = 0;
    TraceEvent(FWMARK_EVENT_CH_IC_START);
    if (d.hIC) {
        const uint64_t began = IspTimeCodeGet();
        CLogger::Print("[%s]Start IC...\n", Name());
        const uint32_t captureMode = d.streamingMode == 3 ? 7 : (mode == 2 ? 4 : mode);
        status = d.hIC->StreamingModeSet(ch, static_cast<eStreamingMode>(captureMode), true);
        if (status != 0) {
            // A capture that refused the mode streams nothing: the channel goes back as it was.
            KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu capture refused streaming mode %u\n",
                             Name(), ch, captureMode);
            ChannelStop(ch);
            return status;
        }
        // Who runs the channel's statistics, then buffers as large as that producer lays them
        // out: through memory the algorithm control's set writes more than the statistics
        // filter's own areas.
        StatAlgoControlEnable(ch, d.streamingMode == 3 || chDescrFennel[ch].statsViaAlgoControl);
        if (chDescrFennel[ch].hFEStat && StatsBufferMalloc(ch) != 0)
            KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu has no statistics buffers\n", Name(), ch);
        if (d.hIC->StreamingStart(ch) != 0) {
            KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu capture did not start\n", Name(), ch);
            ChannelStop(ch);
            return -1;
        }
        d.hIC->PostStreamingStart(ch);
        CLogger::Print("[%s]IC start done! total %.2f ms\n", Name(), ElapsedMs(began));
    }
    TraceEvent(FWMARK_EVENT_CH_STARTED);
    CLogger::Print("[%s]CImageFlow channel %zu start done!\n", Name(), ch);
    return status;
}

int CImageFlowFennel::GeneralProcessStart(size_t ch) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    if (!d.started && !d.generalProcessActive) {
        if (hSink)
            hSink->ChannelStart(ch);
        if (mpAlgoControl && !mpAlgoControl->IsChannelStarted(ch))
            mpAlgoControl->ChannelStart(ch);
        for (CMultiFilter* flow :
             {static_cast<CMultiFilter*>(mpVideoFlow), static_cast<CMultiFilter*>(mpStillFlow),
              static_cast<CMultiFilter*>(hKeypoint), static_cast<CMultiFilter*>(hFrameHistory),
              static_cast<CMultiFilter*>(hUserAgent)})
            if (flow)
                flow->ChannelStart(ch);
        if (hFDDcnProc)
            hFDDcnProc->ChannelStart(ch);
        if (hADDcnProc)
            hADDcnProc->ChannelStart(ch);
    }
    d.generalProcessActive = 1;
    return 0;
}

int CImageFlowFennel::GeneralProcessStop(size_t ch) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    if (!d.started) {
        if (hPDEProc)
            hPDEProc->ChannelStop(ch, kStopTimeout);
        if (hPCEAlgoProc)
            hPCEAlgoProc->ChannelStop(ch, kStopTimeout);
        if (hFrameHistory)
            hFrameHistory->ChannelStop(ch, kStopTimeout);
        if (hUserAgent)
            hUserAgent->ChannelStop(ch, kStopTimeout);
        if (hKeypoint)
            hKeypoint->ChannelStop(ch, kStopTimeout);
        if (mpAlgoControl && mpAlgoControl->IsChannelStarted(ch))
            mpAlgoControl->ChannelStop(ch, kfx::os::kWaitForever);
        for (CMultiFilter* flow :
             {static_cast<CMultiFilter*>(mpVideoFlow), static_cast<CMultiFilter*>(mpStillFlow)})
            if (flow)
                flow->ChannelStop(ch, kfx::os::kWaitForever);
        if (hSink)
            hSink->ChannelStop(ch);
    }
    d.generalProcessActive = 0;
    return 0;
}

namespace {

constexpr uint32_t kFDClassic = 1u << 0;
constexpr uint32_t kFDNetworks = 1u << 1;
// The face network's switch of its models, and the attention network's.
constexpr uint32_t kPropertyFDModels = 0x1808;
constexpr uint32_t kPropertyADModels = 0x1908;

}  // namespace

int CImageFlowFennel::FDEnable(size_t ch, uint32_t flags) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    int status = 0;
    if ((flags & kFDClassic) && !d.fdEnabled && d.classicFDAllowed) {
        d.fdEnabled = 1;
        if (fdActiveCnt == 0)
            AllocateFDMapPool();
        if (mpAlgoControl && mpAlgoControl->FDEnable(ch, true) != 0)
            status = -1;
        fdActiveCnt++;
    }
    if ((flags & kFDNetworks) && hPDEProc) {
        if (hFDDcnProc && hFDDcnProc->PropertyWrite(ch, kPropertyFDModels, 1) != 0)
            status = -1;
        if (hADDcnProc && hADDcnProc->PropertyWrite(ch, kPropertyADModels, 1) != 0)
            status = -1;
        // The depth processing's depth maps: "PDEDepth" to the face network, "PDENormalizedDepth"
        // to no filter of this flow.
        for (size_t out : {size_t{CPDEPROC_OUTPUT_DEPTH}, size_t{CPDEPROC_OUTPUT_DEPTH_NORMALIZED}})
            hPDEProc->BindOutput(ch, 0, out, PipeGet(ch, FILTER_PDEPROC, out));
    }
    return status;
}

int CImageFlowFennel::FDDisable(size_t ch, uint32_t flags) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    int status = 0;
    if ((flags & kFDClassic) && d.fdEnabled) {
        d.fdEnabled = 0;
        if (mpAlgoControl && mpAlgoControl->FDEnable(ch, false) != 0)
            status = -1;
        if (fdActiveCnt > 0 && --fdActiveCnt == 0)
            FreeFDMapPool();
    }
    // Bit 1 takes the depth processing's depth outputs away again.
    if ((flags & kFDNetworks) && hPDEProc)
        for (size_t out : {size_t{2}, size_t{3}})
            hPDEProc->BindOutput(ch, 0, out, nullptr);
    return status;
}

int CImageFlowFennel::ConfigQnfd(uint32_t fd, size_t ch) {
    if (ch >= numChannels)
        return -1;
    CLogger::Print("Config FD %d (AiCam %zu)\n", static_cast<int>(fd), ch);
    if (hAICamProc)
        hAICamProc->Stop();
    chDescr[ch].classicFDAllowed = fd == 0;
    if (fd == 1)
        BindAiCam(ch);
    else if (fd == 0)
        UnbindAiCam(ch);
    if (hAICamProc)
        hAICamProc->Start();
    return 0;
}

int CImageFlowFennel::Reset(size_t ch) {
    if (ch >= numChannels)
        return -1;
    sImageFlowChDescr& d = chDescr[ch];
    if (d.generalProcessActive)
        GeneralProcessStop(ch);
    // The filters' own resets; their answers leave the others to run.
    if (d.hAE)
        d.hAE->Reset(ch, true);
    if (hFrameHistory)
        hFrameHistory->Reset(ch);
    if (mpAlgoControl)
        mpAlgoControl->Reset(ch);
    if (d.hLTM)
        d.hLTM->Reset(true);
    if (d.hAWB)
        d.hAWB->Reset(ch, true);
    return 0;
}

void CImageFlowFennel::StreamingModeSet(size_t ch, uint32_t mode, bool dualStat,
                                        bool statsViaAlgoControl) {
    if (ch >= numChannels)
        return;
    chDescr[ch].streamingMode = mode;
    chDescrFennel[ch].statsViaAlgoControl = statsViaAlgoControl;
    // A streaming channel's capture alternates its frames between the two register banks, so its
    // statistics filter must program both: every setting in each, and each frame in its own. The
    // frame history alternates the bank it hands on with the channel's frames.
    const uint32_t bankMode = mode != 0 ? 1 : 0;
    if (chDescr[ch].hIC)
        chDescr[ch].hIC->RegisterBankOpModeSet(ch, static_cast<eBankOpMode>(bankMode));
    if (hFrameHistory)
        hFrameHistory->RegisterBankOpModeSet(ch, bankMode);
    if (CFEStatFennel* stat = chDescrFennel[ch].hFEStat)
        stat->RegisterBankOpModeSet(bankMode);
    // With both channels' statistics in one stream, the partner's statistics filter programs its
    // banks as this channel's does.
    const size_t o = PartnerOf(ch);
    if (dualStat && o < numChannels && chDescrFennel[o].hFEStat)
        chDescrFennel[o].hFEStat->RegisterBankOpModeSet(bankMode);
}

int CImageFlowFennel::ChannelStop(size_t ch) {
    // Each channel answers for its own stop: a channel that is not streaming stops nothing,
    // whatever the others do.
    if (ch >= numChannels || !chDescr[ch].started)
        return kFlowStopNotStarted;
    sImageFlowChDescr& d = chDescr[ch];
    activeChannelCount--;
    int result = kFlowStopDone;
    if (d.hIC) {
        // Four frames of the sensor's current frame time, and never less than the filters get.
        uint32_t timeout = kStopTimeout;
        if (const CImageSensor* sensor = d.hIC->ImageSensorGet())
            timeout = std::max(timeout, static_cast<uint32_t>(sensor->FrameTimeGet() / 1000 * 4));
        const uint64_t began = IspTimeCodeGet();
        CLogger::Print("[%s]Stop IC...\n", Name());
        if (d.hIC->CaptureStop(ch, static_cast<int32_t>(timeout)) != 0)
            result = kFlowStopTimedOut;
        CLogger::Print("[%s]IC Stop done! total %.2f ms\n", Name(), ElapsedMs(began));
    }
    // The face detection is held while the channel's filters stop.
    if (mpAlgoControl)
        mpAlgoControl->FDSuspend(true);
    // The control loop and the tone filters stop first, while the statistics they take still
    // come: none of them is left waiting on a statistics filter that has gone.
    if (d.hDepthHist)
        d.hDepthHist->Stop();
    if (hPDAF && hPDAF->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (d.hLSC)
        d.hLSC->Stop();
    if (d.hAE && d.hAE->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (d.hAWB && d.hAWB->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (hAFDualPrime && d.hAF == hAFDualPrime && hAFDualPrime->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (d.hGammaCurve)
        d.hGammaCurve->Stop();
    if (d.hDpc)
        d.hDpc->Stop();
    if (d.hLTM) {
        d.hLTM->Stop();
        d.hLTM->DeInit();
    }
    if (CFEStatFennel* stat = d.hIC ? chDescrFennel[ch].hFEStat : nullptr)
        stat->Stop();
    if (CAFEProcFennel* afe = chDescrFennel[ch].hAFEProc)
        afe->Stop();
    SecondaryStatStop(ch, false);
    // The vision resizer's stop waits for a frame in its block.
    if (CVisionResizeFennel* vision = chDescrFennel[ch].hVisionRes) {
        const TimedStep step(Name(), "[%s]Stop hVisionRes...\n",
                             "[%s]hVisionRes Stop done! total %.2f ms\n");
        vision->Stop();
    }
    if (CBlurM* blur = chDescrFennel[ch].hBlurM)
        blur->Stop();
    // A general-processing session keeps the frame history's channel, the engine agent, the
    // key-point filter and the sink, which it started: the stream only gives back what it held.
    const bool general = d.generalProcessActive != 0;
    if (hFrameHistory) {
        hFrameHistory->FlushCapturedFrames(ch);
        if (general) {
            auto* history = static_cast<CFrameHistoryCedar*>(hFrameHistory);
            history->FlushMasterSlaveSyncFrames(ch);
            history->CmdReleaseInternalBuffers(ch);
        } else if (hFrameHistory->ChannelStop(ch, kStopTimeout) != 0) {
            result = kFlowStopTimedOut;
        }
    }
    if (hLensController && ch < kLensChannels && hLensController->IsChannelStarted(ch) &&
        hLensController->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    // The algorithm control stops its flows and takes back its requests before the flows stop.
    if (mpAlgoControl) {
        const TimedStep step(Name(), "[%s]Stop AlgoControl...\n",
                             "[%s]AlgoControl Stop done! total %.2f ms\n");
        if (mpAlgoControl->ChannelStop(ch, kStopTimeout) != 0)
            result = kFlowStopTimedOut;
    }
    {
        const TimedStep step(Name(), "[%s]Stop VideoFlow...\n",
                             "[%s]VideoFlow Stop done! total %.2f ms\n");
        for (CMultiFilter* flow :
             {static_cast<CMultiFilter*>(mpVideoFlow), static_cast<CMultiFilter*>(mpStillFlow)})
            if (flow && flow->ChannelStop(ch, kStopTimeout) != 0)
                result = kFlowStopTimedOut;
    }
    if (hFDDcnProc && hFDDcnProc->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (hADDcnProc && hADDcnProc->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (hAICamProc) {
        CLogger::Print("[%s]Stop AICamProc...\n", Name());
        if (hAICamProc->ChannelStop(ch, kStopTimeout) != 0)
            result = kFlowStopTimedOut;
    }
    if (hNccProc) {
        CLogger::Print("[%s]Stop NccProc...\n", Name());
        if (hNccProc->ChannelStop(ch, kStopTimeout) != 0)
            result = kFlowStopTimedOut;
    }
    if (hPDEProc && hPDEProc->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    if (hPCEAlgoProc && hPCEAlgoProc->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    for (CMultiFilter* vision :
         {static_cast<CMultiFilter*>(general ? nullptr : hKeypoint),
          static_cast<CMultiFilter*>(hVioProc), static_cast<CMultiFilter*>(hFOD)})
        if (vision && vision->ChannelStop(ch, kStopTimeout) != 0)
            result = kFlowStopTimedOut;
    if (!general && hUserAgent && hUserAgent->ChannelStop(ch, kStopTimeout) != 0)
        result = kFlowStopTimedOut;
    // The sink hands what it still holds to the host.
    if (!general && hSink && hSink->ChannelStop(ch) != 0)
        result = kFlowStopTimedOut;
    if (result == kFlowStopDone) {
        // The flows gave their statistics records back with their stop, and every filter that
        // takes the statistics has stopped: their buffers go, the partner's too when this
        // channel ran its statistics.
        HITHBufferFree(ch);
        StatsBufferFree(ch);
        const size_t o = PartnerOf(ch);
        if (chDescrFennel[ch].secondaryStat && o < numChannels && !chDescr[o].started)
            StatsBufferFree(o);
        ImageCaptureNonImageDisable(ch);
        // The AFE buffers go with the last channel that streams.
        AFEBufferFree(ch);
    }
    if (mpAlgoControl)
        mpAlgoControl->FDSuspend(false);
    d.started = 0;
    if (CProcWindowService::instance)
        CProcWindowService::instance->FlushData(ch);
    if (result == kFlowStopDone) {
        // The pyramid serves every channel: it goes with the last one.
        const sImageFlowDescrCommon* c = descrCommon;
        if (activeChannelCount == 0 && c &&
            (c->auxsclPyrYCount || c->auxsclPyrUVCount || c->auxsclPyrScale0Count))
            ReleaseAuxsclPYRBuffers();
        if (activeChannelCount == 0 && c && (c->sbsLowCount || c->sbsHighCount))
            ReleaseMBNRBuffers();
        // The tiles go with the last channel that asked for them.
        const uint32_t tiles = clrBeTileChannels;
        clrBeTileChannels &= ~(1u << ch);
        if (tiles && !clrBeTileChannels && c && c->clrBeTileCount)
            ReleaseClrBeTileBuffers();
        ReleaseBufForSifr(ch);
        if (ch == 3)
            ReleaseBufForIR();
        ReleaseVHDRRegistrationBuffers(ch);
    }
    if (result != kFlowStopDone) {
        KFX_ERROR_ALWAYS("[%s]CImageFlow channel %zu stop timed out\n", Name(), ch);
        stopPending[ch] = 1;
        return result;
    }
    // Every filter let go of the channel: what an earlier stop that ran out of time kept may go.
    stopPending[ch] = 0;
    CLogger::Print("[%s]CImageFlow channel %zu stop done!\n", Name(), ch);
    return result;
}
