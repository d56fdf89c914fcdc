/*
 * Carries a table of tracks from one frame to the next. On a detector frame it builds a square
 * cost matrix from box overlap, solves it for the cheapest pairing, and then refreshes or ages the
 * tracks by the result. Detections left over pass through overlap tests before they become tracks,
 * and lost tracks are removed just before the new ones are appended. The steps share one work
 * area, so the costs needed after the assignment are kept in a copy there. The order of the steps
 * matters: matched boxes must be up to date before candidates are compared with them.
 */
#include "camera/faces/scene/ac_track_association.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "camera/faces/detect/dense_kernels.h"

namespace {

constexpr float kZero = 1e-6f;
// Rounds of reduction before the search completes what is open: a bound that real matrices of
// at most ten rows never reach, kept so that rounding cannot loop for ever.
constexpr uint32_t kMaxRounds = 200;
// Depth-first search steps before the open columns are filled in order.
constexpr uint32_t kMaxSearchSteps = 100000;

AcDetRect Rect(const AcFace& f) {
    AcDetRect r{};
    r.x0 = f.x;
    r.y0 = f.y;
    r.x1 = f.x + f.w;
    r.y1 = f.y + f.h;
    r.classId = f.category;
    r.score = static_cast<float>(f.score);
    return r;
}

// Works on the n x n corner of the shared work area, whose reduced matrix the caller fills first.
// Assign keeps rowOfColumn and columnOfRow as inverses of each other, with -1 for open, and code
// that undoes a pair must clear both.
class Munkres {
public:
    Munkres(uint32_t n, AcTrkAssocWork& w) : n_(n), w_(w) {}

    bool Zero(uint32_t i, uint32_t j) const { return w_.reduced[i][j] <= kZero; }
    // Crossed marks matter just while zeros are being assigned. Search tests Zero and the open
    // rows instead, so it may also use a zero that was crossed out.
    bool FreeZero(uint32_t i, uint32_t j) const {
        return Zero(i, j) && !w_.crossed[i][j] && w_.columnOfRow[i] < 0 && w_.rowOfColumn[j] < 0;
    }

    // Taking a constant off a whole column or row changes every full assignment by the same total,
    // so the cheapest one stays the cheapest. Afterwards the entries are not negative and each
    // column and row holds a zero.
    void Reduce() {
        for (uint32_t j = 0; j < n_; ++j) {
            float m = w_.reduced[0][j];
            for (uint32_t i = 1; i < n_; ++i)
                m = std::min(m, w_.reduced[i][j]);
            for (uint32_t i = 0; i < n_; ++i)
                w_.reduced[i][j] -= m;
        }
        for (uint32_t i = 0; i < n_; ++i) {
            const float m = *std::min_element(w_.reduced[i], w_.reduced[i] + n_);
            if (m > 0.0f)
                for (uint32_t j = 0; j < n_; ++j)
                    w_.reduced[i][j] -= m;
        }
    }

    void Assign(uint32_t i, uint32_t j) {
        w_.columnOfRow[i] = static_cast<int32_t>(j);
        w_.rowOfColumn[j] = static_cast<int32_t>(i);
    }

