#pragma once

// Faces and objects found in a frame, as the region-of-interest service keeps them. Rectangles are
// fractions of the processing window's output.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

inline constexpr size_t kROIMaxFaces = 16;
inline constexpr size_t kROIMaxObjects = 10;

enum class _eROIIndex : uint32_t { Focus = 0, Faces = 1, InfraredFaces = 2 };
inline constexpr size_t kROIKindCount = 3;

using _sWindowtem = sFloatRect;

struct _sROIItem {
    uint32_t Id;
    _sWindowtem rect;
    _sWindowtem secondRect;
    // Places the label; the second rectangle in layout variant 1.
    _sWindowtem labelRect;
    uint8_t engd;    // Engaged with the device.
    uint8_t attVld;  // `engd` is valid.
    uint8_t havF;    // The second rectangle is valid.
    float confid;    // Below -200: not to be drawn.
    float headCnf;
    uint16_t body;
    uint16_t lvl;
    float roll;
    float pitch;
    float yaw;
    float depth;
    uint8_t reserved84[4];
    int32_t faceCol;  // Palette index of `rect` and the label.
    int32_t secondCol;
    uint8_t frontal;
};
static_assert(sizeof(_sROIItem) == 100);
ASSERT_OFFSET(_sROIItem, rect, 4);
ASSERT_OFFSET(_sROIItem, secondRect, 20);
ASSERT_OFFSET(_sROIItem, labelRect, 36);
ASSERT_OFFSET(_sROIItem, havF, 54);
ASSERT_OFFSET(_sROIItem, confid, 56);
ASSERT_OFFSET(_sROIItem, faceCol, 88);
ASSERT_OFFSET(_sROIItem, secondCol, 92);
ASSERT_OFFSET(_sROIItem, frontal, 96);

struct _sROIItemObject {
    uint32_t id;
    uint32_t category;        // 0 face, 1 body, 2 to 6 others.
    _sWindowtem rect;         // Drawn in layout variant 0.
    _sWindowtem displayRect;  // Drawn in layout variant 1.
    uint8_t show;
    float confidence;  // Below -200: not to be drawn.
    int32_t colour;
};
static_assert(sizeof(_sROIItemObject) == 52);
ASSERT_OFFSET(_sROIItemObject, confidence, 44);

struct _sROIInfoNode {
    uint8_t layoutVariant;
    uint32_t camera;
    uint64_t timestamp;  // ISP time code; strictly increasing within one ring.
    uint32_t frameNumber;
    uint32_t faceCount;
    int32_t mainFace;  // -1 for none.
    uint32_t cameraOrientation;
    uint32_t cameraIndex;  // Selects the ring.
    // The processing-window domain whose output the rectangles are fractions of; 0, the raw
    // frame, is what every producer normalises into.
    uint32_t domain;
    uint8_t reserved40[12];
    _sROIItem faces[kROIMaxFaces];
    uint8_t reserved1652[72];
    uint32_t selectedObject;
    uint32_t objectCount;
    _sROIItemObject objects[kROIMaxObjects];
};
static_assert(sizeof(_sROIInfoNode) == 2256);
ASSERT_OFFSET(_sROIInfoNode, camera, 4);
ASSERT_OFFSET(_sROIInfoNode, timestamp, 8);
ASSERT_OFFSET(_sROIInfoNode, faceCount, 20);
ASSERT_OFFSET(_sROIInfoNode, mainFace, 24);
ASSERT_OFFSET(_sROIInfoNode, cameraIndex, 32);
ASSERT_OFFSET(_sROIInfoNode, domain, 36);
ASSERT_OFFSET(_sROIInfoNode, faces, 52);
ASSERT_OFFSET(_sROIInfoNode, selectedObject, 1724);
ASSERT_OFFSET(_sROIInfoNode, objectCount, 1728);
ASSERT_OFFSET(_sROIInfoNode, objects, 1732);

struct sROIDisplayRect {
    sFloatRect rect;
    int32_t colour;
};
static_assert(sizeof(sROIDisplayRect) == 20);

// Rectangles for the debug overlay.
struct sROIDisplayNode {
    uint64_t timestamp;  // 0: empty.
    uint32_t frameNumber;
    uint64_t count;
    sROIDisplayRect rects[32];
};
static_assert(sizeof(sROIDisplayNode) == 664);
ASSERT_OFFSET(sROIDisplayNode, count, 16);
ASSERT_OFFSET(sROIDisplayNode, rects, 24);
