#pragma once

// Building the engine once, as the board's engine creation does: the register store with `images`
// images and as many buffers of every table, the engine server with its arbiter and execution
// loop, the shared request list of images - 8 requests, and the status images of both banks.
// Deletion undoes it in reverse.

#include <cstdint>

class CIspHWRegConfigFennel;

struct sIspEngineFennel {
    static constexpr int kServerPriority = 46;
    static constexpr uint32_t kConnections = 20;
    static constexpr uint32_t kQueueClasses = 2;
    static constexpr uint32_t kQueuesPerClass = 4;
    static constexpr uint32_t kDepthFactor = 10;
    static constexpr uint32_t kImagesBeyondRequests = 8;

    // 0, or -1 when the store could not be built (nothing is left behind then).
    static int Create(uint32_t images);
    static void Delete();

    static inline constinit CIspHWRegConfigFennel* status[2] = {};
};
