/*
 * Supplies the constant configuration records of the two amplifiers, and a control port that
 * forwards register transfers to a bus device found by attach().
 */
#include "sensorhub/audio/drivers/CS35L27Platform.h"

#include "platform/arithmetic.h"
#include "sensorhub/framework/Utilities.h"

namespace {
constexpr uint32_t kArc = platform::FourCC("arc ");
constexpr uint32_t kBottom = platform::FourCC("btm ");

constexpr CS35L27AmpConfig Base(uint32_t node, uint16_t volume, uint8_t pcm, uint8_t sync,
                                uint8_t rx0, uint8_t tx0, uint8_t tx1, uint8_t warn) {
    // Value initialisation zeroes the fields not assigned below. Being constexpr, the function
    // lets the records be built at compile time, so they are valid before any dynamic initialiser
    // runs.
    CS35L27AmpConfig c{};
    c.node = node;
    c.inputMode = 0;
    c.analogGain = 0x0F;
    c.digitalVolume = volume;
    c.pcmControl[2] = pcm;  // byte 10
    c.pdmControl1[2] = 1;   // byte 16
    c.mdsyncEnables = sync;
    c.rxWidth = 16;
    c.txWidth = 16;
    c.rxLocation[0] = rx0;
    c.tx[0] = {0x18, tx0};
    c.tx[1] = {0x19, tx1};
    c.tempWarnVolumeSelect = warn;
    return c;
}
}  // namespace

const CS35L27AmpConfig kArcAmpConfig = Base(kArc, 0, 0, 0, 0, 0x00, 0x10, 0);
const CS35L27AmpClassGConfig kArcClassGConfig = {kArc, {0x0A, 0x09, 0x00, 0x07}};
const CS35L27AmpVpbrConfig kArcVpbrConfig = {
    kArc, {0x09, 0x08, 0x07, 0x04, 0x07, 0x0A, 0x0F, 0x01, 0x07}};
// The slot arguments end up as tx[0] = {0x18, 0x60} and tx[1] = {0x19, 0x70}. This amplifier has
// no Vpbr record, a case ready() in the node allows for.
const CS35L27AmpConfig kBottomAmpConfig = Base(kBottom, 0x7FD, 1, 0x19, 0x10, 0x60, 0x70, 1);
const CS35L27AmpClassGConfig kBottomClassGConfig = {kBottom, {0x0A, 0x09, 0x00, 0x07}};

SNXStatus CS35L27BusDevicePort::attach() {
    // Each call looks the device up afresh, so a failed attach can be repeated; a null lookup
    // counts as no device.
    mDevice = mLookup ? mLookup(mBusDevice) : nullptr;
    return mDevice ? kSNXSuccess : kSNXErrorAbsent;
}

SNXStatus CS35L27BusDevicePort::readRegisters(uint32_t address, uint8_t* bytes, uint32_t count) {
    return mDevice ? mDevice->readRegisters(address, bytes, count) : kSNXErrorAbsent;
}

SNXStatus CS35L27BusDevicePort::writeRegisters(uint32_t address, const uint8_t* bytes,
                                               uint32_t count) {
    return mDevice ? mDevice->writeRegisters(address, bytes, count) : kSNXErrorAbsent;
}

void CS35L27BusDevicePort::sleepMicroseconds(uint32_t us) {
    SNX_sleep_us(us);
}
