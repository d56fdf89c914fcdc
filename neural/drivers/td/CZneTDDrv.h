#pragma once

// The TD driver: reads, writes and updates task descriptors in memory, and stamps the network id
// into the first TD of a list before it is pushed.

#include <cstddef>
#include <cstdint>

#include "neural/drivers/CDeviceDriver.h"
#include "neural/drivers/td/td_codec.h"

class CZneTDDrv : public CDeviceDriver {
public:
    ~CZneTDDrv() override;

    int Reset() override { return 1; }
    int Standby(bool) override { return 1; }

    virtual void PrintTD(const nxr_TD_HEADER_t* header, const NXRRegs_t* image,
                         const char* title) = 0;
    // False for a TD whose groups run past its length or past the image; nothing out of bounds
    // is read or written.
    virtual bool ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                         bool verbose) = 0;
    virtual bool UpdateTDHdr(void* td, size_t size, const nxr_TD_HEADER_t* header, bool print) = 0;
    // `*size` is the room on entry and the bytes written on success.
    virtual bool GenerateTD(void* out, size_t* size, const NXRRegs_t* image,
                            const nxr_TD_HEADER_t* header) = 0;
    virtual void Get_TD_Next_address_size(const void* td, uint32_t, uint32_t* nextPointer,
                                          uint32_t* nextSize, uint32_t* addressSize) = 0;

    // Writes the network id into the TD and cleans it from the cache, so that the engine reads it.
    static bool AssignNID(void* td, size_t size, uint32_t nid);
    static uint8_t GetNID(const void* td, size_t size);

    static constinit CZneTDDrv* pInstance;

protected:
    CZneTDDrv(const char* name, CObject* parent, uint64_t registerBase);
};

class CZneTDDrvEbony : public CZneTDDrv {
public:
    CZneTDDrvEbony(const char* name, CObject* parent, uint64_t registerBase)
        : CZneTDDrv(name, parent, registerBase) {}

    void PrintTD(const nxr_TD_HEADER_t* header, const NXRRegs_t* image, const char* title) override;
    bool ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                 bool verbose) override;
    bool UpdateTDHdr(void* td, size_t size, const nxr_TD_HEADER_t* header, bool print) override;
    bool GenerateTD(void* out, size_t* size, const NXRRegs_t* image,
                    const nxr_TD_HEADER_t* header) override;
    void Get_TD_Next_address_size(const void* td, uint32_t, uint32_t* nextPointer,
                                  uint32_t* nextSize, uint32_t* addressSize) override;
};

CZneTDDrv* createCZneTDDrv(const char* name, CObject* parent, uint64_t registerBase);
