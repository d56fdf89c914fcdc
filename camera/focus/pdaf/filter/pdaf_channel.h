#pragma once

// The phase-detection engine of one camera channel: its sensor, its last focus result and the
// pixel-engine work in flight (one task for phase-pixel updates, one for shift-map updates, one
// for the focus map). It turns a frame into the frame information every stage reads, decides
// whether and how much to measure, hands the update to a task and, once the task is done, keeps
// the workload history and the result. Only the filter's task calls it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/abi/focus_commands.h"
#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/focus/pdaf/control/pdaf_controller.h"
#include "camera/focus/pdaf/control/pdaf_debug.h"
#include "camera/focus/pdaf/control/pdaf_roi_manager.h"
#include "camera/focus/pdaf/control/pdaf_scene.h"
#include "camera/focus/pdaf/control/pdaf_trace.h"
#include "camera/focus/pdaf/engine/pixel_engine_update.h"
#include "camera/focus/pdaf/filter/pixel_engine_tasks.h"
#include "camera/records/pdaf_frame_info.h"

class CBuffer;
struct sMetaData;

namespace PDAF {

// A power tuning of the sensor's focus tuning, one per intent: how many tiles an update measures
// and whether it correlates, by the lens's defocus.
struct PowerTuning {
    struct Level {
        float defocus;  // the level applies above this defocus
        uint16_t workload;
        uint8_t correlation;
        uint8_t reserved7;
    };
    static constexpr int kLevels = 5;
    uint8_t enabled;
    uint8_t loadLimit;
    uint8_t levelCount;
    uint8_t reserved3;
    Level levels[kLevels];
    uint16_t lowLightFrameRate;
    uint8_t reserved46[2];
    float lowLightNoise;
    Level lowLight;
};
static_assert(sizeof(PowerTuning) == 60);

// The channel's focus map: defocus over a centred area of the readout, refined chunk by chunk over
// frames and shifted for lens moves. It reaches the focus filter and the host as it stands.
struct FocusMap {
    static constexpr int kCells = 512;
    struct Cell {
        int16_t defocus;     // x 256 / defocusScale
        uint8_t confidence;  // / 64, rounded up
        uint8_t samples;     // / 8, rounded up
        uint8_t valid;       // the tile's valid flag
        uint8_t untextured;
        uint8_t source;     // flow window 0, 1 or correlation
        uint8_t gainError;  // x 800
    };
    uint8_t valid;  // 1: the record holds a map
    uint8_t reserved1[3];
    uint32_t frameIndex;  // of the last update merged
    uint16_t lensPosition;
    uint16_t windowWidth;  // the readout window
    uint16_t windowHeight;
    int16_t crop[4];  // x, y relative to the readout window, width, height
    int16_t roi[4];   // the map's measured area, likewise
    uint16_t tileSize[2];
    uint8_t grid[2];         // tile columns and rows
    uint8_t validSubset[4];  // x, y, columns, rows of the tiles the last update wrote
    float shiftGain;
    float defocusScale;
    Cell cells[kCells];  // row-major, grid[0] a row
};
static_assert(sizeof(FocusMap::Cell) == 8);
static_assert(offsetof(FocusMap, frameIndex) == 4 && offsetof(FocusMap, lensPosition) == 8 &&
              offsetof(FocusMap, crop) == 14 && offsetof(FocusMap, roi) == 22 &&
              offsetof(FocusMap, tileSize) == 30 && offsetof(FocusMap, grid) == 34 &&
              offsetof(FocusMap, validSubset) == 36 && offsetof(FocusMap, shiftGain) == 40 &&
              offsetof(FocusMap, defocusScale) == 44 && offsetof(FocusMap, cells) == 48 &&
              sizeof(FocusMap) == 4144);

// What the channel reports for a frame: the focus filter's record is filled from it.
struct ChannelOutput {
    FrameInfo frameInfo;
    uint32_t status;  // PDAF::Status
    float moveFactor;
    uint16_t focusPos;
    uint16_t focusPosGoal;
    float targetPosition;
    uint16_t minStep;
    uint16_t maxStep;
    uint16_t focusFilterParam;
    CurvePoint approachCurve[8];  // the focus filter's blend towards the target
    uint16_t validPercent;
    uint16_t auxPercent;
    uint8_t focusStable;
    uint8_t forcedTrigger;
    uint8_t searchPos[32];  // the contrast sweep the focus filter is asked for
    int16_t searchPosCount;
    uint8_t muteFocusHint;
    uint8_t marginalTracking;
    uint8_t available;
    uint8_t dataMissing;  // as the controller's: thresholds missed, whatever `available` says
    uint8_t roiType;
    int32_t roiIndex;
    Rect roiRects[3];
    // The filter's own fields.
    uint32_t workload;
    uint32_t meanLoad;
    uint8_t splitPdFrame;
    uint8_t flowMeasured;
    uint8_t correlated;
    uint8_t shiftMapMeasured;
};

// Frames that `process` skips, by reason.
enum ProcessResult : uint32_t {
    kProcessDone = 0,
    kProcessPending = 1,
    kSkipEmptyDmas = 3,
    kSkipSuspended = 4,
    kSkipBypassed = 5,
    kSkipDisabled = 6,
    kSkipBusy = 7,
    kSkipNoTask = 8,
    kSkipNoRegion = 9,
};

class Channel {
public:
    static constexpr size_t kSlots = 3;  // phase pixels, shift map, focus map
    static constexpr Rect kDefaultRect = {1024, 768, 2048, 1536};

