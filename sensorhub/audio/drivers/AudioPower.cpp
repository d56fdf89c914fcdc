/*
 * Switches audio power domains through the power manager and programs the clock generator's
 * registers. Domains and clocks sit in static tables, are found by handle or register offset, and
 * count their users, so the hardware changes only for the first user on and the last user off. A
 * domain goes back through the handle lookup to switch its parent, which walks the chain up to a
 * domain without one. setPowerManager() and setDevice() have to run first; until then the calls
 * that reach hardware fail with kSNXErrorInternal.
 */
#include "sensorhub/audio/drivers/AudioPower.h"

#include "kit/devices/domainctl.h"
#include "platform/arithmetic.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioPower";
using platform::FourCC;

PLX_dev* sPowerManager = nullptr;
PLX_dev* sClockGenerator = nullptr;

// Searched in this order; the last entry of a handle wins.
TovraVGLAudioPWRC sDomains[TovraVGLAudioPWRC::kDomains] = {
    {AUD_PWRC_DEVICE_AUDIO_SHIM, AUD_PWRC_DEVICE_QUOLL},
    {AUD_PWRC_DEVICE_AUDIO, 0},
    {AUD_PWRC_DEVICE_QUOLL, AUD_PWRC_DEVICE_AUDIO},
    {AUD_PWRC_DEVICE_MCA0, 0},
    {AUD_PWRC_DEVICE_MCA1, 0},
};

constexpr TovraVGLAudioPWRCClkGenSource kSources[] = {
    {FourCC("xi0 "), 24000000},
    {FourCC("pllf"), 288000000},
    {FourCC("plla"), 48000000},
};

constexpr ClkGenDividedSource kDspClock[] = {
    {0, FourCC("plla"), 1}, {1, FourCC("pllf"), 1}, {2, FourCC("pllf"), 2},
    {3, FourCC("pllf"), 3}, {4, FourCC("plla"), 2},
};
// Each row is selector, source, divider. Selectors 1, 2 and 3 all give 24 MHz, from 48 / 2, 288 /
// 12 and 24 / 1, so a frequency alone does not name a row and setSource() needs the source too.
constexpr ClkGenDividedSource kMcaClock[] = {
    {0, FourCC("plla"), 1}, {1, FourCC("plla"), 2}, {2, FourCC("pllf"), 12},
    {3, FourCC("xi0 "), 1}, {4, FourCC("plla"), 4}, {5, FourCC("pllf"), 24},
    {6, FourCC("xi0 "), 2}, {7, FourCC("plla"), 8},
};
constexpr ClkGenDividedSource kShimClock[] = {
    {0, FourCC("plla"), 1}, {1, FourCC("plla"), 2}, {2, FourCC("plla"), 3},  {3, FourCC("plla"), 4},
    {4, FourCC("plla"), 6}, {5, FourCC("plla"), 8}, {6, FourCC("plla"), 16},
};

// The last number must equal the length of the table beside it: the lookup loops have no other
// bound.
TovraVGLAudioPWRCClkGenClock sClocks[] = {
    {0x40004, kDspClock, 5},
    {0x40008, kMcaClock, 8},
    {0x4000C, kMcaClock, 8},
    {0x4002C, kShimClock, 7},
};

// Control register of a clock.
constexpr uint32_t kClockEnable = 1u << 31;
constexpr uint32_t kClockBusy = 1u << 30;
constexpr uint32_t kSelectorShift = 24;
constexpr uint32_t kSelectorMask = 0xFu << kSelectorShift;
constexpr uint32_t kBit12 = 1u << 12;
// Reads of the busy bit before giving up. There is no sleep between them, so the time limit is
// that of the register reads.
constexpr int kBusyPolls = 101;

}  // namespace

// Power domains.

void TovraVGLAudioPWRC::setPowerManager(PLX_dev* device) {
    sPowerManager = device;
}

