// The projector driver's temperatures and thermal cut-off, its OTP and the module's identity.

#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {
constexpr uint8_t kDieAdc = 0x03;
constexpr uint8_t kNtcAdc = 0x0E;
constexpr uint8_t kOtpAccess = 0x24;
constexpr uint8_t kOffControl = 0x31;
constexpr uint8_t kTestModeKey = 0xBC;
constexpr uint8_t kOtpFirst = 0xB0;
// Passed as the last argument of Read for the four-byte converter blocks; the longer OTP reads
// pass the larger value below.
constexpr uint32_t kAdcTimeout = 2;
constexpr uint32_t kOtpTimeout = 8;
// The NTC converter's top code: the divider at or past the converter's range, as an open
// thermistor leaves it. Like code 0 it measures nothing.
constexpr uint32_t kNtcFullScale = 1023;

// Index of a chip register in the OTP image.
constexpr size_t Otp(uint8_t reg) {
    // Holds for registers from 0xB0 up: 0xB0 gives 0 and 0xC0 gives 16, while a lower register
    // would wrap to a huge index.
    return reg - kOtpFirst;
}

// Four characters with no terminating zero, so it is compared by its size and must not be handed
// to string functions.
constexpr char kOcelotTag[4] = {'Z', 'Q', 'V', 'T'};
constexpr uint32_t kOcelotWidthUs = 2500;
constexpr uint32_t kOcelotCurrentUa = 1'754'000;
}  // namespace

// A straight line that falls as the code rises, about 2.42 codes to a degree: code 709 gives 27 C
// and code 612 about 67 C. Code 0 is no measurement; the line would turn it into some 320 C.
float CStrobeShrike::DieDegrees(uint32_t code) {
    if (code == 0)
        return kNoTemperature;
    return static_cast<float>((static_cast<double>(code) - 709.0) / -2.4213 + 27.0);
}

// The curve also falls as the code rises, so a hot module reads a low code. Both excluded ends
// matter to the arithmetic as well: code 0 would take the logarithm of zero, and code 1024 would
// make the divider's remainder zero.
float CStrobeShrike::NtcDegrees(uint32_t code) {
    if (code == 0 || code >= kNtcFullScale)
        return kNoTemperature;
    // The thermistor's resistance relative to its value at 298 K, for the beta equation on the
    // next line with a beta of 3400. Code 512 gives 7650 / 9000 = 0.85, which comes out at about
    // 29 C.
    const double r = code * 14.94140625 / ((1.8 - code * 1.8 / 1024) * 10000);
    return static_cast<float>(1.0 / (std::log(r) / 3400 + 1.0 / 298) - 273);
}

// Prefers the module's own calibration and falls back to the general curve when there is no
// m_quokka or its answer is not a reading, so a valid code still yields a temperature.
float CStrobeShrike::ModuleNtcDegrees(uint32_t code) {
    if (code == 0 || code >= kNtcFullScale)
        return kNoTemperature;
    if (m_quokka != nullptr) {
        // 3825 / 256 is the same 14.94140625 per code that NtcDegrees uses, here in whole numbers:
        // code 512 becomes 7650. Multiplying before dividing keeps the fraction from being lost.
        const float degrees = m_quokka->TemperatureCal(static_cast<int>(code * 3825 / 256));
        if (IsTemperatureReading(degrees))
            return degrees;
    }
    return NtcDegrees(code);
}

// Reads a raw converter block with kSequence set in m_flags only for the length of the transfer.
// The flag is cleared before the result is looked at, so a failed read cannot leave it behind.
bool CStrobeShrike::GetADCValue(bool ntc, uint8_t* buffer, uint8_t length) {
    m_flags |= kSequence;
    const bool ok = Read(ntc ? kNtcAdc : kDieAdc, buffer, length, kAdcTimeout) == 0;
    m_flags &= ~kSequence;
    if (!ok) {
        if (Verbose())
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Read temperature failed 0x%02x\n",
                           ntc ? kNtcAdc : kDieAdc);
        // A zeroed block unpacks to code 0 in all three fields, which both curves turn into
        // kNoTemperature. Callers that ignore the result therefore still see no temperature
        // instead of leftover bytes.
        std::memset(buffer, 0, length);
    }
    return ok;
}

