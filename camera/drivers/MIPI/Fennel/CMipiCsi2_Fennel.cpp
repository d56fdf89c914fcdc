/*
 * Drives one receiver of this generation by passing the base driver's calls on to the register
 * layer and handling the interrupt itself. The constructor swaps the base's handler for its own,
 * which acknowledges the status, counts link errors and then calls the installed callback.
 * ErrorCheck adds to the same error count when polled.
 */
#include "camera/drivers/MIPI/Fennel/CMipiCsi2_Fennel.h"

#include "kfx/core/CISRManager.h"
#include "kfx/core/log.h"

namespace {

uint8_t IndexOrFirst(uint64_t receiverBlock) {
    // An unknown block gives -1, which as a uint8_t would be 255 and put the wrapper 255 strides
    // beyond the bank.
    const int index = CMipiCsi2FennelRegisters::IndexOf(receiverBlock);
    return static_cast<uint8_t>(index < 0 ? 0 : index);
}

}  // namespace

CMipiCsi2_Fennel::CMipiCsi2_Fennel(const char* name, CObject* parent, uint64_t receiverBlock,
                                   uint64_t wrapperBank, uint32_t interruptLine)
    : CMipiCsi2(name, parent, RegisterBlock(receiverBlock), interruptLine),
      m_receiverBlock(receiverBlock),
      m_wrapperBank(wrapperBank),
      m_index(IndexOrFirst(receiverBlock)),
      m_hw(RegisterBlock(receiverBlock),
           RegisterBlock(wrapperBank +
                         CMipiCsi2FennelRegisters::kWrapperStride * IndexOrFirst(receiverBlock))) {
    if (CISRManager::instance) {
        const int line = static_cast<int>(InterruptLine());
        // The line stays masked during the swap, so no interrupt finds it without a handler. By
        // the time it is unmasked, the initialiser list has built m_hw, which the handler uses.
        CISRManager::instance->Mask(line);
        if (InterruptHandle()) {
            CISRManager::instance->Unregister(InterruptHandle());
        }
        // The base unregisters this handle when it goes.
        InterruptHandle() = CISRManager::instance->Register(line, &ISR, this);
        CISRManager::instance->Unmask(line);
    }
    if (CMipiCsi2FennelRegisters::IndexOf(receiverBlock) < 0) {
        InfoOut()("illegal baseAddr: %p\n", reinterpret_cast<void*>(receiverBlock));
    }
}

int CMipiCsi2_Fennel::ISR(void* argument) {
    auto* self = static_cast<CMipiCsi2_Fennel*>(argument);
    bool error = false;
    // The status is cleared before the callback runs, so the callback has to use the value it is
    // given. It is called with or without an error, after the count has been updated.
    const uint32_t status = self->m_hw.InterruptAcknowledge(&error);
    if (error) {
        self->ErrorCountAdjust(1);
    }
    if (Callback callback = self->InstalledCallback()) {
        callback(self->InstalledArgument(), 0, status);
    }
    return 1;
}

int CMipiCsi2_Fennel::Reset() {
    m_hw.Reset();
    return 0;
}

void CMipiCsi2_Fennel::InterruptEnable(eCSI2IntSrc) {
    // The source is ignored here and in InterruptDisable: naming a single bit still switches the
    // whole set.
    m_hw.InterruptEnable(true);
}

void CMipiCsi2_Fennel::InterruptDisable(eCSI2IntSrc) {
    m_hw.InterruptEnable(false);
}

void CMipiCsi2_Fennel::ClearAllInt() {
    m_hw.ClearAllInt();
}

void CMipiCsi2_Fennel::DataFormatSet(eFEPixelFormat format) {
    m_hw.DataFormatSet(format);
}

void CMipiCsi2_Fennel::DataLaneCountSet(eCSO2LaneCnt lanes) {
    m_hw.DataLaneCountSet(lanes);
}

void CMipiCsi2_Fennel::ResolSet(uint32_t width, uint32_t height) {
    m_hw.ResolSet(width, height);
}

void CMipiCsi2_Fennel::DphyControl(bool, eCSO2LaneCnt lanes, uint8_t, uint32_t rate) {
    // The rate comes in the parameter that the base calls unused; a caller that passes 0 there
    // gets range code 0.
    m_hw.DphyControl(lanes, rate);
}

void CMipiCsi2_Fennel::DphyPolarityControlData(uint32_t lanes) {
    m_hw.DphyPolarityControlData(lanes);
}

void CMipiCsi2_Fennel::DphyPolarityControlClock(bool swap) {
    m_hw.DphyPolarityControlClock(swap);
}

void CMipiCsi2_Fennel::OnOff(bool on) {
    m_hw.OnOff(on);
}

uint32_t CMipiCsi2_Fennel::VersionGet() {
    return m_hw.VersionGet();
}

void CMipiCsi2_Fennel::ErrorReport() {
    uint32_t first = 0, second = 0, wrapper = 0;
    // This clears the wrapper's error status without counting, so a later ErrorCheck no longer
    // sees these errors.
    m_hw.ErrorWords(&first, &second, &wrapper);
    KFX_ERROR("%s: MIPI error (0x%08x, 0x%08x, x%08x)", Name(), first, second, wrapper);
}

int CMipiCsi2_Fennel::ErrorCheck() {
    if (!m_hw.ErrorCheck()) {
        return 0;
    }
    // Adds one per call, however many checked bits were set.
    ErrorCountAdjust(1);
    return 1;
}
