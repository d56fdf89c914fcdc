// The configuration image is the host's: any bytes must either build a detector that then runs
// on audio without leaving the image and its arena, or be refused.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "sensorhub/audio/voicetrigger/VoiceTriggerEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    alignas(16) static uint8_t buffer[kVoiceTriggerConfigBufferSize];
    static int16_t audio[4000];
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < 4000; i++)
            audio[i] = static_cast<int16_t>(9000 * std::sin(i * 0.37) + (i * 7919 % 2001) - 1000);
        filled = true;
    }
    auto& engine = TovraVGLVoiceTriggerEngine::Get();
    engine.SetConfigurationBuffer(buffer, sizeof buffer);
    if (size > kVoiceTriggerConfigBufferSize)
        size = kVoiceTriggerConfigBufferSize;
    if (engine.Initialize(data, static_cast<uint32_t>(size)) != kSNXSuccess ||
        !engine.HasDetector())
        return 0;
    uint64_t timeStamp = 1000000, sampleTime = 0, length = 0;
    int32_t event = 0;
    uint32_t score = 0;
    for (int pass = 0; pass < 2; pass++) {
        engine.Process(audio, 4000, &timeStamp, &sampleTime, &length, &event, &score);
        engine.Process(audio + 17, 1333, &timeStamp, &sampleTime, &length, &event, &score);
        engine.Reset();
    }
    return 0;
}
