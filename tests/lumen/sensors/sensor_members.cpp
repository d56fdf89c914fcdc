/*
 * Builds the table of sensors that the tests run over and, for many of them, the simulated chip
 * behind each. A row takes one of two routes: the fixed table names a shared profile and a probe,
 * while rows made by Wired leave both null and point to a wiring whose functions build the model
 * from the board's lines. The optional function pointers are null where a sensor has no such step,
 * so a caller must test them. Streamed copies the fixed rows without an identity change and
 * appends the wired ones, and MemberFind searches both sets by name.
 */
#include "tests/lumen/sensors/sensor_members.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"
#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "camera/sensors/IMX372/CImageSensorIMX372.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/IMX414/CImageSensorIMX414.h"
#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/sensor/imx257_sensor.h"
#include "sim/devices/camera/sensor/imx354_sensor.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "sim/devices/camera/sensor/vd56_sensor.h"

namespace sensor_rig {

// Each section is a run of three-byte records: register high byte, register low byte, value. With
// the default 24 patch bytes the certificate takes 16 records or 48 bytes, the patch 24 and the
// closing two or 78 bytes, and the last section 3 bytes.
std::vector<uint8_t> FrontBootFile(size_t patchBytes) {
    std::vector<uint8_t> cert, patch, vt;
    const auto record = [](std::vector<uint8_t>& s, uint16_t r, uint8_t v) {
        s.insert(s.end(), {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r), v});
    };
    for (uint16_t r = 0x1200; r < 0x1210; r++) {
        // The cast keeps the low byte: 0x1200 * 3 is 0x3600 and gives 0, the next register gives
        // 3, and the last, 0x120F, gives 45.
        record(cert, r, static_cast<uint8_t>(r * 3));
    }
    for (size_t i = 0; i < patchBytes; i++) {
        // Values step by 7 and wrap at a byte: record 36 holds 252 and record 37 holds 3.
        record(patch, static_cast<uint16_t>(0x2000 + i), static_cast<uint8_t>(i * 7));
    }
    // Added last so that the pair follows the whole image in file order; with `patchBytes` 0 the
    // section is this pair alone.
    record(patch, 0x1103, 1);
    record(patch, 0x1113, 1);
    record(vt, 0x3010, 5);
    // The header starts zero-filled and only the twelve bytes from offset 4 are written, so
    // kHeaderSize must be at least 16 for the copy to fit.
    std::vector<uint8_t> file(boot_sequence::kHeaderSize);
    const uint32_t lengths[] = {static_cast<uint32_t>(cert.size()),
                                static_cast<uint32_t>(patch.size()),
                                static_cast<uint32_t>(vt.size())};
    // The lengths go in as the machine stores them, in the same order as the loop below appends
    // the sections. A section is found by adding up the lengths before it: by default the patch
    // starts 48 bytes after the header and the last section 126 bytes after it.
    std::memcpy(file.data() + 4, lengths, sizeof lengths);
    for (const auto* s : {&cert, &patch, &vt}) {
        file.insert(file.end(), s->begin(), s->end());
    }
    return file;
}

namespace {

// The front sensors' boot: the chip's host key, then the boot file; 0 when both are taken.
int FrontBoot(CImageSensor& sensor, const sim::camera::SecureBootChip& chip) {
    // A local copy, so the shared chip description stays as it is whatever the call does with the
    // buffer.
    auto key = chip.hostKey;
    std::vector<uint8_t> file = FrontBootFile();
    // A statement of its own makes sure the key goes in before the boot file; two calls inside one
    // sum could run in either order.
    const int keyed = sensor.PublicKeySet(key.data(), 64, 0, nullptr, 0);
    // The file is offered even after a refused key. Doubling the key's status keeps the two apart:
    // with statuses of 0 or 1, a sum of 2 means only the key failed, 1 only the file, 3 both.
    return keyed * 2 + sensor.SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size()));
}
// A row's `boot` pointer takes the sensor alone, so the chip whose host key is used is fixed by a
// function for each.
int Imx414Boot(CImageSensor& sensor) {
    return FrontBoot(sensor, sim::camera::kImx414Chip);
}
int Imx514Boot(CImageSensor& sensor) {
    return FrontBoot(sensor, sim::camera::kImx514Chip);
}

