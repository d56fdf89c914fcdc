#pragma once

// SYNTHETIC class model of the activity classifier: made up, not trained on any data. It has the
// shape of a trained model (nine classes over an 8-value projection of 25 features) so that the
// classifier runs end to end; its decisions carry no accuracy whatever. By rule: class c's mean
// is 0.5·(c − 4) in every projected coordinate, each class has the diagonal precision 4, and
// projected coordinate r is 0.01 × the sum of the features k with k mod 8 = r.

namespace qv_synthetic_model {

constexpr float mean(int classIndex, int) {
    return 0.5f * static_cast<float>(classIndex - 4);
}
constexpr float precision(int, int row, int column) {
    return row == column ? 4.0f : 0.0f;
}
constexpr float projection(int row, int feature) {
    return feature % 8 == row ? 0.01f : 0.0f;
}

}  // namespace qv_synthetic_model