    // Single-zero rows, then single-zero columns, until neither is left; then every row still
    // open takes its first free zero. Returns nothing; the assignment is in the work area.
    void AssignZeros() {
        // The entries are single bytes, so sizeof is also their count. Each round starts from an
        // empty assignment because Shift may have moved the zeros.
        std::fill(&w_.crossed[0][0], &w_.crossed[0][0] + sizeof(w_.crossed), uint8_t{0});
        std::fill(w_.rowOfColumn, w_.rowOfColumn + kAcAssocMaxSide, -1);
        std::fill(w_.columnOfRow, w_.columnOfRow + kAcAssocMaxSide, -1);
        std::fill(w_.filledByRow, w_.filledByRow + kAcAssocMaxSide, uint8_t{0});
        for (bool progress = true; progress;) {
            progress = false;
            for (uint32_t i = 0; i < n_; ++i) {
                int32_t only = SingleFreeZero(i, true);
                if (only < 0)
                    continue;
                const uint32_t j = static_cast<uint32_t>(only);
                Assign(i, j);
                // The other zeros of this column can no longer be used. Crossing them out may
                // leave another row with a single free zero, which is why the passes repeat until
                // neither makes progress.
                for (uint32_t k = 0; k < n_; ++k)
                    if (k != i && Zero(k, j))
                        w_.crossed[k][j] = 1;
                progress = true;
            }
            for (uint32_t j = 0; j < n_; ++j) {
                int32_t only = SingleFreeZero(j, false);
                if (only < 0)
                    continue;
                const uint32_t i = static_cast<uint32_t>(only);
                Assign(i, j);
                for (uint32_t l = 0; l < n_; ++l)
                    if (l != j && Zero(i, l))
                        w_.crossed[i][l] = 1;
                progress = true;
            }
        }
        for (uint32_t i = 0; i < n_; ++i) {
            if (w_.columnOfRow[i] >= 0)
                continue;
            for (uint32_t j = 0; j < n_; ++j) {
                if (!FreeZero(i, j))
                    continue;
                Assign(i, j);
                // This choice was one of several, not forced. The mark lets ReopenRowFills undo it
                // later and hand the column to the search.
                w_.filledByRow[j] = 1;
                for (uint32_t k = 0; k < n_; ++k) {
                    if (k != j && Zero(i, k))
                        w_.crossed[i][k] = 1;
                    if (k != i && Zero(k, j))
                        w_.crossed[k][j] = 1;
                }
                break;
            }
        }
    }

    // The index of the one free zero of row (or column) `line`, else -1.
    int32_t SingleFreeZero(uint32_t line, bool row) const {
        if (row ? w_.columnOfRow[line] >= 0 : w_.rowOfColumn[line] >= 0)
            return -1;
        int32_t found = -1;
        for (uint32_t o = 0; o < n_; ++o) {
            if (!(row ? FreeZero(line, o) : FreeZero(o, line)))
                continue;
            if (found >= 0)
                return -1;
            found = static_cast<int32_t>(o);
        }
        return found;
    }

    // Marks rows and columns for the fewest lines through every zero; returns the line count.
    uint32_t Cover() {
        // Starts from the rows without a column. A marked row marks the columns of its zeros, and
        // a marked column marks the row assigned to it, until nothing changes. The lines are the
        // unmarked rows and the marked columns. With every row assigned nothing gets marked, and
        // the count is n.
        for (uint32_t i = 0; i < n_; ++i) {
            w_.markedRow[i] = w_.columnOfRow[i] < 0;
            w_.markedColumn[i] = 0;
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (uint32_t i = 0; i < n_; ++i)
                for (uint32_t j = 0; j < n_; ++j)
                    if (w_.markedRow[i] && !w_.markedColumn[j] && Zero(i, j)) {
                        w_.markedColumn[j] = 1;
                        changed = true;
                    }
            for (uint32_t j = 0; j < n_; ++j) {
                const int32_t r = w_.rowOfColumn[j];
                if (w_.markedColumn[j] && r >= 0 && !w_.markedRow[r]) {
                    w_.markedRow[r] = 1;
                    changed = true;
                }
            }
        }
        uint32_t lines = 0;
        for (uint32_t i = 0; i < n_; ++i)
            lines += (w_.markedRow[i] ? 0u : 1u) + (w_.markedColumn[i] ? 1u : 0u);
        return lines;
    }

    // Subtracts the smallest uncovered value from the uncovered entries and adds it where two
    // lines cross; false when nothing uncovered is left to subtract.
    bool Shift() {
        // Uncovered means a marked row and an unmarked column. With a smallest uncovered value of
        // 0.3, an uncovered 0.5 becomes 0.2, a zero where two lines cross becomes 0.3, and entries
        // under one line stay. Every full assignment changes by the same total, so their ranking
        // holds.
        float m = FLT_MAX;
        for (uint32_t i = 0; i < n_; ++i)
            for (uint32_t j = 0; j < n_; ++j)
                if (w_.markedRow[i] && !w_.markedColumn[j] && w_.reduced[i][j] > kZero)
                    m = std::min(m, w_.reduced[i][j]);
        if (m == FLT_MAX)
            return false;
        for (uint32_t i = 0; i < n_; ++i)
            for (uint32_t j = 0; j < n_; ++j) {
                if (w_.markedRow[i] && !w_.markedColumn[j])
                    w_.reduced[i][j] = std::max(0.0f, w_.reduced[i][j] - m);
                else if (!w_.markedRow[i] && w_.markedColumn[j])
                    w_.reduced[i][j] += m;
            }
        return true;
    }

