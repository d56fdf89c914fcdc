/*
 * Connects a core's timer output to the interrupt controller, using a separate timer model for the
 * native core and the built-in one otherwise.
 */
#include "sim/host/kit/core_timer.h"

#include "platform/system_registers.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"

namespace sim::host::kit {

std::unique_ptr<sim::kit::GenericTimer> WireCoreTimer(Core& core,
                                                      sim::kit::InterruptController& controller) {
    const auto timer = [&controller](bool high) { controller.timerSource(0).Set(high); };
    if (auto* native = dynamic_cast<NativeCore*>(&core)) {
        // Taken from the emulated core's default options, so both cores report the same identity.
        native->SetSystemRegister(platform::kMainId.encoding(),
                                  emulated::EmulatedCoreOptions{}.identity);
        auto model = std::make_unique<sim::kit::GenericTimer>(core);
        model->output().Watch(timer);
        return model;
    }
    // Unchecked cast: a core that is not native must be an EmulatedCore.
    static_cast<emulated::EmulatedCore&>(core).timerOutput().Watch(timer);
    return nullptr;
}

}  // namespace sim::host::kit
