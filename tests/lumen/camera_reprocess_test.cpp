// The Lumen image on board 172 processes a raw frame again that the host captured earlier: the
// host hands back the raw image, the frame's metadata block and an output buffer in one request,
// the firmware restores what the block says and the frame goes down the pipeline again, its
// block marked as reprocessed.

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/rtxc/header_values.h"
#include "sim/host/lumen/lumen_commands.h"
#include "sim/host/lumen/lumen_frames.h"
#include "tests/lumen/frame_stream.h"

namespace lumen_tests {
namespace {

constexpr uint32_t kRawWidth = 2112;
constexpr uint32_t kRawHeight = 1188;
constexpr uint32_t kRawStride = kRawWidth * 2;
constexpr uint32_t kRawBytes = kRawStride * kRawHeight;
// The returned block: the header, the frame's input section, its output section.
constexpr uint32_t kBlockBytes = 8192;
constexpr uint32_t kInputSection = sizeof(sCIspMetaDataShared);
constexpr uint32_t kOutputSection = kInputSection + 760;
constexpr uint16_t kHostFormat420 = 0;

uint8_t RawByte(uint64_t offset) {
    return static_cast<uint8_t>(offset * 5 / 3 + 29);
}

// Where the request's buffers are; every field a well-formed request names.
struct Request {
    uint64_t raw = 0;
    uint32_t rawBytes = kRawBytes;
    uint64_t meta = 0;
    uint32_t metaBytes = kBlockBytes;
    uint64_t output = 0;
    uint64_t secondMeta = 0;
    uint32_t secondMetaBytes = 0;
    bool noGo = false;
};

class CameraReprocess : public FrameStream {
protected:
    void SetUp() override {
        StartFrames();
        isp->picture = nullptr;
    }
    // The captured frame in host memory: a pattern image, and its block, whose input section
    // says that it was read through the sensor interface at the raw size, and whose output
    // section gives the host's 4:2:0 output.
    void Capture() {
        raw = host->Allocate(kRawBytes);
        for (uint64_t i = 0; i < kRawBytes; i++)
            host->Write<uint8_t>(raw + i, RawByte(i));
        block = host->Allocate(kBlockBytes);
        for (uint32_t i = 0; i < kBlockBytes; i += 4)
            host->Write<uint32_t>(block + i, 0);
        host->Write<uint16_t>(block, kHostMetaDataVersion);
        host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionCount),
                              kHostSectionCount);
        host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionOffset), kInputSection);
        host->Write<uint32_t>(block + offsetof(sCIspMetaDataShared, sectionOffset) + 4,
                              kOutputSection);
        host->Write<uint16_t>(block + kInputSection + 24, kRawWidth);
        host->Write<uint16_t>(block + kInputSection + 26, kRawHeight);
        host->Write<uint8_t>(block + kInputSection + 46, kConfig);
        host->Write<uint16_t>(block + kInputSection + 68, 15);  // 16 bits a pixel
        host->Write<uint16_t>(block + kInputSection + 94, kRawStride);
        host->Write<uint16_t>(block + kInputSection + 400, 4);  // read through the interface
        host->Write<uint16_t>(block + kInputSection + 412, kRawWidth);
        host->Write<uint16_t>(block + kInputSection + 414, kRawHeight);
        host->Write<uint16_t>(block + kOutputSection, kHostFormat420);
        output = host->Allocate(kWidth * kHeight * 3 / 2);
    }
    // What the capture wrote into the frame's block when it took the frame again.
    uint32_t FrameSource() {
        return host->Read<uint32_t>(block + kInputSection +
                                    offsetof(sCIspMetaDataSharedInput, frameSource));
    }
    bool Reprocessed() {
        return FrameSource() == static_cast<uint32_t>(eHostFrameSource::Reprocessed);
    }
    Request Good() const { return {.raw = raw, .meta = block, .output = output}; }
    // The host names each buffer it lends by its address.
    void Lend(const Request& r) {
        for (uint64_t b : {r.raw, r.meta, r.output})
            frames->Lend(b, static_cast<uint32_t>(b));
    }
    // Whether every lent buffer came back, once the frame has been through.
    bool LentBack() {
        return RunUntil(
            [&] {
                frames->Service();
                return frames->LentHeld() == 0;
            },
            sim::Milliseconds(500));
    }
    uint16_t RawFrameProcess(const Request& r) {
        const auto lo = [](uint64_t a) { return static_cast<uint32_t>(a); };
        const auto hi = [](uint64_t a) { return static_cast<uint32_t>(a >> 32); };
        const uint32_t luma = kWidth * kHeight;
        return Ask(CISP_CMD_CH_RAW_FRAME_PROCESS, 112, 0,
                   {{12, lo(r.raw)},
                    {16, r.rawBytes},
                    {20, kRawStride},
                    {24, lo(r.raw)},
                    {28, hi(r.raw)},
                    {32, lo(r.meta)},
                    {36, r.metaBytes},
                    {40, lo(r.meta)},
                    {44, hi(r.meta)},
                    {48, lo(r.output)},
                    {52, luma},
                    {56, kWidth},
                    {60, lo(r.output)},
                    {64, hi(r.output)},
                    {68, lo(r.output + luma)},
                    {72, luma / 2},
                    {76, kWidth},
                    {92, r.noGo ? 1u : 0u},
                    {96, lo(r.secondMeta)},
                    {100, r.secondMetaBytes},
                    {104, lo(r.secondMeta)},
                    {108, hi(r.secondMeta)}});
    }
    void StartReprocessing() {
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        GiveBuffers(4);
        // What the configuration's selection sent the sensor has reached it by now.
        RunUntil([] { return false; }, sim::Milliseconds(50));
        sensor().ClearLog();
        ASSERT_EQ(Ask(CISP_CMD_CH_RAW_FRAME_PROCESS_START, 12, 0), 0);
    }
    void StopReprocessing() {
        frames->SetRecycling(false);
        EXPECT_EQ(Ask(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, 0), 0);
        EXPECT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    }

    uint64_t raw = 0;
    uint64_t block = 0;
    uint64_t output = 0;
};

