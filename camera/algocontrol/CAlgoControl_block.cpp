// Block settings that reach a driver or an engine of the channel at once: defect-pixel and raw
// noise bypasses, the zero bias and optical centre of the raw stage, the lux adaptation, the colour
// gamma memory, the histogram-thumbnail block and the local tone-mapping grid. The per-frame
// set-ups program the rest from the descriptor.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camera/IspDrivers/CISPCLRProcDrv.h"
#include "camera/IspDrivers/CISPRawProcDrv.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/CAlgoControlBlockCmd.h"
#include "camera/algocontrol/CAlgoControlPost.h"
#include "camera/statistics/CLuxAdaptiveController.h"

using namespace algocontrol;
using namespace algocontrol::post;
using namespace algocontrol::blockcmd;

namespace {

// Table numbers 0 to 4 are valid. The handlers test against this before they cast the number to
// eLATableID or index opModes with it.
constexpr uint32_t kLuxTables = 5;
constexpr uint32_t kThumbnails = 6;
// The last valid lux table; its manual level is where CmdCNFKnobSet puts the knob.
constexpr uint32_t kLuxCNFTable = 4;

}  // namespace

// The flag is stored even when the channel has no raw driver. The driver takes a bypass, the
// opposite of an enable, so on = 1 becomes PDCBypass(false, 0).
void CAlgoControlBlockCmd::CmdDPCEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const uint8_t on = ArgsOf<sArgsFlag>(args).on;
    d.DPCEn = on;
    if (CISPRawProcDrv* raw = f.DriversOf(d.channelIndex).rawProc)
        raw->PDCBypass(!on, 0);
}

void CAlgoControlBlockCmd::CmdZeroBiasSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const uint16_t bias = ArgsOf<sArgsBias>(args).bias;
    const sAlgoControlDrivers drv = f.DriversOf(d.channelIndex);
    if (drv.rawScale[0])
        drv.rawScale[0]->ZeroBiasSet(bias);
    // The second raw scaler is written only while both are in use. The bias is kept in the
    // descriptor below whichever drivers exist.
    if (d.dualRsclActive && drv.rawScale[1])
        drv.rawScale[1]->ZeroBiasSet(bias);
    d.zeroBias = bias;
}

void CAlgoControlBlockCmd::CmdRNFEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const uint8_t on = ArgsOf<sArgsFlag>(args).on;
    d.RNFEn = on;
    if (CISPRawProcDrv* raw = f.DriversOf(d.channelIndex).rawProc)
        raw->RNFBypass(!on);
}

void CAlgoControlBlockCmd::CmdRNFOptCenterSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPoint>(args);
    // Kept, so that the frame's geometry programs this centre rather than the frame's own.
    d.hostOptCenter[0] = a.x;
    d.hostOptCenter[1] = a.y;
    d.hostOptCenterSet = 1;
    if (CISPRawProcDrv* raw = f.DriversOf(d.channelIndex).rawProc) {
        // The three units each hold a centre of their own, so each has to be told the same point.
        raw->RNFOptCenterSet(a.x, a.y);
        raw->MBNROptCenterSet(a.x, a.y);
        raw->CCFOptCenterSet(a.x, a.y);
    }
}

void CAlgoControlBlockCmd::CmdRNFRadiusScaleSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    // Reuses the 16-bit bias record for a scale. The value is truncated to its low byte and not
    // clamped, for the descriptor and both units alike: 0x0180 becomes 0x80.
    const uint16_t scale = ArgsOf<sArgsBias>(args).bias;
    d.rnfRadiusScale = static_cast<uint8_t>(scale);
    // The unit's field holds the low byte of what it is given.
    if (CISPRawProcDrv* raw = f.DriversOf(d.channelIndex).rawProc) {
        raw->RNFRadiusScaleSet(static_cast<uint8_t>(scale));
        raw->CCFRadiusScaleSet(static_cast<uint8_t>(scale));
    }
}

