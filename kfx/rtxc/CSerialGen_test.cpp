#include "kfx/rtxc/CSerialGen.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "kfx/core/CISRManager.h"
#include "kfx/rtxc/console.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/lumen/uart.h"

namespace {

constexpr int kTx = 40, kRx = 41, kErr = 42;
constexpr uint64_t kUCON = 0x04, kUFCON = 0x08, kULCON = 0x00, kUBRDIV = 0x28;

class CTestISR : public CISRManager {
public:
    CTestISR() : CISRManager("ISR", nullptr, 4) {}
    void Raise(int source) {
        kfx::os::InterruptEnter();
        Dispatch(source);
        kfx::os::InterruptExit();
    }
};

// The UART model at the board's address.
class UartSpace : public kfx::testing::RegisterSpace {
public:
    uint32_t Read(uint64_t address) override { return uart.Read(Offset(address)); }
    void Write(uint64_t address, uint32_t value) override { uart.Write(Offset(address), value); }
    sim::lumen::Uart uart;

private:
    static uint64_t Offset(uint64_t address) {
        EXPECT_GE(address, sim::lumen::kUartBase);
        EXPECT_LT(address, sim::lumen::kUartBase + sim::lumen::kUartSize);
        return address - sim::lumen::kUartBase;
    }
};

std::string captured;
int Capture(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    captured += line;
    return n;
}

class SerialTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        SetRegisters(&space);
        isr = new CTestISR();
    }
    void TearDown() override {
        delete isr;
        FrameworkTest::TearDown();
    }
    sim::lumen::Uart& uart = space.uart;
    UartSpace space;
    CTestISR* isr = nullptr;
};

