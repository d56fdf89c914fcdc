// Block set-ups checked in the register image they write: the tuned focus filters of the
// front-end statistics, and the colour block's output stages.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatLayout.h"
#include "kfx/core/CBuffer.h"

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using algocontrol::fennel::bench::FrameBench;

constexpr size_t kChannels = 5;
constexpr size_t kHostBytes = 65536;
using sDescr = sAlgoControlChDescr;

class CSetupFennel : public CAlgoControlFennel {
public:
    CSetupFennel() : CAlgoControlFennel("AlgoCtrlSetup", nullptr, 60, 8, kChannels) {}
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
    }
    sDescr& D(size_t ch) { return *Descr(ch); }
    sFennelChannel& F(size_t ch) { return *Fennel(ch); }
    using CAlgoControlFennel::sFrame;
    void FEStat(size_t ch, const sFrame& f) { FEStatSetup(ch, f); }
    void LCE(size_t ch, const sFrame& f) { LCESetup(ch, f); }
    void CTF(size_t ch, const sFrame& f) { CTFSetup(ch, f); }
    void YSH(size_t ch, const sFrame& f) { YSHSetup(ch, f); }
};

// A sensor tuning with a focus-statistics configuration of its own.
class CFocusTuning final : public CSensorTuningParam {
public:
    explicit CFocusTuning(const sAfStatsConfig& af) : CSensorTuningParam("FocusTuning", nullptr) {
        m_af = af;
        m_tables.afStats = &m_af;
    }

private:
    sAfStatsConfig m_af{};
};

// A sensor tuning with the temporal filter's block gains.
class CMotionGainTuning final : public CSensorTuningParam {
public:
    CMotionGainTuning() : CSensorTuningParam("MotionGainTuning", nullptr) {
        const float gains[5] = {1.0f, 0.5f, 0.25f, 0.75f, 0.1f};
        std::memcpy(m_ctf.motionBlockGains, gains, sizeof(gains));
        m_tables.ctf = &m_ctf;
    }

private:
    sCTFTuningParam m_ctf{};
};

// A sensor tuning whose noise and sharpening record gives the contrast strength.
class CContrastTuning final : public CSensorTuningParam {
public:
    CContrastTuning() : CSensorTuningParam("ContrastTuning", nullptr) {}
    void IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool, bool, uint32_t, uint32_t,
                            float) const override {
        if (strength)
            t->Set(0, strength);
    }
    uint8_t strength = 0;
};

class FennelSetups : public FrameBench {
protected:
    void SetUp() override {
        SetUpFrame(kHostBytes);
        filter = new CSetupFennel();
        std::memset(host->PlaneAddress(0), 0, kHostBytes);
        M().frameNumber = 7;
        M().isMaster = true;
    }
    void TearDown() override {
        delete filter;
        FrameBench::TearDown();
    }
    CSetupFennel::sFrame Frame() { return {meta, host, &extra, nullptr, nullptr}; }

    CSetupFennel* filter = nullptr;
    sFrameExtraInfo extra{};
};

// Band k of each table answers gain levels [1000 k, 1000 k + 999]; its taps carry k so that the
// registers show which band they came from.
sAfStatsConfig FocusConfig() {
    sAfStatsConfig c{};
    for (size_t k = 0; k < sAfStatsConfig::kBandCount; k++) {
        const auto low = static_cast<uint32_t>(1000 * k);
        const auto tag = static_cast<int16_t>(k + 1);
        c.bandPassA[k] = {low, low + 999, {tag, 0, 0, 0, 0, 0, 0, 0}, {tag, 0, 0}, 0, 0, 0, 0};
        c.bandPassB[k] = {low,
                          low + 999,
                          {int16_t(100 + tag), 0, 0, 0, 0, 0, 0, 0},
                          {int16_t(100 + tag), 0, 0},
                          0,
                          0,
                          0,
                          0};
        c.horizontalIir[k] = {low, low + 999, {int16_t(200 + tag), 0, 0, 0, 0, 0}, {}};
        c.verticalIir[k] = {low, low + 999, {int16_t(300 + tag), 0, 0, 0, 0, 0}, {}};
    }
    c.sumModes = 1u << 24;
    c.bayerToY[0] = 4096;
    return c;
}

