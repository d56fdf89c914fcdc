#pragma once

// The attention filter's view of one frame's metadata: it finds the face, face-debug, attention,
// attention-debug and check-value sections of the shared block, reads the detected face back,
// writes the occlusion and attention results, and records a face box refined by the landmarks.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/face_detector_results.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_faces.h"
#include "kfx/core/CObject.h"

class CBuffer;
struct sMetaData;

inline constexpr uint32_t kAttentionSectionVersion = 20;
inline constexpr uint32_t kAttentionWritten = 1u << 16;
inline constexpr uint32_t kAttentionEngaged = 1u << 17;
inline constexpr uint32_t kAttentionObstructed = 1u << 18;

class CDcnZIDMetaManager : public CObject {
public:
    explicit CDcnZIDMetaManager(CObject* parent);

    void reset();
    void initialize(CBuffer* internal, CBuffer* shared);
    // The same from the blocks themselves; `internal` may be null.
    void initialize(const sMetaData* internal, std::span<uint8_t> shared);

    // 1 with the first valid face of a written face section and its index, else 0.
    int getOneFace(sCIspFwDetectorFace& face, uint32_t& index) const;
    int64_t frameId() const;
    int64_t outputPathUUID() const;
    // The internal metadata's bracket mode and face-identification flow, -1 without it.
    int32_t bracketMode() const;
    int64_t flowType() const;
    const sMetaData* sharedMeta() const { return m_internal; }
    sCIspMetaDataSharedAttention* attn() const { return m_attention; }

    int updateFDWithLandmarkRegressor(const sCIspFwDetectorFace& face, uint32_t index);
    int odWriteResult(const sCIspFwDetectorOdResults& od);
    int attnWriteResult(const sCIspFwDetectorADResults& ad, uint64_t frameStatus);
    // Hands the frame's first valid face to the region-of-interest service as an infrared face
    // region; -1 for a depth frame, unfinished face detection or missing metadata.
    int roiAdd(size_t channel);

private:
    const sMetaData* m_internal = nullptr;
    uint8_t* m_shared = nullptr;
    sCIspMetaDataSharedFDDCN* m_faces = nullptr;
    uint8_t* m_faceDebug = nullptr;
    sCIspMetaDataSharedAttention* m_attention = nullptr;
    uint8_t* m_attentionDebug = nullptr;
    sCIspMetaDataSharedCRC* m_crc = nullptr;
};

// Stores a section's check value and the bytes it covers (at most 512).
void UpdateCrcNode(sCIspMetaDataSharedCRC* crc, eCISPMetaDataField field, const void* section,
                   size_t length);
// 0 when equal; -2 face index, attentive or glasses, -3 scores or landmarks (0.001 or more),
// -4 occluded, -5 the grid.
int compareADResult(const sCIspFwDetectorADResults& a, const sCIspFwDetectorADResults& b);
// -1 obstructed differs, -2 the scores by 0.001 or more, else 0.
int compareODResult(const sCIspFwDetectorOdResults& a, const sCIspFwDetectorOdResults& b);
// Level 0 to the event log, 1 to the print log.
void LogFDResult(const sCIspFwDetectorFace& face, int level);

// The dummy result file of the face filters' tests: sections opened by "//" lines ("FD",
// "ATTENTION", "GLASS", "ANGLE", "LANDMARK", "OCCLUSION"), values separated by single spaces.
inline constexpr uint32_t kZidDummyFileBytes = 1024;
inline constexpr const char* kZidDummyFileName = "fdad_test_values.txt";
// From the text itself; true when every section read parses. Either record may be null.
bool zidParseDummyResults(const char* text, size_t length, sCIspFwDetectorFace* face,
                          sCIspFwDetectorADResults* ad);
// From the host's file; 1 on success, 0 otherwise.
int getDummyFDResult(sCIspFwDetectorFace& face);
int getDummyADResult(sCIspFwDetectorADResults& ad);
