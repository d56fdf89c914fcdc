/*
 * Turns the network's signed 8-bit saliency tensor into a 0 to 255 map and, when the region search
 * is on, one box in map pixels. The map is filled twice: first with plain saliency for the search
 * to read, then with display values, so the search must run between the two passes. The search
 * starts from the previous frame's box or from the largest connected bright region, then moves the
 * box's edges by densities read from a summed-area table. The box that survives scoring is kept as
 * the next frame's starting point, and one work buffer sized at init serves all of this.
 */
#include "camera/faces/scene/AcSaliencyNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/core/log.h"

namespace {

// Marks a pixel without a label. Zero cannot serve, because it is the first label handed out;
// readers test for it with "label < capacity", so a capacity must not exceed 0xFFFF.
constexpr uint16_t kNoLabel = 0xFFFF;

size_t TableBytes(uint32_t w, uint32_t h) {
    return size_t{h + 1} * (w + 1) * sizeof(float);
}

// Two bytes of label per pixel, then 24 bytes for each possible label, one per four pixels: count
// 4, box 16, parent 4. A 76 x 56 map takes 8512 + 24 x 1064 = 34048 bytes.
size_t SearchBytes(uint32_t w, uint32_t h) {
    return 2 * size_t{w} * h + 24 * (size_t{w} * h / 4);
}

void Grow(AcRect& box, const AcRect& by) {
    // Both far edges are taken before x and y change, since they depend on the old origin.
    const float x1 = std::max(box.x + box.w, by.x + by.w);
    const float y1 = std::max(box.y + box.h, by.y + by.h);
    box.x = std::min(box.x, by.x);
    box.y = std::min(box.y, by.y);
    box.w = x1 - box.x;
    box.h = y1 - box.y;
}

uint8_t At(const BmBuffer& map, uint32_t r, uint32_t c) {
    return map.data[size_t{r} * map.stride + c];
}

// Sums over a rectangle of the summed-area table (`w1` = map width + 1 entries a row).
struct Table {
    const float* t;
    uint32_t w1;
    // Entry (r, c) holds the sum of all pixels above row r and left of column c, so four corners
    // give any rectangle. The rectangle must lie within the map, as nothing is checked here.
    double S(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        auto e = [this](uint32_t r, uint32_t c) { return double{t[size_t{r} * w1 + c]}; };
        return e(y + h, x + w) - e(y, x + w) - e(y + h, x) + e(y, x);
    }
};

// A value exactly on the dead band counts as inside it and gives 0.
int Sign(double v, double deadBand) {
    if (std::fabs(v) <= deadBand)
        return 0;
    return v > 0 ? 1 : -1;
}

}  // namespace

size_t AcSaliencyNode::WorkBytes(uint32_t w, uint32_t h) {
    return TableBytes(w, h) + SearchBytes(w, h);
}

AcSaliencyNode::~AcSaliencyNode() {
    AcFree(work_);
}

int32_t AcSaliencyNode::init(const AcSaliencyNodeConfig* config, AcNodeStateWords& state) {
    // The state is written only once the image is accepted and the buffer exists, so a refusal
    // leaves its tag and counter as they were. A ready node may be initialised again.
    if (state.version != 1) {
        KFX_ERROR_ALWAYS("Incorrect det node state version (%u vs %u)\n", state.version, 1u);
        return kAcBadState;
    }
    if (state.tag != kAcNodeCreated && state.tag != kAcNodeReady)
        return kAcBadArgument;
    const AcSaliencyNodeConfig& image = config ? *config : kAcSaliencyNodeConfigDefaultRawData;
    if (image.input.inputWidth == 0 || image.input.inputHeight == 0)
        return kAcBadArgument;
    // The result's map has rows of 80 bytes and 4480 bytes in all.
    if (image.mapWidth > kAcSaliencyMaxWidth || image.mapHeight > kAcSaliencyMaxHeight)
        return kAcBadArgument;
    config_ = image;
    AcFree(work_);
    workSize_ = WorkBytes(image.mapWidth, image.mapHeight);
    work_ = AcNewArray<uint8_t>(workSize_);
    if (work_ == nullptr)
        return kAcBadArgument;  // the heap is full
    state.tag = kAcNodeReady;
    state.frameCounter = kAcNodeFirstFrame;
    // Forgetting the old box makes the next search label the whole map, as its score of 0 rules it
    // out as a start. The region search stays off until it is switched on after init.
    previous_ = {};
    runObjectDetection_ = false;
    return kAcOk;
}

