/*
 * Owns the detector, tracker and attribute nodes and drives them through start, per-frame and stop
 * steps. The constructor creates the nodes on heap state, the start methods fetch their parameters
 * and region sizes, and the per-frame methods pass one AcResult through detection, tracking and
 * attributes. Tensor offsets are copied in beforehand and used again when a network's output is
 * processed. The pre- and post-processing of a node share its state and its buffer pointers, so
 * they belong together in that order. The tracker's state can also be saved to a blob and put
 * back.
 */
#include "camera/faces/scene/AcAlgorithmContainer.h"

#include "kfx/core/log.h"

#include <cstring>

namespace {

// Asserts that the allocation succeeded, so the other methods use these pointers without testing
// them. The destructor returns them with AcFree.
template <typename T>
T* Cleared() {
    T* p = AcNewArray<T>(1);
    KFX_ASSERT(p != nullptr);
    return p;
}

// Entries beyond the capacity are dropped. With no entries, or fewer than the capacity, the
// remaining offsets keep their earlier values.
void CopyOffsets(const AcNetSymbols& symbols, uint32_t* out, uint32_t capacity) {
    const uint32_t n = symbols.entries == nullptr ? 0
                       : symbols.count < capacity ? symbols.count
                                                  : capacity;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = symbols.entries[i].offset;
}

// Combines this call's output area with the offsets stored earlier. Without a base the count is 0,
// so the network reads as having no tensors; otherwise it is limited to the size of the offset
// array.
AcDetNetOutput Output(const AcNetSymbols& symbols, const uint32_t* offsets, uint32_t capacity) {
    if (symbols.base == nullptr)
        return {nullptr, 0, offsets, 0};
    return {symbols.base, symbols.length, offsets,
            symbols.count < capacity ? symbols.count : capacity};
}

}  // namespace

// Only negative values count as failures, so a call that answers a positive count passes through
// unlogged. `format` must take exactly one int.
int32_t AcAlgorithmContainer::Check(int32_t status, const char* format) {
    status_ = status;
    if (status < 0 && debugLevel_ >= 10)
        KFX_ERROR_ALWAYS(format, static_cast<int>(status));
    return status;
}

AcAlgorithmContainer::AcAlgorithmContainer(uint8_t variant) : variant_(variant) {
    detParams_ = Cleared<AcDetParams>();
    const uint32_t option = 0;  // the built-in configurations
    // A detector that cannot be created is not asserted, unlike the other two nodes: the failure
    // stays in detStatus_.
    detStatus_ = Check(AcDetCreate(&det_, &option, &detState_), "AcDetCreate failed (%d)!\n");

    trkState_ = Cleared<AcTrkNodeState>();
    trkBuffers_ = Cleared<AcTrkNetBuffers>();
    trkStatus_ = Check(AcTrkCreate(&trk_, &variant_, trkState_), "AcTrkCreate failed (%d)!\n");
    KFX_ASSERT(trkStatus_ == kAcOk);

    attrState_ = Cleared<AcAttrNodeState>();
    attrBuffers_ = Cleared<AcAttrNetBuffers>();
    const uint8_t flag = 0;
    attrStatus_ = Check(AcAttrCreate(&attr_, &flag, attrState_), "AcAttrCreate failed (%d)!\n");
    KFX_ASSERT(attrStatus_ == kAcOk);
}

// The nodes go before the memory they were created on, so none is destroyed after its state has
// been freed.
AcAlgorithmContainer::~AcAlgorithmContainer() {
    if (det_ != nullptr)
        Check(AcDetDestroy(det_), "AcDetDestroy failed (%d)!\n");
    if (trk_ != nullptr)
        Check(AcTrkDestroy(trk_), "AcTrkDestroy failed (%d)!\n");
    if (attr_ != nullptr)
        AcAttrDestroy(attr_);  // when StopAttr did not run
    AcFree(attrBuffers_);
    AcFree(attrState_);
    AcFree(trkBuffers_);
    AcFree(trkState_);
    AcFree(detParams_);
}

// Each step runs only if the one before gave kAcOk, and the first other status is the answer.
// Resetting salFrame_ makes the first frame after a start a saliency frame.
int32_t AcAlgorithmContainer::StartDet() {
    int32_t s =
        Check(AcDetGetParams(det_, &detState_, detParams_), "AcDetGetParams failed (%d)!\n");
    if (s == kAcOk)
        s = Check(AcDetStart(det_), "AcDetStart failed (%d)!\n");
    if (s == kAcOk)
        s = Check(AcDetUseLowThresholds(det_, true), "AcDetUseLowThresholds failed (%d)!\n");
    if (s == kAcOk)
        salFrame_ = 0;
    return detStatus_ = s;
}

