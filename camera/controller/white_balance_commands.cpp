#include "camera/controller/white_balance_commands.h"

#include "camera/algorithms/whitebalance/filter/CAWBBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/frame_fields.h"
#include "kfx/core/CLogger.h"

namespace white_balance_commands {
namespace {

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

template <class Call>
int OnWhiteBalance(CIspController& c, const uCIspCmd* frame, Call call) {
    const size_t ch = frame->hdrCh.channel;
    CAWBBase* awb = c.WhiteBalance(ch);
    if (!awb) {
        // Not a command for this channel: nothing is done.
        CLogger::Print("WRN: Cmd %hu is not valid for channel %zu\n", frame->hdr.id, ch);
        return 0;
    }
    return call(*awb, ch);
}

}  // namespace

int CctGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t cct = 0;
        const int status = awb.CurrentCCTGet(ch, &cct);
        FrameFieldSet(frame, 12, cct);
        *replyLength = 16;
        return status;
    });
}

int CctManual(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualCCT cct{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualCCTSet(ch, &cct, true);
        CLogger::Print("[%s] CH = 0x%x   AWB CCT Manual %u, tag %u %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), cct.cct, cct.tag, Outcome(status));
        return status;
    });
}

int SecondGainManual(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManual2ndGain gain{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16),
                                  FrameField<uint32_t>(frame, 20), FrameField<uint32_t>(frame, 24)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.Manual2ndGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB 2nd Gain Manual %s %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), gain.enable != 0 ? "enabled" : "disabled",
                       Outcome(status));
        return status;
    });
}

int SecondGainGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t r = 0, g = 0, b = 0;
        const int status = awb.Current2ndGainGet(ch, &r, &g, &b);
        FrameFieldSet(frame, 12, r);
        FrameFieldSet(frame, 16, g);
        FrameFieldSet(frame, 20, b);
        *replyLength = 24;
        return status;
    });
}

int ManualWbGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualWBGain gain{FrameField<uint32_t>(frame, 12), FrameField<uint32_t>(frame, 16),
                                 FrameField<uint32_t>(frame, 20), FrameField<uint32_t>(frame, 24)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualWBGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual WB Gain [R 0x%x, G 0x%x, B 0x%x] tag %u,  %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.g, gain.b,
                       gain.tag, Outcome(status));
        return status;
    });
}

int ManualCctRangeGet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t* replyLength) {
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        uint32_t low = 0, high = 0;
        const int status = awb.ManualCCTRangeGet(ch, &low, &high);
        FrameFieldSet(frame, 12, low);
        FrameFieldSet(frame, 16, high);
        *replyLength = 20;
        return status;
    });
}

int ManualColorCalGainSet(CIspController& c, uCIspCmd* frame, uint32_t, uint32_t*) {
    const sCAWBManualColorCalGain gain{FrameField<uint32_t>(frame, 12),
                                       FrameField<uint32_t>(frame, 16)};
    return OnWhiteBalance(c, frame, [&](CAWBBase& awb, size_t ch) {
        const int status = awb.ManualColorCalGainSet(ch, &gain, true);
        CLogger::Print("[%s] CH = 0x%x   AWB Manual ColorCal Gain [rg 0x%x, bg 0x%x] %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), gain.r, gain.b,
                       Outcome(status));
        return status;
    });
}

}  // namespace white_balance_commands