TEST_P(CameraReprocess, TheHostsRawFrameGoesDownThePipelineAgainWithItsBlock) {
    StartReprocessing();
    Capture();
    Lend(Good());
    // The request goes ahead at once; the host has its three buffers back once the frame has
    // been through, the picture in its own output buffer.
    ASSERT_EQ(RawFrameProcess(Good()), 0);
    EXPECT_TRUE(LentBack()) << frames->LentHeld()
                            << " of the raw image, block and output not given back";
    EXPECT_TRUE(Reprocessed()) << "frame source " << FrameSource();
    EXPECT_EQ(camera->WrittenFrames(), 0u) << "no sensor frame was taken";
    EXPECT_EQ(frames->received(), 0u) << "no preview buffer took the picture";
    EXPECT_EQ(frames->strays(), 0u);
    StopReprocessing();
    EXPECT_EQ(frames->HeldByFirmware(), 0u) << "every pool is full after the stop";
}

// The host's frames come from memory: the raw start programs and starts nothing on the sensor,
// and the stop, with no sensor frame to wait for, ends within its command whether a frame went
// through or not.
TEST_P(CameraReprocess, TheSensorStaysIdleAndTheStopEndsWithOrWithoutAFrame) {
    for (const bool frame : {false, true}) {
        SCOPED_TRACE(frame ? "a frame went through" : "no frame");
        StartReprocessing();
        EXPECT_TRUE(sensor().log().empty()) << sensor().log().size() << " sensor writes";
        EXPECT_FALSE(sensor().Streaming());
        if (frame) {
            Capture();
            Lend(Good());
            ASSERT_EQ(RawFrameProcess(Good()), 0);
            ASSERT_TRUE(LentBack());
            EXPECT_TRUE(Reprocessed());
        }
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, 0), 0);
        EXPECT_TRUE(sensor().log().empty()) << sensor().log().size() << " sensor writes";
        EXPECT_FALSE(sensor().Streaming());
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u) << "every pool is full after the stop";
    }
}

