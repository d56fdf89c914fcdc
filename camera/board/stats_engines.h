#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/common/util/CProvider.h"

// What the board reads of the real-time resources when it loads a stream's tunables: whether the
// statistics engines keep their static assignment, and each front-end engine's mode. The resource
// manager of the image flow is it; without one the board loads the profile's tunables.
class CStatsEngineModes : public CProvider<CStatsEngineModes> {
public:
    virtual bool StaticMode() const = 0;
    // The engine's statistics mode; 0 where the manager runs no engines of its own.
    virtual uint32_t StatsEngineModeGet(size_t engine) const = 0;

protected:
    ~CStatsEngineModes() = default;
};
