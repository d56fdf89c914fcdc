#include "sensorhub/proximity/light/WP318.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kFile = "ALSWP318";

// Vendor page 0xFF00, usage 4, one input report of 75 bytes.
constexpr uint8_t kReportDescriptor[] = {0x06, 0x00, 0xFF, 0x0A, 0x04, 0x00, 0xA1,
                                         0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                                         0x08, 0x95, 0x4B, 0x81, 0x00, 0xC0};
static_assert(sizeof kReportDescriptor == 20);

// Runs of the read program that the sequencer's ring holds before the firmware takes them.
constexpr uint32_t kReadRuns = 4;

uint32_t be24(const uint8_t* p) {
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

SNXStatus ALSWP318::init(RunLoop* loop) {
    SNX_log(7, kFile, __LINE__, "WP318::Init");
    return ALSService::init(loop);
}

SNXStatus ALSWP318::probe(RunLoop*, uint32_t*) {
    uint8_t identity = 0;
    const SNXStatus s = readReg(kRegIdentity, &identity, 1);
    if (s == kSNXSuccess && (identity & 0xFC) != 0x38) {
        SNX_log(3, kFile, __LINE__, "This is NOT a Quillback ALS device, making probe fail");
        return kSNXErrorUnsupported;
    }
    if (s == kSNXSuccess)
        SNX_log(7, kFile, __LINE__, "Found a Quillback ALS device");
    SNX_log(5, kFile, __LINE__, "%s device %sfound.", "WP318", s ? "NOT " : "");
    return s;
}

SNXStatus ALSWP318::start(RunLoop*) {
    sample_.init(sampleEvent, this);
    loop_->addSource(&sample_);
    SetupScmIsr();

    integration_ = 0xDC;
    gain_ = 8;
    gainCount_ = 10;
    highestAutoGain_ = 9;
    lowestGain_ = 0;
    high_ = kALSHighThreshold;
    low_ = 400;
    boost_ = 0;
    highestBoost_ = 2;
    calibration_ = ALSCalibration{};
    counter_ = 0;

    uint8_t v = 4;
    writeReg(kRegControl, &v, 1);
    v = 6;
    writeReg(kRegMode, &v, 1);
    uint8_t word[2] = {};
    if (readReg(kRegTemperatureGain, word, 2))
        SNX_log(3, kFile, __LINE__, "Unable to read kRegCHTGain");
    temperatureGain_ = be16(word);
    if (readReg(kRegTemperatureOffset, word, 2))
        SNX_log(3, kFile, __LINE__, "Unable to read kRegCHTOffset");
    temperatureOffset_ = be16(word);
    SNX_log(7, kFile, __LINE__, "CHTOFFSET: %d", temperatureOffset_);
    setDeviceInfo(0, "Quillback", "WP318", "0");

    SNX_timer_init(&reenable_);
    reenable_.init(reenableExpired, this);
    reenable_.interval = 100000;
    loop_->addSource(&reenable_);
    SNX_timer_init(&offsets_);
    offsets_.init(offsetExpired, this);
    offsets_.interval = 5000;
    loop_->addSource(&offsets_);

    SetSensorEnabled(true);
    SNX_log(7, kFile, __LINE__, "WP318::Sensor has been enabled");
    uint32_t id = 0;
    int attempt = 0;
    while (attempt < 20 && id == 0) {
        ++attempt;
        uint8_t bytes[4] = {};
        if (readReg(kRegChipId, bytes, 4) == kSNXSuccess)
            id = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
                 bytes[3];
    }
    if (id) {
        chipId_ = id;
        SNX_log(6, kFile, __LINE__, "WP318: Got a non-zero ChipID value %x after %d attempt(s)", id,
                attempt);
    } else {
        SNX_log(3, kFile, __LINE__, "WP318: ChipID is still 0");
    }
    SetSensorEnabled(false);
    v = 0;
    writeReg(kRegReset, &v, 1);
    writeReg(kRegReset, &v, 1);
    return kSNXSuccess;
}

void ALSWP318::SetupScmIsr() {
    bus_.addStep(kRegSample, kSampleBytes);
    bus_.commitCommands({.callback = RunLoopEvent::signalHandler,
                         .argument = &sample_,
                         .runs = kReadRuns,
                         .polarity = 1,
                         .entriesPerInterrupt = 1});
}

SNXStatus ALSWP318::getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) {
    if (!out || capacity < sizeof kReportDescriptor)
        return kSNXErrorBadArgument;
    std::memcpy(out, kReportDescriptor, sizeof kReportDescriptor);
    if (size)
        *size = sizeof kReportDescriptor;
    return kSNXSuccess;
}

