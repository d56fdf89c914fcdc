#pragma once

// The sensor update queue. An exposure result is cut into one unit per kind of setting, and the
// units meant for one frame travel together as a set: one FIFO per kind, unit k of every set in
// FIFO k, and a fixed pool of unit records behind them. At each start of frame the capture filter
// peeks at the head set, applies it and takes it out. The earlier capture generation shares it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/records/illumination.h"
#include "kfx/core/containers.h"
#include "kfx/os/heap.h"

enum eUpdateUnitID : uint32_t {
    UPDATE_UNIT_HDR_RATIO = 0,
    UPDATE_UNIT_EXPOSURE = 1,
    UPDATE_UNIT_FRAME_LENGTH = 2,
    UPDATE_UNIT_ANALOG_GAIN = 3,
    UPDATE_UNIT_FRAME_META = 4,
    UPDATE_UNIT_BRACKET_META = 5,
    UPDATE_UNIT_FOCUS = 6,
    UPDATE_UNIT_PROJECTOR = 7,
    UPDATE_UNIT_TRIGGER_INFO = 8,
    UPDATE_UNIT_EMPTY = 0xFFFF,
};
inline constexpr size_t kUpdateUnitKinds = 9;
inline constexpr size_t kUpdateQueueDepth = 64;

// The frame's exposure description: what the frame metadata takes when the set is applied.
// Gains are 8.8, times pixel clocks, lengths lines.
struct sUpdateFrameMeta {
    uint16_t analogGain;
    uint16_t sensorDigitalGain;
    uint16_t digitalGain;
    uint16_t sifrAnalogGain;
    uint16_t sifrSensorDigitalGain;
    uint16_t sifrDigitalGain;
    uint32_t sifrBlend;
    uint32_t exposureScale[3];
    uint16_t binningGain;
    uint16_t hdrRatio;
    uint32_t frameLength;
    uint32_t sifrReadoutOffset;
    uint32_t exposure;
    uint32_t sifrExposure;
    uint16_t evMinusRatio;  // At least 256.
    uint8_t reserved58[2];
    uint32_t biasAux;
    uint32_t manualAux;
    uint16_t flags;
    uint8_t reserved70[2];
    uint64_t eit;
    uint16_t frameIndex;
    uint8_t bracketFrame;
    uint8_t isFirstBracket;
    uint8_t bracketIndex;
    uint8_t isLastBracket;
    uint8_t bracketParamFlag;
    uint8_t sifrOption;
    uint32_t sifrSkipRatio;
    union {
        ProjectorMode projector;
        struct {
            uint32_t type;
            uint32_t secondType;
            uint32_t value;
            uint32_t secondValue;
        } strobe;
    } illumination;
    uint32_t sequenceAux;
    uint32_t aeModeCopy;
    uint16_t referenceEitRatio;
    uint8_t splitPDActive;
    // The frame's place in an exposure sequence: 1 first, 2 between, 4 last; 0 outside one.
    uint8_t sequencePosition;
    uint32_t ispGain;
    float gainCapFactor;
    uint32_t gainCapWord;
};

struct sUpdateBracketMeta {
    uint8_t mode;  // 0xFF: none.
    uint8_t subMode;
    uint8_t drop;
    uint8_t bracketFrame;
    uint8_t capture;
    uint8_t reserved5[3];
    uint32_t targetRatio;
    uint32_t secondTargetRatio;
    uint16_t evDelta;
    uint8_t bracketParamFlag;
    uint8_t illuminated;
    uint8_t notify;
};

