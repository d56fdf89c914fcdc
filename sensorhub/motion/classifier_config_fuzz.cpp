// The host's on-body configuration is outside input: any 77 bytes must configure or disable the
// decision, no bin limit may take a band past the spectrum, and every result must be a state the
// host knows. Bytes past the record are the feature-3 samples of the windows.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kit/firmware.h"
#include "sensorhub/motion/LogisticDecision.h"

namespace {
int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "vigil-motion-fuzz"};
}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(QVLogisticConfiguration))
        return 0;
    QVLogisticConfiguration c;
    std::memcpy(&c, data, sizeof c);
    data += sizeof c;
    size -= sizeof c;

    QVDecisionFeatures features;
    QVLogisticModel model;
    model.configure(c, features);
    for (uint32_t b : features.bins)
        if (b > 127)
            std::abort();

    // Spectra of exactly 128 bins on the heap, so that a read past them is caught.
    std::unique_ptr<float[]> sum(new float[128]), y(new float[128]);
    for (int i = 0; i < 128; ++i)
        sum[i] = static_cast<float>(i % 7), y[i] = static_cast<float>(i % 3);
    QVAxisWindow x, yy, z;
    for (int i = 0; i < 256; ++i)
        x.push(size ? 0.01f * static_cast<float>(data[i % size]) : 0), yy.push(0), z.push(-1);
    const QVSpectralWindow window{0, 100, 256, &x, &yy, &z};
    for (int round = 0; round < 40; ++round) {
        features.computeFeatures(window, nullptr, y.get(), nullptr, sum.get());
        const QVLogisticResult r =
            model.decide(features.feature1, features.feature2, features.feature3);
        if (r.state != 0 && r.state != 1 && r.state != 3)
            std::abort();
        if (r.decision > 1)
            std::abort();
    }

    return 0;
}
