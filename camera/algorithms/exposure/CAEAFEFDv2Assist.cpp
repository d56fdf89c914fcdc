// The tracker's step: measurement of each detection on the tiles and its association with a
// tracked record. The end of the step is in CAEAFEFDv2Assist_end.cpp.

#include "camera/algorithms/exposure/CAEAFEFDv2Assist.h"

#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"

namespace {

// Starts with one bit set; setQNFDv2DebugFlags only ORs further bits in, so a trace that has been
// turned on stays on.
constinit uint32_t g_debugFlags = 0x200;

constinit CQNFDAETracking g_tracker0{0};
constinit CQNFDAETracking g_tracker1{1};
constinit CQNFDAETracking g_tracker2{2};
constinit CQNFDAETracking g_tracker4{4};
// Indexed by channel number. Channel 3 has no tracker, so its entry is null.
constinit CQNFDAETracking* const g_trackers[5] = {&g_tracker0, &g_tracker1, &g_tracker2, nullptr,
                                                  &g_tracker4};

bool Trace(uint32_t mask) {
    return (g_debugFlags & mask) != 0;
}

char TypeLetter(int32_t type) {
    // Indexed by record type, 0 being a face and 1 a body; print() shows any other value outside
    // the table as '?'.
    constexpr char kLetters[] = {'f', 'B', 'C', 'c', 'D', 'd', 'S'};
    return type >= 0 && type < 7 ? kLetters[type] : '?';
}

// The one warning that is always printed.
#define QNFD_CONDITION_NOT_MET() \
    CLogger::Print("QNFD2 WARNING: %s:%d: condition not met\n", __func__, __LINE__)
// The arguments are evaluated only while the warning trace is on, so they must have no side
// effects. The do/while makes the macro one statement, usable in an unbraced if.
#define QNFD_WARNING(...)                                            \
    do {                                                             \
        if (Trace(kQNFDTraceWarnings)) {                             \
            CLogger::Print("WARNING at %s:%d:", __func__, __LINE__); \
            CLogger::Print(__VA_ARGS__);                             \
        }                                                            \
    } while (0)

}  // namespace

// Null for channel 3 and for numbers outside 0 to 4, so callers must check. The trackers have
// static storage and must not be deleted.
CQNFDAETracking* getQNFDTrackerForChannel(int channel) {
    return channel >= 0 && channel < 5 ? g_trackers[channel] : nullptr;
}

void setQNFDv2DebugFlags(uint32_t flags) {
    g_debugFlags |= flags;
}

uint32_t QNFDv2DebugFlags() {
    return g_debugFlags;
}

// Forgets all records and filter history but keeps the channel. It also drops bodyDebug, so a
// debug target has to be set after the reset, not before.
void CQNFDAETracking::reset() {
    faceCount = 0;
    // createFace() adds one before it uses the number, so the first id made here is 101.
    nextFaceId = 100;
    inStep = 0;
    lastTimestamp = 0;
    framePeriodMs = 1;
    exposureChange = 1.0f;
    bodyDebug = nullptr;
    filtered = {0, -1, 0, 0};
    unfiltered = {0, -1, 0, 0};
    displayNode = {};
    deepShadow = {};
    for (auto& o : objects)
        o = {};
    for (auto& row : tileMap) {
        std::memset(row, ' ', 16);
        // Ends each map row as a string. beginStep() refills only the 16 letters and relies on
        // this zero staying in place.
        row[16] = 0;
    }
    std::memset(coverageMap, 0, sizeof(coverageMap));
    iteration = -1;
}

