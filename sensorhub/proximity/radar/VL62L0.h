#pragma once

// The proximity radar chip's driver: register access, identification, reset and power, the fuse
// description and serial string, the gain-stage measurement, the threshold calibration, the
// settings that the scan cycle changes, and the frame read. Multi-byte registers are big-endian.

#include <array>
#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/status.h"

// How the driver reaches the chip: register reads and writes, pauses (µs) between steps, the
// data-ready path and the trim pulse on the chip's data-ready line. Over the bus sequencer a read
// program fetches each finished scan by itself; over plain I2C the driver reads it.
class VL62L0Transport {
public:
    virtual SNXStatus read(uint8_t reg, void* buffer, uint32_t length) = 0;
    virtual SNXStatus write(uint8_t reg, const void* data, uint32_t length) = 0;
    virtual void pause(uint32_t us) = 0;

    // Whether a read program fetches the scan (status byte, then the 30 bytes at 0x76).
    virtual bool sequenced() const { return false; }
    // The read program's next result and its time (µs); false when it holds none.
    virtual bool takeResult(uint8_t* statusAndResult, uint64_t* time) { return false; }
    virtual void enableDataReady(bool on) = 0;

    // The trim pulse: the line becomes an output (GPIO configuration 0x801) and back (0x800, or
    // over the sequencer its trigger again); a pulse of `us` high; its length in ticks.
    virtual SNXStatus trimLine(bool output) = 0;
    virtual SNXStatus startPulse(uint32_t us) = 0;
    // False while the pulse still runs.
    virtual bool pulseTicks(uint64_t* ticks) = 0;
    virtual uint64_t pulseTickRate() const = 0;

protected:
    ~VL62L0Transport() = default;
};

// The service's status block: the status word and the four failure counters, under its lock.
struct VL62L0Status {
    enum Counter : uint32_t {
        kBadCondition = 0,
        kReadFailure = 1,
        kTrimFailure = 2,
        kThreshold = 3
    };
    PLX_lock* lock = nullptr;
    uint16_t word = 0;
    uint16_t spare = 0;
    uint16_t counters[4] = {};

    void count(Counter c);
};

constexpr uint32_t kVL62L0Profiles = 4;

// The part's description from its fuses.
struct VL62L0Fuses {
    float rangeOffset = 0;  // mm.
    uint8_t trimBlock[18] = {};
    uint8_t extraBlock[6] = {};
    uint8_t extraSlot = 0;
    uint8_t thresholdBase = 0;
    uint8_t identity[4] = {};
    uint8_t oscillatorCodes[kVL62L0Profiles] = {};
    int8_t corrections[kVL62L0Profiles] = {};
    uint8_t thresholdFloor = 0;
    uint8_t trimBitLimit = 0;
    uint8_t fineTrim[3][6] = {};
    uint8_t misc = 0;
    uint8_t packed[2] = {};  // From the fuse words at 0x60 and 0x5c.
    float nominalMHz[kVL62L0Profiles] = {};
    uint16_t testWord = 0;
    uint8_t testByte = 0;
    bool testValid = false;
    char serial[18] = {};  // 17 characters and a terminator.

    uint8_t revision() const { return identity[2]; }
};

// The fuse image the driver reads (0x00-0x7F) turned into the description.
void VL62L0_decode_fuses(const uint8_t* otp, VL62L0Fuses* out);
// One serial-string character from a fuse byte's low six bits.
char VL62L0_serial_char(uint8_t value, uint8_t revision);
// The fine trim blocks: the extra block's bits in the selection order, up to the limit.
void VL62L0_select_trim_bits(const uint8_t* extra, uint8_t slot, uint8_t limit, uint8_t fine[3][6]);
// K of a profile: (correction / 10000 + 1) / nominal MHz / 64.
float VL62L0_clock_factor(int8_t correction, float nominalMHz);

// One finished scan.
struct VL62L0Frame {
    uint32_t S0, S1, S2, S3, S4, S5;
    uint32_t M1, M2;  // Each a 24-bit count plus 1.
    uint8_t gainHigh, gainLow;
    uint8_t status;
    float G;  // Gain readback: low x 0.1333 + high.
};
// From the 30 bytes of the result at 0x76 and the two of the readback at 0xa6.
VL62L0Frame VL62L0_decode_frame(const uint8_t* result, const uint8_t* readback, uint8_t status);

// The oscillator trim's arithmetic: from the cycles counted over a pulse of `pulseUs`, the code
// change that brings the frequency within 0.75 of a 0.52 % step of `nominalHz`, and the profile's
// new frequency correction.
struct VL62L0TrimResult {
    int32_t change;  // Positive raises the code, which lowers the frequency.
    float correction;
};
VL62L0TrimResult VL62L0_trim_step(uint32_t cycles, uint64_t pulseUs, double nominalHz,
                                  uint8_t code);

