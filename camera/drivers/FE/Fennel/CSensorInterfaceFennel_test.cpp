/*
 * Runs the sensor interface driver against a simulated ISP and checks the register words,
 * interrupts and memory that result. The fixture joins the configuration driver, a simulated
 * camera front end and a log of interrupts stamped with simulated time. Three tests look at
 * registers through the two bank windows, and two let the camera stream on the simulated clock.
 * Those two follow a timeline counted in milliseconds, so changing one wait shifts the later steps
 * against the frames.
 */
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;
using sim::camera::SensorInterfaces;

// Channel n maps to pipe n + 1, so a mix-up of channel and pipe numbers shows in the register
// offsets. Channel 9 gives 7, a pipe that AttachFEP has to refuse.
class Pipes final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t channel) override { return channel == 9 ? 7 : channel + 1; }
};

class SensorInterface : public IspBench {
protected:
    void SetUp() override {
        // The bench has to be set up first, because the front end is built on its clock, bus and
        // ISP.
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
    }
    void TearDown() override {
        // Teardown runs in reverse, so the front end and the configuration driver go while the
        // bench they work on still exists.
        front.reset();
        delete config;
        IspBench::TearDown();
    }
    uint32_t Reg(unsigned bank, uint32_t offset) { return isp->bank(bank).Get(offset); }

    struct sEvent {
        uint32_t source;
        uint32_t status;
        sim::Time at;
    };
    // The callback is static because it is passed as a plain function; the context given by Listen
    // leads back to the fixture. The time is taken on arrival so that a test can put a bound on
    // the delay.
    static int Record(void* context, uint32_t status, eQispInterruptSource source) {
        auto* self = static_cast<SensorInterface*>(context);
        self->events.push_back({source, status, self->clock.now()});
        return 0;
    }
    void Listen(eQispInterruptSource source) {
        // Registering before unmasking means no interrupt is let through while its handler is
        // still missing.
        config->InterruptRegister(source, &Record, this);
        config->Unmask(source);
    }
    // An event counts once if it carries at least one of the bits, however many of them match.
    size_t Count(uint32_t source, uint32_t bits) const {
        size_t n = 0;
        for (const sEvent& e : events) {
            n += e.source == source && (e.status & bits) != 0;
        }
        return n;
    }

    Pipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    std::vector<sEvent> events;
};

TEST_F(SensorInterface, FindsItsIndexAndPutsItsDmasInTheWindowsOfItsBanks) {
    // The 0x2B90 window is passed first and is therefore the driver's bank 0. Interface 0 lies at
    // offset 0xC000, and 0xC110 is 2 * 0x88 beyond it, which gives index 2.
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B90'C110, 0x2'2B80'C110);
    EXPECT_EQ(sif.Index(), 2u);
    sif.InputDMAGet()->Enable(true);
    EXPECT_EQ(Reg(1, 0x90178) & 1, 1u) << "bank 0 of the driver is the second window";
    EXPECT_EQ(Reg(0, 0x90178) & 1, 0u);
    sif.OutputDMAGet()->RegisterBankSelect(kRegisterBank1);
    sif.OutputDMAGet()->Enable(true);
    EXPECT_EQ(Reg(0, 0x90874) & 1, 1u);

    // Offset 0xC004 falls inside interface 0 but is not where an interface starts, so there is no
    // index and no DMA.
    CSensorInterfaceFennel stray("Stray", nullptr, 0x2'2B80'C004, 0x2'2B90'C004);
    EXPECT_EQ(stray.Index(), CSensorInterfaceFennel::kNoIndex);
    EXPECT_EQ(stray.InputDMAGet(), nullptr);
    EXPECT_EQ(stray.AttachFEP(0) == nullptr, false) << "a pipe needs no index";
}

TEST_F(SensorInterface, WritesItsOwnFieldsWithTheStatedRounding) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    sif.UpdateBandwidth(150, 201);
    // 150 and 201 come out as 2 and 3, which fits units of 100 rounded up; rounding to nearest
    // would give 2 and 2.
    EXPECT_EQ(Reg(0, 0xC030), 0x0302u);
    sif.Config(4000, 3000, eFEPixelFormat::Raw12);
    // The height is in the upper half (3000 is 0xBB8) and the width in the lower (4000 is 0xFA0).
    EXPECT_EQ(Reg(0, 0xC038), 0x0BB80FA0u);
    EXPECT_EQ(Reg(0, 0xC034), 0x200u);
    sif.SifrSplitConfig(true, 1500);
    EXPECT_EQ(Reg(0, 0xC000) >> 16 & 1, 1u);
    EXPECT_EQ(Reg(0, 0xC004), 1500u);
    sif.InputSet(kSifInputLpdp, 0);
    EXPECT_EQ(Reg(0, 0xC008), 2u);
    sif.InputSet(kSifInputFromBoard, 0);
    EXPECT_EQ(Reg(0, 0xC008), 0u) << "a channel the board lacks is wired to nothing";
}

