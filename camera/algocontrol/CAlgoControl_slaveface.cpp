// A group master's faces as a slave camera sees them: each face mapped through the pair's field
// of view into the slave's processing window, for its face sink and the region service.

#include <bit>
#include <cstring>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

using namespace algocontrol;

namespace {

// Reads the face records of a master's result buffer, maps their rectangles by the ratio of the
// two fields of view and drops those that come out empty. The faces left go into slaveFDResult and
// from there into the slave's result buffer, and also into a region record for CROIService. A
// short message receives the output size and the face count. The slave's buffer is checked last,
// after the region record has been handed over, so a false return does not mean that nothing was
// published.
constexpr uint32_t kRawDomain = 0;
constexpr uint32_t kMainOutputDomain = 6;
constexpr size_t kFaceCountAt = 24;
constexpr size_t kHeaderWordsCopied = 48;  // The sink's copy: header words 0 to 11.

// How much wider the master's view is than the slave's, for the pairs whose ratios the slave
// keeps; 0 for a pair without one.
float PairScale(size_t m, size_t s, const float fov[4]) {
    if (m == s)
        return 1.0f;
    // A ratio exists between cameras 0, 1 and 4, in both directions. Another pair, such as 2 and
    // 0, gets 0, and the face loop then keeps none of the master's faces.
    const bool known = (m == 1 && (s == 0 || s == 4)) || (m == 0 && (s == 1 || s == 4)) ||
                       (m == 4 && (s == 0 || s == 1));
    return known ? FovRatioBetween(m, s, fov) : 0.0f;
}

float Fraction(uint16_t thousandths) {
    return static_cast<float>(thousandths) / 1000.0f;
}

}  // namespace

