#pragma once

// The chip around the kit's boot image on one core: RAM for the firmware and the host, the
// processor wrapper with its interrupt controller, the mailbox, the test port, and the host's side
// of the system endpoints.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/core/chip.h"
#include "sim/devices/kit/core_registers.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/kit/mailbox.h"
#include "sim/devices/kit/wrapper.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/patch_bay.h"
#include "sim/host/shared_memory.h"
#include "tests/kit/boot/device/test_port.h"

namespace kit_boot {

// The image of a granule: kit_boot16 or kit_boot4.
std::string ImageName(uint32_t page_shift);
std::filesystem::path ImagePath(uint32_t page_shift);
std::filesystem::path ImagePath(const std::string& image);

// Away from where the image was linked.
constexpr uint64_t kLoadedElsewhere = kRamBase + 0x0200'0000;

struct Board {
    // `native_entry` is what a native core runs in place of the image.
    Board(sim::Chip& chip, sim::Bus& bus, sim::Core& core, void (*native_entry)());

    void Boot(uint32_t page_shift, uint64_t load_address);
    // Another image of the boot firmware, by name, with the loader's values edited by `patch`.
    void Boot(const std::string& image, uint64_t load_address,
              const std::function<void(sim::host::PatchBay&)>& patch = nullptr);
    std::optional<uint64_t> Reported(uint32_t code) const;

    sim::Core& core;
    void (*nativeEntry)();
    sim::Ram& ram;
    sim::kit::ProcessorWrapper wrapper;
    sim::kit::Mailbox mailbox;
    sim::RegisterFile secondBlock;
    sim::kit::CoreRegisters coreBlock;
    TestPort port;
    std::unique_ptr<sim::kit::GenericTimer> nativeTimer;
    sim::host::SharedMemory shared;
    sim::host::Arena arena;
    sim::host::kit::KitHost host;
};

}  // namespace kit_boot
