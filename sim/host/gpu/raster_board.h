#pragma once

// Raster's image on a chip, seen from the host: the firmware's RAM and the host's memory, the
// processor wrapper with its interrupt controller and mailbox, the GPU and its register windows,
// the host's drivers of the kit's system endpoints and of the GPU. The host maps its memory and
// the GPU's windows into its part of the firmware's address space (HostPart) and sends the
// init data once the kit's handshake is done.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/abi/messages.h"
#include "sim/core/bus.h"
#include "sim/core/chip.h"
#include "sim/core/core.h"
#include "sim/devices/gpu/gpu.h"
#include "sim/devices/kit/generic_timer.h"
#include "sim/devices/neural/platform_blocks.h"
#include "sim/host/gpu/host.h"
#include "sim/host/kit/kit_host.h"
#include "sim/host/patch_bay.h"
#include "sim/host/shared_memory.h"

namespace sim::gpu {

class RasterBoard {
public:
    // Maps RAM and the devices on `bus`; `native` places the RAM in place and lets the firmware
    // see memory and registers where the build machine's core has them.
    RasterBoard(Chip& chip, Bus& bus, Core& core, bool native);
    ~RasterBoard();

    // The loader's values of the emulated image: the page-table area, in which the host finds
    // the top table of the firmware's upper region.
    static void PatchLoaderValues(sim::host::PatchBay& bay);

    bool InitSent() const { return initSent_; }
    // The firmware has taken the init data and set its ready flag.
    bool Ready() const;
    // What the firmware has said, for a failure's message: its log, the kit's system log and the
    // crash log's message, a line each.
    std::string LogText();
    // What the firmware sent on gfx_msgs.
    const std::vector<uint64_t>& messages() const { return messages_; }

    Chip& chip;
    Bus& bus;
    Core& core;
    const bool native;
    // The init-data message's type: another one shows what the firmware refuses.
    uint32_t initType = raster::abi::kMsgInitData;

    // Two blocks in place on the build machine's core; one block in two windows on the emulated
    // core, which needs all its RAM in one.
    Ram& ram;
    Ram* hostRam;
    sim::neural::Wrapper wrapper;
    std::unique_ptr<sim::kit::GenericTimer> nativeTimer;
    Trellis trellis;
    Gpu gpu;
    Window mtr{Window::kMtr, "mtr"};
    Window preInactive{Window::kPreInactive, "pre-inactive"};
    Window sensors{Window::kSensors, "sensors"};
    Window sleepStatus;
    Window qic{Window::kQic, "qic"};
    sim::host::SharedMemory shared;
    sim::host::Arena kitArena;
    sim::host::kit::KitHost kit;
    GpuHost host;

private:
    void Serve();
    void SendInitData();

    std::vector<uint64_t> messages_;
    bool initSent_ = false;
    Clock::EventId service_ = 0;
};

}  // namespace sim::gpu