// A frame asking for the tuned focus filters gets the bands its gain level falls in: the
// header's band bytes, band-pass filters 0 to 3 of the Bayer luma from the first table's band
// and the second table's band and the two after it, the IIR filters from their own tables. A
// level beyond the tables' ranges takes band 0; one in the last two bands is kept at the last
// band that still has two after it. The override passes the first two filters through; a frame
// that does not ask for the tuned filters keeps the defaults.
TEST_F(FennelSetups, TheTunedFocusFiltersFollowTheFramesGainLevel) {
    CTuningParamService service("Tuning", nullptr);
    CFocusTuning tuning(FocusConfig());
    service.DefaultTuningParamRegister(&tuning);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPFEStatsDrvFennel* stats = filter->F(0).hFEStatsDrv[0];
    ASSERT_NE(stats, nullptr);
    d.statSet[0].statsOn = 1;
    M().zoomCrop = {0, 0, 1920, 1280};
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[0].pStatHeader);
    ASSERT_NE(hdr, nullptr);

    struct Case {
        uint16_t analog, sensorDigital, digital, cap;
        uint8_t tuned, kaleido;
        uint8_t band;  // the band bytes expected: band, band, band + 1, band + 2
        uint8_t iirBand;
        int16_t filter0, filter2, hiir;
    };
    const Case cases[] = {
        // (768 x 1024 x 256) >> 16 = 3072: band 3.
        {768, 1024, 256, 8000, 1, 0, 3, 3, 4, 105, 204},
        // 64000 under a cap of 9000 (the tuning's 4096 is lower): 9000 is in no band: band 0.
        {4000, 1024, 1024, 9000, 1, 0, 0, 0, 1, 102, 201},
        // 7500: band 7, kept at band 5 for the band-pass filters, whose filters 2 and 3 read
        // the second table's bands 6 and 7; the IIR tables have no such reach.
        {7500, 256, 256, 8000, 1, 0, 5, 7, 6, 107, 208},
        // Without a larger cap the tuning's 4096 holds: band 4.
        {7500, 256, 256, 0, 1, 0, 4, 4, 5, 106, 205},
        // The override passes filters 0 and 1 through at unit gain.
        {768, 1024, 256, 8000, 1, 1, 3, 3, 8192, 105, 204},
        // The defaults: bands reset, filter 2 a plain difference.
        {768, 1024, 256, 8000, 0, 0, 0, 0, -1, -8192, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gains " << c.analog << " x " << c.sensorDigital << " x "
                                        << c.digital << ", tuned " << int(c.tuned));
        M().ae.analogGain = c.analog;
        M().ae.sensorDigitalGain = c.sensorDigital;
        M().ae.digitalGain = c.digital;
        M().ae.maxAnalogGain = c.cap;
        M().af.newCBAFStats = c.tuned;
        M().af.kaleidoEnable = c.kaleido;
        std::memset(&hdr->afBandReset, 0x5A, 6);
        filter->FEStat(0, Frame());
        if (!c.tuned) {
            EXPECT_EQ(hdr->afBandPassIndex, 0);
            EXPECT_EQ(hdr->afBandPassIndexPlus1, 0);
        } else {
            EXPECT_EQ(hdr->afBandPassIndex, c.band);
            EXPECT_EQ(hdr->afBandPassIndexPrevious, c.band);
            EXPECT_EQ(hdr->afBandPassIndexPlus1, c.band + 1);
            EXPECT_EQ(hdr->afBandPassIndexPlus2, c.band + 2);
            EXPECT_EQ(hdr->afIirIndex, c.iirBand);
        }
        int16_t k[8] = {};
        const auto bayer = static_cast<eFEAF2DFitlerColorSpace>(1);
        if (c.filter0 >= 0) {
            stats->GetAFYBPHorizCoeff(bayer, 0, k);
            EXPECT_EQ(k[0], c.filter0);
        }
        stats->GetAFYBPHorizCoeff(bayer, 2, k);
        EXPECT_EQ(c.tuned ? k[0] : k[1], c.filter2);
        if (c.hiir >= 0) {
            int16_t iir[6] = {};
            stats->AFHIIRCoeffGet(bayer, 0, iir);
            EXPECT_EQ(iir[0], c.hiir);
        }
    }
}

