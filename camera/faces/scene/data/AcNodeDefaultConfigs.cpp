// The detector's and the saliency node's built-in configuration images.
//
// SYNTHETIC: the detector's 42 dequantisation scales and the names of its class, roll, yaw and
// coarser gate outputs come with the trained network, which is not here; they are made up (one
// scale of 1/16 for every output, names of the network's pattern). Every other value is the
// network's own.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/faces/scene/AcDetNodeConfig.h"

namespace {

void Text(char* to, size_t size, const char* text) {
    std::memset(to, 0, size);
    std::strncpy(to, text, size - 1);
}

AcDetNodeConfig BuildFaceConfig() {
    AcDetNodeConfig c{};
    Text(c.version, sizeof(c.version), "8.7.2");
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
    const uint32_t fw[] = {76, 38, 19, 10, 8, 6}, fh[] = {56, 28, 14, 7, 5, 3};
    const float ox[] = {7.5f, 15.5f, 31.5f, 31.5f, 95.5f, 159.5f};
    const float oy[] = {7.5f, 15.5f, 31.5f, 63.5f, 127.5f, 191.5f};
    const float stride[] = {8, 16, 32, 64, 64, 64};
    const uint32_t anchors[] = {10, 10, 10, 10, 10, 5};
    const float bases[6][2] = {{17.92f, 26.88f},  {40.32f, 60.11f},  {89.6f, 126.71f},
                               {179.2f, 219.47f}, {268.8f, 329.21f}, {403.2f, 0.0f}};
    const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0);
    // Per base b: b x b, b/r2 x b r2, b r2 x b/r2, b r3 x b/r3, b/r3 x b r3.
    const double aspect[5][2] = {{1, 1}, {1 / r2, r2}, {r2, 1 / r2}, {r3, 1 / r3}, {1 / r3, r3}};
    for (uint32_t s = 0; s < 6; ++s) {
        c.featureWidth[s] = fw[s];
        c.featureHeight[s] = fh[s];
        c.anchorOffsetX[s] = ox[s];
        c.anchorOffsetY[s] = oy[s];
        c.anchorStride[s] = stride[s];
        c.anchorsPerLocation[s] = anchors[s];
        for (uint32_t a = 0; a < anchors[s]; ++a) {
            const double b = bases[s][a / 5];
            c.anchorWidth[s][a] = static_cast<float>(b * aspect[a % 5][0]);
            c.anchorHeight[s][a] = static_cast<float>(b * aspect[a % 5][1]);
        }
        c.foregroundCount[s] = 6;
        for (uint32_t e = 0; e < 6; ++e)
            c.foregroundChannel[s][e] = e + 1;
    }
    const float normal[] = {0, .59f, .6f, .62f, .76f, 0, .76f, 0, 0, 1};
    const float low[] = {0, .4f, .4f, .3f, .3f, 0, .3f, 0, 0, 1};
    std::memcpy(c.scoreThreshold, normal, sizeof(normal));
    std::memcpy(c.lowScoreThreshold, low, sizeof(low));
    const uint32_t ids[] = {1, 2, 3, 4, 6, 9};
    std::memcpy(c.classId, ids, sizeof(ids));
    c.rollBins = 12;
    for (int b = 0; b < 12; ++b)
        c.rollBinAngle[b] = 180 - 30 * b;
    c.yawBins = 5;
    const int32_t yaw[] = {-90, -45, 0, 45, 90, 0, 0, 0};
    std::memcpy(c.yawBinAngle, yaw, sizeof(yaw));
    c.splitHeadScales = 0;
    c.secondHeadChannels = 1;
    const uint32_t levels[] = {7, 5, 3, 1, 1, 1}, first[] = {0, 7, 12, 15, 16, 17};
    const float gate[] = {-0.8473f, -0.8473f, -2.1972f, -2.1972f, -2.1972f, -2.1972f};
    std::memcpy(c.gateLevels, levels, sizeof(levels));
    std::memcpy(c.gateFirstOutput, first, sizeof(first));
    std::memcpy(c.gateThreshold, gate, sizeof(gate));
    const char* blocks[] = {"block8", "block7", "block6", "block9", "block10", "block11"};
    for (uint32_t o = 0; o < kAcDetOutputs; ++o)
        c.outputScale[o] = 1.0f / 16.0f;
    for (uint32_t s = 0; s < 6; ++s) {
        char name[32];
        std::snprintf(name, sizeof(name), "%s_box/conv_cls/Conv2D", blocks[s]);
        Text(c.outputName[s], 32, name);
        std::snprintf(name, sizeof(name), "%s_box/conv_loc/Conv2D", blocks[s]);
        Text(c.outputName[6 + s], 32, name);
        std::snprintf(name, sizeof(name), "%s_box/conv_roll/Conv2D", blocks[s]);
        Text(c.outputName[12 + s], 32, name);
        std::snprintf(name, sizeof(name), "%s_box/conv_yaw/Conv2D", blocks[s]);
        Text(c.outputName[18 + s], 32, name);
        for (uint32_t l = 0; l < levels[s]; ++l) {
            if (l == 0)
                std::snprintf(name, sizeof(name), "%s_box/conv_obj/Conv2D", blocks[s]);
            else
                std::snprintf(name, sizeof(name), "%s_box/obj_pool%u", blocks[s], l);
            Text(c.outputName[24 + first[s] + l], 32, name);
        }
    }
    c.mergeEnable = 0;
    return c;
}