// Module memories of the front sensors' layouts: the build block, the serial number, a shading
// table and defects of two lists.
void Imx414Memory(std::span<uint8_t> m) {
    // The writes reach offset 0xE11 and a span does not check its index, so the memory passed in
    // must hold at least 0xE12 bytes.
    m[0x200] = 0xF2;
    m[0x201] = 0x12;
    m[0x260] = 0x1F;
    const uint8_t serial[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(serial), std::end(serial), m.begin() + 0x23A);
    m[0xE01] = 1;
    m[0xE04] = 1;
    // The shift by 6 pushes a 26-bit value against the top of the word, so its first bit leads the
    // byte stream. Here 0x28049 becomes 0x00A01240, stored as 00 A0 12 40.
    const uint32_t r1 = (10u << 14 | 18u << 2 | 1u) << 6;
    // This value fits 24 bits, 0x0D0844, so it adds three bytes to the stream: 0D 08 44.
    const uint32_t r4 = 208u << 12 | 2116u;
    const uint8_t stream[] = {static_cast<uint8_t>(r1 >> 24), static_cast<uint8_t>(r1 >> 16),
                              static_cast<uint8_t>(r1 >> 8),  static_cast<uint8_t>(r1),
                              static_cast<uint8_t>(r4 >> 16), static_cast<uint8_t>(r4 >> 8),
                              static_cast<uint8_t>(r4)};
    std::copy(std::begin(stream), std::end(stream), m.begin() + 0xE0B);
}
void Imx514Memory(std::span<uint8_t> m) {
    // Each offset is stored low byte first from 0x306 on: 0x440 becomes 40 at 0x308 and 04 at
    // 0x309. The writes at 0x404 and from 0x500 below follow the first and last offsets, so they
    // have to move with them.
    const uint16_t offsets[] = {0x400, 0x440, 0x460, 0x500};
    for (size_t i = 0; i < 4; i++) {
        m[0x306 + 2 * i] = static_cast<uint8_t>(offsets[i]);
        m[0x307 + 2 * i] = static_cast<uint8_t>(offsets[i] >> 8);
    }
    m[0x404] = 1;
    m[0x500] = 0x07 << 2 | 3;
    // Fills 0x502 to 0x797 with steps of 3 that wrap at a byte, entry 85 holding 255 and entry 86
    // holding 2.
    for (size_t i = 0; i < 662; i++) {
        m[0x502 + i] = static_cast<uint8_t>(i * 3);
    }
    // Taken over the finished table, so it has to follow the loop and cover the same 662 bytes; a
    // table byte changed later would leave it stale.
    m[0x501] = CImageSensor::ComputeCRC8(&m[0x502], 662, 0xEA);
    m[0xF00] = 1;
    // The value is 0x0D0074 and goes in high byte first, unlike the offsets above.
    const uint32_t r0 = 208u << 12 | 116u;
    m[0xF0B] = static_cast<uint8_t>(r0 >> 16);
    m[0xF0C] = static_cast<uint8_t>(r0 >> 8);
    m[0xF0D] = static_cast<uint8_t>(r0);
}

// Secure-boot identities other than the modelled chip's.
void FirstSample(sim::camera::SecureBootChip& c) {
    // Having an identity function at all is what keeps a row out of Streamed().
    c.revision1 = 0;
}
void NotProvisioned(sim::camera::SecureBootChip& c) {
    c.uniqueId = {};
}

// A member whose model, supplies or discovery are its own.

const sMember kMembers[] = {
    {"imx343", &sim::camera::kImx343Profile, 0x10, CImageSensorIMX343::IsAttached, 'Q', 0},
    {"imx343a", &sim::camera::kImx343Profile, 0x10, CImageSensorIMX343A::IsAttached, 'Q', 0x19},
    {"imx403", &sim::camera::kImx403Profile, 0x10, CImageSensorIMX403::IsAttached, 'Q', 0},
    {"imx403k471", &sim::camera::kImx403Profile, 0x10, CImageSensorIMX403::IsAttached, 'Z', 0},
    {"imx503", &sim::camera::kImx503Profile, 0x10, CImageSensorIMX503::IsAttached, 'Q', 0},
    {"imx405", &sim::camera::kImx405Profile, 0x10, CImageSensorIMX405::IsAttached, 'Q', 0},
    {"imx505", &sim::camera::kImx505Profile, 0x20, CImageSensorIMX505::IsAttached, 'Q', 0},
    {"imx353", &sim::camera::kImx353Profile, 0x20, CImageSensorIMX353::IsAttached, 'Q', 0},
    {"imx356", &sim::camera::kImx356Profile, 0x20, CImageSensorIMX356::IsAttached, 'Q', 0},
    {"imx356a", &sim::camera::kImx356Profile, 0x20, CImageSensorIMX356A::IsAttached, 'Q', 0},
    {"imx372", &sim::camera::kImx372Profile, 0x20, CImageSensorIMX372::IsAttached, 'Q', 0},
    {"imx414", &sim::camera::kImx414Profile, 0x10, CImageSensorIMX414::IsAttached, 'Q', 0,
     Imx414Boot, 0, nullptr, Imx414Memory},
    {"imx414es1", &sim::camera::kImx414Profile, 0x10, CImageSensorIMX414::IsAttached, 'Q', 0,
     nullptr, 0, FirstSample},
    {"imx514", &sim::camera::kImx514Profile, 0x10, CImageSensorIMX514::IsAttached, 'Q', 0,
     Imx514Boot, 1u << 1, nullptr, Imx514Memory},
    {"imx514blank", &sim::camera::kImx514Profile, 0x10, CImageSensorIMX514::IsAttached, 'Q', 0,
     nullptr, 1u << 1, NotProvisioned},
};

