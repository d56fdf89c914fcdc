// Planar transforms between two images, and their least-squares fit to pairs of points.
#pragma once

#include <cstdint>

enum GeomTransformModel : uint32_t {
    GEOM_TRANSFORM_RIGID = 0,  // rotation, scale and translation
    GEOM_TRANSFORM_AFFINE = 1,
    GEOM_TRANSFORM_HOMOGRAPHY = 2,
};

// A 3 x 3 matrix whose last element is 1.
struct GeomMatrix {
    float h11, h12, h13;
    float h21, h22, h23;
    float h31, h32;
};

// Room for the homography's normal equations; the transforms of one task can share it.
struct GeomTransformShared {
    float scratch[512];
};

// Maps (x, y) to ((h11 x + h12 y + h13) / w, (h21 x + h22 y + h23) / w), w = h31 x + h32 y + 1.
struct GeomTransform : GeomMatrix {
    GeomTransformModel model;
    GeomMatrix inverse;
    GeomTransformShared* shared;  // may be null
};

// The constructors return null when the heap is exhausted or the model is unknown.
GeomTransformShared* GeomTransformShared_constructor();
void GeomTransformShared_destructor(GeomTransformShared* shared);
GeomTransform* GeomTransform_constructor(GeomTransformModel model, GeomTransformShared* shared);
void GeomTransform_destructor(GeomTransform* transform);

void GeomTransform_eye(GeomTransform* transform);
// Copies the parameters, but not the model.
void GeomTransform_deepCopy(GeomTransform* destination, const GeomTransform* source);
// Drops the parameters that the new model does not have.
void GeomTransform_setModel(GeomTransform* transform, GeomTransformModel model);
uint16_t GeomTransform_minSupportPoints(const GeomTransform* transform);

void GeomTransform_dirs(const GeomTransform* transform, float* outX, float* outY, const float* x,
                        const float* y, uint16_t n);

// Fits the listed pairs. Returns 0, or -1 with the identity when they determine no transform.
int GeomTransform_estimate(GeomTransform* transform, const float* destinationX,
                           const float* destinationY, const float* sourceX, const float* sourceY,
                           const uint16_t* indices, uint16_t n);

// How many random samples are needed to meet one without outliers with a probability of 0.99.
uint16_t GeomTransform_numTestsToDo(const GeomTransform* transform, uint16_t inliers,
                                    uint16_t candidates);
