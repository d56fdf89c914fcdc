// The lens-shading engines of a channel. Apart from the drivers: the shading records and the
// sensor tuning records each define the modulation tables, so the two are never seen together.

#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLensShading.h"

void CAlgoControlFennel::CreateLensShading(sFennelChannel& f) {
    if (!f.hLensShading)
        f.hLensShading = new CLensShadingAlder();
    if (!f.hAdaptiveLS2)
        f.hAdaptiveLS2 = new CAdaptiveLS2();
}

void CAlgoControlFennel::DestroyLensShading(sFennelChannel& f) {
    delete f.hLensShading;
    delete f.hAdaptiveLS2;
    f.hLensShading = nullptr;
    f.hAdaptiveLS2 = nullptr;
}
