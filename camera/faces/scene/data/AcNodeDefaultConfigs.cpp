// The nodes' built-in configuration images, constant from the start.
//
// SYNTHETIC: the detector's 42 dequantisation scales and the names of its class, roll, yaw and
// coarser objectness outputs come with the trained network, which is not here; they are made up
// (one scale of 1/16 for every output, names of the network's pattern). The object-detection
// network's image is of an older layout that the detector refuses; only its version text is
// known. Every other value is the networks' own.

#include <initializer_list>
#include <type_traits>

#include "camera/faces/scene/AcAttrNode.h"
#include "camera/faces/scene/AcDetNodeConfig.h"
#include "camera/faces/scene/AcTrkNodeConfig.h"

namespace {

// Copies characters from `at` on and stops one short of `size`, so longer text is cut silently and
// the last byte is never touched. It writes no terminator itself: the target must already be
// zeroed, as the builders' `{}` initialisers make it. A 32-byte name holds at most 31 characters.
constexpr void Text(char* to, uint32_t size, const char* text, uint32_t at = 0) {
    for (uint32_t i = 0; text[i] != 0 && at + 1 < size; ++i)
        to[at++] = text[i];
}

// There is no bound here. The scan ends because `Text` leaves the last byte of a zeroed array
// alone.
constexpr uint32_t Length(const char* to) {
    uint32_t n = 0;
    while (to[n] != 0)
        ++n;
    return n;
}

constexpr void Append(char* to, uint32_t size, const char* text) {
    Text(to, size, text, Length(to));
}

// Digits come out lowest first and are then turned round: 10 is collected as '0', '1' and appended
// as "10". The `do` loop makes 0 give one digit, and 11 bytes hold the ten digits of the largest
// uint32_t and a terminator.
constexpr void AppendNumber(char* to, uint32_t size, uint32_t v) {
    char digits[11] = {};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    char text[11] = {};
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    Append(to, size, text);
}

// `type_identity_t` keeps the list out of deduction, so T comes from the array alone and the
// listed constants convert to it. Values beyond N are dropped, and a short list leaves the
// remaining elements as they were.
template <typename T, uint32_t N>
constexpr void Copy(T (&to)[N], std::type_identity_t<std::initializer_list<T>> from) {
    uint32_t i = 0;
    for (const T& v : from)
        if (i < N)
            to[i++] = v;
}

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt3 = 1.7320508075688772;

constexpr AcDetNodeConfig BuildFaceConfig() {
    // Zeroing everything first is required: the text helpers rely on it for terminators, and
    // fields or array tails not set below read as 0.
    AcDetNodeConfig c{};
    Text(c.version, 20, "8.7.2");
    // Height precedes width. The first feature map, 76 x 56, is this input divided by 8.
    c.input = {448, 608, 4, 1, 1.0f, 0};
    c.numClasses = 7;
    c.maxDetections = 10;
    c.unread[0] = 0.2f;
    c.unread[1] = 0.55f;
    c.mergeDistanceLimit = 0.6f;
    c.mergeDistanceWeight = 1.0f;
    c.nmsIouThreshold = 0.5f;
    c.crossClassIouThreshold = 0.8f;
    c.smallRectCoverage = 0.55f;
    c.smallRectAreaRatio = 0.8f;
    c.lowMergeIouThreshold = 0.3f;
    c.lowMergeCountGap = 5;
    c.lowMergeCountMin = 10;
    c.crowdCandidateIndex = 500;
    c.crowdScoreThreshold = 0.4f;
    c.numScales = 6;
    Copy(c.featureWidth, {76, 38, 19, 10, 8, 6});
    Copy(c.featureHeight, {56, 28, 14, 7, 5, 3});
    // The last three grids share a stride of 64, but each has two cells fewer per axis than the
    // one before and starts one stride further in: 31.5, 95.5, 159.5 across and 63.5, 127.5, 191.5
    // down.
    Copy(c.anchorOffsetX, {7.5f, 15.5f, 31.5f, 31.5f, 95.5f, 159.5f});
    Copy(c.anchorOffsetY, {7.5f, 15.5f, 31.5f, 63.5f, 127.5f, 191.5f});
    Copy(c.anchorStride, {8.0f, 16.0f, 32.0f, 64.0f, 64.0f, 64.0f});
    Copy(c.anchorsPerLocation, {10, 10, 10, 10, 10, 5});
    const double bases[6][2] = {{17.92, 26.88},  {40.32, 60.11},  {89.6, 126.71},
                                {179.2, 219.47}, {268.8, 329.21}, {403.2, 0.0}};
    // Per base b: b x b, b/r2 x b r2, b r2 x b/r2, b r3 x b/r3, b/r3 x b r3.
    const double aspect[5][2] = {{1, 1},
                                 {1 / kSqrt2, kSqrt2},
                                 {kSqrt2, 1 / kSqrt2},
                                 {kSqrt3, 1 / kSqrt3},
                                 {1 / kSqrt3, kSqrt3}};
    // `a / 5` picks the base and `a % 5` the aspect. Scale 0, anchor 6 takes base 26.88 and the
    // second aspect, about 19.01 x 38.01. Each aspect pair multiplies to 1, so the area stays that
    // of the base. The last scale has five anchors, so its 0.0 base is never reached.
    for (uint32_t s = 0; s < 6; ++s) {
        for (uint32_t a = 0; a < c.anchorsPerLocation[s]; ++a) {
            c.anchorWidth[s][a] = static_cast<float>(bases[s][a / 5] * aspect[a % 5][0]);
            c.anchorHeight[s][a] = static_cast<float>(bases[s][a / 5] * aspect[a % 5][1]);
        }
        // Channels 1 to 6 are listed and channel 0 is left out, which accounts for the 7 of
        // `numClasses`.
        c.foregroundCount[s] = 6;
        for (uint32_t e = 0; e < 6; ++e)
            c.foregroundChannel[s][e] = e + 1;
    }
    // The non-zero entries of both threshold tables stand at 1, 2, 3, 4, 6 and 9, the very numbers
    // in `classId`. The tables thus line up with class ids, not with the six foreground channels.
    Copy(c.scoreThreshold, {0.0f, .59f, .6f, .62f, .76f, 0.0f, .76f, 0.0f, 0.0f, 1.0f});
    Copy(c.lowScoreThreshold, {0.0f, .4f, .4f, .3f, .3f, 0.0f, .3f, 0.0f, 0.0f, 1.0f});
    Copy(c.classId, {1, 2, 3, 4, 6, 9});
    c.rollBins = 12;
    // Runs from 180 down to -150; -180 would repeat the first bin's angle.
    for (int b = 0; b < 12; ++b)
        c.rollBinAngle[b] = 180 - 30 * b;
    c.yawBins = 5;
    // Only the first `yawBins` entries count. The trailing zeros are padding, and look the same as
    // the real 0 degree bin at index 2.
    Copy(c.yawBinAngle, {-90, -45, 0, 45, 90, 0, 0, 0});
    c.splitHeadScales = 0;
    c.secondHeadChannels = 1;
    Copy(c.gateLevels, {7, 5, 3, 1, 1, 1});
    // Running sums of `gateLevels`: 0, 7, 7 + 5 = 12, 12 + 3 = 15, then 16 and 17. Change both
    // tables together, or the names below overlap or leave gaps.
    Copy(c.gateFirstOutput, {0, 7, 12, 15, 16, 17});
    Copy(c.gateThreshold, {-0.8473f, -0.8473f, -2.1972f, -2.1972f, -2.1972f, -2.1972f});
    for (uint32_t o = 0; o < kAcDetOutputs; ++o)
        c.outputScale[o] = 1.0f / 16.0f;
    // The order is that of the scales, not of the block numbers: `block8` belongs to the 76 x 56
    // grid.
    const char* blocks[] = {"block8", "block7", "block6", "block9", "block10", "block11"};
    const char* heads[] = {"_box/conv_cls/Conv2D", "_box/conv_loc/Conv2D", "_box/conv_roll/Conv2D",
                           "_box/conv_yaw/Conv2D"};
    for (uint32_t s = 0; s < 6; ++s) {
        for (uint32_t h = 0; h < 4; ++h) {
            // The first 24 names are grouped by head, then by scale: the roll head (h = 2) of
            // scale 1 is entry 13, "block7_box/conv_roll/Conv2D".
            char* name = c.outputName[6 * h + s];
            Text(name, 32, blocks[s]);
            Append(name, 32, heads[h]);
        }
        for (uint32_t l = 0; l < c.gateLevels[s]; ++l) {
            // The 18 gate outputs follow the 24 heads, filling entries 24 to 41. Scale 1, level 2
            // lands at 24 + 7 + 2 = 33 as "block7_box/obj_pool2"; level 0 has a name without a
            // number.
            char* name = c.outputName[24 + c.gateFirstOutput[s] + l];
            Text(name, 32, blocks[s]);
            if (l == 0) {
                Append(name, 32, "_box/conv_obj/Conv2D");
            } else {
                Append(name, 32, "_box/obj_pool");
                AppendNumber(name, 32, l);
            }
        }
    }
    c.mergeEnable = 0;
    return c;
}

constexpr AcSaliencyNodeConfig BuildSaliencyConfig() {
    AcSaliencyNodeConfig c{};
    Text(c.version, 20, "4");
    c.input = {448, 608, 4, 1, 1.0f, 0};
    // One map cell for every 8 x 8 input pixels: 448 / 8 by 608 / 8.
    c.mapHeight = 56;
    c.mapWidth = 76;
    c.mapChannels = 1;
    c.mapRecordScale = 1.0f;
    c.mapScale = 0.007647f;
    Text(c.mapName, 32, "G_96/Conv_4/Conv2D/q");
    c.edgeGrowFraction = 0.15f;
    c.edgeMoveFraction = 0.1f;
    c.displayFloor = 0.5f;
    c.regionThreshold = 63;
    c.pixelThreshold = 40;
    c.scoreExponent = 0.2f;
    return c;
}

// 0.5 - 0.5 cos(2 pi i / 16), i = 0 to 16: the 17-point Hann window with zero ends; its points
// sum to 8, so the outer product sums to 64.
constexpr double kHann[17] = {0.0, 0.038060233744356624, 0.14644660940672624, 0.30865828381745514,
                              0.5, 0.6913417161825449,   0.8535533905932737,  0.9619397662556434,
                              1.0, 0.9619397662556434,   0.8535533905932737,  0.6913417161825449,
                              0.5, 0.30865828381745514,  0.14644660940672624, 0.038060233744356624,
                              0.0};

constexpr AcTrkNodeConfig BuildTrackerConfig() {
    AcTrkNodeConfig c{};
    Text(c.version, 20, "3.7");
    c.scoreStride = 4;
    c.word24 = 4;
    c.windowInfluence = 0.25f;
    c.word32 = 1.04f;
    c.numScales = 1;
    // 1.0, 0, 0, 0.8, 0.59 as the image stores them.
    Copy(c.words40, {0x3F800000u, 0u, 0u, 0x3F4CCCCDu, 0x3F170A3Du});
    c.instanceSize = 128;
    c.exemplarSize = 64;
    // Row-major, and divided by 64 so that the window sums to 1. The centre, index 8 * 17 + 8 =
    // 144, is 1/64, and the outer rows and columns are 0.
    for (uint32_t r = 0; r < 17; ++r)
        for (uint32_t k = 0; k < 17; ++k)
            c.cosineWindow[r * 17 + k] = static_cast<float>(kHann[r] * kHann[k] / 64.0);
    // In field order: a match needs a cost of at most 0.8 (1 - 0.2), and the old size has weight
    // 0. The miss limits go by category set, so category 5 falls in set 2 and gets 6.
    c.assoc = {0.2f, 0.5f, 0.3f, 0.0f, 0.7f, 0.7f, {4, 4, 6}, 1};
    c.lostParams[0] = {0.25f, 0.05f, 0.45f, 0.13f, 0.8f, 0.1f, 1, {}};
    c.lostParams[1] = {0.25f, 0.05f, 0.5f, 0.11f, 0.85f, 0.1f, 0, {}};
    c.lostParams[2] = {0.52f, 0.08f, 0.4f, 0.18f, 0.5f, 0.12f, 0, {}};
    c.maxLostFrames = 2;
    c.maxResultCount = 10;
    // Equals `kAcTrkMaxObjects`, the length of the object and slot arrays in the saved state,
    // whose layout is fixed.
    c.maxTrackCount = 10;
    c.instanceWidth = c.instanceHeight = 128;
    c.instanceChannels = 4;
    c.exemplarWidth = c.exemplarHeight = 64;
    c.exemplarChannels = 4;
    c.kernelWidth = 36;
    c.kernelScales = 1;
    c.kernelRows = 128;
    c.kernelType = 7;
    c.scoreType = 7;
    // A 64-pixel exemplar moved over a 128-pixel instance in steps of 4 has (128 - 64) / 4 + 1 =
    // 17 positions per axis. The cosine window has the same side, and 17 x 17 = 289 cells fit in a
    // track's reference map.
    c.smScoreMapSize = 17;
    // (17 - 1) * 4 + 1, four steps between neighbouring score cells.
    c.upsampledMapSize = 65;
    c.detectorPeriod = 5;
    c.newTrackIou = 0.25f;
    c.sameCategoryOverlap = 0.5f;
    c.crossCategoryIou2 = 0.8f;
    c.detectionOverlap = 0.8f;
    c.faceRescoreThreshold = 0.6f;
    c.faceRescoreLowThreshold = 0.4f;
    // These repeat the detector's entries 1 and 3 to 8; its entry 2 is the face threshold above.
    // The low table follows the same pattern, so a threshold changed in one image no longer agrees
    // with the other.
    Copy(c.rescoreThreshold, {.59f, .62f, .76f, 0.0f, .76f, 0.0f, 0.0f});
    Copy(c.rescoreLowThreshold, {.4f, .3f, .3f, 0.0f, .3f, 0.0f, 0.0f});
    Text(c.instanceOutputName, 32, "instance_image/q");
    Text(c.kernelInputName, 32, "cc_kernel_input");
    // Counting starts at 1, so entry 0 of both lists stays empty.
    for (uint32_t p = 1; p <= 10; ++p) {
        Text(c.procedureList1[p], 32, "procedure_");
        AppendNumber(c.procedureList1[p], 32, p);
        Text(c.procedureList2[p], 32, "procedure_");
        AppendNumber(c.procedureList2[p], 32, p);
    }
    return c;
}

constexpr AcAttrNodeConfig BuildAttrConfig() {
    AcAttrNodeConfig c{};
    Text(c.version, 20, "1.7.3");
    c.smileThreshold = 70;
    c.blinkThreshold = 60;
    c.blinkThirdClassLimit = 10;
    c.yawMax = 90;
    c.yawMin = -90;
    c.rollMax = 180;
    c.rollMin = -180;
    c.pitchMax = 45;
    c.pitchMin = -45;
    c.yawLimit = 28;
    c.pitchLimit = 20;
    c.cropScale = 1.1f;
    c.cropWidth = c.cropHeight = 128;
    c.cropChannels = 4;
    Copy(c.outputHeight, {1, 1, 1, 1, 1, 1, 1});
    Copy(c.outputWidth, {1, 1, 1, 1, 1, 1, 1});
    // The seven output tables and `names` run in parallel: index 3 is the pitch output, with 4
    // channels and scale 0.1416. Reordering one means reordering all of them.
    Copy(c.outputChannels, {2, 3, 3, 4, 10, 10, 4});
    Copy(c.outputType, {0, 0, 0, 0, 0, 0, 1});
    Copy(c.outputScale, {0.0633f, 0.0479f, 0.0611f, 0.1416f, 0.2532f, 0.1360f, 0.00337f});
    const char* names[] = {"conv2d_sm/convolution/q",  "conv2d_lb/convolution/q",
                           "conv2d_rb/convolution/q",  "conv2d_pitch/convolution/q",
                           "conv2d_yaw/convolution/q", "conv2d_roll/convolution/q",
                           "conv2d_eye/convolution/q"};
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o)
        Text(c.outputName[o], 32, names[o]);
    for (uint32_t p = 1; p <= 10; ++p) {
        // The outputs fill entries 0 to 6, entry 7 stays empty, and the procedures take 8 to 17.
        Text(c.outputName[7 + p], 32, "procedure_");
        AppendNumber(c.outputName[7 + p], 32, p);
    }
    return c;
}

}  // namespace

// `constinit` forces the builder to run at compile time, so the images are ready before any
// dynamic initialiser, and an out-of-range index in a builder fails the build.
constinit const AcDetNodeConfig kAcDetFaceNodeConfigDefaultRawData = BuildFaceConfig();
// The bytes after the three characters are zero.
constinit const uint8_t kAcODNodeConfigDefaultRawData[kAcODNodeConfigDefaultRawData_len] = {
    '1', '.', '5'};
constinit const AcSaliencyNodeConfig kAcSaliencyNodeConfigDefaultRawData = BuildSaliencyConfig();
constinit const AcTrkNodeConfig kAcTrkNodeConfigDefaultRawData = BuildTrackerConfig();
constinit const AcAttrNodeConfig kAcAttrNodeConfigDefaultRawData = BuildAttrConfig();
