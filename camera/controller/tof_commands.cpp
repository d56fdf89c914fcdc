#include "camera/controller/tof_commands.h"

#include <cstring>

#include "camera/bases/CImageSensor/tof_records.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "kfx/core/CLogger.h"

namespace tof_commands {
namespace {

constexpr int kRefused = -1;

static_assert(sizeof(sCIspCmdChTofPreloadFrameSet::params) == sizeof(sCIspTofBankCommandParams));
static_assert(sizeof(sCIspCmdChTofFrameSet::config) == sizeof(sCIspTofFrameConfig));
static_assert(sizeof(sCIspCmdChTofOffsetFrameSet::global) == sizeof(sCIspTofGlobalConfig));
static_assert(sizeof(sCIspCmdChTofOffsetFrameSet::shift) == sizeof(sCIspTofBankXyShiftParams));
static_assert(sizeof(sCIspCmdChTofFrameSequenceSet::sequences) == sizeof(sCIspTofFrameSequences));

// The capture's records are byte arrays: they read in place in the command.
template <class Record>
const Record* As(const uint8_t* bytes) {
    static_assert(alignof(Record) == 1);
    return reinterpret_cast<const Record*>(bytes);
}

// The bank parameters hold a 16-bit field: they are copied out of the unaligned frame.
sCIspTofBankCommandParams ParamsOf(const uint8_t* bytes) {
    sCIspTofBankCommandParams params{};
    std::memcpy(&params, bytes, sizeof params);
    return params;
}

// Runs `call` on the channel's capture interface; without one the command is refused.
template <class Call>
int OnCapture(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const size_t ch = hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no sensor\n",
                       c.ChannelsName(), ch, static_cast<unsigned>(hdr.id));
        return kRefused;
    }
    return call(*capture, ch) == 0 ? 0 : kRefused;
}

}  // namespace

int PreloadFrameSet(CIspController& c, sCIspCmdChTofPreloadFrameSet& f, uint32_t, uint32_t*) {
    const sCIspTofBankCommandParams params = ParamsOf(f.params);
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofPreloadFrameSet(ch, &params, As<sCIspTofFrameConfig>(f.config));
    });
}

int FrameSet(CIspController& c, sCIspCmdChTofFrameSet& f, uint32_t, uint32_t*) {
    const uint32_t id = f.frameId;
    const sCIspTofBankCommandParams params = ParamsOf(f.params);
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofFrameSet(ch, &params, As<sCIspTofFrameConfig>(f.config), id);
    });
}

int OffsetFrameSet(CIspController& c, sCIspCmdChTofOffsetFrameSet& f, uint32_t, uint32_t*) {
    const uint32_t id = f.frameId;
    const uint32_t flags = f.flags;
    const sCIspTofBankCommandParams params = ParamsOf(f.params);
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofOffsetFrameSet(ch, &params, As<sCIspTofBankXyShiftParams>(f.shift),
                                         f.pair, As<sCIspTofGlobalConfig>(f.global), id, flags);
    });
}

int FrameSequenceSet(CIspController& c, sCIspCmdChTofFrameSequenceSet& f, uint32_t, uint32_t*) {
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofFrameSequenceSet(ch, As<sCIspTofFrameSequences>(f.sequences));
    });
}

int ComplianceModeSet(CIspController& c, sCIspCmdChTofComplianceModeSet& f, uint32_t, uint32_t*) {
    const uint32_t mode = f.mode;
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofComplianceModeSet(ch, mode, f.oneShot != 0);
    });
}

int BuiltinSequenceSet(CIspController& c, sCIspCmdChTofBuiltinSequenceSet& f, uint32_t, uint32_t*) {
    uint32_t v[5];
    for (size_t i = 0; i < 5; i++) {
        v[i] = f.values[i];
    }
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        return capture.TofBuiltinSequenceSet(ch, v[0], v[1], v[2], v[3], v[4]);
    });
}

}  // namespace tof_commands