TEST_F(SensorInterface, PipeWritesGoToTheSecondBankOnlyInDualBankMode) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CDMADrv* thumb = sif.AttachFEP(1);  // pipe 2
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(sif.ThumbOutputDMAGet(), thumb);
    constexpr uint32_t pipe = 0x18000;
    isp->bank(0).Set(pipe, 0x13);
    sif.BinConfig(true, 2000, 1500);
    EXPECT_EQ(Reg(0, pipe), 0x0Eu) << "bits 2, 3 set, 0 and 4 cleared, 1 kept";
    EXPECT_EQ(Reg(0, pipe + 0xD8), 0x05DC07D0u);
    sif.Crop(1, 2, 3, 4);
    EXPECT_EQ(Reg(0, pipe + 0x08), 0x00020001u);
    EXPECT_EQ(Reg(1, pipe + 0x08), 0u);
    sif.ThumbConfig(true, 0, 0, 1920, 1080, true);
    EXPECT_EQ(Reg(1, pipe), Reg(0, pipe)) << "the control word goes to both";
    EXPECT_EQ(Reg(0, pipe + 0xF8), 0x603u);
    EXPECT_EQ(Reg(1, pipe + 0xF8), 0u);
    // Up to here the second bank has received just the control word; from here on the value
    // registers are written to both.
    sif.EnableFEPDualBankWr(true);
    sif.ThumbDownScaleSet(0x84, 3);
    EXPECT_EQ(Reg(1, pipe + 0x104), 0x00030084u);
    EXPECT_EQ(Reg(0, pipe + 0x10C), 0x00060008u);
    const uint16_t first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
    isp->bank(0).Set(pipe + 0x114, 0xABCD0000);
    // The entries take one register each from 0x110, with the second set right after the first, so
    // 0x114 holds first[1] and 0x12C holds second[3]. The seeded upper half of 0x114 must survive.
    sif.PreClipSet(first, second, 4, 0x7FFF);
    EXPECT_EQ(Reg(0, pipe + 0x114), 0xABCD0002u);
    EXPECT_EQ(Reg(1, pipe + 0x12C), 8u);
    EXPECT_EQ(Reg(0, pipe + 0x130), 0x3FFFu);
    CSensorInterface::PDMParams pdm{};
    // Words of all ones show which bits get through: a position keeps 13 bits in each half and a
    // size 11. Position 15 lands at 0x50 + 15 * 4 = 0x8C, size 3 at 0x90 + 3 * 4 = 0x9C.
    pdm.config[0] = 0xFFFFFFFF;
    pdm.position[15] = 0xFFFFFFFF;
    pdm.size[3] = 0xFFFFFFFF;
    sif.PDMSetParams(pdm);
    EXPECT_EQ(Reg(0, pipe + 0x10), 0x1FFFFFF7u);
    EXPECT_EQ(Reg(0, pipe + 0x8C), 0x1FFF1FFFu);
    EXPECT_EQ(Reg(1, pipe + 0x9C), 0x07FF07FFu);

    EXPECT_EQ(sif.AttachFEP(9), nullptr) << "pipe 7 does not exist";
    sif.DettachFEP();
    EXPECT_FALSE(sif.PipeAttached());
    EXPECT_EQ(sif.ThumbOutputDMAGet(), nullptr);
}

