/*
 * Spreads settings given per camera over the drivers of the lens pairs that hold that camera. The
 * kPairCameras table decides the routing: LensInPair searches it, and the setters reach the
 * drivers through ForEachPairHolding or a loop of their own. Calibration is copied into
 * m_calibration first and forwarded from there, so a pair added later can be given records that
 * arrived before it. Until the first AddLensPair, a placeholder driver sits in the slot of pair 0.
 * Queries take the opposite way, from one pair driver through m_scratch into the caller's record.
 */
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// Indexed by eDistMultiDrvCam, so the order must follow that enum.
constexpr const char* kCamNames[kDistCamCount] = {"Wide", "Tele", "Swide", "Depth"};
// Indexed by eLensPair. AddLensPair also appends these names to its own name to name the drivers,
// as in "multiTeleWide".
constexpr const char* kPairNames[kLensPairCount] = {"TeleWide", "WideSWide"};
// The camera at lens 0 and lens 1 of each pair.
constexpr uint32_t kPairCameras[kLensPairCount][2] = {{kDistCamTele, kDistCamWide},
                                                      {kDistCamWide, kDistCamSwide}};

}  // namespace

// The placeholder is built as a TeleWide driver, so Tele and Wide settings find a lens in it. A
// second instance leaves ms_distMultiDrv with the first.
CDistMultiDrv::CDistMultiDrv(const char* name, CObject* parent) : CObject(name, parent) {
    char placeholder[kNameLength];
    m_pairs[kLensPairTeleWide] =
        new CDistDrv(NameAppend(placeholder, "FakePair"), this, kLensPairTeleWide, false);
    m_placeholder = m_pairs[kLensPairTeleWide] != nullptr;
    if (!ms_distMultiDrv)
        ms_distMultiDrv = this;
}

// The drivers are deleted in the body, while m_calibration still exists, because they point into
// its records. The global pointer is cleared only by the instance that holds it.
CDistMultiDrv::~CDistMultiDrv() {
    for (CDistDrv*& pair : m_pairs) {
        delete pair;
        pair = nullptr;
    }
    m_pairCount = 0;
    if (ms_distMultiDrv == this)
        ms_distMultiDrv = nullptr;
}

// Channels without a camera give kDistInvalid, which lies above every camera index, so the range
// checks elsewhere refuse it and CamName turns it into "Unknown".
uint32_t CDistMultiDrv::ChannelToDistCamIdx(uint64_t channel) {
    switch (channel) {
    case 0:
        return kDistCamWide;
    case 1:
        return kDistCamTele;
    case 4:
        return kDistCamSwide;
    case 5:
        return kDistCamDepth;
    default:
        return kDistInvalid;
    }
}

const char* CDistMultiDrv::CamName(uint32_t camera) {
    return camera < kDistCamCount ? kCamNames[camera] : "Unknown";
}

const char* CDistMultiDrv::PairName(uint32_t pair) {
    return pair < kLensPairCount ? kPairNames[pair] : "Unknown";
}

// Wide is the one camera in both pairs: it gives 1 for pair 0 and 0 for pair 1. Depth is in
// neither and gives kDistInvalid.
uint32_t CDistMultiDrv::LensInPair(uint32_t pair, uint32_t camera) {
    if (pair >= kLensPairCount)
        return kDistInvalid;
    for (uint32_t lens = 0; lens < 2; lens++)
        if (kPairCameras[pair][lens] == camera)
            return lens;
    return kDistInvalid;
}

// A camera stands at most once in each lens column of kPairCameras, so the first match is the sole
// one and the search can end there, even when that pair has no driver.
uint32_t CDistMultiDrv::GetFirstPairByCamLensType(uint32_t camera, uint32_t lens,
                                                  bool mustExist) const {
    // The lens indexes the two columns of kPairCameras, so anything above 1 must stop here.
    if (lens > 1) {
        CLogger::Log("%s: Invalid distorition lens type %u.", "GetFirstPairByCamLensType", lens);
        return kDistInvalid;
    }
    for (uint32_t pair = 0; pair < kLensPairCount; pair++) {
        if (kPairCameras[pair][lens] != camera)
            continue;
        // The placeholder stands in for no pair.
        const bool exists = m_pairs[pair] && !(pair == kLensPairTeleWide && m_placeholder);
        // Reads as (!mustExist || exists) ? pair : kDistInvalid. Wide as lens 1 gives 0 without
        // mustExist, but kDistInvalid while slot 0 holds the placeholder.
        return !mustExist || exists ? pair : kDistInvalid;
    }
    return kDistInvalid;
}

void CDistMultiDrv::Forward(CDistDrv& driver, uint32_t lens, uint32_t camera,
                            const sExtBaseCalData* ext) {
    // The driver gets the stored record, not the caller's, so callers must copy new data into
    // m_calibration before they come here.
    const sDistortionCalData& record = m_calibration[camera];
    // Without a record of its own the camera gives the pair's extrinsic values alone.
    if (record.version != kDistortionCalNone)
        driver.SetCalibrationData(lens, &record, ext);
    else
        driver.SetCalibrationData(kDistInvalid, nullptr, ext);
}

