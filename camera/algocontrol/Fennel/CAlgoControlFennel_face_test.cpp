// The face-detection block of a frame: its set-up from the capture's window, the metadata it
// leaves for the frame, and the maps the statistics intake sends on at the detection rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/IspDrivers/CISPAHFDDrv.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using algocontrol::fennel::bench::FrameBench;
using algocontrol::fennel::bench::sTestEntry;

constexpr size_t kChannels = 2;
constexpr size_t kHostBytes = 8192;
using sDescr = sAlgoControlChDescr;

// A face-detection driver that keeps what it was asked, answers maps of a quarter and an eighth
// of the output, and lays map i at 0x100 (i + 1).
class CFDDrvRecorder final : public CISPAHFDDrv {
public:
    // The parent passed here owns the recorder, so a test must not delete it.
    explicit CFDDrvRecorder(CObject* parent) : CISPAHFDDrv("FDRecorder", parent) {}
    // Names of the setting calls in the order they came. The tests compare the whole list, so an
    // extra, missing or reordered call fails. The three size and value getters leave no entry.
    std::vector<std::string> calls;
    uint16_t inW = 0, inH = 0;
    sBTRect crop{};
    uint16_t out[4] = {};
    uint8_t coefK = 0;
    const void* preInit = nullptr;
    // Starts at a value that is neither of the two input formats, so a format that was never set
    // can't pass for one.
    uint32_t format = 0xFF;

    void SetInputPictureSize(uint16_t w, uint16_t h, const sBTRect* c) override {
        calls.push_back("SetInputPictureSize");
        inW = w;
        inH = h;
        // Copied, because the caller's crop is a local of FDSetup and is gone once that returns.
        crop = *c;
    }
    void SetPREOutputSize(uint16_t w, uint16_t h, uint16_t w2, uint16_t h2, uint16_t* a,
                          uint16_t* b, uint16_t* c, uint16_t* d) override {
        calls.push_back("SetPREOutputSize");
        // An output of 320 x 240 gives maps of 80 x 60 and 40 x 30, the numbers that the tests
        // below rely on.
        out[0] = w, out[1] = h, out[2] = w2, out[3] = h2;
        *a = w / 4, *b = h / 4, *c = w / 8, *d = h / 8;
    }
    uint32_t GetPREMapSize() override { return 4096; }
    uint32_t GetTMEMapSize() override { return 256; }
    uint32_t GetFVAR() override { return 0xFA; }
    void ConfigPREAXIGenCache(uint8_t mode) override {
        // The mode becomes part of the entry, so comparing the list also checks the cache mode.
        calls.push_back("ConfigPREAXIGenCache " + std::to_string(mode));
    }
    void PREInit(const void* p) override {
        calls.push_back("PREInit");
        // Only the address is kept: the test checks that the driver was handed the channel's own
        // parameter block, not what the block holds.
        preInit = p;
    }
    void SetCoefK(uint8_t k) override {
        calls.push_back("SetCoefK");
        coefK = k;
    }
    void ComputePREMapsInfo(uint32_t* a, uint32_t* b, uint16_t* c, bool* en) override {
        calls.push_back("ComputePREMapsInfo");
        for (size_t i = 0; i < kFdMaps; i++) {
            a[i] = static_cast<uint32_t>(0x100 * (i + 1));
            b[i] = 64;
            c[i] = 16;
            en[i] = true;
        }
    }
    void ConfigInputPictureSize() override { calls.push_back("ConfigInputPictureSize"); }
    void ConfigPREOutputSize() override { calls.push_back("ConfigPREOutputSize"); }
    void SetInputPictureFormat(eFDInputFormat f) override {
        calls.push_back("SetInputPictureFormat");
        format = static_cast<uint32_t>(f);
    }
};

