#include "camera/faces/detect/CDcnZIDMetaManager.h"

#include <cmath>
#include <cstring>

#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/CRC16Truncated.h"
#include "camera/faces/detect/face_regions.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/os/heap.h"

namespace {

// Byte limit handed to the checksum. The recorded length is capped to it too, so a section of 700
// bytes is recorded as 512, which also keeps the value within 16 bits.
constexpr size_t kCrcLimit = 512;
constexpr uint16_t kAttentionDebugMark = 10;
// The infrared image that face boxes are measured in.
constexpr float kFaceFrameWidth = 1104.0f;
// roiAdd divides by these to turn pixels into fractions of the image: x = 552 of 1104 becomes 0.5.
constexpr float kFaceFrameHeight = 1312.0f;

// The destination needs at least 8 bytes. A short source is padded with zeros, so nothing of an
// earlier, longer string stays behind.
void CopyVersion(char* to, const char* from) {
    // Up to 7 characters and the terminator.
    std::strncpy(to, from, 7);
    // strncpy writes no terminator when the source has 7 or more characters.
    to[7] = 0;
}

}  // namespace

// Does nothing when the host block has no checksum section, so callers need not check for one.
// Call it after the last write to the section, because any later write leaves the checksum out of
// date. The section is read as 32-bit words and has to be aligned for them.
void UpdateCrcNode(sCIspMetaDataSharedCRC* crc, eCISPMetaDataField field, const void* section,
                   size_t length) {
    const auto index = static_cast<size_t>(field);
    if (!crc || !section || index >= kHostSectionCount)
        return;
    crc->sections[index].crc =
        CRC16Truncated(static_cast<const uint32_t*>(section), length, kCrcLimit);
    crc->sections[index].length = static_cast<uint16_t>(length < kCrcLimit ? length : kCrcLimit);
}

CDcnZIDMetaManager::CDcnZIDMetaManager(CObject* parent) : CObject("ZIDMetaManager", parent) {
    DbgLevelSet(kDbgLevelError);
}

// Forgets the pointers and releases nothing, since the manager takes no reference on the buffers.
// Afterwards the getters answer -1 and the writers return 0.
void CDcnZIDMetaManager::reset() {
    m_internal = nullptr;
    m_shared = nullptr;
    m_faces = nullptr;
    m_faceDebug = nullptr;
    m_attention = nullptr;
    m_attentionDebug = nullptr;
    m_crc = nullptr;
}

// The pointers kept here lead into the buffers' memory, and no reference is taken: the caller has
// to hold both buffers for as long as the manager is used on them. If either buffer is missing,
// the manager stays reset.
void CDcnZIDMetaManager::initialize(CBuffer* internal, CBuffer* shared) {
    reset();
    if (!internal || !shared) {
        KFX_ERROR("ROI: meta data missing: sMeta %p hMeta %p", static_cast<void*>(internal),
                  static_cast<void*>(shared));
        return;
    }
    const sMetaData* meta = nullptr;
    // A missing or short internal record is logged but does not stop the set-up. The host sections
    // are still resolved, and just the methods that need the internal record refuse.
    if (!internal->PlaneAddress(0) || internal->PlaneSize(0) < sizeof(sMetaData))
        KFX_ERROR("FD null meta data");
    else
        meta = static_cast<const sMetaData*>(internal->PlaneAddress(0));
    uint8_t* block = static_cast<uint8_t*>(shared->PlaneAddress(0));
    // A block without an address becomes an empty span, which the overload below treats as having
    // no sections.
    initialize(meta,
               block ? std::span<uint8_t>(block, shared->PlaneSize(0)) : std::span<uint8_t>());
}