int32_t AcAlgorithmContainer::StopDet() {
    const int32_t s = Check(AcDetStop(det_), "AcDetStop failed (%d)!\n");
    if (s == kAcOk)
        salFrame_ = 0;
    return detStatus_ = s;
}

int32_t AcAlgorithmContainer::StartTrk() {
    int32_t s = Check(AcTrkGetParams(trk_, &trkParams_), "AcTrkGetParams failed (%d)!\n");
    if (s != kAcOk)
        return trkStatus_ = s;
    // The sizes are known only once the parameters have been read. They are stored beside the
    // region pointers, where whoever places the regions finds them.
    trkPointers_.instance.size = trkParams_.instanceBatchBytes;
    trkPointers_.exemplar.size = trkParams_.exemplarBatchBytes;
    trkPointers_.kernel.size = trkParams_.kernelBatchBytes;
    trkPointers_.score.size = trkParams_.scoreBatchBytes;
    // Stopping first lets StartTrk be called on a tracker that is already running; the status of
    // this stop is not kept.
    AcTrkStop(trk_);
    s = Check(AcTrkStart(trk_, trkState_), "AcTrkStart failed (%d)!\n");
    if (s == kAcOk)
        s = Check(AcTrkDetUseLowThresholds(trk_, true), "AcTrkDetUseLowThresholds failed (%d)!\n");
    return trkStatus_ = s;
}

// Parameters and region sizes stay as StartTrk left them, so that must have run before. The
// low-threshold setting is applied again after the start, and its status is the one kept.
int32_t AcAlgorithmContainer::RestartTrk() {
    AcTrkStop(trk_);
    AcTrkStart(trk_, trkState_);
    return trkStatus_ = Check(AcTrkDetUseLowThresholds(trk_, true),
                              "AcTrkDetUseLowThresholds failed (%d)!\n");
}

int32_t AcAlgorithmContainer::StopTrk() {
    return trkStatus_ = Check(AcTrkStop(trk_), "AcTrkStop failed (%d)!\n");
}

int32_t AcAlgorithmContainer::StartAttr() {
    const int32_t s = AcAttrGetParams(attr_, &attrParams_);
    status_ = s;
    // The sizes are taken over only on success; after a failure the earlier ones remain.
    if (s == kAcOk) {
        attrPointers_.inputSize = attrParams_.inputBatchBytes;
        attrPointers_.outputSize = attrParams_.outputBatchBytes;
    }
    return attrStatus_ = s;
}

int32_t AcAlgorithmContainer::StopAttr() {
    const int32_t s = Check(AcAttrDestroy(attr_), "AcStopAttr failed (%d)!\n");
    // Clearing the handle keeps the destructor from destroying the node a second time. The node is
    // created only in the constructor, so StartAttr cannot bring it back after this.
    attr_ = nullptr;
    return attrStatus_ = s;
}

// Must run before DetPostProcess, which takes the base and count from its own arguments but the
// offsets from these copies.
int32_t AcAlgorithmContainer::DetSetOffset(const AcNetSymbols& det, const AcNetSymbols& sal) {
    CopyOffsets(det, detOffsets_, kAcDetSymbolCount);
    CopyOffsets(sal, salOffset_, kAcSalSymbolCount);
    return 0;
}

// The offsets go straight into the pointers structure that AttrPostProcess hands to the node.
int32_t AcAlgorithmContainer::AttrSetOffset(const AcNetSymbols& attr) {
    CopyOffsets(attr, attrPointers_.outputOffset, kAcAttrSymbolCount);
    return 0;
}

int32_t AcAlgorithmContainer::DetPostProcess(const AcDetControl& control, AcResult& result,
                                             const AcNetSymbols& det, const AcNetSymbols& sal,
                                             bool runObjectDetection) {
    AcDetNetOutputs outputs{};
    outputs.net[0] = Output(det, detOffsets_, kAcDetSymbolCount);
    // The middle network slot is passed as empty; detection uses slot 0 and saliency slot 2.
    outputs.net[1] = {nullptr, 0, nullptr, 0};
    outputs.net[2] = Output(sal, salOffset_, kAcSalSymbolCount);
    // Set on the node before each run, so the choice holds for this frame's post-processing.
    AcDetSetRunSaliencyObjectDetection(det_, runObjectDetection);
    return detStatus_ = Check(AcDetPostProcess(det_, &control, &outputs, &detState_, &result),
                              "AcDetPostProcess failed (%d)!\n");
}

// Every call advances the counter, so it must be called once per frame. With a period of 2 the
// answers run 1, 0, 1, 0.
void AcAlgorithmContainer::GetSalScheduleInfo(AcSalScheduleInfo& info) {
    info.runSaliency = salFrame_ == 0 ? 1 : 0;
    salFrame_ = (salFrame_ + 1) % salPeriod_;
}