// Runs one whole step: clear the frame's maps, measure and associate faces, then bodies, then
// judge deep shadow and finish. The records keep pointers into the faces and objectsIn arrays, so
// these must outlive every use of those pointers.
int CQNFDAETracking::Process(int ch, uint64_t timestamp, uint32_t frame,
                             const uint32_t (*sceneTiles)[32], const uint16_t (*objectWeights)[16],
                             const _sROIItem* faces, int faceCountIn,
                             const _sROIItemObject* objectsIn, int objectCount,
                             bool noCoreCorrection) {
    // A different channel number is adopted with a warning; the records and history are kept.
    if (ch != channel) {
        QNFD_WARNING("It %d: Change channel %d for this face tracker %p, was channel %d\n",
                     iteration, ch, static_cast<void*>(this), channel);
        channel = static_cast<uint8_t>(ch);
    }
    // iteration still counts the previous step here, so the first three steps after a reset (-1,
    // 0, 1) use 33 ms, as lastTimestamp starts at 0 and gives no usable difference. Later the low
    // 32 bits are subtracted unsigned, which stays right across a wrap: 0x10 - 0xFFFFFFF0 = 0x20.
    // Without a clock provider the period runs 34, 34, 33, about 33.7 ms on average.
    if (iteration < 2)
        framePeriodMs = 33;
    else if (CIspClockControl::Provider() != nullptr)
        framePeriodMs = ClockToMicroSecondConvert(static_cast<uint32_t>(timestamp) -
                                                  static_cast<uint32_t>(lastTimestamp)) /
                        1000;
    else
        framePeriodMs = iteration % 3 != 0 ? 34 : 33;
    lastTimestamp = timestamp;
    frameNumber = frame;

    // Must come before any measurement, because computeObjectAverage() adds to the maps and would
    // otherwise pile this frame onto the last.
    beginStep();
    if (Trace(kQNFDTraceDetections))
        CLogger::Print("QNFD: %d faces\n", faceCountIn);
    for (int i = 0; i < faceCountIn; i++) {
        const _sROIItem& f = faces[i];
        if (Trace(kQNFDTraceDetections)) {
            CLogger::Print(
                "detected[%d]: {Id=%u face: %.2f,%.2f+%.2fx%.2f frontal=%u engd=%d "
                "attVld=%d havF=%d confid=%.0f headCnf=%.2f body=%u lvl=%u\n",
                i, f.Id, double(f.rect.x), double(f.rect.y), double(f.rect.width),
                double(f.rect.height), f.frontal, f.engd, f.attVld, f.havF, double(f.confid),
                double(f.headCnf), f.body, f.lvl);
        }
        // Only frontal faces mark tiles with 'f'. Others use 'H', which keeps them out of the deep
        // shadow's face tiles and out of the body debug words.
        ts_object_average avg =
            computeObjectAverage(sceneTiles, objectWeights, f.rect, f.frontal ? 'f' : 'H');
        // Done before updateFace(), so that the record's last and lastFrontal both hold the
        // corrected average. Bodies are never corrected.
        if (!noCoreCorrection)
            correctFaceAverageFromCore(&avg);
        updateFace(f.Id, &f, avg);
    }
    for (int j = 0; j < objectCount; j++) {
        const _sROIItemObject& o = objectsIn[j];
        // Only bodies become records from this list; faces arrive through the other array and the
        // remaining categories are skipped.
        if (o.category == kQNFDTypeBody) {
            const ts_object_average avg =
                computeObjectAverage(sceneTiles, objectWeights, o.rect, 'B');
            updateObject(o.id, &o, avg);
        } else if (o.category == kQNFDTypeFace) {
            QNFD_WARNING("Should not have faces here [%d].category=%d\n", j, o.category);
        } else if (Trace(kQNFDTraceDetections)) {
            CLogger::Print("Skip [%d].category=%d\n", j, o.category);
        }
    }
    if (Trace(kQNFDTraceTable)) {
        double fs = 0, fw = 0, bs = 0, bw = 0;
        for (const auto& o : objects) {
            // Averages only what was measured in this frame, each record weighted by its surface.
            // The sums serve the trace alone.
            if (o.id == 0 || !o.updated)
                continue;
            (o.type == 0 ? fs : bs) += double(o.last.average) * o.last.surface;
            (o.type == 0 ? fw : bw) += o.last.surface;
        }
        CLogger::Print("QNFDv2: local: averages: {face: %.2f body: %.2f (w:%.1f) pets: %.2f}\n",
                       fw > 0 ? fs / fw : 0.0, bw > 0 ? bs / bw : 0.0, bw, -1.0);
    }
    // Reads the letters in tileMap, so it has to follow the last measurement of the frame.
    computeDeepShadow(faceCountIn, sceneTiles);
    endStep();
    if (Trace(kQNFDTraceTable))
        print();
    return 0;
}

