/*
 * Copies lens-model values into a frame's record by a table of byte offsets, finds the lens pair
 * that answers for a camera, and turns calibration and pair data into the host's integer record.
 * For a single-lens frame WriteParams runs first, and WriteLensFields then replaces some of its
 * results with what LensStanding gathered. The two queries by camera go through FirstPairOf to
 * that pair's driver. Nothing here keeps state between calls: results go into records that the
 * caller owns.
 */
#include "camera/capture/multicam_distortion.h"

#include <cstddef>
#include <cstring>
#include <span>

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace multicam_distortion {
namespace {

// One field copied from the lens model into the frame's record: `count` values of `width` bytes
// from the model, stored in `stored` bytes each (a narrower store keeps the low bytes).
struct sField {
    // Byte offsets, `from` into sDistortion and `to` into sMetaData. Source values lie 4 bytes
    // apart, stored ones `stored` bytes apart.
    uint16_t from;
    uint16_t to;
    uint8_t count;
    uint8_t stored;
    // A mask of ePass bits; the row is copied when it shares a bit with the pass being written.
    uint8_t passes;
};
constexpr uint8_t kAll = kSingle | kPaired | kReduced;
constexpr sField kFields[] = {
    {24, 8204, 1, 4, kSingle},   // ratio
    {28, 8176, 1, 4, kPaired},   // focal length in pixels at the crop's lens position
    {32, 8196, 1, 4, kSingle},   // pixel size
    {52, 8180, 2, 4, kSingle},   // corrected centre
    {60, 8224, 2, 4, kSingle},   // centre after the posture alone
    {68, 8188, 2, 4, kSingle},   // corrected distortion centre
    {76, 8216, 2, 4, kSingle},   // posture offset
    {84, 8232, 3, 4, kSingle},   // gravity
    {96, 8168, 4, 2, kPaired},   // crop window
    {116, 8244, 2, 4, kAll},     // principal offset
    {124, 8252, 1, 4, kAll},     // focal scale
    {132, 8208, 1, 4, kPaired},  // lens-position focal value
    {136, 8212, 1, 2, kAll},     // lens position
    {140, 8272, 1, 4, kAll},     // scaled focal length
};
// Pins the lowest and the highest destination in the table. The other offsets, and all the source
// offsets, are plain numbers that have to be kept in step with the two structs by hand.
static_assert(offsetof(sMetaData, distortion) == 8168 &&
              offsetof(sMetaData, objectDistance) == 8272);

constexpr size_t kCalFirstValueH2 = 4;
constexpr size_t kCalFirstValue = 20;
constexpr size_t kCalTemperature = 1724;

// Copied out byte by byte because an offset such as 4 is not a multiple of eight, so the double
// there may be misaligned.
double CalValue(const sDistortionCalData& cal, size_t offset) {
    double value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&cal) + offset, sizeof value);
    return value;
}

// 2.5 becomes 2500000; from about 2147.48 upwards the product no longer fits and is held at the
// limit.
int32_t Micro(double value) {
    return platform::SaturateCast<int32_t>(value * 1000000.0);
}

}  // namespace

void WriteParams(const sDistortion& params, ePass pass, sMetaData& meta) {
    const auto* from = reinterpret_cast<const uint8_t*>(&params);
    auto* to = reinterpret_cast<uint8_t*>(&meta);
    for (const sField& f : kFields) {
        if (!(f.passes & pass))
            continue;
        for (size_t i = 0; i < f.count; i++) {
            uint32_t value;
            std::memcpy(&value, from + f.from + 4 * i, sizeof value);
            if (f.stored == 2) {
                // The crop window's words at 96, 100, 104 and 108 land at 8168, 8170, 8172 and
                // 8174; a word 0x10060 is stored as 0x0060.
                const auto low = static_cast<uint16_t>(value);
                std::memcpy(to + f.to + 2 * i, &low, sizeof low);
            } else {
                std::memcpy(to + f.to + 4 * i, &value, sizeof value);
            }
        }
    }
}

sLensStanding LensStanding(const CLensPositions* lens, size_t channel, bool hasFocus) {
    sLensStanding s{false, {0, 0}, 0};
    if (!lens)
        return s;
    // Without a focus actuator the stabiliser is not asked, so the correction stays zero; the
    // focal length is read either way.
    if (hasFocus)
        s.corrected = lens->LatestLensXY(channel, &s.correction.x, &s.correction.y);
    s.focalLength = lens->LatestLensZ(channel);
    return s;
}

void WriteLensFields(const sDistortion& params, const sLensStanding& lens, bool hasFocus,
                     sMetaData& meta) {
    // Replaces the scaled focal length that WriteParams stored, so it must run after it: 6.6 mm at
    // 0.0012 mm a pixel is 5500 pixels, and a scale of 1.25 makes 6875. With no focal length, or a
    // pixel size of zero to divide by, the stored value stays.
    if (lens.focalLength > 0 && params.pixSizeMM != 0)
        meta.objectDistance = lens.focalLength / params.pixSizeMM * params.focalScale;
    if (hasFocus)
        return;
    sDistortionMetaData& d = meta.distortion;
    // The offset moves from its own field into both centres: x 2010 with offset 4 becomes 2014
    // with offset 0, so their sum is unchanged.
    d.postureOffset = {0, 0};
    d.distortionCentre = {params.disCXY[0] + params.postureOffset[0],
                          params.disCXY[1] + params.postureOffset[1]};
    d.uncorrectedCentre = {params.uncorrectedCxy[0] + params.postureOffset[0],
                           params.uncorrectedCxy[1] + params.postureOffset[1]};
}