    // Undoes the choices AssignZeros made among several zeros and keeps the forced ones, so that
    // Search can settle the former with backtracking. The row entry is cleared first because its
    // index is read from the column entry.
    void ReopenRowFills() {
        for (uint32_t j = 0; j < n_; ++j)
            if (w_.filledByRow[j] && w_.rowOfColumn[j] >= 0) {
                w_.columnOfRow[w_.rowOfColumn[j]] = -1;
                w_.rowOfColumn[j] = -1;
            }
    }

    // Completes the open columns by a depth-first search over their free zero rows, columns in
    // order, backtracking where a column finds none. Returns the steps taken.
    uint32_t Search() {
        uint32_t open = 0;
        for (uint32_t j = 0; j < n_; ++j)
            if (w_.rowOfColumn[j] < 0)
                w_.openColumn[open++] = static_cast<uint8_t>(j);
        // Counts each row looked at, not each placement. For a 3 x 3 matrix of zeros the columns
        // look at one, two and three rows, which makes six steps and pairs row and column in
        // order.
        uint32_t steps = 0;
        int32_t level = 0;
        if (open > 0)
            w_.searchRow[0] = 0;
        // The level is the position in the list of open columns. It reaches the count when all are
        // placed and falls to -1 when no completion exists. The step limit is tested between
        // columns, so a scan that has begun still runs to its end.
        while (level >= 0 && static_cast<uint32_t>(level) < open && steps < kMaxSearchSteps) {
            const uint32_t j = w_.openColumn[level];
            bool placed = false;
            for (uint32_t i = w_.searchRow[level]; i < n_; ++i) {
                ++steps;
                if (w_.columnOfRow[i] < 0 && Zero(i, j)) {
                    Assign(i, j);
                    // Remembers the row after this one, so that a return to this column goes on
                    // from there and does not try the same row again.
                    w_.searchRow[level] = static_cast<uint8_t>(i + 1);
                    placed = true;
                    break;
                }
            }
            if (placed) {
                if (++level < static_cast<int32_t>(open))
                    w_.searchRow[level] = 0;
                continue;
            }
            // Back to the previous column, which frees its row and tries its next one.
            --level;
            if (level >= 0) {
                const uint32_t back = w_.openColumn[level];
                w_.columnOfRow[w_.rowOfColumn[back]] = -1;
                w_.rowOfColumn[back] = -1;
            }
        }
        // A search that found no completion leaves the open columns to the free rows in order,
        // so that the answer is always a full assignment.
        for (uint32_t j = 0, i = 0; j < n_; ++j) {
            if (w_.rowOfColumn[j] >= 0)
                continue;
            while (w_.columnOfRow[i] >= 0)
                ++i;
            Assign(i, j);
        }
        return steps;
    }

private:
    uint32_t n_;
    AcTrkAssocWork& w_;
};

uint32_t MissLimit(const AcTrkObjectAssocParams& p, const AcTrkObject& t) {
    return p.maxMisses[AcTrkCategorySet(t.face.category)];
}

// An unmatched track on a detector frame: one miss more, kept while below its limit.
void Age(AcTrkObject& t, const AcTrkObjectAssocParams& p) {
    // With a limit of 4, a track stays unmatched for misses 1 to 3 and is lost at the fourth.
    ++t.assocMisses;
    t.status = t.assocMisses < MissLimit(p, t) ? kAcTrkUnmatched : kAcTrkLost;
}

// Clears the whole record first, so a reused place in the array carries nothing over and the miss
// count starts at zero. The caller chooses the age: 0 when the frame's final ageing step still
// follows, 1 when it returns before that step.
void StartTrack(AcTrkObject& t, const AcFace& det, uint32_t id, uint32_t slot, const AcRect& region,
                float ratio, uint32_t age) {
    std::memset(&t, 0, sizeof(t));
    t.face = det;
    t.face.id = id;
    t.age = age;
    t.exemplar = region;
    t.contextRatio = ratio;
    t.status = kAcTrkNormal;
    t.slot = slot;
    t.bestConfidence = -FLT_MAX;
    t.referenceKl = -1.0f;
}

// Gives 0 for full overlap and 1 for a pair that should not match. Two faces are compared by the
// intersection over the smaller box, so a 20 x 20 face inside a 40 x 40 one costs 0, where IoU
// would give 0.75. Other pairs use IoU, and different categories must exceed crossCategoryIou to
// count at all. Boxes of almost no area cost 1, which avoids the division.
float FaceCost(const AcFace& track, const AcFace& det, const AcTrkObjectAssocParams& p) {
    const AcDetRect a = Rect(track);
    const AcDetRect b = Rect(det);
    const float iou = AcRectIou(a, b);
    if (track.category != 0)
        return (track.category == det.category || iou > p.crossCategoryIou) ? 1.0f - iou : 1.0f;
    if (det.category != 0)
        return iou > p.crossCategoryIou ? 1.0f - iou : 1.0f;
    const float smaller = std::min(AcRectArea(a), AcRectArea(b));
    return smaller < kAcEpsilon ? 1.0f : 1.0f - AcRectIntersection(a, b) / smaller;
}

void BuildCosts(const AcTrkObject* tracks, uint32_t n, const AcFace* dets, uint32_t k,
                uint32_t side, const AcTrkObjectAssocParams& p, AcTrkAssocWork& w) {
    // Cells beyond the real tracks or detections are padding that makes the matrix square. Every
    // full assignment uses the same number of them, so they do not sway the pairing: two tracks
    // and five detections leave three padded rows, which add 6.0 in any case.
    for (uint32_t i = 0; i < side; ++i)
        for (uint32_t j = 0; j < side; ++j)
            w.cost[i][j] = (i < n && j < k) ? FaceCost(tracks[i].face, dets[j], p) : 2.0f;
    // A face track that meets several faces, one of them stronger than the weakest score, is not
    // paired with a face of that weakest score.
    for (uint32_t i = 0; i < n; ++i) {
        if (tracks[i].face.category != 0)
            continue;
        uint32_t met = 0;
        bool stronger = false;
        for (uint32_t j = 0; j < k; ++j)
            if (dets[j].category == 0 && w.cost[i][j] < 1.0f) {
                ++met;
                stronger |= dets[j].score > 1;
            }
        // If a track meets faces of scores 1 and 700, the first is raised to cost 1.0, which is an
        // overlap of zero, and the second wins even when it fits less well.
        if (met > 1 && stronger)
            for (uint32_t j = 0; j < k; ++j)
                if (dets[j].category == 0 && dets[j].score == 1)
                    w.cost[i][j] = 1.0f;
    }
    std::memcpy(w.costCopy, w.cost, sizeof(w.cost));
}

// A miss count of zero is also how Reorder recognises a matched track, so it must be cleared here.
void Match(AcTrkObject& t, const AcFace& det, float gate, const AcTrkObjectAssocParams& p) {
    t.assocMisses = 0;
    if (p.smoothEnable) {
        const float oldW = t.face.w;
        const float oldH = t.face.h;
        const uint32_t id = t.face.id;
        t.face = det;
        t.face.id = id;
        // The size is a blend of old and new, while the centre comes from the detection alone.
        // With sizeSmoothing 0.5, an old width of 40 and a detection 60 wide at x = 100, the width
        // becomes 50 and x becomes 100 + 30 - 25 = 105.
        t.face.w = p.sizeSmoothing * oldW + (1.0f - p.sizeSmoothing) * det.w;
        t.face.h = p.sizeSmoothing * oldH + (1.0f - p.sizeSmoothing) * det.h;
        t.face.x = det.x + det.w / 2.0f - t.face.w / 2.0f;
        t.face.y = det.y + det.h / 2.0f - t.face.h / 2.0f;
        t.face.updated = 1;
    }
    // A track can be matched and still be lost when its new box has no valid region. The test
    // writes its outputs just on success, so the old exemplar stays in that case.
    if (!acTrkRegionTest(t.face, gate, p, &t.exemplar, &t.contextRatio))
        t.status = kAcTrkLost;
}

// Compares the first word, the miss count, and reverses the sign for descending order. Comparing
// instead of subtracting avoids unsigned wrap.
int ByMissesDescending(const void* a, const void* b) {
    const uint32_t x = static_cast<const uint32_t*>(a)[0];
    const uint32_t y = static_cast<const uint32_t*>(b)[0];
    return x < y ? 1 : (x > y ? -1 : 0);
}

// Marks the unmatched tracks with the most misses lost until `excess` places are free; returns
// what is still in excess (matched tracks are never dropped for room).
uint32_t MakeRoom(AcTrkObject* tracks, uint32_t n, uint32_t excess) {
    uint32_t order[kAcAssocMaxSide][2];
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (tracks[i].status == kAcTrkUnmatched) {
            order[count][0] = tracks[i].assocMisses;
            order[count][1] = i;
            ++count;
        }
    if (count > 1)
        bmHeapsort(order, count, sizeof(order[0]), ByMissesDescending);
    for (uint32_t c = 0; c < count && excess > 0; ++c, --excess)
        tracks[order[c][1]].status = kAcTrkLost;
    return excess;
}

// Closes the gaps in place and keeps the order. The write position never passes the read position,
// so no track is overwritten before it is read.
uint32_t RemoveLost(AcTrkObject* tracks, uint32_t n) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (tracks[i].status != kAcTrkLost) {
            if (kept != i)
                std::memcpy(&tracks[kept], &tracks[i], sizeof(AcTrkObject));
            ++kept;
        }
    return kept;
}

