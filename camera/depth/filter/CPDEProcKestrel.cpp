// The depth filter's structured-light data: the calibration, the spot database and the reference
// images the host loads, the choice of a reference for a frame and its programming on a read
// channel of the engine.

#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/depth/filter/CPDEProc.h"
#include "camera/depth/filter/reference_frame.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"

namespace {

constexpr uint32_t kFittingScan = 3;  // the stored adjacent frame matched again
constexpr double kNoFittingTemperature = 99999.0;

uint32_t FirstWord(const uint8_t* data, uint32_t size) {
    uint32_t v = 0;
    if (data != nullptr && size >= sizeof v)
        std::memcpy(&v, data, sizeof v);
    return v;
}

}  // namespace

int CPDEProc::KestrelSetRef(uint32_t dataType, const uint8_t* data, uint32_t size) {
    if (!m_references.Load(dataType, data, size)) {
        KFX_ERROR("KestrelSetRef: %u bytes name no reference entry\n", size);
        return kRefused;
    }
    // The decoded copy is of the type's old bytes: the next frame decodes the new ones.
    if (m_decoded.Key() == dataType)
        m_decoded.Forget();
    return 0;
}

int CPDEProc::KestrelSetCalib(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size != sizeof(sCIspCmdChKestrelCalibration)) {
        KFX_ERROR("PCE Calibration loading failed! (%x, %d != %lu)", FirstWord(data, size),
                  static_cast<int>(size),
                  static_cast<unsigned long>(sizeof(sCIspCmdChKestrelCalibration)));
        m_calibration = nullptr;
        return kRefused;
    }
    auto* calibration = reinterpret_cast<sCIspCmdChKestrelCalibration*>(const_cast<uint8_t*>(data));
    const uint8_t* u = calibration->uuid;
    CLogger::Print(
        "[PDE] PCE Calibration v%d loaded! (UUID: "
        "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X "
        "HWType:%d)\n",
        static_cast<int>(calibration->version), u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7],
        u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15],
        static_cast<int>(calibration->hardwareType));
    m_calibration = calibration;
    return 0;
}

int CPDEProc::KestrelSetSpotDB(const uint8_t* data, uint32_t size) {
    const uint32_t version = FirstWord(data, size);
    if (data == nullptr || m_ppd.setSpotDB(data, size) != 1) {
        KFX_ERROR("Spot DB loading failed! (%x)", version);
        m_spotDbData = nullptr;
        return kRefused;
    }
    m_spotDbData = data;
    CLogger::Print("[PDE] PPD v%s: Spot DB v%d loaded!\n", "1.51", static_cast<int>(version));
    return 0;
}

void CPDEProc::SelectReference(uint32_t row, float temperature) {
    if (m_referenceSelectionMode == 1 && m_selectedReference != depth::KestrelReferences::kNone)
        return;
    m_selectedRow = row % depth::KestrelReferences::kRows;
    m_selectedReference = m_references.Select(m_selectedRow, temperature);
}

bool CPDEProc::KestrelSetSmartRef(uint32_t readChannel, const sCPDEProcKestrelSingleRef& entry) {
    const bool cached = m_decoded.Key() != 0 && m_decoded.Key() == entry.dataType;
    depth::sReferenceSource source;
    const int result = m_decoded.Source(entry, source);
    if (result < 0) {
        KFX_ERROR("KestrelSetSmartRef LZ4 Error=%d! (DT=%d IDX=%d %f Size=%d)", result,
                  static_cast<int>(entry.dataType), static_cast<int>(entry.index),
                  static_cast<double>(entry.temperature), static_cast<int>(entry.size));
        return false;
    }
    if (source.shortRaw)
        KFX_ERROR("KestrelSetSmartRef size too small (%d %lu)!", static_cast<int>(entry.size),
                  static_cast<unsigned long>(depth::kReferenceSeparatorBytes));
    if (source.separator != 0)
        KFX_ERROR("KestrelSetSmartRef unknown sep header! (%llu)!",
                  static_cast<unsigned long long>(source.separator));
    if (!source.raw && !cached)
        kfx::memory::CacheClean(source.address, source.length);
    m_drv->SetRMAChannel(readChannel, IspDmaAddress(source.address), source.length);
    return true;
}

bool CPDEProc::KestrelPPDRunPossible(uint32_t probeMode) const {
    return m_probingOff == 0 && (probeMode == 1 || probeMode == 2);
}

uint32_t CPDEProc::KestrelRegsType(uint32_t subMode, bool patternDetection) const {
    const sPDEOutputConfig& config = m_outputs[CPDE_USECASE_STRUCTURED_LIGHT].config;
    const bool alternative = (config.flags & 1) != 0;
    switch (subMode) {
    case 1:
    case 3:
        if (patternDetection)
            return 1;
        if ((m_fittingState == 0 || m_fittingState == kFittingScan) &&
            m_lastFittingTemperature == kNoFittingTemperature)
            return 2;
        return alternative ? 3 : 0;
    case 2:
    case 4:
        if (patternDetection)
            return 5;
        return alternative ? 6 : 4;
    default:
        return kNoRegsType;
    }
}

bool CPDEProc::KestrelFPDRun(uint32_t subMode, uint32_t nearestBinCount) {
    constexpr uint32_t kNoPattern = 0x1000;
    if (subMode == kNoPattern)
        return nearestBinCount < 2500;
    return nearestBinCount > 10000;
}

void CPDEProc::KestrelFPDNotifySafety(bool safe, uint32_t subMode, uint32_t frameNumber,
                                      uint64_t captureTime) {
    constexpr uint32_t kTooClose = 0x10000;
    if (safe && m_safetyState == 1)
        return;
    // Safety mode 3 lets sub-mode 3 count as clear.
    const bool clear = safe || (m_safetyMode == 3 && subMode == 3);
    m_safetyState = clear ? 1 : 0;
    CPipe* pipe = Output(OutputIndex(3, 0, CPDEPROC_OUTPUT_IC));
    if (pipe == nullptr)
        return;
    const sPdeSafetyReport body{subMode | (clear ? 0 : kTooClose), frameNumber, captureTime};
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof body);
    std::memcpy(message.body.data, &body, sizeof body);
    if (pipe->Post(&message, 0) != 0)
        KFX_ERROR("PDE2IC full, safety notice of frame %u lost\n", frameNumber);
}