// Each pointer chooses its own output: a value with a pointer is stored, one without is printed. A
// null idle also prints the raw bytes. The result is 0 even when the read failed; the failure
// shows only as kNoTemperature in the values.
int CStrobeShrike::GetTemperature(bool ntc, float* idle, float* active, float* standby) {
    uint8_t b[4] = {};
    GetADCValue(ntc, b, sizeof(b));
    if (idle == nullptr)
        CLogger::Print("SHRIKE - %s: %02x %02x %02x %02x\n", "GetTemperature", b[0], b[1], b[2],
                       b[3]);
    // Three 10-bit fields packed from the lowest bit up. With 512 in all of them the bytes are 00
    // 02 08 20: active is 2 << 8, standby is 8 << 6 and idle is 0x20 << 4, each 512 again.
    const uint32_t codes[3] = {
        static_cast<uint32_t>(b[0] | (b[1] & 3) << 8),          // active
        static_cast<uint32_t>(b[1] >> 2 | (b[2] & 0x0F) << 6),  // standby
        static_cast<uint32_t>(b[2] >> 4 | (b[3] & 0x3F) << 4),  // idle
    };
    // Same order as codes and the two text tables, which share the index; it differs from the
    // order of the parameters.
    float* out[3] = {active, standby, idle};
    static constexpr const char* kTraces[2][3] = {
        {"SHRIKE - activeDIE: %f\n", "SHRIKE - standbyDIE: %f\n", "SHRIKE - idleDIE: %f\n"},
        {"SHRIKE - activeNTC: %f\n", "SHRIKE - standbyNTC: %f\n", "SHRIKE - idleNTC: %f\n"}};
    static constexpr const char* kLabels[2][3] = {
        {"SHRIKE - DIE Temp(ACT):", "SHRIKE - DIE Temp(STB):", "SHRIKE - DIE Temp(IDL):"},
        {"SHRIKE - NTC Temp(ACT):", "SHRIKE - NTC Temp(STB):", "SHRIKE - NTC Temp(IDL):"}};
    for (int i = 0; i < 3; i++) {
        const float degrees = ntc ? ModuleNtcDegrees(codes[i]) : DieDegrees(codes[i]);
        if (out[i] != nullptr) {
            *out[i] = degrees;
            if (DbgLevelGet() >= 250)
                CLogger::Print(kTraces[ntc][i], static_cast<double>(degrees));
        } else if (!IsTemperatureReading(degrees)) {
            CLogger::Print("%s N/A.\n", kLabels[ntc][i]);
        } else {
            CLogger::Print("%s %f C.\n", kLabels[ntc][i], static_cast<double>(degrees));
        }
    }
    return 0;
}

// Applies an all-default mode and then programs it with kConfigure; the first call alone only sets
// the mode up. ProjectorTemperatureReadGet calls this only while thermalOff is clear, so one
// overheating raises overheatEvent and logs once, not on every read.
void CStrobeShrike::ThermalCutOff(Heat cause, float degrees) {
    const ProjectorMode off{};
    ProjectorModeControl(&off);
    LEDTorchControl(kConfigure);
    thermalOff = true;
    overheatEvent = true;
    const unsigned long long now = IspTimeCodeGet();
    switch (cause) {
    case Heat::kUnreadable:
        CLogger::Print("SHRIKE thermal (%llu) - temperature unreadable. Projector is OFF!\n", now);
        break;
    case Heat::kNtc:
        CLogger::Print("SHRIKE thermal (%llu) - NTC overheated %f. Projector is OFF!\n", now,
                       static_cast<double>(degrees));
        break;
    case Heat::kMonitor:
        CLogger::Print("SHRIKE thermal (%llu) - YG  overheated %f. Projector is OFF!\n", now,
                       static_cast<double>(degrees));
        break;
    }
}