// Returns the smallest slot no track holds, for example 1 when 0 and 2 are taken. The loop ends
// because n tracks can hold at most n slots.
uint32_t FreeSlot(const AcTrkObject* tracks, uint32_t n) {
    for (uint32_t s = 0;; ++s) {
        bool used = false;
        for (uint32_t i = 0; i < n; ++i)
            used |= tracks[i].slot == s;
        if (!used)
            return s;
    }
}

// New tracks (from `firstNew` on) first, then the matched tracks, then the others, each group in
// its order, by rotations in place. Returns the matched group's size.
uint32_t Reorder(AcTrkObject* tracks, uint32_t n, uint32_t firstNew) {
    auto group = [firstNew, tracks](uint32_t i) {
        return i >= firstNew ? 0 : (tracks[i].assocMisses == 0 ? 1 : 2);
    };
    uint8_t key[kAcAssocMaxSide];
    uint32_t matched = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The group depends on the position in the array, so all keys are taken before anything
        // moves and are then rotated along with the tracks. Keys 2 1 0 become 1 2 0 and then 0 1
        // 2.
        key[i] = static_cast<uint8_t>(group(i));
        matched += key[i] == 1;
    }
    // Insertion by rotation keeps each group's order.
    for (uint32_t i = 1; i < n; ++i) {
        uint32_t at = i;
        while (at > 0 && key[at - 1] > key[i])
            --at;
        if (at == i)
            continue;
        std::rotate(tracks + at, tracks + i, tracks + i + 1);
        std::rotate(key + at, key + i, key + i + 1);
    }
    return matched;
}

}  // namespace