// Works out its answer from the caller's three numbers and the channel's three nfBlockEn flags,
// and changes nothing in the descriptor. The result goes into the info part of the same record,
// which MsMBNRMCacheConfigGet copies out once the command is back.
void CAlgoControlBlockCmd::CmdMsMBNRMCacheConfigGet(CAlgoControl&, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsMsMbnr>(args);
    ComputeMsMbnrMCacheConfig(a.first, a.second, d.nfBlockEn[0] != 0, d.nfBlockEn[1] != 0,
                              d.nfBlockEn[2] != 0, &a.info, a.third);
    ArgsPut(args, a);
}

// The byte is a level and not an on/off flag, so its full value is kept. Without a lux controller
// the command has no effect.
void CAlgoControlBlockCmd::CmdCNFKnobSet(CAlgoControl&, sDescr& d, uint8_t* args) {
    if (d.pLuxCtrl)
        d.pLuxCtrl->opModes[kLuxCNFTable].manualLevel = ArgsOf<sArgsFlag>(args).on;
}

void CAlgoControlBlockCmd::CmdLuxAdaptationTableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLuxTable>(args);
    if (a.table >= kLuxTables)
        return f.LogRefused(d, "lux table", a.table);
    // The table and its bias arrive as bytes inside the payload and are copied into typed locals,
    // because a byte array gives no alignment for these types.
    sLATable table;
    sLATableBias bias;
    std::memcpy(&table, a.la, sizeof(table));
    std::memcpy(&bias, a.bias, sizeof(bias));
    // The table goes in before the bias, and the bias is not tried when the table is refused. A
    // channel without a lux controller is logged in the same way as a refused table.
    const auto id = static_cast<eLATableID>(a.table);
    if (!d.pLuxCtrl || !d.pLuxCtrl->SetLATable(id, &table) || !d.pLuxCtrl->SetLABias(id, &bias))
        f.LogRefused(d, "lux table", a.table);
}

// Writes straight to the caller's memory through the two addresses in the record, so no reply is
// put back in the payload. Either address may be null to ask for the other part alone.
void CAlgoControlBlockCmd::CmdLuxAdaptationTableGet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLuxTableGet>(args);
    if (a.table >= kLuxTables)
        return f.LogRefused(d, "lux table", a.table);
    const auto id = static_cast<eLATableID>(a.table);
    if (d.pLuxCtrl && a.la)
        d.pLuxCtrl->GetLATable(id, static_cast<sLATable*>(a.la));
    if (d.pLuxCtrl && a.bias)
        d.pLuxCtrl->GetLABias(id, static_cast<sLATableBias*>(a.bias));
}

void CAlgoControlBlockCmd::CmdLuxAdaptationInputModeSet(CAlgoControl&, sDescr& d, uint8_t* args) {
    if (d.pLuxCtrl)
        d.pLuxCtrl->SetLuxScale(static_cast<eLuxScale>(ArgsOf<sArgsWord>(args).value));
}

void CAlgoControlBlockCmd::CmdLuxAdaptationInputModeGet(CAlgoControl&, sDescr& d, uint8_t* args) {
    eLuxScale scale = kLuxScaleAsGiven;
    // With no controller the payload stays as it came, so the caller gets back the number it
    // passed in.
    if (!d.pLuxCtrl)
        return;
    d.pLuxCtrl->GetLuxScale(&scale);
    ArgsPut(args, sArgsWord{static_cast<uint32_t>(scale)});
}

// Changes the mode alone; the manual level in the same entry stays as it was.
void CAlgoControlBlockCmd::CmdLuxAdaptationOpModeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsTableMode>(args);
    if (a.table >= kLuxTables)
        return f.LogRefused(d, "lux table", a.table);
    if (d.pLuxCtrl)
        d.pLuxCtrl->opModes[a.table].mode = static_cast<eLAOpMode>(a.mode);
}

