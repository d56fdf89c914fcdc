#pragma once

// Where the blocks of the always-on coprocessor lie on its bus, and its interrupt lines. The
// firmware's board and the chip's models both take them from here; the registers inside each
// block are spelled by the driver and by the model separately.

#include <cstdint>
#include <initializer_list>

namespace vgl::board {

// Vigil's own memory, and the host memory that it is given (rings, buffers, the DRAM segment).
constexpr uint64_t kRamBase = 0x1000'0000;
constexpr uint64_t kRamSize = 0x0100'0000;
constexpr uint64_t kHostMemoryBase = 0x3000'0000;
constexpr uint64_t kHostMemorySize = 0x0080'0000;

constexpr uint64_t kInterruptControllerBase = 0x2'4800'0000;
constexpr uint64_t kInterruptControllerSize = 0x1000;
constexpr uint64_t kMailboxBase = 0x2'4801'0000;
constexpr uint64_t kMailboxSize = 0x1000;

constexpr uint64_t kGpio0Base = 0x2'4802'0000;
constexpr uint64_t kGpio1Base = 0x2'4803'0000;
constexpr uint64_t kGpioSize = 0x1000;

// The bus sequencers "spi0", "i2cm0" and "i2cm1", and the SPI controller behind the first.
constexpr uint64_t kSequencerBase[3] = {0x2'4804'0000, 0x2'4805'0000, 0x2'4806'0000};
constexpr uint64_t kSequencerSize = 0x1000;
constexpr uint32_t kSequencerChannels = 8;
constexpr uint64_t kSpiBase = 0x2'4807'0000;
constexpr uint64_t kSpiSize = 0x1000;

// The three I2C controller blocks.
constexpr uint64_t kI2cBase[3] = {0x2'4808'0000, 0x2'4809'0000, 0x2'480A'0000};
constexpr uint64_t kI2cSize = 0x1000;

// The power manager's two blocks, the AP DRAM and force-wake requests, the coprocessor's
// watchdog.
constexpr uint64_t kPowerManagerBase = 0x2'480B'0000;
constexpr uint64_t kPowerManagerSize = 0x1000;
constexpr uint64_t kPowerManagerSecondBase = 0x2'480C'0000;
constexpr uint64_t kHostPowerBase = 0x2'480D'0000;
constexpr uint64_t kHostPowerSize = 0x1000;
constexpr uint64_t kWatchdogBase = 0x2'480E'0000;
constexpr uint64_t kWatchdogSize = 0x1000;

// The three serial ports. Each lies in a power domain of its own, 1 to 3, which the start-up
// switches on only while it initialises them.
constexpr uint64_t kUartBase[3] = {0x2'4810'0000, 0x2'4811'0000, 0x2'4812'0000};
constexpr uint64_t kUartSize = 0x1000;
constexpr uint32_t kUartDomain[3] = {1, 2, 3};
constexpr uint32_t kUartClock = 24000000;

// The SPMI controller of the radio chips, with its event aggregator.
constexpr uint64_t kSpmiBase = 0x2'480F'0000;
constexpr uint64_t kSpmiSize = 0x1000;

// Windows that the start-up writes: the board tunables and the I/O pads.
constexpr uint64_t kTunableBases[] = {0x2'4a80'0000, 0x2'4a84'0000, 0x2'4a84'4000, 0x2'4a84'8000,
                                      0x2'4a85'0000};
constexpr uint64_t kTunableSize = 0x1000;
constexpr uint64_t kPadWindowA = 0x2'4A81'0104;
constexpr uint64_t kPadWindowB = 0x2'4A81'0200;
constexpr uint64_t kPadPage = 0x2'4A81'0000;

// The doorbell registers of the camera firmware and of the board management unit.
constexpr uint64_t kCameraDoorbellPage = 0x2'2B44'C000;
constexpr uint64_t kBmuDoorbellPage = 0x2'3E43'0000;
constexpr uint64_t kDoorbellPageSize = 0x1000;

// The always-on audio blocks: the clock generator of the always-on power manager, the two
// serial-audio (MCA) blocks, the MCA 0 sample FIFOs, the DMA shim with its receive channel, and
// the audio power manager with its domains (16 bytes apart, like the main one's).
constexpr uint64_t kAudioClockGeneratorBase = 0x2'3D20'0000;
constexpr uint64_t kAudioClockGeneratorSize = 0x50000;
constexpr uint64_t kAudioMcaBase[2] = {0x2'4A87'0000, 0x2'4A87'4000};
constexpr uint64_t kAudioMcaSize = 0x1000;
constexpr uint64_t kAudioFifoBase[2] = {0x2'4A88'0000, 0x2'4A88'1000};
constexpr uint64_t kAudioFifoSize = 0x1000;
constexpr uint64_t kAudioShimBase = 0x2'4A89'0000;
constexpr uint64_t kAudioShimSize = 0x2000;
constexpr uint64_t kAudioShimReceiveBase = 0x2'4A89'4000;
constexpr uint64_t kAudioShimChannelSize = 0x3000;
constexpr uint64_t kAudioPowerManagerBase = 0x2'4A8F'0000;
constexpr uint64_t kAudioPowerManagerSize = 0x1000;
constexpr uint32_t kAudioDomains[] = {1, 2, 3, 6, 7};
constexpr uint32_t kAudioShimReceiveFifoBytes = 0x4000;
// The audio DSP: its 16 MiB memory window (DSP address A at offset A), the wrapper's global
// registers inside it, the wrapper-misc block and the DSP-side MCA blocks, whose windows overlap
// (0x4000 apart, 0x1470C each).
constexpr uint64_t kAudioDspWindowBase = 0x2'4B00'0000;
constexpr uint64_t kAudioDspWindowSize = 16 << 20;
constexpr uint64_t kAudioDspGlobalsBase = 0x2'4BF0'0000;
constexpr uint64_t kAudioDspGlobalsSize = 0x400;
constexpr uint64_t kAudioDspMiscBase = 0x2'4C00'0000;
constexpr uint64_t kAudioDspMiscSize = 0x38C;
constexpr uint64_t kAudioDspMcaBase = 0x2'4C10'0000;
constexpr uint64_t kAudioDspMcaStride = 0x4000;
constexpr uint64_t kAudioDspMcaSize = 0x1470C;
constexpr uint32_t kAudioDspMcas = 6;
// Synthetic: the board's documents place neither the mini clock configuration block nor the
// DSP's three DMA wrapper windows; these are free addresses of the audio region.
constexpr uint64_t kAudioMiniClockConfigBase = 0x2'4A8A'0000;
constexpr uint64_t kAudioDspDmaWrapBase[3] = {0x2'4A8B'0000, 0x2'4A8B'1000, 0x2'4A8B'2000};
constexpr uint64_t kAudioBlockSize = 0x1000;
// Synthetic: the 7-bit addresses of the audio chips on the open I2C bus (bus 0), which the
// board's documents do not give: the actuator's and the bottom speaker's amplifiers, the codec.
constexpr uint8_t kI2cAddressActuatorAmp = 0x40;
constexpr uint8_t kI2cAddressBottomAmp = 0x41;
constexpr uint8_t kI2cAddressCodec = 0x48;
// The microphone frames that the receive channel holds: 4 channels of 16 bits at 16 kHz.
constexpr uint32_t kMicrophoneRate = 16000;
constexpr uint32_t kMicrophoneChannels = 4;

// Interrupt lines of the controller.
constexpr uint32_t kLineMailboxInbox = 0;  // Wrapper lines, as the kit numbers them.
constexpr uint32_t kLineMailboxOutbox = 3;
// The audio DSP's parking-done and FIFO lines, which its drivers name by number.
constexpr uint32_t kLineAudioParkingDone = 46;
constexpr uint32_t kLineAudioDspFifo = 53;
// The bus sequencers "spi0", "i2cm0" and "i2cm1". The "i2cm0" lines stay clear of the audio
// DSP's: a line that two drivers share loses one driver's interrupts to the other's mask.
constexpr uint32_t kLineSequencerError[3] = {40, 54, 48};
constexpr uint32_t kLineSequencerEventA[3] = {41, 55, 49};
constexpr uint32_t kLineSequencerEventB[3] = {42, 56, 50};
constexpr uint32_t kLineGpio0Groups = 60;  // Seven lines from here.
constexpr uint32_t kLineGpio1Groups = 70;
constexpr uint32_t kLineI2c[3] = {80, 81, 82};
constexpr uint32_t kLineHostPower = 84;
constexpr uint32_t kLineSpmi = 85;
// Camera links and the board management unit: the host names these numbers in each link's set-up.
constexpr uint32_t kLineCameraLinks[3] = {90, 91, 92};
constexpr uint32_t kLineBmu = 93;
constexpr uint32_t kLineAudioShim[3] = {94, 95, 96};  // Level, watermark, unavailable.
constexpr uint32_t kLineTouchUart = 86;

// No two blocks on one line. The GPIO blocks take seven lines each from their first.
constexpr bool LinesAreDistinct() {
    uint32_t lines[64] = {};
    uint32_t count = 0;
    const auto add = [&](uint32_t first, uint32_t n = 1) {
        for (uint32_t i = 0; i < n; ++i)
            lines[count++] = first + i;
    };
    for (uint32_t i = 0; i < 3; ++i) {
        add(kLineSequencerError[i]);
        add(kLineSequencerEventA[i]);
        add(kLineSequencerEventB[i]);
        add(kLineI2c[i]);
        add(kLineCameraLinks[i]);
        add(kLineAudioShim[i]);
    }
    add(kLineGpio0Groups, 7);
    add(kLineGpio1Groups, 7);
    for (uint32_t line : {kLineAudioParkingDone, kLineAudioDspFifo, kLineHostPower, kLineSpmi,
                          kLineBmu, kLineTouchUart})
        add(line);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (lines[i] == lines[j])
                return false;
    return true;
}
static_assert(LinesAreDistinct());

// Sensor data-ready lines on the first GPIO block.
constexpr uint32_t kPinPressureReady = 30;
constexpr uint32_t kPinCompassReady = 31;
constexpr uint32_t kPinInertialWatermark = 34;
constexpr uint32_t kPinLightReady = 37;
constexpr uint32_t kPinRadarReady = 28;  // The board target's pin 1.
// The touch controller's transmit-ready and attention lines: the board target's pins 14 and 5.
constexpr uint32_t kPinTouchReady = 33;
constexpr uint32_t kPinTouchAttention = 6;

// Sequencer trigger inputs: a pin configured as a sequencer trigger drives the input of its number.
constexpr uint32_t kSequencerTriggerBase = 16;

}  // namespace vgl::board

