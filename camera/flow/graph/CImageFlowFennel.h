// The image flow of the current hardware generation: it constructs the filters of the graph,
// creates each channel's pipes and pools from the flow's table, binds and unbinds them, starts
// and stops the channels and tears everything down again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "camera/capture/multicam_routing.h"
#include "camera/flow/graph/CImageFlow.h"
#include "camera/flow/graph/FlowFaceRegions.h"
#include "camera/lens/controller/lens_controller_link.h"

class CAFEProcFennel;
class CBlurM;
class CAlgoControlBayerProc;
class CAlgoControlBESProc;
class CAlgoControlFennel;
class CAlgoControlFEStat;
class CAlgoControlNoiClrProc;
class CAETovraIR;
class CBufferPoolDynamicManager;
class CFrameHistory;
class CLensControllerFennel;
class CAFTovra;
class CAICamProcQnfd2;
class CDcnAttnFennel;
class CFDDcnProcFennel;
class CPDAF;
class CIspEngineAgentFennel;
class CIspEngineClientFennel;
class CVideoFlowFennel;
class CImageCaptureFennelMultiSyncCams;
class CImageCaptureFennelDualFront;
class CImageCaptureFennelDualPrime;
class CImageCaptureMultiCamWrapper;
class CKeypointFennel;
class CNccProcFennel;
class CVioProcFennel;
class CVisionResizeFennel;
class FOD;
class CPCEAlgoProcessor;
class CPDEProc;
struct sCIspCmdMultiCamSessionStatus;
struct sChannelZoomParam;

// The flow-wide pools. Those on a block of shared memory are made by `Setup` with their memory;
// those without memory, and the discrete ones, are filled on demand by the flow's buffer
// requests. The temporal-filter reference pool is made by its first request.
enum eFlowBuffPool : size_t {
    BUFFPOOL_TM_META = 0,
    BUFFPOOL_DPC_STAT = 1,
    BUFFPOOL_RGBHIST = 2,
    BUFFPOOL_STATIC_DPC = 3,
    FENNELBUFFPOOL_CTF = 4,
    BUFFPOOL_THUMBNAIL = 5,
    BUFFPOOL_HUEMAP = 6,
    FENNELBUFFPOOL_PDE = 7,
    FENNELBUFFPOOL_DOWNSCALE_RAW = 8,
    FENNELBUFFPOOL_HPP = 9,
    FENNELBUFFPOOL_ALGO_BUF = 10,
    FENNELBUFFPOOL_IR_PDE = 11,
    FENNELBUFFPOOL_VISSDET_KEY = 12,
    FENNELBUFFPOOL_SBS_LOW = 13,
    FENNELBUFFPOOL_SBS_HIGH = 14,
    FENNELBUFFPOOL_AUXSCL_PYR_Y = 16,
    FENNELBUFFPOOL_AUXSCL_PYR_UV = 17,
    FENNELBUFFPOOL_CLRBE_TILE = 18,
    FENNELBUFFPOOL_AUXSCL_PYR_SCALE0 = 19,
    FENNELBUFFPOOL_MESH = 20,
    FENNELBUFFPOOL_AF_DX = 21,
    FENNELBUFFPOOL_AF_SCORE = 22,
    FENNELBUFFPOOL_PDE_ALGO = 24,
    FENNELBUFFPOOL_PDE_INTERNAL = 25,
    FENNELBUFFPOOL_COUNT = 26,
};

// How a channel's statistics are wired: 1 shares the front-end statistics with the partner for
// its tone mapping, 2 the white-balance statistics; 3 and 4 are one and two statistics pipes of
// the channel's own.
enum eImageFlowConnectionType : uint32_t {
    kFlowConnectionDefault = 0,
    kFlowConnectionSharedTone = 1,
    kFlowConnectionSharedWhiteBalance = 2,
    kFlowConnectionSinglePipe = 3,
    kFlowConnectionDualPipe = 4,
};

// What the flow's channels share: the blocks under the flow-wide pools and the buffers that the
// on-demand requests added to them.
struct sImageFlowDescrCommon {
    void* visSDetKeyBuffer;
    void* pdeDxAfBuffer;
    void* pdeScoreAfBuffer;
    void* pdeGmsLoopInBuffer;
    void* pdeGmsInternalBuffer;
    void* downScaleRawBuffer;
    void* pdeBuffer;
    void* irBuffer;
    void* thumbnailBuffer;
    void* hueMapBuffer;
    size_t thumbnailBufCount;
    void* sbsLowBuf[4];
    void* sbsHighBuf[4];
    size_t sbsLowCount;
    size_t sbsHighCount;
    size_t sbsLowSize;  // one buffer of each pool, bytes
    size_t sbsHighSize;
    void* auxsclPyrYBuf[5];
    void* auxsclPyrUVBuf[5];
    void* auxsclPyrScale0Buf[4];
    size_t auxsclPyrYCount;
    size_t auxsclPyrUVCount;
    size_t auxsclPyrScale0Count;
    void* clrBeTileBuf[2];
    size_t clrBeTileCount;
    // The temporal filter's reference buffers that the sharing channels take together.
    size_t ctfBufSize;
    size_t ctfBufStride;
    void* ctfBuf[4];
    size_t ctfCount;
};

