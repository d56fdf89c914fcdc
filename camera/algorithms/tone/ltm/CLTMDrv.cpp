/*
 * Keeps the tone-mapping controls as plain state: writes by property number land in fields, which
 * are read back by number or through the getters. No tone curve is computed here. Suspend, resume,
 * stop and the shot count share state: a count is accepted only while updates are suspended, and
 * stopping clears both flags and the count. Face data is copied in, so the caller's records are
 * not needed after the call.
 */
#include "camera/algorithms/tone/ltm/CLTMDrv.h"

#include <cstring>

CLTMDrv::CLTMDrv(const char* name, CObject* parent) : CObject(name, parent) {}

void CLTMDrv::Info() const {
    CObject::Info();
    if (InfoOutputter out = InfoOut()) {
        out("  core driver = %p\n", pCoreDriver);
        out("  genRGBToneCurve = %d, rgbToneCurveState=%d\n", genRGBToneCurve,
            static_cast<int>(rgbToneCurveState));
    }
}

// Ignores its arguments and clears only the grid remap; the strengths and the face data survive,
// whereas ResetParams drops the faces too.
int CLTMDrv::InitParamsSet(uint16_t, uint16_t, eLTMMode) {
    bGridRemapEnabled = 0;
    return 0;
}

int CLTMDrv::ResetParams(uint16_t, uint16_t) {
    faceBlock = {};
    bGridRemapEnabled = 0;
    return 0;
}

int CLTMDrv::DeInit() {
    return 0;
}

// Restores the same values as the member initialisers in the header, so the two must be changed
// together. pCoreDriver is left alone.
void CLTMDrv::Reset() {
    prop517 = prop517High = 0;
    iirStrength = savedIirStrength = 192;
    genRGBToneCurve = 0;
    rgbToneCurveState = 0;
    bHLGEnabled = 0;
    bUpdateRunning = 1;
    prop516 = 0;
    prop518 = 9;
    bGridRemapEnabled = 0;
    bLtmUpdateSuspended = bHoldCapturePending = 0;
    nShotCount = 0;
    faceBlock = {};
}

void CLTMDrv::SetFaceData(const sCIspFDProcDescr* summary, const sCIspFDProcFaceDescr* faces) {
    if (!summary)
        return;
    // Copied even with a count of 0, so readers learn that there are no faces. The size and
    // rectangles then keep their earlier values and mean nothing without the count.
    faceBlock.summary = *summary;
    if (summary->count == 0)
        return;
    faceBlock.width = static_cast<uint16_t>(summary->width);
    faceBlock.height = static_cast<uint16_t>(summary->height);
    const uint32_t n = summary->count < kLtmMaxFaces ? summary->count : kLtmMaxFaces;
    // Without a face list the size is still taken over, but no rectangle is.
    for (uint32_t i = 0; i < n && faces; i++)
        std::memcpy(faceBlock.rects[i], faces[i].rect, sizeof(faceBlock.rects[i]));
}

void CLTMDrv::PropertyWrite(uint32_t property, uint32_t value) {
    switch (property) {
    case kLtmIirBypass:
        if (value != 0) {
            // With 192 in force, a value other than 0 stores 192 and applies 256; a later 0 brings
            // 192 back.
            savedIirStrength = iirStrength;
            iirStrength = kLtmIirMax;
        } else {
            iirStrength = savedIirStrength;
        }
        break;
    case kLtmIirStrength:
        iirStrength = static_cast<uint16_t>(value);
        break;
    case kLtmGridRemap:
        bGridRemapEnabled = value != 0;
        break;
    case kLtmProperty516:
        prop516 = value;
        break;
    case kLtmProperty517:
        prop517 = static_cast<uint16_t>(value);
        break;
    case kLtmProperty518:
        prop518 = value;
        break;
    case kLtmRgbToneCurve:
        genRGBToneCurve = value != 0;
        break;
    case kLtmHlg:
        bHLGEnabled = value != 0;
        break;
    case kLtmUpdateStart:
        bUpdateRunning = 1;
        break;
    case kLtmUpdateStop:
        bUpdateRunning = 0;
        bLtmUpdateSuspended = bHoldCapturePending = 0;
        nShotCount = 0;
        break;
    case kLtmUpdateSuspend:
        bLtmUpdateSuspended = bHoldCapturePending = 1;
        break;
    case kLtmUpdateResume:
        // Resuming leaves the shot count in place; stopping or Reset clears it.
        bLtmUpdateSuspended = bHoldCapturePending = 0;
        break;
    case kLtmNShot:
        // Outside a suspension the count is ignored; otherwise its low 16 bits are kept.
        if (bLtmUpdateSuspended)
            nShotCount = value & 0xFFFF;
        break;
    default:
        break;
    }
}

void CLTMDrv::PropertyRead(uint32_t property, uint32_t* value) const {
    switch (property) {
    // Both properties report the strength in force, so during a bypass they read 256.
    case kLtmIirBypass:
    case kLtmIirStrength:
        *value = iirStrength;
        break;
    case kLtmGridRemap:
        *value = bGridRemapEnabled;
        break;
    case kLtmProperty516:
        *value = prop516;
        break;
    case kLtmProperty517:
        *value = prop517;
        break;
    case kLtmProperty518:
        *value = prop518;
        break;
    case kLtmHlg:
        *value = bHLGEnabled;
        break;
    case kLtmUpdateSuspend:
        *value = bLtmUpdateSuspended;
        break;
    case kLtmNShot:
        *value = nShotCount;
        break;
    // A property without a case leaves *value untouched, so the caller should set it beforehand.
    default:
        break;
    }
}
