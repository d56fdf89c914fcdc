#include "camera/controller/channel_buffers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "camera/common/util/compressed_layout.h"
#include "camera/common/util/pixel_format.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CLogger.h"

namespace {

constexpr size_t kRawAlignment = 64;

// Pools whose buffers are one plane however the host describes them.
bool OnePlaneKind(eCIspPoolKind kind) {
    switch (kind) {
    case eCIspPoolKind::Meta:
    case eCIspPoolKind::SensorRaw:
    case eCIspPoolKind::FullResMeta:
    case eCIspPoolKind::SplitPD:
        return true;
    default:
        return false;
    }
}

}  // namespace

int BufferPoolConfig(CBufferPoolDynamic& pool, sCIspCmdChBufferPoolInfoSet& record) {
    if (OnePlaneKind(record.kind)) {
        const size_t sizes[1] = {record.planes[0].plain.size};
        const size_t strides[1] = {record.planes[0].plain.stride};
        const size_t alignments[1] = {kRawAlignment};
        pool.Configure(1, sizes, alignments, strides);
        return 0;
    }
    // Planes past the fourth have no room in the record.
    const size_t planes = std::min<size_t>(record.planeCount, kPoolMaxPlanes);
    if (planes == 0)
        return -1;
    if (record.compressionType != CISP_COMPRESS_TYPE_NONCOMP &&
        record.compressionType != CISP_COMPRESS_TYPE_COMP) {
        CLogger::Print(
            "Driver didn't initialize info->compressionType when non-compressed buffer "
            "pool, Forcing info->compressionType = CISP_COMPRESS_TYPE_NONCOMP\n");
        record.compressionType = CISP_COMPRESS_TYPE_NONCOMP;
    }
    size_t sizes[kPoolMaxPlanes] = {}, strides[kPoolMaxPlanes] = {},
           alignments[kPoolMaxPlanes] = {};
    for (size_t i = 0; i < planes; i++)
        alignments[i] = record.alignment;
    if (record.compressionType == CISP_COMPRESS_TYPE_NONCOMP) {
        for (size_t i = 0; i < planes; i++) {
            sizes[i] = record.planes[i].plain.size;
            strides[i] = record.planes[i].plain.stride;
        }
        pool.Configure(planes, sizes, alignments, strides);
        return 0;
    }
    // A compressed plane: the eight values that describe it to the DMA engines, in the order the
    // host gives them, and the bytes they span.
    sCompressBufferConfig settings[kBufferMaxPlanes] = {};
    for (size_t i = 0; i < planes; i++) {
        const sCIspCompressedPlane& p = record.planes[i].compressed;
        settings[i] = CompressedLayout(p.blockWidth, p.blockHeight, p.dataSize, p.stride,
                                       p.headerSize, p.headerStride, p.paddingSize, p.options);
        sizes[i] = static_cast<size_t>(CompressedPlaneBytes(settings[i]));
        strides[i] = p.stride;
    }
    pool.Configure(planes, sizes, alignments, strides, settings);
    return 0;
}

void OutputBufferInfoGet(uint32_t sensorWidth, uint32_t sensorHeight,
                         sCIspCmdOutputBufferInfoGet& info) {
    struct sElements {
        uint16_t horizontal, vertical, bytes;
    };
    const uint32_t type = info.type;
    info.alignment = 64;
    std::optional<sElements> e;
    switch (type) {
    case 2:
    case 17:
    case 22:
        e = sElements{1, 1, 8};
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        e = sElements{4, 4, 4};
        break;
    case 9:
    case 10:
        e = sElements{2, 2, 1};
        break;
    case 11:
    case 12:
        e = sElements{4, 4, 1};
        break;
    case 14:
    case 15:
        e = sElements{2, 2, 2};
        break;
    case 28:
        e = sElements{1, 1, 1};
        break;
    case 16:
    case 19:
    case 26:
    case 27:
        break;  // the host's own divisors and element size
    default:
        if (type <= 28)
            e = sElements{1, 1, 2};
        break;
    }
    if (e) {
        info.horizontalDivisor = e->horizontal;
        info.verticalDivisor = e->vertical;
        info.bytesPerElement = e->bytes;
    }
    // Buffers whose size the host derives itself report none.
    if (type == 0 || type == 1 || type == 17 || type == 25) {
        info.width = 0;
        info.height = 0;
        return;
    }
    // A divisor of 0 that the host left in place gives no size.
    info.width =
        info.horizontalDivisor ? static_cast<uint16_t>(sensorWidth / info.horizontalDivisor) : 0;
    info.height =
        info.verticalDivisor ? static_cast<uint16_t>(sensorHeight / info.verticalDivisor) : 0;
}

namespace {

struct sLocalCount {
    size_t own;    // a
    size_t total;  // c = a + e + f
};
sLocalCount LocalCount(const sLocalStreamingInputs& in) {
    const size_t own = !in.sifr ? 6 : in.rawCombineMode == 1 ? 4 : 5;
    constexpr uint16_t kFastRate = 120 << 8;
    const size_t fast = in.maxFrameRate >= kFastRate ? 4 : 0;
    return {own, own + in.localBufferExtra + fast};
}

}  // namespace

size_t LocalStreamingBufferCountGet(const sLocalStreamingInputs& in, bool synchronised,
                                    size_t* thumbnails) {
    const size_t c = LocalCount(in).total;
    const uint32_t m = std::max<uint32_t>(in.streamDivider, 1);  // 1 after set-up
    const size_t t = !synchronised ? 0 : m < 2 ? c : (c + m - 1) / m;
    if (thumbnails)
        *thumbnails = t;
    return c + t;
}

