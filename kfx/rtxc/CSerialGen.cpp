#include "kfx/rtxc/CSerialGen.h"

#include "kfx/core/CISRManager.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/console.h"

namespace {

constexpr Register32 kULCON{0x00};
constexpr Register32 kUCON{0x04};
constexpr Register32 kUFCON{0x08};
constexpr Register32 kUMCON{0x0C};
constexpr Register32 kUTRSTAT{0x10};
constexpr Register32 kUERSTAT{0x14};
constexpr Register32 kUFSTAT{0x18};
constexpr Register32 kUMSTAT{0x1C};
constexpr Register32 kUTXH{0x20};
constexpr Register32 kURXH{0x24};
constexpr Register32 kUBRDIV{0x28};
constexpr Register32 kUABRCNT{0x2C};
constexpr Register32 kUTXOFFSET{0x34};
constexpr Register32 kURXOFFSET{0x38};
constexpr Register32 kUVER{0x3C};

// UTRSTAT
constexpr uint32_t kReceiveReady = 1u << 0;
constexpr uint32_t kTransmitEmpty = 1u << 1;
constexpr uint32_t kRxInterruptStatus = (1u << 3) | (1u << 4);
constexpr uint32_t kTxInterruptStatus = 1u << 5;
constexpr uint32_t kStatusInit = 0x40;
// UFSTAT
constexpr Field kRxCount{0, 4};
constexpr Field kTxCount{4, 4};
constexpr uint32_t kRxFull = 1u << 8;
constexpr uint32_t kTxFull = 1u << 9;
// UCON
constexpr uint32_t kControlReset = 0x100000;
constexpr uint32_t kControlBase = 0x405;
constexpr uint32_t kControlFlow = 0x425;
constexpr uint32_t kRxTimeout = 1u << 7;
constexpr uint32_t kRxBits = 0x800;
constexpr uint32_t kTxBitsWithRx = 0x3000;
constexpr uint32_t kTxBitsRxOnly = 0x1000;
constexpr uint32_t kTxBitsAlone = 0x2000;
constexpr uint32_t kErrBit = 0x4000;
constexpr uint32_t kFifoControl = 0x47;
constexpr uint32_t kEightBits = 3;

constexpr int kAvailableLooks = 10;

void Pause() {
    for (int i = 0; i < 128; i++)
        asm volatile("nop");
}

const RegisterBlock kBoardUart{lumen::kUartBase};

}  // namespace

CSerialGen::CSerialGen(const char* name, CObject* parent, uint64_t base, int transmitSource,
                       int receiveSource, int errorSource)
    : CObject(name, parent),
      m_uart(base),
      m_txSource(transmitSource),
      m_rxSource(receiveSource),
      m_errSource(errorSource) {
    CISRManager* isr = CISRManager::instance;
    if (transmitSource != -1) {
        m_txInterrupt = true;
        if (isr)
            m_txCallback = isr->Register(transmitSource, &ISRTxCallback, this);
    }
    if (receiveSource != -1) {
        m_rxInterrupt = true;
        if (isr)
            m_rxCallback = isr->Register(receiveSource, &ISRRxCallback, this);
        m_ring = static_cast<uint8_t*>(_kfxMalloc(kRingBytes));
    }
    if (errorSource != -1) {
        m_errInterrupt = true;
        if (isr)
            m_errCallback = isr->Register(errorSource, &ISRErrCallback, this);
    }
}

CSerialGen::~CSerialGen() {
    if (CISRManager* isr = CISRManager::instance) {
        if (m_rxCallback)
            isr->Unregister(m_rxCallback);
        if (m_txCallback)
            isr->Unregister(m_txCallback);
        if (m_errCallback)
            isr->Unregister(m_errCallback);
    }
    _kfxFree(m_ring);
}

