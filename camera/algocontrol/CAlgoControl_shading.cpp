// Lens-shading settings that reach the channel's lens-shading engines at once: the host's
// full-image calibration, the adaptive correction's enable, mode, polynomials, test pattern,
// profiles and fast mode, and the flash correction's enable. They stand apart from the raw-stage
// commands because the shading engines' records and the sensor tuning's share names.

#include <algorithm>
#include <cstring>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/algocontrol/CAlgoControlBlockCmd.h"
#include "camera/algocontrol/CAlgoControlPost.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLensShading.h"

using namespace algocontrol;
using namespace algocontrol::post;
using namespace algocontrol::blockcmd;

namespace {

// Carries lens-shading settings from the caller's task to the shading drivers of one channel. The
// setters near the end pack their parameters into an argument record and post it under a command
// number. The command's handler unpacks the record, checks what needs checking and calls the
// driver that DriversOf gives for the channel. A setting for a driver that the channel lacks is
// dropped without an error. The full-image calibration alone writes a result into its record, and
// its setter reads that after PostCmd has returned.
constexpr uint32_t kAlsTables = 4;

// The bytes a host calibration spans: its header and every channel's grid.
size_t CalibrationBytes(const sCIspCmdTovraChLSCConfigure& header) {
    size_t entries = 0;
    for (const auto& c : header.channels) {
        // The pitch is in bytes and the entries have 16 bits, hence the halving. The last row
        // counts with its width, not its pitch: at offset 0, a pitch of 32 bytes and a grid of 15
        // by 3, the end is 2 * 16 + 15 = 47 entries. A grid without rows ends at its offset.
        const size_t pitch = c.rowPitch / 2;
        const size_t end =
            c.gridHeight ? c.dataOffset + (c.gridHeight - 1) * pitch + c.gridWidth : c.dataOffset;
        // The furthest end counts, not a sum, so the channels' grids may come in any order.
        entries = std::max(entries, end);
    }
    return kLSCConfigureHeaderBytes + entries * sizeof(uint16_t);
}

}  // namespace

// A refusal is logged and puts -1 into the argument record, where LsParamsFullImageSet finds it.
// By then neither the stored pointer nor a driver has been touched.
void CAlgoControlBlockCmd::CmdLsParamsFullImageSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    auto a = ArgsOf<sArgsCalibration>(args);
    const auto refuse = [&] {
        f.LogRefused(d, "calibration bytes", static_cast<uint32_t>(a.bytes));
        a.status = -1;
        ArgsPut(args, a);
    };
    // The header must be there in full before it is copied and its grid sizes are believed.
    if (!a.data || a.bytes < kLSCConfigureHeaderBytes)
        return refuse();
    sCIspCmdTovraChLSCConfigure header;
    std::memcpy(&header, a.data, kLSCConfigureHeaderBytes);
    // The grids the header describes must lie inside what the host handed over.
    sLSCalibration cal{};
    if (CalibrationBytes(header) > a.bytes || !sLSCalibration::Make(a.data, a.bytes, &cal))
        return refuse();
    // The descriptor keeps the host's pointer, not a copy of the bytes.
    d.pLSCConfig = a.data;
    const sAlgoControlDrivers drv = f.DriversOf(d.channelIndex);
    if (drv.lensShading)
        drv.lensShading->SetLSParamFullImage(cal, d.lsModeOne != 0);
    // The adaptive correction learns its cell and grid sizes from the header's first channel.
    if (drv.adaptiveLS2) {
        drv.adaptiveLS2->SetParamsFullImage(header.width, header.height);
        const auto& g = header.channels[0];
        drv.adaptiveLS2->SetCameraChannel(static_cast<uint32_t>(d.channelIndex), header.width,
                                          header.height, g.cellWidth, g.cellHeight, g.gridWidth,
                                          g.gridHeight);
    }
}

void CAlgoControlBlockCmd::CmdALSEnableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsEnableMethod>(args);
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        als->SetEnable(a.enable != 0, static_cast<eCIspALSMethod>(a.method));
}

void CAlgoControlBlockCmd::CmdALSCOperationModeSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        als->SetALSCOperationMode(static_cast<eALSCOpMode>(ArgsOf<sArgsWord>(args).value));
}

