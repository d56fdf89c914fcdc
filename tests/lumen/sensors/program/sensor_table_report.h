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
    kSensorTableFound = 1,      // the list walked: `status` 0 when the row's probe answered
                                // (1 none, 3 another)
    kSensorTableStreaming = 2,  // `config` set up and streaming at its frame length
    kSensorTableExposed = 3,    // an exposure and a gain asked in `config`
    kSensorTableDone = 4,       // every configuration run
    kSensorTableFailed = 5,     // a call of `config` answered `status`
    kSensorTableOperated = 6,   // the host's operation `op` answered `status`
};

// What the host asks of a found sensor, in its order, before any configuration is run.
enum eSensorTableOperation : uint32_t {
    kSensorTableKey = 1,        // `PublicKeySet` with `key`'s first `length` bytes and `nonce`
    kSensorTableFile = 2,       // `SecureBootSeqSet` with `length` bytes at `at` of the files
    kSensorTableConfigure = 3,  // `ConfigSet(at)`
    kSensorTableStart = 4,      // `StreamingStart`
    kSensorTableKeyGet = 5,     // `PublicKeyGet` into `length` bytes (at most 128)
    kSensorTableTofBank = 6,    // the depth module's bank `at` given a valid image of salt
                                // `length`, with the engine's check
    kSensorTableSetUp = 7,      // what the row's configuration needs before it streams
    kSensorTableMemory = 8,     // `length` bytes of the module memory from `at` read from the
                                // sensor, copied into the files' buffer
};

struct sSensorTableOperation {
    uint32_t kind;  // eSensorTableOperation
    uint32_t at;
    uint32_t length;
};
static_assert(sizeof(sSensorTableOperation) == 12);

inline constexpr size_t kSensorTableOperationsMax = 8;
// The program's buffer for the host's boot files.
inline constexpr size_t kSensorTableFilesBytes = 256 * 1024;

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
    // The host's operations, then, when `configure` is not 0, the configurations; the
    // operations' key, and the address and size of the program's buffer for their files.
    uint32_t configure;
    uint32_t operationCount;
    uint32_t op;  // the operation posted
    sSensorTableOperation operations[kSensorTableOperationsMax];
    uint32_t keyGot;  // the bytes `kSensorTableKeyGet` answered into
    int32_t health;   // the health check once streaming, where the row reports it; else 0
    uint64_t nonce;
    uint8_t key[64];
    uint64_t files;
    uint32_t filesBytes;
    uint32_t memoryBytes;  // the bytes `kSensorTableMemory` copied
};
static_assert(sizeof(sSensorTableReport) == 280);
static_assert(offsetof(sSensorTableReport, frameTimeUs) == 40);
static_assert(offsetof(sSensorTableReport, operations) == 88);
static_assert(offsetof(sSensorTableReport, nonce) == 192);
static_assert(offsetof(sSensorTableReport, files) == 264);