// The engine renders what its raw input reads: the picture is the raw image at the address and
// line stride that the job's raw DMA is programmed with. The host's raw is bright on its left
// half and dark on its right; a job that read anything but the host's buffer would not show it.
TEST_P(CameraReprocess, TheReprocessedPictureIsTheHostsRawImage) {
    StartReprocessing();
    Capture();
    constexpr uint16_t kBright = 0xC000, kDark = 0x1000;  // 16-bit samples
    for (uint32_t y = 0; y < kRawHeight; y++)
        for (uint32_t x = 0; x < kRawWidth; x++)
            host->Write<uint16_t>(raw + uint64_t{y} * kRawStride + 2 * x,
                                  x < kRawWidth / 2 ? kBright : kDark);
    constexpr uint32_t kRawInputDma = 23;
    const uint32_t dma = IspDmaBlock(kRawInputDma).start;
    uint64_t readAt = 0;
    uint32_t readStride = 0;
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        readAt = isp->DmaAddress(job.bank, kRawInputDma);
        readStride = isp->bank(job.bank).Get(dma + 4 * 5) & 0xFFFF;
    };
    isp->picture = [&](double u, double v) -> std::array<double, 3> {
        if (!readAt || !readStride)
            return {0, 0, 0};
        const auto x = static_cast<uint64_t>(u * (kRawWidth - 1));
        const auto y = static_cast<uint64_t>(v * (kRawHeight - 1));
        const double code = host->Read<uint16_t>(readAt + y * readStride + 2 * x) / 256.0;
        return {code, code, code};
    };
    Lend(Good());
    ASSERT_EQ(RawFrameProcess(Good()), 0);
    ASSERT_TRUE(LentBack());
    EXPECT_EQ(readAt, raw) << "the raw input reads the host's buffer";
    EXPECT_EQ(readStride, kRawStride);
    // The luma of each half, away from the edge between them.
    const auto luma = [&](uint32_t x0, uint32_t x1) {
        double sum = 0;
        int n = 0;
        for (uint32_t y = kHeight / 4; y < kHeight * 3 / 4; y += 16)
            for (uint32_t x = x0; x < x1; x += 16, n++)
                sum += host->Read<uint8_t>(output + uint64_t{y} * kWidth + x);
        return sum / n;
    };
    const double left = luma(kWidth / 16, kWidth * 7 / 16);
    const double right = luma(kWidth * 9 / 16, kWidth * 15 / 16);
    EXPECT_GT(left, right + 60) << "left " << left << ", right " << right;
    StopReprocessing();
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
}

// A channel start while the host's frames are reprocessed would start the sensor's capture a
// second time, under the reprocessing's: the start is refused, and the host's frames still go
// down the pipeline without a sensor frame. The reprocessing ends with its own stop or with the
// camera's; either way the camera's next start streams.
TEST_P(CameraReprocess, AChannelStartDuringReprocessingIsRefusedAndTheReprocessingGoesOn) {
    for (const bool rawStop : {true, false}) {
        SCOPED_TRACE(rawStop ? "the reprocessing stopped" : "only the camera stopped");
        StartReprocessing();
        Capture();
        const uint64_t written = camera->WrittenFrames();
        EXPECT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 1);
        Lend(Good());
        ASSERT_EQ(RawFrameProcess(Good()), 0);
        EXPECT_TRUE(LentBack());
        EXPECT_TRUE(Reprocessed()) << "frame source " << FrameSource();
        EXPECT_EQ(camera->WrittenFrames(), written) << "no sensor frame was taken";
        frames->SetRecycling(false);
        if (rawStop)
            EXPECT_EQ(Ask(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);

        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        frames->GiveBackHeld();
        frames->SetRecycling(true);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
        EXPECT_TRUE(StreamFor(4, sensor().FramePeriod() * 40)) << "the next stream's frames";
        frames->SetRecycling(false);
        ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
        ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
        EXPECT_EQ(frames->HeldByFirmware(), 0u);
    }
    EXPECT_EQ(frames->strays(), 0u);
}

