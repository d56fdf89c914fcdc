// The focus engine on a Gaussian focus curve (sigma 30 codes), counted in frames:
//   focus.oneshot_frames_to_focus: a single-shot scan over 0, 32 .. 224, 255 from SingleAF to the
//     frame that reports it done, subject at code 140, with peak prediction;
//   focus.oneshot_error_codes: how far from the subject that scan ends;
//   focus.tracking_frames_after_move: peak tracking from code 100 after the subject moved to 140;
//   focus.tracking_error_codes: how far from the subject tracking ends.

#include <cmath>
#include <cstdio>
#include <vector>

#include "camera/focus/engine/CAFAFE.h"
#include "kfx/os/heap.h"
#include "tests/lumen/focus/focus_rig.h"

int main() {
    static std::vector<unsigned char> heap(16 << 20);
    _kfxHeapInit(heap.data(), heap.size());
    int status = 0;
    {
        CAFAFE engine("CH0AF", nullptr);
        focus_rig::Scene scene;
        scene.subject = 140;
        focus_rig::Lens lens{engine, scene};
        engine.PeakPredictionEnable(true);
        engine.SingleAF(false, false, false, false);
        int frames = 0;
        while (frames < 100 && !lens.ScanFrame())
            frames++;
        std::printf("focus.oneshot_frames_to_focus %d\n", frames + 1);
        std::printf("focus.oneshot_error_codes %d\n", std::abs(lens.position - 140));
        status |= frames >= 100;
    }
    {
        CAFAFE engine("CH0AF", nullptr);
        focus_rig::Scene scene;
        scene.subject = 140;
        focus_rig::Lens lens{engine, scene};
        lens.position = 100;
        engine.PeakTrackingAFStart(eAFPeakTrackingType{0}, false);
        int frames = 0;
        while (frames < 100 && !lens.TrackFrame(100))
            frames++;
        std::printf("focus.tracking_frames_after_move %d\n", frames + 1);
        std::printf("focus.tracking_error_codes %d\n", std::abs(lens.position - 140));
        status |= frames >= 100;
    }
    return status;
}
