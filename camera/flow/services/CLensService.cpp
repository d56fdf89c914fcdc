#include "camera/flow/services/CLensService.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/primitives.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr uint32_t kDefaultCapacity = 1024;
constexpr uint32_t kDefaultGuard = 20;
constexpr float kGravityFactor = 36.67f;
constexpr uint32_t kNibble = 0xF0;

constexpr sLensCalibrationEntry Entry(uint32_t lens, uint32_t actuator, uint32_t sensor,
                                      uint8_t integrator, float c0, float c1, float c2, float c3,
                                      float c4) {
    sLensCalibrationEntry e{};
    e.lensId = lens;
    e.actuatorId = actuator;
    e.value.sensorID = sensor;
    e.value.integratorInfo = integrator;
    e.value.lensCoefficientsValid = 1;
    e.value.lensCoefficients[0] = c0;
    e.value.lensCoefficients[1] = c1;
    e.value.lensCoefficients[2] = c2;
    e.value.lensCoefficients[3] = c3;
    e.value.lensCoefficients[4] = c4;
    e.value.gravityFactor = kGravityFactor;
    return e;
}

constexpr sLensCalibrationEntry kTableA[] = {
    Entry(0x20, 0x20, 0x229, 0x10, 48.0f, 2956.4f, 0.1069f, 2919.8f, 0.9021f),
    Entry(0x10, 0x20, 0x229, 0x10, 52.0f, 2940.8f, 0.2074f, 2903.8f, 0.9461f),
    Entry(0x10, 0x20, 0x229, 0x20, 48.0f, 2938.9f, 0.101f, 2904.9f, 0.7923f),
    Entry(0x10, 0x10, 0x229, 0x20, 48.0f, 2950.0f, 0.0596f, 2902.8f, 1.0433f),
    Entry(0x10, 0x10, 0x229, 0x10, 52.0f, 2947.0f, 0.0689f, 2897.0f, 1.0106f),
};
constexpr sLensCalibrationEntry kTableB[] = {
    Entry(0x10, 0x10, 0x237, 0x10, 48.0f, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    Entry(0x10, 0x20, 0x237, 0x10, 28.0f, 2766.6f, 0.3263f, 2752.2f, 0.9899f),
    Entry(0x10, 0x20, 0x237, 0x20, 24.0f, 2760.6f, 0.5059f, 2753.1f, 0.9893f),
    Entry(0x20, 0x20, 0x237, 0x10, 24.0f, 2738.1f, 0.0086f, 2717.1f, 1.0286f),
    Entry(0x10, 0x10, 0x237, 0x20, 32.0f, 2765.1f, 0.0986f, 2738.4f, 1.0716f),
};
constexpr sLensCalibrationEntry kTableC[] = {
    Entry(0x10, 0x10, 0x237, 0x10, 48.0f, 2746.7f, 0.8952f, 2749.6f, 0.9086f),
    Entry(0x10, 0x20, 0x237, 0x10, 48.0f, 2757.2f, 0.9139f, 2764.8f, 0.7499f),
    Entry(0x10, 0x20, 0x237, 0x20, 48.0f, 2748.3f, 1.019f, 2761.1f, 0.7745f),
    Entry(0x30, 0x20, 0x237, 0x20, 48.0f, 2722.4f, 0.564f, 2709.9f, 0.8161f),
    Entry(0x30, 0x20, 0x237, 0x10, 48.0f, 2726.3f, 0.5577f, 2715.2f, 0.7924f),
};
// Handed out for a camera without a valid entry.
constexpr sLensCalibrationValue kDefaultCharacterization =
    Entry(0, 0, 4, 3, 48.0f, 2742.1f, 0.9846f, 2750.2f, 0.7917f).value;

bool NibbleMatches(uint32_t entry, uint32_t module) {
    return entry == 0 || (entry & kNibble) == (module & kNibble);
}

int32_t ToFixed(float value) {
    return static_cast<int32_t>(value * 65536.0f);
}

// The lens position that a record describes at `t`, in focus code.
float ZPositionAt(const _sLenPositionZ& r, float ticksPerUs, float t) {
    if (r.state == _sLenPositionZ::kAtRest)
        return r.start;
    const float d = static_cast<float>(r.durationUs) * ticksPerUs;
    if (t >= d || d <= 0)
        return r.target;
    return static_cast<float>(r.start) +
           (static_cast<float>(r.target) - static_cast<float>(r.start)) * t / d;
}

}  // namespace

