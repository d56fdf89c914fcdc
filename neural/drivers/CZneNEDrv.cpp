#include "neural/drivers/CZneNEDrv.h"

#include "neural/common/CTraceBuffer.h"
#include "neural/common/system_utils.h"

namespace {
constexpr uint64_t kEngineReset = 0x2'6B84'0004;
constexpr Register32 kKernelConfig{0x8800};
constexpr Field kKeepKernel{12, 1};
constexpr Field kUsePrevKernel{14, 1};
}  // namespace

CZneNEDrv::CZneNEDrv(const char* name, CObject* parent, uint64_t registerBase)
    : CDeviceDriver(name, parent, registerBase), m_chipRevision(ChipRevGet()) {}

int CZneNEDrv::Reset() {
    const RegisterBlock reset(kEngineReset);
    reset.Write(Register32{0}, 4);
    reset.Write(Register32{0}, 0);
    return 0;
}

bool CZneNEDrv::isRewindMode() {
    if (m_chipRevision == 0)
        return false;
    const uint32_t config = Registers().Read(kKernelConfig);
    NXR_TRACE("kernelCfg 0x%x KeepKernel %d UsePrevKernel %d", config,
              static_cast<int>(kKeepKernel.Get(config)),
              static_cast<int>(kUsePrevKernel.Get(config)));
    return kKeepKernel.Get(config) != 0;
}