void CSerialGen::Init(unsigned long clock, unsigned long baud, int flowControl) {
    m_readPos = 0;
    m_writePos = 0;
    m_uart.Write(kUCON, kControlReset);
    Pause();
    m_uart.Write(kUTRSTAT, kStatusInit);
    m_uart.Write(kUBRDIV, Divisor(clock, baud));
    m_uart.Write(kULCON, kEightBits);

    CISRManager* isr = CISRManager::instance;
    uint32_t bits = 0;
    if (m_rxInterrupt) {
        m_uart.Write(kUFCON, kFifoControl);
        if (isr)
            isr->Unmask(m_rxSource);
        bits |= kRxBits;
        if (m_txInterrupt) {
            bits |= kTxBitsWithRx;
            if (isr)
                isr->Unmask(m_txSource);
        } else {
            bits |= kTxBitsRxOnly;
        }
    } else if (m_txInterrupt) {
        m_uart.Write(kUFCON, kFifoControl);
        bits |= kTxBitsAlone;
        if (isr)
            isr->Unmask(m_txSource);
    }
    if (m_errInterrupt) {
        bits |= kErrBit;
        if (isr)
            isr->Unmask(m_errSource);
    }
    m_uart.Write(kUCON, (flowControl != 0 ? kControlFlow : kControlBase) | bits);
}

bool CSerialGen::DataReady() const {
    if (m_rxInterrupt) {
        const uint32_t status = m_uart.Read(kUFSTAT);
        return (status & kRxFull) != 0 || kRxCount.Get(status) != 0;
    }
    return (m_uart.Read(kUTRSTAT) & kReceiveReady) != 0;
}

uint32_t CSerialGen::FifoCount() const {
    const uint32_t status = m_uart.Read(kUFSTAT);
    return (status & kRxFull) != 0 ? kFifoBytes : static_cast<uint32_t>(kRxCount.Get(status));
}

int CSerialGen::GetChar() {
    while (!DataReady()) {
    }
    return static_cast<int>(m_uart.Read(kURXH) & 0xFF);
}

int CSerialGen::GetAvailableChar() {
    bool seen = false;
    for (int i = 0; i < kAvailableLooks && !seen; i++)
        seen = DataReady();
    const uint32_t value = m_uart.Read(kURXH);
    return seen ? static_cast<int>(value & 0xFF) : 0;
}

int CSerialGen::PutChar(int c) {
    if (m_txInterrupt) {
        while ((m_uart.Read(kUFSTAT) & kTxFull) != 0) {
        }
    } else {
        while ((m_uart.Read(kUTRSTAT) & kTransmitEmpty) == 0) {
        }
    }
    m_uart.Write(kUTXH, static_cast<uint32_t>(c));
    return c;
}

size_t CSerialGen::Read(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (!m_rxInterrupt) {
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(GetChar());
        return length;
    }
    size_t done = 0;
    uint32_t read = m_readPos;
    const uint32_t write = m_writePos;
    while (done < length && read != write) {
        out[done++] = m_ring[read];
        read = (read + 1) % kRingBytes;
    }
    m_readPos = read;
    m_uart.Clear(kUCON, kRxTimeout);
    m_uart.Set(kUCON, kRxTimeout);
    return done;
}

size_t CSerialGen::Write(const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    if (!m_txInterrupt) {
        for (size_t i = 0; i < length; i++)
            PutChar(in[i]);
        return length;
    }
    const uint32_t status = m_uart.Read(kUFSTAT);
    const size_t room =
        (status & kTxFull) != 0 ? 0 : kFifoBytes - static_cast<uint32_t>(kTxCount.Get(status));
    const size_t count = length < room ? length : room;
    for (size_t i = 0; i < count; i++)
        m_uart.Write(kUTXH, in[i]);
    return count;
}

int CSerialGen::ISRRxCallback(void* port) {
    auto* self = static_cast<CSerialGen*>(port);
    const RegisterBlock& uart = self->m_uart;
    const uint32_t status = uart.Read(kUTRSTAT) & kRxInterruptStatus;
    if (status != 0)
        uart.Write(kUTRSTAT, status);
    (void)uart.Read(kUERSTAT);
    if (self->m_ring == nullptr)
        return 1;
    uint32_t write = self->m_writePos;
    const uint32_t space = (self->m_readPos - write - 1) % kRingBytes;
    const uint32_t fifo = self->FifoCount();
    for (uint32_t n = space < fifo ? space : fifo; n > 0; n--) {
        self->m_ring[write] = static_cast<uint8_t>(uart.Read(kURXH));
        write = (write + 1) % kRingBytes;
    }
    self->m_writePos = write;
    return 1;
}

