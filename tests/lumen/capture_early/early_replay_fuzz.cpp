// A frame replayed on channel 2 while it streams, from the host's two buffers or from its files,
// whatever section 0 of its block says of the image's lines, its line length and its second
// stream, and whatever part of the raw buffer or file the host filled: the DMA input reads only
// inside what the raw buffer holds, and only this frame's image; an image that cannot be read
// whole is never read; the request is answered, and the filter goes on answering. The input: the
// lines and the line length (16 bits each), the bytes held (32 bits, folded into the buffer's
// size), a byte whose bit 0 records a second stream, and a byte whose bit 0 takes the frame from
// the host's files, whose bit 1 copies it into the raw buffer (in the recording's format) rather
// than through the sensor interface's DMA, and whose high bits are the recorded pack type.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/replay.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/testing/LoggedLines.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/fuzz/booted_process.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

constexpr uint64_t kChannel = 2;
constexpr unsigned kDmaInput = 1;  // channel 2's
constexpr int kConfig = 4;         // 2112 x 1188, 16 bits a pixel
constexpr uint32_t kStride = 2112 * 2;
constexpr uint32_t kHeight = 1188;
constexpr size_t kRawBytes = size_t{kStride} * kHeight;
// Shared memory is given in whole pages.
constexpr size_t kSlotBytes = kRawBytes + 0x10000;

class CPipes final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t channel) override { return channel; }
};

// Takes every frame and gives its buffers back.
class CDrain final : public CFilter {
public:
    CDrain() : CFilter("ICSink", nullptr, 55, 1, 0, 0) {}

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// The host's recorded files; a read past a file's end fails, as the host's does.
class CFiles final : public CHostFiles {
public:
    bool IsBackChannelOpen() const override { return true; }
    int FileRead(const char* name, uint32_t, void* buffer, uint32_t size, uint32_t) override {
        const auto it = files.find(name);
        if (it == files.end() || size > it->second.size())
            return -1;
        std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    int FileWrite(const char*, uint32_t, const void*, uint32_t, bool) override { return -1; }
    int FileSizeGet(const char* name, uint32_t, uint32_t* size) override {
        const auto it = files.find(name);
        if (it == files.end())
            return -1;
        *size = static_cast<uint32_t>(it->second.size());
        return 0;
    }
    std::map<std::string, std::vector<uint8_t>> files;
};

// The byte at `at` of the image recorded for run `run`.
uint8_t Recorded(uint64_t at, uint32_t run) {
    return static_cast<uint8_t>(at * 7 + run * 31 + 3);
}

// Channel 2's filter streaming with no sensor frames, the host's two replay buffers, its files,
// and two blocks of shared memory as large as a frame for the files the filter reads.
struct Ground : isp::testing::IspBench {
    void TestBody() override {}
    Ground() {
        SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<sim::camera::SensorInterfaces>(clock, bus, *isp);
        rig = std::make_unique<capture_rig::LinkedSensor>(clock, sim::camera::kImx403Profile, board,
                                                          *front, kChannel);
        CImageSensor* sensor = capture_rig::AttachImx403(rig->bus.get(), "CH2Sensor", 0);
        if (!sensor || capture_rig::SensorReady(*sensor) != 0)
            __builtin_trap();
        rig->link.reset();  // the replay alone
        CHostMetaSections sections;
        sections.Init({});
        buffers = std::make_unique<capture_rig::ChannelBuffers>(*this, kRawBytes, 3, 4,
                                                                sections.TotalSize() + 64);
        drain = new CDrain;
        if (capture_rig::StartSink(*drain, *buffers->out) != 0)
            __builtin_trap();
        machines = new CFSM("FSMMan", nullptr);
        capture = new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        if (capture->AttachDevice(kDeviceImageSensor, sensor) != 0 || capture->Run() != 0 ||
            buffers->Bind(*capture, kChannel) != 0 || capture->Start() != 0 ||
            capture->ConfigurationSet(kChannel, kConfig, true) != 0 ||
            capture->StreamingModeSet(kChannel, eStreamingMode::SifDma, true) != 0 ||
            capture->CaptureStart(kChannel) != 0 || capture->StreamingStart(kChannel) != 0)
            __builtin_trap();
        capture->PostStreamingStart(kChannel);
        const size_t rawSize[] = {kRawBytes};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, align);
        raws = new CBufferPoolStatic("ReplayRaw", nullptr, TestMemory(length), length, 1, 1,
                                     rawSize, align, nullptr);
        layout.Init({});
        layout.Enable(static_cast<size_t>(eCISPMetaDataField::SIFR), true);
        const size_t metaSize[] = {layout.TotalSize()};
        const size_t metaAlign[] = {0};
        metas = new CBufferPoolStatic("ReplayMeta", nullptr, 1, 1, metaSize, metaAlign, nullptr);
        for (void*& slot : slots)
            slot = TestMemory(kSlotBytes);
        shared = std::make_unique<kfx::testing::SharedMemoryHost>([this](uint32_t n) -> void* {
            for (void* back : shared->freed)
                given.erase(back);
            shared->freed.clear();
            if (n > kSlotBytes)
                return nullptr;
            for (void* slot : slots)
                if (given.insert(slot).second)
                    return slot;
            return nullptr;
        });
    }
    CPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<sim::camera::SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rig;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers;
    CDrain* drain = nullptr;
    CFSM* machines = nullptr;
    CImageCaptureAlder* capture = nullptr;
    CBufferPoolStatic* raws = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CHostMetaSections layout;
    CFiles files;
    void* slots[2] = {};
    std::set<void*> given;
    std::unique_ptr<kfx::testing::SharedMemoryHost> shared;
};

template <typename T>
void Put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bench and the streaming filter live until the process ends; what they hold is pointed
    // at only from the framework's own heap, which the leak check at exit does not look in.
    static Ground* const ground = sim::fuzz::Keep([] { return new Ground; });
    static kfx::testing::LoggedLines quiet(kfx::testing::LoggedLines::kErrors |
                                           kfx::testing::LoggedLines::kPrints);
    // A short input is read as if zeros followed it.
    uint8_t bytes[10] = {};
    std::memcpy(bytes, data, std::min(size, sizeof bytes));
    uint16_t lines = 0, lineBytes = 0;
    uint32_t held = 0;
    std::memcpy(&lines, bytes, 2);
    std::memcpy(&lineBytes, bytes + 2, 2);
    std::memcpy(&held, bytes + 4, 4);
    const uint8_t stream = bytes[8];
    const bool fromFiles = (bytes[9] & 1) != 0;
    const bool intoRawBuffer = (bytes[9] & 2) != 0;
    const auto packType = static_cast<uint16_t>(bytes[9] >> 2);
    held = static_cast<uint32_t>(held % (kRawBytes + 1));
    static uint32_t run = 0;
    run++;