SNXStatus ALSWP318::getProperty(uint32_t id, void* out, uint32_t* size, void* client) {
    if (logLevel_ >= 7)
        SNX_log(7, kFile, __LINE__, "WP318::GetProperty %u", id);
    return ALSService::getProperty(id, out, size, client);
}

SNXStatus ALSWP318::SetPropertyWithKey(uint32_t id, const void* value, uint32_t size,
                                       void* client) {
    if (!value || size == 0)
        return kSNXErrorBadArgument;
    const uint8_t byte = SNX_read<uint8_t>(value);
    switch (id) {
    case 0: {
        if (size < 4)
            return kSNXErrorBadArgument;
        const uint32_t interval = SNX_read<uint32_t>(value);
        if (wakeHintMode_ && interval)
            return kSNXSuccess;
        if (interval == 0) {
            SetSensorEnabled(false);
            counter_ = 0;
            wakeHintMode_ = 0;
            intervalUs_ = 0;
        } else if (!(powerOn_ && ALS_integration_register(interval) == integration_)) {
            SetALSReportInterval(interval);
        }
        updateResidency();
        return kSNXSuccess;
    }
    case 7:
        if (size < 4)
            return kSNXErrorBadArgument;
        gain_ =
            static_cast<uint8_t>(ALS_gain_index_from_mask(SNX_read<uint32_t>(value), gainCount_));
        if (powerOn_)
            applyGain();
        return kSNXSuccess;
    case 13:
        testMode_ = byte;
        gain_ = calibration_.referenceGain;
        SNX_log(6, kFile, __LINE__, "test mode turned %s ", byte ? "on" : "off");
        return kSNXSuccess;
    case 228:
    case 230:
        (id == 228 ? sync_ : enableOption_) = byte;
        if (id == 228)
            SNX_log(6, kFile, __LINE__, "SYNC mode turned %s ", byte ? "on" : "off");
        if (powerOn_) {
            SetSensorEnabled(false);
            return SetSensorEnabled(true);
        }
        return kSNXSuccess;
    case 229:
        offsetReporting_ = byte;
        SNX_log(6, kFile, __LINE__, "AZ offsets reporting turned %s ", byte ? "on" : "off");
        return kSNXSuccess;
    case 231:
        return writeReg(kRegOption, &byte, 1);
    default:
        return ALSService::setProperty(id, value, size, client);
    }
}

uint32_t ALSWP318::GetReportInterval() {
    return ALS_steps(integration_) * kALSStepUs;
}

SNXStatus ALSWP318::LoadALSCalibrationData(const void* blob, uint32_t size) {
    SNX_log(7, kFile, __LINE__, "WP318::LoadALSCalibrationData");
    ALSCalibration parsed;
    const SNXStatus s = ALS_parse_calibration(blob, size, &parsed);
    if (s) {
        if (size != sizeof(LightCalibrationRecord))
            SNX_log(3, kFile, __LINE__, "%s: Unexpected calibration data size %d.", partName_,
                    static_cast<int>(size));
        else if (static_cast<const uint8_t*>(
                     blob)[offsetof(LightCalibrationRecord, channelCount)] != kLightChannels)
            SNX_log(
                3, kFile, __LINE__, "%s: Unexpected number of channels (%d) in calibration data.",
                partName_,
                static_cast<const uint8_t*>(blob)[offsetof(LightCalibrationRecord, channelCount)]);
        else
            SNX_log(3, kFile, __LINE__, "%s: Unusable calibration data.", partName_);
        return s;
    }
    calibration_ = parsed;
    calibrated_ = true;
    autoGain_ = 1;
    for (uint32_t c = 0; c < kLightChannels; ++c)
        SNX_log(7, kFile, __LINE__,
                "%s: _channelCoefficients[%d]=%d/1000 _CCTCoeffients[%d]=%d/1000", partName_,
                static_cast<int>(c), static_cast<int>(ALS_thousandths(parsed.lux[c])),
                static_cast<int>(c), static_cast<int>(ALS_thousandths(parsed.kelvin[c])));
    SNX_log(7, kFile, __LINE__, "%s: _fudgeFactor=%d/1000", partName_,
            static_cast<int>(ALS_thousandths(parsed.fudge)));
    SNX_log(6, kFile, __LINE__, "%s: ALS sensor is calibrated ", partName_);
    return kSNXSuccess;
}