// Gives the tests a way to call single steps of the filter and to set the state those steps read,
// without running a whole frame.
class CFaceFennel : public CAlgoControlFennel {
public:
    CFaceFennel() : CAlgoControlFennel("AlgoCtrlFace", nullptr, 60, 8, kChannels) {}
    // The channel's drivers, with the face-detection one replaced by the recorder.
    CFDDrvRecorder* Create(size_t ch) {
        // The drivers have to exist before the swap below, which deletes the face-detection driver
        // made here and puts the recorder in its place.
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
        // A child of the filter, which frees it with its other drivers.
        auto* rec = new CFDDrvRecorder(this);
        delete Fennel(ch)->hFDDrv;
        Fennel(ch)->hFDDrv = rec;
        return rec;
    }
    using CAlgoControlFennel::sFrame;
    void FD(size_t ch, const sFrame& f) { FDSetup(ch, f); }
    void Dest(size_t ch, const sFrame& f) { MainProcessingDestSetup(ch, f); }
    // Goes in through the statistics intake rather than calling FDProcess directly, so the tests
    // also cover the way a set's face-detection buffer gets there.
    void Stats(size_t ch, CBuffer** set, sEntry* e) {
        ChannelStatProcess(ch, 1, set, e, sAlgoControlStatMsg{});
    }
    void FreeStats(size_t n, CBuffer** b) { StatsBuffFree(n, b); }
    void Suspend(uint8_t on) { fdSuspended = on; }
    // Entries at the same index belong together. The lists are copied without a length check, so
    // neither may be longer than its array in the filter.
    void Rate(std::initializer_list<uint8_t> thresholds, std::initializer_list<uint8_t> dividers) {
        std::copy(thresholds.begin(), thresholds.end(), fdRateThreshold);
        std::copy(dividers.begin(), dividers.end(), fdRate);
    }
    sDescr& D(size_t ch) { return *Descr(ch); }
};

class FennelFaces : public FrameBench {
protected:
    // Builds a frame that passes the conditions of FDSetup except the parameter size, which each
    // test sets for itself: 80 x 60 makes the maps run.
    void SetUp() override {
        SetUpFrame(kHostBytes);
        filter = new CFaceFennel();
        drv = filter->Create(0);
        sDescr& d = filter->D(0);
        d.clrOutWidth = 1920;
        d.clrOutHeight = 1080;
        d.fdInputSize[0] = 448;
        d.fdInputSize[1] = 336;
        d.FD = 1;
        M().frameNumber = 7;
        M().fdCfgValid = true;
        // The odd x and width are there for the halving, which has to cut them.
        M().fdRect = {101, 20, 641, 480};
        M().fdOutSize = {320, 240};
    }
    void TearDown() override {
        // This frees the recorder too, so drv must not be used after it.
        delete filter;
        FrameBench::TearDown();
    }
    // The frame points at the fixture's extra record, so a change of flowType there is seen by the
    // next call.
    CFaceFennel::sFrame Frame() { return {meta, host, &extra, nullptr, nullptr}; }

    CFaceFennel* filter = nullptr;
    CFDDrvRecorder* drv = nullptr;
    sFrameExtraInfo extra{};
};

// The calls that follow once the parameters match the map size, in the order FDSetup makes them.
const std::vector<std::string> kMapCalls = {"ComputePREMapsInfo", "ConfigInputPictureSize",
                                            "ConfigPREOutputSize", "SetInputPictureFormat"};
// The calls made for a valid window, even on a frame that gets no detection.
const std::vector<std::string> kSizeCalls = {"SetInputPictureSize", "SetPREOutputSize"};

