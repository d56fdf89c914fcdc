// The register state that every power-up brings the GPU to: the host's register program, then the
// firmware's fixed sequence; and the register poll that every register wait uses.

#include <cstdio>

#include "gpu/abi/init_data.h"
#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

using namespace abi;

namespace {
void SetBits(RegisterBlock gpu, uint64_t offset, uint64_t bits) {
    gpu.Write(Register64{offset}, gpu.Read(Register64{offset}) | bits);
}
}  // namespace

void Raster::InitSequence() {
    resetGeneration_++;
    sInitData init;
    std::memcpy(&init, initData_.data(), sizeof(init));
    uint64_t at = init.registerProgram;
    for (uint32_t n = 0; at != 0 && n < 4096; n++, at += sizeof(sRegisterProgramEntry)) {
        const uint8_t* p = port_.Host(at, sizeof(sRegisterProgramEntry));
        if (p == nullptr)
            break;
        const auto e = Snapshot<sRegisterProgramEntry>(p);
        if (e.type == 0)
            break;
        switch (e.type) {
        case 1:
            gpu_.Write(Register32{e.offset}, static_cast<uint32_t>(e.value));
            break;
        case 2:
            gpu_.Write(Register64{e.offset}, e.value);
            break;
        case 3:
            gpu_.Write(Register64{e.offset}, e.value >> (e.shift & 63));
            break;
        default:
            // The host's program is wrong here: say so and go on with the next entry.
            Log("GVFAInitSequence unknown seq type %u", e.type);
            break;
        }
    }
    FixedSequence();
}

namespace {

// The fixed writes of the power-up sequence that depend on nothing: after selecting all slots of
// a data master (0x100 to its slot select), its registers take these values.
struct FixedWrite {
    int32_t master;  // Its slot select gets 0x100 first; -1: none.
    uint64_t reg;
    uint64_t value;
    bool wide;
};
constexpr FixedWrite kTaSetUp[] = {
    {0, 0x14D28, 0x8860, true},
    {-1, 0x14870, 0xE7F00300, true},
    {-1, 0x14868, 0x60020, true},
    {-1, 0x14878, 0xF0D00000, true},
};
constexpr FixedWrite kRenderAndComputeSetUp[] = {
    {1, 0x10010, 0x88, false},
    {-1, 0x100B8, 0x8860, true},
    {2, 0x1A458, 0x8860, true},
};
// The arbitration words: base values, and for each the flag bit of configuration 0x3E0 that
// swaps in its alternative.
struct ArbitrationWord {
    uint64_t reg;
    uint64_t plain, alternative;
    int32_t flag;  // -1: always plain.
};
constexpr ArbitrationWord kArbitrationWords[] = {
    {0x17140, 0x101000100010007ull | 0x10001000300ull, 0x101000100010007ull | 0x10003000300ull, 4},
    {0x17148, 0x101031401010101ull, 0x101031403010101ull, 1},
    {0x17150, 0x307010103070307ull, 0x307030103070307ull, 5},
    {0x17158, 0x101030703070307ull, 0x301030703070307ull, 8},
    {0x17160, 0x309010103070307ull, 0x309030103070307ull, 3},
    {0x17168, 0x308030803080308ull, 0x308030803080308ull, -1},
    {0x17170, 0x100, 0x100, -1},
    {0x17178, 0x30701010101ull, 0x30701010101ull, -1},
    {0x17180, 0x10103090309ull, 0x10103090309ull, -1},
};
constexpr uint64_t kClusterBase[2] = {0x12000, 0x13000};
constexpr uint32_t kClusterWords = 21;
constexpr Register64 kIndirectAddress{0x1EC10}, kIndirectData{0x1EC18};

void FixedWrites(RegisterBlock gpu, std::span<const FixedWrite> writes) {
    for (const FixedWrite& w : writes) {
        if (w.master >= 0)
            gpu.Write(gpu::kSlotSelect[w.master], 0x100u);
        if (w.wide)
            gpu.Write(Register64{w.reg}, w.value);
        else
            gpu.Write(Register32{w.reg}, static_cast<uint32_t>(w.value));
    }
}

}  // namespace