size_t LocalStreamingBufferCountGet(const sLocalStreamingInputs& in, bool synchronised,
                                    uint32_t groupMask, uint32_t localRawGroup,
                                    uint32_t localRawCount, size_t* thumbnails) {
    const sLocalCount count = LocalCount(in);
    const size_t c = count.total;
    size_t t = 0;
    if (synchronised) {
        const uint32_t m = std::max<uint32_t>(in.streamDivider, 1);  // 1 after set-up
        int64_t n, g, l;
        if (groupMask != 0) {
            n = std::popcount(groupMask);
            g = m < 2 ? n - 1 : localRawGroup;
            l = m < 2 ? n : std::max<uint32_t>(localRawCount, 1);
        } else {
            n = 2;
            g = m < 2 ? 1 : 0;
            l = m < 2 ? 2 : 1;
        }
        // In single precision, as the count has always been made.
        const float perFrame = std::ceil(static_cast<float>(c + m - 1) / static_cast<float>(m));
        const float sum = perFrame * static_cast<float>(n - 1 - g) +
                          static_cast<float>(static_cast<int64_t>(count.own) * g) +
                          static_cast<float>(static_cast<int64_t>(in.localBufferExtra) * (l - 1));
        t = sum > 0 ? static_cast<size_t>(sum) : 0;
    }
    if (thumbnails)
        *thumbnails = t;
    return c + t;
}

sRawLine LocalRawLine(uint32_t width, uint32_t rawFormat, bool packed, uint32_t rawPackType) {
    static constexpr eFEPixelFormat kFormats[] = {eFEPixelFormat::Raw8, eFEPixelFormat::Raw10,
                                                  eFEPixelFormat::Raw12, eFEPixelFormat::Raw14};
    size_t line;
    size_t alignment;
    if (packed) {
        const uint32_t bits =
            rawFormat < std::size(kFormats) ? RawPixelCountGet(kFormats[rawFormat]) : 16;
        line = platform::AlignUp(size_t{width}, size_t{128}) * bits / 8;
        alignment = 128;
    } else {
        line = size_t{width} * (rawFormat != 0 ? 2 : 1);
        alignment = 64;
    }
    // The sensor interface's own packing: 16 pixels in 20, 24 or 28 bytes.
    constexpr uint32_t kSifPacked = 0;
    static constexpr size_t kBytesPer16[] = {0, 20, 24, 28};
    if (rawPackType == kSifPacked && rawFormat >= 1 && rawFormat < std::size(kBytesPer16))
        line = (size_t{width} + 15) / 16 * kBytesPer16[rawFormat];
    return {line, platform::AlignUp(line, alignment)};
}

int32_t StatPixelOutputSrcConvert(uint32_t source) {
    return source >= 1 && source <= 9 ? static_cast<int32_t>(source - 1) : -1;
}

void StatPixelOutputWidthRatioGet(uint32_t sensorWidth, uint32_t sensorHeight, uint32_t source,
                                  sStatPixelOutputInfo* info) {
    struct sRatios {
        uint32_t first, last, width, height, bytes;
    };
    static constexpr sRatios kRatios[] = {{1, 5, 4, 4, 4}, {6, 7, 2, 2, 1}, {8, 9, 4, 4, 1}};
    for (const sRatios& r : kRatios) {
        if (source >= r.first && source <= r.last) {
            info->widthRatio = r.width;
            info->heightRatio = r.height;
            info->bytes = r.bytes;
        }
    }
    info->width = info->widthRatio ? sensorWidth / info->widthRatio : 0;
    info->height = info->heightRatio ? sensorHeight / info->heightRatio : 0;
}

void StatPixelOutputBufferConfigure(CBufferPoolDynamic& pool, uint32_t sensorWidth,
                                    uint32_t sensorHeight, uint32_t source) {
    sStatPixelOutputInfo info{};
    if (StatPixelOutputSrcConvert(source) >= 0)
        StatPixelOutputWidthRatioGet(sensorWidth, sensorHeight, source, &info);
    constexpr size_t kOutputAlignment = 64;
    const size_t stride = platform::AlignUp(size_t{info.width} * info.bytes, kOutputAlignment);
    const size_t sizes[1] = {stride * info.height}, alignments[1] = {kOutputAlignment},
                 strides[1] = {stride};
    pool.Configure(1, sizes, alignments, strides);
}

sRawInputPools RawInputPoolsOf(size_t sensorRawStride, uint32_t rawHeight, uint32_t scalerWidth,
                               uint32_t scalerHeight, uint32_t chip) {
    const size_t s = sensorRawStride;
    sRawInputPools p{};
    p.sensorRawSize = s * rawHeight;
    p.sensorRawStride = s;
    constexpr uint32_t kChip5 = 5;
    if (chip == kChip5) {
        p.rawProcSize[0] = s * rawHeight;
        p.rawProcSize[1] = s * scalerHeight;
        p.rawProcStride[0] = p.rawProcStride[1] = s;
    } else {
        p.rawProcSize[0] = p.rawProcSize[1] = s * scalerHeight;
        p.rawProcStride[0] = p.rawProcStride[1] = (size_t{scalerWidth} * 2 + 63) / 64 * 64;
    }
    return p;
}
