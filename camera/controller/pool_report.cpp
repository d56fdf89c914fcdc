/*
 * Fills a report frame with one record for each pool kind in a fixed table, in table order, until
 * the table, the host's count or the frame's room runs out. Each row gives the kind, the type to
 * report and the rule that works out the buffer size from the channel's inputs. The count field
 * serves both ways: the host's limit is read from it first, and the number written replaces it
 * last.
 */
#include "camera/controller/pool_report.h"

#include <algorithm>
#include <cstring>

#include "kfx/core/CLogger.h"

namespace {

// One row of the table. `kind` goes into the pool id and `type` into the record, and in some rows
// they differ: kind 12 is reported as type 14, and kind 18 as type 12.
struct sKind {
    uint8_t kind;
    uint8_t type;
    enum eSize : uint8_t {
        kZero,
        kMeta,
        kFace,
        kRaw,
        kRawProc8,
        kRawProc2,
        kFpc,
        kAiSeg,
        kSplitPd,
        kDepth
    } size;
    bool image;  // line alignment 64, else 1
};

// Kinds 4, 10, 11 and 27 are not reported.
constexpr sKind kKinds[] = {
    {0, 0, sKind::kMeta, false},      {1, 1, sKind::kZero, true},
    {2, 2, sKind::kFace, false},      {3, 3, sKind::kRaw, true},
    {5, 5, sKind::kRaw, true},        {6, 6, sKind::kZero, true},
    {7, 7, sKind::kZero, true},       {8, 8, sKind::kMeta, false},
    {9, 9, sKind::kZero, true},       {12, 14, sKind::kZero, true},
    {13, 15, sKind::kZero, true},     {14, 16, sKind::kZero, true},
    {15, 17, sKind::kZero, true},     {16, 21, sKind::kZero, true},
    {17, 18, sKind::kZero, true},     {18, 12, sKind::kRawProc8, true},
    {19, 13, sKind::kRawProc2, true}, {20, 19, sKind::kRawProc2, true},
    {21, 20, sKind::kZero, true},     {22, 22, sKind::kRawProc2, true},
    {23, 23, sKind::kFpc, false},     {24, 24, sKind::kZero, true},
    {25, 25, sKind::kAiSeg, false},   {26, 26, sKind::kSplitPd, false},
    {28, 28, sKind::kDepth, false},
};

// Rounds up to a multiple of 64: 1000 becomes 1063 & ~63 = 1024, and 1024 stays as it is.
uint32_t Up64(uint32_t v) {
    return (v + 63) & ~63u;
}
uint32_t Stride(uint32_t width, uint32_t bytes) {
    return (width * bytes + 63) & ~63u;
}

// Kinds of `kZero` are still reported, with size 0. The raw sizes round each line, not the whole
// image: a width of 100 at 2 bytes is 200, so each line takes 256.
uint32_t SizeOf(const sKind& k, const sPoolReportInputs& in) {
    switch (k.size) {
    case sKind::kMeta:
        return Up64(in.metadataSize);
    case sKind::kFace:
        return in.faceDetectionSize;
    case sKind::kRaw:
        return Stride(in.rawWidth, 2) * in.rawHeight;
    case sKind::kRawProc8:
        return Stride(in.rawProcessWidth, 8) * in.rawProcessHeight;
    case sKind::kRawProc2:
        return Stride(in.rawProcessWidth, 2) * in.rawProcessHeight;
    case sKind::kFpc:
        return in.fixedPatternSize;
    case sKind::kAiSeg:
        return 512000;
    case sKind::kSplitPd:
        return in.splitPdSize;
    case sKind::kDepth:
        return Up64(in.depthMetadataSize);
    case sKind::kZero:
        break;
    }
    return 0;
}

constexpr uint16_t kBufferAlignment = 64;
constexpr uint16_t kImageLineAlignment = 64;
constexpr uint16_t kBlobLineAlignment = 1;
constexpr uint32_t kPoolFlags = 0x100000;

}  // namespace

uint32_t PoolReport(const sPoolReportInputs& in, std::span<uint8_t> frame) {
    if (frame.size() < kPoolReportRecordsOffset)
        return 0;
    uint32_t wanted;
    std::memcpy(&wanted, frame.data() + kPoolReportCountOffset, sizeof wanted);
    // Only whole records count as room. The length check above keeps this subtraction from
    // wrapping.
    const size_t room = std::min((frame.size() - kPoolReportRecordsOffset) / kPoolReportRecordSize,
                                 kPoolReportMaxRecords);
    const size_t limit = std::min<size_t>(wanted, room);
    uint32_t written = 0;
    for (const sKind& k : kKinds) {
        // A limit equal to the table's length ends the loop without this message. A limit of 0
        // prints it at once, and the count written back is 0.
        if (written == limit) {
            CLogger::Print("Not all the supported pools are reported!\n");
            break;
        }
        const sCIspBufferPoolInfo record{
            .type = k.type,
            .poolId = static_cast<uint16_t>(in.channel * kPoolKindsPerChannel + k.kind),
            .bufferAlignment = kBufferAlignment,
            .lineAlignment = k.kind == static_cast<uint8_t>(eCIspPoolKind::SplitPD)
                                 ? in.splitPdLineAlign
                             : k.image ? kImageLineAlignment
                                       : kBlobLineAlignment,
            .size = SizeOf(k, in),
            .flags = kPoolFlags,
        };
        std::memcpy(frame.data() + kPoolReportRecordsOffset + written * kPoolReportRecordSize,
                    &record, sizeof record);
        written++;
    }
    std::memcpy(frame.data() + kPoolReportCountOffset, &written, sizeof written);
    return written;
}