// The values that `UpdateUnitInsert` takes through its first pointer, by kind: the hdr ratio
// (a uint16_t), the two integration times, the frame length (a uint32_t), the two analogue
// gains, the frame index (a uint16_t), a bracket's bytes, and a strobe's words or a projector
// record.
struct sUpdateExposureTimes {
    uint32_t time;
    uint32_t secondTime;
};
static_assert(sizeof(sUpdateExposureTimes) == 8);
struct sUpdateAnalogGains {
    uint16_t gain;
    uint16_t secondGain;
    uint32_t sifrSkipRatio;
};
static_assert(sizeof(sUpdateAnalogGains) == 8);
struct sUpdateBracketBytes {
    uint8_t drop;
    uint8_t mode;
    uint8_t bracketFrame;
    uint8_t capture;
    uint8_t illuminated;
};
static_assert(sizeof(sUpdateBracketBytes) == 5);
struct sUpdateStrobeWords {
    uint32_t exposure;
    uint32_t type;
    uint32_t value;
};
static_assert(sizeof(sUpdateStrobeWords) == 12);

struct sUpdateProjector {
    uint32_t mode;  // 1: strobe words; 0: a projector record.
    union {
        sUpdateStrobeWords strobe;
        ProjectorMode projector;
    };
};

struct sUpdateTriggerInfo {
    uint8_t phase;   // 1: applied at the sensor's frame sync; 0: at frame processing.
    uint8_t repeat;  // Put back at the tail after it is applied.
    uint8_t reserved2[2];
    uint32_t strobeType;
};

struct sUpdateUnit {
    uint32_t id;  // eUpdateUnitID
    uint8_t reserved4[4];
    union {
        uint16_t hdrRatio;
        struct {
            uint32_t time;
            uint32_t secondTime;
            uint8_t splitPD;
        } exposure;
        struct {
            uint32_t lines;
            uint32_t sifrReadoutOffset;
        } frameLength;
        sUpdateAnalogGains analogGain;
        sUpdateFrameMeta frameMeta;
        sUpdateBracketMeta bracketMeta;
        uint16_t focusPosition;
        sUpdateProjector projector;
        sUpdateTriggerInfo trigger;
        uint8_t payload[184];
    };
};
static_assert(sizeof(sUpdateUnit) == 192);
static_assert(sizeof(sUpdateFrameMeta) <= 184);

// Unit k of a set is the set's unit of kind k.
using sUpdateSet = std::array<sUpdateUnit*, kUpdateUnitKinds>;

class CImageCaptureMultiQ : public CHeapAllocated {
public:
    CImageCaptureMultiQ(int count, int depth);
    virtual ~CImageCaptureMultiQ();
    CImageCaptureMultiQ(const CImageCaptureMultiQ&) = delete;
    CImageCaptureMultiQ& operator=(const CImageCaptureMultiQ&) = delete;

    // The storage could be had.
    bool Valid() const;

    // One empty unit of every kind; the trigger unit takes `phase`, and kind 8 when it is set.
    // False, with nothing taken, when the pool is short.
    bool UpdateFetchFromPool(sUpdateSet& set, bool phase);
    void UpdateReturn(sUpdateSet& set);
    // False, with nothing queued, when a queue is full.
    bool UpdatePut(const sUpdateSet& set);
    // 1, or 0 as soon as a queue is empty (the queues before it have then given up their head).
    int UpdateGet(sUpdateSet& set);
    // 1, or 0 when a queue is empty (its entry is then null).
    int UpdatePeek(sUpdateSet& set) const;
    void UpdateFlush();
    // The number of queued sets.
    size_t UpdateQueueSize() const;
    size_t FreeUnits() const { return m_pool.Count(); }

    // Writes a value into the unit of `kind` of the set `position` sets behind the head. 1 when
    // done, 0 when there is no such set.
    virtual int UpdateUnitInsert(const void* a, const void* b, const void* c, int position,
                                 eUpdateUnitID kind) {
        return 0;
    }

protected:
    size_t m_count;
    HeapArray<sUpdateUnit> m_units;
    CFifo m_pool;
    HeapArray<CFifo*> m_queues;
};

// The queue that the capture filters build: it fills units in place.
class CImageCaptureAEMultiQ : public CImageCaptureMultiQ {
public:
    using CImageCaptureMultiQ::CImageCaptureMultiQ;
    int UpdateUnitInsert(const void* a, const void* b, const void* c, int position,
                         eUpdateUnitID kind) override;
};
