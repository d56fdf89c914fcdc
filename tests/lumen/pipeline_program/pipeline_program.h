#pragma once

// Lumen's start-up, then a "MAIN" that takes every buffer the host gives to pool
// kPipelinePoolId on BUF_H2T through two filters; the last one releases it, which hands it back
// on BUF_T2H. Every kPipelineReportEvery buffers "MAIN" prints a line that starts with
// kPipelineLevels and gives the framework heap's allocated bytes, the free semaphores, queues and
// mailboxes, and the tasks in use.

#include <cstdint>

inline constexpr uint32_t kPipelinePoolId = 2;
inline constexpr uint32_t kPipelinePlaneBytes = 256;
inline constexpr uint32_t kPipelineBuffers = 4;
inline constexpr uint32_t kPipelineReportEvery = 10000;
inline constexpr char kPipelineReady[] = "PIPELINE: ready\n";
inline constexpr char kPipelineLevels[] = "PIPELINE: levels ";

extern "C" {
// main of the image; natively called by this name.
int pipeline_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void pipeline_native_entry();
}
