#pragma once

// The board's UART. With interrupt sources it fills a receive ring from its FIFO and writes
// without waiting; without them every character is polled. The board-support pair at the end
// drives the same UART without an object and without interrupts, for the earliest output.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "platform/registers.h"

namespace lumen {
inline constexpr uint64_t kUartBase = 0x2'3520'4000;
}  // namespace lumen

class CSerialGen : public CObject {
public:
    static constexpr uint32_t kRingBytes = 2048;
    static constexpr uint32_t kFifoBytes = 16;

    // A source of -1 is not used.
    CSerialGen(const char* name, CObject* parent, uint64_t base, int transmitSource,
               int receiveSource, int errorSource);
    ~CSerialGen() override;
    using CObject::Info;
    void Info() const override;

    virtual void Init(unsigned long clock, unsigned long baud) { Init(clock, baud, 0); }
    virtual int GetChar();
    // The next character, or 0 when none came within ten looks.
    virtual int GetAvailableChar();
    virtual int PutChar(int c);
    virtual void Init(unsigned long clock, unsigned long baud, int flowControl);
    virtual size_t Read(void* buffer, size_t length);
    virtual size_t Write(const void* data, size_t length);

    // Interrupt context; each answers 1.
    static int ISRTxCallback(void* port);
    static int ISRRxCallback(void* port);
    static int ISRErrCallback(void* port);

    uint32_t ErrorStatus() const { return m_errorStatus; }

    // The divisor register's value for a clock and a baud rate.
    static constexpr uint32_t Divisor(unsigned long clock, unsigned long baud) {
        return static_cast<uint32_t>((clock + 2 * baud) / (4 * baud) - 1) | (3u << 18);
    }

private:
    bool DataReady() const;
    uint32_t FifoCount() const;

    RegisterBlock m_uart;
    uint32_t m_errorStatus = 0;
    bool m_rxInterrupt = false;
    bool m_txInterrupt = false;
    bool m_errInterrupt = false;
    uint32_t m_rxCallback = 0;
    uint32_t m_txCallback = 0;
    uint32_t m_errCallback = 0;
    int m_txSource;
    int m_rxSource;
    int m_errSource;
    // The callbacks own the write position, Read the read position; one byte stays free so that
    // equal positions mean empty.
    volatile uint32_t m_readPos = 0;
    volatile uint32_t m_writePos = 0;
    uint8_t* m_ring = nullptr;
};

// The console over a serial port.
class CSerial {
public:
    // A console route: `port` is the CSerialGen.
    static void PutChar(void* port, char c);
};

// Routes the C library's formatted output to `port`, initialised at the clock and baud rate, or,
// without a port, to the board's UART through the board-support pair.
void SerialConsoleOpen(CSerialGen* port, uint64_t clock, uint64_t baud);

// The board's UART without interrupts.
extern "C" void BSP_serial_init(unsigned long clock, unsigned long baud);
extern "C" void BSP_putchar(int c);
