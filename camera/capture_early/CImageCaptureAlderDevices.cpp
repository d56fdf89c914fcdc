// Device commands whose answers this family words differently from the current family: the shared
// handlers do the work, these rows add what differs.

#include <cstring>

#include "camera/capture_early/CImageCaptureAlder.h"

#include "camera/abi/sCIspCmdChSensorFPDCGet.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "kfx/core/CLogger.h"

// Without a sensor, or when its read fails, the answer is an empty correction: revision, validity
// and coefficients cleared, which is how the host learns there is none, so the command itself is
// answered 0. Only a missing sensor is logged as missing.
int CImageCaptureAlder::CmdSensorFPDCGetEarly(sICCmdSensorFPDCGet& r) {
    sCIspCmdChSensorFPDCGet* fpdc = r.fpdc;
    if (!fpdc)
        return -1;
    if (m_sensor && m_sensor->FPDCGet(fpdc) == 0)
        return 0;
    fpdc->revision = 0;
    fpdc->valid = 0;
    std::memset(static_cast<void*>(&fpdc->coeffs), 0, sizeof(fpdc->coeffs));
    if (!m_sensor)
        CLogger::Print("%s: There is no sensor\n", Name());
    return 0;
}

// Without a projector driver the test-mode switch is refused in the words of the page change.
int CImageCaptureAlder::CmdProjectorEnableTestModeEarly(sICCmdProjectorFlag& r) {
    if (!StrobeGet())
        CLogger::Print("%s: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device", Name());
    return CmdProjectorEnableTestMode(152, r);
}