enum eRawPoolCommon : size_t {
    RAW_POOL_COMMON_DUAL_PRIME = 0,
    RAW_POOL_COMMON_DUAL_PRIME_STILL = 1,
    RAW_POOL_COMMON_SLAVE_SHARE = 2,
};

// A channel's raw buffers: its own pools' or, when it shares, the flow's common ones.
class CDPCTovra;
class CFEStatFennel;
class CAlgoControlFEStat;

struct sImageFlowChDescrFennel {
    void* icRawBufferOut[16];
    size_t icRawBufferCount;
    size_t icRawBufferSize;
    void* icStillRawBufferOut[6];
    size_t icStillRawBufferCount;
    size_t icStillRawBufferSize;
    // Bit 0 or 2: the channel's raw frames go to the common pools.
    uint32_t localRawPoolMask;
    uint8_t rawCompressed;
    void* thumbnailBuffer;
    void* hueMapBuffer;
    uint8_t statsViaAlgoControl;
    CFEStatFennel* hFEStat;  // the channel's front-end statistics filter
    // The channel's statistics interface towards the algorithm control and its statistics filter.
    CAlgoControlFEStat* hStatInterface;  // Also `hAlgoCtrlFEStat`.
    // The channel's ISP-engine client: its register images and requests.
    CIspEngineClientFennel* pIspEngClient;
    // The statistics buffers of the channel's stream, on one block of the host's memory, and
    // the block's length.
    void* statsOutputBuffer;
    size_t statsOutputBufferSize;
    // The channel's vision resizer: the front end's vision statistics block behind the capture.
    CVisionResizeFennel* hVisionRes;
    // The channel's AFE processing filter, for a sensor with focus and phase pixels; else null.
    CAFEProcFennel* hAFEProc;
    // The channel's blur metric, for a sensor with focus; else null. Made by the channel's
    // set-up and deleted by its tear-down.
    CBlurM* hBlurM;
    // The last second statistics stream asked for (`BindFEStatSecondary`), and the connection
    // type last made (`MakeFlowConnection`).
    uint8_t secondaryStat;
    uint8_t secondaryStatAF;
    uint32_t flowConnection;
    // The vision resizer's VHDR registration images, in its pool "vHDRRegRaw".
    void* vhdrRegBuffer[8];
    size_t vhdrRegCount;
    size_t vhdrRegSize;  // the plane of each
    // The capture's own split phase-detection buffers, when the host gives none.
    void* splitPdBuffer[16];
    size_t splitPdBufferCount;
    size_t splitPdBufferSize;
    // The flows' statistics-record buffers, on blocks of the firmware's heap.
    void* hithOutputBuffer;
    size_t hithOutputBufferSize;
    void* hithOutputBufferStill;
    size_t hithOutputBufferStillSize;
    // The temporal filter's two reference buffers of a channel that shares none.
    void* ctfRefBuffer[2];
    size_t ctfRefBufferSize;
};

// The colour back end's tile buffers for one geometry: two compressed planes (luma, chroma).
struct sClrBeTileGeometry {
    uint32_t headerStride;  // h
    uint32_t lumaHeader;    // l
    uint32_t chromaHeader;  // u
    uint32_t bytesPerLine;  // o
    uint32_t lineStride;    // r
    uint32_t n, t, q, v, w;
    size_t planeSize[2];
    size_t bufferSize;
    uint32_t dataSize[2];  // the compressed data of each plane
};

class CMotionCaptureVGL;

class CImageFlowFennel : public CImageFlow {
public:
    // The motion capture of the always-on coprocessor's rings, one for the flow; null before
    // the flow's set-up.
    CMotionCaptureVGL* MotionCapture() const { return m_motionCapture; }
    // The motion capture's input pool and pipe, for samples that come back with a frame.
    void MotionCaputreInputInfoGet(CBufferPool** pool, CPipe** pipe) const {
        *pool = m_motionInPool;
        *pipe = m_motionInPipe;
    }
    // Binds the channel's capture filter to the motion capture: its input 7 takes the channel's
    // motion output, and it reaches the coprocessor through the capture.
    int BindICMotionCapture(size_t ch);
    static constexpr int kStopTimeout = 1500;