int CSerialGen::ISRTxCallback(void* port) {
    const RegisterBlock& uart = static_cast<CSerialGen*>(port)->m_uart;
    (void)uart.Read(kUERSTAT);
    if ((uart.Read(kUTRSTAT) & kTxInterruptStatus) != 0)
        uart.Write(kUTRSTAT, kTxInterruptStatus);
    return 1;
}

int CSerialGen::ISRErrCallback(void* port) {
    auto* self = static_cast<CSerialGen*>(port);
    self->m_uart.Write(kUTRSTAT, self->m_uart.Read(kUTRSTAT));
    self->m_errorStatus = self->m_uart.Read(kUERSTAT);
    return 1;
}

void CSerialGen::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  UART base address = %p\n", reinterpret_cast<void*>(m_uart.base()));
    out("  UART IP version = %#08x\n", m_uart.Read(kUVER));
    out("  UART ULCON     = %#08x\n", m_uart.Read(kULCON));
    out("  UART UCON      = %#08x\n", m_uart.Read(kUCON));
    out("  UART UFCON     = %#08x\n", m_uart.Read(kUFCON));
    out("  UART UMCON     = %#08x\n", m_uart.Read(kUMCON));
    out("  UART UTRSTAT   = %#08x\n", m_uart.Read(kUTRSTAT));
    // A read of the error status clears it and a read of the receive register takes a character
    // from the FIFO: the report shows the error status last stored and leaves the FIFO alone.
    out("  UART UERSTAT   = %#08x\n", m_errorStatus);
    out("  UART UFSTAT    = %#08x\n", m_uart.Read(kUFSTAT));
    out("  UART UMSTAT    = %#08x\n", m_uart.Read(kUMSTAT));
    out("  UART UTXH      = %#08x\n", m_uart.Read(kUTXH));
    out("  UART URXH      = %#08x\n", 0u);
    out("  UART UBRDIV    = %#08x\n", m_uart.Read(kUBRDIV));
    out("  UART UABRCNT   = %#08x\n", m_uart.Read(kUABRCNT));
    out("  UART UTXOFFSET = %#08x\n", m_uart.Read(kUTXOFFSET));
    out("  UART URXOFFSET = %#08x\n", m_uart.Read(kURXOFFSET));
    out("  UART UVER      = %#08x\n", m_uart.Read(kUVER));
    out("  UART Error: 0x%x\n", m_errorStatus);
    out("  Interrupts: Tx %s, Rx %s, Err %s\n", m_txInterrupt ? "Yes" : "No",
        m_rxInterrupt ? "Yes" : "No", m_errInterrupt ? "Yes" : "No");
}

extern "C" void BSP_serial_init(unsigned long clock, unsigned long baud) {
    kBoardUart.Write(kUCON, kControlReset);
    kBoardUart.Write(kUBRDIV, CSerialGen::Divisor(clock, baud));
    kBoardUart.Write(kULCON, kEightBits);
    kBoardUart.Write(kUCON, kControlBase);
}

extern "C" void BSP_putchar(int c) {
    while ((kBoardUart.Read(kUTRSTAT) & kTransmitEmpty) == 0) {
    }
    kBoardUart.Write(kUTXH, static_cast<uint32_t>(c));
}

void CSerial::PutChar(void* port, char c) {
    static_cast<CSerialGen*>(port)->PutChar(static_cast<unsigned char>(c));
}

namespace {
void BoardPut(void*, char c) {
    BSP_putchar(static_cast<unsigned char>(c));
}
}  // namespace

void SerialConsoleOpen(CSerialGen* port, uint64_t clock, uint64_t baud) {
    if (port) {
        port->Init(clock, baud);
        init_printf(port, &CSerial::PutChar);
    } else {
        BSP_serial_init(clock, baud);
        init_printf(nullptr, &BoardPut);
    }
}