// The frame's header names the windows whose results the block delivers, which is what the
// compact area holds in register-bank mode 1: exposure/white-balance windows 2 and 3, switched
// off when there is no face, are off in the header too, and each focus window carries the sums
// that the frame's focus filters switched on. The misc DMA's length counts exactly those.
TEST_F(FennelSetups, TheHeaderNamesTheWindowsTheBlockPacks) {
    CTuningParamService service("Tuning", nullptr);
    CFocusTuning tuning(FocusConfig());  // channel sums on, squares and counts off
    service.DefaultTuningParamRegister(&tuning);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    CISPFEStatsDrvFennel* stats = filter->F(0).hFEStatsDrv[0];
    ASSERT_NE(stats, nullptr);
    d.statSet[0].statsOn = 1;
    M().zoomCrop = {0, 0, 1920, 1280};
    M().af.newCBAFStats = 1;
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(d.statSet[0].pStatHeader);
    ASSERT_NE(hdr, nullptr);
    // The host's windows 0, 2 and 3 as its commands left them, and focus window 0.
    for (uint32_t w : {0u, 2u, 3u}) {
        stats->AWBAEWindowCongfig(w, 0, 0, 200, 200);
        stats->AWBAECongfig(w, true);
        hdr->aeWindowEnabled[w] = hdr->awbWindowEnabled[w] = 1;
        hdr->aeWindowSize[w] = hdr->awbWindowSize[w] = {200, 200};
    }
    stats->AFWindowCongfig(0, 100, 100, 300, 300);
    stats->AFCongfig(0, true);
    hdr->afWindowEnabled[0] = 1;

    filter->FEStat(0, Frame());
    EXPECT_FALSE(stats->IsAWBAEWindowEnable(2));
    EXPECT_FALSE(stats->IsAWBAEWindowEnable(3));
    for (uint32_t w : {2u, 3u}) {
        EXPECT_EQ(hdr->aeWindowEnabled[w], 0) << w;
        EXPECT_EQ(hdr->awbWindowEnabled[w], 0) << w;
    }
    EXPECT_EQ(hdr->aeWindowEnabled[0], 1);
    EXPECT_EQ(hdr->afSumMask & 1, 1);
    EXPECT_EQ(hdr->afSquareSumMask & 1, 0);
    EXPECT_EQ(hdr->countMask & 1, 0);
    EXPECT_EQ(StatCompactWindowsSizeGet(*hdr), 64 + 128 + 48u);
    EXPECT_EQ(hdr->miscDmaSize, festat::MiscSectionsSize(*hdr) + 64 + 128 + 48);
}

// The contrast enhancement's strength field: the strength over 128, times 16 at unit gain. A
// frame takes the channel's strength, or the tuning's when its record gives one, at the gains of
// the frame's exposure and the channel's ISP gain; a frame the host sends back takes the strength
// and gains of its own host block.
TEST_F(FennelSetups, TheContrastEnhancementTakesTheTuningsOrTheHostsStrength) {
    CTuningParamService service("Tuning", nullptr);
    CContrastTuning tuning;
    service.DefaultTuningParamRegister(&tuning);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = filter->F(0);
    ASSERT_NE(fc.pHWRegConfig, nullptr);
    fc.lceEn = 1;
    d.halfResOut = 1;
    constexpr size_t kAeAt = 268, kNfAt = kAeAt + sizeof(sCIspMetaDataSharedAE);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)] = kAeAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::NoiseFilter)] = kNfAt;
    auto* ae = reinterpret_cast<sCIspMetaDataSharedAE*>(bytes + kAeAt);
    auto* nf = reinterpret_cast<sCIspMetaDataSharedNoiseFilter*>(bytes + kNfAt);
    ae->analogGain = ae->sensorDigitalGain = 256;
    ae->totalDigitalGain = 256;
    nf->lceStrength = 64;

    struct Case {
        const char* what;
        uint8_t tuned;        // the tuning's strength, 0 for none
        uint16_t digital;     // the frame's own ISP gain, which the channel's replaces
        uint8_t captureType;  // 5: sent back by the host
        uint32_t field;
    };
    const Case cases[] = {
        {"the channel's 128", 0, 256, 0, 16},
        {"the frame's ISP gain is not the channel's", 0, 4096, 0, 16},
        {"the tuning's 96", 96, 256, 0, 12},
        {"the host block's 64", 96, 256, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.lceStrength = 128;
        tuning.strength = c.tuned;
        M().ae.analogGain = M().ae.sensorDigitalGain = 256;
        M().ae.digitalGain = c.digital;
        d.ispGain = 256;
        M().captureType = c.captureType;
        filter->LCE(0, Frame());
        const uint32_t word = fc.pHWRegConfig->Words()[0x685CC / 4];
        EXPECT_EQ((word >> 16) & 0x3FF, c.field);
    }
    EXPECT_EQ(d.lceStrength, 96) << "the tuning's strength stays the channel's";
}

