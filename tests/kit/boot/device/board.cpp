/*
 * Assembles a one-core board on the caller's chip and bus, then boots a kit image on it. The
 * constructor maps the RAM and devices and routes the mailbox's lines into the wrapper's interrupt
 * controller, so the wiring is in place before Boot can run. Boot turns an image name into a
 * firmware record for the core. What the firmware then writes to the test port is read back
 * through Reported. The core is held by reference and must outlive the board.
 */
#include "tests/kit/boot/device/board.h"

#include "sim/core/native_core.h"
#include "sim/host/kit/core_timer.h"

namespace kit_boot {
namespace {

constexpr uint64_t kMailboxOffset = 0x4000;
constexpr uint64_t kSecondBlockOffset = 0x8000;
constexpr uint64_t kSecondBlockSize = 0x1000;

// Goes by the core's dynamic type, and selects both the RAM's placement and how Boot applies a
// patch.
bool IsNative(const sim::Core& core) {
    return dynamic_cast<const sim::NativeCore*>(&core) != nullptr;
}

}  // namespace

// Only a shift of 12 picks kit_boot4; every other value, 14 included, gives kit_boot16.
std::string ImageName(uint32_t page_shift) {
    return page_shift == 12 ? "kit_boot4" : "kit_boot16";
}

std::filesystem::path ImagePath(uint32_t page_shift) {
    return ImagePath(ImageName(page_shift));
}

std::filesystem::path ImagePath(const std::string& image) {
    return std::filesystem::path(KIT_BOOT_IMAGES) / (image + ".bin");
}

Board::Board(sim::Chip& chip, sim::Bus& bus, sim::Core& core, void (*native_entry)())
    : core(core),
      nativeEntry(native_entry),
      ram(chip.AddRam("ram", kRamSize + kHostRamSize,
                      IsNative(core) ? std::optional(kRamBase) : std::nullopt)),
      wrapper("wrapper", core.interrupt()),
      mailbox("mailbox"),
      secondBlock("mailbox second block"),
      coreBlock("core"),
      port(chip.clock()),
      shared(bus),
      arena("host", kHostRamBase, kHostRamSize),
      host(chip.clock(), mailbox, shared, arena,
           sim::host::kit::KitHost::Options{.sharedMailbox = true}) {
    // One RAM backs both ranges: the firmware's begins at offset 0 and the host's at kRamSize,
    // just past it.
    bus.MapRam(kRamBase, ram, 0, kRamSize);
    bus.MapRam(kHostRamBase, ram, kRamSize, kHostRamSize);
    bus.Map(kWrapperBase, sim::kit::ProcessorWrapper::kSize, wrapper);
    bus.Map(kWrapperBase + kMailboxOffset, sim::kit::Mailbox::kSize, mailbox);
    bus.Map(kWrapperBase + kSecondBlockOffset, kSecondBlockSize, secondBlock);
    bus.Map(kCoreBase, sim::kit::CoreRegisters::kSize, coreBlock);
    bus.Map(kPortBase, kPortSize, port);
    sim::kit::InterruptController& icu = wrapper.controller();
    // The callbacks keep a reference into wrapper, which is declared before mailbox and so is
    // destroyed after it.
    mailbox.inboxWaiting().Watch([&icu](bool high) { icu.wrapperLine(0).Set(high); });
    mailbox.outboxDrained().Watch([&icu](bool high) { icu.wrapperLine(3).Set(high); });
    mailbox.inboxOverflow().Watch([&icu](bool high) { icu.line(101).Set(high); });
    mailbox.inboxUnderflow().Watch([&icu](bool high) { icu.line(102).Set(high); });
    mailbox.outboxOverflow().Watch([&icu](bool high) { icu.line(103).Set(high); });
    mailbox.outboxUnderflow().Watch([&icu](bool high) { icu.line(104).Set(high); });
    nativeTimer = sim::host::kit::WireCoreTimer(core, icu);
}

void Board::Boot(uint32_t page_shift, uint64_t load_address) {
    Boot(ImageName(page_shift), load_address);
}

void Board::Boot(const std::string& image, uint64_t load_address,
                 const std::function<void(sim::host::PatchBay&)>& patch) {
    sim::Firmware firmware{.name = image,
                           .image = ImagePath(image),
                           .entry = nativeEntry,
                           .loadAddress = load_address};
    // For a native core the edits are made here, before it boots.
    if (patch && IsNative(core)) {
        sim::host::PatchBay bay(sim::host::NativePatchBay());
        patch(bay);
    } else if (patch) {
        // Holds its own copy of patch, so it does not depend on the caller's object when it runs.
        firmware.patch = [patch](std::span<uint8_t> bytes) {
            sim::host::PatchBay bay(bytes);
            patch(bay);
        };
    }
    core.Boot(firmware);
}

std::optional<uint64_t> Board::Reported(uint32_t code) const {
    // The newest report wins; nullopt means there was none, as distinct from a reported 0.
    const auto report = port.Last(code);
    return report ? std::optional(report->value) : std::nullopt;
}

}  // namespace kit_boot
