// Where the points of a module's lens-shading grid lie, as fractions of the image: the 15 x 11
// grid and the 17 x 13 grid of the later shading records.
#pragma once

#include <array>

namespace lsc_grid {

inline constexpr std::array<float, 15> kColumns15 = {0.01f, 0.04f, 0.12f, 0.2f,  0.28f,
                                                     0.36f, 0.43f, 0.5f,  0.57f, 0.64f,
                                                     0.72f, 0.8f,  0.88f, 0.96f, 0.99f};
inline constexpr std::array<float, 11> kRows11 = {0.01f, 0.05f, 0.17f, 0.28f, 0.4f, 0.5f,
                                                  0.6f,  0.72f, 0.83f, 0.95f, 0.99f};
inline constexpr std::array<float, 17> kColumns17 = {0.01f, 0.03f, 0.05f, 0.1f,  0.18f, 0.26f,
                                                     0.34f, 0.42f, 0.5f,  0.58f, 0.66f, 0.74f,
                                                     0.82f, 0.9f,  0.95f, 0.97f, 0.99f};
inline constexpr std::array<float, 13> kRows13 = {0.01f, 0.04f, 0.07f, 0.14f, 0.26f, 0.38f, 0.5f,
                                                  0.62f, 0.74f, 0.86f, 0.93f, 0.96f, 0.99f};

}  // namespace lsc_grid
