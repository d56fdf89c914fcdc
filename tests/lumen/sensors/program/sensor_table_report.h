#pragma once

// What the sensor table's program and the host say to each other, one step at a time, in one
// record on the framework heap whose address goes out on "TERMINAL". The host names a row and its
// board; the program posts each step and waits until the host has taken it: the host lets the
// sensor run the frames a step needs and holds what the sensor latched against the report. After
// a row's last step the program waits for the next row.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kSensorTableMarker = 0x53454E54;
inline constexpr char kSensorTableAnnouncement[] = "SENSOR TABLE: report at ";

enum eSensorTableStep : uint32_t {
    kSensorTableWaiting = 0,
    kSensorTableFound = 1,      // the list walked and the boot given: `status` 0 when the row's
                                // probe answered (1 none, 3 another) and took its boot (4 up)
    kSensorTableStreaming = 2,  // `config` set up and streaming at its frame length
    kSensorTableExposed = 3,    // an exposure and a gain asked in `config`
    kSensorTableDone = 4,       // every configuration run
    kSensorTableFailed = 5,     // a call of `config` answered `status`
};

struct sSensorTableReport {
    uint32_t marker;
    // The host's: the row, its board's identifier, and how many rows it has given so far.
    uint32_t row;
    uint32_t boardId;
    uint32_t given;
    // The program's last step and the host's last taken.
    uint32_t posted;
    uint32_t taken;
    uint32_t step;  // eSensorTableStep
    int32_t config;
    int32_t status;
    uint32_t configCount;
    // The driver's frame time, µs, and the configuration's line and pixel clock.
    float frameTimeUs;
    uint32_t lineLength;
    uint32_t pixelClock;
    // The exposure asked, in the driver's shutter units, its fine part and the gain code.
    uint32_t exposure;
    uint32_t fine;
    int32_t gainCode;
    uint32_t withLength;  // the exposure went with the frame length
    uint32_t timed;       // the sensor can show the configuration's timing
    int32_t entry;        // the list entry that answered
    // The host's, for a sensor that boots before it is configured: its key and its boot file
    // (none when `bootLength` is 0).
    uint8_t bootKey[64];
    uint32_t bootLength;
    uint8_t boot[256];
};
static_assert(sizeof(sSensorTableReport) == 400);
static_assert(offsetof(sSensorTableReport, frameTimeUs) == 40);
static_assert(offsetof(sSensorTableReport, boot) == 144);
