#include "tests/lumen/sensors/secure_boot_cases.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>

#include "camera/sensors/IMX414/boot_sequence.h"
#include "sim/devices/camera/sensor/vd56_sensor.h"

namespace sensor_rig {

std::vector<uint8_t> Vd56HostKey(uint8_t salt) {
    std::vector<uint8_t> key(sim::camera::Vd56Sensor::kKeyBytes);
    for (size_t i = 0; i < key.size(); i++) {
        key[i] = static_cast<uint8_t>(salt + i * 3);
    }
    return key;
}

std::vector<uint8_t> Vd56BootFile(size_t certificate, size_t patch, bool closed) {
    std::vector<uint8_t> file(boot_sequence::kHeaderSize);
    const auto section = [&](uint16_t base, size_t count, uint8_t end) {
        for (size_t i = 0; i < count; i++) {
            const auto reg = static_cast<uint16_t>(base + i);
            file.insert(file.end(), {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                                     static_cast<uint8_t>(i)});
        }
        if (closed) {
            file.insert(file.end(), {0x01, 0x00, end});
        }
    };
    section(0x0900, certificate, 0x04);
    section(0x0C00, patch, 0x08);
    const uint32_t lengths[3] = {static_cast<uint32_t>(3 * (certificate + closed)),
                                 static_cast<uint32_t>(3 * (patch + closed)), 0};
    std::memcpy(file.data() + 4, lengths, sizeof(lengths));
    return file;
}

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

// A file of each kind made from the host's `good`: one byte short of what its header names, or
// longer than `oversized` makes it; a second file is the host's again.
std::vector<uint8_t> Made(std::vector<uint8_t> good, eBootFile kind,
                          std::vector<uint8_t> (*oversized)(std::vector<uint8_t>)) {
    switch (kind) {
    case eBootFile::kTruncated:
        good.pop_back();
        return good;
    case eBootFile::kOversized:
        return oversized(std::move(good));
    default:
        return good;
    }
}
// The front sensors take files up to 64 KiB.
std::vector<uint8_t> FrontOversized(std::vector<uint8_t> file) {
    file.resize(boot_sequence::kMaxFileSize + 1);
    return file;
}
std::vector<uint8_t> FrontFile(eBootFile kind) {
    return Made(FrontBootFile(), kind, FrontOversized);
}
// The VD56G0's lists count their entries in 16 bits: its oversized file's patch holds more. Its
// second file is another.
std::vector<uint8_t> Vd56Oversized(std::vector<uint8_t>) {
    return Vd56BootFile(40, 0x10000, false);
}
std::vector<uint8_t> Vd56File(eBootFile kind) {
    return kind == eBootFile::kSecond ? Vd56BootFile(10, 10, true)
                                      : Made(Vd56BootFile(40, 60, true), kind, Vd56Oversized);
}

template <const sim::camera::SecureBootChip& Chip>
std::vector<uint8_t> ChipKey() {
    return {Chip.hostKey.begin(), Chip.hostKey.end()};
}
std::vector<uint8_t> Vd56Key() {
    return Vd56HostKey(0x40);
}

// The front sensor of `Profile` on the channel's supplies but those in `Unfed`; an unprovisioned
// part has no unique id.
template <const ImageSensorProfile& Profile, const sSecureSensor& Sensor>
std::unique_ptr<ImageSensor> FrontModel(sim::Clock& clock, const sPins& pins, bool provisioned) {
    static const sim::camera::SecureBootChip blank = [] {
        sim::camera::SecureBootChip c = *Profile.secureBoot;
        c.uniqueId = {};
        return c;
    }();
    static const ImageSensorProfile unprovisioned = [] {
        ImageSensorProfile p = Profile;
        p.secureBoot = &blank;
        return p;
    }();
    std::vector<sim::Line*> supplies = FedLines(Sensor, pins);
    supplies.pop_back();
    return std::make_unique<ImageSensor>(clock, provisioned ? Profile : unprovisioned, supplies,
                                         pins.clock);
}
// The booted state's host-key, patch and boot bits.
bool FrontBooted(const ImageSensor& model) {
    return (model.PeekBE(0x1330, 4) & 0x213u) == 0x213u;
}

extern const sSecureSensor kVd56g0;

// The B2 silicon, with no second analog supply (rail entry 1).
std::unique_ptr<ImageSensor> Vd56Model(sim::Clock& clock, const sPins& pins, bool provisioned) {
    std::vector<sim::Line*> supplies = FedLines(kVd56g0, pins);
    supplies.pop_back();
    auto model = std::make_unique<sim::camera::Vd56Sensor>(clock, sim::camera::kVd56g0B2, 0x5060,
                                                           0x0B13, supplies, pins.clock);
    if (provisioned) {
        sim::camera::Vd56Sensor::Key key;
        const std::vector<uint8_t> host = Vd56Key();
        std::copy(host.begin(), host.end(), key.begin());
        model->Provision(key);
    }
    return model;
}
bool Vd56Booted(const ImageSensor& model) {
    return static_cast<const sim::camera::Vd56Sensor&>(model).HostKeyAccepted();
}

extern const sSecureSensor kImx414;
extern const sSecureSensor kImx514;
const sSecureSensor kImx414{.row = "imx414",
                            .address = 0x10,
                            .unfed = 0,
                            .keyBytes = 64,
                            .hostKey = ChipKey<sim::camera::kImx414Chip>,
                            .file = FrontFile,
                            .nonce = 0,
                            .model = FrontModel<sim::camera::kImx414Profile, kImx414>,
                            .booted = FrontBooted};
const sSecureSensor kImx514{.row = "imx514",
                            .address = 0x10,
                            .unfed = 1u << 1,
                            .keyBytes = 64,
                            .hostKey = ChipKey<sim::camera::kImx514Chip>,
                            .file = FrontFile,
                            .nonce = 0,
                            .model = FrontModel<sim::camera::kImx514Profile, kImx514>,
                            .booted = FrontBooted};
const sSecureSensor kVd56g0{.row = "vd56g0b2",
                            .address = 0x18,
                            .unfed = 1u << 1,
                            .keyBytes = sim::camera::Vd56Sensor::kKeyBytes,
                            .hostKey = Vd56Key,
                            .file = Vd56File,
                            .nonce = 7,
                            .model = Vd56Model,
                            .booted = Vd56Booted};

sBootStep Key(eBootKey key, int status) {
    return {kSensorTableKey, static_cast<uint32_t>(key), status};
}
sBootStep File(eBootFile file, int status) {
    return {kSensorTableFile, static_cast<uint32_t>(file), status};
}
sBootStep Configure(uint32_t config, int status) {
    return {kSensorTableConfigure, config, status};
}
sBootStep Start(int status) {
    return {kSensorTableStart, 0, status};
}
sBootStep KeyGet(uint32_t bytes, int status) {
    return {kSensorTableKeyGet, bytes, status};
}

constexpr auto kHost = eBootKey::kHost;
constexpr auto kWrong = eBootKey::kWrong;
constexpr auto kFile = eBootFile::kHost;

// The front sensors refuse a file they cannot boot at once and switch off; a wrong key is the
// sensor's to find, at the configuration. The IMX414 offers no key of its own after a refusal,
// the IMX514 its own after a boot that timed out too.
std::vector<sBootCase> FrontCases(const sSecureSensor& s, int keyAfterWrongKey) {
    const uint32_t bytes = s.keyBytes;
    return {
        {"unprovisioned part", &s, false, {Key(kHost, 0), File(kFile, 1), KeyGet(bytes, 0)}},
        {"without the host's key", &s, true, {File(kFile, 1), KeyGet(bytes, 0)}},
        {"wrong key",
         &s,
         true,
         {Key(kWrong, 0), File(kFile, 0), Configure(0, 1), KeyGet(128, keyAfterWrongKey)}},
        {"truncated file", &s, true, {Key(kHost, 0), File(eBootFile::kTruncated, 1)}},
        {"oversized file", &s, true, {Key(kHost, 0), File(eBootFile::kOversized, 1)}},
        {"second file",
         &s,
         true,
         {Key(kHost, 0), File(kFile, 0), File(eBootFile::kSecond, 1), KeyGet(bytes, 0)}},
        {"the host's key and file",
         &s,
         true,
         {Key(kHost, 0), File(kFile, 0), Configure(0, 0), KeyGet(128, 128), Start(0)},
         true},
    };
}

// The VD56G0 refuses a file it cannot take at the door and keeps its first; what it cannot boot
// it finds at the configuration, which switches it off and leaves streaming refused.
std::vector<sBootCase> Vd56Cases(const sSecureSensor& s) {
    return {
        {"unprovisioned part",
         &s,
         false,
         {File(kFile, 0), Key(kHost, 0), Configure(2, 1), Start(1)}},
        {"without a file", &s, true, {Key(kHost, 0), Configure(2, 1), Start(1)}},
        {"without the host's key", &s, true, {File(kFile, 0), Configure(2, 1), Start(1)}},
        {"wrong key", &s, true, {File(kFile, 0), Key(kWrong, 0), Configure(2, 1), Start(1)}},
        {"truncated file",
         &s,
         true,
         {File(eBootFile::kTruncated, 1), Key(kHost, 0), Configure(2, 1), Start(1)}},
        {"oversized file",
         &s,
         true,
         {File(eBootFile::kOversized, 1), Key(kHost, 0), Configure(2, 1), Start(1)}},
        {"second file",
         &s,
         true,
         {File(kFile, 0), File(eBootFile::kSecond, 1), Key(kHost, 0), Configure(2, 0)},
         true},
        {"the host's key and file",
         &s,
         true,
         {File(kFile, 0), Key(kHost, 0), Configure(2, 0), Start(0), KeyGet(56, 56)},
         true},
    };
}

}  // namespace

