// The motion records that the motion capture posts to the lens controller's motion input, as
// arbitrary bytes, on a channel whose actuator has a stabiliser and, as the first byte picks, a
// position system or a gravity-compensated loop; the second byte is the stabiliser's mode and the
// third turns the focus and stabiliser motion processing, the stabiliser's metadata and the frame
// statistics on. Then
// each step is one byte: with its top bit set, that many loop ticks (at most 8); with bit 6, a
// frame whose host record takes the samples up to the time in the next 8 bytes; else a motion
// record made of the next 168 bytes (the last one padded with zeros). Whatever the records hold
// (times that run backwards, attitudes that are no rotation, NaN), the controller must take them
// without touching memory it was not given, give every buffer back and stop the channel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/abi/host_metadata_lens.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/fuzz/booted_process.h"

namespace {

// A focus and stabiliser chip whose lens follows its drive: the loops see the position they set.
class Stabiliser final : public COisDevice {
public:
    explicit Stabiliser(uint8_t kind) : COisDevice("Ois", nullptr, nullptr, 0x1'0042) {
        m_apsAvailable = kind & 1;
        m_gcolAvailable = kind & 2;
    }
    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
        m_x = x, m_y = y;
        if (dx)
            *dx = x;
        if (dy)
            *dy = y;
    }
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override { *x = m_x, *y = m_y; }
    void OisGetLastDriveValue(int* x, int* y) override { *x = m_x, *y = m_y; }
    void OisGetRawActuatorValue(short* x, short* y) override { *x = *y = 0; }
    void OisGetRawSensorMeasurement(short* a, short* b, bool, short* w, short* e) override {
        for (short* v : {a, b, w, e})
            if (v)
                *v = 0;
    }
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t* t) override { *t = 0; }
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int* px, int* nx, int* py, int* ny, bool, bool) override {
        *px = *py = 25600, *nx = *ny = -25600;
    }

private:
    int m_x = 0, m_y = 0;
};

class Ground final : public kfx::testing::FrameworkTest {
public:
    // The kernel and the framework started, as each input meets them.
    Ground() { SetUp(); }
    void TestBody() override {}
    void Run(const uint8_t* data, size_t size);
};

constexpr size_t kHeader = 3;
constexpr int kMaxSteps = 64;
constexpr uint8_t kTicksBit = 0x80;
constexpr uint8_t kFrameBit = 0x40;

// A host record with the Ois section on a 4-byte boundary, as the host may place it, and the
// stabiliser's and the motion statistics after it.
constexpr size_t kOisSection = 272;
constexpr size_t kOisStatsSection = kOisSection + sizeof(sCIspMetaDataSharedOis);
constexpr size_t kMotionStatsSection = kOisStatsSection + sizeof(sCIspOisStats);
std::vector<uint8_t> HostRecord() {
    std::vector<uint8_t> block(kMotionStatsSection + sizeof(sCIspMotionStats));
    sCIspMetaDataShared header{};
    header.sectionCount = kHostSectionCount;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Ois)] = kOisSection;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::OisStats)] = kOisStatsSection;
    header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::MotionStats)] =
        kMotionStatsSection;
    std::memcpy(block.data(), &header, sizeof(header));
    return block;
}
constexpr uint8_t kMaxTicks = 8;

void Ground::Run(const uint8_t* data, size_t size) {
    const kfx::testing::sLevels before = Levels();
    {
        uint8_t header[kHeader] = {};
        std::memcpy(header, data, std::min(size, kHeader));
        auto* ois = new Stabiliser(header[0]);
        auto* lc = new CLensControllerFennel("LensController", nullptr, 50, 96, 4);
        auto* motion = new CPipe("Motion2LensController0", nullptr, 4);
        const size_t sizes[] = {sizeof(sMotionDataMeta)}, align[] = {8};
        auto* pool = new CBufferPoolStatic("MotionOut", nullptr, 2, 1, sizes, align, nullptr);
        lc->BindInput(0, 0, CLensController::kInputMotion, motion);
        lc->Setup();
        lc->Start();
        lc->SetupLensDeviceByChannel(0, ois, ois, nullptr, nullptr);
        lc->ChannelStart(0);
        const uint32_t mode = header[1] % 10;
        lc->Post(kLcCmdOisRunModeSet, 0, &mode, sizeof(mode), nullptr, 0);
        const uint8_t aps = header[2] & 1, stabiliser = (header[2] >> 1) & 1;
        lc->Post(kLcCmdApsMotionProcessStart, 0, &aps, sizeof(aps), nullptr, 0);
        lc->Post(kLcCmdOisMotionProcessStart, 0, &stabiliser, sizeof(stabiliser), nullptr, 0);
        lc->HostMetaDataEnable(0, static_cast<uint32_t>(eCISPMetaDataField::Ois), header[2] & 4);
        lc->HostMetaDataEnable(0, static_cast<uint32_t>(eCISPMetaDataField::OisStats),
                               header[2] & 8);
        std::vector<uint8_t> host = HostRecord();
        size_t at = std::min(size, kHeader);
        for (int steps = 0; steps < kMaxSteps && at < size; steps++) {
            const uint8_t op = data[at++];
            if (op & kTicksBit) {
                for (uint8_t k = 0; k < std::min<uint8_t>(op & ~kTicksBit, kMaxTicks); k++) {
                    CLensControllerDogwood::TimerTick(k, lc);
                    Sleep(1);
                }
                continue;
            }
            if (op & kFrameBit) {
                uint64_t t = 0;
                const size_t n = std::min(sizeof(t), size - at);
                std::memcpy(&t, data + at, n);
                at += n;
                // Between two posts the controller's task waits: the frame's calls run here.
                if (CLensCtrlDrv* drv = lc->Driver(0)) {
                    drv->ProcessRVSync();
                    drv->ProcessFVSync();
                    drv->UpdateHostMetaData(host.data(), host.size(), t);
                    const auto* section =
                        reinterpret_cast<const sCIspMetaDataSharedOis*>(host.data() + kOisSection);
                    if (section->motionCount > sCIspMetaDataSharedOis::kMotionSamples ||
                        section->oisCount > sCIspMetaDataSharedOis::kOisSamples)
                        __builtin_trap();
                }
                continue;
            }
            const size_t length = std::min(sizeof(sMotionDataMeta), size - at);
            CBuffer* b = pool->Get(0);
            if (!b)
                __builtin_trap();  // the controller kept a record
            auto* meta = static_cast<sMotionDataMeta*>(b->PlaneAddress(0));
            std::memset(meta, 0, sizeof(*meta));
            std::memcpy(meta, data + at, length);
            at += length;
            b->PayloadSet(0, sizeof(sMotionDataMeta));
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            message.body.list.count = 1;
            message.body.list.buffers[0] = b;
            motion->Post(&message, kfx::os::kWaitForever);
            Sleep(1);
            b->Release();
        }
        if (lc->ChannelStop(0, kfx::os::kWaitForever) != 0)
            __builtin_trap();
        lc->BindInput(0, 0, CLensController::kInputMotion, nullptr);
        delete lc;
        delete motion;
        delete pool;
        delete ois;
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