// Sets bits of a register reached through the indirect port.
void Raster::SetIndirect(uint64_t reg, uint64_t bits) {
    gpu_.Write(kIndirectAddress, 0x100000000000ull | reg);
    gpu_.Write(kIndirectData, gpu_.Read(kIndirectData) | bits);
}

void Raster::FixedSequence() {
    // The data masters' control registers and the arbitration control.
    const uint32_t variant = Config32(config::kVariant);
    if (variant == 1 || variant == 2) {
        for (uint32_t t = 0; t < 3; t++) {
            gpu_.Write(gpu::kSlotSelect[t], 0x100u);
            SetBits(gpu_, gpu::kControl[t].offset, 1ull << 33 | (variant == 2 ? 1ull << 32 : 0));
        }
    }
    const uint32_t arbitration = Config32(config::kArbitration);
    if (arbitration & 1) {
        gpu_.Write(gpu::kArbitrationControl, 0x600);
    } else {
        ProgramWeights();
        static constexpr uint64_t kControl[4] = {0x2AA7F4, 0xAA7F4, 0x2027F4, 0x27F4};
        gpu_.Write(gpu::kArbitrationControl, kControl[(arbitration >> 1) & 3]);
        SetBits(gpu_, gpu::kArbitrationApply.offset, 1);
    }
    if (Config32(config::kPipeSelectEnable) != 0) {
        gpu_.Write(Register32{0x11000}, 0x100u);
        SetBits(gpu_, 0x110A0, 1u << 4);
    }
    gpu_.Write(gpu::kSlotSelect[0], 0x100u);
    if (Config32(config::kTaFieldEnable) != 0) {
        const uint64_t v = gpu_.Read(Register64{0x10020});
        gpu_.Write(Register64{0x10020}, (v & ~(0xFull << 10)) | 0x1000);
    }
    FixedWrites(gpu_, kTaSetUp);
    // The two cluster blocks, from the configuration.
    {
        Locked lock(port_, Lock::kScheduler);
        for (uint32_t c = 0; c < 2; c++) {
            gpu_.Write(Register64{kClusterBase[c]}, 0x100);
            for (uint32_t k = 0; k < kClusterWords; k++)
                gpu_.Write(Register64{kClusterBase[c] + 0x100 + 8ull * k},
                           Config64({config::kClusterRegisters[c] + 8 * k}));
        }
    }
    gpu_.Write(Register32{0x14C58}, 0u);
    SetBits(gpu_, 0x12020, 1ull << 56);
    if (Config32(config::kIndirectEnable) != 0)
        SetIndirect(0x1B020, 0x70);
    if (Config32(config::kClusterBit42) != 0)
        SetBits(gpu_, 0x12020, 1ull << 42);
    SetIndirect(0x13028, 0x1000000 | (Config32(config::kHangDetection) != 0 ? 2 : 0));
    // The second GPU control block, when the host maps it.
    if (const RegisterBlock b = windows_[window::kControlBlock2]; b.valid()) {
        auto merge = [&](uint64_t at, uint32_t keep, uint32_t set) {
            b.Write(Register32{at}, (b.Read(Register32{at}) & keep) | set);
        };
        merge(window::kControl2Flags.offset, ~0u, 0x5);
        b.Write(Register32{96}, Config32(config::kControlBlock2Word));
        merge(128, 0xC000C000u, 0xEA0155u);
        merge(132, 0xC000C000u, 0x1000071u);
        merge(120, 0xC0C0C0C0u, 0x180A151Fu);
        merge(44, ~0x7F00u, 0x3C00u);
        merge(48, ~0x7F00u, 0);
    }
    FixedWrites(gpu_, kRenderAndComputeSetUp);
    {
        const uint64_t v = gpu_.Read(Register64{0x16420});
        gpu_.Write(Register64{0x16420},
                   (v & ~(1ull << 24)) | uint64_t{Config32(config::kRenderBit24) & 1} << 24);
    }
    if (const uint32_t tuning = Config32(config::kComputeTuning)) {
        const uint64_t v = gpu_.Read(Register64{0x1A820});
        gpu_.Write(Register64{0x1A820}, (v & ~0xF0ull) | uint64_t{tuning & 0xF} << 4);
    }
    gpu_.Write(Register64{0x10218}, control_.Get(control::kGpuTimeBase) & ((1ull << 40) - 1));
    gpu_.Write(Register64{0x16858}, Config32(config::kBufferControl));
    const uint32_t f = Config32(config::kArbitrationFlags);
    for (const ArbitrationWord& w : kArbitrationWords) {
        uint64_t value = w.flag >= 0 && (f >> w.flag & 1) ? w.alternative : w.plain;
        if (w.reg == 0x17140)
            value |= uint64_t{f >> 6 & 1} << 41 | uint64_t{f >> 7 & 1} << 57;
        if (w.reg == 0x17148)
            value |= uint64_t{f & 1} << 57;
        if (w.reg == 0x17178)
            value |= (f & 0x200) | uint64_t{f >> 10 & 1} << 25;
        gpu_.Write(Register64{w.reg}, value);
    }
    // Status word 0x8A40 asks for the counter hardware here; its bits also name the arbitration
    // fields that the progress checks override (progress.cpp). The set-up reads the word only,
    // touches none of those registers, and leaves the host's counter ring and its bookkeeping to
    // the counters' own enable.
    if (status_.Get(status::kFieldOverrides) != 0) {
        Locked lock(port_, Lock::kScheduler);
        SetUpCounterHardware();
    }
    for (uint32_t t = 0; t < 3; t++) {
        gpu_.Write(gpu::kSlotSelect[t], 0x100u);
        gpu_.Write(gpu::kCounterFilter[t], 0x3FFF0000u);
    }
    SetBits(gpu_, gpu::kCounterControl.offset, 0x18);
    SetBits(gpu_, 0x15200, 1ull << 16);
    ApplyMaskedRegisters();
}