uint32_t CLensService::EnvironmentBoardId() {
    return CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
}

CLensService::CLensService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard,
                           uint32_t boardId)
    : CObject(name, parent), m_board(boardId) {
    capacity = capacity ? capacity : kDefaultCapacity;
    guard = guard ? guard : kDefaultGuard;
    m_lock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    KFX_ASSERT(m_lock != 0);
    kfx::os::ResourceDefine(m_lock, true);
    for (size_t c = 0; c < kLensCameras; c++) {
        m_xy[c] = static_cast<sXYEntry*>(_kfxCalloc(capacity, sizeof(sXYEntry)));
        KFX_ASSERT(m_xy[c] != nullptr);
        m_xyState[c].Init(capacity, guard);
        m_z[c] = new ZRing(capacity, guard);
        KFX_ASSERT(m_z[c] != nullptr && m_z[c]->Valid());
    }
    instance = this;
}

CLensService::~CLensService() {
    for (size_t c = 0; c < kLensCameras; c++) {
        _kfxFree(m_xy[c]);
        delete m_z[c];
    }
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (instance == this)
        instance = nullptr;
}

void CLensService::Info() const {
    CObject::Info();
    if (!m_calibrationValid[0])
        return;
    const sLensCalibrationEntry& e = m_calibration[0];
    InfoOut()(" pSetFileList[%d].actuatorId = 0x%x\n", 0, e.actuatorId);
    InfoOut()(" pSetFileList[%d].lensId = 0x%x\n", 0, e.lensId);
    InfoOut()(" pSetFileList[%d].value.gravityFactor = %f\n", 0,
              static_cast<double>(e.value.gravityFactor));
    InfoOut()(" pSetFileList[%d].value.integratorInfo = 0x%x\n", 0, e.value.integratorInfo);
    InfoOut()(" pSetFileList[%d].value.sensorID = 0x%x\n", 0, e.value.sensorID);
    InfoOut()(" pSetFileList[%d].value.lensCoefficientsValid = 0x%d\n", 0,
              e.value.lensCoefficientsValid);
    for (int k = 0; k < 5; k++)
        InfoOut()(" pSetFileList[%d].value.lensCoefficients[%d] = %f\n", 0, k,
                  static_cast<double>(e.value.lensCoefficients[k]));
}

// ---- Calibration --------------------------------------------------------------------------------

void CLensService::SetSensorModuleInfo(size_t camera, uint32_t sensorId, uint32_t lensId,
                                       uint32_t actuatorId, uint32_t integratorId) {
    if (camera >= kLensCameras)
        return;
    kfx::os::ResourceLock(m_lock);
    m_module[camera] = {1, lensId, actuatorId, sensorId, integratorId};
    const sLensCalibrationEntry* table = m_host;
    size_t count = m_hostCount;
    switch (m_board) {
    case 37:
    case 56:
    case 57:
    case 59:
    case 60:
    case 61:
    case 62:
        table = kTableA, count = std::size(kTableA);
        break;
    case 26:
        table = kTableB, count = std::size(kTableB);
        break;
    case 42:
        table = kTableC, count = std::size(kTableC);
        break;
    default:
        break;
    }
    for (size_t i = 0; i < count; i++) {
        const sLensCalibrationEntry& e = table[i];
        if ((e.value.sensorID == sensorId || e.value.sensorID == 0) &&
            NibbleMatches(e.lensId, lensId) &&
            NibbleMatches(e.value.integratorInfo, integratorId) &&
            NibbleMatches(e.actuatorId, actuatorId)) {
            CLogger::Print(
                "Matched one here for the sensorId (%x) lenID (%d) actuatorId (%d) "
                "integratorId (%d) in item %d\n",
                sensorId, lensId, actuatorId, integratorId, static_cast<int>(i));
            m_calibration[camera] = e;
            m_calibrationValid[camera] = 1;
            break;
        }
    }
    kfx::os::ResourceUnlock(m_lock);
}