// Channel 0's camera on sensor interface 0: frames of 2 ms at a period of 4 ms; the capture arms
// each frame in the blanking before it.
TEST_F(SensorInterface, StreamsArmedFramesIntoTheRawBufferWithTheirTimeCodes) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    ASSERT_NE(sif.AttachFEP(0), nullptr);
    Listen(kQispSensorInterface0);
    Listen(kQispSensorInterfaceDma0);
    Listen(kQispSourceDoneFrontEnd);

    // Raw16 takes two bytes per pixel, so a line of 64 pixels fills the 128-byte stride without
    // padding.
    constexpr uint16_t kWidth = 64, kHeight = 16, kStride = 128;
    void* buffer = TestMemory(kStride * kHeight);
    CDMADrv* out = sif.OutputDMAGet();
    out->Config(kWidth, kHeight, eDMAPixelFormat::Raw16, eFEPixelPackType::Unpacked,
                eDMACompandExpandType::None);
    out->DMAConfig(buffer, kStride, 0, 0);
    out->Enable(true);
    sif.Enable(true, false);
    config->DataDestinationConfig(0, 535, 0);
    front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});

    // The first frame starts one period after Start and lasts from 4 to 6 ms, so 7 ms lies in the
    // blanking before the next one.
    Wait(7);  // one frame went by unarmed
    ASSERT_EQ(front->frames(0).size(), 1u);
    EXPECT_FALSE(front->frames(0)[0].captured);
    EXPECT_EQ(Count(kQispSourceDoneFrontEnd, 1), 0u);

    for (int frame = 0; frame < 3; frame++) {
        config->DataDestinationConfig(0, 535, 0);
        // One go arms one frame: those given at 7, 11 and 15 ms catch the frames that start at 8,
        // 12 and 16 ms.
        EXPECT_EQ(config->SourceGo(0, 0, 255), 0);
        Wait(4);
    }
    const auto& frames = front->frames(0);
    ASSERT_GE(frames.size(), 4u);
    for (size_t i = 1; i < 4; i++) {
        EXPECT_TRUE(frames[i].captured) << i;
        EXPECT_TRUE(frames[i].written) << i;
        EXPECT_EQ(frames[i].timeCode - frames[i - 1].timeCode, 24000u) << "4 ms at 6 ticks/us";
    }
    // Frame starts are reported for the unarmed frame as well, while the DMA and source done
    // counts cover the three captured ones.
    EXPECT_EQ(Count(kQispSensorInterface0, SensorInterfaces::kFrameStart), frames.size());
    EXPECT_EQ(Count(kQispSensorInterfaceDma0, 2), 3u);
    EXPECT_EQ(Count(kQispSourceDoneFrontEnd, 1), 3u);
    EXPECT_EQ(Count(kQispSensorInterface0, SensorInterfaces::kLateArm), 0u);

    uint32_t low = 0, high = 0;
    sif.TimeCodeGet(&low, &high);
    EXPECT_EQ((uint64_t{high} << 32 | low), frames.back().timeCode);
    // The buffer pointer is an address in the simulated memory map; taking off the RAM base gives
    // the offset into the backing array.
    const uint8_t* pixels = ram.data() + (reinterpret_cast<uintptr_t>(buffer) - kRamBase);
    // The three captures share one buffer, so it now holds the last of them, frames[3].
    const uint64_t last = frames[3].number;
    EXPECT_EQ(pixels[0], SensorInterfaces::PatternByte(0, last, 0));
    EXPECT_EQ(pixels[kStride + 5], SensorInterfaces::PatternByte(0, last, kWidth * 2 + 5));
    EXPECT_EQ(Reg(0, SensorInterfaces::kBusy) & 1, 0u) << "busy clears at frame end";
}

TEST_F(SensorInterface, ReportsALateArmErrorsAndASilentCameraWithinBoundedTime) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    ASSERT_NE(sif.AttachFEP(0), nullptr);
    Listen(kQispSensorInterface0);
    Listen(kQispSourceDoneFrontEnd);
    sif.Enable(true, false);
    front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(3)});
    Wait(5);  // inside the first frame
    config->DataDestinationConfig(0, 540, 0);
    config->SourceGo(0, 0, 255);
    Wait(1);
    // The go came at 5 ms, while the frame from 4 to 7 ms was already running.
    EXPECT_EQ(Count(kQispSensorInterface0, SensorInterfaces::kLateArm), 1u);
    EXPECT_TRUE(front->armed(0)) << "the arm holds for the next frame";
    // This goes from 6 to 12 ms, and the held arm takes the frame from 8 to 11 ms.
    Wait(6);
    EXPECT_EQ(Count(kQispSourceDoneFrontEnd, 1), 1u);

    const sim::Time raised = clock.now();
    front->RaiseError(0, 0xFFFF);
    Wait(1);
    const sEvent* error = nullptr;
    // The loop runs to the end, so the latest event with an error bit is the one examined.
    for (const sEvent& e : events) {
        if (e.status & SensorInterfaces::kErrors) {
            error = &e;
        }
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->source, static_cast<uint32_t>(kQispSensorInterface0));
    EXPECT_EQ(error->status & ~0x1Cu, SensorInterfaces::kErrors) << "only the source's bits";
    EXPECT_LE(error->at - raised, sim::Microseconds(10));

    // Armed, then the camera falls silent: nothing more arrives, no source done.
    front->Stop(0);
    Wait(4);  // the frame under way ends
    config->SourceGo(0, 0, 255);
    // The count is taken after the last frame has ended, so that its closing events are not
    // mistaken for new ones.
    const size_t before = events.size();
    Wait(20);
    EXPECT_EQ(events.size(), before);
    EXPECT_TRUE(front->armed(0));
    front->HoldBusy(0, true);
    EXPECT_EQ(Reg(0, SensorInterfaces::kBusy) & 1, 1u);
}

}  // namespace
