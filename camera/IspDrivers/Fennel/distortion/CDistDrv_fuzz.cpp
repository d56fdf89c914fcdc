// Calibration records come from the camera modules' memories and sizes, targets and corrections
// from the host: outside input. Whatever their bytes, a lens pair must take them, compute its
// tables, centres and crops and give them back without undefined behaviour.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

// Turns a byte string into two calibration records, an extrinsic record and a series of calls on a
// fresh lens pair. FillCalibration and FillExtrinsic pick a format and fill just its fields, and
// LLVMFuzzerTestOneInput then calls the driver in the order calibration, sizes, centres, tables,
// crop and records. Return codes are ignored because a refused record is a valid outcome.
// LLVMFuzzerInitialize sets up the heap once, before the first driver is made.
constexpr uint32_t kCalibrationVersions[] = {0,
                                             kDistortionCalC3,
                                             kDistortionCalLayout1,
                                             kDistortionCalLayout3,
                                             kDistortionCalH2,
                                             kDistortionCalC4};
// FillExtrinsic has no branch that names 0x1234, so such a record gets the two-pair fields.
constexpr uint32_t kExtrinsicVersions[] = {kExtCalU47,         kExtCalLayout2, kExtCalTwoPairs,
                                           kExtCalWithPosture, kExtCalSingle,  0x1234};

using kfx::testing::Bytes;

struct sInputs {
    sDistortionCalData cal[2];
    sExtBaseCalData ext;
};

// A lens record of the chosen format from the fields that the lens pair reads, so that short
// inputs reach every computation.
void FillCalibration(Bytes& in, sDistortionCalData& cal) {
    // Fields that no branch fills stay zero, so a run depends on the input bytes alone.
    std::memset(&cal, 0, sizeof(cal));
    cal.version = kCalibrationVersions[in.Take<uint8_t>() % std::size(kCalibrationVersions)];
    double v[7];
    // The bytes are taken as raw doubles, so NaN, infinities and negative sizes all occur.
    in.Fill(v, sizeof(v));  // efl, radius, centre x, y, distortion centre x, y, pixel size (um)
    double base[8], dyn[8];
    in.Fill(base, sizeof(base));
    in.Fill(dyn, sizeof(dyn));
    in.Fill(cal.sizeTable, sizeof(cal.sizeTable));
    cal.dual_info_CalibrationPosture = in.Take<uint8_t>();
    if (cal.version == kDistortionCalH2) {
        sDistortionCalH2& h = cal.h2;
        h.efl = v[0], h.radius = v[1], h.oc_x = v[2], h.oc_y = v[3], h.dis_oc_x = v[4];
        h.dis_oc_y = v[5], h.pixSize_um = v[6];
        for (int n = 0; n < 8; n++)
            h.baseInverseCoef[n] = base[n], h.dynInverseCoef[n] = dyn[n];
    } else if (cal.version == kDistortionCalC4) {
        sDistortionCalC4& c = cal.c4;
        // The first four bytes of each double are copied as a float. A plain conversion would be
        // undefined for a double outside the float range, and the harness itself would then fail.
        float* f[6] = {&c.efl, &c.radius, &c.oc_x, &c.oc_y, &c.dis_oc_x, &c.dis_oc_y};
        for (int i = 0; i < 6; i++)
            std::memcpy(f[i], &v[i], sizeof(float));  // any bit pattern, NaN included
        // For this format the pixel size is written through the classic view, not through c4.
        cal.classic.pixSize_um = v[6];
        for (int n = 0; n < 8; n++) {
            std::memcpy(&c.base_inverse_order[n], &base[n], sizeof(float));
            std::memcpy(&c.dynamic_inverse_order[n], &dyn[n], sizeof(float));
        }
    } else {
        sDistortionCalClassic& c = cal.classic;
        c.efl = v[0], c.radius = v[1], c.oc_x = v[2], c.oc_y = v[3], c.dis_oc_x = v[4];
        c.dis_oc_y = v[5], c.pixSize_um = v[6];
        // This format has seven coefficients, so the eighth of each array is read from the input
        // but not used.
        for (int n = 0; n < 7; n++)
            c.base_approx_inverse_coef_order[n] = base[n],
            c.dynamic_approx_inverse_coef_order[n] = dyn[n];
    }
}

