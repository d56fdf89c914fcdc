// The host's immediate commands that the earlier-family capture filter answers itself, with any
// record bytes and any length up to the record's: each is answered 0 or -1, nothing reads past
// its block, and the filter goes on answering. The input is a sequence of commands: a byte that
// chooses the id and, in its top four bits, the record's length in bytes (0 to 15), then 16 record
// bytes of which that many are sent.

#include <cstdint>
#include <cstring>

#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/capture/CICBase.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/fuzz/booted_process.h"
#include "tests/isp/IspBench.h"

namespace {

struct Ground : isp::testing::IspBench {
    void TestBody() override {}
    Ground() {
        SetUp();
        config = CConfigDrv::Instance(nullptr);
    }
    CConfigDrv* config = nullptr;
};

// A focus actuator that goes where it is told, with position sensing so that the sensing
// actuator's commands reach it.
class CPlainActuator final : public CAutoFocusDevice {
public:
    CPlainActuator() : CAutoFocusDevice("CH2Focus", nullptr, nullptr, 0x1'0042) {
        m_driverState = kDriverActive;
        ApsAvailableSet(true);
    }
    int MoveToPosition(uint16_t position) override {
        m_currentPosition = position;
        return 0;
    }
    void MoveToPosition(uint16_t position, uint16_t) override { m_currentPosition = position; }
};

constexpr uint64_t kChannel = 2;
// The family's own immediate commands whose records carry no pointer, the clamp setting that its
// read answers, the focus status queries (the status record is longer than any frame here, the
// two values are not), the stabiliser's drive, the device access query and the projector's
// hardware type.
constexpr int32_t kIds[] = {14,  44,  108, 109, 111, 112, 113, 114,
                            130, 131, 155, 166, 213, 102, 192, 218};
constexpr size_t kRecordBytes = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bench and the running filter live until the process ends; what they hold is pointed at
    // only from the framework's own heap, which the leak check at exit does not look in.
    static CImageCaptureAlder* const capture = sim::fuzz::Keep([] {
        static Ground ground;
        auto* made = new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        if (made->AttachDevice(kDeviceFocus, new CPlainActuator) != 0 || made->Run() != 0 ||
            made->Start() != 0)
            __builtin_trap();
        return made;
    });
    static kfx::testing::LoggedLines quiet(kfx::testing::LoggedLines::kErrors |
                                           kfx::testing::LoggedLines::kPrints);
    constexpr size_t kArgs = sizeof(sICCmdArgs);
    for (size_t at = 0; at + 1 + kRecordBytes <= size; at += 1 + kRecordBytes) {
        const uint8_t choice = data[at];
        const int32_t id = kIds[(choice & 0x0F) % std::size(kIds)];
        const size_t length = choice >> 4;
        uint8_t record[kRecordBytes];
        std::memcpy(record, data + at + 1, kRecordBytes);
        const sICCmdRow row{id, static_cast<uint8_t>(4 + kArgs + length), eICExecuteNow::kNow,
                            "fuzzed"};
        const int status = ICCmdPostFrame(*capture, row, kChannel, true, record, length, record,
                                          kfx::os::kWaitForever);
        if (status != 0 && status != -1)
            __builtin_trap();
    }
    // Still answering.
    uint32_t value = 0;
    if (capture->PropertyRead(kChannel, 0x500, &value) != 0)
        __builtin_trap();
    quiet.Clear();
    return 0;
}