// The fake sensors' module is powered throughout.
std::unique_ptr<sim::camera::ImageSensor> Powered(std::unique_ptr<sim::camera::ImageSensor> model,
                                                  const sPins& pins) {
    // The model arrives as a finished argument, so it is already wired to the lines when they
    // rise. The write that follows carries no register and no data, and its result is not looked
    // at.
    pins.raise();
    model->Write({});
    return model;
}
// The profile is a template argument so that each instance is a plain function, as sWiring::model
// requires; a lambda that captured the profile could not convert to that pointer.
template <const sim::camera::ImageSensorProfile& Profile>
std::unique_ptr<sim::camera::ImageSensor> Imx303Model(sim::Clock& clock, const sPins& pins) {
    return Powered(
        std::make_unique<sim::camera::ImageSensor>(clock, Profile, pins.supplies, pins.clock),
        pins);
}
template <uint8_t Revision>
std::unique_ptr<sim::camera::ImageSensor> Imx314Model(sim::Clock& clock, const sPins& pins) {
    auto model = Powered(std::make_unique<sim::camera::ImageSensor>(
                             clock, sim::camera::kImx314Profile, pins.supplies, pins.clock),
                         pins);
    // Poked last, once the module is powered and the empty write has passed.
    model->Poke(0x0008, Revision);
    return model;
}
// The OV and IMX229 modules' supplies are not the driver's; the clocked ones run from the
// channel's clock line.
template <const sim::camera::MappedSensorProfile& Profile, bool Clocked, bool Supplied = false>
std::unique_ptr<sim::camera::ImageSensor> Mapped(sim::Clock& clock, const sPins& pins) {
    // Only kOv6211 asks for the channel's supplies; the other instances get an empty list, and the
    // unclocked ones a null clock.
    return std::make_unique<sim::camera::MappedSensor>(
        clock, Profile, Supplied ? pins.supplies : std::vector<sim::Line*>{},
        Clocked ? pins.clock : nullptr);
}
// The VD56 modules have no second analog supply (rail entry 1).
template <const sim::camera::Vd56Chip& Chip, uint16_t Device, uint16_t Version>
std::unique_ptr<sim::camera::ImageSensor> Vd56Model(sim::Clock& clock, const sPins& pins) {
    // The pins are shared and const, so the entry is removed from a copy. Entries 0, 1, 2, 3 and
    // shutdown become 0, 2, 3 and shutdown, so later positions move down by one.
    std::vector<sim::Line*> supplies = pins.supplies;
    supplies.erase(supplies.begin() + 1);
    return std::make_unique<sim::camera::Vd56Sensor>(clock, Chip, Device, Version, supplies,
                                                     pins.clock);
}

const sWiring kOv6211{Mapped<sim::camera::kOv6211Profile, true, true>};
const sWiring kOv7739{Mapped<sim::camera::kOv7739Profile, false>};
const sWiring kOv7736{Mapped<sim::camera::kOv7736Profile, false>};
const sWiring kOv9762{Mapped<sim::camera::kOv9762Profile, true>};
const sWiring kImx229{Mapped<sim::camera::kImx229Profile, true>};
const sWiring kImx248{Mapped<sim::camera::kImx248Profile, false>};
const sWiring kImx354{
    [](sim::Clock& clock, const sPins& pins) -> std::unique_ptr<sim::camera::ImageSensor> {
        return std::make_unique<sim::camera::Imx354Sensor>(clock, sim::camera::kImx354Profile,
                                                           pins.supplies, pins.clock);
    }};
