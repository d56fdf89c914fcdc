/*
 * Declares the argument layouts and handler signatures through which a statistics command reaches
 * its work. A caller's values travel as one flat record in the payload, and the filter's command
 * table pairs the record's size with a handler, so a payload that is too short is turned away
 * before the handler reads it. The handlers are static and are given the filter, the channel's
 * descriptor and the raw argument bytes, so they keep no state here. A getter can answer in the
 * record itself, as the window getters do, while some records carry addresses instead. Most
 * records name a statistics set; the FD and BEIF ones do not.
 */
#pragma once

// The statistics-setting commands of the algorithm-control filter: their argument records, each
// after the payload's channel and flag byte, and their handlers, which run in the filter's task.

#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/algocontrol/CAlgoControl.h"

namespace algocontrol::statcmd {

// The command table gives this one record to six commands, set and get for each of the AE, AF and
// AWB windows, so a change of its layout touches all of them.
struct sArgsWindow {
    sBTRect rect;  // Read back into by the getters.
    uint32_t set;
    uint32_t index;
};
struct sArgsWindowEnable {
    uint32_t set;
    uint32_t index;
    uint8_t enable;
};
// Carries an address and not the data, so the memory it names must still be valid when the handler
// runs. The table uses it for one setter, AFWindowsSet, and for the two histogram configuration
// getters.
struct sArgsPointer {
    uint32_t set;
    void* data;
};
// Both commands that carry it, AEPixelThresholdSet and AFPixelThresholdSet, are bound to the
// handler that does nothing, so its values are checked for length and then dropped.
struct sArgsThreshold {
    uint32_t set;
    uint32_t a, b;
};
struct sArgsDPR {
    uint32_t set;
    uint32_t channel;
    uint16_t value;
    uint8_t threshold;
};
// Shared by the component's enable, region set and region get commands.
struct sArgsComponent {
    sBTRect rect;
    uint32_t set;
    uint32_t component;
    uint8_t enable;
};
struct sArgsPixelSelect {
    uint32_t set;
    uint32_t window;
    sCFEStatPixelFilterSelect select;
};
struct sArgsTile {
    sBTRect rect;
    uint32_t set;
    uint16_t x, y;
};
struct sArgsConfig {
    uint32_t set;
    sCFEStatConfig config;
};
struct sArgsLSC {
    uint32_t set;
    sCLSCConfig config;
};
struct sArgsPixelFilter {
    uint32_t set;
    sCFEStatPixelFilterConfig config;
};
struct sArgsBlack {
    uint32_t set;
    uint32_t colorChannel;
    // The words differ only by position, so a caller has to fill them in exactly this order; the
    // three black-level commands share the record.
    uint32_t value[6];  // Black, second black, clip low, clip high, white, bits.
    uint16_t gain;
};
struct sArgsCSC {
    uint32_t set;
    sCFEStatCSCConfig config;
};
struct sArgsCSC2 {
    uint32_t set;
    sCFEStatCSC2Config config;
};
struct sArgsColorHist {
    uint32_t set;
    sCFEStatColorHistConfig config;
};
// Serves both StatCSCGammaSet and StatSlinMemSet, which is why the two numbers below have two
// readings.
struct sArgsTable {
    uint32_t set;
    uint16_t first, second;  // A count, or the two numbers of a linearisation access.
    void* table;
};
struct sArgsHist0 {
    uint32_t set;
    sCFEStatHist0Config config;
};
struct sArgsHist1 {
    uint32_t set;
    sCFEStatHist1Config config;
};
// Serves three commands: the floating AF window and the two AF sum modes.
struct sArgsMask {
    uint32_t set;
    uint16_t mask;
    uint8_t a, b;
};
struct sArgsFilter2D {
    uint32_t set;
    uint32_t space;
    uint16_t filter;
    int16_t coef[9];
};
struct sArgsThumbnail {
    uint32_t set;
    sCFEStatThumbnailConfig config;
};
struct sArgsPair16 {
    uint32_t set;
    uint16_t a, b;
};
struct sArgsLocalHist {
    uint32_t set;
    sCFEStatLocalhistConfig config;
};
struct sArgsHorzCoef {
    uint32_t set;
    int16_t coef[4][4];
};
struct sArgsBytes {
    uint32_t set;
    uint8_t value[6];
};
struct sArgsHorzSumMode {
    uint32_t set;
    uint16_t mask;
    uint8_t flag[4];
};
struct sArgsFour16 {
    uint32_t set;
    uint16_t value[4];
};
struct sArgsFPNS {
    uint32_t set;
    sCFEStatFPNSConfig config;
};
struct sArgsFPNSSize {
    sBTRect rect;
    uint32_t set;
    sCFEStatFPNSSize size;
};
struct sArgsEnable {
    uint32_t set;
    uint8_t enable;
};
// A rectangle of the zoom update: x and y signed.
struct sRect16 {
    int16_t x, y;
    uint16_t width, height;
};
// One record carries scales, tile and thumbnail values and five rectangles, so a zoom step arrives
// in a single command instead of several that other commands could come between.
struct sArgsZoom {
    uint32_t set;
    uint16_t a, b;
    uint16_t tileX, tileY;
    uint16_t thumbX, thumbY;
    sRect16 crop, tiles, denseAF, histogram, thumbnail;
};
struct sArgsFDEnable {
    uint8_t enable;
};
struct sArgsFDOutputSize {
    uint16_t width, height;
};
struct sArgsFDCropRegion {
    sBTRect rect;
    uint16_t inputWidth, inputHeight;
    uint16_t value;
    uint8_t halfWidth;
};
// Holds four addresses of 16-bit values and no statistics set; what they name has to outlive the
// command.
struct sArgsFDMapSize {
    uint16_t* out[4];
};
struct sArgsFDQueryMapSize {
    sBTRect rect;
    uint16_t a, b;
    uint16_t width, height;
    uint16_t* out[4];
};
struct sArgsBEIFFormat {
    uint32_t format[2];
};

}  // namespace algocontrol::statcmd