void CLensService::SetLensCalibrationInfo(size_t camera,
                                          const sCIspCmdChSensorLensCalibrationDataSet& set) {
    if (camera >= kLensCameras)
        return;
    kfx::os::ResourceLock(m_lock);
    if (m_hostCount < kHostEntries) {
        sLensCalibrationEntry& e = m_host[m_hostCount];
        e = {};
        e.lensId = set.lensId;
        e.actuatorId = set.actuatorId;
        e.value.sensorID = set.sensorID;
        e.value.integratorInfo = static_cast<uint8_t>(set.integratorInfo);
        e.value.lensCoefficientsValid = 1;
        for (size_t k = 0; k < 5; k++)
            e.value.lensCoefficients[k] = static_cast<float>(set.lensCoefficients[k]) / 65536.0f;
        e.value.gravityFactor = static_cast<float>(set.gravityFactor) / 65536.0f;
        const sModule& m = m_module[camera];
        if (!m.known) {
            m_hostCount++;  // kept for the module that comes later
        } else if (!m_calibrationValid[camera]) {
            const auto same = [](uint32_t a, uint32_t b) { return a == 0 || a == b; };
            if (same(e.value.sensorID, m.sensorId) && same(e.lensId, m.lensId) &&
                same(e.value.integratorInfo, m.integratorId) && same(e.actuatorId, m.actuatorId)) {
                CLogger::Print(
                    "Matched one here for the sensorId (0x%x) lenID (0x%x) actuatorId "
                    "(%d) integratorId (%d) in item %d\n",
                    m.sensorId, m.lensId, m.actuatorId, m.integratorId,
                    static_cast<int>(m_hostCount));
                m_calibration[camera] = e;
                m_calibrationValid[camera] = 1;
            }
        }
    }
    kfx::os::ResourceUnlock(m_lock);
}

void CLensService::GetLensCalibrationInfo(size_t camera,
                                          sCIspCmdChSensorLensCalibrationDataGet* get) {
    if (!get)
        return;
    if (camera >= kLensCameras) {
        get->valid = 0;
        return;
    }
    kfx::os::ResourceLock(m_lock);
    if (m_module[camera].known && m_calibrationValid[camera]) {
        const sLensCalibrationEntry& e = m_calibration[camera];
        get->valid = 1;
        get->lensId = e.lensId;
        get->actuatorId = e.actuatorId;
        get->sensorID = e.value.sensorID;
        get->integratorInfo = e.value.integratorInfo;
        for (size_t k = 0; k < 5; k++)
            get->lensCoefficients[k] = ToFixed(e.value.lensCoefficients[k]);
        get->gravityFactor = static_cast<uint32_t>(e.value.gravityFactor * 65536.0f);
    } else {
        get->valid = 0;
    }
    kfx::os::ResourceUnlock(m_lock);
}

int CLensService::GetLenPosition(float* position, size_t camera, uint32_t code,
                                 float correction) const {
    if (camera >= kLensCameras || !m_calibrationValid[camera])
        return -1;
    const sLensCalibrationValue& v = m_calibration[camera].value;
    const float x = static_cast<float>(code) - v.gravityFactor * correction;
    float c;
    if (x < 0)
        c = 0;
    else if (x > 255)
        c = 255;
    else
        c = static_cast<float>(static_cast<int>(x + 0.5f));
    *position = c < v.lensCoefficients[0] ? v.lensCoefficients[1] + c * v.lensCoefficients[2]
                                          : v.lensCoefficients[3] + c * v.lensCoefficients[4];
    return 0;
}

const sLensCalibrationValue* CLensService::GetLenCharacterizationData(size_t camera) const {
    if (camera >= kLensCameras)
        return nullptr;
    return m_calibrationValid[camera] ? &m_calibration[camera].value : &kDefaultCharacterization;
}

// ---- Focus-lens movements -----------------------------------------------------------------------

