// A module's calibration memory is outside input: whatever the blocks hold and whatever sizes
// the driver read, decoding reads nothing outside them, refuses every size but its family's, and
// leaves the work space clear. The blocks are copied into allocations of exactly their size.
// A decoded unit then programs the phase-pixel gain and crosstalk blocks, at a stabiliser shift,
// object distance and binning taken from the input; every gain stays a 10-bit field.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

}  // namespace

// Input: a descriptor byte, the two block sizes (u16 each, little-endian), then the gain block's
// bytes and the crosstalk block's bytes, zeros where the input runs out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t pick = data[0];
    const uint32_t gainSize = data[1] | uint32_t{data[2]} << 8;
    const uint32_t xtalkSize = data[3] | uint32_t{data[4]} << 8;
    data += 5;
    size -= 5;
    // Exact-size blocks, so that the address sanitizer sees a read past either one.
    auto exactGain = std::make_unique<uint8_t[]>(gainSize ? gainSize : 1);
    auto exactXtalk = std::make_unique<uint8_t[]>(xtalkSize ? xtalkSize : 1);
    const size_t g = std::min<size_t>(gainSize, size);
    std::memcpy(exactGain.get(), data, g);
    std::memcpy(exactXtalk.get(), data + g, std::min<size_t>(xtalkSize, size - g));
    PDAF::SensorDescr descr =
        *PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(pick % PDAF::kSensorDescrCount));
    if (pick >= 0xF0)
        descr.id = static_cast<PDAF::SensorID>(static_cast<int8_t>(pick));  // not a table
    auto unit = std::make_unique<PDAF::SensorUnit>();
    std::memset(unit.get(), 0xA5, sizeof *unit);
    const bool decoded = PDAF::SensorUnit::Decode(descr, exactGain.get(), gainSize,
                                                  exactXtalk.get(), xtalkSize, *unit);
    const PDAF::SensorUnit::BlockSizes format = PDAF::SensorUnit::FormatOf(descr);
    Check(decoded == (format.gain != 0 && gainSize == format.gain && xtalkSize == format.xtalk));
    Check(IsZero(unit->scratch, sizeof unit->scratch));
    if (!decoded) {
        Check(IsZero(unit.get(), sizeof *unit));
        return 0;
    }
    // The settings of the frame: the last bytes of the input, when there are enough of them.
    if (size < 8 || descr.id < 0 || descr.id >= PDAF::kSensorDescrCount)
        return 0;
    const uint8_t* tail = data + size - 8;
    const int32_t bin = 1 + (tail[0] & 1);
    const PDAF::Sensor sensor{&descr, unit.get(), 0, 0, descr.sizeX, descr.sizeY, bin, bin};
    PDAF::ISP::PDP::Input in{};
    in.crop = {0, 0, descr.sizeX, descr.sizeY};
    in.binX = in.binY = bin;
    in.phaseWeights = tail[0] & 2;
    in.blackLevel = static_cast<int16_t>(tail[1] << 8);
    in.oisX = static_cast<int16_t>(tail[2] | tail[3] << 8);
    in.oisY = static_cast<int16_t>(tail[4] | tail[5] << 8);
    in.distance = static_cast<int16_t>(tail[6] | tail[7] << 8);
    in.enable = in.distanceEnable = in.oisEnable = 1;
    auto pdp = std::make_unique<PDAF::ISP::PDP>();
    pdp->Gen(sensor, in);
    for (int n = 0; n < 4 * PDAF::ISP::PDP::kTableWords; n++)
        Check((pdp->table[n] >> 20) == 0);
    auto fpx = std::make_unique<PDAF::ISP::FPX>();
    fpx->Gen(sensor, {0, 0, bin, bin, 1, 1});
    return 0;
}
