// Device commands whose answers this family words differently from the current family: the shared
// handlers do the work, these rows add what differs.

#include <cstring>

#include "camera/capture_early/CImageCaptureAlder.h"

#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "kfx/core/CLogger.h"

// A sensor whose correction read fails answers the same empty correction as no sensor, and still
// reports the failure; only a missing sensor is logged as missing.
int CImageCaptureAlder::CmdSensorFPDCGetEarly(sICCmdSensorFPDCGet& r) {
    sCIspCmdChSensorFPDCGet* fpdc = r.fpdc;
    if (!fpdc || !m_sensor)
        return CmdSensorFPDCGet(78, r);
    if (m_sensor->FPDCGet(fpdc) == 0)
        return 0;
    fpdc->revision = 0;
    fpdc->valid = 0;
    std::memset(static_cast<void*>(&fpdc->coeffs), 0, sizeof(fpdc->coeffs));
    return -1;
}

// Without a projector driver the test-mode switch is refused in the words of the page change.
int CImageCaptureAlder::CmdProjectorEnableTestModeEarly(sICCmdProjectorFlag& r) {
    if (!StrobeGet())
        CLogger::Print("%s: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device", Name());
    return CmdProjectorEnableTestMode(152, r);
}