// Reads the sensors, decides on cut-off or recovery, and fills the caller's structure from the
// stored values. Returns 0 only for a null pointer. The die temperatures are reported but take no
// part in the decision, so a failed die read does not count as a failed reading.
int CStrobeShrike::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
    if (t == nullptr)
        return 0;
    bool readingFailed = false;
    // The module temperature the cut-off goes by: the active NTC's mean, or before the first
    // active sample the idle (else standby) NTC of the same block.
    float ntc = m_cutOffNtc;
    // A cached read (the frame's metadata, the host's query) reports the stored values and
    // judges nothing: only a read of the chip may cut the projector off or bring it back, so a
    // stored mean never clears what the last read found failed or hot.
    const bool judge = t->skipRead == 0;
    if (judge) {
        // In the normal cycle the counter runs 0, 1, 2, 3, so the die is read on one judged call
        // in four. A counter set to 0xF8 reads it on nine calls in a row, 0xF8 to 0xFF and then 0,
        // before the cycle resumes.
        if (m_dieReadCounter == 0 || m_dieReadCounter >= 0xF8)
            GetTemperature(false, &m_temperature[kIdleDie], &m_temperature[kActiveDie],
                           &m_temperature[kStandbyDie]);
        m_dieReadCounter = m_dieReadCounter == 3      ? 0
                           : m_dieReadCounter == 0xFF ? 0
                                                      : static_cast<uint8_t>(m_dieReadCounter + 1);
        uint8_t block[4] = {};
        float sample = kNoTemperature;
        // Goes to GetADCValue directly because GetTemperature does not pass on whether the read
        // failed, and the cut-off needs to know.
        const bool ntcFailed = !GetADCValue(true, block, sizeof(block));
        if (!ntcFailed) {
            const uint32_t active = block[0] | (block[1] & 3u) << 8;
            const uint32_t standby = block[1] >> 2 | (block[2] & 0x0Fu) << 6;
            const uint32_t idle = block[2] >> 4 | (block[3] & 0x3Fu) << 4;
            sample = ModuleNtcDegrees(active);
            m_temperature[kStandbyNtc] = ModuleNtcDegrees(standby);
            m_temperature[kIdleNtc] = ModuleNtcDegrees(idle);
        } else {
            // Values of an earlier read must not be reported as current by this call or by cached
            // reads after it.
            m_temperature[kStandbyNtc] = m_temperature[kIdleNtc] = kNoTemperature;
        }
        // When the caller does not ask for the monitor, its last stored value stays and is still
        // judged below.
        if (t->readMonitor != 0 && m_wombat != nullptr) {
            const int monitor = m_wombat->GetTemperature(true);
            m_temperature[kMonitor] = static_cast<float>(monitor);
            // A monitor that does not answer is a failed reading.
            readingFailed = monitor == CWombat::kNoTemperature;
        }
        // Slot 2 holds the newest sample. The shift happens on failed reads too, so an old reading
        // leaves the mean after three judged calls at the latest.
        m_ntcHistory[0] = m_ntcHistory[1];
        m_ntcHistory[1] = m_ntcHistory[2];
        m_ntcHistory[2] = sample;
        float sum = sample;
        int count = 1;
        // Older slots count only if they hold a reading: after 40, none and 42 the mean is (42 +
        // 40) / 2 = 41, not a third of the sum.
        for (int i = 0; i < 2; i++) {
            if (IsTemperatureReading(m_ntcHistory[i])) {
                sum += m_ntcHistory[i];
                count++;
            }
        }
        m_temperature[kActiveNtc] = sum / static_cast<float>(count);
        ntc = m_temperature[kActiveNtc];
        if (IsTemperatureReading(sample)) {
            m_activeNtcAwaited = false;
        } else if (!ntcFailed && m_activeNtcAwaited) {
            // The chip samples the active NTC during a pulse: until the first pulse after a
            // reset the block has no active value, and the idle or standby sample taken between
            // pulses is the module's temperature.
            ntc = IsTemperatureReading(m_temperature[kIdleNtc]) ? m_temperature[kIdleNtc]
                                                                : m_temperature[kStandbyNtc];
        }
        // A read that failed, or a block with no reading the cut-off can go by (an active code 0
        // or the converter's top once an active sample has come, or no NTC sample at all),
        // leaves the projector's temperature unknown; so does a mean that is no temperature.
        // The newest sample is checked on its own: after hot samples a missing one still
        // averages to a "reading", far below freezing.
        readingFailed |= ntcFailed || !IsTemperatureReading(ntc) ||
                         (!m_activeNtcAwaited && !IsTemperatureReading(sample));
        // Kept so that a cached read sets its flags from the same temperature that the last judged
        // read went by.
        m_cutOffNtc = ntc;
    }
    // Outside the judge block, so this is queued on cached reads as well while enabled is false.
    if (!enabled)
        OneByteUpdateQueue(kOffControl, 0x10);

    t->standbyNtc = m_temperature[kStandbyNtc];
    t->idleNtc = m_temperature[kIdleNtc];
    t->activeNtc = m_temperature[kActiveNtc];
    t->standbyDie = m_temperature[kStandbyDie];
    t->idleDie = m_temperature[kIdleDie];
    t->activeDie = m_temperature[kActiveDie];
    t->monitorTemp = m_temperature[kMonitor];
    // Both flag fields are rebuilt on each call; nothing carries over from the caller's structure.
    t->overTempFlags = 0;
    t->statusFlags = 0;
    if (DbgLevelGet() >= 250)
        CLogger::Print("{%f, %f, %f}, {%f, %f, %f}, %f\n", static_cast<double>(t->standbyNtc),
                       static_cast<double>(t->idleNtc), static_cast<double>(t->activeNtc),
                       static_cast<double>(t->standbyDie), static_cast<double>(t->idleDie),
                       static_cast<double>(t->activeDie), static_cast<double>(t->monitorTemp));

    // The order below matters: an unreadable sensor is tested first, because the numbers left
    // beside it cannot be relied on. Cut-off and recovery are branches of one chain, so a single
    // call never does both.
    const float monitor = m_temperature[kMonitor];
    if (judge && !thermalOff) {
        // A reading that failed could hide any temperature: the projector stays off until a
        // reading shows it cool.
        if (readingFailed)
            ThermalCutOff(Heat::kUnreadable, ntc);
        else if (ntc >= kCutOffDegrees)
            ThermalCutOff(Heat::kNtc, ntc);
        else if (monitor >= kCutOffDegrees)
            ThermalCutOff(Heat::kMonitor, monitor);
    } else if (judge && !readingFailed) {
        // The limit for coming back lies below the one for cutting off, so the projector does not
        // flicker around one temperature: a module at 65 C keeps running if it was on and stays
        // off if it was cut. The reading test is needed because a missing value could otherwise
        // compare as cold.
        const auto cool = [](float degrees) {
            return IsTemperatureReading(degrees) && degrees < kRecoverDegrees;
        };
        if ((cool(m_temperature[kIdleNtc]) || cool(ntc)) && cool(monitor)) {
            thermalOff = false;
            CLogger::Print("SHRIKE thermal (%llu) - NTC cool down  %f, %f. Projector back ON.\n",
                           static_cast<unsigned long long>(IspTimeCodeGet()),
                           static_cast<double>(ntc), static_cast<double>(monitor));
        }
    }
    // Status bit 2 is set for a very cold NTC here and for a hot one below; overTempFlags tells
    // the two apart.
    if (IsTemperatureReading(ntc) && ntc <= -10.0f)
        t->statusFlags |= 2;
    // Evaluated after the decision above, so the flags match the new state. An NTC and a monitor
    // both at 75 C give 2 | 4 = 6; a cut-off for an unreadable sensor can leave overTempFlags at
    // 0.
    if (thermalOff) {
        if (ntc >= kCutOffDegrees) {
            t->overTempFlags |= 2;
            t->statusFlags |= 2;
        }
        if (monitor >= kCutOffDegrees) {
            t->overTempFlags |= 4;
            t->statusFlags |= 4;
        }
    }
    return 1;
}