void CAlgoControlBlockCmd::CmdGammaMemAccess(CAlgoControl& f, sDescr& d, uint8_t* args) {
    // Start and count are 16-bit and their sum is formed in int, so the range test below cannot
    // wrap: 65535 + 65535 is still seen as too large.
    const auto a = ArgsOf<sArgsGamma>(args);
    if (!a.table)
        return;
    // The descriptor keeps component 0's table; a range past its end would be copied past it.
    if (a.component == 0 && (a.start > kGammaEntries || a.start + a.count > kGammaEntries))
        return f.LogRefused(d, "gamma entries", uint32_t{a.start} + a.count);
    const sAlgoControlDrivers drv = f.DriversOf(d.channelIndex);
    if (drv.clrProc)
        drv.clrProc->GammaMemAccess(a.table, a.start, a.component, a.count, a.write != 0);
    if (d.SBS && drv.rawProc && a.count >= kGammaEntries) {
        // Every fourth entry of a whole table goes to the raw stage's post-tone-mapping curve; a
        // shorter table would be read past its end.
        uint16_t post[65];
        // The last entry taken is 4 * 64 = 256, so kGammaEntries has to be at least 257 for the
        // count test above to cover this loop.
        for (size_t i = 0; i < std::size(post); i++)
            post[i] = a.table[4 * i];
        drv.rawProc->PostLTMLutMemAccess(post, a.write != 0);
    }
    // Done for reads and writes alike, and after the driver has been given the table. Other
    // components leave the descriptor's table untouched, which is why the range test is limited to
    // component 0.
    if (a.component == 0)
        std::memcpy(d.gammaTable + a.start, a.table, size_t{a.count} * sizeof(uint16_t));
}

void CAlgoControlBlockCmd::CmdCSCConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsCscSettings>(args);
    if (a.flowType > kFlowStill)
        return f.LogRefused(d, "flow type", a.flowType);
    // Only stored here, one setting per flow type, with no driver call. The test above keeps the
    // index at or below kFlowStill, the last flow.
    d.csc[a.flowType].cscSettings = a.settings;
}

void CAlgoControlBlockCmd::CmdThumbnailConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsThumbnail>(args);
    if (a.index >= kThumbnails)
        return f.LogRefused(d, "thumbnail", a.index);
    // The count moves only when the flag changes, so sending the same command twice does not count
    // a thumbnail twice: with two enabled, enabling a third gives 3, and a repeat leaves 3.
    if (d.thumbEn[a.index] != a.enable)
        d.thumbEnCount = static_cast<uint16_t>(d.thumbEnCount + (a.enable ? 1 : -1));
    d.thumbEn[a.index] = a.enable;
    if (CISPCLRProcDrv* clr = f.DriversOf(d.channelIndex).clrProc) {
        clr->ThumbnailEnable(a.index, a.enable != 0);
        clr->ThumbnailConfig(a.index, static_cast<eCLRProcHITHThumbnailGenSel>(a.generator),
                             static_cast<eCLRProcHITHThumbnailInputSel>(a.input));
    }
}

void CAlgoControlBlockCmd::CmdThumbnailDownsampleSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPair16>(args);
    d.ltmThumbDownsample[0] = a.a;
    d.ltmThumbDownsample[1] = a.b;
    if (CISPCLRProcDrv* clr = f.DriversOf(d.channelIndex).clrProc)
        clr->ThumbnailDownsampleFactorSet(a.a, a.b);
}

void CAlgoControlBlockCmd::CmdLocalHistConfigSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLocalHist>(args);
    d.ltmLocalHistBlock[0] = a.width;
    d.ltmLocalHistBlock[1] = a.height;
    if (CISPCLRProcDrv* clr = f.DriversOf(d.channelIndex).clrProc) {
        // The input selection goes to the driver alone; the descriptor keeps just the block size.
        clr->LocalHistogramConfig(static_cast<eCLRProcHITHLocalHistInputSel>(a.input));
        clr->LocalHistogramBlockSizeSet(a.width, a.height);
    }
}

void CAlgoControlBlockCmd::CmdLTMGridConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsLtmGrid>(args);
    d.ltmGrid = {a.phaseX, a.phaseY, a.blockWidth, a.blockHeight};
    if (CISPCLRProcDrv* clr = f.DriversOf(d.channelIndex).clrProc)
        clr->LTMGridConfig(a.phaseX, a.phaseY, a.blockWidth, a.blockHeight);
}