    CImageFlowFennel(const char* name, CObject* parent, int priority, size_t numChannels,
                     CBufferPoolDynamicManager* manager = nullptr);
    ~CImageFlowFennel() override;

    // The flow's report, then the back end's three block proxies.
    void Info() const override;

    int CreateProcessBackEnd();
    int DeleteProcessBackEnd();
    int Setup();
    int SetupAE();
    int SetupAWB();
    int TearDown();
    int Init(size_t ch);
    int DeInit(size_t ch);
    // The host's session-status record: cleared behind the command's own 8 bytes, then one entry
    // for each streaming camera of the multi-synchronised wrapper. 0, or the wrapper's failure.
    int MultiCamSesionStatusGet(sCIspCmdMultiCamSessionStatus* status);
    // The zoom of a synchronised group, one block a camera, to the multi-synchronised wrapper
    // that captures the channel of the first block: the wrapper's answer (-1 when a camera refused
    // its record), or none when no wrapper captures the channel.
    std::optional<int> MultiCamZoomUpdate(uint8_t count, sChannelZoomParam* blocks);
    // The general-processing stage of a channel that does not stream: its start runs the sink,
    // the algorithm control, both flows and the frame history on the channel, its stop stops
    // them again. On a streaming channel either only marks whether a session is open. 0.
    int GeneralProcessStart(size_t ch);
    int GeneralProcessStop(size_t ch);
    // The channel's face detection; `flags` bit 0 is the detector behind the algorithm control,
    // bit 1 the face networks. Bit 0 turns the algorithm control's detection on once, while the
    // channel allows it (`ConfigQnfd`), and counts the channel in `fdActiveCnt`; bit 1 enables
    // the face network's models, while the depth processing is there. The last failing status,
    // 0 when all went well; -1 for a channel that is not there.
    int FDEnable(size_t ch, uint32_t flags);
    int FDDisable(size_t ch, uint32_t flags);
    // The detectors run once enabled: both are 0 and change nothing.
    int FDStart(size_t, uint32_t) { return 0; }
    int FDStop(size_t, uint32_t) { return 0; }
    // The bytes of one face-detection buffer: the scene analysis's metadata without debug data.
    static constexpr size_t kFDBufferOutputSize = 12672;
    size_t FDBufferOutputSize() const { return kFDBufferOutputSize; }
    // The neural detector of the scene analysis on (`fd` 1) or off (0) for the channel: the
    // detector behind the algorithm control is allowed only while it is off. 0; -1 for a channel
    // that is not there.
    int ConfigQnfd(uint32_t fd, size_t ch);
    // The channel's processing state starts over: an open general-processing session ends, then
    // the exposure, frame history, algorithm control, tone mapping and white balance reset the
    // channel. 0; a missing object is skipped.
    int Reset(size_t ch);
    // The channel's capture hardware through its wrapper: the start is queued (`SetupHardware`)
    // and joined (`WaitHardware`, which returns once the sensor is up), the stop waits at most
    // 1500 ms. A channel without a wrapper does nothing; all return 0.
    int SetupHardware(size_t ch);
    int WaitHardware(size_t ch);
    int TeardownHardware(size_t ch);
    // -1 for a channel that is not there, not initialised or set up already. The channel's
    // statistics filter is asked for its buffers' layout first: when it fails, its status comes
    // back unchanged and nothing is set up.
    int ChannelSetup(size_t ch, size_t depth);
    // Refused (-1) while the channel could not be stopped: its pipes and pools are still in use.
    int ChannelTearDown(size_t ch);
    // Installs a pool that the dynamic buffer-pool manager owns (and deletes) into the entries of
    // the channel's pool table that its id names; null takes it out again. 0 always. Also the
    // id's `CImageFlowDynamicPooID`.
    int BindDynamicBufferPool(size_t ch, uint32_t id, CBufferPool* pool);
    // Input 0 feeds the capture filter's input 3, input 3 the frame history's reprocessing input;
    // the others reach filters that are not in this flow and are ignored (0).
    int BindInput(size_t ch, uint32_t input, CPipe* pipe);
    // The controller's notification pipe, on the capture filter's output 3.
    int BindNotificationChannel(size_t ch, CPipe* pipe);
    int Bind(size_t ch);
    int Unbind(size_t ch);
    // The sink's inputs alone: while unbound, the channel's frames go to no host.
    int BindSink(size_t ch);
    int UnbindSink(size_t ch);
    int Start();
    int Stop();
    // The status of the capture filter's streaming-mode command; -1 when its streaming did not
    // start (the channel is stopped again).
    int ChannelStart(size_t ch, uint32_t mode);
    // The channel's streaming mode; the capture filter's register banks follow it.
    void StreamingModeSet(size_t ch, uint32_t mode, bool dualStat, bool statsViaAlgoControl);
    // eImageFlowStopResult.
    int ChannelStop(size_t ch);

