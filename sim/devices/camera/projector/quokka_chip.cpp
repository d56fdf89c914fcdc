/*
 * Stands in for a word-oriented I2C chip: each accepted write is logged, stored most significant
 * byte first, and followed by a fresh computation of the ready word. Bare register addresses and
 * reads go to the base register device, which holds the bytes. The constructor fills in the
 * identity, status, sample words and default memory image. While the NACK setting is on, both
 * directions are refused before anything is logged or stored.
 */
#include "sim/devices/camera/projector/quokka_chip.h"

#include <string>

#include "sim/core/failure.h"
#include "sim/devices/camera/projector/data/plover_nvm.h"

namespace sim::camera {

namespace {
constexpr uint16_t kControlA = 0x88A0;
constexpr uint16_t kControlB = 0x88C0;
constexpr uint16_t kReady = 0x88E0;
constexpr uint32_t kStart = 3;

bool Writable(uint16_t reg) {
    return reg == 0x8820 || reg == 0x8840 || reg == 0x8880 || reg == kControlA || reg == kControlB;
}
}  // namespace

QuokkaChip::QuokkaChip(uint32_t status) : I2cRegisterDevice(2) {
    const uint8_t id[4] = {0x01, 0x59, 0x52, 0xA0};
    for (unsigned i = 0; i < 4; i++)
        (*this)[0x3FE0 + i] = id[i];
    SetStatus(status);
    PutWord(0x0080, 0x12345678);
    PutWord(0x00A0, 0x9ABCDEF0);
    PutWord(0x00C0, 0x00001357);
    PutWord(0x1800, 1000);
    PutWord(0x0880, 200 | 210 << 10);
    SetNvm(kPloverNvmFixture);
}

void QuokkaChip::PutWord(uint16_t reg, uint32_t word) {
    for (unsigned i = 0; i < 4; i++)
        (*this)[reg + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

uint32_t QuokkaChip::Word(uint16_t reg) {
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; i++)
        word = word << 8 | (*this)[reg + i];
    return word;
}

// Each 64-byte block of the image starts 0x200 registers after the one before, so byte 100 lands
// at 0x4224. A short image leaves the bytes past its end as they were.
void QuokkaChip::SetNvm(std::span<const uint8_t> image) {
    for (size_t i = 0; i < image.size(); i++)
        (*this)[0x4000 + (i / 64) * 0x200 + i % 64] = image[i];
}

bool QuokkaChip::Write(std::span<const uint8_t> bytes) {
    if (nack_)
        return false;
    if (bytes.size() <= 2)
        return I2cRegisterDevice::Write(bytes);  // the address of a read
    const uint16_t reg = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (bytes.size() != 6 || !Writable(reg))
        Fail("quokka: write of " + std::to_string(bytes.size() - 2) + " bytes to register " +
             std::to_string(reg));
    const uint32_t word =
        uint32_t{bytes[2]} << 24 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 8 | bytes[5];
    log_.push_back({reg, word});
    PutWord(reg, word);
    // Both control words must hold 3, in whichever order they were written; another value in
    // either one drops ready back to 0.
    const bool measuring = Word(kControlA) == kStart && Word(kControlB) == kStart;
    PutWord(kReady, measuring && !neverReady_ ? 1 : 0);
    return true;
}

bool QuokkaChip::Read(std::span<uint8_t> bytes) {
    if (nack_)
        return false;
    return I2cRegisterDevice::Read(bytes);
}

}  // namespace sim::camera
