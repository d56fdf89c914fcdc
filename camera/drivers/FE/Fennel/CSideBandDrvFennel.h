/*
 * Declares the drivers for side-band inputs and outputs, each pairing the register block held by
 * its base class with a second one of its own.
 */
#pragma once

// This generation's side-band input ports and outputs. A port or output outside 0-4 has no
// registers and writes nothing.

#include <cstdint>

#include "camera/drivers/FE/CSideBandDrv.h"

class CSideBandInDrvFennel : public CSideBandInDrv {
public:
    static constexpr uint32_t kPorts = 5;

    CSideBandInDrvFennel(const char* name, CObject* parent, uint32_t port);

    int Reset() override;
    void StreamIDSelect(bool select, uint8_t index, uint8_t streamId,
                        eSBDataDestination destination) override;
    void Destination(eSBDataDestination destination) override;
    void Go() override;
    void Enable(bool enable) override;

private:
    // One word per port, separate from the port's own block, with the routing bits and the go bit.
    RegisterBlock m_control;
};

class CSideBandOutDrvFennel : public CSideBandOutDrv {
public:
    static constexpr uint32_t kOutputs = 5;

    CSideBandOutDrvFennel(const char* name, CObject* parent, eSBDataDestination destination);

    int Reset() override;
    void StreamSize(unsigned long bytes) override;
    void QChainSet(uint32_t queue) override;
    void UpdateBandwidth(uint32_t a, uint32_t b) override;
    void OutputDMAConfig(void* address, uint32_t size) override;
    void OutputDMAEnable(bool enable) override;
    void Enable(bool enable) override;

private:
    uint32_t m_index;
    // Valid just when the output's main block is. It must stay declared after m_index, which its
    // initialiser uses to look up the address.
    RegisterBlock m_dma;
};