// Assigns every pointer, so a second call leaves nothing from the frame before. Missing face or
// attention sections are logged; the checksum and debug sections are optional and skipped in
// silence.
void CDcnZIDMetaManager::initialize(const sMetaData* internal, std::span<uint8_t> shared) {
    m_internal = internal;
    m_shared = shared.empty() ? nullptr : shared.data();
    m_faces = HostSectionGet<sCIspMetaDataSharedFDDCN>(shared);
    m_attention = HostSectionGet<sCIspMetaDataSharedAttention>(shared);
    m_crc = HostSectionGet<sCIspMetaDataSharedCRC>(shared);
    m_faceDebug = HostSectionBytesGet(shared, eCISPMetaDataField::FaceDebug).data();
    m_attentionDebug = HostSectionBytesGet(shared, eCISPMetaDataField::AttentionDebug).data();
    if (!m_faces || !m_attention)
        KFX_ERROR("ROI: meta data missing: pFd %p pAttn %p", static_cast<void*>(m_faces),
                  static_cast<void*>(m_attention));
}

// Returns 1 with the first valid face in slot order, not the one with the best score, and 0 when
// there is none, leaving both outputs untouched. The index is the slot number that
// updateFDWithLandmarkRegressor expects back.
int CDcnZIDMetaManager::getOneFace(sCIspFwDetectorFace& face, uint32_t& index) const {
    if (!m_faces || !(m_faces->head.header & kFDSectionWritten) || m_faces->faceCount == 0)
        return 0;
    // Goes through every slot rather than the first faceCount: with a count of 1 and the valid
    // flag in slot 2, the face is found and index is 2.
    for (uint32_t i = 0; i < kFDSectionFaces; ++i) {
        const sCIspMetaDataSharedFDDCNFace& f = m_faces->faces[i];
        if (!(f.flags & kFDFaceValid))
            continue;
        // Clears the record first, so members the section has no value for are zero and not left
        // from the caller's last face.
        face = {};
        face.valid = 1;
        face.orientation = (f.flags >> kFDFaceOrientationShift) & 0xF;
        face.newTrack = (f.flags & kFDFaceNewTrack) != 0;
        face.box = {f.x, f.y, f.w, f.h};
        face.score = f.score;
        face.pitch = f.pitch;
        face.yaw = f.yaw;
        face.roll = f.roll;
        face.spare = f.spare;
        face.distance = f.distance;
        face.landmarkWord = m_faces->landmarks[i].word;
        index = i;
        return 1;
    }
    return 0;
}

// -1 stands for a missing block; a frame number of 0 is returned as it is. The three getters below
// use -1 in the same way for their own source.
int64_t CDcnZIDMetaManager::frameId() const {
    if (!m_shared)
        return -1;
    return reinterpret_cast<const sCIspMetaDataShared*>(m_shared)->frameNumber;
}

int64_t CDcnZIDMetaManager::outputPathUUID() const {
    return m_faces ? static_cast<int64_t>(m_faces->outputPathUUID) : -1;
}

int32_t CDcnZIDMetaManager::bracketMode() const {
    return m_internal ? static_cast<int32_t>(m_internal->ae.bracketingMode) : -1;
}

int64_t CDcnZIDMetaManager::flowType() const {
    return m_internal ? static_cast<int64_t>(m_internal->faceId.flowType) : -1;
}