    // ---- Buffers filled on demand ------------------------------------------------------------
    // The depth engine's 16 buffers, once.
    void AllocatePDEBuffers();
    // The face-detection map pool's memory: five maps, taken by the first channel that enables
    // the algorithm control's detection and given back by the last.
    void AllocateFDMapPool();
    void FreeFDMapPool();
    // The infrared depth engine's three buffers, once; released when channel 3 stops.
    void AllocateBufForIR();
    void ReleaseBufForIR();
    void ThumbnailBufCountSet(size_t ch, size_t count);
    // The capture filter's raw output into memory: the channel's own pool or a common one. The
    // capture filter's bind status, or -1 when the host had no memory for the buffers.
    int ImageCaptureLocalRawOutEnable(size_t ch, size_t stride, size_t width, size_t height,
                                      size_t count, bool compressed, bool still, bool common);
    int ImageCaptureLocalRawOutDisable(size_t ch);
    // Whether frames of `stride` x `height` (compressed: with their headers) fit the common raw
    // pool `index`: it holds no buffers yet, or buffers at least that large. A channel joining a
    // pool that holds smaller ones must not enable its raw output into it.
    bool CommonRawFits(size_t index, size_t stride, size_t width, size_t height,
                       bool compressed) const;
    void LocalRawPoolSelect(size_t ch, size_t pool);
    // The thumbnails and hue maps of the second image: the channel's own or the common ones.
    int AllocateBufForSifr(size_t ch, size_t width, size_t height);
    void ReleaseBufForSifr(size_t ch);
    CAlgoControlFennel* AlgoControlGet() const { return mpAlgoControl; }
    CPDAF* PDAFGet() const { return hPDAF; }
    // The raw, noise-and-colour and back-end scaler blocks of every channel, through the
    // algorithm control; the back end makes them with it.
    CAlgoControlBayerProc* RawProcGet() const { return hRawProc; }
    CAlgoControlNoiClrProc* NoiClrProcGet() const { return hNoiClrProc; }
    CAlgoControlBESProc* BESProcGet() const { return hBESProc; }
    CFrameHistory* FrameHistoryGet() const { return hFrameHistory; }
    // The lens work of channels 0 to 3 runs in it.
    CLensControllerFennel* LensControllerGet() const { return hLensController; }
    static constexpr size_t kLensChannels = 4;
    // The motion samples from the always-on coprocessor come in through it.
    CMotionCaptureVGL* MotionCaptureGet() const { return m_motionCapture; }
    CVideoFlowFennel* VideoFlowGet() const { return mpVideoFlow; }
    CVideoFlowFennel* StillFlowGet() const { return mpStillFlow; }
    // The vision filters that serve every channel, and each channel's vision resizer and depth
    // histogram stage (channel 5 only).
    CKeypointFennel* KeypointGet() const { return hKeypoint; }
    CFDDcnProcFennel* FDDcnProcGet() const { return hFDDcnProc; }
    CDcnAttnFennel* ADDcnProcGet() const { return hADDcnProc; }
    CAICamProcQnfd2* AICamProcGet() const { return hAICamProc; }
    CVioProcFennel* VioProcGet() const { return hVioProc; }
    FOD* FODGet() const { return hFOD; }
    CNccProcFennel* NccProcGet() const { return hNccProc; }
    // The engine agent that serves every channel's back-end warp and vision jobs.
    CIspEngineAgentFennel* UserAgentGet() const { return hUserAgent; }
    CVisionResizeFennel* VisionResizeGet(size_t ch) const {
        return ch < numChannels ? chDescrFennel[ch].hVisionRes : nullptr;
    }
    CBlurM* BlurMGet(size_t ch) const {
        return ch < numChannels ? chDescrFennel[ch].hBlurM : nullptr;
    }
    CFilter* DepthHistProcGet(size_t ch) const {
        return ch < numChannels ? chDescr[ch].hDepthHist : nullptr;
    }
    // The tone curve's, the local tone mapping's, the defect-pixel filter's and the VIO
    // filter's own slots of a channel (`Bind` and `Unbind` run them with the rest). The video
    // flow's VIO output is bound only while the VIO filter has the channel configured.
    int BindToneCurve(size_t ch) { return BindFilterRows(ch, FILTER_TONECURVE, true); }
    int UnbindToneCurve(size_t ch) { return BindFilterRows(ch, FILTER_TONECURVE, false); }
    int BindLTM(size_t ch) { return BindFilterRows(ch, FILTER_LTM, true); }
    int UnbindLTM(size_t ch) { return BindFilterRows(ch, FILTER_LTM, false); }
    int BindDpc(size_t ch) { return BindFilterRows(ch, FILTER_DPC, true); }
    int UnbindDpc(size_t ch) { return BindFilterRows(ch, FILTER_DPC, false); }
    int BindVio(size_t ch) { return BindFilterRows(ch, FILTER_VIO, true); }
    int UnbindVio(size_t ch) { return BindFilterRows(ch, FILTER_VIO, false); }
    int BindVFlowOutputVio(size_t ch);
    // The scene analysis on the channel: it takes the video flow's face-detection pyramids and
    // the face-detection buffers, and hands its results to the algorithm control, whose face
    // input passes them to the face sink. Unbinding a channel that is not bound does nothing.
    int BindAiCam(size_t ch);
    int UnbindAiCam(size_t ch);
    // Channels 0 and 1 are a pair, each the other's partner. The primary statistics: the
    // channel's capture feeds its own statistics filter. The secondary: the channel's capture
    // writes a second stream into the partner's statistics buffers, which the partner's filter
    // computes with its exposure, focus and tone outputs silenced. The reset takes the
    // partner's second stream back. All give the status of the last bind.
    int BindFEStatPrimary(size_t ch);
    int BindFEStatSecondary(size_t ch, bool enable, bool withAF);
    int DualStatBindingReset(size_t ch);
    // The statistics through the algorithm control (the video flow fills the statistics
    // buffers) or straight from the capture.
    int MakeStatsConnection(size_t ch, bool viaAlgoControl);
    // Connection type 2 shares the partner's white-balance statistics, type 1 gives the
    // partner's statistics filter this channel's tone outputs; the restore undoes either.
    int MakeFlowConnection(size_t ch, uint32_t type, uint32_t flag, bool useVisionPath);
    int RestoreDefautFlowConnection(size_t ch, uint32_t type);
    int UnbindVFlowOutputVio(size_t ch);
    CIspEngineClientFennel* EngineClientGet(size_t ch) const {
        return ch < numChannels ? chDescrFennel[ch].pIspEngClient : nullptr;
    }
    // The channel's defect-pixel filter, while the channel is initialised.
    CDPCTovra* DPCGet(size_t ch) const;
    CFEStatFennel* FEStatGet(size_t ch) const {
        return ch < numChannels ? chDescrFennel[ch].hFEStat : nullptr;
    }
    // Also `AlgoCtrlFEStatGet`.
    CAlgoControlFEStat* StatInterfaceGet(size_t ch) const {
        return ch < numChannels ? chDescrFennel[ch].hStatInterface : nullptr;
    }
    // The channel's statistics buffers as its statistics producer lays them out: a block no
    // larger than the one in place keeps it. Short of memory for the whole layout, buffers without
    // the dense-focus tiles at its end; -1 when not even those were had. Released with the
    // channel's stop, or with its tear-down when the stop ran out of time.
    int StatsBufferMalloc(size_t ch);
    void StatsBufferFree(size_t ch);
    // The partner's statistics filter, which computes the channel's second stream, with the
    // channel's start and stop.
    void SecondaryStatStart(size_t ch);
    // Stops the partner's statistics filter that this channel ran and, with `freeBuffers`, gives
    // back its buffers (the channel's stop gives them back itself, once their readers stopped).
    void SecondaryStatStop(size_t ch, bool freeBuffers = true);
    const sImageFlowChDescrFennel* ChannelFennel(size_t ch) const {
        return ch < numChannels ? &chDescrFennel[ch] : nullptr;
    }
    CBufferPool* CommonRawPool(size_t index) const {
        return index < std::size(commonRawPool) ? commonRawPool[index] : nullptr;
    }
    // The auxiliary scaler's pyramid: 0, or -1 when shared memory ran short (what was had stays
    // recorded; the release frees it).
    // The side-by-side noise reducer's buffers, four of each pool, sized for the largest frame
    // by the algorithm control's multi-scale line-cache layout. 0; -1 when the layout cannot be
    // had or shared memory ran short (what was had stays in the pools and recorded). Released
    // with the last channel's stop.
    int RequestMBNRBuffers(size_t ch, size_t width, size_t height);
    void ReleaseMBNRBuffers();
    // The split phase-detection buffers of a channel's capture: none when the host's pool has
    // buffers, else `count` of `total` bytes in lines of `packet` bytes, in the capture's pool
    // slot 2. 0, or the bind's status; -1 when shared memory ran short.
    int AllocateBufForSplitPD(size_t ch, size_t total, size_t packet, size_t count);
    // The colour back end's two tiles for the largest picture (`width` by `height` in the
    // output's `format`; `tileConfig` goes to the algorithm control's tile-line count), each of
    // two compressed planes in the layout their pool describes, and the tiles' memory-cache
    // stream. 0; -1 when shared memory ran short (what was had stays recorded), else the
    // memory-cache request's status. Released once no channel that asked for them streams, and
    // at the flow's stop.
    int RequestClrBeTileBuffers(size_t ch, size_t width, size_t height, uint32_t tileConfig,
                                uint32_t format);
    void ReleaseClrBeTileBuffers();
    int RequestAuxsclPYRBuffers(size_t ch, size_t width, size_t height, bool withUV, size_t levels,
                                uint32_t format, bool withScale0);
    void ReleaseAuxsclPYRBuffers();
    // The VHDR registration images of a channel's vision resizer: eight of 2 bytes a pixel, each
    // line 64-aligned. 0; -1 when shared memory ran short (what was had stays in the pool and
    // recorded) or when larger images are asked for while the resizer still holds the smaller
    // ones. Released with the channel's stop.
    int RequestVHDRRegistrationBuffers(size_t ch, size_t width, size_t height);
    void ReleaseVHDRRegistrationBuffers(size_t ch);
    size_t AuxSclPYRYOutputStrideGet(size_t plane) const;
    // The first plane's stride of the video flow's output of a scaler: 0 the main output, 1 the
    // second, 2 the third; any other the main one.
    size_t PreviewOutputStrideGet(size_t ch, size_t scaler) const;
    // The flows' statistics-record buffers for the algorithm control's current layout, taken
    // anew only when the layout grew. The status of the layout's query; -1 for a channel that
    // is not set up.
    int HITHBufferMalloc(size_t ch);
    void HITHBufferFree(size_t ch);
    // The AFE processing's shared buffers ("AFECommonPool"): five of the largest phase-pixel
    // extraction of configuration 0 over the channels with a capture filter, made with the first
    // channel whose current configuration extracts phase pixels. The free keeps them while
    // another channel streams. Both 0.
    int AFEBufferMalloc(size_t ch);
    int AFEBufferFree(size_t ch);
    CBufferPool* AFECommonPoolGet() const { return icAFEBufferPool; }
    const void* AFEBufferMemGet() const { return icAFEBufferMem; }
    // The temporal filter's reference buffers of two planes, each `bufferSize` bytes of lines
    // `stride` apart. Shared: up to four buffers that every sharing channel takes (two more with
    // each channel, a later one's no larger than the first's); else the channel's own two. The
    // video flow's bind status, or -1 when the channel is not set up or the host's memory ran
    // short (nothing of the request then stays).
    int CTFBufferMalloc(size_t ch, size_t bufferSize, size_t stride, bool shared);
    int CTFBufferMallocPrivate(size_t ch, size_t bufferSize, size_t stride) {
        return CTFBufferMalloc(ch, bufferSize, stride, false);
    }
    int CTFBufferFree(size_t ch);
    bool CTFSharedGet() const { return ctfShared != 0; }
    uint32_t CTFSharedChannelsGet() const { return ctfSharedChannels; }
    // The capture's non-image data takes no buffers of the flow: 1, and nothing happens.
    int ImageCaptureNonImageEnable(size_t) { return 1; }
    void ImageCaptureNonImageDisable(size_t) {}
    // Binds the channel's statistics to its engine's statistics pipe in the mode the resource
    // manager gives the capture's configuration: through memory the algorithm control runs the
    // channel's statistics set on each frame's back-end job, else the statistics filter runs
    // them; the other set is turned off. The flag changes nothing. The status of the last call,
    // -1 for a channel that is not set up.
    int StatAlgoControlEnable(size_t ch, bool viaAlgoControl);
    // The channel's statistics interface back to the statistics filter's own handling. The
    // interface's status; 0 when the channel has none.
    int StatAlgoControlReset(size_t ch);
    static sClrBeTileGeometry ClrBeTileGeometryGet(size_t width, size_t height, size_t maxLines,
                                                   uint32_t format);
    // The memory-cache bytes that the colour back end's tiles need; `angle` in degrees.
    static size_t ComputeClrBeTileMCacheSize(size_t bytesPerLine, size_t height, uint32_t format,
                                             float angle);