// The host's masked register list, bounded by its room in the status region.
void Raster::ApplyMaskedRegisters() {
    uint32_t count = status_.Get(status::kMaskedRegisterCount);
    if (count > status::kMaskedRegisterCapacity)
        count = status::kMaskedRegisterCapacity;
    for (uint32_t k = 0; k < count; k++) {
        const auto m = Snapshot<sMaskedRegister>(status_.At(status::kMaskedRegisters + 24 * k, 24));
        const uint64_t old = gpu_.Read(Register64{m.offset});
        gpu_.Write(Register64{m.offset}, (old & ~m.mask) | (m.mask & m.value));
    }
}

bool Raster::Poll(RegisterBlock block, uint64_t offset, uint64_t expected, uint64_t mask,
                  uint32_t limitUs, const char* caller, bool ignoreRecovery, bool wide) {
    auto read = [&] {
        return wide ? block.Read(Register64{offset}) : block.Read(Register32{offset});
    };
    const uint64_t start = port_.Ticks();
    uint64_t value = read();
    if ((value & mask) == expected)
        return true;
    bool reported = false;
    const char* from = caller ? " from " : "";
    const char* name = caller ? caller : "";
    char text[200];
    for (;;) {
        const uint64_t now = port_.Ticks();
        if (limitUs != 0 && !reported && now - start > uint64_t{limitUs} * 24) {
            reported = true;
            std::snprintf(text, sizeof(text),
                          "PIO poll%s%s timeout after %uus [type:%d reg:0x%x expected:0x%x "
                          "got:0x%x max:%uus]",
                          from, name, static_cast<uint32_t>((now - start) / 24), wide ? 1 : 0,
                          static_cast<uint32_t>(offset), static_cast<uint32_t>(expected),
                          static_cast<uint32_t>(value), limitUs);
            if (Config32(config::kFatalPolls) != 0)
                port_.Abort(text);
            Log("ERROR: %s, continue wait", text);
        }
        // Only a wait that has outlived its limit, or one without a limit, gives way to a
        // recovery.
        if ((reported || limitUs == 0) && recovering_ && !ignoreRecovery)
            return false;
        value = read();
        if ((value & mask) == expected)
            break;
    }
    if (reported)
        Log("PIO poll%s%s finally succeeded after %uus [type:%d reg:0x%x value:0x%x max:%uus]",
            from, name, static_cast<uint32_t>((port_.Ticks() - start) / 24), wide ? 1 : 0,
            static_cast<uint32_t>(offset), static_cast<uint32_t>(value), limitUs);
    return true;
}

}  // namespace raster
