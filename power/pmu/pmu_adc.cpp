#include "power/pmu/pmu_adc.h"

#include <algorithm>
#include <cstring>

namespace warden {

namespace {

constexpr uint32_t kLogLevel = 3;

constexpr uint32_t kTovraRates[2][8] = {
    {1000, 1000, 2000, 4000, 8000, 16000, 32000, 64000},
    {128000, 128000, 256000, 512000, 1024000, 2048000, 4096000, 8192000},
};
constexpr uint32_t kDialogRates[2][8] = {
    {0, 1000, 2000, 4000, 8000, 16000, 32000, 64000},
    {250000, 500000, 1000000, 2000000, 4000000, 8000000, 16000000, 32000000},
};
constexpr uint32_t kBatteryRates[8] = {0, 1000, 10000, 100000, 1000000, 2000000, 4000000, 8000000};

constexpr uint16_t kBatteryControl = 0x7E0B;
constexpr uint16_t kBatteryData = 0x8200;
constexpr uint8_t kBatteryStop = 0x97, kBatteryRun = 0x87;

constexpr uint8_t kSpecialFirst = 0xEF, kSpecialLast = 0xFE;
// A converter is ready, or has stopped, within a few reads, and the bridge answers a read within
// a few polls: a device that has not after this many has stopped answering, and is given up.
constexpr uint32_t kPollLimit = 1000;

}  // namespace

uint32_t PmuChooseRate(std::span<const uint32_t, 8> table, uint32_t requested) {
    for (uint32_t i = 0; i < 8; ++i) {
        if (table[i] >= requested)
            return i;
    }
    // Beyond the table's top: its top, not the entry after the row.
    return 7;
}

PmuAdc::PmuAdc(const char* name, const char* source_name, Port& port, PmuBus& bus, uint8_t slave,
               std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
               uint32_t line1)
    : name_(name),
      source_name_(source_name),
      port_(port),
      bus_(bus),
      slave_(slave),
      init_(init),
      extra_enable_(extra_enable) {
    sources_[0].line = line0;
    sources_[1].line = line1;
}

uint32_t PmuAdc::LittleEndian(const uint8_t* bytes, size_t length) {
    uint32_t value = 0;
    for (size_t i = length; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

bool PmuAdc::pmu_adc_read_reg(uint16_t address, uint8_t* buffer, size_t length) {
    const PLX_status status = bus_.LongRead(slave_, address, buffer, length);
    if (status == kSpmiParityError) {
        ++parity_errors_;
        port_.Logf(kLogLevel, source_name_,
                   "PMU:%s:SPMI: Ignoring parity error on SPMI long read from id=0x%x "
                   "address=0x%x\n",
                   "pmu_adc_read_reg", slave_, address);
        return false;
    }
    return status == PLX_OK;
}

uint8_t PmuAdc::ReadByte(uint16_t address) {
    uint8_t value = 0;
    pmu_adc_read_reg(address, &value, 1);
    return value;
}

void PmuAdc::pmu_adc_write_reg(uint16_t address, uint8_t value, const char* caller) {
    if (bus_.LongWrite(slave_, address, &value, 1) == kSpmiNak)
        port_.Logf(kLogLevel, source_name_,
                   "PMU:%s:SPMI: Ignoring NAK on SPMI long write to id=0x%x address=0x%x\n", caller,
                   slave_, address);
}

uint32_t PmuAdc::ChooseRate(uint32_t s) {
    PmuSourceConfig& config = *sources_[s].config;
    const auto table = Rates(s);
    const uint32_t i = PmuChooseRate(table, config.rate_us);
    config.rate_us = table[i];
    sources_[s].rate_index = i;
    return i;
}

PLX_status PmuAdc::Start() {
    for (const PmuInitEntry& entry : init_) {
        if (!entry.address)
            break;
        uint8_t value = entry.value;
        if (entry.mask)
            value = uint8_t((ReadByte(entry.address) & ~entry.mask) | entry.value);
        pmu_adc_write_reg(entry.address, value);
    }
    return PLX_OK;
}

PLX_status PmuAdc::Sleep() {
    for (uint32_t s = 0; s < 2; ++s) {
        if (sources_[s].config)
            StopSource(s);
    }
    return PLX_OK;
}

PLX_status PmuAdc::Wake() {
    for (uint32_t s = 0; s < 2; ++s) {
        if (sources_[s].config) {
            Program(s);
            StartSource(s);
        }
    }
    return PLX_OK;
}

PLX_status PmuAdc::Configure(uint32_t s, PmuSourceConfig* config) {
    if (s > 1)
        return PLX_BAD_ARGUMENT;
    if (sources_[s].config)
        StopSource(s);
    sources_[s].config = config;
    if (config) {
        Program(s);
        StartSource(s);
    }
    return PLX_OK;
}

PLX_status PmuAdc::Read(uint32_t s, PmuSample* sample) {
    if (s > 1)
        return PLX_BAD_ARGUMENT;
    if (!sources_[s].config)
        return PLX_NO_OBJECT;
    const uint32_t errors = parity_errors_;
    std::memset(sample, 0, sizeof *sample);
    const PLX_status status = ReadSource(s, sample);
    if (parity_errors_ != errors) {
        // Part of what was read is stale: the sample is dropped, the next one counts.
        sample->count = 0;
    }
    // The sample is acknowledged: the source's line may interrupt again.
    if (sources_[s].line && sources_[s].config->completion)
        port_.EnableLine(sources_[s].line, true);
    return status;
}

void PmuAdc::OnInterrupt(uint32_t s) {
    if (s > 1 || !sources_[s].config)
        return;
    const PmuSourceConfig& config = *sources_[s].config;
    // The line stays high until the sample is read and acknowledged over the bus, which only
    // the telemetry work can do: it is masked until then.
    if (sources_[s].line)
        port_.EnableLine(sources_[s].line, false);
    if (config.completion && config.callback)
        config.callback(config.argument);
}

// Tovra.

namespace {
constexpr TovraAdc::Map kTovraMaps[2] = {
    {{0x2007, 0x2008},
     {0x2008, 0x207E},
     {0x2038, 0x20B0},
     {0x2078, 0x20F0},
     3,
     0x213A,
     0x214E,
     0x20F7,
     0x20F8,
     0x20FA,
     0x20F9,
     0x75,
     0x74},
    {{0x7E07, 0x8000},
     {0x8000, 0x8080},
     {0x81BC, 0x833C},
     {0x81FC, 0x837C},
     4,
     0x7E34,
     0x7E48,
     0x7E11,
     0x7E12,
     0x8418,
     0,
     0x3,
     0x2},
};
}  // namespace

TovraAdc::TovraAdc(Port& port, PmuBus& bus, uint8_t slave, uint32_t layout,
                   std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
                   uint32_t line1)
    : PmuAdc("dev_pmu_adc_tovra", "dev_pmu_adc_tovra", port, bus, slave, init, extra_enable, line0,
             line1),
      map_(kTovraMaps[layout ? 1 : 0]) {}

std::span<const uint32_t, 8> TovraAdc::Rates(uint32_t s) const {
    return std::span<const uint32_t, 8>(kTovraRates[s]);
}

uint32_t TovraAdc::SpecialValue() const {
    return (special_ | (special_ >> 11) << 3) & 0xFF;
}

void TovraAdc::Program(uint32_t s) {
    const PmuSourceConfig& config = *sources_[s].config;
    if (s == 0)
        special_ = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kPmuChannels; ++i) {
        const uint8_t c = config.channels[i];
        if (c == kPmuListEnd) {
            pmu_adc_write_reg(uint16_t(map_.list[s] + count), kPmuListEnd);
            break;
        }
        if (s == 1 || c < kSpecialFirst || c > kSpecialLast) {
            pmu_adc_write_reg(uint16_t(map_.list[s] + count), c);
            ++count;
        } else {
            special_ |= uint32_t(c - kSpecialFirst);
        }
    }
    sources_[s].programmed = count;
    const uint32_t index = ChooseRate(s);
    if (!sources_[s].line) {
        sources_[s].config->completion = false;
        sources_[s].config->callback = nullptr;
    }
    pmu_adc_write_reg(map_.cfg[s], uint8_t(index << 4 | 0x83));
    if (s == 0 && (special_ & 0xF8FF))
        pmu_adc_write_reg(map_.special_rate, uint8_t(config.rate_us / 2000));
}

void TovraAdc::StartSource(uint32_t s) {
    const PmuSourceConfig& config = *sources_[s].config;
    const uint16_t cfg = map_.cfg[s];
    if (sources_[s].line && config.completion) {
        pmu_adc_write_reg(uint16_t(cfg + map_.enable_offset), 1);
        pmu_adc_write_reg(uint16_t(cfg + map_.trigger_offset), 1);
        if (map_.clear && s == 0)
            pmu_adc_write_reg(map_.clear, 0xFF);
        pmu_adc_write_reg(uint16_t(map_.ack0 + s), 1);
        const uint16_t imask = uint16_t(map_.imask0 + s);
        pmu_adc_write_reg(imask, uint8_t(ReadByte(imask) & ~1u));
        port_.EnableLine(sources_[s].line, true);
    }
    if (extra_enable_)
        pmu_adc_write_reg(extra_enable_, uint8_t(ReadByte(extra_enable_) | 1));
    pmu_adc_write_reg(cfg, uint8_t((ReadByte(cfg) & 0xF3) | 0x04));
    if (s == 0 && SpecialValue())
        pmu_adc_write_reg(map_.special_en, uint8_t(SpecialValue()));
}

void TovraAdc::StopSource(uint32_t s) {
    if (s == 0 && SpecialValue())
        pmu_adc_write_reg(map_.special_en, 0);
    const uint16_t cfg = map_.cfg[s];
    pmu_adc_write_reg(cfg, uint8_t(ReadByte(cfg) & 0xFC));
    port_.Pause(1000);
    if (extra_enable_)
        pmu_adc_write_reg(extra_enable_, uint8_t(ReadByte(extra_enable_) & ~1u));
    if (sources_[s].line) {
        port_.EnableLine(sources_[s].line, false);
        const uint16_t imask = uint16_t(map_.imask0 + s);
        pmu_adc_write_reg(imask, uint8_t(ReadByte(imask) | 1));
    }
}

PLX_status TovraAdc::ReadSource(uint32_t s, PmuSample* sample) {
    const PmuSourceConfig& config = *sources_[s].config;
    uint8_t data[4 * kPmuChannels] = {};
    const uint32_t count = std::min(sources_[s].programmed, kPmuChannels);
    pmu_adc_read_reg(map_.data[s], data, 4 * count);
    uint32_t special[16] = {};
    uint32_t specials = 0;
    if (s == 0) {
        for (uint32_t k = 0; k < 16; ++k) {
            if (!(special_ & (1u << k)))
                continue;
            uint8_t word[4] = {};
            pmu_adc_read_reg(uint16_t(map_.special_data + 8 * k), word, 4);
            special[specials++] = LittleEndian(word, 4);
        }
    }
    // The special channels were kept out of the converter's list: each takes the next special
    // word, every other channel the next data word, in the order of the list.
    uint32_t next_data = 0, next_special = 0;
    for (uint32_t i = 0; i < kPmuChannels && config.channels[i] != kPmuListEnd; ++i) {
        const uint8_t c = config.channels[i];
        if (s == 0 && c >= kSpecialFirst && c <= kSpecialLast) {
            if (next_special < specials)
                sample->values[i] = special[next_special++];
        } else if (next_data < count)
            sample->values[i] = LittleEndian(data + 4 * next_data++, 4);
    }
    uint8_t n[4] = {};
    pmu_adc_read_reg(map_.count[s], n, map_.count_bytes);
    sample->count = LittleEndian(n, map_.count_bytes);
    pmu_adc_write_reg(uint16_t(map_.cfg[s] + map_.trigger_offset), 1);
    if (s == 0 && special_) {
        if (map_.clear)
            pmu_adc_write_reg(map_.clear, 0xFF);
        for (uint32_t k = 0; k < 16; ++k) {
            if (special_ & (1u << k)) {
                uint8_t clear[3];
                pmu_adc_read_reg(uint16_t(map_.special_data + 8 * k + 6), clear, 3);
            }
        }
    }
    if (config.completion)
        pmu_adc_write_reg(uint16_t(map_.ack0 + s), 1);
    return PLX_OK;
}

// Dialog.

namespace {
constexpr DialogAdc::Map kDialogMaps[3] = {
    {{0x4008, 0x4075}, 0, 0, 0, 0x7000, 1, 4, 7, 0x3A, 0x6A, 0x6C, 0x04, 3, 2},
    {{0x3008, 0x30AA}, 0x314C, 0x314D, 0x3220, 0x7000, 5, 8, 0xB, 0x3E, 0x9E, 0xA1, 0x08, 4, 3},
    {{0x4008, 0x40AA}, 0x414C, 0x414D, 0x4220, 0xA000, 5, 8, 0xB, 0x3E, 0x9E, 0xA1, 0x08, 4, 3},
};
}  // namespace

DialogAdc::DialogAdc(Port& port, PmuBus& bus, uint8_t slave, uint32_t layout,
                     std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
                     uint32_t line1, std::span<const Trim, 5> trims, uint32_t unlock_code)
    : PmuAdc("dev_pmu_adc_dialog", "dev_pmu_adc_dialog", port, bus, slave, init, extra_enable,
             line0, line1),
      layout_(std::min<uint32_t>(layout, 2)),
      trim_records_(trims),
      unlock_code_(unlock_code) {}

const DialogAdc::Map& DialogAdc::Layout() const {
    return kDialogMaps[layout_];
}

std::span<const uint32_t, 8> DialogAdc::Rates(uint32_t s) const {
    return std::span<const uint32_t, 8>(kDialogRates[s]);
}

PLX_status DialogAdc::pmu_adc_enable_test_mode() {
    const Map& map = Layout();
    uint8_t code[4];
    for (uint32_t i = 0; i < 4; ++i)
        code[i] = uint8_t(unlock_code_ >> (8 * i));
    if (bus_.LongWrite(slave_, uint16_t(map.test_mode + 1), code, 4) == kSpmiNak)
        port_.Logf(kLogLevel, source_name_,
                   "PMU:%s:SPMI: Ignoring NAK on SPMI long write to id=0x%x address=0x%x\n",
                   "pmu_adc_enable_test_mode", slave_, map.test_mode + 1);
    for (uint32_t polls = 0; !(ReadByte(map.test_mode) & map.ready_bit); ++polls) {
        if (polls == kPollLimit) {
            port_.Logf(1, source_name_, "PMU:%s: test mode not ready\n",
                       "pmu_adc_enable_test_mode");
            return PLX_TIMED_OUT;
        }
    }
    return PLX_OK;
}

PLX_status DialogAdc::Start() {
    // Layout 0 serves only the bridge path: over SPMI the device speaks layout 1.
    if (!bus_.bridged() && layout_ < 2)
        layout_ = 1;
    if (PLX_status status = pmu_adc_enable_test_mode())
        return status;
    PmuAdc::Start();
    for (uint32_t k = 0; k < 5; ++k) {
        if (trim_records_[k].address)
            trims_[k] = int32_t(ReadByte(trim_records_[k].address)) - 127;
    }
    return PLX_OK;
}

void DialogAdc::Program(uint32_t s) {
    const Map& map = Layout();
    const PmuSourceConfig& config = *sources_[s].config;
    if (s == 0)
        special_ = config.special;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kPmuChannels && config.channels[i] != kPmuListEnd; ++i)
        pmu_adc_write_reg(uint16_t(map.base[s] + map.list + count++), config.channels[i]);
    if (count < kPmuChannels)
        pmu_adc_write_reg(uint16_t(map.base[s] + map.list + count), kPmuListEnd);
    sources_[s].programmed = count;
    if (!sources_[s].line) {
        sources_[s].config->completion = false;
        sources_[s].config->callback = nullptr;
    }
    if (s == 0 && map.special_en) {
        const uint32_t value = layout_ == 0 ? special_ : (special_ | (special_ >> 11) << 3) & 0xFF;
        pmu_adc_write_reg(map.special_en, uint8_t(value));
    }
    const uint32_t index = ChooseRate(s);
    pmu_adc_write_reg(map.base[s], uint8_t((index & 7) << 5 | 7));
}

void DialogAdc::StartSource(uint32_t s) {
    const Map& map = Layout();
    const bool special = s == 0 && special_;
    pmu_adc_write_reg(uint16_t(map.base[s] + map.start), special ? 2 : 1);
    if (extra_enable_ && special)
        pmu_adc_write_reg(extra_enable_, uint8_t(ReadByte(extra_enable_) | special_));
    if (sources_[s].line && sources_[s].config->completion && map.imask) {
        pmu_adc_write_reg(map.imask, uint8_t(ReadByte(map.imask) & ~(4u << s)));
        port_.EnableLine(sources_[s].line, true);
    }
}

void DialogAdc::StopSource(uint32_t s) {
    const Map& map = Layout();
    if (extra_enable_ && s == 0 && special_)
        pmu_adc_write_reg(extra_enable_, uint8_t(ReadByte(extra_enable_) & ~special_));
    pmu_adc_write_reg(map.base[s], 0);
    for (uint32_t polls = 0; ReadByte(uint16_t(map.base[s] + map.status)) & 3; ++polls) {
        if (polls == kPollLimit) {
            port_.Logf(1, source_name_, "PMU:%s: source %u does not stop\n", "StopSource", s);
            break;
        }
    }
    if (sources_[s].line && map.imask) {
        port_.EnableLine(sources_[s].line, false);
        pmu_adc_write_reg(map.imask, uint8_t(ReadByte(map.imask) | (4u << s)));
    }
}

PLX_status DialogAdc::ReadSource(uint32_t s, PmuSample* sample) {
    const Map& map = Layout();
    const PmuSourceConfig& config = *sources_[s].config;
    const uint32_t count = std::min(sources_[s].programmed, kPmuChannels);
    uint8_t data[4 * kPmuChannels] = {};
    pmu_adc_read_reg(uint16_t(map.base[s] + map.data), data, map.data_bytes * count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = LittleEndian(data + map.data_bytes * i, map.data_bytes);
        if (map.data_bytes == 3)
            value = uint32_t(int32_t(value << 8) >> 8);
        sample->values[i] = value;
    }
    uint8_t n[4] = {};
    pmu_adc_read_reg(uint16_t(map.base[s] + map.count), n, map.count_bytes);
    sample->count = LittleEndian(n, map.count_bytes);
    ReadByte(uint16_t(map.base[s] + map.read_ack));
    if (config.completion && map.ack0)
        pmu_adc_write_reg(uint16_t(map.ack0 + s), 1);
    for (uint32_t k = 0; k < 5; ++k) {
        for (uint32_t i = 0; i < count; ++i) {
            if (trim_records_[k].channels & (1u << config.channels[i]))
                sample->values[i] += uint32_t(trims_[k] * int32_t(sample->count));
        }
    }
    return PLX_OK;
}

// Battery block.

BatteryAdc::BatteryAdc(Port& port, PmuBus& bus, uint8_t slave)
    : PmuAdc("dev_pmu_adc_pbatt", "dev_pmu_adc_pbatt", port, bus, slave, {}, 0, 0, 0) {}

std::span<const uint32_t, 8> BatteryAdc::Rates(uint32_t) const {
    return std::span<const uint32_t, 8>(kBatteryRates);
}

// The block runs whatever drives its reads, a completion callback or a timer: both need its
// values, after a wake too.
void BatteryAdc::Program(uint32_t s) {
    ChooseRate(s);
}

void BatteryAdc::StartSource(uint32_t) {
    pmu_adc_write_reg(kBatteryControl, kBatteryRun);
}

void BatteryAdc::StopSource(uint32_t s) {
    pmu_adc_write_reg(kBatteryControl, kBatteryStop);
}

PLX_status BatteryAdc::ReadSource(uint32_t, PmuSample* sample) {
    uint8_t block[64] = {};
    pmu_adc_read_reg(kBatteryData, block, sizeof block);
    const uint32_t words[6] = {4, 3, 11, 12, 13, 14};
    for (uint32_t i = 0; i < 6; ++i)
        sample->values[i] = LittleEndian(block + 4 * words[i], 4);
    sample->count = 1;
    return PLX_OK;
}

// The bridge path.

PLX_status BridgePmuBus::LongRead(uint8_t, uint16_t address, uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (PLX_status status = bridge_.Command(uint32_t(address + i) << 8 | 0x40000000))
            return status;
        uint32_t value = 0;
        PLX_status status;
        for (uint32_t polls = 0; (status = bridge_.Poll(&value)) == kSpmiNak; ++polls) {
            if (polls == kPollLimit)
                return PLX_TIMED_OUT;
        }
        if (status != PLX_OK)
            return status;
        buffer[i] = uint8_t(value);
    }
    return PLX_OK;
}

PLX_status BridgePmuBus::LongWrite(uint8_t, uint16_t address, const uint8_t* buffer,
                                   size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (PLX_status status =
                bridge_.Command(uint32_t(address + i) << 8 | buffer[i] | 0x60000000))
            return status;
    }
    return PLX_OK;
}

}  // namespace warden