    explicit Channel(uint64_t index);
    virtual ~Channel() = default;

    void reset();
    // True, and configured, when the sensor has both a descriptor and a calibration unit. A sensor
    // without them leaves the channel unconfigured, whatever it was before.
    bool configure(const Sensor& sensor);
    bool abortTasks();
    bool suspend(bool clearScene);
    bool resume();
    // Waits for the tasks in flight, then frees them.
    void stop();
    ChannelOutput getOutput() const;
    void focusHint() { focusRequest = true; }
    // The host's focus-now record (its bytes as they came): the intent, the focusing behaviour
    // and a request for a measurement.
    void focusNow(const sCIspCmdTovraChAFFocusNow& record);
    void makeFrameInfo(const sMetaData& metadata, const FrameInfo::AFE* afe,
                       const FrameInfo::FPC* fpc, const FrameInfo::ShiftMap* shiftMap,
                       FrameInfo& info);
    uint32_t process(const FrameInfo& info, unsigned kind, CBuffer** buffers,
                     PixelEngine::TaskPool& pool);
    // A chunk of the focus map on a phase-pixel frame that asks for one; true while its task
    // runs.
    bool processFocusMap(const FrameInfo& info, unsigned kind, CBuffer** buffers,
                         PixelEngine::TaskPool& pool);
    bool handleSignal(long signal, bool& outputReady);
    void processDone(Update& update);
    void processDoneFocusMap(const Update& update);
    void getPowerParams(const PowerTuning& power, const FrameInfo& info, bool local, float defocus,
                        int& workload, bool& correlation);
    bool useShiftMap() const;
    // The debug record when debug bit 0 is set and the channel is configured and running; else
    // null.
    const Debug::Metadata* getDebug() const;
    // A trace of the channel's sensor, regions, estimates and last result; variant 0 the main and
    // flow estimates, 1 the correction ones.
    void getTrace(unsigned long variant, Trace::Channel& record) const;

    bool configured() const { return m_configured; }
    bool suspended() const { return m_suspended; }
    const Sensor& sensor() const { return m_sensor; }
    uint64_t index() const { return m_index; }
    PixelEngine::Task* task(size_t slot) const { return m_tasks[slot]; }
    uint32_t loadSum() const { return m_loadSum; }
    // The filter's logging flags reach the channel, its scene (bit 8 the region's gain-error line)
    // and its controller (bit 6 the state lines, bit 7 the correction lines) alike.
    void setLogging(uint32_t flags) {
        logging = flags;
        scene.debugFlags = static_cast<int32_t>(flags);
        controller.debugFlags = static_cast<uint8_t>(flags & 0xFF);
    }

    uint32_t logging = 0;
    uint32_t debugFlags = 0;
    uint32_t intent = 1;  // PHOTO
    Rect afeWindow{};
    int32_t maxWorkload = 0;
    int32_t corrEnable = -1;
    int32_t weightMapEnable = 0;
    int32_t verticalMode = -1;
    int32_t focusMapMaxWorkload = -1;
    int32_t focusMapCorrEnable = -1;
    int32_t focusMapMergeMethod = -1;
    bool ignoreUpdates = false;
    bool focusRequest = false;
    bool focusMapActive = false;
    // Set at construction on the platform that has a focus map; tests set it themselves.
    bool focusMapSupported = false;
    FocusMap focusMap{};
    int32_t focusMapCursor = -1;
    uint32_t noDataCount = 0;

    // The focus control the channel drives.
    ROIManager roiManager;
    Scene scene;
    Controller controller;
    FocusingBehavior behavior{};
    Debug::Metadata debugMetadata{};
    // The controller's last result, whole; the report above is drawn from it.
    Output result{};

    // Milliseconds of the ISP time code; tests set their own clock.
    static uint64_t (*clockMs)();

private:
    void freeSlot(size_t slot) { m_tasks[slot] = nullptr; }
    void abortSlots();
    void defaultOutput(ChannelOutput& out) const;
    void logSkip(const FrameInfo& info, const char* reason) const;
    // The finished update's result, at the time the update was taken as finished.
    void takeResult(const Update& update, uint32_t tiles, uint64_t nowMs);
    void clearFocusMap() { std::memset(&focusMap, 0, sizeof focusMap); }

    uint64_t m_index;
    bool m_configured = false;
    bool m_suspended = false;
    PixelEngine::Task* m_tasks[kSlots] = {};
    Sensor m_sensor{};
    uint64_t m_lastShiftMapTime = 0;
    int32_t m_lastPowerLevel = -1;
    uint8_t m_loadHistory[256] = {};
    uint64_t m_loadIndex = 0;
    uint32_t m_loadSum = 0;
    uint8_t m_flashFocusCanStart = 0;
    ChannelOutput m_output{};
};

}  // namespace PDAF