// Publishes the frame's first valid face to the region sink, with its box scaled to fractions of
// the image. Returns -1 when the frame is not fit to publish. A processed frame without a face is
// still published, with a face count of 0 and mainFace -1.
int CDcnZIDMetaManager::roiAdd(size_t channel) {
    if (!m_internal || !m_faces) {
        KFX_ERROR("Skip ROI pMetaData %p pFd %p", static_cast<const void*>(m_internal),
                  static_cast<void*>(m_faces));
        return -1;
    }
    // Tested before the processed flag, so that a depth frame is passed over quietly instead of
    // being logged as unfinished.
    if (m_faces->head.header & kFDSectionDepthFrame)
        return -1;
    if (!(m_faces->mode & kFDModeProcessed)) {
        KFX_ERROR("ROI: unfinished FD frames");
        return -1;
    }
    _sROIInfoNode node{};
    node.camera = static_cast<uint32_t>(channel);
    node.cameraIndex = static_cast<uint32_t>(channel);
    node.frameNumber = m_internal->frameNumber;
    node.timestamp = m_internal->timestamp;
    node.mainFace = -1;
    for (uint32_t i = 0; i < kFDSectionFaces; ++i) {
        const sCIspMetaDataSharedFDDCNFace& f = m_faces->faces[i];
        if (!(f.flags & kFDFaceValid))
            continue;
        // One item is enough, because the loop ends at the first valid face whatever slot it came
        // from.
        _sROIItem& item = node.faces[0];
        item.rect = {f.x / kFaceFrameWidth, f.y / kFaceFrameHeight, f.w / kFaceFrameWidth,
                     f.h / kFaceFrameHeight};
        item.secondRect = item.rect;
        item.havF = 1;
        item.pitch = f.pitch;
        item.yaw = f.yaw;
        item.roll = f.roll;
        item.depth = f.distance;
        item.confid = f.score;
        item.frontal = 1;
        item.body = 4;
        item.lvl = 4;
        // Without an attention result the face counts as engaged.
        const bool written = m_attention && (m_attention->header & kAttentionWritten);
        // Tells the reader of the region whether engd below is a result or the default.
        item.attVld = written ? 1 : 0;
        // The condition groups as (not written, or engaged bit set) ? 1 : 0. Testing "not written"
        // first also keeps a null attention section from being read.
        item.engd = !written || (m_attention->header & kAttentionEngaged) ? 1 : 0;
        node.faceCount = 1;
        node.mainFace = 0;
        break;
    }
    // Without a sink the node is dropped and the call still returns 0.
    CFaceRegionSink* sink = CFaceRegionSink::Provider();
    if (sink)
        sink->AddFaceRegion(static_cast<uint32_t>(_eROIIndex::InfraredFaces), node);
    return 0;
}

// Replaces the box of one slot with the refined one; score, pose and distance keep the detector's
// values. The index must be the one getOneFace gave for the same frame. Returns 0 without writing
// if the section is missing or the index is out of range.
int CDcnZIDMetaManager::updateFDWithLandmarkRegressor(const sCIspFwDetectorFace& face,
                                                      uint32_t index) {
    if (!m_faces || index >= kFDSectionFaces)
        return 0;
    // Added to the mode, not assigned, so the processed flag that roiAdd asks for survives.
    m_faces->mode |= kFDModeRefined;
    sCIspMetaDataSharedFDDCNFace& f = m_faces->faces[index];
    f.x = face.box.x;
    f.y = face.box.y;
    f.w = face.box.w;
    f.h = face.box.h;
    m_faces->landmarks[index].refined = 1;
    UpdateCrcNode(m_crc, eCISPMetaDataField::Faces, m_faces, sizeof(*m_faces));
    return 1;
}

// Stores the occlusion result in the attention section. It neither sets the written flag nor
// renews the checksum: attnWriteResult does both, so it has to follow for this result to be
// covered.
int CDcnZIDMetaManager::odWriteResult(const sCIspFwDetectorOdResults& od) {
    if (!m_attention) {
        KFX_ERROR("AD: meta data not enabled");
        return 0;
    }
    sCIspMetaDataSharedAttention& s = *m_attention;
    // The bit is set or cleared explicitly, so an obstructed mark already in the header does not
    // outlive a clear result.
    s.header =
        od.obstructed ? (s.header | kAttentionObstructed) : (s.header & ~kAttentionObstructed);
    s.occlusionScore = od.score;
    static_assert(sizeof(s.occlusionTail) == kOdResultsMetaBytes);
    // Copies a run of members starting at outputPresent as raw bytes. The assertion checks the
    // size alone, so a change to the order or type of these members must be made in both
    // structures.
    std::memcpy(s.occlusionTail, &od.outputPresent, kOdResultsMetaBytes);
    CopyVersion(s.occlusionResultsVersion, od.version);
    CopyVersion(s.occlusionLibraryVersion, od.libraryVersion);
    return 1;
}