// The caller must have set the result's mapWidth and mapHeight, which the tensor has to match.
int32_t AcSaliencyNode::postProcessSaliency(const BmBuffer* views, uint32_t count,
                                            AcNodeStateWords&, AcResult& result) {
    result.salientCount = 0;
    if (views == nullptr || count == 0 || views[0].data == nullptr) {
        KFX_ERROR_ALWAYS("Missing saliency map output!\n");
        result.mapValid = 0;
        return kAcBadArgument;
    }
    const BmBuffer& out = views[0];
    if (out.width != result.mapWidth || out.height != result.mapHeight ||
        out.width > kAcSaliencyMaxWidth || out.height > kAcSaliencyMaxHeight) {
        KFX_ERROR_ALWAYS("Incorrectly sized saliency map output!\n");
        result.mapValid = 0;
        return kAcBadArgument;
    }
    const uint32_t w = out.width, h = out.height;
    // Reads the raw tensor rather than the result's map, so the second pass is unaffected by what
    // the first one wrote.
    auto value = [&](uint32_t r, uint32_t c) { return config_.mapScale * out.S8(r, c); };
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            const float v = value(r, c);
            // Negative saliency becomes 0 before the cast, which is undefined for negative results
            // below the byte's range. With a scale of 0.007647, a raw 118 gives 0.9023 and is
            // stored as 230.
            result.saliencyMap[r * kAcSaliencyMapStride + c] =
                v > 0.0f ? static_cast<uint8_t>(std::min(255.0f, v * 255.0f)) : 0;
        }
    result.mapStride = kAcSaliencyMapStride;
    result.mapValid = 1;

    // The status is not needed: a search that fails or finds nothing leaves salientCount at the 0
    // set on entry. mapValid must already be 1, because the search refuses a map not marked valid.
    if (runObjectDetection_) {
        const BmBuffer map{result.saliencyMap, h, w, kAcSaliencyMapStride, kBmTypeU8};
        convertSaliencyMapToBoundingBoxes(map, result, work_, workSize_, config_.regionThreshold,
                                          config_.edgeGrowFraction, config_.edgeMoveFraction,
                                          previous_, 50);
    }

    // For display: the floor shows as 0 and 1.0 as 255; pixels of the region strong enough to
    // count make its score.
    const float floor = config_.displayFloor;
    const AcObject& region = result.salient;
    uint32_t strong = 0;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            const float v = value(r, c);
            // A floor of 1.0 or more would divide by zero or flip the sign, so the map then
            // becomes a plain on/off picture.
            const float shown =
                floor < 1.0f ? (v - floor) / (1.0f - floor) : (v >= floor ? 1.f : 0.f);
            result.saliencyMap[r * kAcSaliencyMapStride + c] =
                static_cast<uint8_t>(255.0f * std::clamp(shown, 0.0f, 1.0f));
            const bool inside = result.salientCount == 1 && c >= region.x &&
                                c < region.x + region.w && r >= region.y && r < region.y + region.h;
            // Compares the undimmed saliency, not the display value, so the display floor has no
            // effect on the score.
            if (inside && v * 255.0f > config_.pixelThreshold)
                ++strong;
        }
    // Replaces the provisional score of 1 from the search. A box without a single strong pixel is
    // dropped, so a kept region has a nonzero score, which the next frame's search relies on.
    result.salient.score = strong;
    if (strong == 0 || result.salientCount == 0) {
        result.salientCount = 0;
        result.salient = {};
    }
    // Still in map pixels, as the next search needs it. With no region this stores an empty box.
    previous_ = result.salient;
    return kAcOk;
}