// Calls back with each driver that holds the camera and the camera's lens there; with both pairs
// present, Wide gets lens 1 and then lens 0. The placeholder counts as a driver. What the driver
// calls return is not passed on: the result tells only whether a driver was found.
template <typename Call>
bool CDistMultiDrv::ForEachPairHolding(uint32_t camera, Call call) {
    bool held = false;
    for (uint32_t pair = 0; pair < kLensPairCount; pair++) {
        const uint32_t lens = LensInPair(pair, camera);
        if (m_pairs[pair] && lens != kDistInvalid) {
            call(*m_pairs[pair], lens);
            held = true;
        }
    }
    return held;
}

// Adding a pair that already has its driver changes nothing and returns 0.
int CDistMultiDrv::AddLensPair(uint32_t pair) {
    if (pair >= kLensPairCount) {
        KFX_ERROR("%s: %s: Pair %u out of range", Name(), "AddLensPair", pair);
        return 1;
    }
    // The first pair added removes the placeholder, whichever pair it is; starting with WideSWide
    // leaves slot 0 empty. This has to come before the slot check below, or pair 0 would pass as
    // already present.
    if (m_pairCount == 0 && m_placeholder) {
        delete m_pairs[kLensPairTeleWide];
        m_pairs[kLensPairTeleWide] = nullptr;
        m_placeholder = false;
    }
    if (m_pairs[pair])
        return 0;
    m_pairCount++;
    char name[kNameLength];
    CDistDrv* driver =
        new CDistDrv(NameAppend(name, kPairNames[pair]), this, static_cast<eLensPair>(pair), false);
    if (!driver)
        return 1;
    m_pairs[pair] = driver;
    // Hands over the records that came before this driver existed. Extrinsic values are not stored
    // here, so none can be replayed. A missing record is logged but does not fail the call, since
    // SetCalibrationData can bring it later.
    for (uint32_t lens = 0; lens < 2; lens++) {
        const uint32_t camera = kPairCameras[pair][lens];
        if (m_calibration[camera].version != kDistortionCalNone)
            driver->SetCalibrationData(lens, &m_calibration[camera], nullptr);
        else
            KFX_ERROR("%s: %s: %s lens %s type %u missing dist cal", Name(), "AddLensPair",
                      kPairNames[pair], kCamNames[camera], lens);
    }
    return 0;
}

int CDistMultiDrv::SetCalibrationData(uint32_t camera, const sDistortionCalData* cal,
                                      const sExtBaseCalData* ext) {
    if (camera >= kDistCamCount) {
        KFX_ERROR("%s: %s: Camera %u out of range", Name(), "SetCalibrationData", camera);
        return 1;
    }
    // A null record keeps the one already stored, which is then forwarded again together with the
    // extrinsic values.
    if (cal)
        std::memcpy(&m_calibration[camera], cal, sizeof(m_calibration[camera]));
    // A camera in no pair, such as Depth, has its record kept and still returns 0.
    for (uint32_t pair = 0; pair < kLensPairCount; pair++) {
        const uint32_t lens = LensInPair(pair, camera);
        if (m_pairs[pair] && lens != kDistInvalid)
            Forward(*m_pairs[pair], lens, camera, ext);
    }
    return 0;
}

int CDistMultiDrv::SetCalibrationData(uint32_t pair, uint32_t camera, const sDistortionCalData* cal,
                                      const sExtBaseCalData* ext) {
    // Stored before the pair is checked, so the record survives a failing call and AddLensPair can
    // pick it up later.
    if (cal && camera < kDistCamCount)
        std::memcpy(&m_calibration[camera], cal, sizeof(m_calibration[camera]));
    // PairDriver gives null for a number out of range as well, so both cases end in the same
    // message, and PairName can print either.
    CDistDrv* driver = PairDriver(pair);
    if (!driver) {
        KFX_ERROR("%s: %s: Pair %u %s not instantiated Lens %s", Name(), "SetCalibrationData", pair,
                  PairName(pair), CamName(camera));
        return 1;
    }
    const uint32_t lens = LensInPair(pair, camera);
    if (lens == kDistInvalid) {
        KFX_ERROR("%s: %s: Lens %s not in pair %s", Name(), "SetCalibrationData", CamName(camera),
                  PairName(pair));
        return 1;
    }
    Forward(*driver, lens, camera, ext);
    return 0;
}

// Fails for Depth, and for a camera whose pairs have no driver yet.
int CDistMultiDrv::SetSensorSize(uint32_t camera, uint16_t width, uint16_t height) {
    if (ForEachPairHolding(
            camera, [&](CDistDrv& d, uint32_t lens) { d.SetSensorSize(lens, width, height); }))
        return 0;
    KFX_ERROR("%s: %s: Lens %s not in a pair", Name(), "SetSensorSize", CamName(camera));
    return 1;
}