// An n of 1 needs no search and leaves the work area untouched, and an n of 0 writes no
// assignment. The cost matrix is copied before it is reduced, so the caller's values stay as they
// are.
int32_t bmMunkres(const float* cost, uint32_t n, AcTrkAssocWork& work, int32_t* assignment,
                  uint32_t* searchSteps) {
    if (cost == nullptr || assignment == nullptr || n > kAcAssocMaxSide)
        return kAcBadArgument;
    uint32_t steps = 0;
    if (n == 1)
        assignment[0] = 0;
    if (n > 1) {
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                work.reduced[i][j] = cost[i * n + j];
        Munkres m(n, work);
        m.Reduce();
        for (uint32_t round = 0; round < kMaxRounds; ++round) {
            m.AssignZeros();
            // Fewer than n lines through all zeros prove that the zeros cannot hold a full
            // assignment yet, so the matrix is shifted and a new round begins. Otherwise the
            // unforced choices are reopened for the search below.
            if (m.Cover() >= n) {
                m.ReopenRowFills();
                break;
            }
            if (!m.Shift())
                break;
        }
        steps = m.Search();
        for (uint32_t j = 0; j < n; ++j)
            assignment[j] = work.rowOfColumn[j];
    }
    if (searchSteps)
        *searchSteps = steps;
    return kAcOk;
}

