/*
 * Assembles the simulated chip around a firmware image and plays the host's side of it. The
 * constructor chooses the memory layout, maps RAM and device windows on the bus, joins the
 * interrupt lines and starts a service that re-arms itself on the chip's clock. That service sends
 * the init data once, after the kit's handshake, and then gives the host driver its turn. Driver
 * events go out through the kit's mailbox, and the firmware's replies on the message endpoint
 * collect in `messages_`.
 */
#include "sim/host/gpu/raster_board.h"

#include "gpu/image/raster_image.h"
#include "platform/arithmetic.h"
#include "sim/host/gpu/host_part.h"
#include "sim/host/kit/core_timer.h"

namespace sim::gpu {

namespace {

namespace image = raster_image;
using namespace raster::abi;

// The interrupt controller's lines of the GPU's interrupt and the QIC's event.
constexpr uint32_t kGpuLine = 0;
constexpr uint32_t kQicLine = 4;
// The host's memory: the kit's endpoints' buffers first, then the GPU driver's regions.
constexpr uint64_t kKitSize = 0x0010'0000;

// On the emulated core one block holds the firmware's RAM with the host's memory directly behind
// it. HostMemory and the constructor's second window both count on that order, with the host's
// part starting at kRamSize.
Ram& FirmwareRam(Chip& chip, bool native) {
    if (native)
        return chip.AddRam("raster", image::kRamSize, image::kRamBase);
    return chip.AddRam("raster", image::kRamSize + image::kHostMemorySize);
}

std::span<uint8_t> HostMemory(Ram& ram, Ram* hostRam) {
    if (hostRam)
        return {hostRam->data(), hostRam->size()};
    return {ram.data() + image::kRamSize, image::kHostMemorySize};
}

FirmwareView ViewOf(bool native) {
    if (native)
        return {};
    return {.memory = HostPart::kBase, .registers = HostPart::kBase};
}

}  // namespace

// Members are built in the order the class declares them, which this list depends on: `host` takes
// spans of `ram` and `hostRam`, `gpu` takes `trellis`, and `kit` takes the wrapper's mailbox,
// `shared` and `kitArena`.
RasterBoard::RasterBoard(Chip& chip, Bus& bus, Core& core, bool native)
    : chip(chip),
      bus(bus),
      core(core),
      native(native),
      ram(FirmwareRam(chip, native)),
      hostRam(native ? &chip.AddRam("host", image::kHostMemorySize, image::kHostMemoryBase)
                     : nullptr),
      wrapper(core.interrupt()),
      trellis(chip.clock()),
      gpu(chip.clock(), trellis),
      sleepStatus(Window::kSleepStatus, "sleep-status", &trellis),
      shared(bus),
      kitArena("kit host", image::kHostMemoryBase, kKitSize),
      kit(chip.clock(), wrapper.mailbox(), shared, kitArena,
          sim::host::kit::KitHost::Options{.sharedMailbox = true}),
      host(HostMemory(ram, hostRam), image::kHostMemoryBase, BusMap{}, kKitSize, ViewOf(native)) {
    if (hostRam) {
        bus.MapRam(image::kRamBase, ram);
        bus.MapRam(image::kHostMemoryBase, *hostRam);
    } else {
        bus.MapRam(image::kRamBase, ram, 0, image::kRamSize);
        bus.MapRam(image::kHostMemoryBase, ram, image::kRamSize, image::kHostMemorySize);
    }
    bus.Map(image::kWrapperBase, image::kWrapperBlockSize, wrapper);
    const BusMap map;
    bus.Map(map.gpu, Gpu::kSize, gpu);
    bus.Map(map.trellis, Trellis::kSize, trellis);
    bus.Map(map.mtr, Window::kSize, mtr);
    bus.Map(map.preInactive, Window::kSize, preInactive);
    bus.Map(map.sensors, Window::kSize, sensors);
    bus.Map(map.sleepStatus, Window::kSize, sleepStatus);
    bus.Map(map.qic, Window::kSize, qic);
    mtr.SetQic(&qic);

    auto& icu = wrapper.controller();
    // The watchers pass on both levels, so a line that drops also drops at the controller.
    gpu.line().Watch([&icu](bool high) { icu.line(kGpuLine).Set(high); });
    qic.line().Watch([&icu](bool high) { icu.line(kQicLine).Set(high); });
    nativeTimer = sim::host::kit::WireCoreTimer(core, icu);

    host.Build();
    host.send = [this](uint64_t payload) { kit.Send(kEndpointInts, payload); };
    host.resetGpu = [this] { gpu.Reset(); };
    kit.OnMessage([this](const sim::host::kit::MailboxMessage& m) {
        if (m.fromFirmware && m.endpoint == kEndpointMessages)
            messages_.push_back(m.payload);
    });
    Serve();
}

RasterBoard::~RasterBoard() {
    // The pending event captures `this` and sits in the chip's clock, which the board does not
    // own. Zero means that none is pending.
    if (service_ != 0)
        chip.clock().Cancel(service_);
}

void RasterBoard::PatchLoaderValues(sim::host::PatchBay& bay) {
    // PatchBay::Set refuses a value whose size differs from the record's, so the types of these
    // constants matter as much as their values.
    bay.Set(platform::FourCC("PTPB"), image::kTableArea);
    bay.Set(platform::FourCC("PTPS"), image::kTableAreaSize);
    bay.Set(platform::FourCC("PTVB"), image::kTableAreaVirtual);
}

bool RasterBoard::Ready() const {
    return host.Get<uint32_t>(host.status() + status::kReady.offset) == 1;
}

// The host's driver looks at its rings every 20 µs.
void RasterBoard::Serve() {
    service_ = chip.clock().After(Microseconds(20), [this] {
        // Cleared first because this event has fired; the Serve call at the end stores the next
        // one.
        service_ = 0;
        if (!initSent_ && kit.handshakeDone())
            SendInitData();
        host.Service();
        Serve();
    });
}

// The boot has built the upper region's tables by now: the host hangs its part there, then
// names its regions.
void RasterBoard::SendInitData() {
    // Set before the send, so later ticks do not repeat it. If the mailbox is full, the kit queues
    // the message itself.
    initSent_ = true;
    if (!native) {
        HostPart part(bus, host.Allocate(HostPart::kTableBytes, HostPart::kTableBytes));
        const HostPart::Block blocks[] = {{.bus = image::kHostMemoryBase, .registers = false},
                                          {.bus = BusMap{}.gpu, .registers = true}};
        part.Map(image::kTableArea, blocks);
    }
    // The type is widened to 64 bits before the shift, which would otherwise be done in 32 bits.
    kit.Send(kEndpointMessages,
             (host.InitDataMessage() & kAddressMask) | uint64_t{initType} << kTypeShift);
}

std::string RasterBoard::LogText() {
    std::string text;
    // Fetches the lines still waiting in the firmware's log before the text is put together. The
    // three sources follow one another and are not merged by time.
    host.DrainLog();
    for (const std::string& line : host.log)
        text += "log: " + line + "\n";
    for (const auto& line : kit.systemLog())
        text += line.text + "\n";
    if (const auto& crash = kit.crashLog())
        text += "crash: " + crash->message + "\n";
    return text;
}

}  // namespace sim::gpu