// Records only the general status; trkStatus_ still holds the last tracker step's result.
int32_t AcAlgorithmContainer::TrkGetDetScheduleInfo(AcTrkDetScheduleInfo& info) {
    return status_ = AcTrkGetDetScheduleInfo(trk_, trkState_, &info);
}

int32_t AcAlgorithmContainer::TrkPreProcess(const AcTrkControl& control, const AcResult& result,
                                            AcTrkNetInputCropControls& crops) {
    return trkStatus_ = Check(AcTrkPreProcess(trk_, &control, &result, trkState_, &trkPointers_,
                                              &crops, trkBuffers_),
                              "AcTrkPreProcess failed (%d)!\n");
}

// A failure here is kept in both statuses but not logged.
int32_t AcAlgorithmContainer::TrkPostProcess(const AcTrkControl& control, AcResult& result) {
    return status_ = trkStatus_ =
               AcTrkPostProcess(trk_, &control, &trkPointers_, trkState_, &result);
}

int32_t AcAlgorithmContainer::AttrPreProcess(const AcAttrControl& control, const AcResult& result,
                                             AcAttrNetInputCropControls& crops) {
    // The count is fixed at this point and travels in the pointers to AttrPostProcess.
    attrPointers_.faceCount = result.faceCount;
    return attrStatus_ = Check(AcAttrPreProcess(attr_, &control, &result, attrState_,
                                                &attrPointers_, &crops, attrBuffers_),
                               "AcAttrPreProcess failed (%d)!\n");
}

// Answers 0 even when the node fails; the node's own status is read through AttrStatus().
int32_t AcAlgorithmContainer::AttrPostProcess(const AcAttrControl& control, AcResult& result) {
    attrStatus_ = Check(AcAttrPostProcess(attr_, &control, &attrPointers_, attrState_, &result),
                        "AcAttrPostProcess failed (%d)!\n");
    return 0;
}

// Packs the node's sections end to end: lengths 100 and 50 are stored at offsets 0 and 100, with
// count 2. The number of sections must not exceed kAcTrkExtSections, the size of both section
// arrays.
int32_t AcAlgorithmContainer::TrkSaveExtState(sCIspQnfdDebugTrkExtState* blob) {
    if (blob == nullptr)
        return status_ = kAcBadArgument;
    const int32_t n = Check(AcTrkGetExtState(trk_, trkState_, &trkPointers_, trkSections_),
                            "AcTrkGetExtState failed (%d)!\n");
    if (n < 0)
        return n;
    // Clears only the count and the section table; data bytes past the last saved section are left
    // as they were.
    std::memset(blob, 0, offsetof(sCIspQnfdDebugTrkExtState, data));
    uint32_t offset = 0;
    for (int32_t k = 0; k < n; ++k) {
        const AcTrkExtStateSection& s = trkSections_[k];
        // Sections that do not fit the data area are not saved.
        if (s.length > kAcTrkExtDataBytes - offset)
            return status_ = kAcNoRoom;
        blob->sections[k] = {offset, s.length};
        std::memcpy(blob->data + offset, s.address, s.length);
        offset += s.length;
        // Raised after each copy, so when a later section finds no room the blob still describes
        // exactly those already saved.
        blob->count = static_cast<uint32_t>(k + 1);
    }
    return status_ = kAcOk;
}

// Addresses and lengths come from the live node, never from the blob. A blob with fewer sections
// than the node has, such as one cut short for lack of room, is refused; additional ones are
// ignored.
int32_t AcAlgorithmContainer::TrkRestoreExtState(const sCIspQnfdDebugTrkExtState* blob) {
    if (blob == nullptr)
        return status_ = kAcBadArgument;
    const int32_t n = Check(AcTrkGetExtState(trk_, trkState_, &trkPointers_, trkSections_),
                            "AcTrkGetExtState failed (%d)!\n");
    if (n < 0)
        return n;
    // A replayed blob is outside input: each recorded section must lie in the data area and
    // match the length it is restored into.
    if (blob->count < static_cast<uint32_t>(n))
        return status_ = kAcBadArgument;
    // All sections are checked before any is copied, so a refused blob leaves the tracker's state
    // untouched.
    for (int32_t k = 0; k < n; ++k) {
        const auto& rec = blob->sections[k];
        // The offset is tested first so that the subtraction cannot wrap. At offset 368600 a
        // length of 40 just fits and 41 is refused.
        if (rec.offset > kAcTrkExtDataBytes || rec.length != trkSections_[k].length ||
            rec.length > kAcTrkExtDataBytes - rec.offset)
            return status_ = kAcBadArgument;
    }
    for (int32_t k = 0; k < n; ++k)
        std::memcpy(trkSections_[k].address, blob->data + blob->sections[k].offset,
                    trkSections_[k].length);
    return status_ = kAcOk;
}
