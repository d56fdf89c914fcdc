// Where each family's filter has the LPDP receiver write a frame's side band: channel 2's filter
// of either family streams the IMX403 model through sensor interface 2, its sensor sending side
// streams beside the image.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

constexpr uint64_t kChannel = 2;
constexpr int kConfig = 4;  // 2112 x 1188 at 240 frames a second
constexpr size_t kRawBytes = size_t{2112} * 2 * 1188;
constexpr size_t kRawBuffers = 3;
constexpr size_t kMetaBuffers = 4;

// The IMX403 sending the side streams it is told to beside its image. Stream 1 is on when the
// filter is set up, so that the filter makes the sensor's side-band buffer.
class CSideStreamsSensor final : public CImageSensorIMX403 {
public:
    static constexpr uint32_t kStream1Bytes = 672;
    static constexpr uint32_t kStream2Bytes = 2048;
    static constexpr uint32_t kStream3Bytes = 6144;
    explicit CSideStreamsSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH2Sensor", nullptr, bus, nullptr) {}
    const sSensorStreamInfo* StreamInfoGet(int config) const override {
        m_info = *CImageSensorIMX403::StreamInfoGet(config);
        m_info.streams[kSensorStreamImage].enabled = image;
        const uint32_t sizes[] = {kStream1Bytes, kStream2Bytes, kStream3Bytes};
        for (uint32_t k = 0; k < 3; k++) {
            sSensorStream& stream = m_info.streams[kSensorStreamSideband1 + k];
            stream.enabled = (streams >> k & 1) != 0;
            stream.size = sizes[k];
            stream.dataType = static_cast<uint8_t>(0x30 + k);
        }
        return &m_info;
    }
    int SplitPDLumiOutEnable(bool on) override {
        lumiOut.push_back(on);
        return 0;
    }
    bool image = true;
    uint32_t streams = 0x1;  // bit k: stream k + 1
    std::vector<bool> lumiOut;

private:
    mutable sSensorStreamInfo m_info{};
};

// An LPDP receiver that keeps each side-band DMA it is given: its size and where it writes.
class CReceiver final : public CLPDP {
public:
    CReceiver() : CLPDP("CH2Lpdp", nullptr, RegisterBlock(0)) {}
    int Reset() override { return 0; }
    int LinkTraining(int) override { return 0; }
    int PowerOnOff(bool, int) override { return 0; }
    void ResolSet(uint32_t, uint32_t) override {}
    void LinkRateSet(uint64_t) override {}
    uint32_t ErrorCheck(int) override { return 0; }
    void InterruptEnable(eCLPDPIntSrc) override {}
    void InterruptDisable(eCLPDPIntSrc) override {}
    void PHYAdaptiveEqualization(const sLPDPEqualization&) override {}
    const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const override {
        return m_coefficients;
    }
    void PHYCheckEqualizationBypass(int) override {}
    void SidebandDataConfigure(size_t, eImageSensorSideBandDataType, uint16_t, bool,
                               const sSidebandTraffic&) override {}
    void SidebandDataConfigure(size_t, bool, eImageSensorSideBandDataType,
                               std::span<const sStreamIDSel>, const sSidebandTraffic&) override {}
    int SidebandDMAConfig(size_t, eImageSensorSideBandDataType, size_t size,
                          void* target) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back({size, target});
        return 0;
    }
    void SidebandDMAEnable(size_t, bool, eImageSensorSideBandDataType) override {}
    void SidebandDataGo(size_t) override {}
    // The DMAs given since the last call.
    std::vector<std::pair<size_t, void*>> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_received, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<size_t, void*>> m_received;
    LPDPCoefficients m_coefficients{};
};

// A pool of `count` buffers of `bytes` in the bench's memory, and whether an address lies in it.
struct Pool {
    Pool(isp::testing::IspBench& bench, const char* name, size_t count, size_t bytes) {
        const size_t size[] = {bytes};
        const size_t align[] = {64};
        length = CBufferPoolStatic::PoolSizeGet(count, 1, size, align);
        memory = static_cast<uint8_t*>(bench.TestMemory(length));
        pool = std::make_unique<CBufferPoolStatic>(name, nullptr, memory, length, count, 1, size,
                                                   align, nullptr);
    }
    bool Holds(const void* p) const { return p >= memory && p < memory + length; }
    uint8_t* memory = nullptr;
    size_t length = 0;
    std::unique_ptr<CBufferPoolStatic> pool;
};