// The temporal filter through a run of frames: it notes the frame's raw packing; a new noise
// size keeps it off for that frame and the next; a frame the host sends back is compared with
// the exposure of its own host block, which the next frame is then compared with; and the host
// learns the motion scale its table was made with, 0 for a frame that made none.
TEST_F(FennelSetups, TheTemporalFilterFollowsTheFrameAndTellsTheHostItsMotionScale) {
    CTuningParamService service("Tuning", nullptr);
    CMotionGainTuning tuning;
    service.DefaultTuningParamRegister(&tuning);
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = filter->F(0);
    CISPNOIProcDrvFennel* noi = fc.hNoiProcDrv;
    ASSERT_NE(noi, nullptr);
    d.blockUpdateEn = 1;
    d.tfRunFrames = 1;
    constexpr size_t kInputAt = 268, kAeAt = kInputAt + sizeof(sCIspMetaDataSharedInput);
    constexpr size_t kRawAt = kAeAt + sizeof(sCIspMetaDataSharedAE);
    ASSERT_LE(kRawAt + sizeof(sCIspMetaDataSharedRawProc), kHostBytes);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInputAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AE)] = kAeAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = kRawAt;
    auto* hostAe = reinterpret_cast<sCIspMetaDataSharedAE*>(bytes + kAeAt);
    auto* raw = reinterpret_cast<sCIspMetaDataSharedRawProc*>(bytes + kRawAt);
    hostAe->eit = 5000;
    M().ae.analogGain = M().ae.sensorDigitalGain = M().ae.digitalGain = 256;
    M().fsclOutSize = {1920, 1080};

    struct Case {
        const char* what;
        uint8_t sizeChanged, captureType, averaging;
        eFEPixelPackType pack;
        bool bypassed;
        uint64_t comparedWith;  // the exposure the next frame is compared with
        bool scaleReported;
    };
    const Case cases[] = {
        {"a plain frame", 0, 0, 0, eFEPixelPackType::Unpacked, false, 1000, true},
        {"a new noise size", 1, 0, 0, eFEPixelPackType::Packed, true, 1000, true},
        {"the frame after it", 0, 0, 0, eFEPixelPackType::Packed, true, 1000, true},
        {"a frame from the host", 0, 5, 0, eFEPixelPackType::Packed, false, 5000, true},
        {"an averaging run", 0, 0, 1, eFEPixelPackType::Packed, false, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.sizeChanged = c.sizeChanged;
        d.tnrAvgEn = c.averaging;
        M().captureType = c.captureType;
        M().ae.eit = 1000;
        M().rawFormat.packType = c.pack;
        raw->ctfMotionScale = 0xDEADBEEF;
        filter->CTF(0, Frame());
        EXPECT_EQ(fc.ctfPackNibble, static_cast<uint32_t>(c.pack));
        EXPECT_EQ(noi->IsCTFBypass(), c.bypassed);
        EXPECT_EQ(fc.ctfPrevExpo, c.comparedWith);
        if (c.scaleReported) {
            ASSERT_GT(fc.ctfMotionScale, 0.0f);
            EXPECT_EQ(raw->ctfMotionScale, static_cast<uint32_t>(fc.ctfMotionScale * 65536.0f));
        } else {
            EXPECT_EQ(raw->ctfMotionScale, 0u);
        }
    }
}