int CDistMultiDrv::SetImageSize(uint32_t camera, uint16_t width, uint16_t height) {
    if (ForEachPairHolding(
            camera, [&](CDistDrv& d, uint32_t lens) { d.SetImageSize(lens, width, height); }))
        return 0;
    KFX_ERROR("%s: %s: Lens %s not in a pair", Name(), "SetImageSize", CamName(camera));
    return 1;
}

int CDistMultiDrv::CenterXYAdjust(uint32_t camera, const sCenterCorrection* corr,
                                  const _sVector3d* gravity) {
    const bool held = ForEachPairHolding(camera, [&](CDistDrv& d, uint32_t lens) {
        // The driver takes one correction per lens, so the other lens gets null. For Wide the
        // correction goes second in pair 0 and first in pair 1.
        if (lens == 0)
            d.CenterXYAdjust(corr, nullptr, gravity);
        else
            d.CenterXYAdjust(nullptr, corr, gravity);
    });
    // A camera in no pair is logged, but the result stays 0.
    if (!held)
        KFX_ERROR("%s: %s: Failed, lens %s not in a pair", Name(), "CenterXYAdjust",
                  CamName(camera));
    return 0;
}

int CDistMultiDrv::GetDistortionParams(uint32_t pair, uint32_t lens, sDistortionParams* out) {
    // Both messages take the same arguments in the same order, so one log call serves either.
    const char* error = nullptr;
    if (!out)
        error = "%s: %s: Invalid NULL param. Pair %u type %u";
    else if (pair >= kLensPairCount)
        error = "%s: %s: Pair %u out of range Type %u";
    if (error) {
        KFX_ERROR(error, Name(), "GetDistortionParams", pair, lens);
        return 1;
    }
    CDistDrv* driver = m_pairs[pair];
    if (!driver) {
        KFX_ERROR("%s: %s: Pair %u %s not instantiated Type %u", Name(), "GetDistortionParams",
                  pair, kPairNames[pair], lens);
        return 1;
    }
    // Cleared before each query, because the member still holds the last lens asked for and a
    // failing query would otherwise report its values.
    m_scratch = {};
    // A lens that has neither calibration nor sizes yet reports its empty record as a failure.
    const int status = driver->GetDistortionParams(lens, &m_scratch);
    // Copied whatever the status, so the caller's record is written on failure too.
    ParamsOf(m_scratch, *out);
    return status;
}

void CDistMultiDrv::ParamsOf(const sDistortion& d, sDistortionParams& out) {
    out.version = d.version;
    out.sizeX = d.sizeX;
    out.sizeY = d.sizeY;
    out.ratio = d.ratio;
    for (int a = 0; a < 2; a++) {
        out.optical_cxy[a] = d.optical_cxy[a];
        out.optical_disCXY[a] = d.optical_disCXY[a];
        out.cxy[a] = d.cxy[a];
        out.disCXY[a] = d.disCXY[a];
    }
    out.apsPixPFL = d.apsPixPFL;
    out.apsPFL = d.apsPFL;
}

void CDistMultiDrv::PrintHelp() const {
    InfoOutputter out = InfoOut();
    out("%s: %s Help [param] [arg1] [arg2] [arg3]\n", Name(), "SpecialFnHelpPrint");
    out("    [0] [0] [0] [0]: Print help\n");
    out("    [-] [-] [-] [LENS_PAIR]: call speicalFn for DistDrv at LENS_PAIR enum\n");
}

void CDistMultiDrv::Info() const {
    InfoOutputter out = InfoOut();
    // The heading is printed for an empty slot too, and the placeholder reports under TeleWide.
    for (uint32_t pair = 0; pair < kLensPairCount; pair++) {
        out("%s: Lens pair enum %u %s\n", "Info", pair, kPairNames[pair]);
        if (m_pairs[pair])
            m_pairs[pair]->Info();
    }
    PrintHelp();
}

uint64_t CDistMultiDrv::SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t pair) {
    InfoOutputter out = InfoOut();
    // Four zeros do not return here: they are also a command for pair 0, which runs below.
    if (a == 0 && b == 0 && c == 0 && pair == 0) {
        PrintHelp();
        Info();
    }
    // Compared at the full 64 bits before it is used as an index; the narrowing casts serve the
    // printing alone.
    if (pair < kLensPairCount) {
        out("%s: Lens pair enum %u %s\n", "SpecialFn", static_cast<uint32_t>(pair),
            kPairNames[pair]);
        if (m_pairs[pair])
            return m_pairs[pair]->SpecialFn(a, b, c, pair);
    }
    out("%s: Lens pair driver num %u does not exisit\n", "SpecialFn", static_cast<uint32_t>(pair));
    return static_cast<uint64_t>(-1);
}
