/*
 * Packs lens operations into command frames, a header with the arguments behind it, and sends them
 * to the controller's task. Most go through Post, which waits for the handler and returns its
 * status, the reply coming back in the bytes that held the arguments. Moves go through PostMove,
 * which returns once the frame is queued and counts it for MoveOwed. Both post under m_cmdLock.
 * HostMetaDataEnable skips the queue and calls the channel's driver in the caller's task.
 */
#include "camera/lens/controller/CLensController.h"

#include <algorithm>
#include <cstring>

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(sLcCmdHeader);

}  // namespace

CLensController::CLensController(const char* name, CObject* parent, int priority, size_t channels,
                                 size_t inputsPerChannel, size_t outputsPerChannel,
                                 size_t poolsPerOutput)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputsPerChannel,
                   outputsPerChannel, poolsPerOutput) {
    // An id of 0 means that no lock was had; each user tests for it and then posts unlocked.
    m_cmdLock = CResourcePool::Take();
    if (m_cmdLock)
        kfx::os::ResourceDefine(m_cmdLock, true);
}

// The pool's instance is tested as well, since the pool may already be gone when the controller is
// destroyed.
CLensController::~CLensController() {
    if (m_cmdLock && CResourcePool::instance)
        CResourcePool::instance->Return(m_cmdLock);
}

int CLensController::Post(uint32_t id, uint64_t channel, const void* args, size_t argBytes,
                          void* reply, size_t replyBytes) {
    // Arguments and reply share the same bytes, so the larger of the two must fit, not their sum.
    // A frame that would be too large is refused before anything is posted.
    if (kHeaderBytes + std::max(argBytes, replyBytes) > kCmdParamBytes)
        return kCmdQueueFull;
    sCIOObjectCmd frame{};
    frame.id = static_cast<int32_t>(id);
    const sLcCmdHeader header{channel, 0};
    std::memcpy(frame.params, &header, kHeaderBytes);
    if (args && argBytes)
        std::memcpy(frame.params + kHeaderBytes, args, argBytes);
    // Taking the header and posting form one step, so no other caller's command gets in between.
    // The lock stays held while the handler runs, which makes waited commands go one at a time and
    // holds back a PostMove too.
    if (m_cmdLock)
        kfx::os::ResourceLock(m_cmdLock);
    // The parameters span the reply too, so that the handler sees room for it.
    frame.header = NextHeader(kHeaderBytes + std::max(argBytes, replyBytes));
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (m_cmdLock)
        kfx::os::ResourceUnlock(m_cmdLock);
    // After a posting error `reply` is left untouched. A handler's non-zero status still copies
    // it, so callers look at the result before using the value.
    if (rc != 0)
        return rc;
    if (reply && replyBytes)
        std::memcpy(reply, frame.params + kHeaderBytes, replyBytes);
    // The handler's status goes back to the caller: a refused command must not read as done.
    return frame.status;
}

