/*
 * Connects the depth engine's platform interface to the ISP's shared memory, PIO engine and
 * hardware resource service. Each method forwards to one of these and keeps no state of its own.
 * The PIO engine and the service are looked up on every call, so their absence is reported at that
 * moment.
 */
#include "camera/depth/filter/pde_platform_isp.h"

#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/IspEngineTypes.h"

// The caller's file and line are passed on, so the allocation is recorded under the caller and not
// under this wrapper.
void* CPDEPlatformIsp::SharedMalloc(size_t bytes, const char* file, int line) {
    return IspSharedMalloc(bytes, IspTag("MISC"), file, line);
}

void CPDEPlatformIsp::SharedFree(void* block) {
    IspSharedFree(block);
}

uint64_t CPDEPlatformIsp::DmaAddress(const void* pointer) const {
    return IspDmaAddress(pointer);
}

void CPDEPlatformIsp::GenericPacket(uint32_t header[4], uint64_t source, uint64_t destination,
                                    uint32_t bytes) const {
    // Memory to registers, both advancing, relative to PIO base 1.
    CPIODMA::GeneratebackGenericPIO(header, true, true, false, true, source, destination, bytes, 1);
}

int CPDEPlatformIsp::UpdatePIO(const void* packets, uint32_t words, void* context,
                               Callback callback) {
    CPIODMA* pio = CPIODMA::pInstance;
    if (!pio)
        return -1;
    return pio->UpdatePIO(packets, words, context, callback, true);
}

int CPDEPlatformIsp::RegisterUser(uint32_t tag) {
    // This generation's service is the only one there is.
    auto* service = static_cast<CIspHwResourceServiceFennel*>(CIspHwResourceService::instance);
    if (!service)
        return -1;
    return service->RegisterOneUser({tag, 0, 0, nullptr});
}

// Without a service this does nothing, which matches RegisterUser having returned -1.
void CPDEPlatformIsp::UnregisterUser(int index) {
    if (auto* service = static_cast<CIspHwResourceServiceFennel*>(CIspHwResourceService::instance))
        service->UnRegisterOneUser(index);
}
