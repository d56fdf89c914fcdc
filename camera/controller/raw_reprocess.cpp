#include "camera/controller/raw_reprocess.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_lens.h"
#include "camera/flow/services/CLensService.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"

namespace {

// The stabilisation record: version, lens and motion sample counts, then the samples.
constexpr size_t kStabLensCount = 0x02;
constexpr size_t kStabMotionCount = 0x04;
constexpr size_t kStabLensSamples = 0x08;
constexpr size_t kLensSampleBytes = 80;
constexpr uint32_t kLensSampleRoom = 510;
constexpr size_t kStabMotionSamples = 40808;
// The motion record: its sample count, then the samples.
constexpr size_t kMotionCount = 0x02;
constexpr size_t kMotionSamples = 0x08;
constexpr size_t kMotionSampleBytes = 100;
constexpr uint32_t kMotionSampleRoom = 111;
constexpr size_t kCalibrationPairBytes = 4 * sizeof(float);

template <class T>
bool ReadAt(std::span<const uint8_t> block, size_t at, T* value) {
    if (at > block.size() || block.size() - at < sizeof(T))
        return false;
    std::memcpy(value, block.data() + at, sizeof(T));
    return true;
}

// The samples of `count` that lie whole in the block from `at`, at most `room`.
uint32_t SamplesWithin(std::span<const uint8_t> block, size_t at, uint32_t count, uint32_t room,
                       size_t bytes) {
    if (at > block.size())
        return 0;
    const size_t fit = (block.size() - at) / bytes;
    return static_cast<uint32_t>(std::min<size_t>({count, room, fit}));
}

// A fused host sample as the motion record: Q30 attitudes as doubles, Q16 vectors as floats.
sMotionDataMeta MotionRecordOf(const sCIspMotionDataSample& h) {
    constexpr double kQ30 = 1.0 / (1 << 30);
    constexpr float kQ16 = 1.0f / (1 << 16);
    sMotionDataMeta m{};
    m.timestamp = h.timestamp;
    m.sampleTime = h.hostTimestamp;
    m.kind = sMotionDataMeta::kKindDecoded;
    m.firstByte = h.status[0];
    const auto q = [&](const int32_t(&v)[4]) {
        return _sQuaternion{v[0] * kQ30, v[1] * kQ30, v[2] * kQ30, v[3] * kQ30};
    };
    const auto f = [&](const int32_t(&v)[3]) {
        return _sVector3d{static_cast<float>(v[0]) * kQ16, static_cast<float>(v[1]) * kQ16,
                          static_cast<float>(v[2]) * kQ16};
    };
    m.attitude = q(h.quaternion);
    m.gravity = f(h.gravity);
    m.predicted = q(h.secondQuaternion);
    m.acceleration = f(h.acceleration);
    return m;
}

void MotionSamplesPost(std::span<const uint8_t> block, size_t at, uint32_t count,
                       const sReprocessMotionInput& motion) {
    if (!motion.pool || !motion.pipe)
        return;
    for (uint32_t i = 0; i < count; i++) {
        sCIspMotionDataSample h;
        static_assert(sizeof h == kMotionSampleBytes);
        if (!ReadAt(block, at + i * kMotionSampleBytes, &h) || h.type != 2)
            continue;
        CBuffer* buffer = motion.pool->Get(kfx::os::kNoWait);
        if (!buffer)
            return;
        if (buffer->PlaneSize(0) >= sizeof(sMotionDataMeta)) {
            const sMotionDataMeta record = MotionRecordOf(h);
            std::memcpy(buffer->PlaneAddress(0), &record, sizeof record);
            buffer->PayloadSet(0, sizeof record);
            buffer->WriteBack();
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            message.body.list.count = 1;
            message.body.list.buffers[0] = buffer;
            motion.pipe->Post(&message, kfx::os::kNoWait);
        }
        buffer->Release();
    }
}

// The recorded stabiliser positions go to the lens service under the capture information's lens
// position source (0 without that section), in um.
void LensSamplesAdd(std::span<const uint8_t> block, size_t at, uint32_t count) {
    if (!CLensService::instance || count == 0)
        return;
    constexpr size_t kInputSectionOffset =
        offsetof(sCIspMetaDataShared, sectionOffset) +
        sizeof(uint32_t) * static_cast<size_t>(eCISPMetaDataField::Input);
    uint32_t input = 0;
    uint16_t source = 0;
    if (ReadAt(block, kInputSectionOffset, &input) && input != 0)
        ReadAt(block, input + offsetof(sCIspMetaDataSharedInput, channel), &source);
    for (uint32_t i = 0; i < count; i++) {
        sCIspOisDataSample recorded;
        static_assert(sizeof recorded == kLensSampleBytes);
        if (!ReadAt(block, at + i * kLensSampleBytes, &recorded))
            return;
        _sLenPositionXY sample{};
        sample.timestamp = recorded.timestamp;
        sample.x = static_cast<float>(recorded.position[0]) / 256.0f;
        sample.y = static_cast<float>(recorded.position[1]) / 256.0f;
        CLensService::instance->AddLenXYPos(source, sample);
    }
}

constinit sCalibrationPairRing g_calibrationPairs = kEmptyCalibrationPairRing;

}  // namespace

sCalibrationPairRing& CalibrationPairRing() {
    return g_calibrationPairs;
}