    Ground& g = *ground;
    CBuffer* raw = g.raws->Get(kfx::os::kNoWait);
    CBuffer* meta = g.metas->Get(kfx::os::kNoWait);
    if (!raw || !meta)
        __builtin_trap();  // the last request's buffers never came back
    raw->PayloadSet(0, held);
    auto* block = static_cast<uint8_t*>(meta->PlaneAddress(0));
    std::memset(block, 0, meta->PlaneSize(0));
    g.layout.HeaderWrite({block, meta->PlaneSize(0)}, true);
    uint8_t* input = block + g.layout.Offset(0);
    Put(input + 26, lines);
    Put(input + 94, lineBytes);
    Put(input + 68, static_cast<uint16_t>(eFEPixelFormat::Raw16));
    Put(input + 70, packType);
    Put(input + 48, uint32_t{240 * 256});
    Put(block + g.layout.Offset(static_cast<size_t>(eCISPMetaDataField::SIFR)),
        static_cast<uint16_t>(stream & 1));
    meta->PayloadSet(0, static_cast<uint32_t>(meta->PlaneSize(0)));

    if (g.capture->ReplaySifDMAEn(kChannel, !intoRawBuffer) != 0)
        __builtin_trap();
    const size_t readsBefore = g.front->reads(kDmaInput).size();
    const auto base = reinterpret_cast<uint64_t>(raw->PlaneAddress(0));
    int answered = 0;
    if (fromFiles) {
        // The block and `held` bytes of image go to the host's files; the buffers stay unused.
        g.files.files["rec.meta"].assign(block, block + meta->PlaneSize(0));
        std::vector<uint8_t>& image = g.files.files["rec.raw"];
        image.resize(held);
        for (uint32_t i = 0; i < held; i++)
            image[i] = Recorded(i, run);
        raw->Release();
        meta->Release();
        answered = g.capture->Replay(kChannel, "rec", 1, false,
                                     static_cast<eReplayInputOption>(replay::kNamesFormed), "",
                                     nullptr, nullptr);
    } else {
        answered =
            g.capture->Replay(kChannel, "", 1, false,
                              static_cast<eReplayInputOption>(replay::kHostBuffers), "", raw, meta);
    }
    if (answered != 0 && answered != -1)
        __builtin_trap();
    const auto& reads = g.front->reads(kDmaInput);
    // A file image is read whole or not at all: lines of the line length, into memory the host
    // gives.
    const uint64_t imageBytes = uint64_t{lines} * lineBytes;
    const bool readable = imageBytes != 0 && imageBytes <= held;
    if (fromFiles && !readable && (reads.size() != readsBefore || answered != -1))
        __builtin_trap();  // a frame went out with an image that was never read
    for (size_t i = readsBefore; i < reads.size(); i++) {
        const auto& read = reads[i];
        if (read.height == 0)
            continue;
        const uint64_t lineRead = read.bytes.size() / read.height;
        if (fromFiles) {
            // Only this run's image is read, inside what was read of it.
            uint64_t from = 0;
            for (void* slot : g.slots) {
                const auto at = reinterpret_cast<uint64_t>(slot);
                if (read.address >= at && read.address < at + kSlotBytes)
                    from = read.address - at + 1;
            }
            if (from-- == 0 || lineRead == 0 ||
                from + uint64_t{read.height - 1} * lineBytes + lineRead > held)
                __builtin_trap();
            for (uint64_t y = 0; y < read.height; y += 97)
                for (uint64_t x : {uint64_t{0}, lineRead - 1})
                    if (read.bytes[y * lineRead + x] != Recorded(from + y * lineBytes + x, run))
                        __builtin_trap();  // bytes of an earlier image
            continue;
        }
        const uint64_t end = read.address + uint64_t{read.height - 1} * lineBytes + lineRead;
        if (read.address < base || end > base + held)
            __builtin_trap();  // the DMA input read past what the host's buffer holds
    }
    // Still answering, and the host's buffers are back.
    uint32_t value = 0;
    if (g.capture->PropertyRead(kChannel, 0x500, &value) != 0 || g.raws->BufferInPoolGet() != 1 ||
        g.metas->BufferInPoolGet() != 1)
        __builtin_trap();
    // The bus's and the DMA's logs would grow with every run: each run starts without them.
    g.rig->bus->LogsFree();
    g.front->ReadsForget(kDmaInput);
    quiet.Clear();
    return 0;
}