int CLensService::AddLenZPos(const _sLenPositionZ& record, size_t camera) {
    if (camera >= kLensCameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result = m_z[camera]->Add(record);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::GetLenZByIndex(uint64_t number, _sLenPositionZ* out, size_t camera) {
    if (camera >= kLensCameras || !out)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result = m_z[camera]->Get(number, out);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::GetLenZIndexByTs(uint64_t ts, uint64_t* before, uint64_t* after,
                                   bool* extrapolate, size_t camera) {
    if (camera >= kLensCameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result =
        m_z[camera]->IndexByTs(ts, before, after, extrapolate, eRingSingleRecord::kExtrapolate);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::ZAtOrBefore(size_t camera, uint64_t ts, uint64_t* index) const {
    uint64_t before = 0, after = 0;
    bool extrapolate = true;
    if (m_z[camera]->IndexByTs(ts, &before, &after, &extrapolate,
                               eRingSingleRecord::kExtrapolate) != 0)
        return -1;
    *index = before;
    return 0;
}

int CLensService::GetAvgZPos(uint64_t start, uint64_t end, size_t camera, float* position) {
    if (camera >= kLensCameras || !position)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const ZRing& ring = *m_z[camera];
    const sServiceRingState& s = ring.State();
    int result = -1;
    uint64_t i = 0, j = 0;
    if (s.valid != 0 && ZAtOrBefore(camera, start, &i) == 0 && ZAtOrBefore(camera, end, &j) == 0 &&
        s.IsReadable(i)) {
        const uint64_t newest = ring.TimeOf(s.written - 1);
        const uint64_t from = start ? start : newest, to = end ? end : newest;
        const float ticksPerUs = static_cast<float>(IspTimestampFrequency()) * 1e-6f;
        float integral = 0, time = 0;
        result = j < i ? -8 : 0;
        for (uint64_t k = i; result == 0; k++) {
            _sLenPositionZ r;
            ring.Get(k, &r);
            const bool hasNext = s.IsReadable(k + 1);
            const uint64_t next = hasNext ? ring.TimeOf(k + 1) : 0;
            const uint64_t B = std::max(r.timestamp, from);
            const uint64_t C = hasNext ? std::min(next, to) : to;
            // A window that ends on a later record's time is complete without it.
            const bool ends = k > i && r.timestamp == to;
            if (!ends && (r.timestamp >= to || (hasNext && B >= next))) {
                result = -1;
                break;
            }
            const float b = static_cast<float>(B - r.timestamp);
            const float c = static_cast<float>(C - r.timestamp);
            const float span = static_cast<float>(C - B);
            float piece;
            if (ends) {
                piece = 0;
            } else if (r.state == _sLenPositionZ::kAtRest) {
                piece = span * r.start;
            } else {
                const float D = static_cast<float>(r.durationUs) * ticksPerUs;
                if (b >= D) {
                    piece = span * r.target;
                } else {
                    const float pB = ZPositionAt(r, ticksPerUs, b);
                    if (c > D)
                        piece = (pB + r.target) / 2 * (D - b) + r.target * (c - D);
                    else
                        piece = (pB + ZPositionAt(r, ticksPerUs, c)) / 2 * span;
                }
            }
            integral += piece;
            time += span;
            if (k + 1 > j) {
                if (time == 0) {
                    result = -8;
                } else {
                    *position = integral / time;
                }
                break;
            }
        }
    }
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

// ---- Stabilisation-lens positions ---------------------------------------------------------------

int CLensService::AddLenXYPos(size_t camera, const _sLenPositionXY& sample) {
    if (camera >= kLensCameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    sServiceRingState& s = m_xyState[camera];
    sXYEntry* store = m_xy[camera];
    int result = 0;
    sXYEntry e{};
    e.x = sample.x;
    e.y = sample.y;
    std::memcpy(&e.xNoFudge, &sample.xNoFudge, 4);
    std::memcpy(&e.yNoFudge, &sample.yNoFudge, 4);
    e.timestamp = sample.timestamp;
    if (s.valid != 0) {
        const sXYEntry& p = store[s.Slot(s.written - 1)];
        if (sample.timestamp <= p.timestamp) {
            result = -1;
        } else {
            const uint32_t frequency = IspTimestampFrequency();
            const uint64_t ticks =
                frequency ? ((sample.timestamp - p.timestamp) << 18) / frequency : 0;
            const float delta = static_cast<float>(static_cast<uint32_t>(ticks));
            const auto accumulate = [&](float v, uint64_t pos, uint64_t neg, uint64_t& outPos,
                                        uint64_t& outNeg) {
                const int32_t k = static_cast<int32_t>(std::floor(v * delta));
                outPos = k >= 1 ? pos + static_cast<uint64_t>(k) : pos;
                outNeg = k >= 1 ? neg : neg + static_cast<uint64_t>(-static_cast<int64_t>(k));
            };
            accumulate(e.x, p.sumPosX, p.sumNegX, e.sumPosX, e.sumNegX);
            accumulate(e.y, p.sumPosY, p.sumNegY, e.sumPosY, e.sumNegY);
        }
    }
    if (result == 0) {
        store[s.Slot(s.written)] = e;
        s.Advance();
    }
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::GetLenXYByIndex(size_t camera, uint64_t number, _sLenPositionXY* out) {
    if (camera >= kLensCameras || !out)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const sServiceRingState& s = m_xyState[camera];
    int result = -1;
    if (s.IsReadable(number)) {
        const sXYEntry& e = m_xy[camera][s.Slot(number)];
        out->x = e.x;
        out->y = e.y;
        std::memcpy(&out->xNoFudge, &e.xNoFudge, 4);
        std::memcpy(&out->yNoFudge, &e.yNoFudge, 4);
        out->timestamp = e.timestamp;
        result = 0;
    }
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::XYIndexByTs(size_t camera, uint64_t ts, uint64_t* before, uint64_t* after,
                              bool* extrapolate) const {
    const sServiceRingState& s = m_xyState[camera];
    const sXYEntry* store = m_xy[camera];
    return RingIndexByTs(
        s, ts, before, after, extrapolate, eRingSingleRecord::kFail,
        [&](uint64_t n) { return store[s.Slot(n)].timestamp; }, [](uint64_t) { return true; });
}

int CLensService::GetLenXYIndexByTs(size_t camera, uint64_t ts, uint64_t* before, uint64_t* after,
                                    bool* extrapolate) {
    if (camera >= kLensCameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    const int result = XYIndexByTs(camera, ts, before, after, extrapolate);
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

int CLensService::GetAvgXYPos(size_t camera, uint64_t start, uint64_t end, float* x, float* y) {
    if (!x || !y)
        return -1;
    *x = 0;
    *y = 0;
    if (camera >= kLensCameras)
        return -1;
    kfx::os::ResourceLock(m_lock);
    uint64_t a = 0, b = 0, unused = 0;
    bool extrapolate = true;
    int result = XYIndexByTs(camera, start, &a, &unused, &extrapolate);
    extrapolate = true;
    if (result == 0)
        result = XYIndexByTs(camera, end, &b, &unused, &extrapolate);
    if (result == 0) {
        const sServiceRingState& s = m_xyState[camera];
        const sXYEntry& A = m_xy[camera][s.Slot(a)];
        const sXYEntry& B = m_xy[camera][s.Slot(b)];
        const uint32_t frequency = IspTimestampFrequency();
        const float tau =
            frequency ? static_cast<float>(static_cast<double>((B.timestamp - A.timestamp) << 18) /
                                           frequency)
                      : 0.0f;
        if (tau == 0) {
            *x = A.x;
            *y = A.y;
        } else {
            const float r = 1.0f / tau;
            *x = r * static_cast<float>(
                         static_cast<int64_t>((B.sumPosX - A.sumPosX) - (B.sumNegX - A.sumNegX)));
            *y = r * static_cast<float>(
                         static_cast<int64_t>((B.sumPosY - A.sumPosY) - (B.sumNegY - A.sumNegY)));
        }
    }
    kfx::os::ResourceUnlock(m_lock);
    return result;
}

void CLensService::ResetLenXY() {
    kfx::os::ResourceLock(m_lock);
    for (sServiceRingState& s : m_xyState) {
        s.written = 0;
        s.valid = 0;
    }
    kfx::os::ResourceUnlock(m_lock);
}

// ---- Modes, positions and the debug record ------------------------------------------------------

void CLensService::SetApsRunMode(size_t camera, eLCAbsolutePositionSystemMode mode) {
    if (camera < kLensCameras)
        m_aps[camera] = mode;
}

eLCAbsolutePositionSystemMode CLensService::GetApsRunMode(size_t camera) const {
    return camera < kLensCameras ? m_aps[camera] : kApsModeOpenLoop;
}

uint32_t CLensService::GetApsType(size_t camera) const {
    static constexpr uint8_t kType[10] = {0, 2, 1, 2, 1, 0, 2, 2, 0, 1};
    const uint32_t mode = GetApsRunMode(camera);
    return mode < std::size(kType) ? kType[mode] : 0;
}

void CLensService::SetLogicalOLPosFromDAC(size_t camera, uint16_t position) {
    if (camera < kLensCameras)
        m_logicalPosition[camera] = position;
}

void CLensService::AddCrosstalkSample(size_t camera, const sLensCrosstalkSample& sample) {
    if (camera >= kLensCameras)
        return;
    CScopedLock hold(m_lock);
    m_crosstalk[camera].Add(sample);
}

bool CLensService::GetLatestCrosstalkSample(size_t camera, sLensCrosstalkSample* out) const {
    if (camera >= kLensCameras)
        return false;
    CScopedLock hold(m_lock);
    return m_crosstalk[camera].Latest(out);
}

bool CLensService::LatestFocalLengths(size_t camera, float* first, float* second) const {
    sLensCrosstalkSample sample{};
    if (!GetLatestCrosstalkSample(camera, &sample))
        return false;
    *first = sample.efl;
    *second = sample.opticalFocus;
    return true;
}

bool CLensService::LatestLensXY(size_t camera, float* x, float* y) const {
    if (camera >= kLensCameras || !x || !y)
        return false;
    CScopedLock hold(m_lock);
    const sServiceRingState& s = m_xyState[camera];
    if (s.written == 0 || !s.IsReadable(s.written - 1))
        return false;
    const sXYEntry& e = m_xy[camera][s.Slot(s.written - 1)];
    *x = e.x;
    *y = e.y;
    return true;
}

float CLensService::LatestLensZ(size_t camera) const {
    if (camera >= kLensCameras)
        return 0;
    CScopedLock hold(m_lock);
    const sServiceRingState& s = m_z[camera]->State();
    _sLenPositionZ r{};
    if (s.written == 0 || m_z[camera]->Get(s.written - 1, &r) != 0)
        return 0;
    return r.focalLength;
}

bool CLensService::LatestFocusPosition(size_t camera, uint64_t timeCode, uint16_t* position) const {
    if (camera >= kLensCameras || !position)
        return false;
    CScopedLock hold(m_lock);
    const sServiceRingState& s = m_z[camera]->State();
    _sLenPositionZ r{};
    if (s.written == 0 || m_z[camera]->Get(s.written - 1, &r) != 0 || !r.valid)
        return false;
    const float ticksPerUs = static_cast<float>(IspTimestampFrequency()) * 1e-6f;
    const float since = timeCode > r.timestamp ? static_cast<float>(timeCode - r.timestamp) : 0;
    *position = static_cast<uint16_t>(std::lround(ZPositionAt(r, ticksPerUs, since)));
    return true;
}

void CLensService::AddLensTemperature(size_t camera, const sLensTemperatureSample& sample) {
    if (camera >= kLensCameras)
        return;
    CScopedLock hold(m_lock);
    m_temperature[camera].Add(sample);
}

bool CLensService::GetLatestLensTemperature(size_t camera, sLensTemperatureSample* out) const {
    if (camera >= kLensCameras)
        return false;
    CScopedLock hold(m_lock);
    return m_temperature[camera].Latest(out);
}

uint16_t CLensService::GetLogicalOLPosFromDAC(size_t camera) const {
    return camera < kLensCameras ? m_logicalPosition[camera] : 0;
}

void CLensService::GetLenServiceDebugInfo(void* buffer, size_t size, size_t camera) {
    if (!buffer || size < kDebugBytes || camera >= kLensCameras)
        return;
    using Info = sLensServiceDebugInfo;
    auto* out = static_cast<uint8_t*>(buffer);
    kfx::os::ResourceLock(m_lock);
    const ZRing& ring = *m_z[camera];
    const sServiceRingState& s = ring.State();
    const uint64_t oldest = s.written - s.Readable();
    uint64_t from = std::max(m_debugRead[camera], oldest);
    if (s.written - from > kDebugRecords)
        from = s.written - kDebugRecords;
    uint16_t copied = 0;
    for (uint64_t n = from; n < s.written; n++, copied++) {
        _sLenPositionZ r;
        ring.Get(n, &r);
        std::memcpy(out + offsetof(Info, records) + copied * sizeof r, &r, sizeof r);
    }
    m_debugRead[camera] = s.written;
    const uint16_t marker[2] = {1, 1};
    const auto flag = static_cast<uint16_t>(m_calibrationValid[0]);
    std::memcpy(out + offsetof(Info, marker), marker, sizeof marker);
    std::memcpy(out + offsetof(Info, copied), &copied, sizeof copied);
    std::memcpy(out + offsetof(Info, calibrationValid), &flag, sizeof flag);
    if (flag) {
        const sLensCalibrationValue& c = m_calibration[0].value;
        static_assert(sizeof c.lensCoefficients == sizeof(Info::lensCoefficients));
        std::memcpy(out + offsetof(Info, lensCoefficients), c.lensCoefficients,
                    sizeof c.lensCoefficients);
        std::memcpy(out + offsetof(Info, gravityFactor), &c.gravityFactor, sizeof c.gravityFactor);
    }
    kfx::os::ResourceUnlock(m_lock);
}
