// The strip steps of a frame whose geometric correction runs in two passes: scaler 0 corrects
// the left strip in step 1 and the right strip in step 2, each through its own mesh, which the
// back-end set-up built for the frame.

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/backend/VideoFlow/CFlowBase.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// The right strip reads the tile that the left strip's job left in the colour block's output.
constexpr uint32_t kStripTileSource = 33;
constexpr eDMAPixelFormat kStripDmaFormat = static_cast<eDMAPixelFormat>(20);

}  // namespace

void CAlgoControlFennel::StripGDCSetup(uint64_t ch, const sFrame&) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;
    const uint32_t step = d.stepId;
    if (!bes || (step != 1 && step != 2))
        return;
    // A still's strips make output 2, a preview frame's output 0.
    const size_t k = d.inMultiPass ? 2 : 0;
    const sAlgoControlOutput& out = d.out[k];
    const sGdcMetaInfo& g = fc.gdcMetaInfo;
    const sStripWindow w = StripWindowOf(step, g.gridW, g.leftInW, g.rightInW, g.overlapInW,
                                         g.overlapOutW, g.leftOutW, g.rightOutW);
    if (step == 2) {
        // The flow reads the right strip's window of the input from the left strip's tile.
        CFlowBase* flow = d.inMultiPass ? d.pStillFlow : d.pPreviewFlow;
        if (flow) {
            sFlowBaseInputConfig in{};
            in.x = static_cast<uint16_t>(w.inputX);
            in.width = static_cast<uint16_t>(w.inWidth);
            in.height = static_cast<uint16_t>(g.gridH);
            in.dataSourceOverride = kStripTileSource;
            if (flow->UpdateInputConfig(in, ch) == 0 && flow == d.pPreviewFlow)
                fc.stripInputMoved = 1;
        }
    }
    bes->SetSrcSize(w.inWidth, d.besInHeight, 0);
    bes->SetOutputPictureSizeFormat(
        static_cast<uint16_t>(w.inWidth), d.besInHeight, static_cast<uint16_t>(w.outWidth),
        static_cast<uint16_t>(out.outH), 0, static_cast<eBESProcOutputFormat>(out.outFormat),
        d.chromaOffsetA[k], d.chromaOffsetB[k], 0, false, kStripDmaFormat, false,
        d.sclSharpnessKnob);
    // The hand-off gives the flow the mesh of the strip in work; the meshes stay held where the
    // back-end set-up put them.
    if (step == 1) {
        d.stripGdcBuf = d.gdcOutBuf;
        d.stripGdcSize = d.gdcOutSize;
    } else {
        d.stripGdcBuf = d.gdcOutBuf2;
        d.stripGdcSize = d.gdcOutSize2;
        if (d.gdcOutBuf2)
            d.meshReady = 1;
    }
}
