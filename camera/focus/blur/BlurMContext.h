// The blur metric's context: one contiguous record that is both the metric's work area and what the
// host runs the same computation on. The host addresses it by byte offset, so its layout is fixed;
// its 8-byte values in the geometry copy sit 4 bytes off an 8-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/blur_metric.h"
#include "camera/abi/layout.h"

namespace BlurM {

inline constexpr uint32_t kContextVersion = 1;
inline constexpr size_t kMaxWindowSide = 256;
inline constexpr size_t kBufferBytes = 581640;
inline constexpr size_t kGeometryCopyBytes = 4448;  // 0x00A0 to 0x11FF.
inline constexpr size_t kResultAreaBytes = 5472;    // Published unchanged as sBlurMOutput.
// Where the window copied out of the pyramid lies in `buffers`: its bytes, then its samples.
inline constexpr size_t kByteTileOffset = 0;
inline constexpr size_t kSampleTileOffset = kMaxWindowSide * kMaxWindowSide;

enum eObject : uint32_t { kDefault = 0, kFace = 1, kTapped = 2, kOther = 3 };

enum eLogFlags : uint8_t { kLogDebug = 1u << 0 };

// One pyramid level as the metric reads it.
struct sBlurMInputPlane {
    uint8_t level;
    uint8_t reserved1[3];
    uint32_t width;
    uint32_t height;
    uint32_t size;    // Bytes of the plane.
    uint32_t stride;  // Bytes from one row to the next.
};
static_assert(sizeof(sBlurMInputPlane) == 20);

#pragma pack(push, 4)
struct Context {
    uint32_t version;
    uint32_t formatMarker;  // Written 1 by preparation; nothing reads it.
    int32_t status;         // -1 prepared, 0 run, 1 wrong version.
    uint16_t channel;
    uint16_t reserved0E;
    uint32_t frameNumber;
    uint16_t lensPosition;
    uint16_t lensMovePending;
    uint16_t lux;
    uint16_t winX[kBlurMWindowCount];  // Thousandths of the image width.
    uint16_t winY[kBlurMWindowCount];  // Thousandths of the image height.
    uint16_t winW[kBlurMWindowCount];
    uint16_t winH[kBlurMWindowCount];
    uint16_t isDEFAULT;
    uint16_t isFD;   // Window 0 is the face.
    uint16_t isTTF;  // Windows 0 to 15 cover the tapped area.
    // From here to 0x11FF: what the output record repeats after the window results.
    sBlurMLevelGeometry geometry[kBlurMLevelCount];
    uint8_t useLevel;
    uint8_t reserved11E1[3];
    float blurThSlope;
    float blurThOffset;
    uint16_t channelCopy;
    uint16_t reserved11EE;
    uint32_t frameNumberCopy;
    uint16_t lensPositionCopy;
    uint16_t lensMovePendingCopy;
    uint16_t luxCopy;
    uint16_t isDEFAULTCopy;
    uint16_t isFDCopy;
    uint16_t isTTFCopy;
    uint8_t logFlags;
    uint8_t reserved1201[3];
    uint32_t inputCount;
    sBlurMInputPlane inputs[kBlurMLevelCount];
    uint32_t imageWidth;
    uint32_t imageHeight;
    sBlurMWindowResult results[kBlurMWindowCount];
    uint8_t geometryCopy[kGeometryCopyBytes];  // 0x00A0 to 0x11FF as of the last run.
    uint8_t buffers[kBufferBytes];             // Working arrays of the window analysis.
};
#pragma pack(pop)
static_assert(sizeof(Context) == 591796);
ASSERT_OFFSET(Context, status, 0x0008);
ASSERT_OFFSET(Context, channel, 0x000C);
ASSERT_OFFSET(Context, lensPosition, 0x0014);
ASSERT_OFFSET(Context, winX, 0x001A);
ASSERT_OFFSET(Context, winH, 0x007A);
ASSERT_OFFSET(Context, isDEFAULT, 0x009A);
ASSERT_OFFSET(Context, geometry, 0x00A0);
ASSERT_OFFSET(Context, useLevel, 0x11E0);
ASSERT_OFFSET(Context, blurThSlope, 0x11E4);
ASSERT_OFFSET(Context, channelCopy, 0x11EC);
ASSERT_OFFSET(Context, frameNumberCopy, 0x11F0);
ASSERT_OFFSET(Context, luxCopy, 0x11F8);
ASSERT_OFFSET(Context, isDEFAULTCopy, 0x11FA);
ASSERT_OFFSET(Context, logFlags, 0x1200);
ASSERT_OFFSET(Context, inputCount, 0x1204);
ASSERT_OFFSET(Context, inputs, 0x1208);
ASSERT_OFFSET(Context, imageWidth, 0x1244);
ASSERT_OFFSET(Context, results, 0x124C);
ASSERT_OFFSET(Context, geometryCopy, 0x164C);
ASSERT_OFFSET(Context, buffers, 0x27AC);
static_assert(offsetof(Context, buffers) - offsetof(Context, results) == kResultAreaBytes);
static_assert(kResultAreaBytes == sizeof(sBlurMOutput));

// The four results of one window.
struct sWindowResult {
    float sharpnessL1;
    float sharpnessL2;
    float blurConf;
    float blurExtent;
};

// Fills version, status, the copies, the level choice, the threshold coefficients and the
// geometry of all three levels from the context's inputs.
void Prepare(Context& ctx);

// Analyses every enabled object's windows on the chosen level; pyramid[k] is the first byte of
// level k. A context of another version is left untouched but for `status`.
void Process(Context& ctx, const uint8_t* const pyramid[kBlurMLevelCount]);

// The published output: the result area of a processed context, byte for byte.
void CopyOutput(const Context& ctx, sBlurMOutput& out);

// Lays the tiles of one object on one level; the two unused parameters are ignored.
void createROI(uint32_t levelWidth, uint32_t levelHeight, double roiStartX, double roiStartY,
               double unusedA, double unusedB, double roiEndX, double roiEndY, double tileCountX,
               double tileCountY, uint8_t logFlags, double* subWinWidth, double* subWinHeight,
               int32_t* TileNumX, int32_t* TileNumY, double* subWinWidthNearestPow2,
               double* subWinHeightNearestPow2, double* TileStartX, double* TileStartY);

// The analysis of one w x h window of 16-bit samples (w, h powers of two, at most 256), with the
// working arrays in `buffers`.
sWindowResult AnalyseWindow(const int16_t* samples, int w, int h, float blurTh, uint8_t* buffers,
                            uint8_t logFlags);

void hlwt2(const int16_t* image, int width, int height, int16_t* a, int16_t* h, int16_t* v,
           int16_t* d, int16_t* L, int16_t* H, uint8_t logFlags);
void calcEmap(const int16_t* h, const int16_t* v, const int16_t* d, int width, int height,
              int16_t* map, uint8_t logFlags);
void calcNoiseMAD_Mean(const int16_t* x, int width, int height, const int16_t* centre, int16_t* mad,
                       int16_t* sigma, int16_t* dev, uint8_t logFlags);
void calcNoiseFilter(const int16_t* x, int width, int height, const int16_t* centre,
                     const int16_t* shift, int16_t* threshold, const int16_t* sigma, int16_t* out,
                     uint8_t logFlags);
void calcEmax(const int16_t* map, int width, int height, const int16_t* k, int16_t* out,
              int rowLength, int16_t* block, uint8_t logFlags);
void detectBlur(const int16_t* emax1, const int16_t* emap2th, int width, int height,
                const float* blurTh, float* blurConf, float* blurExtent, uint8_t logFlags);

// Debug dumps of a rectangle: its first and last four rows, first and last four values of each.
void printPyrRoiU8(const uint8_t* p, int x, int y, int width, int height, int stride);
void print2dRoiDBL(const int16_t* p, int x, int y, int width, int height, int stride);

int16_t Mean(const int16_t* x, int n);

}  // namespace BlurM