// Stores the attention result and marks the section written. The per-face fields depend on a
// usable face index, but status, feedback, checksum and the return value of 1 do not.
int CDcnZIDMetaManager::attnWriteResult(const sCIspFwDetectorADResults& ad, uint64_t frameStatus) {
    if (!m_attention) {
        KFX_ERROR("AD: meta data not enabled");
        return 0;
    }
    sCIspMetaDataSharedAttention& s = *m_attention;
    // Clears the version and the engaged bit before setting them anew, so old bits cannot mix with
    // the new ones. The other bits stay, among them the obstructed bit from odWriteResult.
    s.header = (s.header & ~(kFDSectionVersionMask | kAttentionEngaged)) |
               kAttentionSectionVersion | kAttentionWritten | (ad.engaged ? kAttentionEngaged : 0);
    s.frameStatus = frameStatus;
    CopyVersion(s.resultsVersion, ad.version);
    std::strncpy(s.libraryVersion, ad.libraryVersion, sizeof(s.libraryVersion) - 1);
    s.attentionProcessed = ad.attentionProcessed;
    s.engagementStatus = ad.engagementStatus;
    s.feedbackCode = ad.feedbackCode;
    static_assert(sizeof(s.postProcessingTail) == kAdResultsFeedbackBytes);
    // Another raw run of members, here from singleFrameMode on: both structures have to keep the
    // same layout over these bytes.
    std::memcpy(s.postProcessingTail, &ad.singleFrameMode, kAdResultsFeedbackBytes);
    if (ad.attentionProcessed == 1) {
        const uint32_t faceCount = m_faces ? m_faces->faceCount : 0;
        // The index must name a counted face and also fit the slot array, as the count is read
        // from the shared section and may be larger. On a mismatch the per-face fields keep what
        // they held.
        if (ad.faceIndex >= faceCount || ad.faceIndex >= kFDSectionFaces) {
            KFX_ERROR("\"faceId %d, numOfFace %d frNbr %d %d\"", static_cast<int>(ad.faceIndex),
                      static_cast<int>(faceCount), static_cast<int>(frameId()), 0);
        } else {
            // An attentive face with glasses that is not occluded gives 1 | 4 = 5.
            s.flags = (ad.attentive ? 1u : 0u) | (ad.occluded ? 2u : 0u) | (ad.glasses ? 4u : 0u);
            s.attentionScore = ad.attentionScore;
            std::memcpy(s.occlusionGrid, ad.occlusionGrid, sizeof(s.occlusionGrid));
            s.faceIndex = ad.faceIndex;
            s.glassesScore = ad.glassesScore;
            s.cropX = ad.cropX;
            s.cropY = ad.cropY;
            s.cropWidth = ad.cropWidth;
            s.cropHeight = ad.cropHeight;
            std::memcpy(s.angles, ad.angles, sizeof(s.angles));
            static_assert(sizeof(s.landmarks) == sizeof(ad.landmarks));
            std::memcpy(s.landmarks, &ad.landmarks, sizeof(s.landmarks));
            s.occlusionBits = ad.occlusionBits;
        }
    }
    static_assert(sizeof(s.resultsTail) == kAdResultsMetaBytes);
    std::memcpy(s.resultsTail, &ad.attentionOutputPresent, kAdResultsMetaBytes);
    if (m_attentionDebug)
        *reinterpret_cast<uint16_t*>(m_attentionDebug) = kAttentionDebugMark;
    // The occlusion values are taken from the section, not from ad, so the line shows what
    // odWriteResult stored for this frame.
    CLogger::Log("fr %d fd %d ad %d ux %d z %.3f od (%d %.3f)\n", static_cast<int>(frameId()),
                 static_cast<int>(ad.faceIndex), static_cast<int>(ad.engaged),
                 static_cast<int>(ad.feedbackCode), static_cast<double>(ad.depthDistance),
                 static_cast<int>((s.header & kAttentionObstructed) != 0),
                 static_cast<double>(s.occlusionScore));
    // Last on purpose: the checksum must see every field written above.
    UpdateCrcNode(m_crc, eCISPMetaDataField::Attention, m_attention, sizeof(*m_attention));
    return 1;
}

