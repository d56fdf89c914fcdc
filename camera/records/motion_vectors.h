// The vectors in which motion data travels: a gravity or acceleration vector and an attitude.
#pragma once

struct _sVector3d {
    float x, y, z;
};
struct _sQuaternion {
    double w, x, y, z;
};
