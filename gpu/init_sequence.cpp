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
    gpu_.Write(gpu::kSlotSelect[0], 0x100u);
    gpu_.Write(Register64{0x14D28}, 0x8860);
    gpu_.Write(Register64{0x14870}, 0xE7F00300);
    gpu_.Write(Register64{0x14868}, 0x60020);
    gpu_.Write(Register64{0x14878}, 0xF0D00000);
    {
        Locked lock(port_, Lock::kScheduler);
        gpu_.Write(Register64{0x12000}, 0x100);
        gpu_.Write(Register64{0x13000}, 0x100);
        for (uint32_t k = 0; k < 21; k++) {
            gpu_.Write(Register64{0x12100 + 8ull * k},
                       Config64({config::kClusterRegisters[0] + 8 * k}));
            gpu_.Write(Register64{0x13100 + 8ull * k},
                       Config64({config::kClusterRegisters[1] + 8 * k}));
        }
    }
    gpu_.Write(Register32{0x14C58}, 0u);
    SetBits(gpu_, 0x12020, 1ull << 56);
    gpu_.Write(gpu::kSlotSelect[1], 0x100u);
    gpu_.Write(Register32{0x10010}, 0x88u);
    gpu_.Write(Register64{0x100B8}, 0x8860);
    gpu_.Write(gpu::kSlotSelect[2], 0x100u);
    gpu_.Write(Register64{0x1A458}, 0x8860);
    gpu_.Write(Register64{0x10218}, control_.Get(control::kGpuTimeBase) & ((1ull << 40) - 1));
    const uint32_t f = Config32(config::kArbitrationFlags);
    auto bit = [&](uint32_t n) -> uint64_t { return (f >> n) & 1; };
    gpu_.Write(Register64{0x17140}, 0x101000100010007ull |
                                        (bit(4) ? 0x10003000300ull : 0x10001000300ull) |
                                        bit(6) << 41 | bit(7) << 57);
    gpu_.Write(Register64{0x17148},
               (bit(1) ? 0x101031403010101ull : 0x101031401010101ull) | bit(0) << 57);
    gpu_.Write(Register64{0x17150}, bit(5) ? 0x307030103070307ull : 0x307010103070307ull);
    gpu_.Write(Register64{0x17158}, bit(8) ? 0x301030703070307ull : 0x101030703070307ull);
    gpu_.Write(Register64{0x17160}, bit(3) ? 0x309030103070307ull : 0x309010103070307ull);
    gpu_.Write(Register64{0x17168}, 0x308030803080308ull);
    gpu_.Write(Register64{0x17170}, 0x100);
    gpu_.Write(Register64{0x17178}, 0x30701010101ull | (f & 0x200) | bit(10) << 25);
    gpu_.Write(Register64{0x17180}, 0x10103090309ull);
    for (uint32_t t = 0; t < 3; t++) {
        gpu_.Write(gpu::kSlotSelect[t], 0x100u);
        gpu_.Write(gpu::kCounterFilter[t], 0x3FFF0000u);
    }
    SetBits(gpu_, gpu::kCounterControl.offset, 0x18);
    // The host's masked register list, bounded by its room in the status region.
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
        if (!reported && now - start > uint64_t{limitUs} * 24) {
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
        if ((reported || limitUs == 0) && recovering_ && !ignoreRecovery)
            return false;
        if (!reported && recovering_ && !ignoreRecovery)
            return false;
        value = read();
        if ((value & mask) == expected)
            break;
    }
    if (reported)
        Log("PIO poll%s%s finally succeeded after %uus [type:%d reg:0x%x value:0x%x max:%uus]",
            from, name, static_cast<uint32_t>((port_.Ticks() - start) / 24), wide ? 1 : 0,
            static_cast<uint32_t>(offset), static_cast<uint32_t>(expected), limitUs);
    return true;
}

}  // namespace raster