    CBufferPool* BuffPoolGet(size_t index) const {
        return index < FENNELBUFFPOOL_COUNT ? buffPools[index] : nullptr;
    }
    const sImageFlowDescrCommon* DescrCommon() const { return descrCommon; }
    size_t ActiveChannelCount() const { return activeChannelCount; }
    CPipe* PipeGet(size_t ch, size_t filter, size_t entry) const;
    CBufferPool* PoolGet(size_t ch, size_t filter, size_t entry) const;
    // The channel's filter of a row's kind, or null when that filter is not in the flow.
    CObject* FilterOf(size_t ch, size_t filter) const;

protected:
    // The board's device number, which the rear depth passes and the fitting follow: the
    // environment's platform, 0 without an environment.
    virtual uint32_t DeviceNumber() const;
    // The rear cameras' arrangement, as boot argument 16 would choose it: 1 under the
    // multi-synchronised wrapper, 0 under the two dual-prime wrappers.
    CImageFlowFennel(const char* name, CObject* parent, int priority, size_t numChannels,
                     uint32_t rearSyncMode, CBufferPoolDynamicManager* manager = nullptr);

private:
    void CreateCaptureWrappers();
    // The rear sync mode of the boot arguments: 0 when bit 1 of argument 16 is set, else 1.
    static uint32_t RearSyncModeOfBoot();
    // Gives the algorithm control the distortion driver the channel's lens is read through; the
    // super-wide channel of the dual-prime arrangement takes its lens model from its sensor.
    void DistortionReferenceSet(size_t ch);
    // Also `ChannelSetupCommon`: the common rows are rows of the one table.
    // `statisticsAlignment`: the statistics buffers', from the statistics filter.
    void CreateRows(size_t ch, size_t statisticsAlignment);
    // Also `ChannelTearDownCommon`.
    void DeleteRows(size_t ch);
    void DeleteBlurM(size_t ch);
    // Runs the bind rows of one group (all of a target, or only those of `onlyTarget`); unbinding
    // runs them backwards.
    static constexpr size_t kAllTargets = ~size_t{0};
    // Also `Bind3AControlLoop` and `Unbind3AControlLoop`: the control loop's rows come first.
    // Also `BindFE`, `UnbindFE`, `BindVision` and `UnbindVision`: the front end's and the
    // key-point loop's rows follow them.
    int BindRows(size_t ch, bool bind, size_t onlyTarget = kAllTargets, int group = 0);
    // -1 for a channel that is not set up.
    int BindFilterRows(size_t ch, size_t filter, bool bind);
    // One slot of the filter of `filter`'s kind that `owner` has; multi-channel filters take
    // `channel` and `port`. 0 when the owner has no such filter.
    int BindSlotOf(size_t owner, size_t filter, int slot, size_t pin, CPipe* pipe,
                   CBufferPool* pool, size_t channel, size_t port = 0);
    // One pool slot of the channel's filter of `filter`'s kind.
    int BindPoolSlot(size_t ch, size_t filter, size_t slot, CBufferPool* pool);
    void CreateFlowPools();
    void DeleteFlowPools();
    bool SharesCommonRaw(size_t ch) const { return (chDescrFennel[ch].localRawPoolMask & 5) != 0; }
    // Fills `pool` with `wanted` raw buffers of the geometry, reusing the recorded ones that
    // are large enough. -1, with nothing more taken, when the host's shared memory runs short.
    int AllocateRawBuf(size_t ch, CBufferPool* pool, size_t& count, size_t& size, size_t wanted,
                       void** buffers, size_t stride, size_t width, size_t height);
    // Adds buffers of the planes to a discrete pool until it holds `wanted`, recording each;
    // -1, with what was had kept, when the host's memory runs short. 0 without the pool.
    int FillDiscrete(CBufferPool* pool, void** buffers, size_t& count, size_t wanted, size_t planes,
                     const size_t* sizes, const size_t* strides, size_t alignment, uint32_t tag,
                     const char* failure);
    // Frees `count` recorded buffers and clears them.
    static void FreeRecorded(void** buffers, size_t& count, size_t capacity);

