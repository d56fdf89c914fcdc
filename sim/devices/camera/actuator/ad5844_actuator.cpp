/*
 * Simulates a lens driver chip whose currents move one focus axis and two shift axes. Two bus
 * devices share its state: Registers reads and writes the 16-bit registers, while Port takes drive
 * words and returns packed sensor samples. Motion is computed on demand: Advance carries the axes
 * from m_advanced to the clock's present time. Bus writes therefore call it before they change a
 * register or drive, and position queries and sensor samples call it before they look at the axes.
 */
#include "sim/devices/camera/actuator/ad5844_actuator.h"

#include <algorithm>
#include <cmath>

namespace sim::camera {

namespace {

// The chip's registers, spelled here apart from the driver's.
constexpr uint8_t kIdentity = 0x00;
constexpr uint8_t kRevision = 0x01;
constexpr uint8_t kOisX = 0x04;
constexpr uint8_t kOisY = 0x05;
constexpr uint8_t kFocusCode = 0x06;
constexpr uint8_t kFocusTarget = 0x09;
constexpr uint8_t kOisLoop = 0x54;
constexpr uint8_t kFocusLoop = 0x55;
constexpr uint8_t kLoopOpen = 0x56;

// Upper bound of one integration step; the damping current is recomputed from the velocity at the
// start of each step.
constexpr Time kSliceNs = 20000;      // the closed loops' own rate: 50 kHz
constexpr double kClosedLoopQ = 0.7;  // how far the on-chip loops damp their axis

// Rounds to the nearest count, then saturates to signed 12 bits, so 2500.4 becomes 2047 instead of
// wrapping to a negative reading.
int Clamp12(double value) {
    return std::clamp(static_cast<int>(std::lround(value)), -2048, 2047);
}

}  // namespace

Ad5844Actuator::Ad5844Actuator(Clock& clock, uint8_t base,
                               const world::camera::LensAxisParams& focus,
                               const world::camera::LensAxisParams& shift,
                               const Ad5844SensorParams& sensor, uint64_t seed,
                               const Ad5844ChipVariant& variant)
    : m_clock(clock),
      m_base(base),
      m_registers(*this),
      m_port(*this),
      m_focus(focus),
      m_shift{world::camera::LensAxis(shift), world::camera::LensAxis(shift)},
      m_sensor(sensor),
      m_variant(variant),
      m_noise(seed) {
    m_regs[kIdentity] = variant.identity;
    m_regs[kRevision] = 0x0001;
    // Motion starts at the present time; otherwise the first Advance would integrate all the time
    // since zero.
    m_advanced = clock.now();
}

// Sign-extends the low 11 bits and ignores the rest: 0x3FF is 1023, 0x400 is -1024 and 0x7FF is
// -1.
int16_t Ad5844Actuator::Signed11(uint16_t value) {
    const int code = value & 0x7FF;
    return static_cast<int16_t>((code & 0x400) != 0 ? code - 0x800 : code);
}

// All of bits 0, 3 and 5 must be set, as in 0x0029, and bit 1 of 0x56 clear. A variant without
// on-chip loops never closes, whatever its registers hold.
bool Ad5844Actuator::FocusLoopClosed() const {
    return m_variant.onChipLoops && (m_regs[kFocusLoop] & 0x0021) == 0x0021 &&
           (m_regs[kFocusLoop] & 0x0008) != 0 && (m_regs[kLoopOpen] & 0x0002) == 0;
}

// The same test with its own bits: 0x1019 closes the loop while bit 0 of 0x56 is clear.
bool Ad5844Actuator::OisLoopClosed() const {
    return m_variant.onChipLoops && (m_regs[kOisLoop] & 0x1011) == 0x1011 &&
           (m_regs[kOisLoop] & 0x0008) != 0 && (m_regs[kLoopOpen] & 0x0001) == 0;
}

// The extra velocity feedback (mA per um/s) that brings an axis to the closed loops' Q.
double Ad5844Actuator::Damping(const world::camera::LensAxis& axis) const {
    const auto& p = axis.params();
    const double omega = 2.0 * M_PI * p.resonanceHz;
    // An axis already damped this much needs no extra feedback, and a zero sensitivity would
    // divide by zero below.
    if (p.q <= kClosedLoopQ || p.umPerMa == 0) {
        return 0.0;
    }
    // A resonance loses speed at the rate omega / Q, so the feedback supplies the difference
    // between the two rates, converted to current. At 70 Hz, Q 7 and 1 um/mA this is 1.286 /
    // 439.8, about 0.0029 mA per um/s.
    return (1.0 / kClosedLoopQ - 1.0 / p.q) / (omega * p.umPerMa);
}

// Integrates in slices up to the present: a gap of 50000 ns becomes steps of 20000, 20000 and
// 10000. A second call at the same time does nothing.
void Ad5844Actuator::Advance() {
    const Time now = m_clock.now();
    while (m_advanced < now) {
        const Time step = std::min(kSliceNs, now - m_advanced);
        m_advanced += step;
        const bool focusClosed = FocusLoopClosed();
        // Closing the loop changes which register commands the lens: 0x09 when closed, 0x06 when
        // open. Both are scaled to mA alike.
        const double focusCode = Signed11(m_regs[focusClosed ? kFocusTarget : kFocusCode]);
        double focusMa = focusCode * kFocusMaPerCode;
        if (focusClosed) {
            focusMa -= Damping(m_focus) * m_focus.velocity();
        }
        m_focus.Advance(step, focusMa, m_gravity);
        const bool oisClosed = OisLoopClosed();
        // Closing this loop only adds damping; the command still comes from m_drive. Gravity acts
        // on the focus axis alone.
        for (int axis = 0; axis < 2; ++axis) {
            double ma = m_drive[axis] * kOisMaPerCode;
            if (oisClosed) {
                ma -= Damping(m_shift[axis]) * m_shift[axis].velocity();
            }
            m_shift[axis].Advance(step, ma, 0.0);
        }
    }
}

double Ad5844Actuator::Height() {
    Advance();
    return m_focus.position();
}

double Ad5844Actuator::Shift(int axis) {
    Advance();
    return m_shift[axis].position();
}

void Ad5844Actuator::WriteRegister(uint8_t reg, uint16_t value) {
    // The time already passed must be integrated under the old value before the new one takes
    // effect.
    Advance();
    // Logged ahead of the read-only check, so Written and WritesTo also count writes that change
    // nothing.
    m_log.push_back({m_clock.now(), reg, value});
    if (reg == kIdentity || reg == kRevision) {
        return;  // read-only; the loops' set-up writes 0x00 to latch a gain triple
    }
    m_regs[reg] = value;
    // m_drive is what moves the axes. A drive word sets it too, without touching these registers,
    // so the later of the two wins and a register may read back an older code.
    if (reg == kOisX) {
        m_drive[0] = Signed11(value);
    } else if (reg == kOisY) {
        m_drive[1] = Signed11(value);
    }
}

// Later entries overwrite earlier ones, so the newest wins; ClearLog brings the answer back to -1.
int Ad5844Actuator::Written(uint8_t reg) const {
    int value = -1;
    for (const LoggedWrite& w : m_log) {
        if (w.reg == reg) {
            value = w.value;
        }
    }
    return value;
}

size_t Ad5844Actuator::WritesTo(uint8_t reg) const {
    return static_cast<size_t>(std::count_if(m_log.begin(), m_log.end(),
                                             [reg](const LoggedWrite& w) { return w.reg == reg; }));
}

std::array<uint8_t, 14> Ad5844Actuator::SensorBlock() {
    Advance();
    const double z = m_focus.position();
    const double x = m_shift[0].position();
    const double y = m_shift[1].position();
    const double dt = m_temperature - 25.0;
    const Ad5844SensorParams& s = m_sensor;
    int west = Clamp12(s.westOffset);
    int east = Clamp12(s.eastOffset);
    // A dead sensor freezes only these two focus elements at their offsets; the Hall and
    // temperature values stay live. With the default parameters, 85 um of height at 25 degrees and
    // no shift gives west -320 and east 320.
    if (!m_deadSensor) {
        west = Clamp12(s.westOffset + s.westSlope * z + s.westCurve * z * z + s.westDrift * dt +
                       s.westCouplingX * x + s.westCouplingY * y + m_noise.Next(s.noiseCounts));
        east = Clamp12(s.eastOffset + s.eastSlope * z + s.eastCurve * z * z + s.eastDrift * dt +
                       s.eastCouplingX * x + s.eastCouplingY * y + m_noise.Next(s.noiseCounts));
    }
    const int hallA =
        Clamp12(s.hallPerUm * x + s.hallPerCode * m_drive[0] + m_noise.Next(s.noiseCounts));
    const int hallB =
        Clamp12(s.hallPerUm * y + s.hallPerCode * m_drive[1] + m_noise.Next(s.noiseCounts));
    const int t =
        std::clamp(static_cast<int>(std::lround(m_variant.temperatureOffset +
                                                m_variant.temperatureSlope * m_temperature)),
                   0, 4095);
    // Two signed 12-bit counts share three bytes, high bits first: west -320 (0xEC0) and east 320
    // (0x140) become EC 01 40. Temperature is unsigned: 1712 becomes 06 B0. The bytes not set here
    // stay zero.
    std::array<uint8_t, 14> b{};
    b[0] = static_cast<uint8_t>((hallA >> 4) & 0xFF);
    b[1] = static_cast<uint8_t>((hallA & 0xF) << 4 | ((hallB >> 8) & 0xF));
    b[2] = static_cast<uint8_t>(hallB & 0xFF);
    b[3] = static_cast<uint8_t>((west >> 4) & 0xFF);
    b[4] = static_cast<uint8_t>((west & 0xF) << 4 | ((east >> 8) & 0xF));
    b[5] = static_cast<uint8_t>(east & 0xFF);
    b[7] = static_cast<uint8_t>((t >> 8) & 0xF);
    b[8] = static_cast<uint8_t>(t & 0xFF);
    return b;
}

bool Ad5844Actuator::Registers::Write(std::span<const uint8_t> bytes) {
    if (m_chip.m_nack) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    // The first byte sets the register pointer, which a later read starts from; a write of that
    // byte alone changes no register.
    m_pointer = bytes[0];
    // Values are big-endian pairs in consecutive registers: 06 01 2C writes 300 to 0x06. A
    // trailing single byte is dropped, and the pointer wraps from 0xFF to 0x00.
    for (size_t i = 1; i + 1 < bytes.size(); i += 2) {
        m_chip.WriteRegister(m_pointer++, static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    return true;
}

bool Ad5844Actuator::Registers::Read(std::span<uint8_t> bytes) {
    if (m_chip.m_nack) {
        return false;
    }
    m_chip.Advance();
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint16_t value = m_chip.m_regs[m_pointer];
        // Bit 6 of the status register comes from the fault switch at each read and is not stored
        // in m_regs.
        if (m_pointer == m_chip.m_variant.statusRegister) {
            value = static_cast<uint16_t>((value & ~0x40) | (m_chip.m_thermalShutdown ? 0x40 : 0));
        }
        bytes[i] = static_cast<uint8_t>(value >> 8);
        // An odd length ends with a high byte alone, yet the pointer still moves on a whole
        // register.
        if (i + 1 < bytes.size()) {
            bytes[i + 1] = static_cast<uint8_t>(value);
        }
        ++m_pointer;
    }
    return true;
}

// The drive word: PWM mode in bits 7..6 of byte 0, then X bits 10..8 and Y bits 10..8; bytes 1
// and 2 are the low bytes of X and Y.
bool Ad5844Actuator::Port::Write(std::span<const uint8_t> bytes) {
    if (m_chip.m_nack) {
        return false;
    }
    if (bytes.empty()) {
        return true;  // the address phase of a block read
    }
    if (bytes.size() != 3) {
        return false;
    }
    m_chip.Advance();
    // For example, 39 FF 00 carries X 0x7FF and Y 0x100, so the drives become -1 and 256. The mode
    // bits have no effect here.
    m_chip.m_drive[0] = Signed11(static_cast<uint16_t>(((bytes[0] >> 3) & 7) << 8 | bytes[1]));
    m_chip.m_drive[1] = Signed11(static_cast<uint16_t>((bytes[0] & 7) << 8 | bytes[2]));
    ++m_chip.m_driveWords;
    return true;
}

bool Ad5844Actuator::Port::Read(std::span<uint8_t> bytes) {
    // A read longer than the variant's block is refused whole; a shorter one gets the leading
    // bytes of a new sample.
    if (m_chip.m_nack || bytes.size() > m_chip.m_variant.sensorBlockBytes) {
        return false;
    }
    const std::array<uint8_t, 14> block = m_chip.SensorBlock();
    std::copy_n(block.begin(), bytes.size(), bytes.begin());
    return true;
}

}  // namespace sim::camera
