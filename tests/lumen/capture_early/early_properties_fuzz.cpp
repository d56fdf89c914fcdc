// The host's property writes and reads reach the earlier-family capture filter as commands 90 and
// 91: whatever their ids and values, the host metadata layout must stay inside the host's blocks
// and well formed, and a section that does not fit them, or a raw input source that names no data
// source, is refused. The input is a choice of the
// host blocks' size, then accesses of five bytes each: an id choice (its top bit makes the access a
// write) and a 32-bit value.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/abi/buffer_pools.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture_early/CImageCaptureAlder.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CBuffer.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/fuzz/booted_process.h"
#include "tests/isp/IspBench.h"

namespace {

// The ISP's registers and the front end behind the filter, once for the process.
struct Ground : isp::testing::IspBench {
    void TestBody() override {}
    Ground() {
        SetUp();
        config = CConfigDrv::Instance(nullptr);
    }
    CConfigDrv* config = nullptr;
};

constexpr uint64_t kChannel = 2;
// The raw input source's "none yet": the first frame sent back names it.
constexpr uint32_t kNoSource = 255;

// The ids that the family answers itself, the shared ones that change the layout and the module
// bus, whose number comes from the host.
constexpr uint32_t kIds[] = {0x010D, 0x0500, 0x0502, 0x0503, 0x050E, 0x0521, 0x0526,
                             0x0527, 0x0528, 0x0530, 0x0551, 0x0541, 0x0532, 0x0599};

void CheckLayout(const CHostMetaSections& sections, size_t capacity) {
    uint32_t next = sizeof(sCIspMetaDataShared);
    for (size_t i = 0; i < kHostSectionCount; i++) {
        if (!sections.Enabled(i)) {
            if (sections.Offset(i) != 0)
                __builtin_trap();
            continue;
        }
        if (sections.Offset(i) != next || sections.Offset(i) % 4 != 0)
            __builtin_trap();
        next += sections.Size(i);
    }
    if (next != sections.TotalSize() || sections.TotalSize() > capacity)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Host blocks of the default layout's size and of 64, 16000 and 60000 bytes more.
    static constexpr size_t kSpare[] = {0, 64, 16000, 60000};
    static CBufferPoolStatic* pools[std::size(kSpare)] = {};
    // The bench, the pools and the running filter live until the process ends; what they hold is
    // pointed at only from the framework's own heap, which the leak check at exit does not look in.
    static CImageCaptureAlder* const capture = sim::fuzz::Keep([] {
        static Ground ground;
        CHostMetaSections layout;
        layout.Init({});
        const size_t none[] = {0};
        for (size_t i = 0; i < std::size(kSpare); i++) {
            const size_t bytes[] = {layout.TotalSize() + kSpare[i]};
            pools[i] = new CBufferPoolStatic("ICHostMeta", nullptr, 1, 1, bytes, none, nullptr);
        }
        auto* made = new CImageCaptureAlder("IC02", nullptr, 50, kChannel, false);
        if (made->Run() != 0 || made->Start() != 0)
            __builtin_trap();
        return made;
    });
    static kfx::testing::LoggedLines quiet(kfx::testing::LoggedLines::kErrors |
                                           kfx::testing::LoggedLines::kPrints);
    if (size < 1)
        return 0;
    CBufferPoolStatic* pool = pools[data[0] % std::size(kSpare)];
    if (capture->BindBufferPool(kChannel, 0, kICPoolHostMeta, pool) != 0 ||
        capture->PropertyWrite(kChannel, 0x050E, 0) != 0)
        __builtin_trap();
    CheckLayout(capture->HostSections(), pool->PlaneSize(0));
    for (size_t at = 1; at + 5 <= size; at += 5) {
        const uint8_t choice = data[at];
        uint32_t value = 0;
        std::memcpy(&value, data + at + 1, 4);
        const uint32_t id = kIds[(choice & 0x7F) % std::size(kIds)];
        const bool write = choice & 0x80;
        // A section turned on only where the host's blocks hold it, refused otherwise.
        const bool toggle = write && id == 0x0502 && value < kHostSectionCount;
        const CHostMetaSections& sections = capture->HostSections();
        const bool wasOn = toggle && sections.Enabled(value);
        const bool fits =
            toggle && (wasOn || sections.TotalSize() + sections.Size(value) <= pool->PlaneSize(0));
        // A raw input source that names none of the ISP's data sources is refused.
        const bool namesNoSource =
            write && id == 0x0503 && value != kNoSource && value >= kDataSourceCount;
        const int status = write ? capture->PropertyWrite(kChannel, id, value)
                                 : capture->PropertyRead(kChannel, id, &value);
        if (toggle) {
            if (status != (fits ? 0 : -1) || sections.Enabled(value) != (fits ? !wasOn : wasOn))
                __builtin_trap();
        } else if (namesNoSource) {
            if (status != -1)
                __builtin_trap();
        } else if (status != 0) {
            __builtin_trap();
        }
        CheckLayout(sections, pool->PlaneSize(0));
    }
    quiet.Clear();
    return 0;
}
