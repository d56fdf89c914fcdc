#include "camera/algocontrol/CAlgoControlProc.h"

#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/os/heap.h"

CAlgoControlProcBase::CAlgoControlProcBase(const char* name, CObject* parent, size_t channelCount,
                                           eAlgoControlMapping mapping)
    : CObject(name, parent), mMapping(mapping), mCount(channelCount) {
    mpPrimary = static_cast<CAlgoControl**>(_kfxCalloc(channelCount, sizeof(CAlgoControl*)));
    mpSecondary = static_cast<CAlgoControl**>(_kfxCalloc(channelCount, sizeof(CAlgoControl*)));
    if (!mpPrimary || !mpSecondary)
        mCount = 0;
}

CAlgoControlProcBase::~CAlgoControlProcBase() {
    _kfxFree(mpPrimary);
    _kfxFree(mpSecondary);
}

bool CAlgoControlProcBase::MapChannel(size_t channel, size_t* owner, size_t* ownerChannel) const {
    const size_t index = mMapping == kMappingPerChannel ? channel : 0;
    *owner = index;
    *ownerChannel = mMapping == kMappingPerChannel ? 0 : channel;
    return index < mCount;
}

int CAlgoControlProcBase::InitHandle(size_t owner, CAlgoControl* primary, CAlgoControl* secondary) {
    if (owner >= mCount)
        return -1;
    mpPrimary[owner] = primary;
    mpSecondary[owner] = secondary;
    return 0;
}

template <class Op>
int CAlgoControlProcBase::FanOut(size_t channel, Op op) const {
    size_t owner, ownerChannel;
    if (!MapChannel(channel, &owner, &ownerChannel))
        return 0;
    int status = 0;
    if (CAlgoControl* p = mpPrimary[owner])
        status |= op(*p, ownerChannel);
    if (CAlgoControl* s = mpSecondary[owner])
        status |= op(*s, ownerChannel);
    return status;
}

template <class Op>
bool CAlgoControlProcBase::Primary(size_t channel, Op op) const {
    size_t owner, ownerChannel;
    if (!MapChannel(channel, &owner, &ownerChannel) || !mpPrimary[owner])
        return false;
    op(*mpPrimary[owner], ownerChannel);
    return true;
}

int CAlgoControlProcBase::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    return FanOut(channel,
                  [&](CAlgoControl& a, size_t c) { return a.PropertyWrite(c, property, value); });
}

int CAlgoControlProcBase::PropertyRead(size_t channel, uint32_t property, uint32_t* value) {
    int status = 0;
    if (!Primary(channel,
                 [&](CAlgoControl& a, size_t c) { status = a.PropertyRead(c, property, value); }))
        return -1;
    return status;
}

int CAlgoControlBESProc::OutputSizeSet(size_t ch, uint16_t width, uint16_t height,
                                       uint16_t extraLines, uint16_t bufWidth, uint16_t bufHeight,
                                       uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputSizeSet(c, width, height, extraLines, bufWidth, bufHeight, output);
    });
}

int CAlgoControlBESProc::OutputFormatSet(size_t ch, uint32_t format, uint32_t packType,
                                         uint32_t output, uint8_t flag) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputFormatSet(c, format, packType, output, flag);
    });
}

int CAlgoControlBESProc::ScalerCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerCropSet(c, rect, output); });
}

int CAlgoControlBESProc::ChromaSampleOffsetSet(size_t ch, uint8_t first, uint8_t second,
                                               uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.ChromaSampleOffsetSet(c, first, second, output);
    });
}

int CAlgoControlBESProc::Zoom1xCropSet(size_t ch, const sBTRect& rect, uint32_t output) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.Zoom1xCropSet(c, rect, output); });
}

int CAlgoControlBESProc::ScalerSharpnessKnobSet(size_t ch, uint8_t knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerSharpnessKnobSet(c, knob); });
}

int CAlgoControlBESProc::ScalerSharpnessKnobGet(size_t ch, uint8_t* knob) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.ScalerSharpnessKnobGet(c, knob); });
}

int CAlgoControlBESProc::OutputStreamEnable(size_t ch, uint32_t output, bool enable,
                                            uint32_t startFrame) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) {
        return a.OutputStreamEnable(c, output, enable, startFrame);
    });
}

int CAlgoControlBESProc::InterleaveSet(bool enable, size_t ch) {
    return FanOut(ch, [&](CAlgoControl& a, size_t c) { return a.InterleaveSet(enable, c); });
}
