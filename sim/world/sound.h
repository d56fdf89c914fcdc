#pragma once

// What the microphones hear: per channel, a 16-bit sample for every frame at the microphones'
// rate. A ramp (each sample one above the one before it, across channels) makes any lost,
// repeated or reordered sample visible; a tone has a known level.

#include <cmath>
#include <cstdint>

namespace sim::world {

// One part of a sequence: a tone (hz 0: silence) for a time.
struct SoundSegment {
    double hz;
    double amplitude;
    double seconds;
};

class Sound {
public:
    enum class Kind { kSilence, kRamp, kTone, kToneAndRamp, kSequence };

    static Sound Ramp() { return Sound(Kind::kRamp, 0, 0); }
    static Sound Tone(double hz, double amplitude) { return Sound(Kind::kTone, hz, amplitude); }
    static Sound Silence() { return Sound(Kind::kSilence, 0, 0); }
    // The tone on the first half of the channels, a ramp over the other half.
    static Sound ToneAndRamp(double hz, double amplitude) {
        return Sound(Kind::kToneAndRamp, hz, amplitude);
    }
    // The segments one after the other, then silence; the array outlives the sound.
    static Sound Sequence(const SoundSegment* segments, uint32_t count) {
        Sound s(Kind::kSequence, 0, 0);
        s.segments_ = segments;
        s.count_ = count;
        return s;
    }

    // Sample of `channel` in frame `frame`, at `rate` frames per second and `channels` per frame.
    int16_t Sample(uint32_t channel, uint64_t frame, uint32_t rate, uint32_t channels) const {
        switch (kind_) {
        case Kind::kRamp:
            return static_cast<int16_t>(frame * channels + channel);
        case Kind::kTone:
            return Tone(frame, rate);
        case Kind::kToneAndRamp: {
            const uint32_t half = channels / 2;
            return channel < half
                       ? Tone(frame, rate)
                       : static_cast<int16_t>(frame * (channels - half) + channel - half);
        }
        case Kind::kSequence: {
            double t = static_cast<double>(frame) / rate;
            for (uint32_t i = 0; i < count_; ++i) {
                if (t < segments_[i].seconds)
                    return static_cast<int16_t>(std::lround(
                        segments_[i].amplitude * std::sin(2 * M_PI * segments_[i].hz * t)));
                t -= segments_[i].seconds;
            }
            return 0;
        }
        default:
            return 0;
        }
    }
    Kind kind() const { return kind_; }
    double hz() const { return hz_; }
    double amplitude() const { return amplitude_; }

private:
    int16_t Tone(uint64_t frame, uint32_t rate) const {
        return static_cast<int16_t>(
            std::lround(amplitude_ * std::sin(2 * M_PI * hz_ * static_cast<double>(frame) / rate)));
    }
    Sound(Kind kind, double hz, double amplitude) : kind_(kind), hz_(hz), amplitude_(amplitude) {}
    Kind kind_;
    double hz_;
    double amplitude_;
    const SoundSegment* segments_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace sim::world