void PrintTo(const sBootCase& c, std::ostream* out) {
    *out << c.sensor->row << ": " << c.name;
}

std::span<const sBootCase> BootCases() {
    static const std::vector<sBootCase> cases = [] {
        std::vector<sBootCase> all;
        for (std::vector<sBootCase> part :
             {FrontCases(kImx414, 0), FrontCases(kImx514, 128), Vd56Cases(kVd56g0)}) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return cases;
}

const sSecureSensor* SecureSensorFind(std::string_view row) {
    for (const sSecureSensor* s : {&kImx414, &kImx514, &kVd56g0}) {
        if (row == s->row) {
            return s;
        }
    }
    return nullptr;
}

sBootPlan BootPlan(const sSecureSensor& sensor, std::span<const sBootStep> steps) {
    sBootPlan plan;
    plan.key = sensor.hostKey();
    plan.key.resize(64);
    plan.nonce = sensor.nonce;
    for (const sBootStep& step : steps) {
        sSensorTableOperation operation{step.kind, step.arg, 0};
        if (step.kind == kSensorTableKey) {
            if (static_cast<eBootKey>(step.arg) == eBootKey::kWrong) {
                plan.key[5] ^= 1;
            }
            operation.at = 0;
            operation.length = static_cast<uint32_t>(sensor.keyBytes);
        } else if (step.kind == kSensorTableFile) {
            const std::vector<uint8_t> file = sensor.file(static_cast<eBootFile>(step.arg));
            operation.at = static_cast<uint32_t>(plan.files.size());
            operation.length = static_cast<uint32_t>(file.size());
            plan.files.insert(plan.files.end(), file.begin(), file.end());
        } else if (step.kind == kSensorTableKeyGet) {
            operation.at = 0;
            operation.length = step.arg;
        }
        plan.operations.push_back(operation);
    }
    return plan;
}

sBootPlan HostBootPlan(const sSecureSensor& sensor) {
    const sBootStep steps[] = {Key(kHost, 0), File(kFile, 0)};
    return BootPlan(sensor, steps);
}

std::vector<sim::Line*> FedLines(const sSecureSensor& sensor, const sPins& pins) {
    std::vector<sim::Line*> lines;
    for (size_t i = 0; i < pins.supplies.size(); i++) {
        if ((sensor.unfed >> i & 1) == 0) {
            lines.push_back(pins.supplies[i]);
        }
    }
    lines.push_back(pins.clock);
    return lines;
}

testing::AssertionResult BootEnd(const sBootCase& c, const ImageSensor& model,
                                 std::span<sim::Line* const> lines) {
    const bool booted = c.sensor->booted(model);
    const bool anyHigh = std::any_of(lines.begin(), lines.end(), [](const sim::Line* line) {
        return line != nullptr && line->high();
    });
    if (c.boots && (!booted || !model.Powered())) {
        return testing::AssertionFailure()
               << "booted " << booted << ", powered " << model.Powered() << "; wanted both";
    }
    if (!c.boots && (booted || model.Powered() || anyHigh)) {
        return testing::AssertionFailure() << "booted " << booted << ", powered " << model.Powered()
                                           << ", a line high " << anyHigh << "; wanted none";
    }
    return testing::AssertionSuccess();
}

}  // namespace sensor_rig
