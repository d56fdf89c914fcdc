// The slow-sync flash plan and the tone-mapping ratio of its main-flash frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/algorithms/exposure/data/flash_reach.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"

namespace {

// In the units of IspTimeCodeGet. A previous run this old or older no longer holds back the next
// one.
constexpr uint64_t kSlowSyncHistoryWindow = 72'000'000;
// These codes take the place of a gain in flashLedGain[1] and tell which rule dropped the first
// plan. A code can remain there although the fallback then finds a plan.
constexpr float kRejectAmbient = 100001;
constexpr float kRejectFlashLength = 200001;
constexpr float kRejectFlashLedGap = 300001;
constexpr float kRejectShortPulse = 500001;
constexpr float kRejectExposureLedGap = 700001;

// The upper bound wins when the bounds cross, a case that std::clamp leaves undefined.
float ClampTo(float v, float low, float high) {
    return std::min(std::max(v, low), high);
}

}  // namespace

// Measures ambient and flash light per tile, reduces them to centre and weighted means, solves for
// pulse, exposure and gain, then bounds the result and ties it to the previous run. Durations are
// in pixel clock ticks. flash, exposure and gain are also inputs, kept when no plan is formed.
// target and w4 are written only when the first attempt fails, so the caller must set target
// beforehand: it is read whenever the run ends without a plan.
void CAEAFE::GetSlowSyncParameters(float k, int32_t targetA, int32_t targetM, bool face,
                                   float faceAmbient, float facePreflash, float minGap,
                                   float maxMainFlashDuration, float flashStep,
                                   float maxExposureDurationLimit, float faceWeight, float* flash,
                                   float* exposure, int32_t* gain, bool* slowSync, float* w5,
                                   float* target, float* w4, float* boost) {
    const sFlashAEParams& off = flashOffSnapshot;
    const sFlashAEParams& pre = preflashSnapshot;
    sAESlowSyncDiagnostics& diag = slowSyncDiag;
    const double clock = pixelClock;
    const double cal = luxCalibration;
    const double scale = std::ldexp(1.0, static_cast<int>(luxExponent));
    const double g = pre.binningGain;
    // One millisecond in ticks, which is the shortest main-flash pulse a plan may use.
    const float j = static_cast<float>(pixelClock) / 1000.0f;

    // Brightness and illuminance, at the preflash snapshot's binning gain.
    const auto eitFor = [&](float t, float l) {
        // Inverse of brightness for a product of exposure and gain. Zero illuminance gets a small
        // divisor, so darkness asks for a very large value instead of dividing by zero.
        const double divisor = l == 0 ? 0.1 : l * 100000.0;
        return static_cast<float>(g / 256 * clock * cal * (std::trunc(t) * scale) / divisor);
    };
    const auto gainFor = [&](float t, float i) {
        // Here i is already illuminance times ticks, so the result is a plain gain where 1 is
        // unity. The floor keeps zero or negative light from dividing badly.
        const double divisor = std::max(static_cast<double>(i), 1e-6) * 100000.0;
        return static_cast<float>(g / 256 * clock * cal * (std::trunc(t) * scale) / divisor);
    };
    const auto brightness = [&](float i, float gn) {
        if (g == 0 || clock == 0 || cal == 0)
            return 0.0f;
        const double v = (256.0 / g) * (gn * static_cast<double>(i) * 100000.0 / clock) / cal;
        // The clamp keeps the conversion to a 64-bit integer defined, and the shift then undoes
        // the scale by luxExponent.
        const auto b = static_cast<int64_t>(std::trunc(std::clamp(v + 0.5, -9.0e18, 9.0e18)));
        return static_cast<float>(b >> luxExponent);
    };
    const auto split = [&](float eit) {
        // The solver works on a copy because only the exposure it picks is wanted; current must
        // not take on these trial values. The clamp stays just below 2 to the power of 64, so the
        // conversion is defined.
        EITUpdateParams scratch = current;
        const double e = std::clamp(static_cast<double>(eit), 0.0, 1.8e19);
        SetParamsToMeetTargetEIT(static_cast<uint64_t>(e), eCAETableType::Still, &scratch, true,
                                 true, 0, 0, 0.0f, -1);
        return static_cast<float>(scratch.exposure);
    };

    // The flash-off tiles dilated by a 3 x 3 maximum.
    const uint32_t rows = std::min<uint32_t>(numTilesY, kAEMaxTileRows);
    const uint32_t columns = std::min<uint32_t>(numTilesX, kAEMaxTileColumns);
    auto& dilated = flashWork[0];
    auto& pass = flashWork[1];
    // The copy supplies the first and last rows, which the vertical pass skips; the copy after it
    // does the same for the outer columns.
    std::memcpy(pass, flashOffTiles, sizeof(pass));
    // The maximum is split into a vertical and a horizontal pass. Writing r + 1 < rows instead of
    // r < rows - 1 keeps an empty grid from wrapping the unsigned bound.
    for (uint32_t r = 1; r + 1 < rows; r++) {
        for (uint32_t c = 0; c < columns; c++)
            pass[r][c] =
                std::max({flashOffTiles[r - 1][c], flashOffTiles[r][c], flashOffTiles[r + 1][c]});
    }
    std::memcpy(dilated, pass, sizeof(dilated));
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 1; c + 1 < columns; c++)
            dilated[r][c] = std::max({pass[r][c - 1], pass[r][c], pass[r][c + 1]});
    }

    // The snapshots' exposures, and the weak-flash tiles counted afresh.
    diag.flashOffEit = static_cast<float>(static_cast<uint32_t>(off.setting.eit));
    diag.flashOffEitAux = static_cast<float>(static_cast<uint32_t>(off.setting.eitAux));
    diag.preflashEit = static_cast<float>(static_cast<uint32_t>(pre.setting.eit));
    diag.preflashEitAux = static_cast<float>(static_cast<uint32_t>(pre.setting.eitAux));
    diag.weakFlashMaxAmbientLux = 0;
    // Negative means that no tile has been seen yet, so the first tile always sets the minimum.
    diag.minAmbientLux = -1;
    diag.weakFlashTiles = 0;

    // Per tile: ambient and preflash illuminance, the flash's addition and its weight.
    const double offGain = off.binningGain;
    const auto lux = [&](uint32_t b, uint64_t eit) {
        const double divisor = static_cast<double>(eit) * 100000.0;
        // A snapshot without exposure counts as the maximum of 65535, which also caps very bright
        // tiles.
        const double v =
            divisor == 0 ? 65535.0 : offGain / 256 * clock * (b * scale * cal) / divisor;
        return static_cast<float>(std::min(v, 65535.0));
    };
    const bool secondReach = platformIdentifier == 160 || platformIdentifier == 161;
    // Columns are cut to whole groups of four for the block comparison further down, so 14 become
    // 12 and 18 become 16. Rows are only capped, and that loop shortens its last block instead.
    const uint32_t metered = std::min<uint32_t>(columns / 4 * 4, 16);
    const uint32_t meteredRows = std::min<uint32_t>(rows, 16);
    double sumCw = 0, sumCwA = 0, sumCwD = 0, sumG = 0, sumGA = 0, sumGD = 0;
    std::memset(slowSyncWeightMap, 0, sizeof(slowSyncWeightMap));
    for (uint32_t r = 0; r < meteredRows; r++) {
        for (uint32_t c = 0; c < metered; c++) {
            const float a = lux(flashOffTiles[r][c], off.setting.eitAux);
            const float p = lux(tileLuma[r][c], pre.setting.eitAux);
            ambientLuxMap[r][c] = a;
            preflashLuxMap[r][c] = p;
            const float d = p - a;
            const float dp = std::max(d, 0.0f);
            // Ambient light over main-flash light, with k scaling the preflash's addition. Where
            // the flash adds nothing, 10000 stands for no flash share.
            ambientToFlashRatio[r][c] = d > 0 && k * d > 0 ? a / (k * d) : 10000.0f;
            const float cw = centerWeightFDAE[r][c];
            const float m = static_cast<float>(dilated[r][c]);
            // Favours tiles that the flash lifts out of the dark; the 5 keeps the weight finite at
            // zero ambient light. With cw 1, 20 from the flash over an ambient 5 weighs 2.
            float weight = dp == 0 ? 0.0f : cw * dp / (a + 5);
            // Uses the dilated map, so a tile beside a bright one loses weight as well. A maximum
            // of 900 divides the weight by 2.
            if (m > 850)
                weight /= 1 + 0.02f * (m - 850);
            slowSyncWeightMap[r][c] = static_cast<uint32_t>(weight);
            if (std::max(0.1f * a, 8.0f) > FlashReach(secondReach, r, c) * dp) {
                diag.weakFlashTiles++;
                diag.weakFlashMaxAmbientLux = std::max(diag.weakFlashMaxAmbientLux, a);
            }
            if (diag.minAmbientLux < 0 || a < diag.minAmbientLux)
                diag.minAmbientLux = a;
            sumCw += cw;
            sumCwA += cw * a;
            sumCwD += cw * dp;
            sumG += weight;
            sumGA += weight * a;
            sumGD += weight * dp;
        }
    }
    // If the flash adds nothing anywhere, all three weighted sums are zero, and the floor makes
    // both weighted means 0 instead of an undefined quotient.
    sumG = std::max(sumG, 0.001);
    const double cwDivisor = sumCw == 0 ? 1 : sumCw;
    float centreAmbient = static_cast<float>(sumCwA / cwDivisor);
    float centreFlash = static_cast<float>(sumCwD / cwDivisor);
    float weightedAmbient = static_cast<float>(sumGA / sumG);
    float weightedFlash = static_cast<float>(sumGD / sumG);
    float boostOut = 1.0f;

    // Faces.
    float df = 0;
    if (face) {
        // The face takes over fully from a weight of 0.2; at 0.1 it counts for half.
        const float beta = std::min(5 * faceWeight, 1.0f);
        diag.faceBlend = beta;
        df = std::max(facePreflash - faceAmbient, 0.0f);
        weightedAmbient = beta * faceAmbient + (1 - beta) * weightedAmbient;
        // Whatever the blend gives, the weighted means stay within a factor of two of the face: 40
        // on the face allows 20 to 80.
        weightedAmbient = ClampTo(weightedAmbient, faceAmbient / 2, 2 * faceAmbient);
        centreFlash = beta * df + (1 - beta) * centreFlash;
        centreAmbient = beta * faceAmbient + (1 - beta) * centreAmbient;
        weightedFlash = beta * df + (1 - beta) * weightedFlash;
        // Without this test a face that the flash does not brighten would force the weighted flash
        // light to zero.
        if (df > 0)
            weightedFlash = ClampTo(weightedFlash, df / 2, 2 * df);
        diag.faceAmbientLux = faceAmbient;
        diag.facePreflashLux = facePreflash;
    } else {
        diag.faceAmbientLux = diag.facePreflashLux = -1;
    }
    diag.centreFlashLux = centreFlash;
    diag.weightedFlashLux = weightedFlash;
    diag.centreAmbientLux = centreAmbient;
    diag.weightedAmbientLux = weightedAmbient;

    // Held close to the last plan while the scene stays as it was.
    const uint64_t now = IspTimeCodeGet();
    bool steady = false;
    float changeA = 0, changeP = 0;
    // History is dropped when it is too old, when a reset was asked for, or when a face appears
    // that the held plans did not know. A face that disappears does not end the hold by itself.
    if (now - slowSyncTimeCode >= kSlowSyncHistoryWindow || slowSyncHistoryReset ||
        (face && !slowSyncFaceSeen)) {
        slowSyncFaceSeen = face;
    } else {
        double blocksA = 0, blocksP = 0;
        for (uint32_t br = 0; br < meteredRows; br += 4) {
            for (uint32_t bc = 0; bc < metered; bc += 4) {
                double sa = 0, sp = 0;
                for (uint32_t r = br; r < std::min(br + 4, meteredRows); r++) {
                    for (uint32_t c = bc; c < std::min(bc + 4, metered); c++) {
                        sa += previousAmbientLuxMap[r][c] - ambientLuxMap[r][c];
                        sp += previousPreflashLuxMap[r][c] - preflashLuxMap[r][c];
                    }
                }
                // Differences are summed with their sign inside each 4 x 4 block before the
                // absolute value, so opposite changes of neighbouring tiles cancel and only a
                // shift of the whole block counts.
                blocksA += std::fabs(sa);
                blocksP += std::fabs(sp);
            }
        }
        const double tiles = std::max<double>(static_cast<double>(columns) * rows, 1);
        // The change is relative to the previous centre light, floored at 1 so that a dark scene
        // does not divide by almost zero.
        changeA = static_cast<float>(blocksA / tiles / std::max(previousCentreAmbientLux, 1.0f));
        changeP = static_cast<float>(
            blocksP / tiles / std::max(previousCentreAmbientLux + previousCentreFlashLux, 1.0f));
        diag.ambientChange = changeA;
        diag.preflashChange = changeP;
        if (changeA <= 0.15f && changeP <= 0.15f) {
            steady = true;
            // The tolerance follows the measured change but is at least 10 percent: with a
            // previous value of 100 and a change of 0.05, the new one is kept within 90 to 110.
            const float m = std::max(changeA, 0.1f);
            centreAmbient = ClampTo(centreAmbient, (1 - m) * previousCentreAmbientLux,
                                    (1 + m) * previousCentreAmbientLux);
            weightedAmbient = ClampTo(weightedAmbient, (1 - m) * previousWeightedAmbientLux,
                                      (1 + m) * previousWeightedAmbientLux);
            // Flash light is the difference of the preflash and ambient measurements, so its
            // tolerance combines both changes.
            const float n = std::max(std::sqrt(changeA * changeA + changeP * changeP), 0.1f);
            centreFlash = ClampTo(centreFlash, (1 - n) * previousCentreFlashLux,
                                  (1 + n) * previousCentreFlashLux);
            weightedFlash = ClampTo(weightedFlash, (1 - n) * previousWeightedFlashLux,
                                    (1 + n) * previousWeightedFlashLux);
        } else {
            slowSyncFaceSeen = face;
        }
    }
    diag.limitedCentreFlashLux = centreFlash;
    diag.limitedCentreAmbientLux = centreAmbient;
    diag.limitedWeightedFlashLux = weightedFlash;
    diag.limitedWeightedAmbientLux = weightedAmbient;

    // This run becomes the history of the next.
    previousCentreAmbientLux = centreAmbient;
    previousCentreFlashLux = centreFlash;
    previousWeightedAmbientLux = weightedAmbient;
    previousWeightedFlashLux = weightedFlash;
    // The means kept above are the limited ones, so a slow drift is followed in bounded steps,
    // while the maps are kept as measured. Both copies must come after the comparison that reads
    // the old maps.
    std::memcpy(previousAmbientLuxMap, ambientLuxMap, sizeof(ambientLuxMap));
    std::memcpy(previousPreflashLuxMap, preflashLuxMap, sizeof(preflashLuxMap));
    slowSyncHistoryReset = false;
    slowSyncTimeCode = now;

    // Targets.
    const float total = weightedAmbient + weightedFlash;
    float s1, s2 = 1;
    if (face) {
        // Dim scenes get up to 30 percent more target, fading out linearly: a total of 4.5 gives
        // 1.15. The ramp without a face runs from 5 to 15 instead.
        s1 = total < 3 ? 1.3f : total < 6 ? 1.3f - 0.3f * (total - 3) / 3 : 1.0f;
        const float f = facePreflash - faceAmbient;
        // A face that gains much light from the flash gets a lower target: a gain of 15 gives
        // 0.85.
        s2 = f < 10 ? 1.0f : f < 20 ? 1.0f - 0.3f * (f - 10) / 10 : 0.7f;
        // A difference between -1 and 1 also takes 0.7, replacing the 1.0 chosen just above.
        if (std::fabs(std::trunc(f)) < 1)
            s2 = 0.7f;
    } else {
        s1 = total < 5 ? 1.3f : total < 15 ? 1.3f - 0.3f * (total - 5) / 10 : 1.0f;
    }
    // This ceiling bounds both targets, with or without a face.
    const int32_t ceiling = faceMeteringParams[5];
    const float ta = static_cast<float>(
        std::min(ceiling, static_cast<int32_t>(s1 * static_cast<float>(targetA) * s2)));
    const float tm = static_cast<float>(
        std::min(ceiling, static_cast<int32_t>(s1 * static_cast<float>(targetM) * s2)));

    // The exposure that ambient light alone needs.
    const float x0 = split(eitFor(ta, centreAmbient));
    const float xl = std::min(maxExposureDurationLimit, x0);
    bool plan = true;

    // The balance of ambient and flash light, and how much the flash may fill in.
    const float lw = weightedAmbient, lf = weightedFlash, lc = centreAmbient, fc = centreFlash;
    // The quotient balanceA / balanceF is the pulse length over the exposure length at which one
    // gain brings the weighted light to tm and the centre light to ta. With k 1, equal targets of
    // 100, lc 20, lw 10, lf 50 and fc 30, the balances are 1000 and 2000, so the pulse lasts half
    // the exposure and both regions receive the same light.
    const float balanceA = lc * tm - lw * ta;
    const float balanceF = (lf * ta - fc * tm) * k;
    diag.balanceAmbient = balanceA;
    diag.balanceFlash = balanceF;
    // The gain that ambient light alone would need in the shortest exposure holding one flash step
    // and the gap; below 1 no flash is needed.
    const float q = gainFor(tm, (minGap + flashStep) * lc);
    // Rises logarithmically from 0 at 256 to 1 at 1024, so 512 gives 0.5.
    const float highlight = lc >= 1024  ? 1.0f
                            : lc <= 256 ? 0.0f
                                        : static_cast<float>(std::log(lc / 256.0) / std::log(4.0));
    float fill = 0;
    // Only a dark scene without a face, whose centre the flash does reach, asks for fill. With fc
    // 16, lf 20 and lc 12 the ramp gives 0.6, and the fade above 10 leaves 0.36. Testing fc first
    // also protects the division by it.
    if (lc < 15 && fc > 10 && !face) {
        fill = ClampTo((fc / std::max(lf / fc - 1, 1.0f) - 10) / 10, 0, 1);
        if (lc > 10)
            fill *= (15 - lc) / 5;
    }
    diag.fillWeight = fill;
    diag.flashLedGain[0] = diag.flashLedGain[1] = 0;

    float planFlashOut = *flash;
    float planExposureOut = *exposure;
    float planG = 0;
    bool haveStep13 = false;
    const float guardedXl = xl == 0 ? 1.0f : xl;
    if (q < 1 || highlight == 1 || fill == 1 || balanceA >= balanceF || balanceF < 0) {
        // Ambient light suffices, the scene is bright, or the balance rules slow sync out.
        plan = false;
        diag.flashLedGain[0] = 0;
        diag.flashLedGain[1] = kRejectAmbient;
        planG = 16;
    } else {
        // How far the plan leans on the flash: a flash-led or an exposure-led plan.
        const float share =
            balanceF <= 0 || balanceA <= 0 ? flashStep / guardedXl : balanceA / balanceF;
        // Fill and highlight each pull the pulse's share of the exposure towards 1. Without fill,
        // a highlight of 0.5 and a share of 0.4 give 0.7.
        const float w2 = fill + (highlight + share * (1 - highlight)) * (1 - fill);
        diag.planWeight = w2;
        // If one flash step in the ambient exposure already covers the wanted share, the exposure
        // stays at that length and the pulse is built from the step.
        if (balanceA < 0 || flashStep / guardedXl >= w2) {
            float tPrime, f;
            // The ramps meet at 1, 3 and 5, so target and pulse factor change without jumps; at lw
            // 2 they are 1.06 and 2.75.
            if (lw < 1) {
                tPrime = 1.1f * tm;
                f = 4;
            } else if (lw < 3) {
                tPrime = (1.1f - 0.04f * (lw - 1)) * tm;
                f = 4 - 1.25f * (lw - 1);
            } else if (lw < 5) {
                tPrime = (1.02f - 0.01f * (lw - 3)) * tm;
                f = 1.5f - 0.25f * (lw - 3);
            } else {
                tPrime = tm;
                f = 1;
            }
            const float h = lf < 30 ? 1.0f : lf < 60 ? 1 - 0.75f * (lf - 30) / 30 : 0.25f;
            planFlashOut = f * h * flashStep;
            planExposureOut = xl;
            const float g1 = gainFor(tPrime, lw * planExposureOut + k * lf * planFlashOut);
            const float g2 = gainFor(ta, lc * planExposureOut + k * fc * planFlashOut);
            diag.flashLedGain[0] = g1 * 1000;
            diag.flashLedGain[1] = g2 * 1000;
            // The weighted light leads and the centre can raise the gain by at most a fifth: 8 and
            // 20 blend to 11, which is cut to 9.6.
            planG = std::min(0.75f * g1 + 0.25f * g2, 1.2f * g1);
            // Gain stops at 16. The pulse is solved again for the brightness that ambient light
            // leaves open at that gain.
            if (planG > 16) {
                planFlashOut = eitFor(tPrime - brightness(lw * planExposureOut, 16), k * lf) / 16;
                if (planFlashOut > maxMainFlashDuration) {
                    plan = false;
                    diag.flashLedGain[1] = kRejectFlashLength;
                }
                planG = 16;
            } else if (planG < 1) {
                // A gain below 1 is turned into less light by shortening both durations. If the
                // pulse would fall under its minimum, it stays there and the exposure is solved
                // for the remainder.
                planFlashOut *= planG;
                planExposureOut *= planG;
                if (planFlashOut < j) {
                    planFlashOut = j;
                    planExposureOut = eitFor(tPrime - brightness(k * lf * j, 1), lw);
                }
                planG = 1;
            }
            if (plan) {
                if (minGap > planExposureOut - planFlashOut) {
                    plan = false;
                    diag.flashLedGain[1] = kRejectFlashLedGap;
                } else {
                    haveStep13 = true;
                }
            }
        } else {
            // Here the pulse is a fixed fraction c of the exposure, so the centre receives lc + k
            // * fc * c per tick and a single solve yields both durations.
            const float c = std::min(w2, 1.0f);
            const float eit = eitFor(ta, lc + fc * c * k);
            const float x = split(eit);
            planFlashOut = c * x;
            if (planFlashOut > maxMainFlashDuration) {
                planFlashOut = maxMainFlashDuration;
                planG = gainFor(tm, k * lf * planFlashOut + lw * x);
            } else {
                planG = x == 0 ? 0 : eit / x;
                if (planG >= 16) {
                    float lengthened = 0;
                    const bool computable = lf != 0 && k != 0;
                    // The light needed at gain 16, less the ambient part, divided by the flash's
                    // light per tick, is the pulse that avoids a higher gain. If it is too long,
                    // the longest pulse is used and the gain may pass 16.
                    if (computable)
                        lengthened = (gainFor(tm, 1) / 16 - lw * x) / (k * lf);
                    if (!computable || lengthened > maxMainFlashDuration) {
                        planFlashOut = maxMainFlashDuration;
                        planG = gainFor(tm, k * lf * planFlashOut + lw * x);
                    } else {
                        planFlashOut = lengthened;
                        planG = 16;
                    }
                }
            }
            planExposureOut = x;
            if (planFlashOut < j) {
                plan = false;
                diag.flashLedGain[1] = kRejectShortPulse;
            } else if (minGap <= x - planFlashOut) {
                haveStep13 = true;
            } else {
                plan = false;
                diag.flashLedGain[0] = 0;
                diag.flashLedGain[1] = kRejectExposureLedGap;
            }
        }
    }

    // Without a plan: a fallback unless ambient light suffices or the scene is bright.
    if (!haveStep13) {
        *w4 = lw + k * lf;
        *target = tm;
        plan = false;
        // Fallback for plans dropped above and for scenes excluded by the fill or balance rules.
        // It assumes a pulse as long as the exposure, then cuts the pulse to its limit, widens the
        // exposure for the gap and computes the gain from the durations actually chosen.
        if (!(q < 1 || highlight == 1)) {
            const float x = split(eitFor(tm, *w4));
            planFlashOut = std::min(maxMainFlashDuration, x);
            planExposureOut = minGap > x - planFlashOut ? planFlashOut + minGap : x;
            if (planFlashOut >= j) {
                plan = true;
                planG = gainFor(tm, k * lf * planFlashOut + lw * planExposureOut);
                haveStep13 = true;
            }
        }
    }

    // Bounding.
    int32_t gainQ8 = *gain;
    if (haveStep13) {
        planExposureOut = std::min(planExposureOut, maxExposureDurationLimit);
        if (planExposureOut - planFlashOut < minGap)
            planExposureOut = planFlashOut + minGap;
        planFlashOut = std::max(std::min(planFlashOut, maxMainFlashDuration), j);
        // The finite test comes first because ClampTo would let a NaN through to the integer
        // conversion. The gain is stored with 8 fractional bits, so 2.5 becomes 640.
        planG = ClampTo(std::isfinite(planG) ? planG : 1, 1, 96);
        gainQ8 = static_cast<int32_t>(planG * 256 + 0.5f);
    }

    // Boost.
    if (face && plan) {
        const float bf = brightness(k * df * planFlashOut + faceAmbient * planExposureOut, planG);
        // Makes up for a face predicted below 90 percent of the target: 45 against a target of 100
        // gives 2. A prediction of 0 divides to infinity and ends at the limit of 3.
        if (0.9f * tm > bf)
            boostOut = std::min(0.9f * tm / bf, 3.0f);
    }
    if (plan) {
        const float bc = brightness(k * fc * planFlashOut + lc * planExposureOut, planG);
        boostOut = std::max(boostOut, std::min(std::max(ta / std::max(bc, 1.0f), 1.0f), 4.0f));
    }

    // A steady scene keeps close to the last plan.
    if (steady) {
        // With the same decision as last time, each value may move by 10 to 15 percent. Those
        // limits apply to pulse and exposure separately, so the gap has to be restored afterwards.
        if (static_cast<uint8_t>(plan) == previousIsSlowSync) {
            const float m = std::max({changeA, changeP, 0.1f});
            const auto hold = [m](float v, float previous) {
                return ClampTo(v, (1 - m) * previous, (1 + m) * previous);
            };
            gainQ8 = static_cast<int32_t>(
                hold(static_cast<float>(gainQ8), static_cast<float>(previousPlanGain)));
            planFlashOut = hold(planFlashOut, previousPlanFlash);
            planExposureOut = hold(planExposureOut, previousPlanExposure);
            boostOut = hold(boostOut, previousFlashBoostRatio);
            if (planExposureOut - planFlashOut < minGap)
                planExposureOut = planFlashOut + minGap;
        } else {
            // A steady scene may not switch between plan and no plan; the whole previous result is
            // reused, since mixing values of two decisions would not fit together.
            plan = previousIsSlowSync != 0;
            gainQ8 = previousPlanGain;
            planExposureOut = previousPlanExposure;
            planFlashOut = previousPlanFlash;
            boostOut = previousFlashBoostRatio;
        }
    }

    // The pulse inside the exposure, with the gap.
    if (plan) {
        // Holding or reusing old values can break this call's limits, so they are applied again.
        planFlashOut = std::max(std::min(planFlashOut, maxMainFlashDuration), j);
        planExposureOut = std::min(planExposureOut, maxExposureDurationLimit);
        if (planExposureOut < planFlashOut + minGap) {
            CLogger::Log(
                "%s:%d Flash setting: min gap requirement violation, exposure %f flash "
                "%f, minGap %f, maxExposureDurationLimit %f, maxMainFlashDuration %f, "
                "lowerLimitMainFlashDuration %f\n",
                __FILE_NAME__, __LINE__, static_cast<double>(planExposureOut),
                static_cast<double>(planFlashOut), static_cast<double>(minGap),
                static_cast<double>(maxExposureDurationLimit),
                static_cast<double>(maxMainFlashDuration), static_cast<double>(j));
            // Lengthening the exposure is preferred, and the pulse is shortened when the exposure
            // would pass its limit. With limit 100, gap 20 and pulse 85, the exposure would need
            // 105, so the pulse becomes 80.
            const float s = planFlashOut + minGap;
            const float shortened = planExposureOut - minGap;
            if (s < maxExposureDurationLimit ||
                (s == maxExposureDurationLimit &&
                 !(shortened > j && shortened < maxMainFlashDuration)))
                planExposureOut = s;
            else
                planFlashOut = shortened;
        }
    }

    // The plan that the next run of a steady scene is held to.
    previousIsSlowSync = plan ? 1 : 0;
    // Saturates to the 16-bit history field; the largest planned gain, 96 with 8 fractional bits,
    // is 24576 and fits.
    previousPlanGain = static_cast<int16_t>(std::clamp(gainQ8, -32768, 32767));
    previousPlanExposure = planExposureOut;
    previousPlanFlash = planFlashOut;
    previousFlashBoostRatio = boostOut;
    CLogger::Log("%s:%d bounded flash %f exposure %f flashGain %f gain %d isSlowSync %d\n",
                 __FILE_NAME__, __LINE__, static_cast<double>(planFlashOut) / j,
                 static_cast<double>(planExposureOut) / j, static_cast<double>(planG), gainQ8,
                 plan ? 1 : 0);

    // What the main-flash frame should reach.
    slowSyncReference =
        plan ? brightness(k * lf * planFlashOut + lw * planExposureOut, planG) : *target;
    diag.scaledTargetMain = static_cast<int32_t>(tm);
    diag.scaledTargetAmbient = static_cast<int32_t>(ta);
    diag.predictedFaceBrightness =
        face ? brightness(k * df * planFlashOut + faceAmbient * planExposureOut, planG) : -1;
    diag.predictedWeightedBrightness = plan ? slowSyncReference : -1;
    diag.predictedCentreBrightness =
        plan ? brightness(k * fc * planFlashOut + lc * planExposureOut, planG) : -1;

    // The main flash's share of each tile's light.
    const float rho = plan && planFlashOut != 0 ? planExposureOut / planFlashOut : 1.0f;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t c = 0; c < columns; c++) {
            const float ratio =
                r < meteredRows && c < metered ? ambientToFlashRatio[r][c] : 10000.0f;
            // Flash light over total light, with 1024 for flash alone. The tile's ratio is scaled
            // by exposure over pulse because ambient light collects for the whole exposure: ratio
            // 1 and rho 3 give 256.
            flashShareMap[r][c] = static_cast<uint16_t>(1024.0f / (rho * ratio + 1) + 0.5f);
        }
    }
    *w5 = lc + k * fc / rho;
    *flash = planFlashOut;
    *exposure = planExposureOut;
    *gain = gainQ8;
    *slowSync = plan;
    flashPlan = plan;
    *boost = boostOut;
}