SNXStatus ALSWP318::SetSensorEnabled(bool on) {
    if (!on) {
        enableValue_ = 0;
        const SNXStatus s = writeReg(kRegEnable, &enableValue_, 1);
        powerOn_ = false;
        return s;
    }
    enableValue_ = static_cast<uint8_t>((enableOption_ ? 0xA3 : 0x23) | (sync_ ? 4 : 0));
    const uint8_t gainCode = gain_;
    if (const SNXStatus s = writeReg(kRegIntegration, &integration_, 1))
        return s;
    if (const SNXStatus s = writeReg(kRegGain, &gainCode, 1))
        return s;
    if (const SNXStatus s = writeReg(kRegEnable, &enableValue_, 1))
        return s;
    SNX_log(7, kFile, __LINE__,
            "enable sensor: _enableReg=0x%x _integTimeReg=0x%x, _analogGainReg=0x%x", enableValue_,
            integration_, gainCode);
    powerOn_ = true;
    return kSNXSuccess;
}

uint8_t ALSWP318::rangeGain() const {
    switch (rangeMode_) {
    case 3:
        return calibration_.referenceGain;
    case 2:
        return calibration_.range2Gain;
    case 1:
        return calibration_.range1Gain;
    default:
        return 0;
    }
}

void ALSWP318::SetALSReportInterval(uint64_t intervalUs) {
    SetSensorEnabled(false);
    boost_ = 0;
    intervalUs_ = intervalUs;
    integration_ = ALS_integration_register(intervalUs);
    if (testMode_)
        highestBoost_ = 2;
    if (calibrated_) {
        if (intervalUs == 0) {
            rangeMode_ = 0;
        } else if (intervalUs >= uint64_t{calibration_.referenceMs} * 1000) {
            rangeMode_ = 3;
            gain_ = calibration_.referenceGain;
            highestBoost_ = 2;
        } else if (intervalUs >= uint64_t{calibration_.range2Ms} * 1000) {
            rangeMode_ = 2;
            gain_ = calibration_.range2Gain;
            highestBoost_ = 1;
        } else {
            rangeMode_ = 1;
            gain_ = calibration_.range1Gain;
            highestBoost_ = 0;
            if (intervalUs < 100000)
                integration_ = 0xDD;
        }
    }
    setThresholds();
    SNX_log(7, kFile, __LINE__, "_integTimeReg = 0x%x", integration_);
    SetSensorEnabled(true);
}

void ALSWP318::setThresholds() {
    high_ = kALSHighThreshold;
    low_ = ALS_low_threshold(gain_, calibration_.referenceGain);
    SNX_log(7, kFile, __LINE__, "high threshold=%d, low threshold=%d ", static_cast<int>(high_),
            static_cast<int>(low_));
}

void ALSWP318::applyGain() {
    setThresholds();
    SetSensorEnabled(false);
    SNX_log(7, kFile, __LINE__, "setting gain %d register 0x%x", 1 << gain_, gain_);
    SetSensorEnabled(true);
}

void ALSWP318::applyIntegration() {
    SetSensorEnabled(false);
    const float boosted = calibration_.boost[boost_] * static_cast<float>(intervalUs_);
    integration_ = ALS_integration_register(boosted > 0 ? static_cast<uint64_t>(boosted) : 0);
    SNX_log(7, kFile, __LINE__, "Update integration time %d",
            static_cast<int>(GetReportInterval()));
    SetSensorEnabled(true);
}

void ALSWP318::readAutoZero() {
    uint8_t bytes[2 * kLightChannels] = {};
    if (readReg(kRegAutoZero, bytes, sizeof bytes))
        return;
    for (uint32_t c = 0; c < kLightChannels; ++c) {
        const int16_t magnitude = static_cast<int16_t>((bytes[2 * c] & 7) << 8 | bytes[2 * c + 1]);
        autoZero_[c] = bytes[2 * c] & 8 ? static_cast<int16_t>(-magnitude) : magnitude;
    }
    SNX_log(7, kFile, __LINE__, "AZ offsets: CH0: %d CH1: %d CH2: %d CH3: %d CH4: %d", autoZero_[0],
            autoZero_[1], autoZero_[2], autoZero_[3], autoZero_[4]);
}

