#include "neural/drivers/td/CZneTDDrv.h"

#include <cstring>

#include "kit/kernel/cache.h"
#include "neural/common/nxr_assert.h"

using namespace nxr_td;

constinit CZneTDDrv* CZneTDDrv::pInstance = nullptr;

CZneTDDrv::CZneTDDrv(const char* name, CObject* parent, uint64_t registerBase)
    : CDeviceDriver(name, parent, registerBase) {
    NXR_ASSERT(pInstance == nullptr);
    pInstance = this;
}

CZneTDDrv::~CZneTDDrv() {
    NXR_ASSERT(nullptr != pInstance);
    pInstance = nullptr;
}

CZneTDDrv* createCZneTDDrv(const char* name, CObject* parent, uint64_t registerBase) {
    return new CZneTDDrvEbony(name, parent, registerBase);
}

bool CZneTDDrv::AssignNID(void* td, size_t size, uint32_t nid) {
    NXR_ASSERT(nullptr != td && size >= kTdHeaderBytes);
    NXR_ASSERT(nid && nid < 0x100);
    uint32_t hdr0;
    std::memcpy(&hdr0, td, 4);
    hdr0 = static_cast<uint32_t>(kNetID.Replace(hdr0, nid));
    std::memcpy(td, &hdr0, 4);
    PLX_cache_clean(td, size);
    return true;
}

uint8_t CZneTDDrv::GetNID(const void* td, size_t size) {
    NXR_ASSERT(nullptr != td && size >= kTdHeaderBytes);
    uint32_t hdr0;
    std::memcpy(&hdr0, td, 4);
    const auto nid = static_cast<uint8_t>(kNetID.Get(hdr0));
    NXR_ASSERT(nid != 0);
    return nid;
}

void CZneTDDrvEbony::PrintTD(const nxr_TD_HEADER_t* header, const NXRRegs_t*, const char*) {
    NXR_ASSERT(nullptr != header);
}

bool CZneTDDrvEbony::ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                             bool verbose) {
    NXR_ASSERT(nullptr != header);
    NXR_ASSERT(nullptr != td && size >= kTdHeaderBytes);
    NXR_ASSERT(nullptr != image);
    return Parse(static_cast<const uint8_t*>(td), size, image, header, verbose, true) ==
           eParse::kOk;
}

bool CZneTDDrvEbony::UpdateTDHdr(void* td, size_t size, const nxr_TD_HEADER_t* header, bool print) {
    NXR_ASSERT(nullptr != header);
    uint32_t currentHdr4;
    std::memcpy(&currentHdr4, static_cast<const uint8_t*>(td) + 16, 4);
    NXR_ASSERT(kTDE.Get(currentHdr4) == kTDE.Get(header->Hdr4));
    const size_t h = HeaderBytesOf(*header);
    if (h > size)
        return false;
    std::memcpy(td, header, h);
    PLX_cache_clean(td, h);
    if (print)
        PrintTD(static_cast<const nxr_TD_HEADER_t*>(td), nullptr, "Updated");
    return true;
}

bool CZneTDDrvEbony::GenerateTD(void* out, size_t* size, const NXRRegs_t* image,
                                const nxr_TD_HEADER_t* header) {
    NXR_ASSERT(nullptr != header && nullptr != image);
    size_t written = 0;
    if (!Generate(static_cast<uint8_t*>(out), *size, &written, *image, *header))
        return false;
    *size = written;
    return true;
}

void CZneTDDrvEbony::Get_TD_Next_address_size(const void* td, uint32_t, uint32_t* nextPointer,
                                              uint32_t* nextSize, uint32_t* addressSize) {
    nxr_TD_HEADER_t header;
    std::memcpy(&header, td, kTdHeaderBytes);
    *nextPointer = header.Hdr5;
    *nextSize = static_cast<uint32_t>(kNextSize.Get(header.Hdr1));
    *addressSize = static_cast<uint32_t>(kNextAddressSize.Get(header.Hdr4));
}