const sWiring kImx303{Imx303Model<sim::camera::kImx303Profile>};
const sWiring kImx303Es1{Imx303Model<sim::camera::kImx303Es1Profile>};
const sWiring kImx314{Imx314Model<2>};
const sWiring kImx314Es1{Imx314Model<1>};
const sWiring kVd56g0A{Vd56Model<sim::camera::kVd56g0A, 0x5060, 0x0A07>};
const sWiring kVd56g0B0{Vd56Model<sim::camera::kVd56g0B0, 0x5060, 0x0B03>};
const sWiring kVd56g0B2{Vd56Model<sim::camera::kVd56g0B2, 0x5060, 0x0B13>};
// Uses the same chip description as kVd56g0B2 and differs from it in the device and version words
// alone.
const sWiring kVd56g0Ba{Vd56Model<sim::camera::kVd56g0B2, 0x5061, 0x0BA1>};
const sWiring kVd56g2{Vd56Model<sim::camera::kVd56g2, 0x5062, 0x0B05>};
// The profile is the one the imx353 row uses, but reached through a wiring, so the row itself
// carries no profile or probe.
const sWiring kImx353t{
    [](sim::Clock& clock, const sPins& pins) -> std::unique_ptr<sim::camera::ImageSensor> {
        return std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx353Profile,
                                                          pins.supplies, pins.clock);
    }};
// IMX356 silicon in an IMX372 module.
const sWiring kImx372x{[](sim::Clock& clock,
                          const sPins& pins) -> std::unique_ptr<sim::camera::ImageSensor> {
    // Static, so it is built on the first call and stays valid for as long as any model might
    // refer to it. Everything but the chip id is the IMX372's.
    static const sim::camera::ImageSensorProfile profile = [] {
        sim::camera::ImageSensorProfile p = sim::camera::kImx372Profile;
        p.chipId = CImageSensorIMX356::kChipId;
        return p;
    }();
    return std::make_unique<sim::camera::ImageSensor>(clock, profile, pins.supplies, pins.clock);
}};
// The IMX257's probe switches no rail: its module is fed throughout, while the probes before it on
// the general list raise and drop the channel's.
const sWiring kImx257{[](sim::Clock& clock,
                         const sPins&) -> std::unique_ptr<sim::camera::ImageSensor> {
    return std::make_unique<sim::camera::Imx257Sensor>(clock, std::vector<sim::Line*>{}, nullptr);
}};
// The depth module's temperature code while it streams.
constexpr uint8_t kTofTemperature = 37;

// Every frame of the depth module from `from` on is the next of the one before: its number one
// more and its bank the next of the sequence 0, 1, 2, 3, at the module's temperature; the four
// banks each seen, and the health check clear.
testing::AssertionResult TofStreamed(const sim::camera::ImageSensor& model, size_t from,
                                     int32_t health) {
    // Checked first, so a reported fault is what the test shows, ahead of any frame count or
    // sequence error.
    if (health != 0) {
        return testing::AssertionFailure() << "health check " << std::hex << health;
    }
    // The cast is unchecked: the model must be a TofSensor, which holds because kImx590, the
    // wiring that names this function, builds one.
    const auto& frames = static_cast<const sim::camera::TofSensor&>(model).tofFrames();
    if (frames.size() < from + 4) {
        // The min stops the unsigned subtraction from wrapping: with `from` 10 and 8 frames it
        // reports 0, and with 12 frames it reports 2.
        return testing::AssertionFailure() << frames.size() - std::min(from, frames.size())
                                           << " frames, too few to see every bank";
    }
    for (size_t i = from; i < frames.size(); i++) {
        const auto& f = frames[i];
        if (f.temperatureCode != kTofTemperature) {
            return testing::AssertionFailure()
                   << "frame " << f.count << " temperature code " << int{f.temperatureCode};
        }
        // The first frame has no predecessor in the range, and skipping it also avoids index -1
        // when `from` is 0. Four or more frames in unbroken sequence pass through every bank, for
        // example 2, 3, 0, 1, so no separate tally is kept.
        if (i > from &&
            (f.count != frames[i - 1].count + 1 || f.bank != (frames[i - 1].bank + 1) % 4)) {
            return testing::AssertionFailure()
                   << "frame " << f.count << " of bank " << int{f.bank} << " follows frame "
                   << frames[i - 1].count << " of bank " << int{frames[i - 1].bank};
        }
    }
    return testing::AssertionSuccess();
}