SNXStatus TovraVGLAudioPWRC::getInstance(TovraVGLAudioPWRC** out, uint32_t handle) {
    TovraVGLAudioPWRC* found = nullptr;
    for (TovraVGLAudioPWRC& d : sDomains)
        if (d.mDeviceHandle == handle)
            found = &d;
    if (!found)
        return AUDIO_NULL("deviceFound", kAudioErrorNotFound);
    *out = found;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioPWRC::enable(uint32_t handle, bool on) {
    TovraVGLAudioPWRC* d = nullptr;
    if (const SNXStatus s = getInstance(&d, handle))
        return s;
    if (const SNXStatus s = d->enable(on))
        return AUDIO_EXP("pwrc->enable(inEnable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioPWRC::enablePS(bool on) {
    if (!sPowerManager)
        return AUDIO_NULL("mRegHandle", kSNXErrorInternal);
    if (PLX_domain_call(sPowerManager, PLX_DOMAIN_SET_STATE, mDeviceHandle,
                        on ? kOnState : kOffState) != PLX_OK)
        return AUDIO_EXP("PLX_domain_call(SET_STATE)", kSNXErrorInternal);
    return kSNXSuccess;
}

// Works apart from enable(): the user count and mEnabled are neither looked at nor changed.
SNXStatus TovraVGLAudioPWRC::reset(bool assert) {
    if (!sPowerManager)
        return AUDIO_NULL("mRegHandle", kSNXErrorInternal);
    if (PLX_domain_call(sPowerManager, PLX_DOMAIN_SET_SECOND_STATE, mDeviceHandle,
                        assert ? 1 : 0) != PLX_OK)
        return AUDIO_EXP("PLX_domain_call(reset)", kSNXErrorInternal);
    return kSNXSuccess;
}

// Only the changes from 0 to 1 user and from 1 to 0 get past the early returns. Turning on
// AUD_PWRC_DEVICE_AUDIO_SHIM with all domains off switches 7, then 3, then 6; turning it off again
// goes 6, 3, 7. A parent counts each running child as one user, so it stays on while another child
// or a direct user needs it.
SNXStatus TovraVGLAudioPWRC::enable(bool on) {
    if (!on && mRefCount == 0)
        return AUDIO_COND("!((!inEnable) && (mRefCount == 0))", kSNXErrorInternal);
    if (!on && mRefCount > 1) {
        --mRefCount;
        return kSNXSuccess;
    }
    if (on && mRefCount > 0) {
        ++mRefCount;
        return kSNXSuccess;
    }
    // On: the parent first, then the domain; off: the domain first, then the parent.
    if (!on)
        if (const SNXStatus s = enablePS(false))
            return AUDIO_EXP("enablePS(false)", s);
    if (mPowerDomainDevice)
        if (const SNXStatus s = enable(mPowerDomainDevice, on))
            return AUDIO_EXP("enable(mPowerDomainDevice, inEnable)", s);
    if (!on) {
        // Reached only when the domain and its parent were both switched, so a failure leaves the
        // domain counted as in use.
        mEnabled = 0;
        --mRefCount;
        return kSNXSuccess;
    }
    if (const SNXStatus s = enablePS(true))
        return AUDIO_EXP("enablePS(true)", s);
    mEnabled = 1;
    ++mRefCount;
    return kSNXSuccess;
}

// Clock sources and clocks.

SNXStatus TovraVGLAudioPWRCClkGenSource::getSourceFrequency(uint32_t source, uint64_t* hz) {
    for (const auto& s : kSources)
        if (s.source == source) {
            *hz = s.frequency;
            return kSNXSuccess;
        }
    return AUDIO_NULL("sourceFound", kSNXErrorBadArgument);
}

// Adding 0.5 and truncating rounds to nearest: 288 MHz for 100 MHz is 2.88, so 3. A request above
// twice the source gives 0, as 24 MHz for 50 MHz does (0.48 + 0.5), and setSource() rejects it.
uint32_t clkgen_divider(uint64_t sourceHz, uint64_t hz) {
    if (hz == 0)
        return 0;
    const float d = static_cast<float>(sourceHz) / static_cast<float>(hz) + 0.5f;
    return d >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

void TovraVGLAudioPWRCClkGenClock::setDevice(PLX_dev* device) {
    sClockGenerator = device;
}

SNXStatus TovraVGLAudioPWRCClkGenClock::getInstance(TovraVGLAudioPWRCClkGenClock** out,
                                                    uint32_t offset) {
    for (auto& c : sClocks)
        if (c.mOffset == offset) {
            *out = &c;
            return kSNXSuccess;
        }
    return AUDIO_NULL("clockFound", kSNXErrorBadArgument);
}

// Callers check sClockGenerator first, as it is used here without a test. A timeout is logged but
// not returned.
void TovraVGLAudioPWRCClkGenClock::waitNotBusy() {
    const RegisterBlock regs = sClockGenerator->registers();
    for (int i = 0; i < kBusyPolls; ++i)
        if (!(regs.Read(Register32{mOffset}) & kClockBusy))
            return;
    AUDIO_LOG("timeout waiting for value 0x%08X mask 0x%08X at 0x%016llX", 0u, kClockBusy,
              static_cast<unsigned long long>(regs.base() + mOffset));
}

SNXStatus TovraVGLAudioPWRCClkGenClock::getSrcSelVal(uint32_t* out) {
    if (!sClockGenerator)
        return AUDIO_NULL("device", kSNXErrorInternal);
    *out =
        (sClockGenerator->registers().Read(Register32{mOffset}) & kSelectorMask) >> kSelectorShift;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioPWRCClkGenClock::setSrcSelVal(uint32_t v) {
    if (!sClockGenerator)
        return AUDIO_NULL("device", kSNXErrorInternal);
    const RegisterBlock regs = sClockGenerator->registers();
    const Register32 r{mOffset};
    // The other bits, the enable bit among them, are written back as read.
    regs.Write(r, (regs.Read(r) & ~kSelectorMask) | ((v & 0xF) << kSelectorShift));
    waitNotBusy();
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioPWRCClkGenClock::setBit12(bool on) {
    if (!sClockGenerator)
        return AUDIO_NULL("device", kSNXErrorInternal);
    const RegisterBlock regs = sClockGenerator->registers();
    const Register32 r{mOffset};
    // The bit works inverted: on clears it, off sets it.
    regs.Write(r, on ? regs.Read(r) & ~kBit12 : regs.Read(r) | kBit12);
    waitNotBusy();
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioPWRCClkGenClock::isEnabled(bool* out) {
    *out = mEnabled != 0;
    return kSNXSuccess;
}

// The answer comes from the register, not from the last setSource() request: the selector read
// back is looked up in this clock's table. In kMcaClock selector 5 means pllf and 288 / 24 = 12
// MHz.
SNXStatus TovraVGLAudioPWRCClkGenClock::getSource(uint32_t* source, uint64_t* hz) {
    uint32_t selector = 0;
    if (const SNXStatus s = getSrcSelVal(&selector))
        return s;
    for (uint32_t i = 0; i < mSourceCount; ++i)
        if (mDividedSources[i].selector == selector) {
            uint64_t f = 0;
            if (const SNXStatus s = TovraVGLAudioPWRCClkGenSource::getSourceFrequency(
                    mDividedSources[i].source, &f))
                return s;
            *source = mDividedSources[i].source;
            *hz = mDividedSources[i].divider ? f / mDividedSources[i].divider : 0;
            return kSNXSuccess;
        }
    return AUDIO_NULL("sourceFound", kSNXErrorBadArgument);
}

// The resulting rate may differ from hz: 100 MHz from pllf on kDspClock rounds to divider 3 and
// gives 96 MHz. A divider without a row for this source is an error.
SNXStatus TovraVGLAudioPWRCClkGenClock::setSource(uint32_t source, uint64_t hz) {
    uint64_t f = 0;
    if (const SNXStatus s = TovraVGLAudioPWRCClkGenSource::getSourceFrequency(source, &f))
        return AUDIO_EXP("getSourceFrequency(inSource, sourceFreq)", s);
    const uint32_t divider = clkgen_divider(f, hz);
    if (divider == 0)
        return AUDIO_COND("!(desiredDiv == 0)", kSNXErrorBadArgument);
    const ClkGenDividedSource* entry = nullptr;
    for (uint32_t i = 0; i < mSourceCount && !entry; ++i)
        if (mDividedSources[i].source == source && mDividedSources[i].divider == divider)
            entry = &mDividedSources[i];
    if (!entry)
        return AUDIO_NULL("sourceFound", kSNXErrorBadArgument);
    uint32_t current = 0;
    if (const SNXStatus s = getSrcSelVal(&current))
        return s;
    // A running clock is not switched under its users. Asking for the selector it already has
    // passes and rewrites the same value.
    if (mEnabled && current != entry->selector) {
        AUDIO_LOG(
            "PWRCClkGenClock<%d>::setSource(%s, %lld): clock already running with "
            "different settings",
            static_cast<int>(mOffset), audio_fourcc(source).text, static_cast<long long>(hz));
        return kSNXErrorBusy;
    }
    return setSrcSelVal(entry->selector);
}

SNXStatus TovraVGLAudioPWRCClkGenClock::enable(bool on) {
    if (!on && mUseCount == 0)
        return kSNXErrorInternal;
    if (!sClockGenerator)
        return AUDIO_NULL("device", kSNXErrorInternal);
    // The register follows the first user on and the last user off.
    if ((on && mUseCount == 0) || (!on && mUseCount == 1)) {
        const RegisterBlock regs = sClockGenerator->registers();
        const Register32 r{mOffset};
        regs.Write(r, on ? regs.Read(r) | kClockEnable : regs.Read(r) & ~kClockEnable);
        waitNotBusy();
    }
    // Worked out from the count before it changes: off with two users finds 2 > 1 and stays
    // enabled, off with one user gives 0.
    mEnabled = on || mUseCount > 1;
    on ? ++mUseCount : --mUseCount;
    return kSNXSuccess;
}