// Clears what belongs to a single frame. A record whose updated flag is still 0 after the
// detections was not measured in this step. The two debug counts hold the index of the last record
// written, hence -1 for none.
void CQNFDAETracking::beginStep() {
    inStep = 1;
    for (auto& o : objects)
        o.updated = 0;
    iteration++;
    for (auto& row : tileMap)
        std::memset(row, ' ', 16);
    std::memset(coverageMap, 0, sizeof(coverageMap));
    bodyRecordCount = faceRecordCount = -1;
}

// Measures one rectangle, given as fractions of the frame, on the 16x16 tiles. average is weighted
// by coverage and objectWeights, surface is the sum of those weights in tiles, and core is the
// plain mean of the fully covered tiles. It also marks tileMap, adds to coverageMap and fills
// bodyDebug, so call it once per detection. A rectangle outside the frame returns all zeros, which
// updateWithData() takes as not measured.
ts_object_average CQNFDAETracking::computeObjectAverage(const uint32_t (*sceneTiles)[32],
                                                        const uint16_t (*objectWeights)[16],
                                                        const _sWindowtem& rect, char letter) {
    ts_object_average out = {};
    // From fractions to tile units: x = 0.28 and width = 0.1 give 4.48 to 6.08, so columns 4 to 6
    // are visited with covers 0.52, 1 and 0.08, which add up to the width of 1.6 tiles.
    float x0 = rect.x * 16;
    float x1 = (rect.x + rect.width) * 16;
    float y0 = rect.y * 16;
    float y1 = (rect.y + rect.height) * 16;
    if (x0 > 16 || x1 < 0 || y0 > 16 || y1 < 0)
        return out;
    x1 = std::fmin(x1, 16.0f);
    y1 = std::fmin(y1, 16.0f);
    x0 = std::fmax(x0, 0.0f);
    y0 = std::fmax(y0, 0.0f);
    const auto bound = [](float v) { return v < 0 ? 0 : v > 16 ? 16 : static_cast<int>(v); };
    const int c0 = bound(x0);
    const int c1 = bound(std::ceil(x1));
    const int r0 = bound(y0);
    const int r1 = bound(std::ceil(y1));

    double sum = 0;
    double weights = 0;
    uint32_t coreSum = 0;
    uint16_t coreCount = 0;
    for (int r = r0; r < r1; r++) {
        const float rowCover = r == r0 ? r0 + 1 - y0 : r == r1 - 1 ? y1 - r1 + 1 : 1.0f;
        for (int c = c0; c < c1; c++) {
            const float colCover = c == c0 ? c0 + 1 - x0 : c == c1 - 1 ? x1 - c1 + 1 : 1.0f;
            const float cover = rowCover * colCover;
            // The margin below 1 keeps float rounding at a tile edge from dropping a full tile.
            // The core ignores objectWeights.
            if (cover > 0.99f) {
                coreSum += sceneTiles[r][c];
                coreCount++;
            }
            // An object weight of 256 counts as 1: a half-covered tile with weight 128 adds 0.25
            // to the surface.
            const float weight = cover * objectWeights[r][c] / 256;
            sum += double(weight) * sceneTiles[r][c];
            weights += weight;
            // The character codes rank the marks: 'f' (102) over 'H' (72) over 'B' (66) over blank
            // (32). A frontal face therefore keeps its tiles whatever the order of detections.
            if (static_cast<unsigned char>(letter) > static_cast<unsigned char>(tileMap[r][c]))
                tileMap[r][c] = letter;
            // The objects' weights over each tile, in 1/256; more than one tile's worth means
            // detections that overlap.
            const uint32_t add = static_cast<uint32_t>(weight * 256);
            const uint32_t total = coverageMap[r][c] + add;
            if (total > 256 && Trace(kQNFDTraceWarnings)) {
                CLogger::Print("ERROR in [%d][%d]: over-weight: %.2f + %.2f > 1\n", r, c,
                               coverageMap[r][c] / 256.0, double(weight));
            }
            // Saturates, since a wrapped sum would make a heavily overlapped tile look nearly
            // uncovered.
            coverageMap[r][c] = static_cast<uint16_t>(total < 0xFFFF ? total : 0xFFFF);
        }
    }
    // The weights can sum to 0 when no tile is touched or the object weights there are 0; average
    // and surface then stay 0.
    if (weights > 0) {
        out.average = static_cast<float>(sum / weights);
        out.surface = static_cast<float>(weights);
    }
    if (coreCount != 0)
        out.core = static_cast<float>(coreSum) / coreCount;
    out.coreTiles = coreCount;

    if (bodyDebug != nullptr && (letter == 'B' || letter == 'f')) {
        int32_t& count = letter == 'B' ? bodyRecordCount : faceRecordCount;
        const size_t base = letter == 'B' ? 19 : 23;
        const size_t rectBase = letter == 'B' ? 9 : 13;
        if (letter == 'B')
            bodyDebug->word[8]++;
        // The first record of a step moves the count from -1 to 0, so count is the record's index.
        count = count < 0 ? 0 : count + 1;
        // Each word packs one 4-bit value per record, so eight records fit. The values are ORed
        // in, so the words must be zero before the step.
        if (count < 8) {
            const uint32_t shift = 4 * static_cast<uint32_t>(count);
            bodyDebug->word[base] |= static_cast<uint32_t>(c0) << shift;
            bodyDebug->word[base + 1] |= static_cast<uint32_t>(r0) << shift;
            // The end bounds are exclusive and can reach 16, which does not fit in 4 bits, so they
            // are stored as 15 at most.
            bodyDebug->word[base + 2] |= static_cast<uint32_t>(c1 < 15 ? c1 : 15) << shift;
            bodyDebug->word[base + 3] |= static_cast<uint32_t>(r1 < 15 ? r1 : 15) << shift;
        }
        // Only the first record's rectangle is kept in full, in 1/1024 of the frame: 0.5 becomes
        // 512. Going through int keeps negative positions defined, which a direct cast from float
        // to unsigned would not.
        if (count == 0) {
            bodyDebug->word[rectBase] = static_cast<uint32_t>(static_cast<int>(rect.x * 1024));
            bodyDebug->word[rectBase + 1] = static_cast<uint32_t>(static_cast<int>(rect.y * 1024));
            bodyDebug->word[rectBase + 2] =
                static_cast<uint32_t>(static_cast<int>(rect.width * 1024));
            bodyDebug->word[rectBase + 3] =
                static_cast<uint32_t>(static_cast<int>(rect.height * 1024));
        }
    }
    return out;
}