// Both bounds are tested before the driver is looked up, so a table index above 3 or too many
// coefficients are logged even on a channel without adaptive correction.
void CAlgoControlBlockCmd::CmdALSPolynomialTableSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const auto a = ArgsOf<sArgsPolynomial>(args);
    if (a.index >= kAlsTables)
        return f.LogRefused(d, "ALS table", a.index);
    if (a.count > kAlsCoefficients)
        return f.LogRefused(d, "ALS coefficients", a.count);
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        als->SetALSPolynomialTable(a.index, a.count, a.value, a.coef);
}

// Pattern 1 turns the half correction on and 0 turns it off. Larger values are dropped without a
// log entry.
void CAlgoControlBlockCmd::CmdALSTestPatternSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    const uint32_t pattern = ArgsOf<sArgsWord>(args).value;
    if (pattern > 1)
        return;
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        als->EnableHalfALSC(pattern == 1);
}

void CAlgoControlBlockCmd::CmdALS2ProfileSet(CAlgoControl& f, sDescr& d, uint8_t* args) {
    // The profiles are read through the host's pointer while the handler runs; a null pointer
    // changes nothing.
    const auto* set = static_cast<const sCIspCmdChAls2ProfileSet*>(ArgsOf<sArgsPointer>(args).data);
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        if (set && !als->ProfileSet(set, sizeof(*set)))
            f.LogRefused(d, "ALS2 profile set", 0);
}

void CAlgoControlBlockCmd::CmdALSFastmodeEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    if (CAdaptiveLS2* als = f.DriversOf(d.channelIndex).adaptiveLS2)
        als->ALSFastmodeEnable(ArgsOf<sArgsFlag>(args).on != 0);
}

void CAlgoControlBlockCmd::CmdFlashLSCEnable(CAlgoControl& f, sDescr& d, uint8_t* args) {
    if (CLensShadingAlder* ls = f.DriversOf(d.channelIndex).lensShading)
        ls->FlashLSCEnable(ArgsOf<sArgsFlag>(args).on != 0);
}

// ---- Setters, in the caller's task ------------------------------------------------------------

int CAlgoControl::LsParamsFullImageSet(size_t ch, const void* config, size_t bytes) {
    sArgsCalibration a{config, bytes, 0};
    // The posting's own failure comes first; when that status is zero, the handler's verdict from
    // the record is returned.
    const int status = PostCmd(kAlgoCmdLsParamsFullImageSet, ch, 1, a);
    return status != 0 ? status : a.status;
}
int CAlgoControl::ALSEnableSet(size_t ch, bool enable, uint32_t method) {
    sArgsEnableMethod a{method, enable};
    return PostCmd(kAlgoCmdALSEnableSet, ch, 1, a);
}
int CAlgoControl::ALSCOperationModeSet(size_t ch, uint32_t mode) {
    sArgsWord a{mode};
    return PostCmd(kAlgoCmdALSCOperationModeSet, ch, 1, a);
}
int CAlgoControl::ALSPolynomialTableSet(size_t ch, uint8_t index, uint8_t count, uint32_t value,
                                        const int64_t* coefficients) {
    // The copy stops at kAlsCoefficients, but the count goes out as given, so the handler refuses
    // a larger one instead of using a shortened table. Without coefficients the record holds
    // zeros.
    sArgsPolynomial a{{}, value, index, count};
    if (coefficients)
        std::memcpy(a.coef, coefficients,
                    std::min<size_t>(count, kAlsCoefficients) * sizeof(int64_t));
    return PostCmd(kAlgoCmdALSPolynomialTableSet, ch, 1, a);
}
int CAlgoControl::ALSTestPatternSet(size_t ch, uint32_t pattern, uint8_t flag) {
    sArgsWord a{pattern};
    return PostCmd(kAlgoCmdALSTestPatternSet, ch, flag, a);
}
int CAlgoControl::ALS2ProfileSet(size_t ch, const void* profiles) {
    sArgsPointer a{profiles, 0};
    return PostCmd(kAlgoCmdALS2ProfileSet, ch, 1, a);
}
int CAlgoControl::ALSFastmodeEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdALSFastmodeEnable, ch, 1, a);
}
int CAlgoControl::FlashLSCEnable(size_t ch, bool enable) {
    sArgsFlag a{enable};
    return PostCmd(kAlgoCmdFlashLSCEnable, ch, 1, a);
}
