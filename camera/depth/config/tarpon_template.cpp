#include "camera/depth/config/tarpon_template.h"

#include "camera/depth/config/extracted_preset.h"

namespace {

// Port control words of the six ports the template uses.
constexpr uint32_t kPortControls[] = {0x74, 0x78, 0x80, 0x84, 0x88, 0x8C};
constexpr uint32_t kPortControlDefault = 0x100;

// The view pre-scalers: mode 1, 640 x 480 in, 1024 x 768 out (step 1.6 in 16.16).
constexpr uint32_t kViewPreControl = 0x20000001;
constexpr uint32_t kViewPreInput = 0x000EFA7F;
constexpr uint32_t kViewPreOutput = 0x002FF3FF;
constexpr uint32_t kViewPrePhase = 0x3FFD9697;
constexpr uint32_t kViewPreStep = 0x14000;
constexpr uint32_t kViewPreUnitTap = 0x40000;
// The template's polyphase tables sample the cubic kernel half a phase in.
constexpr double kTemplatePhaseOffset = 0.5;

constexpr uint32_t Window(uint32_t minimum, uint32_t maximum) {
    return maximum << 16 | minimum;
}

}  // namespace

void PresetTarpon(DepthRegisterWords& r) {
    for (uint32_t offset : kPortControls)
        r.Write(offset, kPortControlDefault);

    for (unsigned v = 0; v < 2; ++v) {
        const uint32_t base = ViewPreBase(v);
        r.Write(base + 0x00, kViewPreControl);
        r.Write(base + 0x04, kViewPreInput);
        r.Write(base + 0x08, kViewPreOutput);
        r.Write(base + 0x0C, kViewPrePhase);
        r.Write(base + 0x10, kViewPrePhase);
        r.Write(base + 0x14, kViewPreStep);
        r.Write(base + 0x18, kViewPreStep);
        for (uint32_t tap = 0x2C; tap <= 0x58; tap += 4)
            r.Write(base + tap, tap == 0x2C || tap == 0x3C ? kViewPreUnitTap : 0);
        FillViewPrePolyphase(r, v, kTemplatePhaseOffset);
    }

    r.Write(ViewDrBase(0), 0x3FE18702);
    r.Write(ViewDrBase(1), 0x3FE38702);
    r.WriteHalf(0x01824, 7);

    r.Write(0x090B8, 0x017F01FF);  // RG 512 x 384
    r.Write(0x17000, 0x000C70A3);  // Rfv
    r.Write(0x17008, 0x00EF0199);  // 410 x 240
    r.Write(0x19000, 0x00007023);  // Rgs
    r.Write(0x19008, 0x00EF013F);  // 320 x 240
    r.Write(0x16000, 3);           // Dxc

    r.Write(0x15000, 0xB00);  // Gms
    r.Write(0x15004, 600);
    r.Write(0x15020, Window(10, 400));
    r.Write(0x15024, Window(10, 300));

    r.Write(0x1B010, 0x21);  // S2d
    r.Write(0x1B038, 1);
    r.Write(0x1E000, 1);  // RmaHead
    r.Write(0x1E004, 0xD536);
    r.Write(0x18000, 0x010C0804);
    r.Write(0x18004, 0x1C181410);
}
