// The host's tuning of the engine, stored as it comes, and the reprocess section of a frame's
// host metadata.

#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/algorithms/whitebalance/CAWBAFE.h"

// Copies host tuning into the engine's members and writes a frame's white balance results into the
// host's block. The void array setters copy as many bytes as the member holds, and an array
// parameter is only a pointer, so the caller must supply that many elements. The setters that
// return bool check their count, pointer or camera index first, and on false they have stored
// nothing. GetHostMetaData4Reprocess uses none of this tuning, only the record it is given.
void CAWBAFE::SetMixLightingXLoc(const uint16_t x[3]) {
    std::memcpy(m_mixLightXLoc, x, sizeof(m_mixLightXLoc));
}

void CAWBAFE::SetMixLightingCCM(const int16_t ccm[9]) {
    std::memcpy(m_mixLightCcm, ccm, sizeof(m_mixLightCcm));
}

void CAWBAFE::SetTileStatsYThreshold(const uint16_t t[2]) {
    std::memcpy(m_tileYThreshold, t, sizeof(m_tileYThreshold));
}

void CAWBAFE::SetRatioSpace2ndGainThreshold(const uint16_t t[2]) {
    std::memcpy(m_ratio2ndGainThreshold, t, sizeof(m_ratio2ndGainThreshold));
}

void CAWBAFE::SetHistogramTrimFilterV(const uint16_t v[13]) {
    std::memcpy(m_trimFilterV, v, sizeof(m_trimFilterV));
}

void CAWBAFE::SetHistogramTrimFilterH(const uint16_t h[3]) {
    std::memcpy(m_trimFilterH, h, sizeof(m_trimFilterH));
}

void CAWBAFE::SetHistogramTrimScaleProfile(const uint16_t profile[kAWBBins]) {
    std::memcpy(m_trimScale, profile, sizeof(m_trimScale));
}

void CAWBAFE::SetCCMDesatThreshold(uint16_t a, uint16_t b, uint16_t c) {
    m_ccmDesatThreshold[0] = a;
    m_ccmDesatThreshold[1] = b;
    m_ccmDesatThreshold[2] = c;
}

void CAWBAFE::SetPFMixThreshold(uint16_t a, uint16_t b) {
    m_pfMixThreshold[0] = a;
    m_pfMixThreshold[1] = b;
}

void CAWBAFE::SetCCMDesatForSkinEnable(bool on, uint16_t strength) {
    m_ccmDesatSkinOn = on;
    // The strength is in 256ths: 128 becomes 0.5 and 256 becomes 1.0, with no upper limit applied.
    m_ccmDesatSkinStrength = static_cast<float>(strength) / 256.0f;
}

bool CAWBAFE::SetPostTintParam(uint32_t n, const sAWBPostTintEntry* entries) {
    // A count of zero is accepted even with a null pointer and changes nothing. Nodes from n
    // upwards keep their earlier values.
    if (n > kAWBLuxNodes || (n != 0 && entries == nullptr))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        m_postTint[i][0] = entries[i].offset;
        m_postTint[i][1] = entries[i].slope;
    }
    return true;
}

bool CAWBAFE::SetSnowSceneProjectionPoint(uint32_t n, const sAWBPoint* points) {
    if (n > kAWBLuxNodes || (n != 0 && points == nullptr))
        return false;
    // Only x is kept from each point; y is ignored.
    for (uint32_t i = 0; i < n; i++)
        m_snowProjX[i] = points[i].x;
    return true;
}

bool CAWBAFE::SetSkinToWhiteLut(uint32_t count, const sCIspCmdTovraChAWBSkinToWhiteLUTEntry* list) {
    // A short list is refused whole, so the table never mixes old and new entries; anything beyond
    // the table's size is ignored.
    if (list == nullptr || count < kAWBSkinToWhiteEntries)
        return false;
    std::memcpy(m_skinToWhiteLut.entries, list, sizeof(m_skinToWhiteLut.entries));
    return true;
}

bool CAWBAFE::SetFileVersionUpdate(uint64_t camera, uint32_t a, uint32_t b) {
    // The index is tested at its full 64 bits before it selects a row, so 5 is the last camera
    // accepted.
    if (camera >= 6)
        return false;
    m_setFileVersion[camera][0] = a;
    m_setFileVersion[camera][1] = b;
    return true;
}

bool CAWBAFE::MultiSensorColorCalAbsSet(uint64_t camera, const uint16_t v[4]) {
    if (camera >= 6)
        return false;
    std::memcpy(m_calAbs[camera], v, sizeof(m_calAbs[camera]));
    return true;
}

bool CAWBAFE::SensorCalIdealChannelSet(uint64_t camera, const uint16_t v[4]) {
    if (camera >= 6)
        return false;
    std::memcpy(m_calIdeal[camera], v, sizeof(m_calIdeal[camera]));
    return true;
}

void CAWBAFE::SetSceneClassificationHint(bool hint, bool, const sSceneDebugParam& p) {
    m_sceneHintOn = hint;
    // A class of 4 or more is logged as class 0, with the confidence of class 0.
    const uint32_t cls = p.sceneClass < 4 ? p.sceneClass : 0;
    const float c = p.confidence[cls] * 256.0f + 0.5f;
    // Rounds to 256ths and stops at 255 so that the confidence can't spill into the class byte:
    // 0.5 gives 128, and 1.0 gives 255. Class 2 at 0.5 is logged as 2 * 256 + 128 = 640.
    const uint32_t confidence = c >= 255.0f ? 255u : c <= 0 ? 0u : static_cast<uint32_t>(c);
    m_sceneHintLog[m_sceneHintCount % 32] = static_cast<uint16_t>(cls * 256 + confidence);
    // This is the next slot to write, not a total: it wraps from 31 to 0 and the oldest entry is
    // overwritten.
    m_sceneHintCount = static_cast<uint16_t>((m_sceneHintCount + 1) % 32);
}

void CAWBAFE::GetHostMetaData4Reprocess(const sAWBMetaData* m, std::span<uint8_t> block) {
    // The section lies where the block's header says, and only if all of it is inside the block.
    const auto section = HostSectionBytesGet(block, eCISPMetaDataField::RawProc);
    // One past the last byte written, as the final value fills bytes 126 and 127. A new field
    // further on must raise this too.
    constexpr size_t kEnd = 128;
    if (m == nullptr || section.size() < kEnd)
        return;
    // Copied bytewise because the section is plain bytes with no promised alignment for a 16-bit
    // store.
    const auto put = [&section](size_t at, uint16_t v) { std::memcpy(&section[at], &v, 2); };
    put(88, m->gains.r);
    put(90, m->gains.gr);
    put(92, m->gains.b);
    // The nine entries fill bytes 94 to 111, right up to the next field. The cast keeps the bit
    // pattern of negative entries, so -1 is stored as 65535.
    for (size_t i = 0; i < 9; i++)
        put(94 + 2 * i, static_cast<uint16_t>(m->ccm[i]));
    put(112, m->calGains.r);
    put(114, m->calGains.b);
    put(116, m->finalGains.r);
    put(118, m->finalGains.gr);
    put(120, m->finalGains.b);
    put(122, m->normGains.r);
    put(124, m->normGains.gr);
    put(126, m->normGains.b);
}