void FillExtrinsic(Bytes& in, uint8_t choice, sExtBaseCalData& ext) {
    std::memset(&ext, 0, sizeof(ext));
    ext.version = kExtrinsicVersions[choice % std::size(kExtrinsicVersions)];
    double v[6];
    in.Fill(v, sizeof(v));
    if (ext.version == kExtCalSingle) {
        // Relies on the six pose fields lying one after another from transX, here as floats and in
        // the next branch as packed doubles.
        float* f = &ext.single.transX;
        for (int i = 0; i < 6; i++)
            std::memcpy(&f[i], &v[i], sizeof(float));
    } else if (ext.version == kExtCalU47 || ext.version == kExtCalLayout2 ||
               ext.version == kExtCalWithPosture) {
        PackedDouble* d = &ext.classic.transX;
        for (int i = 0; i < 6; i++)
            d[i] = v[i];
        ext.withPosture.posture = in.Take<uint8_t>() & 1;
    } else {
        // Both pairs get the same pose but separate valid bits, so a record can be valid for one
        // pair only.
        for (int p = 0; p < 2; p++) {
            ext.h2.transX[p] = v[0], ext.h2.transY[p] = v[1], ext.h2.transZ[p] = v[2];
            ext.h2.rotX[p] = v[3], ext.h2.rotY[p] = v[4], ext.h2.rotZ[p] = v[5];
            ext.h2.pairValid[p] = in.Take<uint8_t>() & 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The 16 MiB block is never freed, since the heap set up in it serves every later run in the
    // process.
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    // One byte steers the whole run: modulo 6 it picks the extrinsic format, bits 0x80 to 0x08
    // switch the options below, and the low two bits choose the lens of the final reads. 0xC8
    // (200) gives index 2, kExtCalTwoPairs, with pair 1, own copies, a target and lens 0.
    const uint8_t choice = in.Take<uint8_t>();
    // Declared before the driver and so destroyed after it. This order matters when bit 0x40 is
    // clear, because the driver then keeps pointers into these records.
    auto inputs = std::make_unique<sInputs>();
    for (sDistortionCalData& cal : inputs->cal)
        FillCalibration(in, cal);
    FillExtrinsic(in, choice, inputs->ext);

    const eLensPair pair = choice & 0x80 ? kLensPairWideSWide : kLensPairTeleWide;
    std::unique_ptr<CDistDrv> drv(new CDistDrv("fuzz", nullptr, pair, (choice & 0x40) != 0));
    drv->DbgLevelSet(0);
    // Lens numbers 0 to 3 cover the alias 2 and a number out of range. Unless it is 0, the source
    // lens gets no calibration, which exercises the paths of an incomplete pair.
    drv->SetCalibrationData(in.Take<uint8_t>() % 4, &inputs->cal[0], &inputs->ext);
    drv->SetCalibrationData(1, &inputs->cal[1], nullptr);
    for (uint32_t lens = 0; lens < 2; lens++) {
        const uint16_t w = in.Take<uint16_t>(), h = in.Take<uint16_t>();
        drv->SetSensorSize(lens, w, h);
    }
    // The destination goes first here, the reverse of the sensor loop, so the source's image size
    // is the last one to arrive.
    for (uint32_t lens : {1u, 0u}) {
        const uint16_t w = in.Take<uint16_t>(), h = in.Take<uint16_t>();
        drv->SetImageSize(lens, w, h);
    }
    // Braced initialisers are evaluated left to right, so the components take their bytes in a
    // fixed order.
    const _sVector3d gravity{in.Take<float>(), in.Take<float>(), in.Take<float>()};
    const sCenterCorrection corr{in.Take<float>(), in.Take<float>()};
    drv->CenterXYAdjust(&corr, choice & 0x20 ? &corr : nullptr, &gravity);
    drv->UpdatePrincipalOffsetAndPFLScale(in.Take<float>(), in.Take<float>(), in.Take<float>(),
                                          in.Take<uint16_t>());
    drv->UpdateOutputSize(in.Take<float>());

    int16_t table[lensdist::kTableEntries];
    uint32_t radius = 0;
    for (uint32_t lens = 0; lens < 2; lens++) {
        // Both table calls share one buffer, as only the computation is under test and not the
        // values.
        drv->GetGDCMemTable(table, lens, in.Take<int32_t>(), &radius, (choice & 0x10) != 0);
        drv->GetStaticGDCMemTable(table, lens, &radius);
    }
    sBTRect target;
    // Raw bytes give targets with zero height, negative origins and sizes near the integer limits.
    in.Fill(&target, sizeof(target));
    sBTRect dst{}, src{};
    // The source crop is passed in each run, so pair 1 needs only bit 0x08 to get past its check
    // for a target.
    drv->GetCropWindow(&dst, &src, in.Take<int32_t>(), in.Take<int32_t>(),
                       choice & 0x08 ? &target : nullptr, in.Take<float>());
    sDistStatic stat;
    drv->GetDistortionStatic(choice & 3, &stat);
    sGdcCfg cfg;
    lensdist::GdcConfigOf(stat, cfg);
    sDistortion params;
    drv->GetDistortionParams(choice & 3, &params);
    return 0;
}