bool acTrkRegionTest(const AcFace& box, float gate, const AcTrkObjectAssocParams& p, AcRect* region,
                     float* contextRatio) {
    const float w = box.w;
    const float h = box.h;
    const float cx = box.x + w / 2.0f;
    const float cy = box.y + h / 2.0f;
    // The side of the largest square centred on the box that does not cross x = 0 or y = 0, held
    // to the gate. For a 40 x 60 box at (200, 200) and a gate of 1000 it is 2 * 220 = 440.
    const float t = std::min(gate, 2.0f * std::min(cx, cy));
    if (t < p.minBorderRatio * std::min(w, h))
        return false;
    const float u = w + h;
    // With contextAmount 0.5 a 40 x 60 box has u = 100 and c = 50, and its side is the root of 90
    // * 110, about 99.5.
    const float c = p.contextAmount * u;
    float context = c;
    float side = std::sqrt((w + c) * (h + c));
    if (t < side) {
        // The largest context whose square still fits in t.
        const float disc = u * u - 4.0f * (w * h - t * t);
        // Solves (w + x)(h + x) = t * t for x. The result is negative when t is smaller than the
        // box: for 40 x 40 and t = 30 the root is 60, the context -10 and the side 30.
        if (disc < -0.01f)
            return false;
        const float root = std::sqrt(std::max(disc, 0.0f));
        const float smaller = (root - u) / 2.0f;
        context = smaller < c ? smaller : (-u - root) / 2.0f;
        if (w + context < 0.01f || h + context < 0.01f)
            return false;
        side = std::sqrt((w + context) * (h + context));
    }
    *region = {std::max(0.0f, cx - side / 2.0f), std::max(0.0f, cy - side / 2.0f), side, side};
    *contextRatio = u > 0.0f ? context / u : 0.0f;
    return true;
}

