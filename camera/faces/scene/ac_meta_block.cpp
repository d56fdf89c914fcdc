/*
 * Turns one frame's detection result into the metadata block and lays out the replay area behind
 * it. AcDebugSectionsBuild makes the section table, AcMetaPrepare zeroes the block and writes the
 * replay header from that table, and AcMetaWrite then fills the block. The zeroing has to come
 * first, because AcMetaWrite leaves the salient record, the map and unused face and object records
 * untouched when the result has nothing for them. Output rectangles are scaled from detector
 * pixels, truncated, then mapped to the raw image and stored as thousandths of its size.
 */
#include "camera/faces/scene/ac_meta_block.h"

#include "camera/common/util/proc_windows.h"

#include <cstring>

namespace {

// Bytes each section really uses, before rounding. The fourth must agree with the snapshot
// constants in the header: 6 present bytes + 6 * 8192 = 49158.
constexpr uint32_t kSectionSizes[] = {1966112, 491552, 130592, 49158, 368708};

// s x value, truncated, with nothing below zero (a negative size has no pixels).
int32_t ScaledPos(float s, float v) {
    // The comparison is false for NaN too, so such a position also becomes 0.
    return static_cast<int32_t>(s * (v > 0.0f ? v : 0.0f));
}
uint32_t ScaledSize(float s, float v) {
    const float p = s * v;
    return p > 0.0f ? static_cast<uint32_t>(p) : 0u;
}
// A fraction of the raw image in thousandths, cut rather than rounded: 0.1658 becomes 165.
uint16_t Thousandths(float f) {
    const float p = f * 1000.0f;
    return p > 0.0f ? static_cast<uint16_t>(p) : uint16_t{0};
}

AcMetaRect Scaled(float s, float x, float y, float w, float h) {
    return {ScaledPos(s, x), ScaledPos(s, y), ScaledSize(s, w), ScaledSize(s, h)};
}
AcMetaRect Scaled(float s, const AcBox& b) {
    return Scaled(s, b.x, b.y, b.w, b.h);
}

// Works from the already truncated output rectangle, so the result follows the stored box and not
// the detector's exact floats. Without windows, or when normalising fails, all four values are 0.
AcMetaNormRect Normalised(const IProcWindows* windows, const AcMetaFrame& frame,
                          const AcMetaRect& r) {
    if (windows == nullptr)
        return {};
    const sBTRect out{r.x, r.y, r.w, r.h};
    sBTRect raw{};
    windows->MapAbsoluteRect(frame.channel, kAcDomainOutput, kAcDomainRaw, out, &raw,
                             frame.frameNumber, false);
    sFloatRect f{};
    if (windows->NormalizeRawRect(frame.channel, raw, &f, frame.frameNumber) != 0)
        return {};
    return {Thousandths(f.x), Thousandths(f.y), Thousandths(f.width), Thousandths(f.height)};
}

AcMetaObject ObjectRecord(const AcObject& o, float s, const AcMetaFrame& frame,
                          const IProcWindows* windows) {
    AcMetaObject rec{};
    // The box must be set before boxNorm, which is derived from it.
    rec.box = Scaled(s, o.x, o.y, o.w, o.h);
    rec.boxNorm = Normalised(windows, frame, rec.box);
    rec.score = o.score;
    rec.id = o.id;
    rec.category = o.category;
    rec.last = o.updated;
    return rec;
}

}  // namespace

AcDebugSectionTable AcDebugSectionsBuild() {
    AcDebugSectionTable t{};
    uint32_t offset = kAcDebugFirstOffset;
    for (uint32_t k = 0; k < sizeof(kSectionSizes) / sizeof(kSectionSizes[0]); ++k) {
        // Rounds up to a multiple of 64 so that the next section starts aligned: 1966112 becomes
        // 1966144, which puts section 1 at 256 + 1966144 = 1966400. The table keeps the unrounded
        // size.
        const uint32_t rounded = (kSectionSizes[k] + 63u) & ~63u;
        t.section[k] = {1, offset, kSectionSizes[k]};
        offset += rounded;
    }
    t.total = offset;
    return t;
}

// One factor serves both axes, so boxes keep their proportions. For 1920 x 1080 the ratios are
// about 3.158 and 2.411, and the larger is used.
float AcMetaScale(uint32_t outWidth, uint32_t outHeight) {
    const float sw = static_cast<float>(outWidth) * 0.0016447369f;
    const float sh = static_cast<float>(outHeight) * 0.002232143f;
    return sw > sh ? sw : sh;
}

void AcMetaPrepare(AcMetaBlock* block, uint8_t* debug, const AcDebugSectionTable& table) {
    std::memset(block, 0, sizeof(*block));
    if (debug == nullptr)
        return;
    // Stays 0 from the memset when there is no replay area.
    block->debugOffset = kAcMetaBlockBytes;
    AcDebugHeader header{};
    header.totalSize = table.total;
    // The header stores size before offset, the reverse of the table's order. Rows that were not
    // built are copied as zeros.
    for (uint32_t k = 0; k < kAcDebugSections; ++k)
        header.sections[k] = {table.section[k].size, table.section[k].offset};
    std::memcpy(debug, &header, sizeof(header));
    const AcDebugSection& snaps = table.section[kAcSectionSnapshots];
    // Clears just the present byte of each snapshot; the snapshot contents behind them keep their
    // old bytes.
    if (snaps.present != 0)
        std::memset(debug + snaps.offset, 0, kAcSnapshots);
}

