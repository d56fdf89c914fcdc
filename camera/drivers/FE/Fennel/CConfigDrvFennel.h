/*
 * Declares the driver that ties clients' callbacks to numbered interrupt sources and that routes
 * and starts data sources. A client registers a callback and unmasks its source; an interrupt then
 * comes in by line number, is matched to the sources on that line through their descriptors, and
 * reaches the callbacks through Serve. Descriptors, handles and secondary words are per-driver
 * state shared by these calls.
 */
#pragma once

// The configuration driver of this generation: interrupt lines 32 to 94 and the status and
// enable registers of their sources, the routing and go registers of the data sources, input
// selection, the time-code timer and the AXI error registers.

#include <cstdint>

#include "camera/drivers/FE/CConfigDrv.h"

class CConfigDrvFennel : public CConfigDrv {
public:
    static constexpr uint64_t kRegisterBase = 0x2'2B80'0000;
    static constexpr int kFirstLine = 32;
    // The last line is kFirstLine + kLines - 1, that is 32 + 63 - 1 = 94.
    static constexpr int kLines = 63;

    // Ties a source to its line and registers. Sources may share a line, so a line number alone
    // does not identify one.
    struct sSourceDescriptor {
        uint32_t line;
        uint32_t status;  // offsets from the register base
        uint32_t enable;
        uint32_t mask;
    };

    CConfigDrvFennel(const char* name, CObject* parent, uint64_t registerBase);
    ~CConfigDrvFennel() override;

    int Reset() override;
    int Standby(bool) override { return 1; }
    void ServiceRoutine(int line) override;
    void ServiceSource(eQispInterruptSource source) override;
    // Returns a handle for InterruptUnregister, or 0 when the source has no free slot, so 0 must
    // not be taken for a handle.
    int InterruptRegister(eQispInterruptSource source, Callback callback, void* context) override;
    void InterruptUnregister(int handle) override;
    void IRQSet(eQispInterruptSource source) override;
    void IRQClearAll(eQispInterruptSource source) override;
    void IRQEnable(eQispInterruptSource source, uint32_t bits) override;
    void IRQDisable(eQispInterruptSource source, uint32_t bits) override;
    int SourceGo(uint32_t source, uint32_t bank, uint32_t bank2) override;
    void DataDestinationSet(uint32_t source, uint32_t destination, bool on) override;
    void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t bank) override;
    void InSel(uint32_t selection, uint32_t destination) override;
    void TimerConfig(bool enable, uint8_t divider) override;
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override;
    uint32_t AXIRFEError() const override;
    uint32_t AXIRBEError() const override;
    uint32_t AXIWFEError() const override;
    uint32_t AXIWFEError2() const override;
    uint32_t AXIWBEError() const override;
    // Mask and Unmask are counted per source: after two Unmask calls, one Mask leaves the source
    // enabled. A shared line stays open while another of its sources is unmasked.
    void Mask(eQispInterruptSource source) override;
    void Unmask(eQispInterruptSource source) override;
    void SensorReset(size_t, bool) override {}
    void SensorShutdown(size_t, bool) override {}
    void SensorMIPICSIClockGating(size_t, bool) override {}
    void SensorClockEnable(size_t channel, bool enable, uint32_t unused) override;
    void BEIFConfig(size_t, uint32_t, uint32_t, int, uint32_t) override {}
    bool CheckProcessingDestinations(uint32_t tries) override;
    uint32_t IspTimestampFrequency() override;
    void IspClockOff() override;
    uint32_t ClockToMicroSecondConvert(uint32_t ticks) override;
    uint32_t IspTimerFrequency() override { return 24'000'000; }
    uint32_t IspSMBFrequency() override { return 24'000'000; }
    void SensorInterfaceQChainSet(size_t n, uint64_t chain) override;
    void SensorInterfaceRearm(size_t n, bool full) override;
    void SispBWROverride(bool enableA, uint8_t a, bool enableB, uint8_t b) override;
    void SispLTROverride(bool enableA, uint8_t a, bool enableB, uint8_t b) override;
    void SIFLatencyToleranceFactorSet(size_t n, size_t factor) override;

    const sSourceDescriptor& Descriptor(uint32_t source) const;
    // The index is used as it comes, so source must be below 36, the length of m_secondary.
    uint32_t SecondaryWord(uint32_t source) const { return m_secondary[source]; }

private:
    void SourceCallbacksGone(eQispInterruptSource source) override;
    // Whether any source of the line is still unmasked.
    bool LineInUse(uint32_t line) const;
    // Hands the source's set status bits to its callbacks, then clears them.
    void Serve(uint32_t source, const sSourceDescriptor& descriptor);

    const sSourceDescriptor* m_descriptors[kQispHardwareSources];
    uint32_t m_handles[kLines] = {};
    uint32_t m_secondary[36] = {};
};
