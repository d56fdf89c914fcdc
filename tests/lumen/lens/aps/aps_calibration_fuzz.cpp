// The focus loop's outside inputs on the AD5844, its chip model and the lens plant: the module's
// calibration bytes that the start-up search and the calibrations read, then steps of the host's
// settings records, recalibration and field-calibration records, motion samples, mode requests,
// control ticks and at most one calibration run. Whatever the bytes, nothing may touch memory it
// was not given, trap on arithmetic or leave anything behind.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/records/sMotionDataMeta.h"
#include "sim/fuzz/booted_process.h"
#include "tests/lumen/lens/aps/aps_rig.h"

namespace {

class Ground final : public aps_rig::ApsLoop {
public:
    // The kernel and the framework started, as each input meets them.
    Ground() { SetUp(); }
    void TestBody() override {}
    void Run(const uint8_t* data, size_t size);
};

// The input's reader: what runs out reads as zeros.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool More() const { return at < size; }
    void Bytes(void* out, size_t n) {
        auto* o = static_cast<uint8_t*>(out);
        for (size_t k = 0; k < n; k++)
            o[k] = at < size ? data[at++] : 0;
    }
    template <typename T>
    T Get() {
        T v{};
        Bytes(&v, sizeof(v));
        return v;
    }
};

enum eStep : uint8_t {
    kTicks = 0,
    kMotion,
    kOffsetSettings,
    kRecalibration,
    kFieldRecord,
    kMode,
    kCalibration,
    kStepCount,
};

void Ground::Run(const uint8_t* data, size_t size) {
    Reader in{data, size};
    sApsCalData edits{};
    edits.endStopKeepArc = in.Get<uint8_t>();
    edits.endStopEnable = in.Get<uint8_t>();
    edits.endStopUp = in.Get<uint8_t>();
    edits.afDampingGel = in.Get<uint8_t>();
    edits.largeOffset = in.Get<float>();
    edits.gravityTerm = in.Get<float>();
    edits.afResFreq = in.Get<float>();
    edits.afResGain = in.Get<float>();
    const int project = in.Get<uint8_t>();
    Build(aps_rig::DesignAxis(), kApsControllerV7xMTM, (edits.endStopKeepArc & 0x80) != 0,
          [&](sApsCalData& cal) {
              cal.endStopKeepArc = edits.endStopKeepArc;
              cal.endStopEnable = edits.endStopEnable;
              cal.endStopUp = edits.endStopUp;
              cal.afDampingGel = edits.afDampingGel;
              cal.largeOffset = edits.largeOffset;
              cal.gravityTerm = edits.gravityTerm;
              cal.afResFreq = edits.afResFreq;
              cal.afResGain = edits.afResGain;
              cal.cameraVer = static_cast<uint8_t>(project);
          });
    if (!m_drv) {
        TearDown();
        return;
    }
    m_sensor->project = project;
    m_drv->Start(false);
    bool calibrated = false;
    for (int steps = 0; steps < 48 && in.More(); steps++) {
        switch (in.Get<uint8_t>() % kStepCount) {
        case kTicks:
            for (int k = in.Get<uint8_t>(); k >= 0; k--)
                Tick();
            break;
        case kMotion: {
            sMotionDataMeta m{};
            m.kind = in.Get<uint8_t>() & 2;
            in.Bytes(&m.acceleration, sizeof(m.acceleration));
            in.Bytes(&m.rotation, sizeof(m.rotation));
            in.Bytes(&m.gravity, sizeof(m.gravity));
            m.timestamp = in.Get<uint32_t>();
            m_drv->ApsMotionDataProcess(m);
            break;
        }
        case kOffsetSettings: {
            const auto r = in.Get<sLCApsOffsetEstCal>();
            m_drv->ApsOffsetCalParamSet(r);
            sLCApsOffsetEstCal back{};
            m_drv->ApsOffsetCalParamGet(&back);
            break;
        }
        case kRecalibration: {
            uint8_t record[64];
            const size_t n = in.Get<uint8_t>() % (sizeof(record) + 1);
            in.Bytes(record, n);
            m_drv->ApsRecalibrationDataSet({record, n});
            break;
        }
        case kFieldRecord:
            m_drv->ApsFieldCalibrationSet(in.Get<sLCApsFieldCalibration>());
            break;
        case kMode:
            m_drv->ApsModeSet(static_cast<eLCAbsolutePositionSystemMode>(in.Get<uint8_t>() % 11));
            break;
        case kCalibration:
            // One run an input: each holds the task for a second of simulated time.
            if (!calibrated) {
                calibrated = true;
                const uint8_t which = in.Get<uint8_t>() % 3;
                PlantClock clock(*this);
                if (which == 0) {
                    sLCAfIdentCalibration r{};
                    m_drv->AfIdentCalibration(&r);
                } else if (which == 1) {
                    sLCApsFieldCalibration r{};
                    m_drv->ApsFieldCalibration(&r);
                } else {
                    sLCTvxIdentCalibration r{};
                    m_drv->TvxIdentCalibration(&r);
                }
            }
            break;
        default:
            break;
        }
    }
    m_drv->Stop();
    checkLevels = false;
    TearDown();
}

}  // namespace

// Each input in a child forked from the started kernel: the tasks' stacks of one run are not the
// next one's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Ground>({data, size},
                                       [](Ground& ground, std::span<const uint8_t> input) {
                                           ground.Run(input.data(), input.size());
                                       });
    return 0;
}
