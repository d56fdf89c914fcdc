#pragma once

// The rows of the one timing table as the firmware side runs them: where discovery finds each
// sensor (the probe list that its board wires to its channel, or the fake-attach path for the
// host's id), what it needs before it streams, and which of its timing the sensor can show.

#include <cstddef>
#include <cstdint>

#include "camera/sensors/sensor_lists.h"

class CImageSensor;
class CSMBusController;
struct sSensorTableOperation;
struct sCIspTofBankConfig;

struct sSensorTableRow {
    const char* name;
    const camera_probe::sSensorListEntry* list;  // null for a fake-attached sensor
    const char* channel;
    uint32_t fakeId = 0;    // the host's id of a fake-attached sensor
    uint32_t platform = 0;  // the platform the board reports; 0 none
    int entry = -1;         // the list entry that answers, where the row says; -1 any
    bool powerOn = false;   // powered once found
    // What a configuration needs before it streams; 0 when done.
    int (*configured)(CImageSensor&) = nullptr;
    bool health = false;  // reports its health check once streaming
    bool exposed = true;  // takes an exposure and a gain
    // Takes its frame length only with an exposure update, its frame-length update doing nothing.
    bool lengthWithExposure = false;
    // The configurations whose timing the sensor can hold against the driver's; all if null.
    bool (*timed)(int config) = nullptr;
};

extern const sSensorTableRow kSensorTableRows[];
extern const size_t kSensorTableRowCount;

// The row of `name`; null when there is none.
const sSensorTableRow* SensorTableRowFind(const char* name);

// Finds the row's sensor on `bus` as its board does: its list walked from the first entry on its
// channel, the entry that answered in `entry`; or, for a fake-attached sensor, the fake list on
// the board's placeholder bus. Null when nothing answered or its power-up failed.
CImageSensor* SensorTableFind(const sSensorTableRow& row, CSMBusController& bus, int* entry);

// The frame length of the configuration that `sensor` runs, set as the row's sensor takes it.
int SensorTableFrameLengthSet(const sSensorTableRow& row, CImageSensor& sensor,
                              uint32_t frameLength);

// One of the host's operations on a found sensor (sensor_table_report.h) but the row's set-up:
// the driver's answer.
// `key` holds 64 bytes and `files` the host's boot files; a file outside `filesBytes` or a key
// longer than 64 bytes is not handed to the driver and answers 1; `kSensorTableKeyGet` answers
// the bytes the sensor's key took.
int SensorTableOperate(CImageSensor& sensor, const sSensorTableOperation& operation, uint8_t* key,
                       uint64_t nonce, uint8_t* files, size_t filesBytes);

// A valid bank of the depth module's transmitter: its spots on the grid with the spacing the
// engine needs, the rest of the bytes made from `salt`.
sCIspTofBankConfig SensorTableTofBank(uint8_t salt);
// Writes `SensorTableTofBank(salt)` to the depth module's bank `bank` with the engine's check:
// the driver's answer; 1 for another sensor or a bank the engine does not have.
int SensorTableTofBankSet(CImageSensor& sensor, uint8_t bank, uint8_t salt);
