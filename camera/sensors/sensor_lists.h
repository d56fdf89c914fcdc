#pragma once

// The candidate drivers of each camera channel. A channel's connectivity record names its list;
// boards without one use the general list. Discovery asks each entry's probe in turn, from the
// entry that answered last time, and the first that recognises its device builds the driver.

#include <cstddef>
#include <cstdint>
#include <span>

class CImageSensor;
class CNVStorageEEPROM;
class CObject;
class CSensorTuningParam;
class CSMBusController;
struct sSensorModuleDeviceData;

namespace camera_probe {

using SensorProbe = CImageSensor* (*)(CSMBusController* bus, const char* name, CObject* parent,
                                      const sSensorModuleDeviceData* moduleData,
                                      uint8_t moduleConfig, uint64_t channel);
using TuningFactory = CSensorTuningParam* (*)(const char* name, CObject* parent);

struct sSensorListEntry {
    SensorProbe probe;
    TuningFactory tuning;
};
static_assert(sizeof(sSensorListEntry) == 16);

// A sensor that the host asks for by id, on the placeholder bus: the probe receives a zeroed
// module data block that carries the id, and the id itself.
using FakeSensorProbe = CImageSensor* (*)(CSMBusController* bus, const char* name, CObject* parent,
                                          const sSensorModuleDeviceData* moduleData,
                                          uint8_t moduleConfig, uint64_t channel,
                                          uint32_t sensorId);
struct fakeSensorDetection {
    FakeSensorProbe probe;
    TuningFactory tuning;
};
static_assert(sizeof(fakeSensorDetection) == 16);
extern const fakeSensorDetection _fakeSensorArray[];

// Each list ends with an entry whose two pointers are null.
extern const sSensorListEntry _sensorArray[];
extern const sSensorListEntry _sensorArrayQ352Wide[];
extern const sSensorListEntry _sensorArrayV8xWide[];
extern const sSensorListEntry _sensorArrayV93Wide[];
extern const sSensorListEntry _sensorArrayV93FCAM[];
extern const sSensorListEntry _sensorArrayQ352Front[];
extern const sSensorListEntry _sensorArrayQ352SWide[];
extern const sSensorListEntry _sensorArrayQ352Finch[];
extern const sSensorListEntry _sensorArrayV8xTele[];
extern const sSensorListEntry _sensorArrayV8xFront[];
extern const sSensorListEntry _sensorArrayEcams[];
extern const sSensorListEntry _sensorArrayV8xSWide[];
extern const sSensorListEntry _sensorArrayV8xFinch[];
extern const sSensorListEntry _sensorArrayV8xGannet[];

// A module EEPROM's probe: its driver, or null when the chip does not answer. The drivers are no
// framework objects, so the name and the parent are not kept. Discovery tries them in order, each
// list being the same for every channel; the list ends with a null probe.
using StorageProbe = CNVStorageEEPROM* (*)(CSMBusController* bus, const char* name,
                                           CObject* parent);
extern const StorageProbe _nvStorageArray[];

// The lens actuators' lists are camera/actuators/actuator_lists.h, the strobes'
// camera/illumination/strobe/strobe_list.h.

// The entries before the end mark.
std::span<const sSensorListEntry> Entries(const sSensorListEntry* list);

// Calls `probe` on the entries from `start`, wrapping after the last, until one answers or the
// walk is back at `start`. Answers the entry that answered, or -1; `start` outside the list (an
// empty one included) starts at the first.
template <typename Probe>
int Walk(const sSensorListEntry* list, size_t start, Probe probe) {
    const std::span<const sSensorListEntry> entries = Entries(list);
    if (entries.empty()) {
        return -1;
    }
    const size_t first = start < entries.size() ? start : 0;
    for (size_t k = 0; k < entries.size(); k++) {
        const size_t index = (first + k) % entries.size();
        if (probe(entries[index])) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

}  // namespace camera_probe
