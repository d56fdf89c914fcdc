// An exposure request on the colour camera's input while the front pair streams in step, whatever
// its bracket mode, count, kind, flags, per-camera lists and illumination say: the pair takes a
// bracketed regular result as a capture of both cameras (any other request, an infrared pattern's
// too, goes to the colour camera), hands the buffer back within the capture's frames, both
// cameras' capture frames run out and both go on streaming and answering. The input: the bracket
// mode, the count, the kind (of a regular result or a pattern), the flags (16 bits) and the first
// frame's number (16 bits), then bytes laid over the request's exposure lists and illumination,
// each entry's frame length folded to between half and four of the stream's frames, or none.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/records/sAEMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/fuzz/booted_process.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/capture_early/front_pair.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using front_pair::kBase;
using Sync = CImageCaptureFennelDualSync;

// Takes every frame, counts it and gives its buffers back.
class CDrain final : public CFilter {
public:
    CDrain() : CFilter("ICSink", nullptr, 55, 1, 0, 0) {}
    size_t frames = 0;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        frames++;
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

using front_pair::CFrontPair;

// Both channels streaming in step (mode 1), and the request's one buffer.
struct Ground : isp::testing::IspBench {
    void TestBody() override {}
    Ground() {
        SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<sim::camera::SensorInterfaces>(clock, bus, *isp);
        CImageSensor* sensors[2] = {};
        for (size_t n = 0; n < 2; n++) {
            rigs[n] = std::make_unique<capture_rig::LinkedSensor>(
                clock, sim::camera::kImx403Profile, board, *front,
                static_cast<unsigned>(kBase + n));
            sensors[n] = capture_rig::AttachImx403(
                rigs[n]->bus.get(), n ? "CH3Sensor" : "CH2Sensor", static_cast<uint32_t>(n));
            if (!sensors[n] || capture_rig::SensorReady(*sensors[n]) != 0)
                __builtin_trap();
        }
        rigs[1]->model->SyncInputFrom(*rigs[0]->model);
        machines = new CFSM("FSMMan", nullptr);
        pair = new CFrontPair(sensors[0], sensors[1]);
        if (pair->Run(false) != 0)
            __builtin_trap();
        CHostMetaSections layout;
        layout.Init({});
        for (size_t n = 0; n < 2; n++) {
            const uint64_t channel = kBase + n;
            if (pair->ChannelStartAsync(n) != 0 || pair->WaitForAsyncStartDone(channel) != 0)
                __builtin_trap();
            buffers[n] = std::make_unique<capture_rig::ChannelBuffers>(
                *this, size_t{capture_rig::kPairStride} * capture_rig::kPairHeight,
                capture_rig::kPairRawBuffers, capture_rig::kPairMetaBuffers, layout.TotalSize());
            drains[n] = new CDrain;
            CImageCaptureFennelStub& camera = *pair->FrontCamera(n);
            if (capture_rig::StartSink(*drains[n], *buffers[n]->out) != 0 ||
                buffers[n]->Bind(camera, channel) != 0 ||
                camera.ConfigurationSet(channel, capture_rig::kPairConfig, true) != 0 ||
                camera.StreamingModeSet(channel, eStreamingMode::SifDma, true) != 0)
                __builtin_trap();
        }
        if (pair->FrontCamera(0)->PropertyWrite(kBase, 0x533, 3) != 0)
            __builtin_trap();
        for (size_t n = 0; n < 2; n++) {
            CImageCaptureFennelStub& camera = *pair->FrontCamera(n);
            if (camera.CaptureStart(kBase + n) != 0 || camera.StreamingStart(kBase + n) != 0)
                __builtin_trap();
        }
        Frames(30);
        if (!rigs[1]->model->Streaming())
            __builtin_trap();
        lines = sensors[0]->TotalVGet();
        const size_t size[] = {sizeof(sAEMetaDataExt)};
        const size_t align[] = {0};
        requests = new CBufferPoolStatic("AEFull", nullptr, 1, 1, size, align, nullptr);
    }
    void Frames(int frames) {
        Wait(static_cast<int>((rigs[0]->model->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    capture_rig::ChannelPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<sim::camera::SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rigs[2];
    CFSM* machines = nullptr;
    CFrontPair* pair = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers[2];
    CDrain* drains[2] = {};
    CBufferPoolStatic* requests = nullptr;
    uint32_t lines = 0;  // of the stream's frames
};

// Says which part of the invariant failed and what the pair and its cameras were in, then traps.
[[noreturn]] void Fail(Ground& g, const char* what) {
    std::fprintf(stderr, "early_front_capture_fuzz: %s: pool %zu, request held %d, master %d\n",
                 what, g.requests->BufferInPoolGet(), g.pair->CaptureRequestHeld() ? 1 : 0,
                 g.pair->MasterState());
    for (size_t n = 0; n < 2; n++) {
        CImageCaptureFennelStub& camera = *g.pair->FrontCamera(n);
        const Sync::sSyncRecord& record = g.pair->SyncRecord(n);
        std::fprintf(stderr,
                     "  camera %zu: slave %d, capture %d, remaining %llu, held request %d, "
                     "frames %zu, sensor streaming %d\n",
                     n, g.pair->SlaveState(n), camera.CaptureState(),
                     static_cast<unsigned long long>(record.remaining), record.heldRequest ? 1 : 0,
                     g.drains[n]->frames, g.rigs[n]->model->Streaming() ? 1 : 0);
    }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bench and the streaming pair live until the process ends; what they hold is pointed at
    // only from the framework's own heap, which the leak check at exit does not look in.
    static Ground* const ground = sim::fuzz::Keep([] { return new Ground; });
    static kfx::testing::LoggedLines quiet(kfx::testing::LoggedLines::kErrors |
                                           kfx::testing::LoggedLines::kPrints);
    Ground& g = *ground;
    // Every input starts from a colour camera that runs no infrared pattern.
    if (CBuffer* cancel = g.requests->Get(kfx::os::kNoWait)) {
        auto& c = *static_cast<sAEMetaDataExt*>(cancel->PlaneAddress(0));
        std::memset(&c, 0, sizeof(c));
        c.requestedContextConfig = kAENoContextConfig;
        c.sequenceType = eAESequenceType::InfraredPatternCancel;
        g.pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), cancel);
        g.Frames(4);
    }
    uint8_t head[7] = {};
    std::memcpy(head, data, std::min(size, sizeof head));
    CBuffer* buffer = g.requests->Get(kfx::os::kNoWait);
    if (!buffer)
        Fail(g, "the last request never came back");
    auto& r = *static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
    std::memset(&r, 0, sizeof(r));
    r.requestedContextConfig = kAENoContextConfig;
    r.digitalGain = r.sensorDigitalGain = 256;
    r.bracketingActive = 1;
    r.bracketingMode = static_cast<eAEBracketingMode>(head[0]);
    r.bracketCount = head[1];
    // The kinds of a regular result, the only ones that bracket, and an infrared pattern's, which
    // the colour camera runs itself.
    constexpr eAESequenceType kKinds[] = {
        eAESequenceType::Regular,
        eAESequenceType::InfraredPatternStart,
        eAESequenceType::RegularSensorGain,
        eAESequenceType::InfraredPatternExposure,
        eAESequenceType::Manual,
        eAESequenceType::InfraredPatternCancel,
    };
    r.sequenceType = kKinds[head[2] % std::size(kKinds)];
    std::memcpy(&r.updateFlags, head + 3, 2);
    std::memcpy(&r.updateNumber, head + 5, 2);
    // The rest over the lists that follow the count, as far as the input reaches.
    if (size > sizeof head) {
        auto* lists = reinterpret_cast<uint8_t*>(&r.table);
        const auto room = static_cast<size_t>(reinterpret_cast<uint8_t*>(&r + 1) - lists);
        std::memcpy(lists, data + sizeof head, std::min(size - sizeof head, room));
    }
    // A frame as long as the host asks is its right; folded to between half and four of the
    // stream's frames (or none), each run's capture ends within its wait and the bench runs no
    // frames shorter than its sensor reads out.
    const uint32_t shortest = g.lines / 2;
    const uint32_t longest = 4 * g.lines;
    const auto fold = [&](EITUpdateParams& e) {
        const uint32_t lines = e.vFrameSize % (longest + 1);
        e.vFrameSize = lines == 0 ? 0 : std::max(lines, shortest);
    };
    // Either reading of the lists: a multi-camera bracket's, or one list and its second exposures.
    for (sAEChannelBrackets& channel : r.table.multi.channels)
        for (EITUpdateParams& e : channel.brackets)
            fold(e);
    for (EITUpdateParams& e : r.table.single.brackets)
        fold(e);
    for (EITUpdateParams& e : r.table.single.bracketsSecondary)
        fold(e);
    const size_t framesBefore[2] = {g.drains[0]->frames, g.drains[1]->frames};
    const int frames = static_cast<int>(std::min<size_t>(r.bracketCount, kAEMaxBrackets));
    g.pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
    // The capture's frames, one more, and the sensors' delays, each up to four frames long.
    g.Frames(4 * (frames + 8));
    if (g.requests->BufferInPoolGet() != 1)
        Fail(g, "the request was kept");
    if (g.pair->CaptureRequestHeld())
        Fail(g, "the pair still holds a capture request");
    for (size_t n = 0; n < 2; n++) {
        uint32_t value = 0;
        if (g.pair->SyncRecord(n).remaining != 0)
            Fail(g, "a camera's capture never ended");
        if (g.drains[n]->frames <= framesBefore[n])
            Fail(g, "a camera stalled");
        if (g.pair->FrontCamera(n)->PropertyRead(kBase + n, 0x533, &value) != 0)
            Fail(g, "a camera stopped answering");
    }
    for (size_t n = 0; n < 2; n++) {
        g.rigs[n]->bus->LogsFree();
        g.rigs[n]->model->HistoryFree();
    }
    quiet.Clear();
    return 0;
}