// Nothing is kept in the descriptor, so on a channel without a colour driver the two gains are
// dropped.
void CAlgoControlBlockCmd::CmdLTMCompGainConfig(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPair16>(args);
    if (CISPCLRProcDrv* clr = f.DriversOf(d.channelIndex).clrProc)
        clr->LTMCompGainConfig(a.a, a.b);
}

void CAlgoControlBlockCmd::CmdHITHBufferSizeGet(CAlgoControl&, sDescr& d, uint8_t* args) {
    // The call reports three sizes, but the answer uses only the table's. With a layout word of
    // 4096, a table of 1024 and an extra size of 256 the reply is 5376.
    uint32_t thumbnails = 0, grid = 0, table = 0;
    GetHITHStatSize(&d.hithLayout, &thumbnails, &grid, &table);
    // The buffer holds the whole layout, the record, the thumbnails, the grid and the global
    // table behind it, and what the channel adds.
    ArgsPut(args, sArgsSize{d.hithLayout.word[2] + table + d.hithExtraSize});
}

void CAlgoControlBlockCmd::CmdHITHStatConfig(CAlgoControl&, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsHith>(args);
    // The count is rebuilt from zero because the whole array of flags is replaced, unlike
    // CmdThumbnailConfigSet, which adjusts it by one.
    d.thumbEnCount = 0;
    for (size_t i = 0; i < std::size(d.thumbEn); i++) {
        d.thumbEn[i] = a.thumbEn[i];
        d.thumbEnCount = static_cast<uint16_t>(d.thumbEnCount + (a.thumbEn[i] != 0));
    }
    d.localHistEn = a.localHistEn;
    d.globalHistEn = a.globalHistEn;
    // Turns an origin and a size into two corners, the second one exclusive: x 16, y 8, 640 by 480
    // becomes {16, 8, 656, 488}. A null rectangle leaves the region stored before.
    auto corners = [](const sBTRect* r, uint32_t(&out)[4]) {
        if (!r)
            return;
        out[0] = static_cast<uint32_t>(r->x);
        out[1] = static_cast<uint32_t>(r->y);
        out[2] = static_cast<uint32_t>(r->x) + r->width;
        out[3] = static_cast<uint32_t>(r->y) + r->height;
    };
    corners(a.thumbRect, d.ltmThumbRegion);
    corners(a.localHistRect, d.ltmLocalHistRegion);
    // These are the same fields that the downsample and local-histogram commands write, but here
    // they are stored without a call to the driver.
    std::memcpy(d.ltmThumbDownsample, a.thumbDownsample, sizeof(d.ltmThumbDownsample));
    std::memcpy(d.ltmLocalHistBlock, a.localHistBlock, sizeof(d.ltmLocalHistBlock));
}

// ---- Setters, in the caller's task ------------------------------------------------------------