// Has no data members: whatever a handler changes lies in the filter or the descriptor it is
// handed. The command table reaches these functions through CAlgoControl::CmdOf, which adapts a
// static function to the table's member-function entry.
struct CAlgoControlStatCmd {
    using sDescr = CAlgoControl::sDescr;
// Gives the handlers in the list one signature, the one CmdOf is instantiated with in the command
// table; a handler declared differently would not fit there.
#define STAT_CMD(NAME) static void NAME(CAlgoControl& f, sDescr& d, uint8_t* args)
    STAT_CMD(CmdAEWindowSet);
    STAT_CMD(CmdAWBWindowSet);
    STAT_CMD(CmdAEWindowGet);
    STAT_CMD(CmdAFWindowGet);
    STAT_CMD(CmdAWBWindowGet);
    STAT_CMD(CmdAEWindowEnable);
    STAT_CMD(CmdAWBWindowEnable);
    STAT_CMD(CmdAFWindowEnable);
    STAT_CMD(CmdAFWindowSet);
    STAT_CMD(CmdAFWindowsSet);
    STAT_CMD(CmdAFFloatingWindowSet);
    STAT_CMD(CmdStatDPRConfig);
    STAT_CMD(CmdStatComponentEnable);
    STAT_CMD(CmdStatComponentRegionSet);
    STAT_CMD(CmdStatComponentRegionGet);
    STAT_CMD(CmdAWBAEPixelFilterSel);
    STAT_CMD(CmdStatTilePixelFilterSel);
    STAT_CMD(CmdStatTileIntervalSet);
    STAT_CMD(CmdStatTileSetup);
    STAT_CMD(CmdStatAFTileSetup);
    STAT_CMD(CmdStatZoomUpdate);
    STAT_CMD(CmdStatDecimationClipPreserveSet);
    STAT_CMD(CmdStatConfigGet);
    STAT_CMD(CmdStatBLCConfig);
    STAT_CMD(CmdStatIBLCConfig);
    STAT_CMD(CmdStatAFIBLCConfig);
    STAT_CMD(CmdStatLSCConfig);
    STAT_CMD(CmdStatPixelFilterConfig);
    STAT_CMD(CmdStatCSCConfigSet);
    STAT_CMD(CmdStatCSC2ConfigSet);
    STAT_CMD(CmdStatCSCConfigGet);
    STAT_CMD(CmdStatCSC2ConfigGet);
    STAT_CMD(CmdStatColorHistConfigSet);
    STAT_CMD(CmdStatColorHistConfigGet);
    STAT_CMD(CmdStatCSCGammaSet);
    STAT_CMD(CmdStatHist0ConfigSet);
    STAT_CMD(CmdStatHist0ConfigGet);
    STAT_CMD(CmdStatHist1ConfigSet);
    STAT_CMD(CmdStatHist1ConfigGet);
    STAT_CMD(CmdStatSlinMemSet);
    STAT_CMD(CmdAF2DFilterCoefSet);
    STAT_CMD(CmdAF2DFilterCoefGet);
    STAT_CMD(CmdAFHorzFiltCoefSet);
    STAT_CMD(CmdAFHorzFiltEnableSet);
    STAT_CMD(CmdAFHorzFiltSumModeSet);
    STAT_CMD(CmdAFHorzFiltThdSet);
    STAT_CMD(CmdAFBayerYSumModeSet);
    STAT_CMD(CmdAFCamYSumModeSet);
    STAT_CMD(CmdAFSumEnableSet);
    STAT_CMD(CmdAFSum2EnableSet);
    STAT_CMD(CmdAFCountValidPixEnableSet);
    STAT_CMD(CmdAFCamYOutputFunctionSet);
    STAT_CMD(CmdAFBayerYOutputFunctionSet);
    STAT_CMD(CmdStatThumbnailConfigSet);
    STAT_CMD(CmdStatThumbnailDownsampleSet);
    STAT_CMD(CmdStatLocalhistConfigSet);
    STAT_CMD(CmdFPNSConfigSet);
    STAT_CMD(CmdFPNSSizeSet);
    STAT_CMD(CmdFDEnable);
    STAT_CMD(CmdSetFDOutputSize);
    STAT_CMD(CmdSetFDCropRegion);
    STAT_CMD(CmdGetFDMapSize);
    STAT_CMD(CmdQueryFDMapSize);
    STAT_CMD(CmdBEIFPixelFormatSet);
#undef STAT_CMD

private:
    static bool IndexOk(CAlgoControl& f, const sDescr& d, uint32_t index, uint32_t count,
                        const char* what);
    static void InverseBlack(CAlgoControl& f, sDescr& d, uint8_t* args, bool af);
    // Sets the region of a component as the region command does.
    static void RegionAsCommand(CAlgoControl& f, sDescr& d, uint32_t set, uint32_t component,
                                const sBTRect& rect);
};