int RawReprocessMetadataProcess(std::span<const uint8_t> block, sCalibrationPairRing& ring,
                                sReprocessSamples* samples, const sReprocessMotionInput& input) {
    sReprocessSamples found;
    uint16_t version = 0;
    if (!ReadAt(block, kMetaVersion, &version) || block.size() < kMetaHeaderBytes) {
        if (samples)
            *samples = found;
        return 0;
    }
    uint32_t pairs = 0;
    float pair[4];
    size_t motionAt = 0;
    if (ReadAt(block, kMetaCalibrationPairOffset, &pairs) && pairs != 0 &&
        ReadAt(block, pairs, &pair)) {
        static_assert(sizeof pair == kCalibrationPairBytes);
        // The first pair goes into entry 0; after it the two entries take turns.
        const uint8_t entry = ring.next == 0xFF ? 0 : ring.next & 1;
        std::memcpy(ring.entries[entry], pair, sizeof pair);
        ring.last = entry;
        ring.next = entry ^ 1;
    }
    uint32_t stabilisation = 0, motion = 0;
    ReadAt(block, kMetaStabilisationOffset, &stabilisation);
    ReadAt(block, kMetaMotionOffset, &motion);
    if (stabilisation != 0) {
        uint16_t stabVersion = 0, lens = 0, moves = 0;
        if (ReadAt(block, stabilisation, &stabVersion) && stabVersion != kStabilisationVersion) {
            CLogger::Print("OIS Metadata not matching, input(%d), current(%d).\n", stabVersion,
                           kStabilisationVersion);
            found.versionMismatch = true;
        } else if (ReadAt(block, stabilisation + kStabLensCount, &lens) &&
                   ReadAt(block, stabilisation + kStabMotionCount, &moves)) {
            found.lensSamples = SamplesWithin(block, stabilisation + kStabLensSamples, lens,
                                              kLensSampleRoom, kLensSampleBytes);
            found.motionSamples = SamplesWithin(block, stabilisation + kStabMotionSamples, moves,
                                                kMotionSampleRoom, kMotionSampleBytes);
            motionAt = stabilisation + kStabMotionSamples;
            LensSamplesAdd(block, stabilisation + kStabLensSamples, found.lensSamples);
        }
    } else if (version >= kMotionRecordVersion && motion != 0) {
        uint16_t moves = 0;
        if (ReadAt(block, motion + kMotionCount, &moves))
            found.motionSamples = SamplesWithin(block, motion + kMotionSamples, moves,
                                                kMotionSampleRoom, kMotionSampleBytes);
        motionAt = motion + kMotionSamples;
    }
    MotionSamplesPost(block, motionAt, found.motionSamples, input);
    if (samples)
        *samples = found;
    return 0;
}

bool LegacyGeometry(const sCIspMetaDataSharedInput& frame, uint16_t version) {
    if (version < kLegacyGeometryVersion)
        return true;
    if (version > kLegacyGeometryVersion)
        return false;
    // The host's text need not end within its field.
    const std::string_view text(frame.fwVersion, strnlen(frame.fwVersion, sizeof frame.fwVersion));
    for (const char* early : kLegacyGeometryFirmware)
        if (text == early)
            return true;
    return false;
}

bool RawReprocessGeometry(const sCIspMetaDataSharedInput& frame, uint16_t version,
                          const sReprocessChannelSize& channel, bool force, sReprocessGeometry& g) {
    g = {};
    const sCIspRect16& sensor = frame.sensorRegion;
    sCIspRect16 crop = frame.ispCrop;
    sCIspRect16 window = frame.frontEndCrop;
    sCIspSize16 fesOutput = frame.frontEndOutputSize;
    sCIspRect16 outputCrop = frame.outputCrop;
    if (LegacyGeometry(frame, version)) {
        if (frame.legacyFullFrame) {
            const sCIspRect16 whole{0, 0, frame.captureSize.width, frame.captureSize.height};
            window = crop = outputCrop = whole;
            fesOutput = {whole.width, whole.height};
        } else {
            window.x = window.x > crop.x ? static_cast<uint16_t>(window.x - crop.x) : 0;
            window.y = window.y > crop.y ? static_cast<uint16_t>(window.y - crop.y) : 0;
        }
    }
    force = force || frame.captureSize.width != channel.rawWidth ||
            frame.captureSize.height != channel.rawHeight ||
            fesOutput.width != channel.fesOutputWidth ||
            fesOutput.height != channel.fesOutputHeight;
    g.tileSource = version > kTileSourceVersion ? frame.cropSelector : 0;
    // A block without the rectangles brings no geometry: the channel keeps its own.
    const auto empty = [](const sCIspRect16& r) { return r.width == 0 || r.height == 0; };
    if (!force || empty(sensor) || empty(crop) || empty(window) || fesOutput.width == 0 ||
        fesOutput.height == 0)
        return false;
    g.sensorImage = frame.sensorConfigMode > kSensorImageMode;
    g.rawWidth = g.sensorImage ? sensor.width : channel.rawWidth;
    g.rawHeight = g.sensorImage ? sensor.height : channel.rawHeight;
    const auto rect = [](const sCIspRect16& r) { return sCIspRect{r.x, r.y, r.width, r.height}; };
    g.outputCrop[0] = rect(outputCrop);
    g.outputCrop[1] = rect(frame.secondOutputCrop);
    // The window lies within the crop; a window left of or above it starts at the crop's edge.
    g.fesWindow = {window.x > crop.x ? uint32_t{window.x} - crop.x : 0,
                   window.y > crop.y ? uint32_t{window.y} - crop.y : 0, window.width,
                   window.height};
    g.fesOutputWidth = fesOutput.width;
    g.fesOutputHeight = fesOutput.height;
    g.sensorWindow = {0, 0, sensor.width, sensor.height};
    g.frontEndCrop = {uint32_t{crop.x} + sensor.x, uint32_t{crop.y} + sensor.y, crop.width,
                      crop.height};
    return true;
}
