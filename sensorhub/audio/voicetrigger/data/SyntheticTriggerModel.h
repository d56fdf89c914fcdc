#pragma once

// A synthetic voice-trigger configuration image, made for this firmware's tests and demos: no
// phrase model exists here. Its "phrase" is a sequence of three tones, each
// `kSyntheticToneSeconds` long at a mel channel's centre frequency; noise and other sounds fall
// to the filler. Log filterbank features, one log-softmax layer, a three-state keyword model,
// a one-state filler model and a two-second hold-off.

#include <cstdint>
#include <vector>

constexpr uint32_t kSyntheticTones = 3;
constexpr double kSyntheticToneSeconds = 0.3;
constexpr float kSyntheticHoldOffSeconds = 2.0f;

// The frequency of tone i (0 … 2) in Hz.
double SyntheticToneFrequency(uint32_t i);

// The image as the host writes it with command 34.
std::vector<uint8_t> SyntheticTriggerImage();