// Labels pixels above the threshold in one raster scan, joining left and upper neighbours but not
// diagonals, then folds joined labels together. The caller must fill `labels` with kNoLabel first;
// `box` is left untouched when no pixel qualifies.
void getLargestConnectedRegion(const BmBuffer& map, uint16_t* labels, uint32_t* counts,
                               AcRect* boxes, uint32_t* parents, uint32_t capacity,
                               uint8_t threshold, AcRect* box) {
    const uint32_t w = map.width, h = map.height;
    uint32_t opened = 0;
    auto label = [&](uint32_t r, uint32_t c) -> uint32_t { return labels[size_t{r} * w + c]; };
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            if (At(map, r, c) <= threshold)
                continue;
            const uint32_t left = c > 0 ? label(r, c - 1) : kNoLabel;
            const uint32_t up = r > 0 ? label(r - 1, c) : kNoLabel;
            const bool hasLeft = left < capacity, hasUp = up < capacity;
            uint32_t chosen;
            if (hasLeft || hasUp) {
                // The smaller neighbouring label wins and the larger one records it as parent.
                // With left 5 and up 2 the pixel gets 2 and parents[5] becomes 2.
                chosen = std::min(hasLeft ? left : capacity, hasUp ? up : capacity);
                for (uint32_t n : {left, up})
                    if (n < capacity && n > chosen && chosen < parents[n])
                        parents[n] = chosen;
            } else {
                // The search stops opening labels at its capacity.
                if (opened >= capacity)
                    continue;
                chosen = opened++;
                // A parent equal to the capacity marks a root, since it is above every label.
                parents[chosen] = capacity;
                counts[chosen] = 0;
                boxes[chosen] = {static_cast<float>(c), static_cast<float>(r), 1.0f, 1.0f};
            }
            labels[size_t{r} * w + c] = static_cast<uint16_t>(chosen);
            ++counts[chosen];
            Grow(boxes[chosen], {static_cast<float>(c), static_cast<float>(r), 1.0f, 1.0f});
        }
    uint32_t best = capacity;
    // Parents are always smaller than their children, so going downwards passes on a label's total
    // only after its own children have been added. Only roots compete for best, and on a tie the
    // later opened one stays.
    for (uint32_t l = opened; l-- > 0;) {
        if (parents[l] < l) {
            counts[parents[l]] += counts[l];
            Grow(boxes[parents[l]], boxes[l]);
        } else if (best == capacity || counts[l] > counts[best]) {
            best = l;
        }
    }
    if (best < capacity)
        *box = boxes[best];
}

// Picks the box that refinement starts from. An empty or all-zero map succeeds with `nothingFound`
// still true.
int32_t getInitialPos(const BmBuffer& map, const AcObject& previous, uint8_t* work, size_t workSize,
                      uint8_t regionThreshold, AcRect* box, bool* nothingFound) {
    *nothingFound = true;
    *box = {};
    const uint32_t w = map.width, h = map.height;
    if (w == 0 || h == 0)
        return kAcOk;
    uint8_t peak = 0, previousPeak = 0;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            const uint8_t v = At(map, r, c);
            peak = std::max(peak, v);
            if (c >= previous.x && c < previous.x + previous.w && r >= previous.y &&
                r < previous.y + previous.h)
                previousPeak = std::max(previousPeak, v);
        }
    if (peak == 0)
        return kAcOk;
    // The caller indexes its table with this box, so one reaching past the map cannot be reused.
    const bool inside = previous.x >= 0 && previous.y >= 0 && previous.x + previous.w <= w &&
                        previous.y + previous.h <= h;
    // The old box is kept while its brightest pixel exceeds half the frame's peak, halved as an
    // integer: for a peak of 231 it needs at least 116. This path needs no work memory.
    if (previousPeak > peak / 2 && previous.score != 0 && inside) {
        *box = {previous.x, previous.y, previous.w, previous.h};
        *nothingFound = false;
        return kAcOk;
    }
    if (work == nullptr || workSize < SearchBytes(w, h))
        return kAcNoRoom;
    // The order in the buffer is labels, counts, boxes, parents. For 76 x 56 they start at bytes
    // 0, 8512, 12768 and 29792, which must stay in step with SearchBytes.
    const uint32_t capacity = w * h / 4;
    uint16_t* labels = reinterpret_cast<uint16_t*>(work);
    uint8_t* rest = work + 2 * size_t{w} * h;
    uint32_t* counts = reinterpret_cast<uint32_t*>(rest);
    AcRect* boxes = reinterpret_cast<AcRect*>(rest + 4 * size_t{capacity});
    uint32_t* parents = reinterpret_cast<uint32_t*>(rest + 20 * size_t{capacity});
    std::fill(labels, labels + size_t{w} * h, kNoLabel);
    AcRect found{};
    getLargestConnectedRegion(map, labels, counts, boxes, parents, capacity, regionThreshold,
                              &found);
    // The box is still zero-sized if no pixel exceeded the threshold.
    if (found.w >= 1.1920929e-7f && found.h >= 1.1920929e-7f) {
        *box = found;
        *nothingFound = false;
    }
    return kAcOk;
}