int CAlgoControl::RNFOptCenterSet(size_t ch, uint16_t x, uint16_t y) {
    sArgsPoint a{x, y};
    return PostCmd(kAlgoCmdRNFOptCenterSet, ch, 1, a);
}
int CAlgoControl::RNFRadiusScaleSet(size_t ch, uint16_t scale) {
    sArgsBias a{scale};
    return PostCmd(kAlgoCmdRNFRadiusScaleSet, ch, 1, a);
}
// The table binds this command to the handler that does nothing, so the call is posted and
// answered without changing a setting.
int CAlgoControl::RNFBinningModeSet(size_t ch, bool horizontal, bool vertical) {
    sArgsPair8 a{horizontal, vertical};
    return PostCmd(kAlgoCmdRNFBinningModeSet, ch, 1, a);
}
int CAlgoControl::MsMBNRMCacheConfigGet(size_t ch, uint32_t first, uint32_t second, uint32_t third,
                                        sMsMbnrMCacheConfigInfo* out) {
    sArgsMsMbnr a{first, second, third, {}};
    // The caller's structure is written only when the post returned 0; after a failure it keeps
    // its old contents.
    if (const int rc = PostCmd(kAlgoCmdMsMBNRMCacheConfigGet, ch, 1, a); rc != 0)
        return rc;
    if (out)
        *out = a.info;
    return 0;
}
int CAlgoControl::CNFKnobSet(size_t ch, uint8_t knob) {
    sArgsFlag a{knob};
    return PostCmd(kAlgoCmdCNFKnobSet, ch, 1, a);
}
int CAlgoControl::LuxAdaptationTableSet(size_t ch, uint32_t table, const sLATable* la,
                                        const sLATableBias* bias) {
    // The record starts as zeros, so a null la or bias leaves that part zero and the record is
    // posted all the same.
    sArgsLuxTable a{table, {}, {}};
    if (la)
        std::memcpy(a.la, la, sizeof(a.la));
    if (bias)
        std::memcpy(a.bias, bias, sizeof(a.bias));
    return PostCmd(kAlgoCmdLuxAdaptationTableSet, ch, 1, a);
}
int CAlgoControl::LuxAdaptationTableGet(size_t ch, uint32_t table, sLATable* la,
                                        sLATableBias* bias) {
    sArgsLuxTableGet a{table, la, bias};
    return PostCmd(kAlgoCmdLuxAdaptationTableGet, ch, 1, a);
}
int CAlgoControl::LuxAdaptationInputModeSet(size_t ch, uint32_t scale) {
    sArgsWord a{scale};
    return PostCmd(kAlgoCmdLuxAdaptationInputModeSet, ch, 1, a);
}
int CAlgoControl::LuxAdaptationInputModeGet(size_t ch, uint32_t* scale) {
    // The caller's present value goes along, so it comes back unchanged when the handler has no
    // controller to ask.
    sArgsWord a{scale ? *scale : 0};
    if (const int rc = PostCmd(kAlgoCmdLuxAdaptationInputModeGet, ch, 1, a); rc != 0)
        return rc;
    if (scale)
        *scale = a.value;
    return 0;
}
int CAlgoControl::LuxAdaptationOpModeSet(size_t ch, uint32_t table, uint32_t mode) {
    sArgsTableMode a{table, mode};
    return PostCmd(kAlgoCmdLuxAdaptationOpModeSet, ch, 1, a);
}
int CAlgoControl::GammaMemAccess(size_t ch, uint16_t* table, uint16_t start, uint16_t component,
                                 uint16_t count, bool write, uint8_t flag) {
    // Only the table's address travels, so the memory must stay valid until the handler has run.
    sArgsGamma a{table, start, component, count, write};
    return PostCmd(kAlgoCmdGammaMemAccess, ch, flag, a);
}
int CAlgoControl::CSCConfigSet(size_t ch, const algocontrol::sCLRProcCSCSettings* settings,
                               uint32_t flowType, uint8_t flag) {
    // With null settings a zero-initialised settings record is posted; the command is not skipped.
    sArgsCscSettings a{flowType, {}};
    if (settings)
        a.settings = *settings;
    return PostCmd(kAlgoCmdCSCConfigSet, ch, flag, a);
}
int CAlgoControl::ThumbnailConfigSet(size_t ch, uint16_t index, bool enable, uint32_t generator,
                                     uint32_t input, uint8_t flag) {
    sArgsThumbnail a{generator, input, index, enable};
    return PostCmd(kAlgoCmdThumbnailConfigSet, ch, flag, a);
}
int CAlgoControl::LTMGridConfig(size_t ch, int32_t phaseX, int32_t phaseY, uint16_t blockWidth,
                                uint16_t blockHeight, uint8_t flag) {
    sArgsLtmGrid a{phaseX, phaseY, blockWidth, blockHeight};
    return PostCmd(kAlgoCmdLTMGridConfig, ch, flag, a);
}
int CAlgoControl::LTMCompGainConfig(size_t ch, uint16_t first, uint16_t second, uint8_t flag) {
    sArgsPair16 a{first, second};
    return PostCmd(kAlgoCmdLTMCompGainConfig, ch, flag, a);
}
int CAlgoControl::HITHBufferSizeGet(size_t ch, uint32_t* size) {
    sArgsSize a{};
    if (const int rc = PostCmd(kAlgoCmdHITHBufferSizeGet, ch, 1, a); rc != 0)
        return rc;
    if (size)
        *size = a.size;
    return 0;
}