// What the sharpening stage shows of its arguments: its thresholds (the black-level white with
// the headroom, the scaler ratio), its kernel and its gain curve (the knob, the total gain).
struct sSharpening {
    std::vector<uint32_t> thresholds;
    std::vector<uint32_t> kernel;
    std::vector<uint32_t> curve;
    bool operator==(const sSharpening&) const = default;
};

sSharpening SharpeningOf(const CIspHWRegConfigFennel& image) {
    sSharpening s;
    const uint32_t* w = image.Words();
    s.thresholds.assign(w + 0x6C0C0 / 4, w + 0x6C0C0 / 4 + 33);
    s.kernel.assign(w + 0x6C0C0 / 4 + 33, w + 0x6C0C0 / 4 + 33 + 40);
    for (uint32_t i = 0; i < 129; i++)
        s.curve.push_back(image.TableEntry(124, 0, i));
    return s;
}

// The sharpening is given the channel's total and ISP gains, its scaler ratio and the black
// level's white with the highlight headroom, and, for the master camera, the exposure's target
// over its metered brightness; a frame the host sends back takes the knob, gains and words of
// its own host block. Each case's registers equal those of the stage called with the values
// the frame should have given it.
TEST_F(FennelSetups, TheSharpeningTakesTheChannelsGainsOrThoseOfTheHostBlock) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    filter->Create(0);
    sFennelChannel& fc = filter->F(0);
    CISPCLRProcDrvFennel* clr = fc.hClrProcDrv;
    ASSERT_NE(clr, nullptr);
    constexpr size_t kRawAt = 268, kNfAt = kRawAt + sizeof(sCIspMetaDataSharedRawProc);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawProc)] = kRawAt;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::NoiseFilter)] = kNfAt;
    auto* nf = reinterpret_cast<sCIspMetaDataSharedNoiseFilter*>(bytes + kNfAt);
    auto* raw = reinterpret_cast<sCIspMetaDataSharedRawProc*>(bytes + kRawAt);
    nf->sharpeningKnob = 200;
    nf->analogGain = 512;
    nf->sensorDigitalGain = 256;
    nf->digitalGain = 1024;
    constexpr uint16_t hostBlc = 300;
    raw->blcNormGain = hostBlc;

    d.shKnob[0] = 90;
    d.totalGain = 2048;
    d.ispGain = 512;
    d.fsclScale = 0.5f;
    d.hrGainNorm = 512;
    M().frameNumber = 0;
    M().blcNormGain = 260;
    M().ae.sceneBrightnessCopy = 400;
    M().ae.targetBrightness = 600;
    // No black: the white is 57087 / 65535, doubled by the headroom.
    const float white = 57087.0f / 65535.0f * 2.0f;

    struct Case {
        const char* what;
        uint8_t captureType;
        uint8_t knob;
        uint32_t total, isp;
        uint16_t blc;
    };
    const Case cases[] = {
        {"a preview frame", 0, 90, 2048, 512, 260},
        {"a frame from the host", 5, 200, (512u * 256 * 1024) >> 16, 1024, hostBlc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        M().captureType = c.captureType;
        filter->YSH(0, Frame());
        const sSharpening got = SharpeningOf(*fc.pHWRegConfig);
        clr->YSHProcess(&M(), c.knob, c.total, c.isp, c.blc, 0, 0, false, false, 128, false, white,
                        1.5f, false, true, false);
        EXPECT_EQ(got, SharpeningOf(*fc.pHWRegConfig));
        // Another total gain and scaler ratio give other registers: the comparison sees them.
        clr->YSHProcess(&M(), c.knob, c.total * 4, c.isp, c.blc, 0, 0, false, false, 256, false,
                        1.0f, 1.0f, false, true, false);
        EXPECT_NE(got, SharpeningOf(*fc.pHWRegConfig));
    }
}

}  // namespace