    // "IC2LC" to the lens controller's input of the channel, or away from it.
    void BindLensController(size_t ch, bool bind);
    // The wrapper of a channel and the channel's slot in it; null for a channel of none.
    CImageCaptureMultiCamWrapper* WrapperOf(size_t ch, size_t* slot) const;

    CFrameHistory* hFrameHistory = nullptr;
    CLensControllerFennel* hLensController = nullptr;
    CAFTovra* hAFDualPrime = nullptr;  // The focus filter of every channel.
    CPDAF* hPDAF = nullptr;            // Phase detection of every channel.
    CVideoFlowFennel* mpVideoFlow = nullptr;
    CVideoFlowFennel* mpStillFlow = nullptr;
    CAlgoControlFennel* mpAlgoControl = nullptr;
    CAlgoControlBayerProc* hRawProc = nullptr;
    CAlgoControlNoiClrProc* hNoiClrProc = nullptr;
    CAlgoControlBESProc* hBESProc = nullptr;
    CKeypointFennel* hKeypoint = nullptr;
    CFDDcnProcFennel* hFDDcnProc = nullptr;  // The face network of every channel.
    CDcnAttnFennel* hADDcnProc = nullptr;    // The attention network behind it.
    CAICamProcQnfd2* hAICamProc = nullptr;   // Scene analysis.
    CFlowFaceRegions faceRegions;            // where the attention network's faces go
    CVioProcFennel* hVioProc = nullptr;
    FOD* hFOD = nullptr;
    CPDEProc* hPDEProc = nullptr;
    CPCEAlgoProcessor* hPCEAlgoProc = nullptr;
    CPipe* pceAlgoIn = nullptr;     // depth processing to its fitting filter
    CPipe* pceAlgoToPDE = nullptr;  // and its answers back
    CNccProcFennel* hNccProc = nullptr;
    CIspEngineAgentFennel* hUserAgent = nullptr;
    // 1: the rear cameras run under the multi-synchronised wrapper; 0: under the two dual-prime
    // wrappers (boot argument 16, bit 1).
    uint32_t multiSyncMode = 1;
    CImageCaptureFennelMultiSyncCams* hICMultiSyncCams = nullptr;
    // The rear pairs of the dual-prime arrangement: channels 0 and 1, and channels 4 and 5.
    CImageCaptureFennelDualPrime* hICDualPrime[2] = {};
    // The front cameras (channels 2 and 3), in both arrangements.
    CImageCaptureFennelDualFront* hICDualFront = nullptr;
    // How the earlier family's cameras, which plan their focus moves themselves, reach the lens
    // service and the lens controller.
    CLensControllerLink m_lensServiceLink;
    CAETovra* hAEBCAM = nullptr;
    CAETovra* hAEFCAMRGB = nullptr;
    // The front infrared camera's exposure filter, channel 3's.
    CAETovraIR* hAEFCAMIR = nullptr;
    CAWBTovra* hAWBBCAM = nullptr;
    CAWBTovra* hAWBFCAMRGB = nullptr;
    CBufferPoolDiscrete* commonRawPool[3] = {};
    void* commonRawBuffer[3][48] = {};  // Also `commonRawBuf`.
    size_t commonRawBufCount[3] = {};
    size_t commonRawBufSize[3] = {};
    sImageFlowChDescrFennel chDescrFennel[6] = {};
    sImageFlowDescrCommon* descrCommon = nullptr;
    CBufferPool* buffPools[FENNELBUFFPOOL_COUNT] = {};
    uint32_t clrBeTileChannels = 0;
    // The AFE processing's pool, made by the first channel set-up and deleted with the last
    // channel's tear-down, and the memory of its buffers.
    CBufferPool* icAFEBufferPool = nullptr;
    void* icAFEBufferMem = nullptr;
    // A memory-cache stream of at least `size` bytes from the host: asked for anew when the
    // configurator holds no size for it, enlarged when it holds less. 0 without a back channel,
    // else the request's status. The give-back first clears the stream's data-stream ids when
    // asked.
    int MCacheStreamReserve(uint32_t stream, size_t size);
    void MCacheStreamGiveBack(uint32_t stream, bool clearDataStreams);
    // The multi-scale back end's one-time set-up, when the configurator asks for it.
    void MsBackEndInit(size_t ch);
    // The scratch block the multi-scale back end writes its levels into. The back end keeps the
    // addresses it was set up with, and writes there with every job, for as long as it stays set
    // up: beyond any channel's buffers and any set-up of the flow. The block goes with the flow.
    void* m_msBEScratch = nullptr;
    uint8_t ctfShared = 0;
    uint32_t ctfSharedChannels = 0;
    size_t activeChannelCount = 0;
    bool hasSetup = false;
    // The motion capture, its pools ("MotionOut", "MotionIn"), its input pipe and its outputs:
    // one "MotionOut" pipe a channel, then one for each of the lens controller's four channels.
    void MotionCaptureCreate();
    void MotionCaptureBind();
    // The motion capture's pools and pipes, unbound from it, from the capture filters and from
    // the lens controller, and deleted.
    void MotionCaptureUnbind();
    void MotionCaptureDelete();
    static constexpr size_t kMotionLensChannels = 4;
    CMotionCaptureVGL* m_motionCapture = nullptr;
    CBufferPool* m_motionOutPool = nullptr;
    CBufferPool* m_motionInPool = nullptr;
    CPipe* m_motionInPipe = nullptr;
    CPipe* m_motionOutPipes[6 + kMotionLensChannels] = {};
    // A channel whose last stop ran out of time: its filters may still use its buffers.
    uint8_t stopPending[6] = {};
    // Per channel and filter, the pool entries that hold host-fed or flow-wide pools, which the
    // channel's tear-down clears and does not delete.
    uint32_t hostFed[6][FILTER_COUNT] = {};
    uint32_t flowWide[6][FILTER_COUNT] = {};
};