// Runs one frame that goes all the way, then frames that each miss one condition, then one without
// a window. The last relies on the map sizes the earlier frames left in the descriptor.
TEST_F(FennelFaces, TheWindowSizesTheBlockAndTheMapsRunOnlyForTheirParameters) {
    sDescr& d = filter->D(0);
    d.fdHalfWidth = 1;
    d.fdPreSize[0] = 80;  // the parameters in force were made for 80 x 60 maps
    d.fdPreSize[1] = 60;
    d.fdPreCfgId = 3;
    d.fdInputFormat = 2;
    filter->FD(0, Frame());
    EXPECT_EQ(drv->calls,
              (std::vector<std::string>{"SetInputPictureSize", "SetPREOutputSize",
                                        "ComputePREMapsInfo", "ConfigInputPictureSize",
                                        "ConfigPREOutputSize", "SetInputPictureFormat"}));
    // 1920 >> 1 is 960; the height is passed on whole.
    EXPECT_EQ(drv->inW, 960) << "the input halved";
    EXPECT_EQ(drv->inH, 1080);
    // 101 >> 1 is 50 and 641 >> 1 is 320, both already even, while y and the height stay as given.
    EXPECT_EQ(drv->crop, (sBTRect{50, 20, 320, 480})) << "x and width halved, then even";
    EXPECT_EQ(drv->out[0], 320);
    EXPECT_EQ(drv->out[1], 240);
    EXPECT_EQ(drv->out[2], 640);
    EXPECT_EQ(drv->out[3], 480);
    EXPECT_EQ(drv->format, 1u) << "the second input format";
    EXPECT_EQ(d.fdPREMapSize, 4096u);
    EXPECT_EQ(d.fdDone, 1);
    const sFDResultMetaData& r = M().fdResult;
    for (size_t i = 0; i < kFdMaps; i++)
        EXPECT_EQ(r.mapWords[i], 0x100 * (i + 1)) << i;
    EXPECT_EQ(r.fdPREMapSize, 4096u);
    EXPECT_EQ(r.fdInputSize, (sCIspSize16{448, 336}));
    EXPECT_EQ(r.fdMapSize[0], 80);
    EXPECT_EQ(r.fdMapSize[1], 60);
    EXPECT_EQ(r.fdMapSize[2], 40);
    EXPECT_EQ(r.fdMapSize[3], 30);
    EXPECT_EQ(r.fdPreCfgId, 3);

    // Each row stops the maps, and the frame's record stays as the last programmed one left it;
    // the sizes still follow the window.
    struct sCase {
        // Each row differs from the good frame in one thing only, so a failure points at the
        // condition that was missed. In the last row that is the width of 96, against maps 80
        // wide.
        const char* what;
        bool still, sifr, noFd, suspended, enabled;
        uint16_t preWidth;
    } cases[] = {
        {"a still", true, false, false, false, true, 80},
        {"a SIFR frame", false, true, false, false, true, 80},
        {"a one-shot capture", false, false, true, false, true, 80},
        {"detection suspended", false, false, false, true, true, 80},
        {"detection off", false, false, false, false, false, 80},
        {"parameters for other maps", false, false, false, false, true, 96},
    };
    for (const sCase& c : cases) {
        drv->calls.clear();
        // Emptied so that any write to the record by a stopped frame would show.
        std::memset(&M().fdResult, 0, sizeof(M().fdResult));
        extra.flowType = c.still ? eImageCaptureType::Still : eImageCaptureType::Preview;
        M().ae.bracketingActive = c.sifr;
        M().captureRequestPending = c.noFd;
        filter->Suspend(c.suspended);
        d.FD = c.enabled;
        d.fdPreSize[0] = c.preWidth;
        // Set by hand, because a flag that was already false would not prove that FDSetup clears
        // the layout before it returns.
        d.fdMapInfo.en[2] = true;
        filter->FD(0, Frame());
        EXPECT_EQ(drv->calls, kSizeCalls) << c.what;
        EXPECT_EQ(d.fdDone, 0) << c.what;
        EXPECT_FALSE(d.fdMapInfo.en[2]) << c.what << ": the layout is cleared";
        EXPECT_EQ(M().fdResult.fdPREMapSize, 0u) << c.what;
    }

    // Without a window from the capture the sizes stay, and the maps run on them.
    extra.flowType = eImageCaptureType::Preview;
    M().ae.bracketingActive = 0;
    M().captureRequestPending = false;
    filter->Suspend(0);
    d.FD = 1;
    d.fdPreSize[0] = 80;
    // Neither size call is made now. The map size of 80 x 60 is still in the descriptor from the
    // rows above and matches the parameters again, so the maps run.
    M().fdCfgValid = false;
    drv->calls.clear();
    filter->FD(0, Frame());
    EXPECT_EQ(drv->calls, kMapCalls);
    EXPECT_EQ(d.fdDone, 1);
}

// The first call asks for the identifier already in force, the second for a new one. The pending
// flag stays set between them, so both calls load the parameters.
TEST_F(FennelFaces, PendingParametersAreLoadedAndANewSetTakesItsOwnMapSize) {
    sDescr& d = filter->D(0);
    d.fdPreCfgId = 3;
    d.fdPreSize[0] = 64;
    d.fdPreSize[1] = 48;
    d.fdPreInitPending = 1;
    d.fdCoefK = 9;
    // The same set asked for again is loaded, but keeps the size it was made for: the maps of
    // the new window (80 x 60) do not run on it.
    d.fdPreCfgIdReq = 3;
    d.fdPreSizeReq[0] = 80;
    d.fdPreSizeReq[1] = 60;
    filter->FD(0, Frame());
    const std::vector<std::string> load = {"SetInputPictureSize", "SetPREOutputSize",
                                           "ConfigPREAXIGenCache 2", "PREInit", "SetCoefK"};
    EXPECT_EQ(drv->calls, load);
    EXPECT_EQ(drv->preInit, &d.fdPreInitData);
    EXPECT_EQ(drv->coefK, 9);
    EXPECT_EQ(d.fdPreSize[0], 64);
    // Loading alone doesn't finish the block: the parameters are for 64 x 48 and the window needs
    // 80 x 60.
    EXPECT_EQ(d.fdDone, 0);

    // A new set brings its size (cut to 16 bits) and the maps run with its identifier.
    d.fdPreCfgIdReq = 4;
    // 0x10050 keeps only its low 16 bits, 0x50, which is 80. The requested height is still 60 from
    // above, so the new set fits the maps.
    d.fdPreSizeReq[0] = 0x10000 + 80;
    drv->calls.clear();
    filter->FD(0, Frame());
    std::vector<std::string> all = load;
    all.insert(all.end(), kMapCalls.begin(), kMapCalls.end());
    EXPECT_EQ(drv->calls, all);
    EXPECT_EQ(d.fdPreCfgId, 4);
    EXPECT_EQ(d.fdPreSize[0], 80);
    EXPECT_EQ(d.fdDone, 1);
    EXPECT_EQ(M().fdResult.fdPreCfgId, 4);
}

