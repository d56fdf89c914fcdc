#pragma once

// Side-band data of a sensor link (embedded data and other non-image packets, told apart by a
// stream id): five input ports pick streams out of a link and five outputs write what they receive
// to memory through their own DMA. The low-power DisplayPort receiver owns them.

#include <cstdint>

#include "camera/bases/CDeviceDriver.h"

// A side-band output, or kSBNoDestination.
using eSBDataDestination = int32_t;
inline constexpr eSBDataDestination kSBNoDestination = -1;

class CSideBandInDrv : public CDeviceDriver {
public:
    CSideBandInDrv(const char* name, CObject* parent, RegisterBlock block, uint32_t port)
        : CDeviceDriver(name, parent, block), m_port(port) {}

    int Standby(bool) override { return 0; }
    virtual void StreamIDSelect(bool select, uint8_t index, uint8_t streamId,
                                eSBDataDestination destination) = 0;
    virtual void Destination(eSBDataDestination destination) = 0;
    virtual void Go() = 0;
    virtual void Enable(bool enable) = 0;

    uint32_t Port() const { return m_port; }

protected:
    uint32_t m_port;
    uint32_t m_flag = 1;  // written into bit 2 of every stream selector
};

class CSideBandOutDrv : public CDeviceDriver {
public:
    CSideBandOutDrv(const char* name, CObject* parent, RegisterBlock block,
                    eSBDataDestination destination)
        : CDeviceDriver(name, parent, block), m_destination(destination) {}

    int Standby(bool) override { return 0; }
    virtual void StreamSize(unsigned long bytes) = 0;
    virtual void QChainSet(uint32_t queue) = 0;
    virtual void UpdateBandwidth(uint32_t a, uint32_t b) = 0;
    virtual void OutputDMAConfig(void* address, uint32_t size) = 0;
    virtual void OutputDMAEnable(bool enable) = 0;
    virtual void Enable(bool enable) = 0;

    eSBDataDestination DestinationGet() const { return m_destination; }

protected:
    eSBDataDestination m_destination;
};
