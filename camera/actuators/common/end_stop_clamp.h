// The end-stop clamp of the position-sensing focus drivers. While the focus loop runs, a lens
// that rests on a stop lags its target by more than the loop's error band while the target is
// steady; the clamp sees this through a low-pass model of the measured height, learns that stop
// once per arming and from then on keeps targets inside the learned range, so that the loop does
// not wind up against the stop. Heights are micrometres with 8 fractional bits.
#pragma once

#include <cstdint>

namespace actuator {

// How a chip family decides that the lens rests on a stop. The two families differ in what they
// read as a stop and in how long a target must be steady before they trust the model.
enum class EndStopLearning : uint8_t {
    // The lag's sign tells the stop (above the target: bottom, below it: top), and a top is
    // taken only well above the learned bottom. Armed with a threshold of 10 ticks.
    kSignedLag,
    // Either sign; bottom and top are windows of the corrected height. Armed with 60 ticks.
    kHeightWindow,
};

class EndStopClamp {
public:
    static constexpr int32_t kDefaultTop = 115200;     // 450 um
    static constexpr int32_t kDefaultBottom = -25600;  // -100 um
    static constexpr int32_t kArmedTop = 120320;       // 470 um
    static constexpr int32_t kArmedBottom = -28160;    // -110 um

    explicit constexpr EndStopClamp(EndStopLearning learning) : m_learning(learning) {}

    // 0 passes targets through; 2 re-arms the learning of both stops; any other non-zero mode
    // clamps and keeps learning what is still learnable.
    void ModeSet(int32_t mode);
    int32_t Mode() const { return m_mode; }

    // One control tick: the target of the loop and the height it measured; returns the target
    // the loop may use.
    int32_t Compute(int32_t target, int32_t measured);

    int32_t Bottom() const { return m_bottom; }
    int32_t Top() const { return m_top; }
    uint16_t LearnCount() const { return m_learnCount; }
    bool Contact() const { return m_contact; }
    float LastError() const { return m_lastError; }

private:
    static constexpr float kModelA = 0.7267f;
    static constexpr float kModelB = 0.1367f;
    static constexpr int32_t kSteadyStep = 256;    // 1 um between two outputs
    static constexpr int32_t kContactBand = 768;   // 3 um
    static constexpr float kSpreadLimit = 512.0f;  // 2 um
    static constexpr int32_t kStopMargin = 2560;   // 10 um
    static constexpr uint16_t kSettleStart = 30;

    void Learn(float error);

    EndStopLearning m_learning;
    int32_t m_mode = 0;
    float m_model = 0.0f;
    int32_t m_previousMeasured = 0;
    int32_t m_output1 = 0;  // the last output
    int32_t m_output2 = 0;  // the one before
    uint16_t m_settleCount = 0;
    uint16_t m_threshold = 60;
    uint16_t m_maxRetries = 0;
    uint16_t m_thresholdBase = 60;
    uint16_t m_retries = 0;
    uint16_t m_learnCount = 0;
    float m_errorMin = 0.0f;
    float m_errorMax = 0.0f;
    float m_lastError = 0.0f;
    bool m_contact = false;
    bool m_previousContact = false;
    bool m_bottomLearnable = true;
    bool m_topLearnable = true;
    int32_t m_top = kDefaultTop;
    int32_t m_bottom = kDefaultBottom;
};

}  // namespace actuator
