#pragma once

#include "camera/common/util/CProvider.h"

struct _sQuaternion;

// The rotation between two attitudes of the device, as the stabilisation geometry computes it,
// for the filters that lie below it.
class CAttitudeRotation : public CProvider<CAttitudeRotation> {
public:
    // The row-major 3 x 3 matrix of the rotation that takes `previous` to `current`.
    virtual void RelativeRotation(const _sQuaternion& previous, const _sQuaternion& current,
                                  float rotation[9]) const = 0;

protected:
    CAttitudeRotation() = default;
    ~CAttitudeRotation() = default;
};
