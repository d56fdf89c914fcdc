#pragma once

// The phase-detection filter: one task serves phase detection for up to six camera channels. Per
// channel it takes a frame's phase-pixel planes (from the capture filter and the AFE processing
// filter) or a shift map (from the depth engine), hands them to the channel's engine, and posts
// the channel's focus result to the focus filter ("ICPDAFToCAF") and the window of the next
// phase-pixel extraction to the AFE processing filter ("PDAF2AFEProc"). Callers in other tasks
// reach it only through the command operations below, which post frames to its task; the
// pixel-engine tasks report through their signals.

#include <cstddef>
#include <cstdint>

#include "camera/abi/focus_commands.h"
#include "camera/flow/services/CROIService.h"
#include "camera/focus/pdaf/filter/pdaf_channel.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"
#include "kfx/core/CFilter.h"

struct sMetaData;

// A rectangle from the host, in thousandths of the sensor window.
struct sPDAFNormalizedRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

enum PDAFMultiCamBehavior : uint32_t {
    kPdafMultiCamUnset = 0,
    kPdafMasterOnly = 1,
    kPdafWideOnly = 2,
    kPdafTeleOnly = 3,
    kPdafNone = 4,
    kPdafAny = 5,
    kPdafAll = 6,
    kPdafWideMaster = 7,
};

