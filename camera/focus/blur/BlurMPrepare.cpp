// Preparation of the blur metric's context: the pyramid level, each object's region on every
// level, the tiles laid over it and its blur threshold.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/focus/blur/BlurMContext.h"
#include "kfx/core/CLogger.h"

namespace BlurM {
namespace {

constexpr float kLevelPixelsRef = 562900.0f;
constexpr float kLevelMinRatio = 0.3f;
constexpr double kMaxTileCount = static_cast<double>(kBlurMWindowCount);
constexpr double kFaceMaxQuarterArea = 65536.0;
constexpr float kBlurThCap = 30.0f;

struct sThresholdCoefficients {
    float offset;
    float slope;
};
constexpr sThresholdCoefficients kChannel1Coefficients{-1.9355838f, 0.95736754f};
constexpr sThresholdCoefficients kOtherCoefficients{5.326196f, 1.052176f};

// Requested tiles across and down per object.
constexpr double kTileCounts[kBlurMObjectCount][2] = {{5, 3}, {4, 4}, {4, 4}, {0, 0}};

const char* ObjectName(size_t o) {
    switch (o) {
    case kDefault:
        return "DEFAULT";
    case kFace:
        return "FD";
    case kTapped:
        return "TTF";
    default:
        return "OTHER";
    }
}

void ClearObject(sBlurMLevelGeometry& g, size_t o) {
    g.enabled[o] = 0;
    g.roiStartX[o] = g.roiStartY[o] = g.roiEndX[o] = g.roiEndY[o] = 0.0;
    g.roiWidth[o] = g.roiHeight[o] = g.subWinWidth[o] = g.subWinHeight[o] = 0.0;
}

// A window-relative region (thousandths of the frame) on a level of w x h pixels.
void WindowRegion(sBlurMLevelGeometry& g, size_t o, uint32_t w, uint32_t h, uint32_t x0,
                  uint32_t y0, uint32_t x1, uint32_t y1) {
    g.enabled[o] = 1;
    g.roiStartX[o] = static_cast<double>(w * x0 / 1000u);
    g.roiStartY[o] = static_cast<double>(h * y0 / 1000u);
    g.roiEndX[o] = static_cast<double>(x1 * w / 1000u);
    g.roiEndY[o] = static_cast<double>(y1 * h / 1000u);
    g.roiWidth[o] = g.roiEndX[o] - g.roiStartX[o];
    g.roiHeight[o] = g.roiEndY[o] - g.roiStartY[o];
    g.subWinWidth[o] = g.roiWidth[o] * 0.25;
    g.subWinHeight[o] = g.roiHeight[o] * 0.25;
}

double RoundHalfAway(double v) {
    return static_cast<double>(std::round(static_cast<float>(v)));
}

// One axis of the tile layout. Returns the even pitch, the analysed size and the margin.
struct sAxis {
    double pitch;
    double pow2;
    double margin;
};
sAxis LayAxis(double levelSize, double roiStart, double roiEnd, double tileCount, double* subWin,
              int32_t* tileNum, double* pow2Out, double* starts) {
    const double t = *subWin - std::fmod(*subWin, 2.0);
    *subWin = t;
    double p = std::pow(2.0, std::ceil(std::log(t) / std::log(2.0)));
    if (p > 256.0)
        p = 256.0;
    *pow2Out = p;
    const double m = (p - t) * 0.5;
    int32_t n = 0;
    // A pitch that is not a positive finite number lays no tile.
    if (t > 0.0 && std::isfinite(t) && std::isfinite(p)) {
        double s = static_cast<double>(static_cast<int32_t>(roiStart - m));
        const double e = roiEnd + m;
        if (e >= s) {
            while (true) {
                starts[n] = s;
                n++;
                if (n >= static_cast<int32_t>(tileCount) ||
                    n >= static_cast<int32_t>(kMaxTileCount))
                    break;
                s = static_cast<double>(static_cast<int32_t>(s + t));
                if (!(e >= s))
                    break;
            }
        }
    }
    *tileNum = n;
    for (int32_t i = 0; i < n; i++) {
        if (starts[i] < 0.0)
            starts[i] = 0.0;
        if (starts[i] + p > levelSize)
            starts[i] = levelSize - p;
    }
    return {t, p, m};
}

// Whether every analysed window of the object lies inside the level; a region reaching past
// the frame can give a window wider than the level or a start the clamp leaves negative.
bool TilesInside(const sBlurMLevelGeometry& g, size_t o, uint32_t w, uint32_t h) {
    const double pw = g.subWinWidthNearestPow2[o];
    const double ph = g.subWinHeightNearestPow2[o];
    if (!(pw >= 0.0 && pw <= 256.0 && ph >= 0.0 && ph <= 256.0))
        return false;
    for (int32_t i = 0; i < g.TileNumX[o]; i++) {
        const double s = g.tiles[o].TileStartX[i];
        if (!(s >= 0.0 && s + pw <= static_cast<double>(w)))
            return false;
    }
    for (int32_t i = 0; i < g.TileNumY[o]; i++) {
        const double s = g.tiles[o].TileStartY[i];
        if (!(s >= 0.0 && s + ph <= static_cast<double>(h)))
            return false;
    }
    return true;
}

float BlurThreshold(const Context& ctx, const sBlurMLevelGeometry& g, size_t o) {
    float th = ctx.blurThOffset + ctx.blurThSlope * static_cast<float>(ctx.lux);
    const double tileArea = g.subWinWidth[o] * g.subWinHeight[o];
    const double regionArea = g.roiWidth[kDefault] * g.roiHeight[kDefault];
    if (tileArea < regionArea)
        th = static_cast<float>((tileArea / regionArea) * static_cast<double>(th));
    if (th > kBlurThCap)
        th = kBlurThCap;
    const bool object = o == kFace || o == kTapped;
    if (ctx.channel == 1) {
        if (ctx.lux <= 30 || object || th < 1.0f)
            th = ctx.lux <= 30 ? 0.15f : object ? 0.2f : 0.4f;
    } else if (ctx.channel == 0) {
        if (ctx.lux <= 5 || object || th < 4.0f)
            th = ctx.lux <= 5 ? 0.4f : object ? 0.5f : 4.0f;
    }
    return th;
}

void LogObject(const Context& ctx, const sBlurMLevelGeometry& g, size_t level, size_t o, uint32_t w,
               uint32_t h) {
    CLogger::Print(
        "BlurM: CH%d #%08d PyrLvl[%zu]UseLvl[%d]:%dx%d [%.2f %.2f %.2f %.2f %.2f %.2f "
        "%.2f %.2f] - %s:%.2fx%.2f\n",
        ctx.channel, ctx.frameNumber, level, ctx.useLevel, w, h, g.roiStartX[o], g.roiStartY[o],
        g.roiEndX[o], g.roiEndY[o], g.roiWidth[o], g.roiHeight[o], g.subWinWidth[o],
        g.subWinHeight[o], ObjectName(o), g.tileCountX[o], g.tileCountY[o]);
    CLogger::Print("BlurM: blurTh = %f (lux = %d)\n", static_cast<double>(g.blurTh[o]), ctx.lux);
    CLogger::Print("BlurM: AFTile_TileNumX = %d\n", g.TileNumX[o]);
    CLogger::Print("BlurM: AFTile_TileStartX = [\n");
    for (int32_t i = 0; i < g.TileNumX[o]; i++)
        CLogger::Print("BlurM: %.2f\n", g.tiles[o].TileStartX[i]);
    CLogger::Print("BlurM: \n ");
    CLogger::Print("BlurM: ];\n");
    CLogger::Print("BlurM: AFTile_TileNumY = %d\n", g.TileNumY[o]);
    CLogger::Print("BlurM: AFTile_TileStartY = [\n");
    for (int32_t i = 0; i < g.TileNumY[o]; i++)
        CLogger::Print("BlurM: %.2f\n", g.tiles[o].TileStartY[i]);
    CLogger::Print("BlurM: \n ");
    CLogger::Print("BlurM: ];\n");
    CLogger::Print("BlurM: AFTile = [\n");
    for (int32_t y = 0; y < g.TileNumY[o]; y++)
        for (int32_t x = 0; x < g.TileNumX[o]; x++)
            CLogger::Print("BlurM: [%.2f, %.2f, %.2f, %.2f];\n", g.tiles[o].TileStartX[x],
                           g.tiles[o].TileStartY[y], g.subWinWidthNearestPow2[o],
                           g.subWinHeightNearestPow2[o]);
    CLogger::Print("BlurM: ];\n");
}

}  // namespace

void createROI(uint32_t levelWidth, uint32_t levelHeight, double roiStartX, double roiStartY,
               double /*unusedA*/, double /*unusedB*/, double roiEndX, double roiEndY,
               double tileCountX, double tileCountY, uint8_t logFlags, double* subWinWidth,
               double* subWinHeight, int32_t* TileNumX, int32_t* TileNumY,
               double* subWinWidthNearestPow2, double* subWinHeightNearestPow2, double* TileStartX,
               double* TileStartY) {
    const sAxis x = LayAxis(levelWidth, roiStartX, roiEndX, tileCountX, subWinWidth, TileNumX,
                            subWinWidthNearestPow2, TileStartX);
    const sAxis y = LayAxis(levelHeight, roiStartY, roiEndY, tileCountY, subWinHeight, TileNumY,
                            subWinHeightNearestPow2, TileStartY);
    if ((logFlags & kLogDebug) == 0)
        return;
    const double spanX = *TileNumX > 0 ? TileStartX[*TileNumX - 1] + x.pow2 - TileStartX[0] + 1 : 0;
    const double spanY = *TileNumY > 0 ? TileStartY[*TileNumY - 1] + y.pow2 - TileStartY[0] + 1 : 0;
    CLogger::Print("BlurM: AFTile_subWinWidth = %f\n", x.pitch);
    CLogger::Print("BlurM: AFTile_subWinHeight = %f\n", y.pitch);
    CLogger::Print("BlurM: AFTile_subWinWidthNearestPow2 = %f\n", x.pow2);
    CLogger::Print("BlurM: AFTile_subWinHeightNearestPow2 = %f\n", y.pow2);
    CLogger::Print("BlurM: AFTile_superWidthPow2Adjust = %f\n", x.margin);
    CLogger::Print("BlurM: AFTile_superHeightPow2Adjust = %f\n", y.margin);
    CLogger::Print("BlurM: AFTile_superWidthAdjust = %f\n", spanX);
    CLogger::Print("BlurM: AFTile_superHeightAdjust = %f\n", spanY);
}

void Prepare(Context& ctx) {
    ctx.version = kContextVersion;
    ctx.formatMarker = 1;
    ctx.status = -1;
    ctx.channelCopy = ctx.channel;
    ctx.frameNumberCopy = ctx.frameNumber;
    ctx.lensPositionCopy = ctx.lensPosition;
    ctx.lensMovePendingCopy = ctx.lensMovePending;
    ctx.luxCopy = ctx.lux;
    ctx.isDEFAULTCopy = ctx.isDEFAULT;
    ctx.isFDCopy = ctx.isFD;
    ctx.isTTFCopy = ctx.isTTF;

    float ratio[kBlurMLevelCount];
    for (size_t k = 0; k < kBlurMLevelCount; k++)
        ratio[k] = static_cast<float>(ctx.inputs[k].width * ctx.inputs[k].height) / kLevelPixelsRef;
    if (ratio[0] < kLevelMinRatio || ratio[1] < kLevelMinRatio)
        ctx.useLevel = 0;
    else
        ctx.useLevel = ratio[2] >= kLevelMinRatio ? 2 : 1;

    const sThresholdCoefficients c = ctx.channel == 1 ? kChannel1Coefficients : kOtherCoefficients;
    ctx.blurThOffset = c.offset;
    ctx.blurThSlope = c.slope;

    for (size_t level = 0; level < kBlurMLevelCount; level++) {
        const uint32_t w = ctx.inputs[level].width;
        const uint32_t h = ctx.inputs[level].height;
        sBlurMLevelGeometry g;
        std::memcpy(&g, &ctx.geometry[level], sizeof(g));
        for (size_t o = 0; o < kBlurMObjectCount; o++)
            g.enabled[o] = 0;
        for (size_t o = 0; o < kTapped + 1; o++) {
            g.tileCountX[o] = kTileCounts[o][0];
            g.tileCountY[o] = kTileCounts[o][1];
        }
        for (size_t o = 0; o < kBlurMObjectCount; o++)
            g.blurTh[o] = kBlurThCap;
        g.enabled[kDefault] = 1;

        g.roiStartX[kDefault] = static_cast<double>(static_cast<float>(w) * 0.45f * 0.5f + 0.0f);
        g.roiStartY[kDefault] = static_cast<double>(static_cast<float>(h) * 0.56f * 0.5f + 0.0f);
        g.roiEndX[kDefault] =
            static_cast<double>(static_cast<float>(w) * 0.55f) + g.roiStartX[kDefault];
        g.roiEndY[kDefault] =
            static_cast<double>(static_cast<float>(h) * 0.44f) + g.roiStartY[kDefault];
        g.roiWidth[kDefault] = g.roiEndX[kDefault] - g.roiStartX[kDefault];
        g.roiHeight[kDefault] = g.roiEndY[kDefault] - g.roiStartY[kDefault];
        g.subWinWidth[kDefault] = g.roiWidth[kDefault] / 5;
        g.subWinHeight[kDefault] = g.roiHeight[kDefault] / 3;

        if (ctx.isFD == 0) {
            ClearObject(g, kFace);
        } else {
            WindowRegion(g, kFace, w, h, ctx.winX[0], ctx.winY[0], ctx.winX[0] + ctx.winW[0],
                         ctx.winY[0] + ctx.winH[0]);
            if (g.subWinWidth[kFace] * g.subWinHeight[kFace] > kFaceMaxQuarterArea)
                ClearObject(g, kFace);
        }
        if (ctx.isTTF == 0) {
            ClearObject(g, kTapped);
        } else {
            const size_t last = kBlurMWindowCount - 1;
            WindowRegion(g, kTapped, w, h, ctx.winX[0], ctx.winY[0],
                         uint32_t{ctx.winX[last]} + ctx.winW[last],
                         uint32_t{ctx.winY[last]} + ctx.winH[last]);
        }

        for (size_t o = 0; o < kBlurMObjectCount; o++) {
            if (g.enabled[o] != 1)
                continue;
            for (double* v : {&g.roiStartX[o], &g.roiStartY[o], &g.roiWidth[o], &g.roiHeight[o],
                              &g.roiEndX[o], &g.roiEndY[o], &g.subWinWidth[o], &g.subWinHeight[o]})
                *v = RoundHalfAway(*v);
            createROI(w, h, g.roiStartX[o], g.roiStartY[o], 0.0, 0.0, g.roiEndX[o], g.roiEndY[o],
                      g.tileCountX[o], g.tileCountY[o], ctx.logFlags, &g.subWinWidth[o],
                      &g.subWinHeight[o], &g.TileNumX[o], &g.TileNumY[o],
                      &g.subWinWidthNearestPow2[o], &g.subWinHeightNearestPow2[o],
                      g.tiles[o].TileStartX, g.tiles[o].TileStartY);
            // An object whose windows would reach outside the level is not analysed there.
            if (!TilesInside(g, o, w, h)) {
                g.enabled[o] = 0;
                continue;
            }
            g.blurTh[o] = BlurThreshold(ctx, g, o);
            if (ctx.logFlags & kLogDebug)
                LogObject(ctx, g, level, o, w, h);
        }
        std::memcpy(&ctx.geometry[level], &g, sizeof(g));
    }
}

}  // namespace BlurM
