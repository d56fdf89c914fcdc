// The lens pair's report and debug commands.

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"

using namespace lensdist;

namespace {

// Prints the pair's state and runs its debug commands. SpecialFn picks the command by type and
// hands kind, a and b on: smoothing and printing are done in place, while the tests go to
// SelfTest, which pushes fixed sizes through the normal setters before it asks for tables or a
// crop. The prints only read the driver, but the smoothing switch and the self-tests change the
// live pair.
enum eDebugCommand : uint64_t { kCmdCropSmoothing = 0, kCmdPrint = 1, kCmdSelfTest = 12 };
enum ePrintKind : uint64_t { kPrintPoses = 0, kPrintModels = 1, kPrintCalibration = 2 };
enum eSelfTestKind : uint64_t { kTestCropFull = 0, kTestCropBinned = 1, kTestTables = 10 };

// Both image sizes are 4:3, so the two crop tests differ in scale and not in aspect: 4032 / 1440
// is 2.8 sensor pixels per image pixel.
constexpr uint16_t kTestSensorWidth = 4032, kTestSensorHeight = 3024;
constexpr uint16_t kTestBinnedWidth = 1440, kTestBinnedHeight = 1080;

double D(float v) {
    return static_cast<double>(v);
}

}  // namespace

void CDistDrv::Info() const {
    InfoOutputter out = InfoOut();
    out("%s: pair %u flags %#x extrinsic %#x\n", Name(), static_cast<uint32_t>(m_pair), m_flags,
        m_extVersion);
    out("%s: window %u x %u of %u x %u, smoothing %d\n", Name(), m_window.width, m_window.height,
        m_window.referenceWidth, m_window.referenceHeight, m_cropWinDeNoise ? 1 : 0);
}

// Prints 32 rows of 8, each labelled with the index of its first entry, so the table must hold all
// 256. Values are raw, in 1/256 pixel: 256 means one pixel outwards.
void CDistDrv::PrintTable(const char* title, const int16_t* table) const {
    InfoOutputter out = InfoOut();
    out("%s", title);
    for (uint32_t row = 0; row < kTableEntries; row += 8) {
        const int16_t* t = table + row;
        out("#%03d:    %04d, %04d, %04d, %04d, %04d, %04d, %04d, %04d\n", static_cast<int>(row),
            t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    }
}

// The sizes and centres set here stay in the driver after the test. For the table test, a and b
// are the source and destination focus; for the crop tests they are the focal values.
void CDistDrv::SelfTest(uint64_t kind, uint64_t a, uint64_t b) {
    const bool full = kind == kTestCropFull;
    const uint16_t w = full ? kTestSensorWidth : kTestBinnedWidth;
    const uint16_t h = full ? kTestSensorHeight : kTestBinnedHeight;
    for (uint32_t lens = 0; lens < 2; lens++)
        SetSensorSize(lens, kTestSensorWidth, kTestSensorHeight);
    SetImageSize(0, w, h);
    SetImageSize(1, w, h);
    // An explicit zero vector keeps the device's current gravity out of the test.
    const _sVector3d level{0, 0, 0};
    CenterXYAdjust(nullptr, nullptr, &level);
    if (kind == kTestTables) {
        int16_t table[kTableEntries];
        if (GetGDCMemTable(table, 0, static_cast<int32_t>(a), nullptr, true) == 0)
            PrintTable("SRC GDM Mem Table:\n", table);
        if (GetGDCMemTable(table, 1, static_cast<int32_t>(b), nullptr, true) == 0)
            PrintTable("DST GDM Mem Table:\n", table);
        return;
    }
    sBTRect dst{}, src{};
    // The destination focal value comes first in this call, hence b before a. The missing target
    // makes a complete pair 1 log an error and return the centred window.
    GetCropWindow(&dst, &src, static_cast<int32_t>(b), static_cast<int32_t>(a), nullptr, 0);
    InfoOut()("GetCropWindow: {%d, %d, %d, %d}\n", dst.x, dst.y, static_cast<int>(dst.width),
              static_cast<int>(dst.height));
}

uint64_t CDistDrv::SpecialFn(uint64_t type, uint64_t kind, uint64_t a, uint64_t b) {
    InfoOutputter out = InfoOut();
    switch (type) {
    case kCmdCropSmoothing:
        m_cropWinDeNoise = kind != 0;
        out("bCropWinDeNoise : %d\n", m_cropWinDeNoise ? 1 : 0);
        break;
    case kCmdPrint:
        if (kind == kPrintPoses) {
            // Source comes before destination in both the rotations and the translations; the
            // lines carry no lens name, so the order tells them apart.
            for (const float* r : {m_srcRotation, m_dstRotation})
                for (int i = 0; i < 3; i++)
                    out("rMat:    %f, %f, %f\n", D(r[3 * i]), D(r[3 * i + 1]), D(r[3 * i + 2]));
            out("tVec:    %f, %f, %f\n\n", D(m_srcTranslation[0]), D(m_srcTranslation[1]),
                D(m_srcTranslation[2]));
            out("tVec:    %f, %f, %f\n", D(m_dstTranslation[0]), D(m_dstTranslation[1]),
                D(m_dstTranslation[2]));
        } else if (kind == kPrintModels) {
            for (const sLens& lens : m_lens) {
                const sDistortion& d = lens.dist;
                out("%s:    %d, %d, %f\n", d.name, static_cast<int>(d.sizeX),
                    static_cast<int>(d.sizeY), D(d.apsPixPFL));
                // This line and the next share one format: the first shows cxy, the second disCXY.
                out("%s:    %f, %f, %f\n\n", d.name, D(d.pixSizeMM), D(d.cxy[0]), D(d.cxy[1]));
                out("%s:    %f, %f, %f\n\n", d.name, D(d.pixSizeMM), D(d.disCXY[0]),
                    D(d.disCXY[1]));
            }
        } else if (kind == kPrintCalibration) {
            const double* e = m_extrinsic;
            // Translation first, then the angles in degrees. These print for a pair without
            // extrinsic values too, unlike the lens lines below, which need the calibration flag.
            out("ext:    %f, %f, %f\n", e[0], e[1], e[2]);
            out("ext:    %f, %f, %f\n", e[3], e[4], e[5]);
            for (uint32_t i = 0; i < 2; i++) {
                if (!(m_flags & kFlagCalibration[i]))
                    continue;
                const sLens& l = m_lens[i];
                const sDistortion& d = l.dist;
                // The last value is the focus converted to millimetres: 1024000 prints as 4.0.
                out("%s:    %f, %f, %f, %f, %f, %f, %f, %f\n\n", d.name, D(l.stat.focalPix),
                    D(d.radius), D(d.pixSizeMM), D(d.optical_cxy[0]), D(d.optical_cxy[1]),
                    D(d.optical_disCXY[0]), D(d.optical_disCXY[1]),
                    static_cast<double>(l.focus) / 256000);
            }
        }
        break;
    case kCmdSelfTest:
        // Other kinds are ignored, so a mistyped number does not overwrite the pair's sizes.
        if (kind == kTestCropFull || kind == kTestCropBinned || kind == kTestTables)
            SelfTest(kind, a, b);
        break;
    default:
        break;
    }
    return 0;
}