uint32_t AcMetaWrite(const AcResult& result, const AcMetaFrame& frame, const IProcWindows* windows,
                     AcMetaBlock* block) {
    const float s = AcMetaScale(frame.outWidth, frame.outHeight);
    block->version = kAcMetaVersion;
    block->frameNumber = frame.frameNumber;
    block->timeLow = static_cast<uint32_t>(frame.timeCode);
    block->timeHigh = static_cast<uint32_t>(frame.timeCode >> 32);
    block->outWidth = frame.outWidth;
    block->outHeight = frame.outHeight;
    block->constant = kAcMetaConstant;
    block->minusOne = -1;
    block->anyFlag[0] = block->anyFlag[1] = block->anyFlag[2] = 0;
    block->scale = s;

    const uint32_t faces = result.faceCount < kAcMaxFaces ? result.faceCount : kAcMaxFaces;
    uint32_t written = 0;
    // i walks the result and written walks the block, each with its own limit, so kept faces are
    // packed without gaps.
    for (uint32_t i = 0; i < faces && written < kAcMetaMaxFaces; ++i) {
        const AcFace& f = result.faces[i];
        // Skipping here also keeps such a face out of anyFlag and faceLast.
        if (f.category != 0)
            continue;
        if (f.attrValid != 0)
            block->anyFlag[0] = 1;
        if (f.attrFlags[0] != 0)
            block->anyFlag[1] = 1;
        if (f.attrFlags[1] != 0)
            block->anyFlag[2] = 1;
        AcMetaFace& rec = block->faces[written++];
        rec.box = Scaled(s, f.x, f.y, f.w, f.h);
        rec.eyeBox1 = Scaled(s, f.eyeBox1);
        rec.eyeBox2 = Scaled(s, f.eyeBox2);
        rec.boxNorm = Normalised(windows, frame, rec.box);
        rec.eyeBox1Norm = Normalised(windows, frame, rec.eyeBox1);
        rec.eyeBox2Norm = Normalised(windows, frame, rec.eyeBox2);
        rec.square = f.square;
        rec.smile = static_cast<uint16_t>(f.smile);
        // The 64-bit sum cannot overflow, and the division truncates toward zero: -1 and 40 give
        // 19.
        rec.blink = static_cast<int32_t>((static_cast<int64_t>(f.leftBlink) + f.rightBlink) / 2);
        rec.leftBlink = f.leftBlink;
        rec.rightBlink = f.rightBlink;
        rec.roll = f.roll;
        rec.yaw = f.yaw;
        rec.score = static_cast<uint32_t>(f.score);
        rec.id = f.id;
        // Indexed by the face's place in the result, not by its record. If face 0 is skipped, face
        // 1 fills faces[0] but faceLast[1].
        block->faceLast[i] = f.updated;
    }

    // The copy keeps the records' order but takes its rectangles by the faces' positions in the
    // result, in detector-input pixels.
    std::memcpy(block->facesInput, block->faces, sizeof(block->faces));
    for (uint32_t j = 0; j < faces; ++j) {
        const AcFace& f = result.faces[j];
        AcMetaFace& rec = block->facesInput[j];
        rec.box = Scaled(1.0f, f.x, f.y, f.w, f.h);
        rec.eyeBox1 = Scaled(1.0f, f.eyeBox1);
        rec.eyeBox2 = Scaled(1.0f, f.eyeBox2);
    }

    static_assert(kAcMetaModelBytes <= sizeof(AcResult));
    // Copies the leading bytes of the result as they are, so the model fields must stay at the
    // start of AcResult in the layout the block expects.
    std::memcpy(block->models, &result, kAcMetaModelBytes);
    block->faceCount = written;

    const uint32_t objects =
        result.objectCount < kAcMaxObjects ? result.objectCount : kAcMaxObjects;
    uint32_t objectsWritten = 0;
    for (uint32_t i = 0; i < objects && objectsWritten < kAcMetaMaxObjects; ++i) {
        const AcObject& o = result.objects[i];
        // Category 6 is not taken from this list; it is accepted through result.salient below.
        if (o.category < 1 || o.category > 5)
            continue;
        block->objects[objectsWritten++] = ObjectRecord(o, s, frame, windows);
    }
    block->objectCount = objectsWritten;

    if (result.salientCount >= 1 && result.salient.category == 6) {
        block->salient = ObjectRecord(result.salient, s, frame, windows);
        block->salient.category = 6;
        block->salientValid = 1;
    }

    // Width in the low 16 bits, height in the high 16: 56 x 42 is stored as 56 + 42 * 65536 =
    // 2752568.
    block->mapSize =
        static_cast<uint32_t>(result.mapWidth) | (static_cast<uint32_t>(result.mapHeight) << 16);
    block->mapStride = result.mapStride;
    block->mapValid = result.mapValid;
    if (result.mapValid != 0)
        std::memcpy(block->map, result.saliencyMap, kAcMetaMapBytes);
    return written;
}
