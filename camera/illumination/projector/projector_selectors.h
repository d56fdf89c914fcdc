#pragma once

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

// Which part of the projector a status or memory request names.
inline constexpr eProjectorComponent kProjectorDriverChip{0};
inline constexpr eProjectorComponent kProjectorModule{1};
inline constexpr eProjectorComponent kProjectorTofLaser{3};

// What MiscOutputParamGet reports.
inline constexpr eProjectorOutputParam kProjectorLaserSupplyMv{0};
