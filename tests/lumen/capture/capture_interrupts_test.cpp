// The capture's interrupt sources masked and unmasked around a stream: its sensor interface's
// own, cleared while masked, and the shared ones with the strobe's platform line.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "kfx/core/CISRManager.h"
#include "tests/isp/IspBench.h"

namespace {

using Calls = std::vector<std::string>;

// The configuration driver, noting each mask, unmask and clear before it does it.
class CNotingConfig final : public CConfigDrvFennel {
public:
    explicit CNotingConfig(Calls& calls)
        : CConfigDrvFennel("Config", nullptr, kRegisterBase), m_calls(calls) {}
    void Mask(eQispInterruptSource source) override {
        m_calls.push_back("Mask " + std::to_string(source));
        CConfigDrvFennel::Mask(source);
    }
    void Unmask(eQispInterruptSource source) override {
        m_calls.push_back("Unmask " + std::to_string(source));
        CConfigDrvFennel::Unmask(source);
    }
    void IRQClearAll(eQispInterruptSource source) override {
        m_calls.push_back("Clear " + std::to_string(source));
        CConfigDrvFennel::IRQClearAll(source);
    }

private:
    Calls& m_calls;
};

// The platform's interrupt manager, noting what is done to its lines below the ISP's own (which
// start at 32 and follow its sources).
class CNotingLines final : public CISRManager {
public:
    explicit CNotingLines(Calls& calls) : CISRManager("Lines", nullptr, 4), m_calls(calls) {}
    void Mask(int line) override { Note("Line mask ", line); }
    void Unmask(int line) override { Note("Line unmask ", line); }
    void ExtIntMask(int line) override { Note("Pad mask ", line); }
    void ExtIntUnmask(int line) override { Note("Pad unmask ", line); }

private:
    void Note(const char* what, int line) {
        if (line < 32)
            m_calls.push_back(what + std::to_string(line));
    }
    Calls& m_calls;
};

class CStrobe final : public CStrobeDriver {
public:
    explicit CStrobe(bool ready)
        : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x33), m_ready(ready) {}
    int Reset() override { return 0; }
    int Standby(bool) override { return 0; }
    int PowerOff() override { return 0; }
    void SetStrobe(uint32_t) override {}
    void DurationGet(uint32_t*, uint32_t*) override {}
    bool ISRReady() override { return m_ready; }

private:
    bool m_ready;
};

class CInterruptsCapture final : public CImageCaptureCoreFennel {
public:
    explicit CInterruptsCapture(uint64_t channel)
        : CImageCaptureCoreFennel("IC", nullptr, 60, channel, false) {}
    using CImageCaptureCoreFennel::InterruptsControl;
};

class CaptureInterrupts : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = new CNotingConfig(calls);
        benchLines = CISRManager::instance;
        lines = new CNotingLines(calls);
    }
    void TearDown() override {
        delete lines;
        CISRManager::instance = benchLines;
        delete config;
        IspBench::TearDown();
    }
    Calls Take() { return std::exchange(calls, {}); }

    Calls calls;
    CNotingConfig* config = nullptr;
    CNotingLines* lines = nullptr;
    CISRManager* benchLines = nullptr;
};

// A sensor interface's sources: its pending interrupts cleared after masking and before
// unmasking, so that nothing raised while masked reaches the next stream. An index outside 0 to
// 4 touches nothing.
TEST_F(CaptureInterrupts, AnInterfacesSourcesAreClearedWhileMasked) {
    CInterruptsCapture capture(1);
    capture.InterruptsControl(true, 3);
    EXPECT_EQ(Take(), (Calls{"Mask 5", "Mask 75", "Clear 5"}));
    capture.InterruptsControl(false, 3);
    EXPECT_EQ(Take(), (Calls{"Clear 5", "Unmask 5", "Unmask 75"}));
    for (const int other : {5, 7, -2}) {
        SCOPED_TRACE(other);
        capture.InterruptsControl(true, other);
        capture.InterruptsControl(false, other);
        EXPECT_EQ(Take(), Calls{});
    }
}

// The shared sources: the AXI error and both source-done lines, and the strobe's platform line,
// which opens only for a strobe that can take its interrupt.
TEST_F(CaptureInterrupts, TheSharedSourcesTakeTheStrobesLineOnlyWhenItIsReady) {
    struct sCase {
        const char* name;
        int strobe;  // -1 none, else whether it is ready
        Calls unmasked;
    } const cases[] = {
        {"no strobe", -1, {"Unmask 1", "Unmask 65", "Unmask 67"}},
        {"strobe not ready", 0, {"Unmask 1", "Unmask 65", "Unmask 67"}},
        {"strobe ready",
         1,
         {"Unmask 1", "Unmask 65", "Unmask 67", "Line unmask 14", "Pad unmask 14"}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.name);
        CInterruptsCapture capture(0);
        if (c.strobe >= 0)
            ASSERT_EQ(capture.AttachDevice(kDeviceStrobe, new CStrobe(c.strobe == 1)), 0);
        capture.InterruptsControl(false, -1);
        EXPECT_EQ(Take(), c.unmasked);
        capture.InterruptsControl(true, -1);
        EXPECT_EQ(Take(), (Calls{"Mask 1", "Mask 65", "Mask 67", "Pad mask 14", "Line mask 14"}));
    }
}

}  // namespace