bool ALSWP318::controlGain(const uint32_t* raw) {
    uint32_t max = raw[0], min = raw[0], maxChannel = 0;
    for (uint32_t c = 1; c < kLightChannels; ++c) {
        if (raw[c] > max)
            max = raw[c], maxChannel = c;
        min = std::min(min, raw[c]);
    }
    const float* m = calibration_.boost;
    if (boost_ > 0) {
        if (m[boost_] * static_cast<float>(low_) + 20 < static_cast<float>(min) || max > high_) {
            SNX_log(7, kFile, __LINE__, "decrease integration time (%u -> %u) ", boost_,
                    boost_ - 1u);
            --boost_;
            applyIntegration();
            return true;
        }
        if (min > low_ || boost_ >= highestBoost_)
            return false;
        if (static_cast<float>(high_) <= m[boost_ + 1] / m[boost_] * static_cast<float>(max)) {
            SNX_log(7, kFile, __LINE__,
                    "increase of integration time refused - could backfire (%d->%d) ", boost_,
                    boost_ + 1);
            return false;
        }
        SNX_log(7, kFile, __LINE__, "increase integration time (%u -> %u) ", boost_, boost_ + 1u);
        ++boost_;
        applyIntegration();
        return true;
    }
    if (max > high_ && gain_ > lowestGain_) {
        SNX_log(7, kFile, __LINE__, "crossed high threshold - gain switched %d->%d ", gain_,
                gain_ - 1);
        --gain_;
        switched_ = captureRequested_ = true;
        applyGain();
        return true;
    }
    if (gain_ > rangeGain() && min > low_ + 80 && gain_ > lowestGain_) {
        SNX_log(7, kFile, __LINE__,
                "min channel > low threshold (%d > %d) -> decrease gain - %d->%d ",
                static_cast<int>(min), static_cast<int>(low_), gain_, gain_ - 1);
        --gain_;
        switched_ = captureRequested_ = true;
        applyGain();
        return true;
    }
    if (min >= low_) {
        switched_ = false;
        attempts_ = 0;
        return false;
    }
    if (gain_ >= highestAutoGain_) {
        if (highestBoost_ <= boost_)
            return false;
        if (static_cast<float>(high_) < m[1] * static_cast<float>(max)) {
            SNX_log(7, kFile, __LINE__,
                    "integration time change refused - [%d] could cross threshold (%d->%d) ",
                    static_cast<int>(maxChannel), boost_, 1);
            return false;
        }
        boost_ = 1;
        applyIntegration();
        return true;
    }
    const uint64_t ratio = calibration_.ratios[maxChannel][gain_];
    if (high_ < uint64_t{max} * ratio / 16384) {
        SNX_log(7, kFile, __LINE__, "gain change refused - [%d] could cross threshold (%d->%d) ",
                static_cast<int>(maxChannel), gain_, gain_ + 1);
        return false;
    }
    if (switched_ && attempts_ < 5) {
        ++attempts_;
        bool moved = false;
        for (uint32_t c = 0; c < kLightChannels && !moved; ++c)
            if (static_cast<float>(raw[c]) < 0.95f * static_cast<float>(comparison_[c])) {
                SNX_log(7, kFile, __LINE__,
                        "more than %d percent change (diff: %d) on channel %d -> allow gain to be "
                        "switched",
                        5, static_cast<int>(comparison_[c] - raw[c]), static_cast<int>(c));
                moved = true;
            }
        if (!moved) {
            SNX_log(7, kFile, __LINE__,
                    "gain change (%d->%d) refused - (ch[%d]=%d < %d) oscil. possible (%d skipped "
                    "attempts)",
                    gain_, gain_ + 1, static_cast<int>(maxChannel), static_cast<int>(min),
                    static_cast<int>(low_), static_cast<int>(attempts_));
            return false;
        }
    }
    SNX_log(7, kFile, __LINE__, "crossed low threshold - gain switched %d->%d (ch[%d]=%d < %d)",
            gain_, gain_ + 1, static_cast<int>(maxChannel), static_cast<int>(min),
            static_cast<int>(low_));
    ++gain_;
    switched_ = false;
    attempts_ = 0;
    applyGain();
    return true;
}

bool ALSWP318::controlSaturated() {
    if (boost_ > 0) {
        SNX_log(7, kFile, __LINE__, "saturation - cancel integration time boost (%d -> %d us) ",
                static_cast<int>(GetReportInterval()), 0);
        boost_ = 0;
        applyIntegration();
        return true;
    }
    if (gain_ <= lowestGain_)
        return false;
    SNX_log(7, kFile, __LINE__, "saturation decrease gain (%d -> %d) ", gain_, gain_ - 1);
    --gain_;
    switched_ = captureRequested_ = true;
    applyGain();
    return true;
}

void ALSWP318::sendReport(LightInputReport& report, const uint32_t* raw,
                          const uint32_t* normalized) {
    const uint32_t* channels = nullptr;
    if (calibrated_ && !rawMode_)
        channels = normalized;
    else if (calibrated_ || testMode_)
        channels = raw;
    if (!channels)
        return;
    std::memcpy(report.channels, channels, sizeof report.channels);
    SNX_service_notify_data(record, 0, report.timestamp, &report, sizeof report);
}

