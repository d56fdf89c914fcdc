/*
 * Decides which block groups a frame runs and which outputs it clears. The pipe mode's masks give
 * a starting set, and then one rule set edits it in place: slave preview, leader preview, single
 * still or one pass of a sequence. The rules mostly narrow what they are handed, so the masks have
 * to be applied first. Nothing is kept between calls.
 */
#include "camera/algocontrol/Fennel/block_groups.h"

namespace algocontrol::fennel {

sPipeModeMasks PipeModeMasks(uint32_t code) {
    // Turning other codes away here also keeps the subtraction from wrapping and the shifts below
    // within 0 to 9.
    if (code < 24 || code > 33)
        return {true, true, true};
    const uint32_t bit = code - 24;
    // Bit n stands for code 24 + n. Code 28 reads bit 4, which is clear in 0x6E and 0x6F but set
    // in 0x7F, so only colour and luma stay on.
    return {(0x6Eu >> bit & 1) != 0, (0x6Fu >> bit & 1) != 0, (0x7Fu >> bit & 1) != 0};
}

namespace {

constexpr sBlockGroups kNone{};

void PreviewOfLeader(const sGroupInputs& in, sGroupDecision& out) {
    if (in.camProcMode == 2) {
        out.groups = kNone;
    } else if (in.camProcMode == 1) {
        // Members not named become false, while raw keeps its masked value: a raw group the pipe
        // mode left out stays out.
        out.groups = {.raw = out.groups.raw};
    } else {
        return;
    }
    out.clearHalfResOut = out.clearTileGDC = true;
}

void PreviewOfSlave(const sGroupInputs& in, sGroupDecision& out) {
    const bool reduced = in.reduceLevel == 1 || in.reduceLevel == 2;
    if (in.reduceLevel == 1)
        out.groups = {.raw = out.groups.raw};
    else if (in.reduceLevel == 2)
        out.groups = kNone;
    if (reduced)
        out.clearHalfResOut = out.clearTileGDC = true;
    // A due refresh keeps the slave's picture current even while its processing is reduced.
    if (in.refreshDue) {
        sBlockGroups& g = out.groups;
        // Set outright and not through the masks, so a due refresh under pipe mode 31 still runs
        // all five.
        g.raw = g.bayer = g.demosaic = g.colour = g.luma = true;
        g.vision = g.face = !reduced;
    }
}

void SingleStill(const sGroupInputs& in, sGroupDecision& out) {
    // Tested before camProcMode, which therefore has no effect on a bypass still.
    if (in.colourBypassStill) {
        out.groups.colour = out.groups.face = false;
        out.groups.vision = true;
        return;
    }
    if (in.camProcMode == 2) {
        out.groups = kNone;
        out.clearHalfResOut = true;
    } else if (in.camProcMode == 1) {
        out.groups = {.raw = out.groups.raw};
        out.clearHalfResOut = true;
    }
}

void PassOfSequence(const sGroupInputs& in, const sPipeModeMasks& mask, sGroupDecision& out) {
    sBlockGroups& g = out.groups;
    const uint32_t p = in.passId;
    if (in.rawOnlyFirstPass && p == 0) {
        g = {.raw = mask.rawAndBayer, .bayer = mask.rawAndBayer};
        out.clearHalfResOut = true;
        return;
    }
    switch (in.mpMode) {
    case 4:
        g.colour = mask.colourAndLuma && p != 2;
        g.face = p != 2;
        g.vision = true;
        out.clearHalfResOut = !(p == 1 || p == 2);
        break;
    case 3:
        g.raw = mask.rawAndBayer && p != 2;
        g.demosaic = mask.demosaic && p != 2;
        g.colour = g.luma = mask.colourAndLuma && p != 2;
        g.vision = g.face = p != 2;
        // Bayer alone does not depend on the pass, so it is the one group that can still run on
        // pass 2.
        g.bayer = mask.rawAndBayer;
        out.clearHalfResOut = p != 1;
        break;
    case 2:
        g.vision = g.face = !(p == 1 || p == 2);
        out.clearHalfResOut = p != 3;
        break;
    default:
        break;
    }
}

}  // namespace

sGroupDecision DecideBlockGroups(const sGroupInputs& in) {
    const sPipeModeMasks mask = PipeModeMasks(in.pipeModeCode);
    sGroupDecision out{};
    out.groups = {.raw = mask.rawAndBayer,
                  .bayer = mask.rawAndBayer,
                  .demosaic = mask.demosaic,
                  .colour = mask.colourAndLuma,
                  .luma = mask.colourAndLuma,
                  .vision = true,
                  .face = true};
    if (!in.inMultiPass) {
        if (in.inCameraGroup && !in.isMaster)
            PreviewOfSlave(in, out);
        else
            PreviewOfLeader(in, out);
    } else if (!in.multiPassSeq) {
        SingleStill(in, out);
    } else {
        PassOfSequence(in, mask, out);
    }
    return out;
}

}  // namespace algocontrol::fennel
