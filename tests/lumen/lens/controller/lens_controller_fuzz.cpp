// The lens controller's commands as the host's rows and other tasks post them, mixed with timer
// ticks, frame interrupts, capture frames and focus test scripts (loaded, controlled and played),
// on a controller whose channel 0 has a focus actuator and runs. Each step is one byte of kind,
// one of channel and one of length, then that many parameter bytes: the command's parameters, or
// the script's text. Whatever the bytes, every command must be answered, nothing may touch
// memory it was not given, and the controller must leave nothing behind when it goes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CAutoFocusDevice/idle_stabiliser_test.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/fuzz/booted_process.h"

namespace {

class Stabiliser final : public IdleStabiliser {
public:
    explicit Stabiliser(uint8_t kind) : IdleStabiliser("Focus", 0x1'0042) {
        m_apsAvailable = kind & 1;
        m_gcolAvailable = kind & 2;
        OisInnerLoopAvailableSet(kind & 8);
    }
};

class Ground final : public kfx::testing::FrameworkTest {
public:
    // The kernel and the framework started, as each input meets them.
    Ground() { SetUp(); }
    void TestBody() override {}
    void Run(const uint8_t* data, size_t size);
};

enum eStep : uint8_t {
    kStepTick = 0xF0,
    kStepFrameEvent,
    kStepFrame,
    kStepScript,
    kStepScriptControl,
    kStepScriptPlay,
};

void Ground::Run(const uint8_t* data, size_t size) {
    const kfx::testing::sLevels before = Levels();
    {
        const uint8_t kind = size > 0 ? data[0] : 0;
        auto* focus = new Stabiliser(kind);
        auto* lc = new CLensControllerFennel("LensController", nullptr, 50, 96, 4);
        auto* capture = new CPipe("IC2LC", nullptr, 4);
        const size_t sizes[] = {sizeof(sMetaData)}, align[] = {0};
        auto* records = new CBufferPoolStatic("Meta", nullptr, 2, 1, sizes, align, nullptr);
        lc->BindInput(0, 0, CLensController::kInputCapture, capture);
        lc->Setup();
        lc->Start();
        lc->SetupLensDeviceByChannel(0, focus, (kind & 4) ? focus : nullptr, nullptr, nullptr);
        lc->ChannelStart(0);
        size_t at = 1;
        for (int steps = 0; steps < 64 && at + 3 <= size; steps++) {
            const uint8_t id = data[at], channel = data[at + 1];
            const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
            const uint8_t* args = data + at + 3;
            at += 3 + length;
            if (id == kStepTick) {
                CLensControllerDogwood::TimerTick(0, lc);
            } else if (id == kStepFrameEvent) {
                CLensControllerDogwood::FrameInterrupt(lc, channel,
                                                       static_cast<eQispInterruptSource>(length));
            } else if (id == kStepFrame) {
                if (CBuffer* record = records->Get(0)) {
                    auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
                    std::memset(meta, 0, sizeof(*meta));
                    kfxMsg message{};
                    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
                    message.body.list.count = 6;
                    message.body.list.buffers[channel % 6] = record;
                    capture->Post(&message, kfx::os::kWaitForever);
                    record->Release();
                }
            } else if (id == kStepScript || id == kStepScriptControl || id == kStepScriptPlay) {
                if (CLensCtrlDrv* drv = lc->Driver(0)) {
                    if (id == kStepScript)
                        drv->CmdAFTestScriptSet(0, {args, length}, channel & 1);
                    else if (id == kStepScriptControl)
                        drv->PropertyAccess(CLensCtrlDrv::kPropertyScript, channel & 3, true);
                    else
                        drv->RunAFTestScript(nullptr);
                }
            } else if (id != kLcCmdSetupLensDevice && id != kLcCmdTvxEndStopCalibration &&
                       id != kLcCmdApsReCalSet) {
                // The set-up, the end-stop measurement's result area and the recalibration record
                // are pointers: only the firmware's own callers post them.
                uint8_t reply[kCmdParamBytes] = {};
                lc->Post(id, channel, args, length, reply, length);
            }
            Sleep(1);
        }
        lc->ChannelStop(0, kfx::os::kWaitForever);
        delete lc;
        delete capture;
        delete records;
        delete focus;
    }
    RunOthers();
    if (!(Levels() == before))
        __builtin_trap();
    checkLevels = false;
    TearDown();
}

}  // namespace

// Each input in a child forked from the started kernel: the tasks' stacks of one run are not the
// next one's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Ground>({data, size},
                                       [](Ground& ground, std::span<const uint8_t> input) {
                                           ground.Run(input.data(), input.size());
                                       });
    return 0;
}
