#include "sim/core/bare_core.h"

#include <memory>
#include <utility>

#include "sim/core/chip.h"
#include "sim/core/native_core.h"

namespace sim {
namespace {

// The entry is a plain function: the body and its end reach it here.
std::function<void()> g_body;
bool g_returned = false;

}  // namespace

bool RunOnBareCore(std::function<void()> body, Time limit, const std::function<void(Bus&)>& map) {
    g_body = std::move(body);
    g_returned = false;
    Chip chip;
    Bus& bus = chip.AddBus("core");
    if (map)
        map(bus);
    auto& core = static_cast<NativeCore&>(
        chip.AddCore(std::make_unique<NativeCore>("unit", chip.clock(), bus)));
    core.Boot(Firmware{.name = "unit", .entry = [] {
                           g_body();
                           g_returned = true;
                       }});
    chip.RunFor(limit, [&] { return core.stopped(); });
    return g_returned;
}

}  // namespace sim