class CPDAF : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kStackBytes = 8192;
    static constexpr size_t kInputsPerChannel = 3;
    static constexpr size_t kOutputsPerChannel = 2;
    enum eInput : size_t { kInputCapture = 0, kInputAfeProc = 1, kInputShiftMap = 2 };
    enum eOutput : size_t { kOutputCaf = 0, kOutputAfeProc = 1 };
    // The data message on the AFE output: a channel's AFE window and vertical mode.
    struct sAfeWindowMessage {
        int32_t x, y, width, height;
        uint16_t verticalMode;
    };
    enum eCmd : uint32_t {
        kCmdPropertyWrite = 0,
        kCmdPropertyRead = 1,
        kCmdRpcSetupChanged = 2,
        kCmdSetMultiCamBehavior = 3,
        kCmdConfigure = 4,
        kCmdSetUserDefinedRoi = 5,
        kCmdSetVisibleRect = 6,
        kCmdFocusHint = 7,
        kCmdFocusNow = 8,
        kCmdControl = 9,
        kCmdSetDebug = 10,
        kCmdCount = 11,
    };
    enum eProp : uint32_t {
        kPropProtocol = 1920,
        kPropEngineImpl = 1922,
        kPropLogging = 1923,
        kPropMultiCamBehavior = 1924,
        kPropMaxWorkload = 1925,
        kPropRecordedRois = 1926,
        kPropCorrEnable = 1927,
        kPropHistoIirOverride = 1928,
        kPropTraces = 1929,
        kPropIgnoreUpdates = 1930,
        kPropVerticalMode = 1931,
        kPropFocusMapMaxWorkload = 1932,
        kPropFocusMapCorrEnable = 1933,
        kPropFocusMapMergeMethod = 1934,
        kPropTest = 1935,
        kPropObjectCategory = 1936,
        kPropIntent = 1937,
        kPropWeightMapEnable = 1938,
    };
    static constexpr size_t kFocusNowBytes = sizeof(sCIspCmdTovraChAFFocusNow);

    CPDAF(const char* name, CObject* parent, int priority, unsigned channelCount);
    ~CPDAF() override;

    // The command operations; each returns the post's status (0 when the task took the frame).
    int PropertyWrite(uint64_t channel, uint32_t property, uint32_t value, int timeout);
    // `*value` is 0 when the post succeeds: the filter answers no property.
    int PropertyRead(uint64_t channel, uint32_t property, uint32_t* value);
    bool isEnabled(uint64_t channel) const;
    int rpcSetupChanged();
    int setMultiCamBehavior(PDAFMultiCamBehavior behavior);
    int configure(uint64_t channel, const PDAF::Sensor& sensor);
    // Sixteen host windows and their weights: their bounding box, and a tap when one or all
    // sixteen are weighted.
    int setUserDefinedROI(uint64_t channel, const sPDAFNormalizedRect rects[16],
                          const uint8_t weights[16], bool wait);
    int setVisibleRect(uint64_t channel, const sPDAFNormalizedRect& rect, bool wait);
    int focusHint(uint64_t channel);
    int focusNow(uint64_t channel, const void* record, size_t bytes);
    int control(uint64_t channel, uint64_t length, const uint8_t* data);
    int setDebug(uint64_t channel, uint32_t value, bool set);

    // A command frame's handler, as the filter's task runs it: -1 for an id beyond the table, a
    // payload shorter than the command's or a channel the filter does not have.
    unsigned long RunCommand(unsigned long id, unsigned long bytes, void* params);

    // In the filter's task (and for tests).
    PDAF::Channel* channel(size_t i) const { return i < kChannels ? m_channels[i] : nullptr; }
    PDAF::PixelEngine::TaskPool& taskPool() { return m_taskPool; }
    uint32_t logging() const { return m_logging; }
    uint32_t multiCamBehavior() const { return m_multiCamBehavior; }
    uint32_t multiCamBehaviorOverride() const { return m_multiCamBehaviorOverride; }
    uint8_t intentOverride() const { return m_intentOverride; }
    int8_t objectCategoryState(size_t c) const { return m_objectCategoryState[c]; }
    uint8_t categoryMask(size_t ch) const { return m_categoryMask[ch]; }
    uint64_t hintCount(size_t ch) const { return m_hintCount[ch]; }
    const sPDAFNormalizedRect& userRect(size_t ch) const { return m_userRect[ch]; }
    uint8_t userRoiType(size_t ch) const { return m_userRoiType[ch]; }
    const sPDAFNormalizedRect& visibleRect(size_t ch) const { return m_visibleRect[ch]; }
    uint32_t debugFlags(size_t ch) const { return m_debugFlags[ch]; }
    int32_t testTag() const { return m_testTag; }
    int32_t histoIIRoverride() const { return m_histoIIRoverride; }
    uint32_t recordedROIs() const { return m_recordedROIs; }
    uint32_t traceFlags(size_t ch) const { return m_traceFlags[ch]; }
    bool pixelEngineSupported() const { return m_pixelEngineSupported; }

    // The record of a channel's output for the focus filter.
    void fillResult(uint64_t channel, bool muteHint, const PDAF::ChannelOutput& output,
                    struct CPDAFResult& record) const;
    // The summary line; `metadata` is given for a frame that was not processed.
    void printOutputLine(const char* name, uint64_t channel, const PDAF::ChannelOutput& output,
                         bool ignoreUpdates, const sMetaData* metadata) const;
    void applyMultiCamBehavior(uint64_t channel, const sMetaData& metadata);
    // The channel's traces by the bits of `flags`: bit 0 the trace of the main estimates, bit 1
    // (without bit 0) that of the correction estimates, bit 2 the focus map when it holds one.
    void printTraces(const PDAF::Channel* channel, uint32_t flags);
    // The in-focus rectangles of a channel's record (thousandths of its window) for the host's
    // display, when bit 0 of `flags` is set; else an empty display.
    void displayRecordedROIs(uint64_t channel, uint32_t frame, const PDAF::ChannelOutput& record,
                             uint32_t flags);
    // Refreshes the channel's ROI manager (focus rectangle, user and tap records) and scene
    // filter before its frame is measured.
    void prepareChannel(const sMetaData& metadata, PDAF::Channel& channel);
    // The detected objects of the newest fresh node of the first row that has one (faces, then
    // bodies and pets, then salient regions, ten at most) and the saliency mini map, in sensor
    // pixels of the channel.
    void fetchObjects(uint32_t frame, int channelRow, const int* rows, const float* ratios,
                      uint64_t count, const PDAF::Rect& window, const PDAF::Vector2& binning,
                      PDAF::ROIManager& roiManager);
    // One rectangle of a node (fractions of its domain's output, `width` x `height`) in sensor
    // pixels of the channel; through the cameras' field-of-view ratio for another camera's row.
    static PDAF::Rect mapObjectRect(float ratio, uint32_t domain, uint32_t frameRef, uint32_t row,
                                    uint32_t width, uint32_t height, const float rect[4],
                                    int channelRow, const uint32_t ownSize[2],
                                    const PDAF::Vector2& binning, const PDAF::Rect& window);
    // A phase-pixel frame of input 0 (the capture's FPC and AFE plane pairs) or 1 (one AFE plane):
    // its descriptors from the metadata's DMA rectangles, the layout to measure, the first of its
    // planes in the buffer list, and whether the planes it needs came.
    struct PhasePixelFrame {
        PDAF::FrameInfo::AFE afe;
        PDAF::FrameInfo::FPC fpc;
        unsigned kind;  // `kLayoutCount` when neither plane set was written
        size_t firstPlane;
        bool complete;
    };
    static PhasePixelFrame phasePixelLayout(const sMetaData& metadata, size_t input, bool pairA,
                                            bool pairB);
    // The output size kind of the processing window that holds a domain's rectangles.
    static size_t domainSizeKind(uint32_t domain);
    // The region-of-interest service's time codes in microseconds.
    static uint64_t (*timeCodeUs)(uint64_t code);
    uint32_t effectiveBehavior() const {
        return m_multiCamBehaviorOverride ? m_multiCamBehaviorOverride : m_multiCamBehavior;
    }