// No separate flag records that the image was loaded: one nonzero byte among the first eight is
// the sign. While they are all zero, GetOTPVersion goes to the chip again.
bool CStrobeShrike::OtpRead() const {
    for (size_t i = 0; i < 8; i++)
        if (m_otp[i] != 0)
            return true;
    return false;
}

// Loads the OTP image once and derives the current limits and serial number from it. The
// derivation runs on each call, so it overwrites limits that were changed in between.
void CStrobeShrike::GetOTPVersion() {
    if (!OtpRead()) {
        // Access is opened before the two reads and closed after them. They fill 80 bytes,
        // registers 0xB0 to 0xEF and then 0xF0 to 0xFF.
        OneByteUpdateQueue(kOtpAccess, 1);
        Read(kOtpFirst, m_otp, 64, kOtpTimeout);
        Read(0xF0, m_otp + 64, 16, kOtpTimeout);
        OneByteUpdateQueue(kOtpAccess, 0);
    }
    // An 8-bit code straddles two registers: its low half is the upper nibble of the first, its
    // high half the lower nibble of the next. 0xE0 followed by 0x0B gives 0xBE, 190.
    const auto code = [&](uint8_t low) {
        return static_cast<uint32_t>(m_otp[Otp(low)] >> 4 | (m_otp[Otp(low + 1)] & 0x0F) << 4);
    };
    for (int output = 0; output < 2; output++) {
        const uint32_t c = code(static_cast<uint8_t>(0xE5 + output));
        // Microamps to milliamps, rounded up unless the remainder is below 10: code 190 gives
        // 1874390 / 1000 = 1874. Codes up to 40 share the floor of 395, which is what the formula
        // gives for 40.
        m_maxCurrent[output] = c > 40 ? (c * 9860 + 990) / 1000 : 395;
    }
    // Below code 10 the formula would go negative: no current is then allowed on the pattern.
    const int32_t pattern = static_cast<int32_t>(code(0xE7)) * 8297 - 81'980;
    // Signed until the sign is tested: code 45 gives 291385 and so 291, while code 9 gives -7307
    // and so 0.
    m_maxCurrent[2] = pattern > 0 ? static_cast<uint32_t>(pattern) / 1000 : 0;

    m_serial[0] = m_otp[Otp(0xBB)];
    // The second byte is put together from the top two bits of 0xBA and the low six of 0xC8; the
    // remaining eight run backwards from 0xC7 to 0xC0.
    m_serial[1] = static_cast<uint8_t>((m_otp[Otp(0xBA)] & 0xC0) | (m_otp[Otp(0xC8)] & 0x3F));
    for (int i = 0; i < 8; i++)
        m_serial[2 + i] = m_otp[Otp(static_cast<uint8_t>(0xC7 - i))];
    PrintSerialNumber();
}

