// The generation controller's channel commands: a configuration's answer and the channel's
// information.

#include "camera/controller/generation/generation_commands.h"

// ---- Configuration, channel information and pool geometry ---------------------------------
// The pools that stream a configuration, as the configuration answer names them.
void G::ConfigPools(sCIspCmdChCameraConfig& r, size_t ch) {
    using K = eCIspPoolKind;
    // The same alignment goes into every entry of both arrays, so no entry keeps what the caller's
    // record held before.
    constexpr uint32_t kLineAlignment = 64;
    r.previewPoolId = PoolIdOf(ch, K::Preview);
    std::fill(std::begin(r.previewAlignments), std::end(r.previewAlignments), kLineAlignment);
    r.sensorRawPoolId = PoolIdOf(ch, K::SensorRaw);
    std::fill(std::begin(r.sensorRawAlignments), std::end(r.sensorRawAlignments), kLineAlignment);
    r.rawProcPoolId = PoolIdOf(ch, K::RawProc);
    r.yccPoolId = PoolIdOf(ch, K::YCCProcDMA);
    r.capturePoolId = PoolIdOf(ch, K::CaptureOutput);
    r.scaler1PoolId = PoolIdOf(ch, K::PreviewScl1);
    r.renderedRawPoolId = PoolIdOf(ch, K::RenderedRaw);
    r.visionRawPoolId = PoolIdOf(ch, K::VisionResizeRaw);
}

// The camera module and the channel's metadata pools; the result is the hardware
// information's query.
int G::ChannelInfoGet(C& c, size_t ch, Frame* f, uint32_t, uint32_t* reply) {
    CICBase* capture = c.m_info[ch].capture;
    // Without a capture the frame and the reply length are left untouched.
    if (!capture)
        return -1;
    // Zeroed because the query's status does not stop the answer: fields that a failed query
    // leaves alone are then reported as zero.
    sCICHwInfo hw{};
    const int status = capture->HwInfoGet(ch, &hw, true);
    sCIspCmdChInfo r;
    // The answer is built in a local copy that starts from the request, so fields not assigned
    // below go back as the host sent them.
    std::memcpy(&r, f, sizeof r);
    r.sensorPresent = hw.sensorPresent;
    r.moduleYear = hw.moduleDate[0];
    r.sensorId = hw.sensorModel;
    // The hardware record's array sets how much is copied here, so the answer's array must be at
    // least as long. The memcpy calls further down take their length from the answer's field
    // instead, and there the hardware's field must be long enough.
    std::copy(std::begin(hw.relativeColorCal), std::end(hw.relativeColorCal), r.relativeColorCal);
    r.focusMaximum = hw.focusMaximum;
    r.focusThirdWord = hw.focusThirdWord;
    r.firstPixel = hw.firstPixel;
    r.maxFrameTime = hw.maxFrameTime;
    r.sensorHwWord = hw.sensorHwWord;
    r.sensorStorageSize = hw.sensorStorageSize;
    // Only the low three bits come from the module, the others stay as the host sent them: 0x18 in
    // the frame and 0b101 from the module give 0x1D.
    r.focusFlags = (r.focusFlags & ~7u) | (hw.focusFlags & 7u);
    r.focusId = hw.focusId;
    r.focusStorageSize = hw.focusStorageSize;
    r.strobeId = hw.strobeId;
    r.strobeStorageSize = hw.strobeStorageSize;
    r.hostValueE = hw.hostValueE;
    r.focusAddress = hw.focusAddress;
    std::copy(std::begin(hw.absColorCal), std::end(hw.absColorCal), r.absColorCal);
    r.strobePresent = hw.strobePresent;
    r.fixed88[0] = 4;
    r.fixed88[1] = 16;
    r.configCount = hw.configCount;
    using K = eCIspPoolKind;
    constexpr size_t kMetaAlignment = 64;
    const int meta = capture->MetaDataSizeGet(ch);
    // The pool id is reported independently of the size worked out next.
    r.metaPoolId = PoolIdOf(ch, K::Meta);
    // A negative size counts as zero before the conversion to size_t, where it would turn into a
    // huge number. The size is then rounded up to whole 64-byte units: 100 becomes 128, and 0
    // stays 0.
    r.metaSize = static_cast<uint32_t>(
        platform::AlignUp(static_cast<size_t>(meta > 0 ? meta : 0), kMetaAlignment));
    r.metaAlignment = static_cast<uint32_t>(kMetaAlignment);
    r.metaPlanes = 1;
    r.faceDetectionPoolId = PoolIdOf(ch, K::FaceDetection);
    // Without an image flow the size is 0, although the pool id, alignment and plane count are
    // still filled in.
    r.faceDetectionSize =
        c.ImageFlow() ? static_cast<uint32_t>(c.ImageFlow()->FDBufferOutputSize()) : 0;
    r.faceDetectionAlignment = static_cast<uint32_t>(kMetaAlignment);
    r.faceDetectionPlanes = 1;
    std::memcpy(r.buildIdentification, hw.buildIdentification, sizeof r.buildIdentification);
    std::copy(std::begin(hw.projectorState), std::end(hw.projectorState), r.projectorState);
    std::copy(std::begin(hw.strobeDurations), std::end(hw.strobeDurations), r.strobeDurations);
    r.moduleBuild = hw.moduleBuild;
    std::memcpy(r.moduleSerialNumber, hw.moduleSerialNumber, sizeof r.moduleSerialNumber);
    r.strobeAddress = hw.strobeAddress;
    r.fullResMetaPoolId = PoolIdOf(ch, K::FullResMeta);
    r.hostValueC = hw.hostValueC;
    // Only the value 1 counts as present; any other value is reported as 0.
    r.stabiliserPresent = hw.stabiliserPresent == 1 ? 1 : 0;
    r.sensorVersion = hw.sensorVersion;
    r.process = hw.process;
    r.hostValueD = hw.hostValueD;
    std::memcpy(r.strobeSerial, hw.strobeSerial, sizeof r.strobeSerial);
    r.actuatorDriverId = hw.actuatorDriverId;
    r.actuatorId = hw.actuatorId;
    r.sensorAddress = hw.sensorAddress;
    // Zero tells the host that no line width limit is known, as there is no configurator to ask.
    r.lineWidthMax =
        CSystemConfigurator::instance ? CSystemConfigurator::instance->LineWidthMaxGet() : 0;
    r.moduleByte = hw.moduleByte;
    r.depthMetaPoolId = PoolIdOf(ch, K::DepthMeta);
    r.depthMetaSize = static_cast<uint32_t>(
        platform::AlignUp(CImageFlow::GetDepthMetaDataBufferSize(ch), kMetaAlignment));
    r.fixed240[0] = r.fixed240[1] = 4;
    // The frame is overwritten in one go, after the last field has been read from the local copy's
    // sources.
    std::memcpy(f, &r, sizeof r);
    *reply = sizeof r;
    // A failed query is reported only here, so the host gets a full-length answer together with
    // the error.
    return status;
}