// The reprocessing's stop gives the channel back its configuration's streaming mode: within the
// same camera start, with the output switched on again as after any stop, the sensor's stream
// takes its raw buffers and its frames reach the host as in a first stream.
TEST_P(CameraReprocess, AfterTheReprocessingsStopTheChannelsStartStreams) {
    StartReprocessing();
    Capture();
    Lend(Good());
    ASSERT_EQ(RawFrameProcess(Good()), 0);
    ASSERT_TRUE(LentBack());
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_RAW_FRAME_PROCESS_STOP, 12, 0), 0);
    ASSERT_EQ(ConfigureOutput(), 0);
    frames->GiveBackHeld();
    frames->SetRecycling(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    EXPECT_TRUE(StreamFor(4, sensor().FramePeriod() * 40)) << "the stream's frames";
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(0b1)}}), 0);
    EXPECT_EQ(frames->HeldByFirmware(), 0u);
    EXPECT_EQ(frames->strays(), 0u);
}

TEST_P(CameraReprocess, ARequestWhoseBuffersLieOutsideSharedMemoryIsRefusedWhole) {
    StartReprocessing();
    Capture();
    const sFirmwareHeader header = MakeFirmwareHeader(0);
    const uint64_t windowEnd = uint64_t{header.sharedBase} + header.sharedSize;
    struct Case {
        const char* shape;
        Request request;
    };
    const Request good = Good();
    const Case cases[] = {
        {"metadata at address 0",
         [&] {
             auto r = good;
             r.meta = 0;
             return r;
         }()},
        {"metadata shorter than its header",
         [&] {
             auto r = good;
             r.metaBytes = 16;
             return r;
         }()},
        {"metadata over the window's end",
         [&] {
             auto r = good;
             r.meta = windowEnd - kBlockBytes / 2;
             return r;
         }()},
        {"second metadata over the window's end",
         [&] {
             auto r = good;
             r.secondMeta = windowEnd - kBlockBytes / 2;
             r.secondMetaBytes = kBlockBytes;
             return r;
         }()},
        {"raw image over the window's end",
         [&] {
             auto r = good;
             r.raw = windowEnd - kRawBytes / 2;
             return r;
         }()},
        {"raw image of no bytes",
         [&] {
             auto r = good;
             r.rawBytes = 0;
             return r;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(RawFrameProcess(c.request), 1);
    }
    RunUntil([] { return false; }, sim::Milliseconds(50));
    EXPECT_FALSE(Reprocessed()) << "no refused frame went down the pipeline";
    // The refusals linked nothing that a good request would lack.
    ASSERT_EQ(RawFrameProcess(good), 0);
    EXPECT_TRUE(RunUntil([&] { return Reprocessed(); }, sim::Milliseconds(500)));
    StopReprocessing();
}

// The block's output format goes to the back end in the back end's own code where there is one
// (the host's 4:2:0 format 0 is its format 4); a host code without one reaches it as the host
// wrote it, not as a code of no format.
TEST_P(CameraReprocess, TheBlocksOutputFormatIsRewrittenOnlyWhereTheBackEndHasACode) {
    StartReprocessing();
    Capture();
    // The host's output buffer is too small for format 19: the back end drops that frame, and no
    // exposure comes back to give its block back; the stream's stop does.
    const struct {
        uint16_t host, backEnd;
        bool processed;
    } cases[] = {{kHostFormat420, 4, true}, {19, 19, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        host->Write<uint16_t>(block + kOutputSection, c.host);
        Lend(Good());
        ASSERT_EQ(RawFrameProcess(Good()), 0);
        if (c.processed)
            EXPECT_TRUE(LentBack()) << frames->LentHeld() << " lent buffers held";
        else
            RunUntil([] { return false; }, sim::Milliseconds(100));
        EXPECT_EQ(host->Read<uint16_t>(block + kOutputSection), c.backEnd);
    }
    StopReprocessing();
    EXPECT_TRUE(LentBack()) << frames->LentHeld() << " lent buffers held after the stop";
}

SCENARIO_ON_BOTH_CORES(CameraReprocess);

}  // namespace
}  // namespace lumen_tests