class VL62L0 {
public:
    static constexpr uint8_t kAddress8 = 0xb0;
    static constexpr uint8_t kIdentity = 0xD0;
    static constexpr uint8_t kProtected[15] = {0x09, 0x15, 0x16, 0x17, 0x1d, 0x34, 0x35, 0x5d,
                                               0x5e, 0x5f, 0x64, 0x6d, 0x6e, 0xa8, 0xa9};
    static constexpr uint16_t kDefaultFrameCounts[kVL62L0Profiles] = {0x028a, 0x028c, 0x0296,
                                                                      0x0297};
    enum Setting : uint32_t {
        kGain = 0x01,
        kFrameCount = 0x02,
        kChirp = 0x04,
        kProfile = 0x10,
        kTrimBlock = 0x20,
        kRegisterPairs = 0x40,
    };

    VL62L0(VL62L0Transport& transport, VL62L0Status& status)
        : transport_(transport), status_(status) {}

    // 1 read, 2 write.
    SNXStatus transfer(uint8_t reg, void* buffer, uint32_t length, uint32_t direction);
    SNXStatus readOtp(uint32_t address, uint8_t* buffer, uint32_t length);

    SNXStatus identify();
    SNXStatus reset();
    SNXStatus clockSetup();
    SNXStatus oscillatorOn();
    SNXStatus fuseAccess(bool on);
    SNXStatus readFuses(VL62L0Fuses* fuses);
    // The serial string anew from the chip: OTP read between fuse access on and off.
    SNXStatus readSerial(char* serial);
    SNXStatus loadTrims();
    SNXStatus selfTest();
    SNXStatus analogOff();
    SNXStatus analogOn();
    SNXStatus configureScan();
    SNXStatus measureStages(uint8_t counts[8], float values[8]);
    SNXStatus calibrateThreshold();
    SNXStatus setPower(bool off);
    SNXStatus startScan();
    SNXStatus applySetting(uint32_t setting, uint32_t value);
    // Reads the finished scan: status, result and readback.
    SNXStatus readFrame(VL62L0Frame* frame);
    void enableDataReady(bool on) { transport_.enableDataReady(on); }
    // The data-ready handler: the scan from the read program or from the chip. `time` comes in
    // as the line's interrupt time and leaves as the scan's. A fetched scan older than
    // `notBefore` is an earlier one's, left on the chip: it gives 0xe00002d8 and the read program
    // goes on waiting for this scan's.
    SNXStatus onDataReady(VL62L0Frame* frame, uint64_t* time, uint64_t notBefore = 0);
    // Measures the oscillator against a pulse of the board's and moves the profile's trim code.
    SNXStatus trimOscillator();
    float frequencyCorrection() const { return trimCorrections_[profile_]; }

    const VL62L0Fuses& fuses() const { return fuses_; }
    VL62L0Fuses& fuses() { return fuses_; }
    uint8_t profile() const { return profile_; }
    uint8_t gainCode() const { return gainCode_; }
    uint8_t thresholdCode() const { return thresholdCode_; }
    uint8_t oscillatorCode() const { return fuses_.oscillatorCodes[profile_]; }
    uint16_t sampleCount() const { return sampleCount_; }
    uint16_t shift() const { return shift_; }
    uint8_t chirpValue() const { return chirpValue_; }
    uint16_t frameCount() const { return frameCount_; }
    float clockFactor() const { return clockFactors_[profile_]; }
    bool poweredDown() const { return poweredDown_; }
    // The host's trim block (report 0x47) and whether gain mode 4 uses it.
    uint8_t hostTrimBlock[18] = {};
    uint8_t trimSource = 0;

private:
    SNXStatus write8(uint8_t reg, uint8_t value) { return transfer(reg, &value, 1, 2); }
    SNXStatus write16(uint8_t reg, uint16_t value);
    SNXStatus writeThreshold(uint8_t difference);
    SNXStatus readComparator(uint32_t* value);
    void computeClockFactors();

    VL62L0Transport& transport_;
    VL62L0Status& status_;
    VL62L0Fuses fuses_;
    float clockFactors_[kVL62L0Profiles] = {};
    float trimCorrections_[kVL62L0Profiles] = {};
    uint8_t profile_ = 3;
    uint8_t gainCode_ = 0xff;
    uint8_t thresholdCode_ = 0;
    uint16_t sampleCount_ = 2048;
    uint16_t shift_ = 8;
    uint8_t chirpValue_ = 8;
    uint16_t frameCount_ = 0;
    uint8_t pairEnabled_ = 0;
    uint8_t pairValue_ = 0;
    bool pairsWritten_ = false;
    bool poweredDown_ = false;
};