// Pulls a face's average towards its core when the core is dark, and returns 1 if it did so. With
// core 48, average 80 and 5 core tiles: k = 0.5 gives combined = 64, t = 4/16 = 0.25, and the
// average becomes 0.25 * 64 + 0.75 * 80 = 76.
int CQNFDAETracking::correctFaceAverageFromCore(ts_object_average* avg) {
    if (avg->coreTiles < 2 || static_cast<int>(avg->core) > 63)
        return 0;
    // At a core of 32 or less combined is the core itself; towards 63 it approaches the average,
    // so the correction fades out instead of stopping abruptly at the limit.
    const float k = std::fmax(0.0f, (static_cast<int>(avg->core) - 32) / 32.0f);
    const int combined = static_cast<int>(k * static_cast<int>(avg->average) +
                                          (1 - k) * static_cast<int>(avg->core));
    // More core tiles give more trust in the core; the full effect is reached at 17 tiles.
    const float t = std::fmin(1.0f, (avg->coreTiles - 1) / 16.0f);
    avg->average = t * combined + (1 - t) * avg->average;
    return 1;
}

// Id 0 marks a free slot and never matches. Faces and other objects are looked up separately, so a
// face and a body may carry the same id.
ts_QNFDAE_TrackedObject* CQNFDAETracking::FindById(uint32_t id, bool face) {
    for (auto& o : objects) {
        if (o.id != 0 && o.id == id && (face ? o.type == 0 : o.type != 0))
            return &o;
    }
    return nullptr;
}

