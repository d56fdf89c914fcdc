/*
 * Wires the simulated board together: the constructor maps devices onto the bus, routes their
 * interrupt outputs to the controller and attaches the chips to their buses and pins. After that,
 * control runs through the callbacks registered there: a sensor's GPIO pin triggers a sequencer
 * channel, which works the bus that the chip sits on. The touch controller is joined to a UART by
 * two byte paths with wire timing, and MonitorTarget turns I2C bytes into register accesses. The
 * callbacks hold `this`, so the board must stay at one address while they can run.
 */
#include "sim/devices/sensorhub/board.h"

#include "sensorhub/abi/board_map.h"

namespace sim::sensorhub {

namespace board = vgl::board;

// Both compass models are built on the same ready pin, and the body attaches just one of them to
// the bus. A null options.light or options.radar selects the board's own steadyLight or
// emptyRadarScene. The touch callbacks capture `this` during construction, so none may run before
// gpio0 and uarts exist.
VigilBoard::VigilBoard(Clock& clock, Bus& bus, Core& core, const world::Trajectory& trajectory,
                       Options options)
    : wrapper("processor wrapper", core.interrupt()),
      controller(wrapper.controller()),
      timer(core),
      mailbox("mailbox", options.mailboxDepth),
      i2c0("i2c0", clock),
      i2cm0("i2cm0 bus", clock),
      i2cm1("i2cm1 bus", clock),
      spi0("spi0", clock, bus, BusSequencer::Kind::kSpi),
      sequencerI2c0("i2cm0", clock, bus, BusSequencer::Kind::kI2c),
      sequencerI2c1("i2cm1", clock, bus, BusSequencer::Kind::kI2c),
      hostPower("host power", clock),
      inertial(clock, trajectory, gpio0, board::kPinInertialWatermark, options.inertialRevision),
      compass(clock, trajectory, gpio0, board::kPinCompassReady),
      compass600(clock, trajectory, gpio0, board::kPinCompassReady),
      pressure(clock, trajectory, gpio0, board::kPinPressureReady, options.pressureLayout),
      monitor(clock),
      spmi("spmi", clock),
      sound(options.sound),
      microphones(clock, mca[0], sound, board::kMicrophoneRate, board::kMicrophoneChannels,
                  board::kAudioShimReceiveFifoBytes),
      audioPower("audio power manager", clock),
      light(clock, trajectory, options.light ? *options.light : steadyLight, gpio0,
            board::kPinLightReady),
      radar(clock, options.radar ? *options.radar : emptyRadarScene, gpio0, board::kPinRadarReady),
      ranging(clock, gpio0, board::kPinRangingHostWake),
      touch(clock, options.touch,
            TouchController::Lines{
                .ready = [this](bool on) { gpio0.SetInput(board::kPinTouchReady, on); },
                .attention = [this](bool on) { gpio0.SetInput(board::kPinTouchAttention, on); },
                .byte = [this](uint8_t b) { TouchToPort(b); }}),
      clock_(clock) {
    bus.Map(board::kAudioClockGeneratorBase, board::kAudioClockGeneratorSize, audioClocks);
    for (int i = 0; i < 2; ++i) {
        bus.Map(board::kAudioMcaBase[i], board::kAudioMcaSize, mca[i]);
        bus.Map(board::kAudioFifoBase[i], board::kAudioFifoSize, mcaFifos[i]);
    }
    bus.Map(board::kAudioShimBase, board::kAudioShimSize, shim);
    bus.Map(board::kAudioShimReceiveBase, board::kAudioShimChannelSize, microphones);
    for (uint32_t d : board::kAudioDomains)
        audioPower.AddDomain(16ull * d, 16ull * d + 4, 16ull * d + 8);
    bus.Map(board::kAudioPowerManagerBase, board::kAudioPowerManagerSize, audioPower);
    // The window is split in three so that the globals have their own device. With a window of
    // 0x10000 and globals of 0x100 at 0x4000, the parts would begin at 0, 0x4000 and 0x4100. The
    // globals must lie inside the window, or a subtraction would wrap to a huge size.
    const uint64_t globalsAt = board::kAudioDspGlobalsBase - board::kAudioDspWindowBase;
    const uint64_t afterGlobals = globalsAt + board::kAudioDspGlobalsSize;
    bus.Map(board::kAudioDspWindowBase, globalsAt, audioDspMemory);
    bus.Map(board::kAudioDspGlobalsBase, board::kAudioDspGlobalsSize, audioDspGlobals);
    bus.Map(board::kAudioDspWindowBase + afterGlobals, board::kAudioDspWindowSize - afterGlobals,
            audioDspControl);
    bus.Map(board::kAudioDspMiscBase, board::kAudioDspMiscSize, audioDspMisc);
    bus.Map(board::kAudioDspMcaBase,
            board::kAudioDspMcaStride * (board::kAudioDspMcas - 1) + board::kAudioDspMcaSize,
            audioDspMca);
    bus.Map(board::kSpmiBase, kit::SpmiController::kSize, spmi);
    spmi.slave(board::kSpmiBaseband);
    spmi.slave(board::kSpmiBluetooth);
    spmi.interrupt().Watch([this](bool high) { controller.line(board::kLineSpmi).Set(high); });
    bus.Map(board::kInterruptControllerBase, board::kInterruptControllerSize, wrapper);
    timer.output().Watch([this](bool high) { controller.timerSource(0).Set(high); });
    bus.Map(board::kMailboxBase, kit::Mailbox::kSize, mailbox);
    mailbox.inboxWaiting().Watch([this](bool high) { controller.wrapperLine(0).Set(high); });
    mailbox.outboxDrained().Watch([this](bool high) { controller.wrapperLine(3).Set(high); });
    mailbox.inboxOverflow().Watch([this](bool high) { controller.line(101).Set(high); });
    mailbox.inboxUnderflow().Watch([this](bool high) { controller.line(102).Set(high); });
    mailbox.outboxOverflow().Watch([this](bool high) { controller.line(103).Set(high); });
    mailbox.outboxUnderflow().Watch([this](bool high) { controller.line(104).Set(high); });

    bus.Map(board::kGpio0Base, Gpio::kSize, gpio0);
    bus.Map(board::kGpio1Base, Gpio::kSize, gpio1);
    // Each group has its own input, counted up from the port's first line. The group number is
    // captured by value because the loop variable is gone when the callback runs.
    for (unsigned g = 0; g < Gpio::kGroups; ++g) {
        gpio0.group(g).Watch(
            [this, g](bool high) { controller.line(board::kLineGpio0Groups + g).Set(high); });
        gpio1.group(g).Watch(
            [this, g](bool high) { controller.line(board::kLineGpio1Groups + g).Set(high); });
    }

    // The index ties a bus to its address and interrupt line, so this order must match kI2cBase
    // and kLineI2c; the sequencers below follow the same rule with their tables.
    I2cController* buses[3] = {&i2c0, &i2cm0, &i2cm1};
    for (int i = 0; i < 3; ++i) {
        bus.Map(board::kI2cBase[i], I2cController::kSize, *buses[i]);
        buses[i]->interrupt().Watch(
            [this, i](bool high) { controller.line(board::kLineI2c[i]).Set(high); });
    }
    BusSequencer* sequencers[3] = {&spi0, &sequencerI2c0, &sequencerI2c1};
    for (int i = 0; i < 3; ++i) {
        bus.Map(board::kSequencerBase[i], BusSequencer::kSize, *sequencers[i]);
        sequencers[i]->eventA().Watch(
            [this, i](bool h) { controller.line(board::kLineSequencerEventA[i]).Set(h); });
        sequencers[i]->eventB().Watch(
            [this, i](bool h) { controller.line(board::kLineSequencerEventB[i]).Set(h); });
        sequencers[i]->error().Watch(
            [this, i](bool h) { controller.line(board::kLineSequencerError[i]).Set(h); });
    }
    // The sequencers are given these bus objects, so the chips are attached to i2cm0 and i2cm1,
    // whereas SPI chips are attached to spi0 itself.
    sequencerI2c0.AttachI2c(i2cm0);
    sequencerI2c1.AttachI2c(i2cm1);
    bus.Map(board::kSpiBase, board::kSpiSize, spiController);

    bus.Map(board::kPowerManagerBase, PowerManager::kSize, powerManager);
    bus.Map(board::kPowerManagerSecondBase, board::kPowerManagerSize, powerManagerSecond);
    bus.Map(board::kHostPowerBase, HostPower::kSize, hostPower);
    hostPower.interrupt().Watch(
        [this](bool high) { controller.line(board::kLineHostPower).Set(high); });
    bus.Map(board::kWatchdogBase, board::kWatchdogSize, watchdog);
    for (size_t i = 0; i < uarts.size(); ++i) {
        // The bus sees a UART only through its power wrapper, while the board's own code uses
        // uarts directly. Holding the wrappers by pointer keeps the mapped references valid when
        // the vector grows.
        powered_.push_back(
            std::make_unique<PoweredBlock>(uarts[i], powerManager, board::kUartDomain[i]));
        bus.Map(board::kUartBase[i], kit::Uart::kSize, *powered_.back());
    }
    for (size_t i = 0; i < tunables.size(); ++i) {
        tunables[i] = std::make_unique<RegisterFile>("tunables " + std::to_string(i));
        bus.Map(board::kTunableBases[i], board::kTunableSize, *tunables[i]);
    }
    bus.Map(board::kPadPage, 0x1000, pads);
    bus.Map(board::kCameraDoorbellPage, board::kDoorbellPageSize, cameraDoorbells);
    bus.Map(board::kBmuDoorbellPage, board::kDoorbellPageSize, bmuDoorbells);

    // The chips on their buses, and their ready lines into the sequencers' triggers.
    spi0.AttachSpi(board::kInertialChipSelect, inertial);
    // The cast gives both branches one type; address and model must be chosen by the same option.
    i2cm1.Attach(options.compass600 ? Hscdt600a::kAddress : Hscdtd602a::kAddress,
                 options.compass600 ? static_cast<I2cTarget&>(compass600) : compass);
    i2cm1.Attach(Bmp284::kAddress, pressure);
    i2c0.Attach(camera::WombatChip::kAddress, monitor);
    i2c0.Attach(board::kI2cAddressActuatorAmp, actuatorAmp);
    i2c0.Attach(board::kI2cAddressBottomAmp, bottomAmp);
    i2c0.Attach(board::kI2cAddressCodec, codec);
    gpio0.WireTrigger(board::kPinInertialWatermark,
                      [this](bool rising) { spi0.Trigger(board::kInertialFifoChannel, rising); });
    gpio0.WireTrigger(board::kPinCompassReady, [this](bool rising) {
        sequencerI2c1.Trigger(board::kCompassReadChannel, rising);
    });
    gpio0.WireTrigger(board::kPinPressureReady, [this](bool rising) {
        sequencerI2c1.Trigger(board::kPressureReadChannel, rising);
    });
    i2cm1.Attach(Wp318::kAddress, light);
    i2cm0.Attach(Vl62l0::kAddress, radar);
    // The radar's data-ready line: the trigger of its read program, and the trim pulse's wire.
    gpio0.WireTrigger(board::kPinRadarReady, [this](bool rising) {
        sequencerI2c0.Trigger(board::kRadarReadChannel, rising);
    });
    gpio0.WatchOutput(board::kPinRadarReady, [this](bool high) { radar.TrimLine(high); });
    gpio0.WireTrigger(board::kPinLightReady, [this](bool rising) {
        sequencerI2c1.Trigger(board::kLightReadChannel, rising);
    });
    spi0.AttachSpi(board::kRangingChipSelect, ranging);
    gpio0.WireTrigger(board::kPinRangingHostWake,
                      [this](bool rising) { spi0.Trigger(board::kRangingReceiveChannel, rising); });
    gpio0.WatchOutput(board::kPinRangingSync, [this](bool high) { ranging.SyncLevel(high); });
    kit::Uart& touchPort = uarts[board::kTouchUart];
    touchPort.onTransmit = [this](uint8_t b) { PortToTouch(b); };
    touchPort.interrupt().Watch(
        [this](bool high) { controller.line(board::kLineTouchUart).Set(high); });
}

// A byte from the controller reaches the port at the end of its wire time; two idle byte times
// after the last one the receiver times out. The port takes bytes only while its domain is on and
// its receiver is enabled.
void VigilBoard::TouchToPort(uint8_t byte) {
    kit::Uart& port = uarts[board::kTouchUart];
    // This path bypasses the PoweredBlock, so the domain has to be checked here. Receive is
    // reached only with the power on and the receiver enabled, and its own refusal counts as a
    // lost byte too.
    const bool on = powerManager.level(board::kUartDomain[board::kTouchUart]) == 0xF;
    if (!on || !port.receiverOn() || !port.Receive(byte)) {
        // Leaving early keeps a lost byte from restarting the idle timer.
        ++touchBytesLost;
        return;
    }
    // Each accepted byte moves the timeout: with byte time T, bytes at 0 and T give one timeout at
    // 3T, not one at 2T.
    if (touchIdle_)
        clock_.Cancel(touchIdle_);
    touchIdle_ = clock_.After(TouchController::kByteTime * 2, [this] {
        // Zero means that no timeout is pending; clearing it first keeps a later byte from
        // cancelling an event that has already fired.
        touchIdle_ = 0;
        uarts[board::kTouchUart].ReceiveTimeout();
    });
}

// A byte from the port goes out on the wire one byte time after the previous one; at a rate more
// than 2 % from the controller's it arrives garbled.
void VigilBoard::PortToTouch(uint8_t byte) {
    const uint32_t rate = uarts[board::kTouchUart].Rate(board::kUartClock);
    // Both bounds are exclusive: for a nominal 1000000, rates from 980001 to 1019999 would match.
    const bool matched =
        rate > TouchController::kBitRate * 98 / 100 && rate < TouchController::kBitRate * 102 / 100;
    const uint8_t sent = matched ? byte : 0;  // Even parity: the controller counts it as a fault.
    // Bytes written faster than the wire carries them queue up: three written at 0 arrive at T, 2T
    // and 3T, while one written at 10T to an idle wire arrives at 11T.
    touchWireFree_ = std::max(touchWireFree_, clock_.now()) + TouchController::kByteTime;
    clock_.At(touchWireFree_, [this, sent] { touch.FromHost(sent); });
}

}  // namespace sim::sensorhub

namespace sim::sensorhub {

// Only a write START clears addressed_, so a read that follows a register byte goes on from reg_.
// The probe reads register 0x00 into a throwaway byte and leaves reg_ as it was.
bool MonitorTarget::Start(bool read) {
    if (!read)
        addressed_ = false;
    // A chip that does not answer gives no acknowledge to its address.
    uint8_t probe = 0;
    return chip.Read(0x00, {&probe, 1});
}

bool MonitorTarget::WriteByte(uint8_t byte) {
    // The bytes 0x10, 0xAA, 0xBB send 0xAA to register 0x10 and 0xBB to 0x11. The register number
    // moves on even when the chip refuses the write.
    if (!addressed_) {
        reg_ = byte;
        addressed_ = true;
        return true;
    }
    return chip.Write(reg_++, byte);
}

uint8_t MonitorTarget::ReadByte() {
    uint8_t value = 0xFF;
    // On a failed read the master sees 0xFF and reg_ stays, so the next byte tries the same
    // register again.
    if (!chip.Read(reg_, {&value, 1}))
        return 0xFF;
    reg_++;
    return value;
}

}  // namespace sim::sensorhub