bool CAlgoControl::GenerateSlaveFDResult(size_t m, size_t s, CBuffer* r, CBuffer* n, const void* in,
                                         size_t inBytes, uint8_t (&o)[kSlaveFDMessageBytes]) {
    // Cleared before the checks, so that an early return leaves zeros in the message and not old
    // bytes.
    std::memset(o, 0, sizeof(o));
    if (m >= m_channelCountAll || s >= m_channelCountAll || !r || !r->PlaneCount() ||
        r->PlaneSize(0) < sizeof(sCIspFDProcDescr))
        return false;
    const auto* src = static_cast<const uint8_t*>(r->PlaneAddress(0));
    const size_t srcBytes = r->PlaneSize(0);
    sCIspFDProcDescr master;
    std::memcpy(&master, src, sizeof(master));
    sDescr& slave = pChDescr[s];
    const float f = PairScale(m, s, slave.fovRatio);
    const uint32_t frame = master.sequence;

    // The result is put together in one member of the filter, which each call that passes the
    // checks starts again from zero.
    sSlaveFDResult& out = slaveFDResult;
    out = {};
    out.header.reserved0 = master.reserved0;
    out.header.sequence = master.sequence;
    out.header.timestamp = master.timestamp;
    out.header.reserved28 = master.reserved28;
    std::memcpy(out.header.reserved36, master.reserved36, 3 * sizeof(uint32_t));
    // Stays -1 unless a valid face with an area is kept.
    out.header.largest = -1;
    const CProcWindowService* pw = CProcWindowService::instance;
    // Output 1 gives the size that the header and the message report. Output 0, read next, gives
    // the size that the pixel rectangles are scaled to. Without the service or an entry both stay
    // zero.
    if (pw)
        if (const sProcWindowSizeEntry* e = pw->ProcWindowOutputSizeGet(s, 1, frame)) {
            out.header.width = e->width;
            out.header.height = e->height;
        }
    uint32_t wo = 0, ho = 0;
    if (pw)
        if (const sProcWindowSizeEntry* e = pw->ProcWindowOutputSizeGet(s, 0, frame)) {
            wo = e->width;
            ho = e->height;
        }
    uint32_t word0 = 0;
    if (in && inBytes >= sizeof(word0))
        std::memcpy(&word0, in, sizeof(word0));
    // The message has the first word of the input at byte 0, the width at 4, the height at 8 and,
    // once the faces are counted, their number at 12.
    std::memcpy(o, &word0, 4);
    std::memcpy(o + 4, &out.header.width, 4);
    std::memcpy(o + 8, &out.header.height, 4);

    CROIService* roi = CROIService::instance;
    _sROIInfoNode record{};
    record.camera = static_cast<uint32_t>(m);
    record.timestamp = master.timestamp;
    record.frameNumber = frame;
    record.mainFace = -1;
    record.cameraIndex = static_cast<uint32_t>(s);

    // The faces the result holds, as far as its buffer reaches.
    uint32_t count = 0;
    std::memcpy(&count, src + kFaceCountAt, sizeof(count));
    // The size check at the top keeps this subtraction from wrapping below zero. The count is then
    // cut to the whole records that fit behind the descriptor.
    const size_t room = (srcBytes - sizeof(sCIspFDProcDescr)) / sizeof(sCIspFDProcFaceDescr);
    if (count > room)
        count = static_cast<uint32_t>(room);
    size_t kept = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; i++) {
        sCIspFDProcFaceDescr face;
        std::memcpy(&face,
                    src + sizeof(sCIspFDProcDescr) + size_t{i} * sizeof(sCIspFDProcFaceDescr),
                    sizeof(face));
        // A pair without a ratio has no view of the master's faces.
        sCIspRectNormalized first{};
        if (f > 0.0f)
            CProcWindowService::MapRawNormalizedRect(f, face.normalized[0], &first);
        // Catches a pair without a ratio as well as a face that the mapping leaves without width
        // or height.
        if (first.width == 0 || first.height == 0)
            continue;
        if (kept == kSlaveFDFaces) {
            // The sink's record holds no more: the rest of the master's faces stay out.
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "ch=%zu: the face result is full, %u of channel %zu's faces "
                               "left out",
                               s, count - i, m);
            break;
        }
        sCIspFDProcFaceDescr& to = out.faces[kept];
        // Faces are compared by their size in the master's view, before the mapping. Equal areas
        // keep the earlier face. The stored index counts kept faces, so it falls behind i once a
        // face has been dropped.
        const uint32_t area = uint32_t{face.normalized[0].width} * face.normalized[0].height;
        const bool chosen = face.valid && area > largest;
        if (chosen) {
            largest = area;
            out.header.largest = static_cast<int32_t>(kept);
        }
        to.normalized[0] = first;
        for (size_t k = 1; k < 3; k++)
            CProcWindowService::MapRawNormalizedRect(f, face.normalized[k], &to.normalized[k]);
        uint32_t* pixels[3] = {to.rect, to.secondRect, to.thirdRect};
        for (size_t k = 0; k < 3; k++) {
            const sCIspRectNormalized& v = to.normalized[k];
            // From thousandths to pixels: x = 250 at an output width of 1920 gives 480.
            const sBTRect scaled{static_cast<int32_t>(wo * v.x / 1000),
                                 static_cast<int32_t>(ho * v.y / 1000), wo * v.width / 1000,
                                 ho * v.height / 1000};
            // Stands as the result when there is no window service to carry it on to the main
            // output.
            sBTRect mapped = scaled;
            if (pw)
                pw->MapAbsoluteRect(s, kRawDomain, kMainOutputDomain, scaled, &mapped, frame,
                                    false);
            pixels[k][0] = static_cast<uint32_t>(mapped.x);
            pixels[k][1] = static_cast<uint32_t>(mapped.y);
            pixels[k][2] = mapped.width;
            pixels[k][3] = mapped.height;
        }
        to.valid = face.valid;
        to.validAux = face.validAux;
        std::memcpy(to.words, face.words, sizeof(to.words));
        to.attribute = face.attribute;
        to.word = face.word;
        // The region record has its own limit and therefore its own count, and mainFace is an
        // index into that count, not into the sink's list.
        if (roi && record.faceCount < kROIMaxFaces) {
            _sROIItem& item = record.faces[record.faceCount];
            item.Id = face.word;
            item.rect = {Fraction(first.x), Fraction(first.y), Fraction(first.width),
                         Fraction(first.height)};
            // The attribute's bits are taken over unchanged and read as a float; the number is not
            // converted.
            item.confid = std::bit_cast<float>(face.attribute);
            item.attVld = 1;
            item.engd = face.valid ? 1 : 0;
            // The region record has no field for the entry's kind, a face or a face-like
            // region: `engd` tells them apart.
            if (chosen)
                record.mainFace = static_cast<int32_t>(record.faceCount);
            record.faceCount += 1;
        }
        kept += 1;
    }
    out.header.count = static_cast<uint32_t>(kept);
    std::memcpy(o + 12, &out.header.count, 4);
    slave.fdFaceCount = static_cast<uint32_t>(kept);
    if (roi)
        roi->AddROI(static_cast<uint32_t>(_eROIIndex::Faces), record);

    if (!n || !n->PlaneCount())
        return false;
    const size_t faceBytes = kept * sizeof(sCIspFDProcFaceDescr);
    // The descriptor and the kept faces must fit together; a smaller buffer is left as it was.
    if (n->PlaneSize(0) < sizeof(sCIspFDProcDescr) + faceBytes) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "ch=%zu face result buffer of %zu bytes holds no %zu faces", s,
                           static_cast<size_t>(n->PlaneSize(0)), kept);
        return false;
    }
    auto* dst = static_cast<uint8_t*>(n->PlaneAddress(0));
    std::memcpy(dst, &out.header, kHeaderWordsCopied);
    std::memcpy(dst + sizeof(sCIspFDProcDescr), out.faces, faceBytes);
    // The payload ends with the last kept face, not with the end of the buffer.
    n->PayloadSet(0, static_cast<uint32_t>(sizeof(sCIspFDProcDescr) + faceBytes));
    return true;
}