// The depth module has no rail at the fourth supply entry; its calibration image sits in a memory
// of its own beside it. Its frames cycle through the transmitter banks.
const sWiring kImx590{
    [](sim::Clock& clock, const sPins& pins) -> std::unique_ptr<sim::camera::ImageSensor> {
        std::vector<sim::Line*> supplies = pins.supplies;
        // Entry 3 goes and the shutdown line takes its place as the fourth and last supply.
        supplies.erase(supplies.begin() + 3);
        auto model = std::make_unique<sim::camera::TofSensor>(clock, supplies, pins.clock);
        // The same constant is what TofStreamed compares each frame with.
        model->TemperatureSet(kTofTemperature);
        return model;
    },
    [](const sim::camera::ImageSensor& model) {
        const auto& frames = static_cast<const sim::camera::TofSensor&>(model).tofFrames();
        // A period needs two starts, so fewer than two frames give 0 instead of indexing before
        // the first.
        return frames.size() < 2 ? 0.0
                                 : static_cast<double>(frames[frames.size() - 1].start -
                                                       frames[frames.size() - 2].start);
    },
    [](const sim::camera::ImageSensor& model) {
        return static_cast<const sim::camera::TofSensor&>(model).tofFrames().size();
    },
    []() -> std::unique_ptr<sim::camera::I2cDevice> {
        return std::make_unique<sim::calibration::EepromDevice>(0x4000, false);
    },
    CImageSensorIMX590::kEepromAddress,
    TofStreamed,
    6};

// The row keeps a pointer to `wiring`, which must therefore outlive it; the callers pass constants
// of namespace scope. A null `chip` and `probe` tell a reader of the row to go through the wiring.
sMember Wired(const char* name, const sWiring& wiring, int address, uint32_t board = 'Q') {
    sMember m{name, nullptr, address, nullptr, board, 0};
    m.wiring = &wiring;
    return m;
}

}  // namespace

// GoogleTest finds this by the argument's namespace and prints the name for a parameter, where it
// would otherwise dump the struct's bytes.
void PrintTo(const sMember& member, std::ostream* out) {
    *out << member.name;
}

std::span<const sMember> Members() {
    return kMembers;
}

// The fixed table comes first, so "imx414" yields its own row and not the copy in Streamed(), and
// "imx414es1" is found although it does not stream. Both sets have static storage, so the pointer
// stays valid.
const sMember* MemberFind(std::string_view name) {
    const auto found = std::find_if(std::begin(kMembers), std::end(kMembers),
                                    [&](const sMember& m) { return m.name == name; });
    if (found != std::end(kMembers)) {
        return found;
    }
    const auto streamed = std::find_if(Streamed().begin(), Streamed().end(),
                                       [&](const sMember& m) { return m.name == name; });
    return streamed == Streamed().end() ? nullptr : &*streamed;
}

const std::vector<sMember>& Streamed() {
    // Built once, on the first call; later calls return the same vector, so begin and end taken
    // from separate calls belong together.
    static const std::vector<sMember> streamed = [] {
        std::vector<sMember> out;
        for (const sMember& m : kMembers) {
            // Drops imx414es1 and imx514blank, leaving 13 of the 15 fixed rows ahead of the 21
            // wired ones.
            if (m.identity == nullptr) {
                out.push_back(m);
            }
        }
        for (const sMember& m : {
                 Wired("ov6211", kOv6211, 0x70),
                 Wired("ov6211k512", kOv6211, 0x70, 94),
                 Wired("ov7739", kOv7739, sim::camera::kOv7739Profile.base.address),
                 Wired("ov7736", kOv7736, sim::camera::kOv7736Profile.base.address),
                 Wired("ov9762", kOv9762, 0x36),
                 Wired("imx229", kImx229, sim::camera::kImx229Profile.base.address),
                 Wired("imx248", kImx248, sim::camera::kImx248Profile.base.address),
                 Wired("imx354", kImx354, 0x10),
                 Wired("imx353t", kImx353t, sim::camera::kImx353Profile.address),
                 Wired("imx372x", kImx372x, sim::camera::kImx372Profile.address),
                 Wired("imx257", kImx257, 0x10),
                 Wired("imx303", kImx303, 0x10),
                 Wired("imx303es1", kImx303Es1, 0x10),
                 Wired("imx314", kImx314, 0x10),
                 Wired("imx314es1", kImx314Es1, 0x10),
                 Wired("vd56g0a", kVd56g0A, 0x18),
                 Wired("vd56g0b0", kVd56g0B0, 0x18),
                 Wired("vd56g0b2", kVd56g0B2, 0x18),
                 Wired("vd56g0ba", kVd56g0Ba, 0x18),
                 Wired("vd56g2", kVd56g2, 0x18),
                 Wired("imx590", kImx590, CImageSensorIMX590::kAddress),
             }) {
            out.push_back(m);
        }
        return out;
    }();
    return streamed;
}

}  // namespace sensor_rig