// Prints the stored bytes without reading the chip or deriving anything, so limits set since then
// survive a print.
void CStrobeShrike::PrintSerialNumber() const {
    CLogger::Print("SHRIKE - SN: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", m_serial[0],
                   m_serial[1], m_serial[2], m_serial[3], m_serial[4], m_serial[5], m_serial[6],
                   m_serial[7], m_serial[8], m_serial[9]);
}

// Copies everything from offset to the end of the memory or nothing at all, and returns the number
// of bytes copied. For the driver chip's 64 bytes, offset 60 with room for 10 returns 4, but
// offset 0 with room for 10 returns 0.
uint32_t CStrobeShrike::NVMDataGet(eProjectorComponent component, uint32_t offset, uint8_t* buffer,
                                   uint32_t length) {
    if (buffer == nullptr)
        return 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (component == kProjectorDriverChip) {
        data = m_otp + Otp(0xC0);
        size = 64;  // registers 0xC0..0xFF
    } else if (component == kProjectorModule && m_quokka != nullptr) {
        data = m_quokka->OTPDataGet(&size);
    } else {
        return 0;
    }
    // The sum is taken in 64 bits so that a large length cannot wrap round and look too short.
    if (offset >= size || uint64_t{offset} + length < size)
        return 0;
    std::memcpy(buffer, data + offset, size - offset);
    return static_cast<uint32_t>(size - offset);
}

// The tag sits at bytes 11 to 14, so the record must have at least 15 bytes. A record without it
// leaves the variant and the calibration as they were.
void CStrobeShrike::SetMartenSN(uint8_t* record) {
    if (record == nullptr)
        return;
    if (std::memcmp(record + 11, kOcelotTag, sizeof(kOcelotTag)) == 0) {
        m_ocelotVariant = true;
        m_calWidthUs = kOcelotWidthUs;
        m_calCurrentUa = kOcelotCurrentUa;
    }
    // The record is the host's: print it only as far as it holds a string.
    CLogger::Print("%s SN: %.32s, cal current %u uA pw %u uS\n",
                   m_ocelotVariant ? "OCELOT" : "MARTEN", reinterpret_cast<const char*>(record),
                   static_cast<unsigned>(m_calCurrentUa), static_cast<unsigned>(m_calWidthUs));
}