protected:
    void Started() override;
    void Stopped() override;
    void ChannelStarted(size_t channel) override;
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long signal) override;

private:
    int post(uint32_t id, const void* payload, size_t bytes, int timeout, void* reply = nullptr,
             size_t replyBytes = 0);
    PDAF::Channel* createChannel(size_t ch);
    void propertyWrite(uint64_t ch, uint32_t property, uint32_t value);
    void handleConfigure(uint64_t ch, const PDAF::Sensor& sensor);
    void handleFocusHint(uint64_t ch);
    void handleFocusNow(uint64_t ch, const sCIspCmdTovraChAFFocusNow& record);
    void postChannelOutput(size_t ch);
    void postSingleOutput(size_t ch);
    void postOutputToCAF(uint64_t channel, bool muteHint, const PDAF::ChannelOutput& output);
    void postOutputMultiCam();
    void postAfeWindow(size_t ch);
    void afterProcessing(size_t ch, uint32_t result, const sMetaData* metadata);
    void applyCategories();
    uint16_t verticalModeOf(size_t ch) const;

    bool m_pixelEngineSupported = false;
    PDAF::PixelEngine::TaskPool m_taskPool;
    long m_taskSignals[PDAF::PixelEngine::TaskPool::kMaxTasks] = {};
    size_t m_taskSignalCount = 0;
    uint8_t m_multiCamState = 0;
    uint64_t m_hintArmed = ~0ull;
    uint64_t m_hintCount[kChannels] = {};
    PDAF::Channel* m_channels[kChannels] = {};
    sPDAFNormalizedRect m_visibleRect[kChannels] = {};
    sPDAFNormalizedRect m_userRect[kChannels] = {};
    uint8_t m_userRoiType[kChannels] = {};
    uint8_t m_intentOverride = 255;
    int8_t m_objectCategoryState[4] = {};
    // The ROI managers' category masks and intents, which the focus control reads.
    uint8_t m_categoryMask[kChannels] = {};
    uint32_t m_roiIntent[kChannels] = {};
    uint32_t m_logging = 0;
    uint32_t m_multiCamBehavior = kPdafMasterOnly;
    uint32_t m_multiCamBehaviorOverride = 0;
    int32_t m_histoIIRoverride = -1;
    uint32_t m_recordedROIs = 0;
    uint32_t m_traceFlags[kChannels] = {};
    uint32_t m_debugFlags[kChannels] = {};
    int32_t m_testTag = 0;
    size_t m_channelLimit;
    PDAF::FrameInfo m_frameInfo{};
    // The object and saliency nodes that `fetchObjects` reads.
    _sROIInfoNode m_objectNode{};
    sROISaliencyNode m_saliencyNode{};
    // Made when a trace is first printed, freed when the filter stops.
    PDAF::Trace::Channel* m_traceRecord = nullptr;
    uint64_t m_messageSequence = 0;
};
