// What a channel's lens control knows of the motion capture, which sits above it: whether the
// capture exists and has been started, and how often a stabiliser step found the motion missing.
// The capture keeps its two states here and prints the counts; the lens control drivers count.
#pragma once

#include <atomic>
#include <cstdint>

struct sMotionCaptureWatch {
    std::atomic<bool> present{false};
    std::atomic<bool> started{false};
    std::atomic<uint32_t> noInstanceDuringChecking{0};
    std::atomic<uint32_t> noMotionData{0};
    std::atomic<uint32_t> noMcStarted{0};

    // A step that waited too long for a motion sample: counted, with the capture's own state
    // when that explains it.
    void MotionMissing() {
        noMotionData.fetch_add(1, std::memory_order_relaxed);
        if (!present.load(std::memory_order_relaxed))
            noInstanceDuringChecking.fetch_add(1, std::memory_order_relaxed);
        else if (!started.load(std::memory_order_relaxed))
            noMcStarted.fetch_add(1, std::memory_order_relaxed);
    }
};

inline constinit sMotionCaptureWatch gMotionCaptureWatch;