// Looks for the record by id, then by position, and creates one last. Returns -1 and drops the
// detection when no slot can be had.
int CQNFDAETracking::updateFace(uint32_t id, const _sROIItem* face, const ts_object_average& avg) {
    ts_QNFDAE_TrackedObject* record = id != 0 ? FindById(id, true) : nullptr;
    if (record == nullptr) {
        if (Trace(kQNFDTraceDetections))
            CLogger::Print("Not found by ID=%u, try by position\n", id);
        record = findFaceByPosition(face->rect);
        // The record takes over the detection's new id, so the next frame finds it by id. A
        // detection without an id leaves the record's own in place.
        if (record != nullptr)
            record->id = id != 0 ? id : record->id;
    }
    if (record == nullptr)
        record = createFace(face);
    if (record == nullptr) {
        QNFD_CONDITION_NOT_MET();
        QNFD_WARNING("TRACKER: NO MORE SPACE FOR FACES!!!\n");
        print();
        return -1;
    }
    // Must be set before updateWithData(), which reads the frontal flag through it.
    record->faceItem = face;
    return updateWithData(record, avg, face->rect);
}

// Unlike faces, objects are matched by id alone, and a full table is not cleared to make room for
// them.
int CQNFDAETracking::updateObject(uint32_t id, const _sROIItemObject* object,
                                  const ts_object_average& avg) {
    ts_QNFDAE_TrackedObject* record = id != 0 ? FindById(id, false) : nullptr;
    if (record == nullptr)
        record = createObject(object);
    if (record == nullptr) {
        QNFD_CONDITION_NOT_MET();
        QNFD_WARNING("TRACKER: NO MORE SPACE FOR OBJECTS!!!\n");
        print();
        return -1;
    }
    record->objectItem = object;
    return updateWithData(record, avg, object->rect);
}

int CQNFDAETracking::updateWithData(ts_QNFDAE_TrackedObject* record, const ts_object_average& avg,
                                    const _sWindowtem& rect) {
    if (record == nullptr) {
        QNFD_CONDITION_NOT_MET();
        QNFD_WARNING("TRACKER: NO MORE SPACE !!!\n");
        print();
        return -1;
    }
    // Less than 1/256 of a tile gives no usable average: last and lastFrontal keep their older
    // values and the record counts as not updated, while its rectangle and history below still
    // advance.
    if (avg.surface < 1.0f / 256) {
        if (Trace(kQNFDTraceMeasure)) {
            CLogger::Print("Invalid average_tiles=%f for id=%u / %.2f,%.2f+%.3fx%.3f\n",
                           double(avg.surface), record->id, double(rect.x), double(rect.y),
                           double(rect.width), double(rect.height));
        }
        record->updated = 0;
        record->frontal = 0;
    } else {
        record->updated = 1;
        record->frontal = record->faceItem != nullptr && record->faceItem->frontal != 0;
        record->last = avg;
        // Kept apart from last, so the latest frontal measurement survives frames in which the
        // face is turned away.
        if (record->frontal)
            record->lastFrontal = avg;
    }
    record->rect = rect;
    if (rect.width <= 0 || rect.height <= 0) {
        QNFD_WARNING("Invalid with for id=%u / %.2f,%.2f+%.3fx%.3f\n", record->id, double(rect.x),
                     double(rect.y), double(rect.width), double(rect.height));
    }
    // Stops adding near the maximum rather than wrapping, which would make a long-held record look
    // new.
    if (record->historyMs <= UINT32_MAX - framePeriodMs)
        record->historyMs += framePeriodMs;
    return 0;
}

