/*
 * Builds the prediction block for the rig in a scratch register image and copies out the offset
 * and both homographies.
 */
#include "tests/lumen/depth_geometry/program/prediction_words.h"

#include <cstring>

void PredictionWordsBuild(bool stereo, DepthRegisterWords& scratch, sPredictionWords& out) {
    using namespace prediction_rig;
    const Rig rig;
    const PCEDepthConfig config = Config();
    // Cleared at each call so that no word of an earlier build remains.
    std::memset(scratch.words, 0, sizeof scratch.words);
    const PredictionOffset o = ProducePredictionConfig(scratch, rig.Inputs(config, stereo));
    out.offsetX = o.x;
    out.offsetY = o.y;
    // Register offsets count bytes and the array 32-bit words: 0xA078 / 4 = 0x281E.
    std::memcpy(out.nearWords, &scratch.words[kNearHomography / 4], sizeof out.nearWords);
    std::memcpy(out.farWords, &scratch.words[kFarHomography / 4], sizeof out.farWords);
}