TEST_F(SerialTest, PolledPortSetsTheLineAndMovesCharacters) {
    auto* port = new CSerialGen("UART", nullptr, lumen::kUartBase, -1, -1, -1);
    port->Init(24'000'000, 115'200);
    EXPECT_EQ(uart.Get(kUBRDIV), 0xC0033u);
    EXPECT_EQ(uart.Get(kULCON), 3u);
    EXPECT_EQ(uart.Get(kUCON), 0x405u);
    EXPECT_EQ(uart.Get(kUFCON), 0u);

    EXPECT_EQ(port->PutChar('o'), 'o');
    EXPECT_EQ(port->Write("k\n", 2), 2u);
    EXPECT_EQ(uart.transmitted(), "ok\n");

    EXPECT_EQ(port->GetAvailableChar(), 0);
    uart.Receive("ab");
    EXPECT_EQ(port->GetChar(), 'a');
    EXPECT_EQ(port->GetAvailableChar(), 'b');
    uart.Receive("xyz");
    char buffer[3];
    EXPECT_EQ(port->Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    delete port;
}

TEST_F(SerialTest, BoardSupportWritesWithoutAnObject) {
    BSP_serial_init(24'000'000, 115'200);
    EXPECT_EQ(uart.Get(kUBRDIV), 0xC0033u);
    EXPECT_EQ(uart.Get(kUCON), 0x405u);
    for (const char c : std::string("boot\n"))
        BSP_putchar(c);
    EXPECT_EQ(uart.transmitted(), "boot\n");
}

TEST_F(SerialTest, ControlBitsFollowTheInterruptsInUse) {
    struct Case {
        int tx, rx, err, flow;
        uint32_t control;
        uint32_t fifo;
    };
    const Case cases[] = {
        {kTx, kRx, kErr, 0, 0x405 | 0x800 | 0x3000 | 0x4000, 0x47},
        {-1, kRx, -1, 1, 0x425 | 0x800 | 0x1000, 0x47},
        {kTx, -1, -1, 0, 0x405 | 0x2000, 0x47},
        {-1, -1, kErr, 0, 0x405 | 0x4000, 0},
    };
    for (const Case& c : cases) {
        uart.Write(kUFCON, 0);
        auto* port = new CSerialGen("UART", nullptr, lumen::kUartBase, c.tx, c.rx, c.err);
        port->Init(24'000'000, 115'200, c.flow);
        EXPECT_EQ(uart.Get(kUCON), c.control) << c.tx << " " << c.rx << " " << c.err;
        EXPECT_EQ(uart.Get(kUFCON), c.fifo);
        delete port;
        for (const int source : {kTx, kRx, kErr})
            EXPECT_EQ(isr->Registered(source), 0u) << "the port left a callback behind";
    }
}

TEST_F(SerialTest, ReceiveRingKeepsOneByteFree) {
    auto* port = new CSerialGen("UART", nullptr, lumen::kUartBase, -1, kRx, -1);
    port->Init(24'000'000, 115'200);
    EXPECT_EQ(isr->Registered(kRx), 1u);

    std::string sent;
    for (int round = 0; round < 128; round++) {
        std::string chunk(16, static_cast<char>('A' + round % 26));
        ASSERT_EQ(uart.Receive(chunk), 16u);
        isr->Raise(kRx);
        sent += chunk;
    }
    // The ring took 2047 bytes; the last one waits in the FIFO, and another interrupt takes none.
    isr->Raise(kRx);
    EXPECT_EQ(uart.Get(0x18) & 0xF, 1u);

    std::string got(4096, '\0');
    EXPECT_EQ(port->Read(got.data(), got.size()), 2047u);
    got.resize(2047);
    EXPECT_EQ(got, sent.substr(0, 2047));
    EXPECT_EQ(uart.Get(kUCON) & 0x80, 0x80u) << "the receive time-out is re-armed";

    // With room again, the waiting byte arrives; a read asks for more than is there.
    isr->Raise(kRx);
    char rest[8];
    EXPECT_EQ(port->Read(rest, sizeof(rest)), 1u);
    EXPECT_EQ(rest[0], sent.back());
    EXPECT_EQ(port->Read(rest, sizeof(rest)), 0u);
    delete port;
}

TEST_F(SerialTest, InterruptWriteTakesOnlyTheRoomInTheFifo) {
    auto* port = new CSerialGen("UART", nullptr, lumen::kUartBase, kTx, -1, -1);
    port->Init(24'000'000, 115'200);
    uart.Hold(true);
    const std::string text(20, 'w');
    EXPECT_EQ(port->Write(text.data(), 10), 10u);
    EXPECT_EQ(port->Write(text.data(), 10), 6u);
    EXPECT_EQ(port->Write(text.data(), 10), 0u) << "a full FIFO takes nothing";
    isr->Raise(kTx);
    EXPECT_EQ(uart.Get(0x10) & 0x20, 0u) << "the transmit interrupt is cleared";
    uart.Hold(false);
    EXPECT_EQ(uart.transmitted(), std::string(16, 'w'));
    delete port;
}

TEST_F(SerialTest, ErrorInterruptKeepsTheStatusForTheReport) {
    auto* port = new CSerialGen("UART", nullptr, lumen::kUartBase, -1, kRx, kErr);
    port->Init(24'000'000, 115'200);
    uart.Receive("q");
    uart.RaiseError(0x4);
    isr->Raise(kErr);
    EXPECT_EQ(port->ErrorStatus(), 0x4u);

    captured.clear();
    port->Info(&Capture);
    EXPECT_NE(captured.find("  UART UBRDIV    = 0x0c0033\n"), std::string::npos) << captured;
    EXPECT_NE(captured.find("  UART Error: 0x4\n"), std::string::npos);
    EXPECT_NE(captured.find("Tx No, Rx Yes, Err Yes"), std::string::npos);
    // The report took nothing from the FIFO.
    EXPECT_EQ(port->GetAvailableChar(), 'q');
    delete port;
}

// Formatted output goes where the console was opened: to the port, or to the board's UART.
TEST_F(SerialTest, ConsoleFollowsThePortOrTheBoardUart) {
    const auto print = [](const char* text) {
        void* context = nullptr;
        const ConsolePut put = ConsoleRoute(&context);
        ASSERT_NE(put, nullptr);
        for (; *text; text++)
            put(context, *text);
    };
    auto* port = new CSerialGen("PRINT_UART", nullptr, lumen::kUartBase, -1, -1, -1);
    SerialConsoleOpen(port, 24'000'000, 115'200);
    EXPECT_EQ(uart.Get(kUBRDIV), 0xC0033u);
    print("port ");
    delete port;

    uart.Write(kUBRDIV, 0);
    SerialConsoleOpen(nullptr, 24'000'000, 9600);
    EXPECT_EQ(uart.Get(kUBRDIV), CSerialGen::Divisor(24'000'000, 9600));
    print("board");
    EXPECT_EQ(uart.transmitted(), "port board");
    init_printf(nullptr, nullptr);
}

}  // namespace