int CLensController::SetupLensDeviceByChannel(uint32_t channel, CAutoFocusDevice* af,
                                              COisDevice* ois, CImageSensor* sensor,
                                              void* focusFsm) {
    const sLcCmdSetup args{channel, af, ois, sensor, focusFsm};
    return Post(kLcCmdSetupLensDevice, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::PropertyWrite(uint64_t channel, uint32_t id, uint32_t value) {
    const sLcCmdProperty args{id, value};
    return Post(kLcCmdPropertyWrite, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::PropertyRead(uint64_t channel, uint32_t id, uint32_t* value) {
    // One struct serves as arguments and reply, so the handler also sees the caller's present
    // value. With a null `value` 0 is sent and the answer is dropped.
    sLcCmdProperty args{id, value ? *value : 0};
    const int rc = Post(kLcCmdPropertyRead, channel, &args, sizeof(args), &args, sizeof(args));
    if (rc == 0 && value)
        *value = args.value;
    return rc;
}

int CLensController::OisRunModeSet(uint64_t channel, uint32_t mode) {
    const sLcCmdWord args{mode};
    return Post(kLcCmdOisRunModeSet, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::OisBoostModeSet(uint64_t channel, uint32_t mode) {
    const sLcCmdWord args{mode};
    return Post(kLcCmdOisBoostModeSet, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::LensTemperatureGet(uint64_t channel, int32_t* temperature) {
    sLcCmdTemperature reply{};
    const int rc =
        Post(kLcCmdLensTemperatureGet, channel, &reply, sizeof(reply), &reply, sizeof(reply));
    if (rc == 0 && temperature)
        *temperature = reply.temperature;
    return rc;
}

int CLensController::PWMModeSet(uint64_t channel, int8_t a, int8_t b) {
    const sLcCmdPwm args{a, b};
    return Post(kLcCmdPwmModeSet, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::DynamicVoltageEnable(bool on) {
    // The voltage settings belong to the whole controller, so they are posted with channel 0.
    const sLcCmdFlag args{on};
    return Post(kLcCmdDynamicVoltageEnable, 0, &args, sizeof(args), nullptr, 0);
}

int CLensController::DynamicVoltageMarginSet(int16_t margin) {
    const sLcCmdMargin args{margin};
    return Post(kLcCmdDynamicVoltageMarginSet, 0, &args, sizeof(args), nullptr, 0);
}

int CLensController::ChannelPrepareToStop(uint64_t channel) {
    return Post(kLcCmdChannelPrepareToStop, channel, nullptr, 0, nullptr, 0);
}

int CLensController::ApsMotionProcessStart(uint64_t channel, bool on) {
    const sLcCmdFlag args{on};
    return Post(kLcCmdApsMotionProcessStart, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::OisMotionProcessStart(uint64_t channel, bool on) {
    const sLcCmdFlag args{on};
    return Post(kLcCmdOisMotionProcessStart, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::PflDacFitGet(uint64_t channel, uint32_t fit[3]) {
    // The reply lands in a local array first, so `fit` keeps its old contents unless the command
    // succeeds. It needs room for three words.
    uint32_t reply[3] = {};
    const int rc = Post(kLcCmdPflDacFitGet, channel, nullptr, 0, reply, sizeof(reply));
    if (rc == 0 && fit)
        std::copy(std::begin(reply), std::end(reply), fit);
    return rc;
}

int CLensController::EnableAFRingingControlSet(uint64_t channel, uint8_t on) {
    const sLcCmdFlag args{on};
    return Post(kLcCmdRingingControlSet, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::EnableAFRingingControlGet(uint64_t channel, uint8_t* on) {
    sLcCmdFlag reply{};
    const int rc = Post(kLcCmdRingingControlGet, channel, nullptr, 0, &reply, sizeof(reply));
    if (rc == 0 && on)
        *on = reply.on;
    return rc;
}

int CLensController::Recover(uint64_t channel) {
    return Post(kLcCmdRecover, channel, nullptr, 0, nullptr, 0);
}

int CLensController::FocusPositionSet(uint64_t channel, uint32_t position, uint16_t value) {
    const sLcCmdFocusPosition args{position, value};
    return Post(kLcCmdFocusPositionSet, channel, &args, sizeof(args), nullptr, 0);
}

int CLensController::Suspend(uint64_t channel) {
    return Post(kLcCmdSuspend, channel, nullptr, 0, nullptr, 0);
}

int CLensController::FocusGravityZOverride(uint64_t channel, bool on, int16_t z) {
    const sLcCmdGravityZ args{on, z};
    return Post(kLcCmdFocusGravityZOverride, channel, &args, sizeof(args), nullptr, 0);
}

// A result of 0 says only that the move was queued, not that the lens has moved or that the
// handler accepted it; MoveOwed tells when the task has dealt with it.
int CLensController::PostMove(uint64_t channel, uint16_t position, uint16_t second,
                              bool secondGiven) {
    // The channel indexes the frame and counter arrays below, so it is checked here, whereas Post
    // hands any channel on to the task.
    if (channel >= kChannels)
        return kCmdQueueFull;
    // The channel's own frame: the post copies it, so the next frame's move may reuse it.
    sCIOObjectCmd& frame = m_moveFrame[channel];
    frame = {};
    frame.id = kLcCmdMoveToPosition;
    const sLcCmdHeader header{channel, kLcPostedMove};
    const sLCCmdMoveToPosition move{position, second, secondGiven};
    std::memcpy(frame.params, &header, kHeaderBytes);
    std::memcpy(frame.params + kHeaderBytes, &move, sizeof(move));
    if (m_cmdLock)
        kfx::os::ResourceLock(m_cmdLock);
    frame.header = NextHeader(kHeaderBytes + sizeof(move));
    // Counted before the post: the task may carry the move out before the post returns.
    m_movesPosted[channel].fetch_add(1, std::memory_order_acq_rel);
    // kNoWait applies to the post alone; taking the lock above can still block while another
    // caller's command is being waited for.
    const int rc = Cmd(&frame, kfx::os::kNoWait);
    // A move that was not queued will never be counted as done, so its count is taken back. With 5
    // posted and 5 done, a refused move goes to 6 and back to 5; left at 6, MoveOwed would stay
    // true.
    if (rc != 0)
        m_movesPosted[channel].fetch_sub(1, std::memory_order_acq_rel);
    if (m_cmdLock)
        kfx::os::ResourceUnlock(m_cmdLock);
    return rc;
}

int CLensController::MoveToPosition(uint64_t channel, uint16_t position) {
    // The flag, not the 0, says that no second value was given, so a caller may pass 0 as a real
    // second value.
    return PostMove(channel, position, 0, false);
}

int CLensController::MoveToPosition(uint64_t channel, uint16_t position, uint16_t second) {
    return PostMove(channel, position, second, true);
}

// The first three arguments must be 0 and the fourth selects the command: (0, 0, 0, 1) posts 71,
// (0, 0, 0, 3) posts nothing. Both a successful post and an ignored call return 0.
uint64_t CLensController::SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    if (a != 0 || b != 0 || c != 0 || (d != 1 && d != 2))
        return 0;
    return static_cast<uint64_t>(
        Post(d == 1 ? kLcCmdSpecial71 : kLcCmdSpecial70, 0, nullptr, 0, nullptr, 0));
}

// Takes neither the lock nor the queue, so it is not ordered against posted commands. A channel
// without a driver, as before its set-up, is ignored and the setting is not remembered.
void CLensController::HostMetaDataEnable(uint64_t channel, uint32_t field, bool on) {
    CLensCtrlDrv* drv = Driver(channel);
    if (!drv)
        return;
    switch (field) {
    case kLcMetaOis:
        drv->EnableOisMetaData(on);
        break;
    case kLcMetaAps:
        drv->EnableApsMetaData(on);
        break;
    // The driver is not told which of the three fields was meant, so switching one off acts on the
    // same setting as the other two.
    case kLcMetaStats0:
    case kLcMetaStats1:
    case kLcMetaStats2:
        drv->EnableStatsMetaData(on);
        break;
    case kLcMetaApsReduced:
        drv->EnableApsReducedMetaData(on);
        break;
    default:
        break;
    }
}

// The base class keeps no lens positions: this drops them and GetLensPosition gives 0.
// CLensControllerDogwood overrides both.
void CLensController::SetAdjacentLensPosition(uint64_t, int32_t, int32_t) {}

uint64_t CLensController::GetLensPosition(uint64_t) const {
    return 0;
}
