#pragma once

// The algorithm side of one AI-camera context: the detector (with saliency), tracker and
// attribute nodes with their state and buffers, and one method per step of a frame. Every method
// answers the node's status and keeps it; a failing step logs and leaves the other nodes alone.
// All methods run in the AI-camera filter's task.

#include "camera/faces/scene/AcAttrNode.h"
#include "camera/faces/scene/AcDetNode.h"
#include "camera/faces/scene/AcTrkNode.h"
#include "kfx/os/heap.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAcDetSymbolCount = 42;
inline constexpr uint32_t kAcSalSymbolCount = 1;
inline constexpr uint32_t kAcAttrSymbolCount = 7;

// A network's output as the accelerator describes it: the output area and one {size, offset}
// entry per tensor.
struct AcNetSymbol {
    uint32_t size;
    uint32_t offset;  // from base
};
struct AcNetSymbols {
    const uint8_t* base;
    uint32_t length;
    uint32_t count;
    const AcNetSymbol* entries;
};

// The tracker's saved state: up to eight sections packed one after another from byte 68.
inline constexpr uint32_t kAcTrkExtSections = 8;
inline constexpr uint32_t kAcTrkExtDataBytes = 368640;
struct sCIspQnfdDebugTrkExtState {
    uint32_t count;
    struct Section {
        uint32_t offset;  // in data
        uint32_t length;
    } sections[kAcTrkExtSections];
    uint8_t data[kAcTrkExtDataBytes];
};
static_assert(sizeof(sCIspQnfdDebugTrkExtState) == 368708 &&
              offsetof(sCIspQnfdDebugTrkExtState, data) == 68);

struct AcSalScheduleInfo {
    uint8_t runSaliency;
};

class AcAlgorithmContainer : public CHeapAllocated {
public:
    explicit AcAlgorithmContainer(uint8_t variant);
    ~AcAlgorithmContainer();
    AcAlgorithmContainer(const AcAlgorithmContainer&) = delete;
    AcAlgorithmContainer& operator=(const AcAlgorithmContainer&) = delete;

    int32_t StartDet();
    int32_t StopDet();
    int32_t StartTrk();
    int32_t RestartTrk();
    int32_t StopTrk();
    int32_t StartAttr();
    int32_t StopAttr();

    int32_t DetSetOffset(const AcNetSymbols& det, const AcNetSymbols& sal);
    int32_t AttrSetOffset(const AcNetSymbols& attr);

    int32_t DetPostProcess(const AcDetControl& control, AcResult& result, const AcNetSymbols& det,
                           const AcNetSymbols& sal, bool runObjectDetection);
    void GetSalScheduleInfo(AcSalScheduleInfo& info);
    int32_t TrkGetDetScheduleInfo(AcTrkDetScheduleInfo& info);
    int32_t TrkPreProcess(const AcTrkControl& control, const AcResult& result,
                          AcTrkNetInputCropControls& crops);
    int32_t TrkPostProcess(const AcTrkControl& control, AcResult& result);
    int32_t AttrPreProcess(const AcAttrControl& control, const AcResult& result,
                           AcAttrNetInputCropControls& crops);
    int32_t AttrPostProcess(const AcAttrControl& control, AcResult& result);

    int32_t TrkSaveExtState(sCIspQnfdDebugTrkExtState* blob);
    int32_t TrkRestoreExtState(const sCIspQnfdDebugTrkExtState* blob);

    // The networks' shared regions; the filter places them in its shared block.
    AcTrkNetBufferPointers& TrkPointers() { return trkPointers_; }
    AcAttrNetBufferPointers& AttrPointers() { return attrPointers_; }
    // The crops the tracking and attribute networks read, which the filter makes.
    const AcTrkNetBuffers* TrkBuffers() const { return trkBuffers_; }
    const AcAttrNetBuffers* AttrBuffers() const { return attrBuffers_; }
    int32_t AttrStatus() const { return attrStatus_; }
    const AcTrkParams& TrkParams() const { return trkParams_; }
    const AcAttrParams& AttrParams() const { return attrParams_; }
    const AcDetParams& DetParams() const { return *detParams_; }
    const uint32_t* AttrOffsets() const { return attrPointers_.outputOffset; }
    int32_t Status() const { return status_; }
    uint32_t DebugLevel() const { return debugLevel_; }

private:
    // Keeps the status; a failure logs `format` with it.
    int32_t Check(int32_t status, const char* format);

    uint32_t debugLevel_ = 20;
    int32_t status_ = 0;

    AcDetHandle* det_ = nullptr;
    int32_t detStatus_ = 0;
    AcDetNodeState detState_{};
    AcDetParams* detParams_ = nullptr;  // large: on the heap
    uint32_t detOffsets_[kAcDetSymbolCount] = {};
    uint32_t salOffset_[kAcSalSymbolCount] = {};

    AcTrkHandle* trk_ = nullptr;
    uint8_t variant_ = 0;
    int32_t trkStatus_ = 0;
    AcTrkNodeState* trkState_ = nullptr;
    AcTrkExtStateSection trkSections_[kAcTrkExtSections] = {};
    AcTrkNetBuffers* trkBuffers_ = nullptr;
    AcTrkParams trkParams_{};
    AcTrkNetBufferPointers trkPointers_{};

    AcAttrHandle* attr_ = nullptr;
    int32_t attrStatus_ = 0;
    AcAttrNodeState* attrState_ = nullptr;
    AcAttrNetBuffers* attrBuffers_ = nullptr;
    AcAttrParams attrParams_{};
    AcAttrNetBufferPointers attrPointers_{};

    uint32_t salPeriod_ = 2;
    uint32_t salFrame_ = 0;
};