// Returns 0 for a match, or the code of the first group that differs: -2 face index and flags, -3
// scores and landmarks, -4 occluded flag, -5 occlusion grid. Reals match when they are less than
// 0.001 apart, so 0.5000 and 0.5005 are equal and 0.500 and 0.502 are not. Engagement, crop and
// angles are not compared.
int compareADResult(const sCIspFwDetectorADResults& a, const sCIspFwDetectorADResults& b) {
    auto far = [](float x, float y) { return std::fabs(x - y) >= 0.001f; };
    if (a.faceIndex != b.faceIndex || a.attentive != b.attentive || a.glasses != b.glasses)
        return -2;
    if (far(a.attentionScore, b.attentionScore) || far(a.glassesScore, b.glassesScore))
        return -3;
    for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
        const auto &p = a.landmarks.points[k], &q = b.landmarks.points[k];
        if (far(p.x, q.x) || far(p.y, q.y) || far(p.valid, q.valid))
            return -3;
    }
    if (a.occluded != b.occluded)
        return -4;
    for (uint32_t g = 0; g < kFwDetectorOcclusionGridCells; ++g)
        if (far(a.occlusionGrid[g], b.occlusionGrid[g]))
            return -5;
    return 0;
}

// -1 means that the verdicts differ, -2 that the verdicts agree but the scores are 0.001 or more
// apart.
int compareODResult(const sCIspFwDetectorOdResults& a, const sCIspFwDetectorOdResults& b) {
    if (a.obstructed != b.obstructed)
        return -1;
    return std::fabs(a.score - b.score) >= 0.001f ? -2 : 0;
}

// Level 0 goes to the log and level 1 to the print output; any other level writes nothing.
void LogFDResult(const sCIspFwDetectorFace& face, int level) {
    if (level != 0 && level != 1)
        return;
    auto out = level == 0 ? &CLogger::Log : &CLogger::Print;
    out("Face %c(%.1f %.1f %.1f %.1f) Score: %.3f\n", face.valid ? '*' : ' ',
        static_cast<double>(face.box.x), static_cast<double>(face.box.y),
        static_cast<double>(face.box.w), static_cast<double>(face.box.h),
        static_cast<double>(face.score));
    out("\t Pose (%.3f %.3f %.3f) Z %.3f\n", static_cast<double>(face.pitch),
        static_cast<double>(face.yaw), static_cast<double>(face.roll),
        static_cast<double>(face.distance));
}

