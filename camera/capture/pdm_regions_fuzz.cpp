// The applied sensor region that the host's crops give the capture, over the read-out window and
// binning of any sensor with phase pixels, and any number of exposures in the frame: whatever
// their values, the sensor interface gets at most 16 regions, written from the first entry on and
// nothing after them, with no undefined behaviour on the way.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "camera/capture/pdm_regions.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

const PDAF::SensorDescr* const kTables[] = {
    &PDAF::SENSORDESCR_QZ_IMX343_1X1HVC, &PDAF::SENSORDESCR_XJ_IMX353_2X1HHC,
    &PDAF::SENSORDESCR_VQ_VD56G0_1x1HV,  &PDAF::SENSORDESCR_ZK_IMX403_1X1HVD,
    &PDAF::SENSORDESCR_QJ_IMX405_2X1HHC, &PDAF::SENSORDESCR_JX_IMX503_1X1HVD,
    &PDAF::SENSORDESCR_ZV_IMX714_2X1HVC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PDAF::Sensor sensor{};
    sensor.descr = kTables[Take<uint8_t>(data, size) % std::size(kTables)];
    sensor.x = Take<int32_t>(data, size);
    sensor.y = Take<int32_t>(data, size);
    sensor.width = Take<int32_t>(data, size);
    sensor.height = Take<int32_t>(data, size);
    sensor.binX = Take<int8_t>(data, size);
    sensor.binY = Take<int8_t>(data, size);
    const auto stacks = Take<uint64_t>(data, size);
    const bool withRect = Take<uint8_t>(data, size) & 1;
    const sBTRect rect{Take<int32_t>(data, size), Take<int32_t>(data, size),
                       Take<uint32_t>(data, size), Take<uint32_t>(data, size)};
    CSensorInterface::PDMParams p{};
    const int64_t area = PhaseDetectionRegions(sensor, stacks, withRect ? &rect : nullptr, p);
    if (area < 0)
        std::abort();
    bool ended = false;
    for (size_t i = 0; i < std::size(p.config); i++) {
        const bool on = (p.config[i] & 1) != 0;
        if (on && ended)
            std::abort();  // a gap between the regions
        if (!on && (p.config[i] | p.position[i] | p.size[i]) != 0)
            std::abort();  // an entry past the regions holds values
        ended = ended || !on;
    }
    return 0;
}
