// The local tone-mapping curve computation. From one frame's statistics, reduced to an
// sLtmComputeInput, it makes 48 local tone curves on the 8 x 6 grid, their mean, the global tone
// curve, the RGB tone curve and the spatial colour-correction matrices. A display model gives the
// output a budget of perceptual contrast; a scene model tells, for each luminance bin, how much
// contrast the scene holds there; tone allocation decides bin by bin which share of it each curve
// keeps, favouring populated bins and respecting a highlight ramp and a flare allowance.
//
// It keeps nothing between frames but its display model and each cell's luma. The LTM driver owns
// one and calls it on the LTM filter's task; its arrays live in the object, not on the stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/algorithms/tone/ltm/ltm_records.h"
#include "kfx/os/heap.h"

// The grid smoothing of the local curves, kept apart so that a vector form can replace it.
struct CNeonAccelerate {
    // Each grid point's curve mixed with its neighbours', `passes` times.
    static void levelSmooth(float* curves, int rows, int columns, int length, float weight,
                            int passes);
};

class CLTMComputeLTM52 : public CHeapAllocated {
public:
    explicit CLTMComputeLTM52(const char* name);
    virtual ~CLTMComputeLTM52() = default;

    void Init();
    void Reset();
    void initializePerFrameBuffers();
    void Process(const sLtmComputeInput& input, const sLtmComputeMeta& meta,
                 sLtmComputeOutput& output);

    // The grid of blocks for an image: used by every filter that places the LTM grid.
    static sLtmBlockGeometry GetLTMBlockSize(uint32_t width, uint32_t height);

    // Curve helpers on the fixed inputs.
    static const std::array<float, kLtmLocalPoints> localCurveInputs;    // i / 64
    static const std::array<float, kLtmGlobalPoints> globalCurveInputs;  // i / 256, 6 decimals
    static const std::array<float, kLtmLocalBins> uniformLocalHistogram;
    static const float gpre[kLtmGlobalPoints];
    // The perceptual response to luminance `l` of an eye adapted to `a` (cd/m^2).
    static double Response(float a, float l);
    static void smoothHistogramMiddle(const float* src, float* dst, size_t n, const float* kernel,
                                      int passes, bool weightedEdges);
    // The curve through src (257 points) with the point x0 moved to (1 - s) times its value:
    // a straight line to (1, 1) above it and a parabola through 0 below.
    static void makeScaleGTC(float* dst, const float* src, float x0, float s);
    static void ccmWithNewWhitePoint(float* out, const float* ccm, float ratioR, float ratioB);
    // `out` holds no input.
    static void scaleToFitRange(float* out, const float* upper, const float* lower,
                                const float* weights, int n, float range);

    // The pieces, in the order of one computation.
    void calculateLocalLuminance(const sLtmComputeInput& input);
    void calculateThumbnailLuma0(const sLtmComputeInput& input, const float* kernel, float* out);
    void calculateSceneModel(float s, const sLtmComputeInput& input, bool modeOne, float gain);
    void calculateHighlightSceneModel(float s, float gain, float mix, float ratioProduct,
                                      float unclippedFraction);
    struct sFlare {
        float flare;
        float level;
        float p99;
    };
    static sFlare calculateSceneFlare(const float* xAxis, const float* hist, size_t n,
                                      const size_t channels[4], float threshold, float limit);
    void allocateTone(float* curve, float* allocation, const float* hist, const float* weights,
                      const float* ramp, const float* scene, const float* kernel,
                      const float* inverse, float displayLum, float luma, float toneParam,
                      float ratio, float flareLevel, bool mapped);
    void calculateGlobalLUTandModifySceneModels(const sLtmComputeInput& input, float dynamicRange,
                                                float toneParam, float flareLevel, bool modeOne,
                                                sLtmComputeOutput& output);
    void generateRGBToneCurve(sLtmComputeOutput& output, float flareRatio, float flare,
                              float flareLevel, float gammaBoost);
    void modifyGlobalCurvesForHLGEncoding(sLtmComputeOutput& output);
    void calculateSpatialCCM(const sLtmComputeInput& input, const sLtmComputeMeta& meta,
                             sLtmComputeOutput& output);

    const float* DisplayCurve() const { return displayCurve; }
    const float* DisplayInverse() const { return displayInverse; }
    float DisplayScale() const { return displayScale; }
    const float* LocalLuma() const { return localLuma; }
    const float* LocalDisplayLum() const { return localDisplayLum; }
    float MeanDisplayLum() const { return meanDisplayLum; }
    float MeanLuma() const { return meanLuma; }
    const float* SceneDiff() const { return sceneDiff; }
    const float* HighlightDiff() const { return highlightDiff; }

private:
    void calculateSpatialLTC(const sLtmComputeInput& input, const sLtmComputeMeta& meta,
                             sLtmComputeOutput& output);
    void Neutral(const sLtmComputeMeta& meta, sLtmComputeOutput& output);

    // A scratch curve of 257 points from the object's four, cleared, free again at scope end.
    class Scratch {
    public:
        explicit Scratch(CLTMComputeLTM52& owner);
        ~Scratch();
        float* data() { return m_curve; }
        operator float*() { return m_curve; }

    private:
        CLTMComputeLTM52& m_owner;
        size_t m_slot;
        float* m_curve;
    };

    float displayCurve[kLtmLocalPoints] = {};
    float displayInverse[kLtmLocalPoints] = {};
    float displayScale = 0;
    float localDisplayLum[kLtmCells] = {};
    float localLuma[kLtmCells] = {};
    float inverseCopy[kLtmLocalPoints] = {};
    float luma0Curve[kLtmLocalPoints] = {};
    float sceneDiff[kLtmLocalBins] = {};
    float sceneDiffLinear[kLtmLocalBins] = {};
    float highlightDiff[kLtmLocalBins] = {};
    float fullRamp[kLtmLocalBins] = {};
    float flareRamp[kLtmLocalBins] = {};
    float globalAlloc[kLtmLocalBins] = {};
    float sceneX[17] = {};
    float sceneY[17] = {};
    float meanDisplayLum = 0;
    float meanLuma = 0;
    float ratioProduct = 1;
    float dynamicRange = 1;
    float expIndexHalf = 1;
    float lowLightWeight = 1;
    float adaptLux = 100;
    float toneParam = 0;
    float gammaBoost = 1;
    float smoothKernel[3] = {};
    float whitePointCcm[9] = {};
    float scratch[4][kLtmGlobalPoints] = {};
    uint8_t scratchInUse[4] = {};
    // Working arrays of the steps, which the filter's small stack cannot hold.
    struct sWork {
        float x[kLtmLocalPoints + 1];
        float y[kLtmLocalPoints + 1];
        float h[kLtmLocalBins];
        float ramp[kLtmLocalBins];
        float mn[kLtmLocalBins];
        float f[kLtmLocalBins];
        float upper[kLtmLocalBins];
        float lower[kLtmLocalBins];
        float e[kLtmLocalBins];
        float cumulative[kLtmLocalPoints];
        float g1[kLtmLocalPoints];
        float ones[kLtmLocalBins];
        float steps[kLtmLocalBins];
        float s[kLtmLocalPoints];
        float p[kLtmLocalPoints];
    } work{};
};