namespace {

// Counted without the line ending; a longer line fails the whole text.
constexpr size_t kMaxLine = 255;
// Must not be less than kFwDetectorLandmarks, or a landmark section could never hold enough lines
// to be accepted.
constexpr uint32_t kMaxSectionLines = 15;

// One number of a line at `p`: digits with an optional sign, and for reals a fraction and an
// exponent. Moves `p` past it and one separating space.
bool Number(const char*& p, const char* end, bool integer, double& out) {
    // Works on a copy, so that p and out are unchanged when the text is not a number.
    const char* q = p;
    double sign = 1.0;
    if (q < end && (*q == '-' || *q == '+'))
        sign = *q++ == '-' ? -1.0 : 1.0;
    double v = 0.0;
    bool digits = false;
    while (q < end && *q >= '0' && *q <= '9') {
        v = v * 10.0 + (*q++ - '0');
        digits = true;
    }
    if (!integer && q < end && *q == '.') {
        ++q;
        // Each further digit weighs a tenth of the one before: "12.5" is 12 + 5 * 0.1.
        double scale = 0.1;
        while (q < end && *q >= '0' && *q <= '9') {
            v += (*q++ - '0') * scale;
            scale /= 10.0;
            digits = true;
        }
    }
    // Refuses a lone sign or point, while ".5" and "5." both pass for reals.
    if (!digits)
        return false;
    if (!integer && q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        int esign = 1, e = 0;
        if (q < end && (*q == '-' || *q == '+'))
            esign = *q++ == '-' ? -1 : 1;
        if (q >= end || *q < '0' || *q > '9')
            return false;
        // Stopping once e reaches 400 keeps it from overflowing. "1e4000" gives 4, 40, 400, and
        // the 0 left over then fails the test for a space.
        while (q < end && *q >= '0' && *q <= '9' && e < 400)
            e = e * 10 + (*q++ - '0');
        v *= std::pow(10.0, esign * e);
    }
    // Also what refuses a fraction where a whole number is asked for: "3.5" stops at the point.
    if (q < end && *q != ' ')
        return false;
    // Skips a single space, so two spaces in a row make the next number fail.
    if (q < end)
        ++q;
    out = sign * v;
    p = q;
    return true;
}

// Exactly `n` numbers on a line.
bool Numbers(const char* line, size_t length, uint32_t n, bool integersFirst, uint32_t integers,
             float* out) {
    const char* p = line;
    const char* end = line + length;
    for (uint32_t i = 0; i < n; ++i) {
        double v;
        // With integersFirst set, the first `integers` numbers must be whole. A failure leaves the
        // earlier entries of out already written, so callers should use out only on success.
        if (!Number(p, end, integersFirst && i < integers, v))
            return false;
        out[i] = static_cast<float>(v);
    }
    // Anything left over fails the line, except one trailing space, which the last number has
    // already taken.
    return p == end;
}

// A view into the parsed text, neither copied nor terminated, and valid only while that text is.
struct Line {
    const char* text;
    size_t length;
};

// None is the state before the first heading, where number lines are refused. Other is a heading
// that is not known, whose lines are accepted unread.
enum class Section { None, Fd, Attention, Glass, Angle, Landmark, Occlusion, Other };

// Matches the whole name, case included. Comparing the lengths first keeps "FD" from matching a
// longer name and bounds the byte comparison.
Section SectionOf(const char* name, size_t length) {
    struct {
        const char* name;
        Section section;
    } constexpr kNames[] = {{"FD", Section::Fd},
                            {"ATTENTION", Section::Attention},
                            {"GLASS", Section::Glass},
                            {"ANGLE", Section::Angle},
                            {"LANDMARK", Section::Landmark},
                            {"OCCLUSION", Section::Occlusion}};
    for (const auto& n : kNames)
        if (std::strlen(n.name) == length && std::memcmp(n.name, name, length) == 0)
            return n.section;
    return Section::Other;
}

// Converts the collected lines of one section. Where one line is expected, further lines are
// ignored. With ad null the numbers are still checked but not stored.
bool ParseSection(Section s, const Line* lines, uint32_t count, sCIspFwDetectorFace& face,
                  sCIspFwDetectorADResults* ad) {
    float v[5];
    switch (s) {
    case Section::Fd:
        // Four whole numbers for the box, then a real score: "400 300 120 160 0.98" gives the box
        // {400, 300, 120, 160} and the score 0.98.
        if (count < 1 || !Numbers(lines[0].text, lines[0].length, 5, true, 4, v))
            return false;
        face.valid = 1;
        face.box = {v[0], v[1], v[2], v[3]};
        face.score = v[4];
        // The text carries no orientation, so the face is taken as upright.
        face.orientation = kFaceUpright;
        return true;
    case Section::Attention:
    case Section::Glass:
        if (count < 1 || !Numbers(lines[0].text, lines[0].length, 1, false, 0, v))
            return false;
        // The presence of the section sets the flag, whatever the score; a negative example simply
        // leaves the section out. GLASS and OCCLUSION work the same way.
        if (ad && s == Section::Attention)
            ad->attentive = 1, ad->attentionScore = v[0];
        if (ad && s == Section::Glass)
            ad->glasses = 1, ad->glassesScore = v[0];
        return true;
    case Section::Angle:
        if (count < 1 || !Numbers(lines[0].text, lines[0].length, 4, false, 0, v))
            return false;
        if (ad)
            std::memcpy(ad->angles, v, sizeof(ad->angles));
        return true;
    case Section::Landmark:
        if (count < kFwDetectorLandmarks)
            return false;
        for (uint32_t k = 0; k < kFwDetectorLandmarks; ++k) {
            if (!Numbers(lines[k].text, lines[k].length, 3, false, 0, v))
                return false;
            // Points are stored as they are read, so a bad later line leaves the earlier points in
            // ad.
            if (ad)
                ad->landmarks.points[k] = {v[0], v[1], v[2]};
        }
        return true;
    case Section::Occlusion:
        if (count < 1 || !Numbers(lines[0].text, lines[0].length, 4, false, 0, v))
            return false;
        if (ad) {
            std::memcpy(ad->regionScores, v, sizeof(ad->regionScores));
            ad->occluded = 1;
        }
        return true;
    default:
        return true;
    }
}

}  // namespace