uint32_t acTrkObjectAssocTrkDet(AcTrkObject* tracks, uint32_t n, uint32_t capacity,
                                const AcFace* detections, uint32_t k,
                                const AcTrkObjectAssocParams& p, float gate, uint32_t* newCount,
                                uint32_t* matchedCount, uint32_t* nextId, AcTrkAssocWork& w) {
    std::memset(&w, 0, sizeof(w));
    // These limits keep tracks and detections within the ten rows and columns of the work area.
    // Detections past the tenth are ignored.
    capacity = std::min(capacity, kAcTrkMaxObjects);
    n = std::min(n, capacity);
    k = detections ? std::min(k, kAcAssocMaxSide) : 0;
    *newCount = 0;
    *matchedCount = 0;
    AcRect region;
    float ratio;

    // With no tracks there is nothing to pair, so each usable detection starts one. Its index
    // serves as the slot, which is unique because the table is empty.
    if (n == 0) {
        for (uint32_t j = 0; j < k && n < capacity; ++j)
            if (detections[j].score != 1 &&
                acTrkRegionTest(detections[j], gate, p, &region, &ratio))
                StartTrack(tracks[n++], detections[j], (*nextId)++, j, region, ratio, 1);
        *newCount = n;
        return n;
    }

    // A non-null pointer with no detections is a detector frame that found nothing and costs each
    // track a miss. A null pointer leaves the miss counts alone. Lost tracks stay in the array
    // here, and the returned count includes them.
    if (k == 0) {
        for (uint32_t i = 0; i < n; ++i) {
            AcTrkObject& t = tracks[i];
            t.face.updated = 0;
            if (detections)
                ++t.assocMisses;
            t.status = t.assocMisses < MissLimit(p, t) ? kAcTrkUnmatched : kAcTrkLost;
        }
        return n;
    }

    const uint32_t side = std::max(n, k);
    BuildCosts(tracks, n, detections, k, side, p, w);
    // bmMunkres reads rows of exactly `side` values, while the work area's rows are always ten
    // wide, so the used corner is packed first.
    float dense[kAcAssocMaxSide * kAcAssocMaxSide];
    for (uint32_t i = 0; i < side; ++i)
        std::memcpy(dense + i * side, w.cost[i], side * sizeof(float));
    bmMunkres(dense, side, w, w.assignment, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        tracks[i].status = kAcTrkNormal;
        tracks[i].face.updated = 0;
    }
    uint32_t candidates = 0;
    // Keeps the detection's index with its box, because later steps drop candidates and the
    // position in the list then no longer tells which detection it was.
    auto candidate = [&](uint32_t j) {
        if (acTrkRegionTest(detections[j], gate, p, &region, &ratio)) {
            w.candidates[candidates] = Rect(detections[j]);
            w.candidates[candidates].mergeCount = j;
            ++candidates;
        }
    };
    // Each real track is the row of exactly one column, so it is either matched or aged, once. A
    // pair below matchMinOverlap is split: the detection becomes a candidate and the track ages. A
    // padded row leaves its detection as a candidate, and a padded column ages its track.
    for (uint32_t j = 0; j < side; ++j) {
        const uint32_t row = static_cast<uint32_t>(w.assignment[j]);
        bool matched = false;
        if (j < k) {
            if (row < n && 1.0f - w.costCopy[row][j] >= p.matchMinOverlap) {
                Match(tracks[row], detections[j], gate, p);
                matched = true;
            } else {
                candidate(j);
            }
        }
        if (row < n && !matched)
            Age(tracks[row], p);
    }

    // New tracks: not of the weakest score, over no current track, and not overlapping each other.
    uint32_t kept = 0;
    // Runs after all matches, so candidates are compared with the refreshed boxes. Lost tracks do
    // not block a new one.
    for (uint32_t c = 0; c < candidates; ++c) {
        const AcFace& det = detections[w.candidates[c].mergeCount];
        bool over = det.score == 1;
        for (uint32_t i = 0; i < n && !over; ++i)
            over = tracks[i].status != kAcTrkLost &&
                   AcRectIou(Rect(tracks[i].face), w.candidates[c]) > p.newTrackOverlap;
        if (!over)
            w.candidates[kept++] = w.candidates[c];
    }
    candidates = acRemoveOverlapBoxes(w.candidates, kept, p.newTrackOverlap, w.candidateFlags,
                                      kAcAssocMaxSide);

    uint32_t lost = 0;
    for (uint32_t i = 0; i < n; ++i)
        lost += tracks[i].status == kAcTrkLost;
    // Lost tracks already count as free places. With ten tracks, none lost, one candidate and a
    // capacity of ten, one place is missing and MakeRoom looks for an unmatched track to give up.
    if (n - lost + candidates > capacity) {
        const uint32_t still = MakeRoom(tracks, n, n - lost + candidates - capacity);
        // With only matched tracks left the newest candidates find no room.
        candidates -= std::min(still, candidates);
    }

    // Must follow MakeRoom, whose marks it acts on, and come before the new tracks, which are
    // written right behind the ones that stay.
    const uint32_t old = RemoveLost(tracks, n);
    n = old;
    for (uint32_t c = 0; c < candidates; ++c) {
        const AcFace& det = detections[w.candidates[c].mergeCount];
        // The candidate list holds no region, so it is computed again. The same box and gate
        // passed this test when the candidate was listed.
        acTrkRegionTest(det, gate, p, &region, &ratio);
        const uint32_t slot = FreeSlot(tracks, n);
        StartTrack(tracks[n], det, (*nextId)++, slot, region, ratio, 0);
        ++n;
    }
    *newCount = candidates;
    *matchedCount = Reorder(tracks, n, old);
    // Raises new tracks from 0 to 1 and stops at the largest value instead of wrapping to 0.
    for (uint32_t i = 0; i < n; ++i)
        if (tracks[i].age != UINT32_MAX)
            ++tracks[i].age;
    return n;
}
