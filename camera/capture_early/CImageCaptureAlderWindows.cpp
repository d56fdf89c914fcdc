// The processing windows the host sets in this family: a front-end window the current family
// lacks, and kinds of neither family taken as nothing.

#include "camera/capture_early/CImageCaptureAlder.h"

#include "camera/capture/capture_zoom.h"

// Kind 0 is the front-end scaler's window and output size. It joins the pending windows without a
// change mark: the frames take it with the next front-end change of a zoom. Kinds 1 to 6 are the
// current family's windows; a kind beyond them names no window and changes nothing, and the command
// still answers 0.
int CImageCaptureAlder::CmdProcWindowSizeSetEarly(sICCmdProcWindowSizeSet& r) {
    constexpr uint32_t kFrontEndWindow = 0;
    constexpr uint32_t kLastWindow = 6;
    if (r.window == kFrontEndWindow) {
        if (r.crop)
            m_windows.crop[capture_zoom::kCropFrontEnd] = *r.crop;
        if (r.size)
            m_windows.size[capture_zoom::kSizeFrontEnd] = {r.size->width, r.size->height};
        return 0;
    }
    if (r.window > kLastWindow)
        return 0;
    return CmdProcWindowSizeSet(99, r);
}
