#pragma once

#include "camera/bases/CImageSensor/CImageSensor.h"

struct sCIspTofBankCommandParams;
struct sCIspTofBankConfig;
struct sCIspTofBankConfigES1;
struct sCIspTofBankXyShiftParams;
struct sCIspTofGlobalConfig;
struct sCIspTofGlobalConfigES1;
struct sCIspTofOffsetFrameInternal;
struct sCIspTofTransmitterBankContext;
struct sTofCalData;
enum eTofOutputParam : uint32_t {};

// A time-of-flight depth sensor. The defaults refuse (1) or do nothing; a driver implements the
// record forms of its silicon revision, ES1 being the first.
class CTOFSensor : public CImageSensor {
public:
    using CImageSensor::CImageSensor;

    virtual int TriggerManualSync() { return 1; }
    virtual int TofBankConfigSet(const sCIspTofBankCommandParams*, bool* /*changed*/,
                                 const sCIspTofBankConfig*) {
        return 1;
    }
    virtual int TofBankConfigSet(const sCIspTofBankCommandParams*, bool* /*changed*/,
                                 const sCIspTofBankConfigES1*) {
        return 1;
    }
    virtual int TofBankConfigCopy(uint8_t /*from*/, uint8_t /*to*/) { return 1; }
    // Shifts a bank's spots (mask bit 0), sets its reference spots (bit 1) and its header word
    // (unless 0x10000), and the two words of an offset frame's record.
    virtual int TofBankXyShiftSet(const sCIspTofBankCommandParams*, bool* /*changed*/,
                                  const sCIspTofBankXyShiftParams*,
                                  const uint8_t* /*referenceSpots*/, uint32_t /*header*/,
                                  uint32_t /*mask*/, const sCIspTofOffsetFrameInternal*) {
        return 1;
    }
    virtual int TofGlobalConfigSet(const sCIspTofGlobalConfig*, bool* /*changed*/, uint32_t) {
        return 1;
    }
    virtual int TofGlobalConfigSet(const sCIspTofGlobalConfigES1*, bool* /*changed*/, uint32_t) {
        return 1;
    }
    virtual int TofTbcSeqSet(const sCIspTofTransmitterBankContext*) { return 1; }
    virtual int TofTbcConfigSet(uint8_t, uint8_t) { return 1; }
    virtual void TofEnableI2CCutoffDetection() {}
    virtual int TofI2CCutoffDetectionVerify() { return 1; }
    virtual int TofForceI2CCutoff() { return 1; }
    virtual void TofPauseStreaming(bool) {}
    virtual int TofCalDataGet(sTofCalData*) { return 1; }
    // The module's calibration image, kept (not copied) for as long as the driver reads it.
    virtual int TofSetExternalNVM(const void* /*image*/, size_t /*length*/) { return 1; }
    virtual void TofPllVtMpySet(uint16_t, bool) {}
    // The silicon revision: 0 is the first, which takes the older record layouts.
    virtual uint32_t TofRevisionGet() const { return 1; }
    // A driver's own query word; 0 from a sensor that has none.
    virtual uint32_t TofQueryA() { return 0; }
    virtual void TofSetFreeRun(bool) {}
    virtual int MiscOutputParamGet(eTofOutputParam, float*, uint8_t /*byteCount*/) { return 0; }
    // Whether the sensor holds the readings of the projector compliance record.
    virtual bool CompliancePresentGet() { return false; }
    // While bit 0 is clear the capture filter powers, configures and trains the sensor anew.
    virtual uint32_t TofStateWordGet() const { return m_tofStateWord; }

protected:
    uint32_t m_tofStateWord = 0;
};
