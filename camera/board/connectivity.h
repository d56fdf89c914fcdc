#pragma once
#include "camera/records/connectivity.h"  // IWYU pragma: export