// Reads only the third word, in steps of 25 uA: 40000 becomes 1000000 uA. Zero keeps the present
// current, and so does the variant found by SetMartenSN, whose current is fixed.
void CStrobeShrike::SetCalCurrents(uint32_t* words) {
    if (words == nullptr)
        return;
    if (words[2] != 0 && !m_ocelotVariant)
        m_calCurrentUa = words[2] * 25;
    CLogger::Print("update %s: cur %u pw %u\n", m_ocelotVariant ? "OCELOT" : "MARTEN",
                   static_cast<unsigned>(m_calCurrentUa), static_cast<unsigned>(m_calWidthUs));
}

// Collects limits, calibration and identity into spec, which must not be null, and refreshes the
// moduleBuild member on the way.
int CStrobeShrike::GetProjectorSpec(ProjectorSpec* spec) {
    *spec = {};
    const uint32_t version = GetProjectorHWVersion();
    spec->hwVersion = static_cast<uint16_t>(version);
    for (int i = 0; i < 3; i++)
        spec->maxCurrent[i] = m_maxCurrent[i];
    spec->calPatternCurrent = (m_calCurrentUa + 990) / 1000;
    spec->calPatternWidth = m_calWidthUs;
    spec->timeUs = m_specConstants[0];
    // The constants come in threes, and the last of each three goes into the first field.
    spec->limits[0] = {m_specConstants[3], m_specConstants[1], m_specConstants[2]};
    spec->limits[1] = {m_specConstants[6], m_specConstants[4], m_specConstants[5]};
    // 0xFF stands for no module data and matches no row of the table below.
    moduleBuild = m_quokka != nullptr ? m_quokka->GetPloverBuild() : 0xFF;
    spec->moduleBuild = moduleBuild;
    struct Type {
        uint32_t version;
        uint16_t build;
        uint32_t width;
        uint16_t type;
    };
    constexpr Type kTypes[] = {{0x104, 0x42, 9000, 6},
                               {0x103, 0x53, 7500, 4},
                               {0x103, 0x51, 3600, 3},
                               {0x102, 0x51, 3600, 2},
                               {0x102, 0x50, 3600, 1}};
    // Version, build and calibrated width must all match: 0x103, 0x51 and 3600 give type 3. With
    // no match the type stays 0 from the clearing at the top, as it does for the 2500 us variant.
    for (const Type& t : kTypes)
        if (t.version == version && t.build == moduleBuild && t.width == m_calWidthUs)
            spec->type = t.type;
    return 0;
}

// Writes the same register that GetOTPVersion opens and closes, so a load of the image there ends
// with page 0 selected. A page above 1 is refused before anything is queued.
int CStrobeShrike::ChangeOTPPage(uint32_t page) {
    if (page > 1) {
        if (Verbose())
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "OTP page %u is out of range [0:1].\n",
                           static_cast<unsigned>(page));
        return 1;
    }
    OneByteUpdateQueue(kOtpAccess, static_cast<uint8_t>(page));
    return 0;
}

int CStrobeShrike::EnableTestMode(bool on) {
    OneByteUpdateQueue(kTestModeKey, on ? m_settings.testModeKey : 0);
    return 0;
}

// Returns 0 on success and 1 when there is no buffer, no module data or too little room.
int CStrobeShrike::GetSerialNumberString(char* buffer, uint32_t length) {
    if (buffer == nullptr || m_quokka == nullptr || length < CQuokka::kSerialSize)
        return 1;
    size_t size = 0;
    const char* serial = m_quokka->GetPloverSN(&size);
    std::memcpy(buffer, serial, size);
    // A buffer exactly as long as the serial gets no terminating zero, so the caller must then go
    // by the length.
    if (length > size)
        buffer[size] = 0;
    return 0;
}

void CStrobeShrike::ReloadStrobeSN() {
    if (m_quokka != nullptr)
        m_quokka->GetOTPMap(true);
}

void CStrobeShrike::SetPloverParams(uint8_t* data, uint32_t length) {
    if (m_quokka != nullptr)
        m_quokka->SetPloverParams(data, length);
}