namespace vgl::board {

// The inertial unit on "spi0": chip select, command and FIFO channels, and its watermark pin.
constexpr uint32_t kInertialChipSelect = 0;
constexpr uint32_t kInertialCommandChannel = 0;
constexpr uint32_t kInertialFifoChannel = 1;
// The magnetometer and the pressure sensor on "i2cm1".
constexpr uint32_t kCompassCommandChannel = 1;
constexpr uint32_t kCompassReadChannel = 3;
constexpr uint32_t kPressureCommandChannel = 0;
constexpr uint32_t kPressureReadChannel = 2;
constexpr uint32_t kPressureTriggerChannel = 7;
// The radar on "i2cm0": the read program's channel (the target's interrupt program slot).
constexpr uint32_t kRadarReadChannel = 3;
// The ambient-light sensor on "i2cm1".
constexpr uint32_t kLightCommandChannel = 4;
constexpr uint32_t kLightReadChannel = 5;
// The ultra-wideband chip on "spi0": its chip select, its register, download and receive
// channels, its host-wake line (also the receive channel's trigger) and the sync line.
constexpr uint32_t kRangingChipSelect = 3;
constexpr uint32_t kRangingRegisterChannel = 2;
constexpr uint32_t kRangingDownloadChannel = 3;
constexpr uint32_t kRangingReceiveChannel = 4;
constexpr uint32_t kPinRangingHostWake = 17;
constexpr uint32_t kPinRangingSync = 23;
// The touch controller's serial port.
constexpr uint32_t kTouchUart = 1;
// The radio chips on the SPMI bus.
constexpr uint32_t kSpmiBaseband = 13;
constexpr uint32_t kSpmiBluetooth = 14;

}  // namespace vgl::board