// Writes the region only on success with something found; otherwise `salient` and `salientCount`
// keep what the caller put there. The table takes the front of `work` and the label search the
// rest.
int32_t convertSaliencyMapToBoundingBoxes(const BmBuffer& map, AcResult& result, uint8_t* work,
                                          size_t workSize, uint8_t regionThreshold, float grow,
                                          float move, const AcObject& previous, uint32_t rounds) {
    const uint32_t w = map.width, h = map.height;
    if (work == nullptr || workSize < TableBytes(w, h) || !result.mapValid ||
        w != result.mapWidth || h != result.mapHeight)
        return kAcBadArgument;
    std::memset(work, 0, workSize);
    AcRect start;
    bool nothing = true;
    const size_t tableBytes = TableBytes(w, h);
    const int32_t status = getInitialPos(map, previous, work + tableBytes, workSize - tableBytes,
                                         regionThreshold, &start, &nothing);
    if (status != kAcOk)
        return status;
    if (nothing)
        return kAcOk;

    float* t = reinterpret_cast<float*>(work);
    // The loop below never writes row 0 or column 0, yet reads row 0 and the sums read both, so
    // they must be zero.
    std::memset(work, 0, tableBytes);
    for (uint32_t r = 0; r < h; ++r) {
        double row = 0.0;
        for (uint32_t c = 0; c < w; ++c) {
            const double v = At(map, r, c) / 255.0;
            // Squaring favours bright pixels: one at half brightness weighs a quarter of a full
            // one.
            row += v * v;
            t[size_t{r + 1} * (w + 1) + c + 1] =
                static_cast<float>(t[size_t{r} * (w + 1) + c + 1] + row);
        }
    }
    const Table table{t, w + 1};
    uint32_t x = static_cast<uint32_t>(start.x), y = static_cast<uint32_t>(start.y);
    uint32_t bw = static_cast<uint32_t>(start.w), bh = static_cast<uint32_t>(start.h);
    for (uint32_t round = 0; round < rounds && bw > 0 && bh > 0; ++round) {
        // Each round compares the one-pixel strip along every edge with a fraction of the box's
        // mean density. A denser strip moves its edge out by one pixel, a sparser one moves it in.
        // All four are judged on the same box before any edge moves.
        const double mean = table.S(x, y, bw, bh) / (static_cast<double>(bw) * bh);
        const double g = grow * mean, deadBand = move * mean;
        const int left = Sign(table.S(x, y, 1, bh) / bh - g, deadBand);
        const int top = Sign(table.S(x, y, bw, 1) / bw - g, deadBand);
        const int right = Sign(table.S(x + bw - 1, y, 1, bh) / bh - g, deadBand);
        const int bottom = Sign(table.S(x, y + bh - 1, bw, 1) / bw - g, deadBand);
        // Signed 64-bit arithmetic lets an edge at 0 step to -1 and be clamped instead of
        // wrapping. A box at x 20 and 10 wide, growing both ways, gets nx 19 and nr 31, so its
        // width becomes 12.
        const int64_t nx = std::max<int64_t>(0, int64_t{x} - left);
        const int64_t ny = std::max<int64_t>(0, int64_t{y} - top);
        const int64_t nr = std::min<int64_t>(w, int64_t{x} + bw + right);
        const int64_t nb = std::min<int64_t>(h, int64_t{y} + bh + bottom);
        // A box that would vanish keeps its last size.
        if (nr <= nx || nb <= ny)
            break;
        x = static_cast<uint32_t>(nx);
        y = static_cast<uint32_t>(ny);
        bw = static_cast<uint32_t>(nr - nx);
        bh = static_cast<uint32_t>(nb - ny);
    }
    result.salient = {};
    result.salient.category = 6;
    result.salient.x = static_cast<float>(x);
    result.salient.y = static_cast<float>(y);
    result.salient.w = static_cast<float>(bw);
    result.salient.h = static_cast<float>(bh);
    // A placeholder that postProcessSaliency overwrites with the count of strong pixels.
    result.salient.score = 1;
    result.salientCount = 1;
    return kAcOk;
}
