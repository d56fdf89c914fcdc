#include "kit/devices/spi.h"

namespace {

constexpr Register32 kControl{0x00};
constexpr uint32_t kReset = 0xc;
constexpr Register32 kInterval{0x3c};

uint64_t cycles(uint64_t microseconds, uint64_t hertz) {
    return microseconds * hertz / 1000000;
}

void write_interval(plx_dev_spi& spi) {
    spi.registers().Write(kInterval, static_cast<uint32_t>(cycles(spi.interval_us, spi.clock_b)));
}

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument b) {
    plx_dev_spi& spi = *static_cast<plx_dev_spi*>(device);
    switch (code) {
    case PLX_DEV_INIT:
        if (PLX_status status = PLX_dev_map_registers(device))
            return status;
        PLX_lock_init(&spi.lock);
        write_interval(spi);
        return PLX_OK;
    case PLX_DEV_RESET: {
        plx_lock_guard guard(spi.lock);
        spi.registers().Write(kControl, kReset);
        return PLX_OK;
    }
    case PLX_DEV_WAKE:
        write_interval(spi);
        return PLX_OK;
    case PLX_SPI_BUILD_DESCRIPTOR:
        if (!a.value || !b.value)
            return PLX_BAD_ARGUMENT;
        return plx_spi_build_descriptor(spi, *a.as<const PLX_spi_parameters*>(),
                                        b.as<PLX_spi_descriptor*>());
    default:
        return plx_dev_control_rest<PLX_dev_method_table>(device, code, a, b);
    }
}

}  // namespace

PLX_METHOD_TABLE PLX_dev_method_table plx_dev_spi_methods{.control = control};

PLX_status plx_spi_build_descriptor(const plx_dev_spi& spi, const PLX_spi_parameters& p,
                                    PLX_spi_descriptor* out) {
    uint32_t configuration;
    switch (p.mode) {
    case 0:
        configuration = 0x40000;
        break;
    case 1:
        if (p.lanes != 1 && p.lanes != 4 && p.lanes != 8)
            return PLX_BAD_ARGUMENT;
        configuration = p.lanes << 17 | 0x1fa0;
        break;
    case 2:
        configuration = 0x40040;
        break;
    default:
        return PLX_BAD_ARGUMENT;
    }
    switch (p.word_size) {
    case 8:
        break;
    case 16:
        configuration |= 0x8000;
        break;
    case 32:
        configuration |= 0x10000;
        break;
    default:
        return PLX_BAD_ARGUMENT;
    }
    if (p.clock > 1 || p.option_a > 1 || p.option_b > 1)
        return PLX_BAD_ARGUMENT;
    if (!p.flag_a)
        configuration |= 0x2000;
    if (p.flag_b)
        configuration |= 0x80000;
    if (p.clock == 0)
        configuration |= 0x4000;
    if (p.option_a)
        configuration |= 4;
    if (p.option_b)
        configuration |= 2;
    if (p.flag_c)
        configuration |= 1;
    configuration |= 0x18;

    const uint32_t selected = p.clock == 0 ? spi.clock_a : spi.clock_b;
    *out = {};
    out->words[0] = configuration;
    out->words[1] = spi.descriptor_flag ? 1 : 3;
    out->words[2] = p.divider ? selected / p.divider : 0;
    out->words[4] = static_cast<uint32_t>(cycles(p.delay_a_us, spi.clock_b));
    out->words[7] = static_cast<uint32_t>(cycles(p.delay_b_us, spi.clock_b));
    return PLX_OK;
}