namespace {

// Closeness of two rectangles, 0 to 1; the denominators are the sums of the sizes, or twice that
// and at least 0.4 for the loose form.
float PositionScore(const _sWindowtem& r, const _sWindowtem& q, bool loose) {
    float dw = q.width + r.width;
    float dh = q.height + r.height;
    // The floor lets small rectangles move further. Two 0.1 x 0.1 faces that lie 0.2 apart in x
    // score 0 in the strict form (1 - 0.2/0.2) but 0.5 in the loose one (1 - 0.2/0.4).
    if (loose) {
        dw = std::fmax(2 * dw, 0.4f);
        dh = std::fmax(2 * dh, 0.4f);
    }
    const float sw = 1 - std::fabs(r.width - q.width) / dw;
    const float sh = 1 - std::fabs(r.height - q.height) / dh;
    const float sx = 1 - std::fabs(r.x - q.x) / dw;
    const float sy = 1 - std::fabs(r.y - q.y) / dh;
    // Written as negated comparisons so that a NaN, as from 0/0 when both widths are 0, also ends
    // as 0.
    if (!(sw > 0) || !(sh > 0) || !(sx > 0) || !(sy > 0))
        return 0;
    return sw * sh * sx * sy;
}

}  // namespace

float QNFDLooseScore(const _sWindowtem& a, const _sWindowtem& b) {
    return PositionScore(a, b, true);
}

// The strict pass covers all face records. Only if it finds nothing does the loose pass run, and
// then just for records with a non-zero disappearedMs, so a face still in view is not taken over
// by a distant detection.
ts_QNFDAE_TrackedObject* CQNFDAETracking::findFaceByPosition(const _sWindowtem& q) {
    for (const bool loose : {false, true}) {
        ts_QNFDAE_TrackedObject* best = nullptr;
        // A match has to score above 0.3; of equal scores the lower slot wins.
        float bestScore = 0.3f;
        for (auto& o : objects) {
            if (o.id == 0 || o.type != 0 || (loose && o.disappearedMs == 0))
                continue;
            const float score = PositionScore(o.rect, q, loose);
            if (score > bestScore) {
                bestScore = score;
                best = &o;
            }
        }
        if (best != nullptr)
            return best;
    }
    return nullptr;
}

// Takes a free slot, else evicts a non-face predicted to cover less than one tile, else the
// non-face in the highest slot. Faces are never evicted, so null means that no slot could be given
// up. Pointers to an evicted record then refer to the new face.
ts_QNFDAE_TrackedObject* CQNFDAETracking::createFace(const _sROIItem* face) {
    ts_QNFDAE_TrackedObject* slot = nullptr;
    for (auto& o : objects) {
        if (o.id == 0) {
            slot = &o;
            break;
        }
    }
    if (slot == nullptr) {
        QNFD_WARNING("Could not create a face, try to delete a small object\n");
        for (auto& o : objects) {
            if (o.type != 0 && o.predicted.surface < 1.0f) {
                slot = &o;
                break;
            }
        }
    }
    if (slot == nullptr) {
        QNFD_WARNING("Could not create a face, try to delete the oldest object\n");
        // The test runs before the decrement, so the unsigned index goes from the last slot down
        // to 0 and the loop ends there.
        for (size_t i = kQNFDTrackedObjects; i-- > 0;) {
            if (objects[i].type != 0 && objects[i].id != 0xFFFFFFFFu) {
                slot = &objects[i];
                break;
            }
        }
    }
    if (slot == nullptr) {
        QNFD_WARNING("Could not create a face, no empty space\n");
        return nullptr;
    }
    *slot = {};
    // The record needs a non-zero id, or its slot would still count as free; a detection without
    // one gets a number of its own.
    if (face->Id != 0) {
        slot->id = face->Id;
    } else {
        nextFaceId = nextFaceId + 1 > 100 ? nextFaceId + 1 : 100;
        slot->id = nextFaceId;
    }
    slot->faceItem = face;
    slot->type = kQNFDTypeFace;
    if (Trace(kQNFDTraceCreate))
        CLogger::Print("Create face %u\n", slot->id);
    return slot;
}

// Uses free slots only; with none left it returns null, and updateObject() drops the detection.
ts_QNFDAE_TrackedObject* CQNFDAETracking::createObject(const _sROIItemObject* object) {
    for (auto& o : objects) {
        if (o.id == 0) {
            o = {};
            o.objectItem = object;
            o.id = object->id;
            o.type = static_cast<int32_t>(object->category);
            if (Trace(kQNFDTraceCreate))
                CLogger::Print("Create object %u\n", o.id);
            return &o;
        }
    }
    QNFD_CONDITION_NOT_MET();
    return nullptr;
}