sPairLens FirstPairOf(const CDistMultiDrv& multi, uint32_t camera, bool mustExist) {
    uint32_t pair = multi.GetFirstPairByCamLensType(camera, kDistLensDst, mustExist);
    if (pair != kDistInvalid)
        return {pair, kDistLensDst};
    // `mustExist` is not passed on here, so a pair found for the first lens may have no driver;
    // callers have to test what PairDriver returns.
    pair = multi.GetFirstPairByCamLensType(camera, kDistLensSrc, false);
    return {pair, kDistLensSrc};
}

bool HeldByPair(const CDistMultiDrv& multi, uint32_t camera) {
    return multi.GetFirstPairByCamLensType(camera, kDistLensDst, true) != kDistInvalid ||
           multi.GetFirstPairByCamLensType(camera, kDistLensSrc, true) != kDistInvalid;
}

int GetDistortionParamsByCam(const CDistMultiDrv& multi, uint32_t camera, sDistortion* out,
                             const CObject& caller) {
    const char* who = caller.Name();
    if (camera >= kDistCamCount || !out) {
        if (caller.DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Invalid param cam %u data %p",
                           who, "GetDistortionParamsByCam", camera, static_cast<void*>(out));
        return 1;
    }
    const sPairLens at = FirstPairOf(multi, camera, true);
    if (at.pair == kDistInvalid)
        return 1;
    CDistDrv* driver = multi.PairDriver(at.pair);
    if (!driver) {
        if (caller.DbgLevelGet() >= kDbgLevelError) {
            CLogger::Error(
                "ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Pair %u %s not instantiated Type %u",
                who, "GetDistortionParams", at.pair, CDistMultiDrv::PairName(at.pair), at.lens);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Get param failed");
        }
        return 1;
    }
    const int status = driver->GetDistortionParams(at.lens, out);
    if (status != 0 && caller.DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Get param failed");
    return status;
}

int GetDistortionStaticByCam(const CDistMultiDrv& multi, uint32_t camera, sDistStatic* out) {
    if (camera >= kDistCamCount || !out)
        return 1;
    // Cleared before the lookup, so a camera whose pair has no driver leaves the data marked
    // invalid, and InfoFromStatic then writes nothing.
    out->valid = 0;
    // A pair counts here even before it is made. The camera's own calibration is used only when no
    // pair lists it; a listed pair without a driver gives 1.
    const sPairLens at = FirstPairOf(multi, camera, false);
    if (at.pair == kDistInvalid)
        return CDistDrv::InitalizeDistortionData(multi.Calibration(camera), out, nullptr, nullptr,
                                                 nullptr)
                   ? 0
                   : 1;
    CDistDrv* driver = multi.PairDriver(at.pair);
    return driver ? driver->GetDistortionStatic(at.lens, out) : 1;
}

void InfoFromCalibration(const sDistortionCalData& cal, sCICCmdDistortionInfo& info) {
    const bool h2 = cal.version == kDistortionCalH2;
    const size_t first = h2 ? kCalFirstValueH2 : kCalFirstValue;
    // Values count from 1, eight bytes apart: h2's value 38 is at 4 + 8 * 37 = 300, the others'
    // value 34 at 20 + 8 * 33 = 284.
    const auto value = [&](size_t n) { return CalValue(cal, first + 8 * (n - 1)); };
    for (size_t i = 0; i < 6; i++)
        info.calibration[i] = Micro(value(i + 1));
    info.temperature = platform::SaturateCast<int32_t>(CalValue(cal, kCalTemperature));
    // The other formats have no value for every eighth word of the block.
    size_t n = 7;
    // `n` advances only when a word is filled. h2 fills all 31 words with values 7 to 37; the
    // others fill 27 with values 7 to 33. Either way `n` ends on the last value.
    for (size_t w = 0; w < std::size(info.coefficients); w++) {
        if (!h2 && w % 8 == 0)
            continue;
        info.coefficients[w] = Micro(value(n++));
    }
    info.lastValue = Micro(value(n));
}

void InfoFromStatic(const sDistStatic& stat, sCICCmdDistortionInfo& info) {
    if (!stat.valid)
        return;
    // Row by row through three rows of four: i = 6 reads [1][2].
    for (size_t i = 0; i < 12; i++)
        info.extrinsic[i] = Micro(stat.extrinsicMatrix[i / 4][i % 4]);
}

void ExtrinsicSignsFlip(sExtBaseCalData& ext) {
    static constexpr uint16_t kPairForms[] = {8, 16, 32, 40};
    // The last four offsets are the first four moved on by 48 bytes.
    static constexpr uint16_t kPostureForm[] = {8, 16, 24, 32, 56, 64, 72, 80};
    static constexpr uint16_t kOtherForms[] = {4, 8, 16, 20};
    // A version that the switch does not name keeps this list.
    std::span<const uint16_t> at = kOtherForms;
    switch (ext.version) {
    case kExtCalU47:
    case kExtCalLayout1:
    case kExtCalLayout2:
    case kExtCalWithPosture:
        at = kPairForms;
        break;
    case kExtCalTwoPairs:
        at = kPostureForm;
        break;
    default:
        break;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(&ext);
    // A second call on the same record would undo the first, so each copy is to be flipped once.
    for (const uint16_t offset : at) {
        float value;
        std::memcpy(&value, bytes + offset, sizeof value);
        value = -value;
        std::memcpy(bytes + offset, &value, sizeof value);
    }
}

}  // namespace multicam_distortion