// Sets the block up and then runs the destination step. With mode 0 the detection stands; with
// modes 1 and 2 the done flag and the first map's enable are taken back, while its layout word is
// left.
TEST_F(FennelFaces, AFrameThatMakesNoPicturesEndsItsFaceDetection) {
    sDescr& d = filter->D(0);
    d.fdPreSize[0] = 80;
    d.fdPreSize[1] = 60;
    for (uint8_t mode : {0, 1, 2}) {
        d.camProcMode = mode;
        // Repeated for each mode, since the destination step may have cleared the flags in the
        // round before.
        filter->FD(0, Frame());
        // Without this check, modes 1 and 2 would pass even if the set-up had never finished.
        ASSERT_EQ(d.fdDone, 1);
        filter->Dest(0, Frame());
        EXPECT_EQ(d.fdDone, mode == 0) << "processing mode " << int{mode};
        EXPECT_EQ(d.fdMapInfo.en[0], mode == 0) << "processing mode " << int{mode};
        EXPECT_EQ(d.fdMapInfo.a[0], 0x100u) << "the layout's words stay";
    }
}

// Follows the buffer from the statistics intake to the output pipe: first at a rate of one in
// three, then without the rate for a master and a slave, and last with a buffer that is too small.
TEST_F(FennelFaces, TheMapsGoToTheDetectorOfAGroupMasterAtTheDetectionRate) {
    CIspEngineClientFennel client("client", nullptr, 0, true);
    sDescr& d = filter->D(0);
    d.pIspEngClient = &client;
    CPipe out("tme", nullptr, 8);
    out.AttachFilter(&out);
    ASSERT_EQ(filter->BindOutput(0, 0, CALGOCONTROL_OUTPUT_TME, &out), 0);
    d.fdPreSize[0] = 80;
    d.fdPreSize[1] = 60;
    // Has to run before the intake, which reads the layout from the metadata. The time stamp and
    // distance can be set afterwards, as they are read only when the header is written.
    filter->FD(0, Frame());  // the frame's map layout
    M().timestamp = 0x123456789AULL;
    M().objectDistance = 2900.6f;

    // The payload is 100 + 256 bytes plus the header, which fits in 1024 bytes but not in 512.
    CBufferPoolStatic* maps = MakePool("fdmap", 1024);
    CBufferPoolStatic* small = MakePool("fdsmall", 512);
    CBufferPoolStatic* setPool = MakePool("set", sizeof(sStatBufferSet));
    CBuffer* rec = setPool->Get(kfx::os::kNoWait);
    CBuffer* bufs[1] = {rec};
    sAlgoControlProcessedFrame record{};
    sTestEntry sent;
    // The metadata has to stand where FDProcess looks for it, at kFrameBufferMetaData.
    sent.Fill({nullptr, meta, host}, &record, sizeof(record));
    auto* set = static_cast<sStatBufferSet*>(rec->PlaneAddress(0));

    d.isGroupMaster = 1;
    d.fdRateEnable = 1;
    d.fdRateLevel = 50;
    d.fdExtraSize = 100;
    // 50 lies above the second threshold first: one frame in three.
    filter->Rate({80, 40, 10, 0}, {2, 3, 5, 7});
    std::vector<int> posted;
    // The counter before each frame is 0, 1, 2, 0, 1, 2, 0, so frames 0, 3 and 6 are posted.
    for (int frameNo = 0; frameNo < 7; frameNo++) {
        *set = {};
        set->pFD = maps->Get(kfx::os::kNoWait);
        ASSERT_NE(set->pFD, nullptr);
        filter->Stats(0, bufs, sent.entry());
        kfxMsg msg;
        if (out.Pend(&msg, kfx::os::kNoWait) == 0) {
            posted.push_back(frameNo);
            EXPECT_EQ(msg.body.list.count, 1u);
            EXPECT_EQ(msg.body.list.buffers[0], set->pFD);
            // The message carries a reference of its own, given back here. The set's own reference
            // goes with FreeStats, so the buffer can still be read below.
            msg.body.list.buffers[0]->Release();
        }
        if (frameNo == 0) {
            CBuffer* b = set->pFD;
            // The payload counts the extra bytes and the recorder's 256 from GetTMEMapSize, not
            // the 4096 from GetPREMapSize.
            EXPECT_EQ(b->Payload(0), 100u + 256 + sFDMapHeader::kBytes);
            sFDMapHeader h;
            std::memcpy(&h, b->PlaneAddress(0), sizeof(h));
            const auto base = reinterpret_cast<uint64_t>(b->PlaneAddress(0));
            for (size_t i = 0; i < kFdMaps; i++)
                EXPECT_EQ(h.section[i], base + 0x100 * (i + 1)) << i;
            EXPECT_EQ(h.zero[0], 0u);
            EXPECT_EQ(h.extra, base + sFDMapHeader::kBytes + 4096);
            EXPECT_EQ(h.frameNumber, 7u);
            EXPECT_EQ(h.timestamp, 0x123456789AULL);
            // The window as the capture gave it, the output size, then the recorder's quarter and
            // eighth sizes.
            const uint16_t geometry[10] = {101, 20, 641, 480, 320, 240, 80, 60, 40, 30};
            EXPECT_EQ(std::memcmp(h.geometry, geometry, sizeof(geometry)), 0);
            EXPECT_EQ(h.preMapSize, 4096u);
            EXPECT_EQ(h.inputSize[0], 448);
            EXPECT_EQ(h.cfgValid, 1);
            EXPECT_EQ(h.objectDistance, 2900);
            EXPECT_EQ(h.fvar, 0xFAu);
        }
        filter->FreeStats(1, bufs);
    }
    EXPECT_EQ(posted, (std::vector<int>{0, 3, 6}));

    // Without the rate every frame goes; a slave's maps never do.
    d.fdRateEnable = 0;
    // Frame 6 left the counter at 1. Without this reset the first frame here would not be posted,
    // even with a divider of 1.
    d.fdFrameCounter = 0;
    for (uint8_t master : {1, 0}) {
        d.isGroupMaster = master;
        for (int frameNo = 0; frameNo < 2; frameNo++) {
            *set = {};
            set->pFD = maps->Get(kfx::os::kNoWait);
            filter->Stats(0, bufs, sent.entry());
            kfxMsg msg;
            const bool got = out.Pend(&msg, kfx::os::kNoWait) == 0;
            // A slave's buffer still gets its header; only the posting is held back.
            EXPECT_EQ(got, master == 1) << "master " << int{master};
            if (got)
                msg.body.list.buffers[0]->Release();
            filter->FreeStats(1, bufs);
        }
    }

    // A buffer too small for the header and the maps is neither written nor sent.
    d.isGroupMaster = 1;
    *set = {};
    // The channel is a master again, the rate is off and the counter stands at 0, so the size of
    // the buffer is the only thing that can stop it from being posted.
    set->pFD = small->Get(kfx::os::kNoWait);
    // The header would start at the first byte, so finding the pattern still there shows that
    // nothing was copied in.
    std::memset(set->pFD->PlaneAddress(0), 0x5A, 512);
    filter->Stats(0, bufs, sent.entry());
    kfxMsg msg;
    EXPECT_NE(out.Pend(&msg, kfx::os::kNoWait), 0);
    EXPECT_EQ(static_cast<uint8_t*>(set->pFD->PlaneAddress(0))[0], 0x5A);
    filter->FreeStats(1, bufs);

    // All four buffers have to be back in each pool; a reference that was not given back would
    // leave one short.
    EXPECT_EQ(maps->BufferInPoolGet(), 4u);
    EXPECT_EQ(small->BufferInPoolGet(), 4u);
    // The set's buffer goes back before its pool is deleted below.
    rec->Release();
    out.AttachFilter(nullptr);
    delete maps;
    delete small;
    delete setPool;
}

}  // namespace