class SideBandFamilies : public isp::testing::IspBench, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr size_t kHostSplitBytes = 4096;
    static constexpr size_t kLocalSplitBytes = 8192;
    bool Early() const { return GetParam(); }

    void SetUp() override {
        IspBench::SetUp();
        for (sVirtualChannel& channel : wiring)
            channel.multiC = -1;
        wiring[kChannel].connectivity.SIF = static_cast<int32_t>(kChannel);
        wiring[kChannel].connectivity.sidebandA = 1;
        wiring[kChannel].connectivity.sidebandB = -1;
        wiring[kChannel].connectivity.sidebandIn = -1;
        CSystemConfigurator::vcList = wiring;
        CSystemConfigurator::totVCs = kChannel + 1;
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<sim::camera::SensorInterfaces>(clock, bus, *isp);
        rig = std::make_unique<capture_rig::LinkedSensor>(clock, sim::camera::kImx403Profile, board,
                                                          *front, static_cast<unsigned>(kChannel));
        delete CImageSensorIMX403::IsAttached(rig->bus.get(), "CH2Probe", nullptr, nullptr, 0, 0);
        sensor = new CSideStreamsSensor(rig->bus.get());
        ASSERT_EQ(capture_rig::SensorReady(*sensor), 0);
        CHostMetaSections layout;
        layout.Init({});
        buffers = std::make_unique<capture_rig::ChannelBuffers>(*this, kRawBytes, kRawBuffers,
                                                                kMetaBuffers, layout.TotalSize());
        for (size_t i = 0; i < kRawBuffers; i++)
            raws.push_back(buffers->raw->Get(kfx::os::kNoWait));
        for (CBuffer*& raw : raws) {
            ASSERT_NE(raw, nullptr);
            rawBlocks.push_back({raw->PlaneAddress(0), raw->PlaneSize(0)});
            raw->Release();
        }
        hostSplit = std::make_unique<Pool>(*this, "HostSplitPD", 1, kHostSplitBytes);
        localSplit = std::make_unique<Pool>(*this, "SplitPDLocal", 2, kLocalSplitBytes);
        exposures = new CPipe("AE2IC", nullptr, 4);
        receiver = std::make_unique<CReceiver>();
        sink = std::make_unique<capture_rig::RecordSink<uint32_t>>(
            [](const sMetaData& meta) { return meta.frameNumber; });
        ASSERT_EQ(capture_rig::StartSink(*sink, *buffers->out), 0);
        machines = new CFSM("FSMMan", nullptr);
        if (Early())
            capture = new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        else
            capture = new CImageCaptureCoreFennel("IC02", nullptr, 50, kChannel, false);
        ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, sensor), 0);
        ASSERT_EQ(capture->Run(), 0);
        ASSERT_EQ(buffers->Bind(*capture, kChannel), 0);
        ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSplitPDHost, hostSplit->pool.get()),
                  0);
        ASSERT_EQ(capture->BindBufferPool(kChannel, 0, kICPoolSplitPDLocal, localSplit->pool.get()),
                  0);
        ASSERT_EQ(capture->BindInput(kChannel, 0, 0, exposures), 0);
        ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, receiver.get()), 0);
        ASSERT_EQ(capture->Start(), 0);
        ASSERT_EQ(capture->ConfigurationSet(kChannel, kConfig, true), 0);
        ASSERT_EQ(capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true), 0);
    }
    void TearDown() override {
        if (capture) {
            capture->CaptureStop(kChannel, kfx::os::kWaitForever);
            capture->AttachDevice(kDeviceLPDPDriver, nullptr);
            capture->Stop();
            delete capture;  // and its sensor
        } else {
            delete sensor;
        }
        if (sink)
            sink->Stop();
        sink.reset();
        buffers.reset();
        hostSplit.reset();
        localSplit.reset();
        receiver.reset();
        delete exposures;
        delete machines;
        if (rig)
            rig->Unlink();
        front.reset();
        delete config;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        IspBench::TearDown();
    }
    void Frames(int frames) {
        Wait(static_cast<int>((rig->model->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    // Where a side-band DMA writes: 'h' the host's split buffers (pool slot 9), 'l' the flow's
    // (slot 2), 'r' a raw buffer, 's' the sensor's side-band buffer, '?' elsewhere.
    char Into(const void* target) {
        const std::span<uint8_t> own = capture->SensorSideBandBufferGet();
        if (hostSplit->Holds(target))
            return 'h';
        if (localSplit->Holds(target))
            return 'l';
        for (const auto& [start, bytes] : rawBlocks)
            if (target >= start && target < static_cast<const uint8_t*>(start) + bytes)
                return 'r';
        if (!own.empty() && target == own.data())
            return 's';
        return '?';
    }

    capture_rig::ChannelPipes pipes;
    sVirtualChannel wiring[kChannel + 1]{};
    CConfigDrv* config = nullptr;
    std::unique_ptr<sim::camera::SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rig;
    CSideStreamsSensor* sensor = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers;
    std::vector<CBuffer*> raws;
    std::vector<std::pair<const void*, size_t>> rawBlocks;  // the raw pool's buffers
    std::unique_ptr<Pool> hostSplit;
    std::unique_ptr<Pool> localSplit;
    CPipe* exposures = nullptr;
    std::unique_ptr<capture_rig::RecordSink<uint32_t>> sink;
    CFSM* machines = nullptr;
    std::unique_ptr<CReceiver> receiver;
    CImageCaptureCoreFennel* capture = nullptr;
};

// Each frame's side band, by the streams the sensor sends and what the frame holds, goes where its
// family's hardware layer puts it. The current family receives stream 3 only while exposure
// control reads split lines out (here it reads none), and a frame with no target of its own, or
// without a raw buffer, has the sensor's side-band buffer receive stream 1; the earlier family
// receives stream 3 into the host's split buffer, else the flow's, whenever the sensor sends it,
// and receives nothing where it has no target. Neither writes a side stream into the raw buffer
// the interface writes the image into. Every buffer is back at the stop.
TEST_P(SideBandFamilies, EachFamilyReceivesTheSideBandWhereItsHardwareLayerPutsIt) {
    struct Row {
        const char* what;
        uint32_t streams;
        bool hostSplitHeld;   // the host's one split buffer is held elsewhere
        bool rawHeld;         // every raw buffer is held elsewhere
        bool image;           // the interface carries the image
        char current, early;  // where the frames' side band goes; '-' nowhere
        uint32_t bytes[2];    // of each DMA, current and early
    };
    constexpr uint32_t kHeap = CSideStreamsSensor::kStream1Bytes;
    const Row rows[] = {
        {"stream 3", 0x4, false, false, true, 's', 'h', {kHeap, kHostSplitBytes}},
        {"stream 3, the host's buffer taken", 0x4, true, false, true, 's', 'l', {kHeap, 6144}},
        {"stream 2", 0x2, false, false, true, 's', '-', {kHeap, 0}},
        {"stream 2 without the image", 0x2, false, false, false, 's', 'r', {kHeap, 2048}},
        {"stream 1", 0x1, false, false, true, 's', 's', {kHeap, kHeap}},
        {"stream 1 without the image", 0x1, false, false, false, 'r', 'r', {kHeap, kHeap}},
        {"stream 1 without a raw buffer", 0x1, false, true, true, 's', '-', {kHeap, 0}},
    };
    ASSERT_FALSE(capture->SensorSideBandBufferGet().empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sensor->streams = row.streams;
        sensor->image = row.image;
        CBuffer* split = row.hostSplitHeld ? hostSplit->pool->Get(kfx::os::kNoWait) : nullptr;
        std::vector<CBuffer*> held;
        for (size_t i = 0; row.rawHeld && i < kRawBuffers; i++)
            held.push_back(buffers->raw->Get(kfx::os::kNoWait));
        ASSERT_EQ(capture->CaptureStart(kChannel), 0);
        ASSERT_EQ(capture->StreamingStart(kChannel), 0);
        // The stream's start has the first frame's side band received by a rule of its own.
        Frames(1);
        receiver->Take();
        sensor->lumiOut.clear();
        Frames(4);
        const std::vector<std::pair<size_t, void*>> received = receiver->Take();
        ASSERT_EQ(capture->CaptureStop(kChannel, kfx::os::kWaitForever), 0);
        Frames(1);
        for (CBuffer* b : held)
            b->Release();
        if (split)
            split->Release();
        const char want = Early() ? row.early : row.current;
        if (want == '-') {
            EXPECT_TRUE(received.empty()) << Into(received[0].second);
        } else {
            EXPECT_GE(received.size(), 3u) << "every frame's";
            for (const auto& [bytes, target] : received) {
                EXPECT_EQ(Into(target), want);
                EXPECT_EQ(bytes, row.bytes[Early()]);
            }
        }
        // Only the current family switches the sensor's split luminance output with each frame.
        EXPECT_EQ(sensor->lumiOut.empty(), Early());
        EXPECT_TRUE(buffers->AllBack());
        EXPECT_EQ(hostSplit->pool->BufferInPoolGet(), 1u);
        EXPECT_EQ(localSplit->pool->BufferInPoolGet(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(, SideBandFamilies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Earlier" : "Current");
                         });

}  // namespace
