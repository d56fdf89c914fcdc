// The "PM" property provider: masks, real-time thresholds, governor and controller records, and
// the devices' level tables, each under a 32-bit key.

#include <cctype>
#include <cstdio>

#include "power/abi/messages.h"
#include "power/perf/perf_manager.h"

namespace warden {

namespace {

// Resolves a 32-bit key either to a property's name or to the value behind it. Key cuts the key
// into nibbles, and PropertyName and PropertyAccess each walk their own chain of range checks over
// them, so a new property needs a branch in both. PropertyGet and PropertySet share
// PropertyAccess, where a null pointer marks a get. Setting the sampling mask or a level table
// entry can change sampling and arbitrate domains at once; setting a threshold just changes the
// record that later work compares against.
struct Key {
    uint32_t cls, b24, b20, b16, b12, b8, b4;
    static Key Of(uint32_t key) {
        // The lowest nibble is dropped, so keys that differ just there mean the same property. For
        // example, 0x20601230 gives cls 2, b24 0, b20 6, b16 0, b12 1, b8 2 and b4 3: the
        // down-debounce of level 2 in domain 1 for device 0.
        return {key >> 28,         (key >> 24) & 0xF, (key >> 20) & 0xF, (key >> 16) & 0xF,
                (key >> 12) & 0xF, (key >> 8) & 0xF,  (key >> 4) & 0xF};
    }
};

// Real-time thresholds exist for levels 0 and 1, which raise the domain to 1 and 2.
constexpr uint32_t kRtLevels = 2;
constexpr const char* kFields[4] = {"up-level", "up-debounce", "down-level", "down-debounce"};
constexpr const char* kRtNames[3] = {"rt-rd-bw-threshold", "rt-wr-bw-threshold",
                                     "rt-rdwr-bw-threshold"};
constexpr const char* kParameters[3] = {"bw-threshold", "stall-freq-threshold",
                                        "l2c-fill-rate-threshold"};
// Entry 0 is null because a b16 of 0 has no direction word; PropertyName must test for 0 before it
// formats this.
constexpr const char* kDirections[3] = {nullptr, "read", "write"};

// The order matches kFields. An index above 2 ends at down_debounce, so callers check for a value
// below 4 first.
uint32_t& Field(ThresholdLevel& level, uint32_t f) {
    switch (f) {
    case 0:
        return level.up_level;
    case 1:
        return level.up_debounce;
    case 2:
        return level.down_level;
    default:
        return level.down_debounce;
    }
}

}  // namespace

uint32_t PerfManager::PropertyName(uint32_t key, char* out, size_t size) const {
    const Key k = Key::Of(key);
    // A level without a name makes its key nameless, yet PropertyAccess, which tests just
    // kMaxLevels, still serves governor and device thresholds for it.
    auto level_name = [&](uint32_t domain, uint32_t level) -> const char* {
        if (domain >= domain_count_ || level >= kMaxLevels)
            return nullptr;
        return board_.domains[domain].level_names[level];
    };
    int n = -1;
    if (k.cls == 0 && k.b24 == 0)
        n = std::snprintf(out, size, "pm-device-sampling-mask");
    else if (k.cls == 0 && k.b24 == 1)
        n = std::snprintf(out, size, "pm-device-counter-mask");
    else if (k.cls == 1 && k.b24 >= 3 && k.b24 <= 5 && dcs_ >= 0 && k.b20 < kRtLevels &&
             k.b20 + 1 < board_.domains[dcs_].level_count && level_name(dcs_, k.b20))
        n = std::snprintf(out, size, "pm-dcs-%s-%s", kRtNames[k.b24 - 3], level_name(dcs_, k.b20));
    else if (k.cls == 1 && k.b24 == 6 && dcs_ >= 0 && level_name(dcs_, k.b20) && k.b16 < 4)
        n = std::snprintf(out, size, "pm-dcs-%s-%s-%s", "bw-threshold", level_name(dcs_, k.b20),
                          kFields[k.b16]);
    else if (k.cls == 2 && k.b24 < device_count_ && k.b20 == 2 && k.b16 < kDeviceStates &&
             k.b12 < domain_count_)
        n = std::snprintf(out, size, "pm-%s-%s-p%u-%s", board_.devices[k.b24].name, "constraint",
                          k.b16, board_.domains[k.b12].name);
    else if (k.cls == 2 && k.b24 < device_count_ && k.b20 >= 6 && k.b20 <= 8 && k.b16 < 3 &&
             k.b12 < domain_count_ && level_name(k.b12, k.b8) && k.b4 < 4) {
        const char* device = board_.devices[k.b24].name;
        const char* domain = board_.domains[k.b12].name;
        if (k.b16 == 0)
            n = std::snprintf(out, size, "pm-%s-%s-%s-%s-%s", device, kParameters[k.b20 - 6],
                              domain, level_name(k.b12, k.b8), kFields[k.b4]);
        else
            n = std::snprintf(out, size, "pm-%s-%s-%s-%s-%s-%s", device, kParameters[k.b20 - 6],
                              kDirections[k.b16], domain, level_name(k.b12, k.b8), kFields[k.b4]);
    }
    if (n < 0) {
        if (size)
            out[0] = 0;
        return 0;
    }
    for (char* c = out; *c; ++c)
        *c = char(std::tolower(uint8_t(*c)));
    return uint32_t(n);
}

uint32_t PerfManager::PropertyGet(uint32_t key) const {
    // The cast relies on a null set leaving all state untouched, which each branch of
    // PropertyAccess must keep to.
    return const_cast<PerfManager*>(this)->PropertyAccess(key, nullptr);
}

uint32_t PerfManager::PropertySet(uint32_t key, uint32_t value) {
    return PropertyAccess(key, &value);
}

void PerfManager::UseBootMasks(uint32_t sampling, uint32_t counter) {
    // kBoardMask leaves the present mask in place. Bits past the last device are cut: 3 devices
    // keep 0b111. The test for 32 avoids a shift by the full width, which is undefined. No
    // sampling starts or stops here.
    if (sampling != abi::kBoardMask)
        sampling_mask_ = device_count_ >= 32 ? sampling : sampling & ((1u << device_count_) - 1);
    if (counter != abi::kBoardMask)
        counter_mask_ = counter;
}

// Any value may be set, all ones too: only a get reads.
uint32_t PerfManager::PropertyAccess(uint32_t key, const uint32_t* set) {
    const Key k = Key::Of(key);
    const bool read = set == nullptr;
    const uint32_t value = read ? 0 : *set;
    auto access = [&](uint32_t& stored) {
        if (!read)
            stored = value;
        return stored;
    };
    if (k.cls == 0 && k.b24 == 0) {
        if (read)
            return sampling_mask_;
        const uint32_t cut = device_count_ >= 32 ? value : value & ((1u << device_count_) - 1);
        // A set bit means the device is not sampled, and just the changed bits matter: going from
        // 0b001 to 0b011 flips 0b010 and stops device 1. Outside the two sampling modes the
        // devices are left alone.
        const uint32_t flipped = cut ^ sampling_mask_;
        sampling_mask_ = cut;
        const bool sampling_mode = mode_ == kModeDynamic || mode_ == kModeHostOnly;
        for (uint32_t d = 0; d < device_count_; ++d) {
            if (!(flipped & (1u << d)) || !devices_[d].state || !sampling_mode)
                continue;
            if (cut & (1u << d))
                StopSampling(d);
            else
                StartSampling(d);
            UpdateDeviceSlots(d);
        }
        // Covers all domains, since StopSampling can lower the governor's slot without applying
        // it.
        pm_apply_levels((1u << domain_count_) - 1);
        return value;
    }
    if (k.cls == 0 && k.b24 == 1)
        return access(counter_mask_);
    // Level L's threshold raises the domain to level L + 1.
    if (k.cls == 1 && k.b24 >= 3 && k.b24 <= 5 && dcs_ >= 0 && k.b20 < kRtLevels &&
        k.b20 + 1 < board_.domains[dcs_].level_count) {
        RtThresholds& t = rt_thresholds_[dcs_];
        uint32_t* rows[3] = {t.read, t.write, t.combined};
        return access(rows[k.b24 - 3][k.b20]);
    }
    if (k.cls == 1 && k.b24 == 6 && k.b20 < kMaxLevels && k.b16 < 4)
        return access(Field(governor_record_.levels[k.b20], k.b16));
    if (k.cls == 2 && k.b24 < device_count_ && k.b20 == 2 && k.b16 < kDeviceStates &&
        k.b12 < domain_count_) {
        if (read)
            return devices_[k.b24].table[k.b12][k.b16];
        devices_[k.b24].table[k.b12][k.b16] = uint8_t(value);
        if (UpdateDeviceSlot(k.b24, k.b12))
            pm_apply_levels(1u << k.b12);
        return value;
    }
    if (k.cls == 2 && k.b24 < device_count_ && k.b20 >= 6 && k.b20 <= 8 && k.b16 < 3 &&
        k.b12 < domain_count_ && k.b8 < kMaxLevels && k.b4 < 4) {
        DeviceState& dev = devices_[k.b24];
        // A b20 of 7 or 8 reaches the same stall record. StepDeviceControllers compares that
        // record with the stall rate in the SOC domain and with the fill rate in the memory
        // domain.
        ThresholdRecord& record =
            k.b20 == 6 ? dev.bandwidth[k.b12][k.b16] : dev.stall[k.b12][k.b16];
        return access(Field(record.levels[k.b8], k.b4));
    }
    return abi::kNoValue;
}

}  // namespace warden
