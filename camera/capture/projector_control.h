#pragma once

// The capture filter's side of a structured-light projector: the table of 64 host-editable
// modes, the pattern sequence that names them, the control table the sequence expands into, and
// the per-frame step that applies one control entry a frame and keeps the sensor's exposure in
// step with the projector's pulse width. The capture filter owns one per channel with a
// projector and calls it from its own task.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/records/illumination.h"
#include "camera/records/projector.h"
#include "kfx/os/primitives.h"

class CStrobeDriver;

// What the projector control needs of the channel's image sensor.
class ProjectorSensorPort {
public:
    virtual ~ProjectorSensorPort() = default;
    // 0 when the sensor took the exposure (us).
    virtual int ExposureTimeUpdate(uint32_t us) = 0;
    // The sensor's clock, counts per second.
    virtual uint32_t ClockRate() const = 0;
};

// One frame's drive of the projector, as the control table holds it.
struct IRProjectorControl {
    uint32_t flags;
    uint32_t repeat;          // loop-back: repeats left, kForever for no end; transition: kForever
    uint32_t position;        // pattern: frame within its run; filler: its index; loop-back: target
    uint32_t pulseWidth;      // us, the driver's primary pulse width of `mode`
    uint32_t sequenceNumber;  // current-control record: controls applied so far
    ProjectorMode mode;

    static constexpr uint32_t kFired = 1u << 0;
    static constexpr uint32_t kFiller = 1u << 1;
    static constexpr uint32_t kValid = 1u << 4;
    static constexpr uint32_t kForever = 0xffffffffu;
};

// A pending single-mode request of the infrared exposure control.
struct ProjectorAERequest {
    uint32_t strobeType = 8;  // 8: none
    uint16_t exposure = 0;    // us, the pulse width
    uint16_t frameRate = 0;
    uint16_t analogGain = 0;
};

// The capture filter's own fields that the projector control reads and writes; they outlive it.
struct ProjectorFrame {
    ProjectorMode* metaMode;     // the current frame metadata's projector mode
    uint32_t* metaExposure;      // the current frame metadata's projector exposure word, us
    uint32_t* exposureInEffect;  // the sensor's exposure, us; all ones when unknown
    const int32_t* frameCount;   // negative before the first frame
};

class CProjectorControl {
public:
    static constexpr uint32_t kModeCount = 64;
    static constexpr uint32_t kFillerIndex = 64;
    static constexpr uint32_t kSequenceEnd = 64;

    // Mode-update request flags.
    static constexpr uint32_t kNoParameters = 1u << 31;
    static constexpr uint32_t kKeepAttributes = 1u << 30;
    static constexpr uint32_t kSetSlot = 1u << 29;
    static constexpr uint32_t kAttributeMask = 0xffffff;
    // Entry attributes.
    static constexpr uint32_t kLoopStart = 0x4000 | 0x8000;
    static constexpr uint32_t kLoopEndBit = 0x2000;
    static constexpr uint32_t kLoopBack = 0xa000;
    // Current placeholders and width placeholders of a mode update.
    static constexpr uint32_t kKeepWord = 0xffffffffu;
    static constexpr uint32_t kMaxCurrent = 0xcafe;
    static constexpr uint32_t kCalCurrent = 0xca1b;
    static constexpr uint32_t kCalHalfWidth = 0xca1c;

    static constexpr uint32_t kPrintModeUpdates = 1u << 1;
    static constexpr uint32_t kPrintTables = 1u << 2;
    static constexpr uint32_t kDefaultFlags = 0x400;

    struct Slot {
        uint16_t mode = kSequenceEnd;
        uint16_t repeat = 0;
    };

    CProjectorControl(CStrobeDriver* driver, ProjectorSensorPort* sensor,
                      const ProjectorFrame& frame)
        : m_driver(driver), m_sensor(sensor), m_frame(frame) {}

    void ProjectorReset();
    void ProjectorInit();
    void ProjectorRelease();
    int ProjectorSpecGet(ProjectorSpec* spec);
    void ProjectorLUTUpdate(ProjectorMode* mode, uint32_t index, uint32_t repeat);
    // Capture command 143: `count` mode indices and their repeats.
    void ProjectorSequenceSet(const uint16_t* modes, const uint16_t* repeats, uint32_t count);
    void ProjectorSeqCreate(bool arm);
    void ProjectorBuildCtrlTbl();
    void ProjectorCtrlUpdate(std::vector<IRProjectorControl> table, uint32_t length);
    void ProjectorControl();
    // The driver's outputs: `action` is handed to the driver when switching on; switching off
    // puts it in standby (kept programmed unless `action` is the switch-off request 6).
    void ProjectorDeviceControl(bool on, uint32_t action);
    // Property 0x509: the filler frames before each pattern frame, plus one; 0 is ignored.
    void DarkFramesSet(uint32_t value);

    // State the neighbouring parts of the projector control share.
    uint32_t projectorFlags = kDefaultFlags;
    uint32_t runState = 0;
    uint32_t controlLength = 0;
    uint32_t controlIndex = 0;
    uint8_t armed = 0;
    uint8_t darkFrames = 0;
    std::array<Slot, kModeCount> sequence{};
    ProjectorAERequest request{};
    uint32_t coldLevel = 255;
    ProjectorSpec spec{};
    // Entries 0-63, the filler entry, then the current-control record.
    std::vector<IRProjectorControl> modeTable;
    IRProjectorControl* currentControl = nullptr;
    // `controlLength` entries and the transition entry.
    std::vector<IRProjectorControl> controlTable;
    uint32_t tambourState = 255;
    uint32_t logLevel = 0;

private:
    class Guard;
    void RefreshSpec();
    void ApplyGroup(const ProjectorMode& from, ProjectorMode& into, uint32_t group,
                    ProjectorMode& caller);
    uint32_t ResolveCurrent(uint32_t word, uint32_t group) const;
    void SwitchOff();
    uint32_t NextIndex(const IRProjectorControl& applied);
    void PrintTables() const;

    CStrobeDriver* m_driver;
    ProjectorSensorPort* m_sensor;
    ProjectorFrame m_frame;
    std::unique_ptr<CMutex> projectorLock;
};