// Reads text made of "// NAME" headings, each followed by its number lines. Returns false at the
// first malformed part, by which time sections read earlier may already be stored in the outputs.
bool zidParseDummyResults(const char* text, size_t length, sCIspFwDetectorFace* face,
                          sCIspFwDetectorADResults* ad) {
    // The face section's values go to the face; for the attention results alone they are
    // checked and kept apart, since the record has no face to take them.
    sCIspFwDetectorFace scratch{};
    sCIspFwDetectorFace& f = face ? *face : scratch;
    Section section = Section::None;
    Line lines[kMaxSectionLines];
    uint32_t count = 0;
    bool faceRead = false;
    // Runs when the next heading or the end of the text shows that the current section is
    // complete; true also means that there was nothing to do.
    auto finish = [&]() {
        if (section == Section::None)
            return true;
        if (!ad) {
            // The face alone: the first face section, and nothing else is read.
            if (section != Section::Fd || faceRead)
                return true;
            faceRead = ParseSection(section, lines, count, f, nullptr);
            return faceRead;
        }
        return ParseSection(section, lines, count, f, ad);
    };
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        const char* line = text + at;
        size_t n = end - at;
        at = end + 1;
        // Done before the length and blank-line tests, so text with CR LF endings parses like text
        // with LF alone.
        if (n > 0 && line[n - 1] == '\r')
            --n;
        if (n > kMaxLine)
            return false;
        if (n >= 2 && line[0] == '/' && line[1] == '/') {
            if (!finish())
                return false;
            // The name starts after the slashes and one separating character: "// GLASS" has 8
            // characters, of which the last 5 are the name. A bare "//" counts as an unknown
            // section.
            section = n > 3 ? SectionOf(line + 3, n - 3) : Section::Other;
            count = 0;
            continue;
        }
        if (n == 0)
            continue;
        // Number lines need a heading before them, and the sixteenth line of a section fails the
        // text, even in a section that is not read.
        if (section == Section::None || count >= kMaxSectionLines)
            return false;
        lines[count++] = {line, n};
    }
    // The last section has no heading after it to close it.
    if (!finish())
        return false;
    // A request for the face alone needs a face section. With ad given, the sections are optional
    // and even an empty text succeeds.
    return !face || ad || faceRead;
}

namespace {

// Returns 1 if the file was read and parsed, otherwise 0. The size is checked before the read, so
// the file fits the fixed buffer, and the parser gets that size and needs no terminator.
int LoadDummy(sCIspFwDetectorFace* face, sCIspFwDetectorADResults* ad) {
    uint32_t size = 0;
    if (CDebugUtility::fileInfo(&size, "%s", kZidDummyFileName) != 0 || size == 0 ||
        size > kZidDummyFileBytes)
        return 0;
    auto* buffer = static_cast<char*>(_kfxCalloc(1, kZidDummyFileBytes));
    if (!buffer)
        return 0;
    int ok = CDebugUtility::fileRead(buffer, size, "%s", kZidDummyFileName) == 0 &&
             zidParseDummyResults(buffer, size, face, ad);
    // Can be freed here on success too, since the parser stores numbers and keeps no pointer into
    // the text.
    _kfxFree(buffer);
    return ok ? 1 : 0;
}

}  // namespace

// Parses into a local record, so a failed load leaves the caller's face alone. On success the
// first kFaceTrackedBytes are replaced and the rest of the caller's record is kept.
int getDummyFDResult(sCIspFwDetectorFace& face) {
    sCIspFwDetectorFace read{};
    if (!LoadDummy(&read, nullptr))
        return 0;
    std::memcpy(&face, &read, kFaceTrackedBytes);
    return 1;
}

// Parses straight into the caller's record: members without a section in the file keep their
// values, and a failed load may have changed some of them.
int getDummyADResult(sCIspFwDetectorADResults& ad) {
    return LoadDummy(nullptr, &ad);
}