AcSaliencyNodeConfig BuildSaliencyConfig() {
    AcSaliencyNodeConfig c{};
    Text(c.version, sizeof(c.version), "4");
    c.input = {448, 608, 4, 1, 1.0f, 0};
    c.mapHeight = 56;
    c.mapWidth = 76;
    c.mapChannels = 1;
    c.mapRecordScale = 1.0f;
    c.mapScale = 0.007647f;
    Text(c.mapName, sizeof(c.mapName), "G_96/Conv_4/Conv2D/q");
    c.edgeGrowFraction = 0.15f;
    c.edgeMoveFraction = 0.1f;
    c.displayFloor = 0.5f;
    c.regionThreshold = 63;
    c.pixelThreshold = 40;
    c.scoreExponent = 0.2f;
    return c;
}

}  // namespace

const AcDetNodeConfig& AcDetFaceNodeConfigDefault() {
    static const AcDetNodeConfig config = BuildFaceConfig();
    return config;
}

const AcSaliencyNodeConfig& AcSaliencyNodeConfigDefault() {
    static const AcSaliencyNodeConfig config = BuildSaliencyConfig();
    return config;
}

#include "camera/faces/scene/AcTrkNodeConfig.h"

namespace {

// Built in place: the image is too large for a task's stack.
void BuildTrackerConfig(AcTrkNodeConfig& c) {
    std::memset(&c, 0, sizeof(c));
    Text(c.version, sizeof(c.version), "3.7");
    c.scoreStride = 4;
    c.word24 = 4;
    c.windowInfluence = 0.25f;
    c.word32 = 1.04f;
    c.numScales = 1;
    const float words[] = {1.0f, 0.0f, 0.0f, 0.8f, 0.59f};
    std::memcpy(c.words40, words, sizeof(words));
    c.instanceSize = 128;
    c.exemplarSize = 64;
    // The outer product of a 17-point Hann window (zero at both ends), normalised to sum 1.
    constexpr uint32_t kSide = 17;
    double hann[kSide], sum = 0.0;
    for (uint32_t i = 0; i < kSide; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / (kSide - 1));
    for (uint32_t r = 0; r < kSide; ++r)
        for (uint32_t k = 0; k < kSide; ++k)
            sum += hann[r] * hann[k];
    for (uint32_t r = 0; r < kSide; ++r)
        for (uint32_t k = 0; k < kSide; ++k)
            c.cosineWindow[r * kSide + k] = static_cast<float>(hann[r] * hann[k] / sum);
    c.assoc = {0.2f, 0.5f, 0.3f, 0.0f, 0.7f, 0.7f, {4, 4, 6}, 1};
    c.lostParams[0] = {0.25f, 0.05f, 0.45f, 0.13f, 0.8f, 0.1f, 1, {}};
    c.lostParams[1] = {0.25f, 0.05f, 0.5f, 0.11f, 0.85f, 0.1f, 0, {}};
    c.lostParams[2] = {0.52f, 0.08f, 0.4f, 0.18f, 0.5f, 0.12f, 0, {}};
    c.maxLostFrames = 2;
    c.maxResultCount = 10;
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
    c.smScoreMapSize = kSide;
    c.upsampledMapSize = 65;
    c.detectorPeriod = 5;
    c.newTrackIou = 0.25f;
    c.sameCategoryOverlap = 0.5f;
    c.crossCategoryIou2 = 0.8f;
    c.detectionOverlap = 0.8f;
    c.faceRescoreThreshold = 0.6f;
    c.faceRescoreLowThreshold = 0.4f;
    const float hi[] = {.59f, .62f, .76f, 0, .76f, 0, 0}, lo[] = {.4f, .3f, .3f, 0, .3f, 0, 0};
    std::memcpy(c.rescoreThreshold, hi, sizeof(hi));
    std::memcpy(c.rescoreLowThreshold, lo, sizeof(lo));
    Text(c.instanceOutputName, 32, "instance_image/q");
    Text(c.kernelInputName, 32, "cc_kernel_input");
    for (uint32_t p = 1; p <= 10; ++p) {
        char name[32];
        std::snprintf(name, sizeof(name), "procedure_%u", p);
        Text(c.procedureList1[p], 32, name);
        Text(c.procedureList2[p], 32, name);
    }
}

}  // namespace

const AcTrkNodeConfig& AcTrkNodeConfigDefault() {
    static AcTrkNodeConfig config;
    static const bool built = (BuildTrackerConfig(config), true);
    (void)built;
    return config;
}

#include "camera/faces/scene/AcAttrNode.h"

namespace {

AcAttrNodeConfig BuildAttrConfig() {
    AcAttrNodeConfig c{};
    Text(c.version, sizeof(c.version), "1.7.3");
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
    const uint32_t channels[] = {2, 3, 3, 4, 10, 10, 4}, types[] = {0, 0, 0, 0, 0, 0, 1};
    const float scales[] = {0.0633f, 0.0479f, 0.0611f, 0.1416f, 0.2532f, 0.1360f, 0.00337f};
    const char* names[] = {"conv2d_sm/convolution/q",  "conv2d_lb/convolution/q",
                           "conv2d_rb/convolution/q",  "conv2d_pitch/convolution/q",
                           "conv2d_yaw/convolution/q", "conv2d_roll/convolution/q",
                           "conv2d_eye/convolution/q"};
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
        c.outputHeight[o] = 1;
        c.outputWidth[o] = 1;
        c.outputChannels[o] = channels[o];
        c.outputType[o] = types[o];
        c.outputScale[o] = scales[o];
        Text(c.outputName[o], 32, names[o]);
    }
    for (uint32_t p = 1; p <= 10; ++p) {
        char name[32];
        std::snprintf(name, sizeof(name), "procedure_%u", p);
        Text(c.outputName[7 + p], 32, name);
    }
    return c;
}

}  // namespace

const AcAttrNodeConfig& AcAttrNodeConfigDefault() {
    static const AcAttrNodeConfig config = BuildAttrConfig();
    return config;
}
