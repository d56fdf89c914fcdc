// The GPU's power estimator: the voltages and leakage of the current p-state and temperature
// programmed into the GPU, which then counts the energy the power controllers work from.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/data/estimator_configuration.h"
#include "gpu/raster.h"
#include "gpu/registers.h"
#include "platform/arithmetic.h"

namespace raster {

using namespace abi;

namespace {
constexpr Register64 kDynamic{0x10EC0}, kLeakage{0x10F70}, kMode{0x10EC8}, kControl{0x10ED0};
constexpr uint64_t kCalibration = 0x10F20;

// The exponent is the float nearest 0.2, so this is a fifth root: Q(1000) is 1, and D(1000) is
// 13421.773.
double Q(double v) {
    return std::pow(v / 1000.0, 0.2000000029802322);
}
double D(double v) {
    return v * 0.013421773 * v * Q(v);
}
// Negative results become 0 before the cast, so a negative term adds no bits to the packed
// register words.
uint64_t Unsigned(double v) {
    return platform::SaturateCast<uint64_t>(v < 0 ? 0.0 : v);
}
}  // namespace

// Reads the high half on both sides of the low one and retries until both agree, so a carry
// between the reads cannot mix two values. Going from 0x1FFFFFFFF to 0x200000000, high 1 with low
// 0 is rejected because the second high read gives 2.
uint64_t Raster::ReadPair(RegisterBlock block, uint64_t low, uint64_t high) {
    uint32_t h = block.Read(Register32{high});
    for (;;) {
        const uint32_t l = block.Read(Register32{low});
        const uint32_t again = block.Read(Register32{high});
        if (again == h)
            return uint64_t{h} << 32 | l;
        h = again;
    }
}

// Steps: 0 baseline, 1 start, 2 new p-state, 3 new temperature, 4 stop.
uint32_t Raster::Estimator(uint32_t step) {
    if (power_.Get(power::kEstimatorPresent) == 0 || !PowerManaged())
        return 0;
    const RegisterBlock t = windows_[window::kTrellis];
    const uint32_t s = power_.Get(power::kCurrentPstate) & 0xF;
    const double v = Config32(config::kVoltage.At(s)), v2 = Config32(config::kVoltage2.At(s));
    sStateRecord record;
    std::memcpy(&record, config_.data() + config::kStateRecords + 32 * s, sizeof(record));
    const double f = record.factor, f2 = record.factor2;
    // P-states below the threshold give the second rail its own field at bit 16; for the others
    // its leakage is added to the first rail's, using the first voltage.
    const bool second = s < Config32(config::kEstimatorThreshold);
    auto leakage = [&] {
        // The word is read as signed, so 0xFFFFFFFB is -5 and counts as 0, not as a huge
        // temperature.
        const double temperature =
            std::max<int32_t>(0, static_cast<int32_t>(power_.Get(power::kSocTemperature)));
        const double leak1 = power_.Get(power::kLeakage[0]), leak2 = power_.Get(power::kLeakage[1]);
        double i = leak1 * 0.03746495 * std::exp(v * 0.0011283023 + temperature * 0.027894473);
        uint64_t e = 0;
        if (!second)
            i += leak2 * 0.012091409 * std::exp(v * 0.0033241252 + temperature * 0.021101402);
        else if (v2 != 0 && f2 != 1)  // A second rail without a voltage or a factor adds nothing.
            e = Unsigned(f *
                         (leak2 * 0.025137544 *
                          std::exp(v2 * 0.0014071588 + temperature * 0.029945618)) /
                         v2 / 0.004 / (f2 - 1))
                << 16;
        // A zero voltage would divide by zero, so the low field is then 0.
        gpu_.Write(kLeakage, e | (v != 0 ? Unsigned(f * i / v / 0.004) : 0));
    };
    switch (step) {
    case 0:
        estimatorBase_[0] = ReadPair(t, 0x14020, 0x14024);
        estimatorBase_[1] = ReadPair(t, 0x14028, 0x1402C);
        return 0;
    case 1:
    case 2: {
        uint32_t b = status_.Get(status::kEstimatorBias);
        // 0 selects the default 15; other values are clamped, so 5 gives 13 and 30 gives 21. Each
        // step up doubles the field at bit 32.
        b = b == 0 ? 15 : std::clamp<uint32_t>(b, 13, 21);
        const uint64_t dynamic =
            Unsigned(D(v)) | (second ? Unsigned((f2 - 1) * D(v2)) << 16 : 0) |
            Unsigned(std::ldexp(1.0, static_cast<int>(b)) * 0.004 / 1e7 * v * v * Q(v)) << 32;
        gpu_.Write(kDynamic, dynamic);
        leakage();
        // A p-state change refreshes only the voltage-dependent registers and leaves the energy
        // counts running.
        if (step == 2)
            return 0;
        for (const auto& r : data::kEstimatorConfiguration)
            gpu_.Write(Register64{r.reg}, r.value);
        // A pending calibration is copied once into the power block, from which this and later
        // starts load it.
        if (power_.Get(power::kCalibrationPending) != 0) {
            power_.Set(power::kCalibrationPending, 0u);
            for (uint32_t k = 0; k < 8; k++)
                power_.Set<uint64_t>(power::kCalibration + 8 * k,
                                     status_.Get<uint64_t>(status::kCalibration + 8 * k));
        }
        for (uint32_t k = 0; k < 8; k++)
            gpu_.Write(Register64{kCalibration + 8ull * k},
                       power_.Get<uint64_t>(power::kCalibration + 8 * k));
        gpu_.Write(kMode, (gpu_.Read(kMode) & ~0x1Full) | 7);
        gpu_.Write(kControl, gpu_.Read(kControl) | 5);
        // The counters continue from the totals saved by step 0 or 4, and energySeen_ starts level
        // with them.
        gpu_.Write(Register64{gpu::kEnergyLow[0].offset}, estimatorBase_[0]);
        gpu_.Write(Register64{gpu::kEnergyLow[1].offset}, estimatorBase_[1]);
        energySeen_ = estimatorBase_;
        t.Write(trellis::kEstimatorEnable, (t.Read(trellis::kEstimatorEnable) & ~0xFFu) | 1);
        // Only a completed start returns 4; every other path returns 0.
        return 4;
    }
    case 3:
        leakage();
        return 0;
    case 4:
        // The enable byte is cleared before the totals are saved for the next start.
        t.Write(trellis::kEstimatorEnable, t.Read(trellis::kEstimatorEnable) & ~0xFFu);
        estimatorBase_[0] = ReadPair(gpu_, gpu::kEnergyLow[0].offset, gpu::kEnergyHigh[0].offset);
        estimatorBase_[1] = ReadPair(gpu_, gpu::kEnergyLow[1].offset, gpu::kEnergyHigh[1].offset);
        return 0;
    default:
        return 0;
    }
}

}  // namespace raster
