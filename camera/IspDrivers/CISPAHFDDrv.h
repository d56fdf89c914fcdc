/*
 * Supplies do-nothing bodies for a face-detection driver, so that a derived class overrides just
 * the operations its hardware has. The class adds no fields, so its own calls can come in any
 * order and a value that was set cannot be read back.
 */
#pragma once

// The face-detection pre-processing block's interface. Every operation has a default, so a plain
// CISPAHFDDrv is a working driver for a board without the block: it programs nothing and reports
// 64-unit maps.

#include <cstdint>

#include "camera/IspDrivers/CISPDriver.h"

class CIspFDRegConfig;

// With a fixed underlying type and no enumerators, this can hold any uint32_t, but a caller has to
// convert the number explicitly.
enum class eFDInputStreamingMode : uint32_t {};
enum class eFDInputFormat : uint32_t {};

class CISPAHFDDrv : public CISPDriver {
public:
    static constexpr uint16_t kDefaultMapSize = 64;

    using CISPDriver::CISPDriver;

    int Reset() override { return 0; }
    virtual void SetReadRegConfig(CIspFDRegConfig*) {}
    virtual void SetInputStreamingMode(eFDInputStreamingMode) {}
    virtual void SetInputPictureFormat(eFDInputFormat) {}
    virtual void SetInputPictureStride(uint16_t, uint16_t, uint16_t) {}
    virtual void SetInputPictureSize(uint16_t, uint16_t, const sBTRect*) {}
    virtual void ConfigInputPictureSize() {}
    virtual void SetUVAlignment(uint8_t, uint8_t, uint16_t) {}
    // Writes through all four pointers unconditionally, so none may be null; a 640 by 480 request
    // still yields 64 four times.
    virtual void SetPREOutputSize(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* a, uint16_t* b,
                                  uint16_t* c, uint16_t* d) {
        *a = *b = *c = *d = kDefaultMapSize;
    }
    virtual void ConfigPREOutputSize() {}
    virtual uint32_t GetPREMapSize() { return kDefaultMapSize; }
    // Leaves the rectangle as it was, so the caller has to initialise it.
    virtual void GetActualMapSize(uint16_t, uint16_t, sBTRect*, uint16_t, uint16_t, uint16_t,
                                  uint16_t, uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) {
        *a = *b = *c = *d = kDefaultMapSize;
    }
    virtual void PREBlockEnable(bool) {}
    virtual void PREMapEnable(bool, bool, bool) {}
    virtual void SetCoefK(uint8_t) {}
    // Writes none of its four outputs, unlike the two size calls above.
    virtual void ComputePREMapsInfo(uint32_t*, uint32_t*, uint16_t*, bool*) {}
    virtual uint32_t GetFVAR() { return 0; }
    virtual void PREInit(const void*) {}
    virtual uint32_t GetTMEMapSize() { return kDefaultMapSize; }
    virtual void ConfigPREAXIGenCache(uint8_t) {}
};
