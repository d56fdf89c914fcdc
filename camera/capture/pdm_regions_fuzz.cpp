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
#include "kfx/testing/FuzzBytes.h"

namespace {

const PDAF::SensorDescr* const kTables[] = {
    &PDAF::SENSORDESCR_QZ_IMX343_1X1HVC, &PDAF::SENSORDESCR_XJ_IMX353_2X1HHC,
    &PDAF::SENSORDESCR_VQ_VD56G0_1x1HV,  &PDAF::SENSORDESCR_ZK_IMX403_1X1HVD,
    &PDAF::SENSORDESCR_QJ_IMX405_2X1HHC, &PDAF::SENSORDESCR_JX_IMX503_1X1HVD,
    &PDAF::SENSORDESCR_ZV_IMX714_2X1HVC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    PDAF::Sensor sensor{};
    sensor.descr = kTables[in.Take<uint8_t>() % std::size(kTables)];
    sensor.windowX = in.Take<int32_t>();
    sensor.windowY = in.Take<int32_t>();
    sensor.windowWidth = in.Take<int32_t>();
    sensor.windowHeight = in.Take<int32_t>();
    sensor.binningX = in.Take<int8_t>();
    sensor.binningY = in.Take<int8_t>();
    const auto stacks = in.Take<uint64_t>();
    const bool withRect = in.Take<uint8_t>() & 1;
    const sBTRect rect{in.Take<int32_t>(), in.Take<int32_t>(), in.Take<uint32_t>(),
                       in.Take<uint32_t>()};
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