// Counts the records held, including those not seen in this frame. Types other than 0 and 1 are
// left out of the returned sum as well.
int CQNFDAETracking::getFaceAndBodyCounts(int* faces, int* bodies) const {
    int f = 0;
    int b = 0;
    for (const auto& o : objects) {
        if (o.id == 0)
            continue;
        f += o.type == 0;
        b += o.type == 1;
    }
    *faces = f;
    *bodies = b;
    return f + b;
}

void CQNFDAETracking::print() const {
    for (size_t i = 0; i < kQNFDTrackedObjects; i++) {
        const auto& o = objects[i];
        if (o.id == 0)
            continue;
        // updateWithData() adds the frame period in the same step that creates a record, so a zero
        // history here is unexpected.
        if (o.historyMs == 0 && Trace(kQNFDTraceWarnings))
            CLogger::Print("ERROR: INVALID HISTORY TRK:[%d]={ID=%4u %c}\n", int(i), o.id,
                           TypeLetter(o.type));
        if (Trace(kQNFDTraceRecords)) {
            CLogger::Print(
                "TRK:[%d]={ID=%4u t=%c frt=%d hist=%4u ass=%3u last={avg:%5.1f (%.1f) "
                "core:%5.1f (%d) at %.1f,%.1f+%.2fx%.2f} disp=%u ms\n",
                int(i), o.id, TypeLetter(o.type), o.frontal, o.historyMs, o.associatedId,
                double(o.last.average), double(o.last.surface), double(o.last.core),
                o.last.coreTiles, double(o.rect.x), double(o.rect.y), double(o.rect.width),
                double(o.rect.height), o.disappearedMs);
            if (o.type == 0 && o.associatedId != 0)
                CLogger::Print("TRK:[%d]: face%03u/body: frontaldiff=%.3f\n", int(i), o.id,
                               double(o.frontalRatio));
        }
    }
}

// Compares the darkest frontal-face tile with the brightest tile on the faces and the brightest
// elsewhere. Without faces the contrasts stay 0 and deep stays false.
void CQNFDAETracking::computeDeepShadow(int faces, const uint32_t (*sceneTiles)[32]) {
    deepShadow = {};
    deepShadow.inMin = 0xFFFF;
    if (faces == 0)
        return;
    for (size_t r = 0; r < 16; r++) {
        for (size_t c = 0; c < 16; c++) {
            const uint16_t v = static_cast<uint16_t>(sceneTiles[r][c]);
            if (tileMap[r][c] == 'f') {
                deepShadow.inMax = v > deepShadow.inMax ? v : deepShadow.inMax;
                deepShadow.inMin = v < deepShadow.inMin ? v : deepShadow.inMin;
            } else {
                // Tiles of bodies and of faces that are not frontal count as outside too.
                deepShadow.outMax = v > deepShadow.outMax ? v : deepShadow.outMax;
            }
        }
    }
    // The small offset avoids a division by 0 on black tiles. A face from 10 to 60 with 90 outside
    // gives about 6 and 9, which is deep. If no tile is marked 'f', inMin is still 0xFFFF and both
    // contrasts stay too low for deep.
    deepShadow.contrastIn = (deepShadow.inMax + 0.0001f) / (deepShadow.inMin + 0.0001f);
    deepShadow.contrastOut = (deepShadow.outMax + 0.0001f) / (deepShadow.inMin + 0.0001f);
    deepShadow.deep = deepShadow.contrastIn >= 5 && deepShadow.contrastOut >= 8;
    if (Trace(kQNFDTraceMeasure)) {
        CLogger::Print(
            "DeepShadow: in:{min=%u max=%u} out:{max=%u} => contrast:{in=%.1f "
            "out=%.1f}: deep=%u\n",
            deepShadow.inMin, deepShadow.inMax, deepShadow.outMax, double(deepShadow.contrastIn),
            double(deepShadow.contrastOut), deepShadow.deep);
    }
}