uint32_t ALSWP318::sample() {
    uint8_t entry[kSampleBytes];
    uint64_t ticks = 0;
    while (bus_.readResults(entry, &ticks)) {
        uint32_t raw[kLightChannels];
        for (uint32_t c = 0; c < kLightChannels; ++c)
            raw[c] = overridden_[c] ? overrides_[c] : be24(entry + 3 + 3 * c);
        const uint16_t word = be16(entry);
        const uint8_t status = entry[2];
        SNX_log(7, kFile, __LINE__, "WP318::INT raw %x %x %x %x %x Status: %x, t=%x,%x", raw[0],
                raw[1], raw[2], raw[3], raw[4], status, entry[0], entry[1]);
        LightInputReport report{};
        report.id = kLightReportId;
        report.timestamp = ticks / 24;
        report.integrationUs = GetReportInterval();
        if (offsetReporting_) {
            std::memcpy(report.offsets, autoZero_, sizeof report.offsets);
            SNX_timer_start(&offsets_);
        }
        bool saturated = status & kStatusSaturated;
        for (uint32_t c = 0; c < kLightChannels; ++c)
            saturated |= raw[c] == kALSFullScale;
        if (!saturated && (status & kStatusValid)) {
            const uint32_t referenceSteps = ALS_reference_steps(calibration_.referenceMs);
            const uint32_t steps = ALS_steps(integration_);
            uint32_t normalized[kLightChannels];
            for (uint32_t c = 0; c < kLightChannels; ++c)
                normalized[c] = ALS_normalize(
                    raw[c], calibration_.gains[c][calibration_.referenceGain],
                    calibration_.gains[c][gain_], calibration_.offsets[c], referenceSteps, steps);
            report.lux = calibrated_ ? ALS_lux(calibration_, normalized) : 0.0f;
            report.kelvin = calibrated_ ? ALS_kelvin(calibration_, normalized) : kALSDefaultKelvin;
            report.temperature = ALS_temperature(word, temperatureGain_, temperatureOffset_);
            report.counter = counter_++;
            report.gain = static_cast<uint16_t>(1u << gain_);
            if (autoGain_) {
                if (captureRequested_) {
                    std::memcpy(comparison_, raw, sizeof comparison_);
                    captureRequested_ = false;
                }
                controlGain(raw);
            }
            sendReport(report, raw, normalized);
            wakeHintMode_ = 0;
        } else if (saturated) {
            SNX_log(6, kFile, __LINE__,
                    "WP318::Saturation detected, disabling sensor for a moment");
            SetSensorEnabled(false);
            SNX_timer_start(&reenable_);
            if (autoGain_ && controlSaturated()) {
                SNX_log(6, kFile, __LINE__,
                        "WP318::Gain lowered, discarding this sample and let's wait for some more "
                        "ones");
                continue;
            }
            SNX_log(6, kFile, __LINE__,
                    "WP318::we can't change gain anymore, reporting maximum lux");
            uint32_t full[kLightChannels];
            std::fill(full, full + kLightChannels, kALSFullScale);
            report.lux = kALSMaximumLux;
            report.kelvin = kALSDefaultKelvin;
            report.gain = 1;
            const uint16_t whole = static_cast<uint16_t>(temperatureOffset_ / 1024 + word / 2048);
            report.temperature = whole ? temperatureGain_ * 602.17f / 32768.0f *
                                                 (temperatureOffset_ / 1024) / whole -
                                             279.98f
                                       : 0.0f;
            report.counter = counter_++;
            sendReport(report, full, full);
        }
    }
    bus_.enableInterrupt();
    return 0;
}

uint32_t ALSWP318::sampleEvent(void* self) {
    return static_cast<ALSWP318*>(self)->sample();
}

void ALSWP318::reenableExpired(void* self, RunLoopCallbackEvent*) {
    auto* als = static_cast<ALSWP318*>(self);
    // The host may have stopped the sensor during the pause.
    if (als->intervalUs_ && !als->powerOn_)
        als->SetSensorEnabled(true);
}

void ALSWP318::offsetExpired(void* self, RunLoopCallbackEvent*) {
    static_cast<ALSWP318*>(self)->readAutoZero();
}

void ALSWP318::wakeHint() {
    SNX_log(7, kFile, __LINE__, "ALS WAKEUP _powerON = %d, _wakeHintMode = %d", powerOn_,
            wakeHintMode_);
    if (!calibrated_ || wakeHintMode_ || powerOn_)
        return;
    wakeHintMode_ = 1;
    SetALSReportInterval(uint64_t{calibration_.wakeHintMs} * 1000);
    updateResidency();
}
