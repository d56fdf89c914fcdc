// What reaches the phase-detection filter from the host: command frames of any id, length and
// payload (properties, windows, focus-now records, debug flags), and the host's windows and weights
// that become the user rectangle. Whatever their bytes, the filter must stay free of undefined
// behaviour, refuse what it cannot take, and keep every channel's report in thousandths.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/focus/pdaf/filter/CPDAF.h"
#include "kfx/core/CIOObject.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

using kfx::testing::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> heap = [] {
        std::vector<unsigned char> memory(8 << 20);
        _kfxHeapInit(memory.data(), memory.size());
        return memory;
    }();
    Bytes in{data, size};
    // Without a kernel the filter has no task: the handlers run here, as its task would run them.
    CPDAF* filter = new CPDAF("PDAF", nullptr, 122, 6);
    static PDAF::SensorUnit unit{};
    for (int frames = in.Take<uint8_t>() % 12; frames > 0 && !in.Empty(); frames--) {
        const uint8_t id = in.Take<uint8_t>();
        const size_t bytes = in.Take<uint8_t>() % (kCmdParamBytes + 8);
        uint8_t params[kCmdParamBytes + 8] = {};
        in.Fill(params, bytes);
        if (id % 16 == CPDAF::kCmdConfigure && bytes >= 24) {
            // The sensor record comes from the sensor driver, never from the host: its pointers
            // are the driver's.
            PDAF::Sensor s{};
            std::memcpy(&s.x, params + 32, sizeof s - 16);
            s.descr = PDAF::SensorDescr::Get(static_cast<PDAF::SensorID>(params[30] % 8));
            s.unit = params[31] & 1 ? &unit : nullptr;
            std::memcpy(params + 16, &s, sizeof s);
        }
        const unsigned long rc = filter->RunCommand(id % 16, bytes, params);
        if (id % 16 >= CPDAF::kCmdCount && rc == 0)
            std::abort();
    }
    sPDAFNormalizedRect rects[16];
    uint8_t weights[16];
    in.Fill(rects, sizeof rects);
    in.Fill(weights, sizeof weights);
    filter->setUserDefinedROI(in.Take<uint8_t>() % 8, rects, weights, false);
    for (size_t ch = 0; ch < CPDAF::kChannels; ch++) {
        const PDAF::Channel* c = filter->channel(ch);
        if (!c)
            continue;
        const PDAF::ChannelOutput o = c->getOutput();
        for (const PDAF::Rect& r : o.roiRects)
            if (r.x < 0 || r.y < 0 || r.width > 1000 || r.height > 1000)
                std::abort();
    }
    delete filter;
    return 0;
}
