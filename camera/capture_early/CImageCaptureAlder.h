#pragma once

// The capture filter of the earlier ISP hardware family, one per camera channel.
//
// The family captures through the same sensor interface, raw DMA and frame interrupts as the
// current generation, and the host sees the same commands, frame road and host metadata layout
// (header tag 0x0A09, 62 sections laid out from byte 268). So the filter is this generation's
// capture filter with its hardware layer; what the earlier family does otherwise is kept here:
// its start-up defaults and the properties whose meaning differs, as rows consulted before the
// shared table.

#include <cstdint>

#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"

// Settings of the earlier family that the shared capture settings do not hold.
struct sICEarlySettings {
    uint32_t flashSequenceValue = 0;    // 0x521, read by the focus control and the main flash
    uint32_t noGelThresholdUm = 0;      // 0x526, stored; the detection compares with 20 um
    uint32_t noGelFrames = 0;           // 0x527
    uint32_t storedFlag528 = 0;         // 0x528, stored
    uint32_t stabilisationRate = 1000;  // 0x551, the stabilisation loop in hertz
    // The word that the projector driver's guarded maximum-current request asks for (0x10D);
    // 0 sends nothing. A board setting, the same as the projector driver's own.
    uint32_t projectorDebugKey = 0;
};

class CImageCaptureAlder : public CImageCaptureCoreFennel {
public:
    // The earlier family's defaults over the shared ones: the error-handling word on (MIPI
    // errors recover), reprocessing value 255, the multi-camera field-of-view ratios 2, 1/2, 2,
    // 1/2. A camera of a dual-camera wrapper starts with error handling off.
    CImageCaptureAlder(const char* name, CObject* parent, int priority, uint64_t channel,
                       bool autoRun);
    CImageCaptureAlder(const char* name, CObject* parent, int priority, uint64_t channel,
                       CImageCaptureMultiCamWrapper* wrapper, bool autoRun);

    uint32_t PropertyAccess(uint32_t property, uint32_t value, bool write) override;
    const sICEarlySettings& EarlySettings() const { return m_early; }
    // Streams stopped and restarted after a receiver error or a frame-done timeout.
    uint32_t MipiRecoveries() const { return m_mipiRecoveries; }
    void ProjectorDebugKeySet(uint32_t key) { m_early.projectorDebugKey = key; }

    // The properties that the earlier family answers itself, in id order; any other goes to
    // the shared table.
    struct sEarlyPropertyRow {
        uint32_t first;
        uint32_t last;
        uint32_t (CImageCaptureAlder::*access)(uint32_t value, bool write);
    };

protected:
    // The shared signal work, then the family's recovery: with error handling on (any of the low
    // four bits of property 0x500), a receiver error of a streaming channel with a receiver, or a
    // frame-done timeout with any bit set, stops the capture path and starts it again with the
    // same configuration. The current generation reports these to the host instead.
    long SignalProcessor(long semaphore) override;

private:
    void EarlyDefaults(bool inWrapper);
    void MipiErrorRecovery();
    uint32_t PropProjectorDebug(uint32_t value, bool write);
    uint32_t PropFlashSequenceValue(uint32_t value, bool write);
    uint32_t PropNoGelThreshold(uint32_t value, bool write);
    uint32_t PropNoGelFrames(uint32_t value, bool write);
    uint32_t PropStoredFlag528(uint32_t value, bool write);
    uint32_t PropStabilisationRate(uint32_t value, bool write);
    uint32_t PropHostSectionInCapacity(uint32_t value, bool write);
    uint32_t PropDeviceResetWithBoot(uint32_t value, bool write);

    static const sEarlyPropertyRow kEarlyProperties[];
    sICEarlySettings m_early{};
    uint32_t m_mipiRecoveries = 0;
};
