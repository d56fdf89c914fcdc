/*
 * Turns the network's quantised byte output into faces by chaining a dequantiser, a GRU, a dense
 * head layer and the decoder. The start method copies the weights and tables into a caller-owned
 * state record, and every working buffer is a view into that record, so it must outlive use up to
 * stop. Each frame then flows through features_, hidden_ and head_, each stage overwriting the
 * buffer that the next one reads. Distances get their linear correction last, after the decoder
 * has done its smoothing.
 */
#include "camera/faces/detect/FwDetectorFdPostProc.h"

#include <cstring>

#include "camera/faces/detect/dense_kernels.h"
#include "kfx/core/log.h"

namespace {

// The head of a configuration that the decoder can read: box and score groups of their fixed
// sizes and bin groups that fit their tables, summing to the stored head width.
bool GroupsFit(const uint32_t (&sizes)[kFdGroups]) {
    uint32_t sum = 0;
    for (uint32_t g = 0; g < kFdGroups; ++g) {
        // An empty bin group would leave the softmax without a first logit, and one above
        // kFdMaxBins would overrun the decoder's local arrays and roll tables.
        if (g >= kFdGroupPitch && (sizes[g] == 0 || sizes[g] > kFdMaxBins))
            return false;
        sum += sizes[g];
    }
    // The sum has to match exactly because the cells are laid out kFdHeadWidth floats apart. Sizes
    // {4, 2, 72, 72, 72, 72} need a head width of 294.
    return sizes[kFdGroupBox] == 4 && sizes[kFdGroupScore] == 2 && sum == kFdHeadWidth;
}

// The weights, biases and bin tables into the state. The stored matrices are row-major; the
// dense kernels read them packed.
void CopyIntoState(const FwDetectorFdPostProcConfig& config, FwDetectorFdPostProcState& state) {
    // W maps the features to the hidden size and U maps the hidden size to itself; g runs over the
    // GRU's three weight sets.
    for (int g = 0; g < 3; ++g) {
        DenseSgemmPack(kFdFeatureChannels, kFdHidden, &config.W[g][0][0], state.W[g]);
        DenseSgemmPack(kFdHidden, kFdHidden, &config.U[g][0][0], state.U[g]);
        std::memcpy(state.b[g], config.b[g], sizeof(state.b[g]));
    }
    DenseSdotPack(kFdHidden, kFdHeadWidth, &config.headWeights[0][0], state.headWeights);
    std::memcpy(state.headBias, config.headBias, sizeof(state.headBias));
    // The order pitch, yaw, roll, distance must match binViews in start and the order of the
    // groups from kFdGroupPitch on. Whole tables are copied here; the views made later expose only
    // the configured number of bins.
    std::memcpy(state.bins[0], config.pitchBins, sizeof(state.bins[0]));
    std::memcpy(state.bins[1], config.yawBins, sizeof(state.bins[1]));
    std::memcpy(state.bins[2], config.rollBins, sizeof(state.bins[2]));
    std::memcpy(state.bins[3], config.distanceBins, sizeof(state.bins[3]));
}

}  // namespace

FwDetectorFdPostProc::FwDetectorFdPostProc() {
    // Gives the buffer views their empty values before the first start.
    stop();
}

bool FwDetectorFdPostProc::start(const FwDetectorFdPostProcConfig& config,
                                 const FwDetectorOcStorage* ocStorage,
                                 FwDetectorFdPostProcState& state, bool singleFrame,
                                 const sCIspFwDetectorFdFov& fov, SysPlatformId platformId) {
    // Tested before anything is written, so this refusal leaves both the object and the state
    // untouched.
    if (platformId == 0) {
        KFX_ERROR_ALWAYS("Unknown platform ID!\n");
        return false;
    }
    platformId_ = platformId;
    std::memcpy(version_, config.version, sizeof(version_));
    // From here on the weights and tables are read from the state, so the configuration does not
    // have to outlive this call.
    CopyIntoState(config, state);

    FwDetectorGru::Weights weights{};
    // Each view is stored twice, in the GRU's weights and in the state's table. The table holds W
    // at 0 to 2, U at 3 to 5, b at 6 to 8, the head weights and bias at 9 and 10, and the bins
    // from 11 to 14.
    for (int g = 0; g < 3; ++g) {
        weights.W[g] = state.views[g] =
            FwDetectorBuffer::Floats(state.W[g], kFdFeatureChannels, kFdHidden);
        weights.U[g] = state.views[3 + g] =
            FwDetectorBuffer::Floats(state.U[g], kFdHidden, kFdHidden);
        weights.b[g] = state.views[6 + g] = FwDetectorBuffer::Floats(state.b[g], 1, kFdHidden);
    }
    headWeights_ = state.views[9] =
        FwDetectorBuffer::Floats(state.headWeights, kFdHeadWidth, kFdHidden);
    headBias_ = state.views[10] = FwDetectorBuffer::Floats(state.headBias, 1, kFdHeadWidth);
    headWidth_ = kFdHeadWidth;
    FwDetectorFdDecoder::Bins bins{};
    // Pointers in group order let one loop fill the named members: t = 2 takes state.bins[2], the
    // size of group kFdGroupPitch + 2 and writes bins.roll.
    FwDetectorBuffer* binViews[4] = {&bins.pitch, &bins.yaw, &bins.roll, &bins.distance};
    for (uint32_t t = 0; t < 4; ++t)
        *binViews[t] = state.views[11 + t] =
            FwDetectorBuffer::Floats(state.bins[t], 1, config.groupSizes[kFdGroupPitch + t]);

    // Must be set before setOnlineCustomization runs at the end, since that method reads it.
    ocDisabled_ = config.ocDisabled;
    outputFormat_ = config.outputFormat;
    rangeMin_ = config.rangeMin;
    rangeMax_ = config.rangeMax;
    selectionThreshold_ = config.selectionThreshold;
    candidateThreshold_ = config.candidateThreshold;

    // The scratch layout is fixed by the state record; its size is asserted with it.
    features_ = FwDetectorBuffer::Floats(&state.features[0][0], kFdCellRows,
                                         FwDetectorFdPostProcState::kFeatureFloats);
    // The three buffers have one row per cell row; the cells of a row lie side by side within it.
    hidden_ = FwDetectorBuffer::Floats(&state.hidden[0][0], kFdCellRows,
                                       FwDetectorFdPostProcState::kHiddenFloats);
    head_ = FwDetectorBuffer::Floats(&state.head[0][0], kFdCellRows,
                                     FwDetectorFdPostProcState::kHeadFloats);

    const FwDetectorGru::Config gruConfig{kFdCellColumns, kFdCellRows, 1};
    const FwDetectorBuffer gruWork{reinterpret_cast<uint64_t>(state.gruWork),
                                   1,
                                   FwDetectorFdPostProcState::kGruWorkBytes,
                                   FwDetectorFdPostProcState::kGruWorkBytes,
                                   kFwDetectorFormatU8,
                                   1.0f,
                                   0.0f};
    if (!gru_.start(gruConfig, weights, gruWork)) {
        KFX_ERROR_ALWAYS("FD GRU start failed!\n");
        return false;
    }
    FwDetectorFdDecoder::Config decoderConfig{config.fullWidth,
                                              config.fullHeight,
                                              FwDetectorFdDecoder::kNetWidth,
                                              FwDetectorFdDecoder::kNetHeight,
                                              config.selectionThreshold,
                                              config.selectionThresholdHigh,
                                              config.candidateThreshold,
                                              {}};
    // Copies the entire array, so the decoder computes its group offsets from the same sizes that
    // GroupsFit examines below.
    std::memcpy(decoderConfig.groupSizes, config.groupSizes, sizeof(decoderConfig.groupSizes));
    // The declared size is exactly the minimum that the decoder's start accepts, so both follow
    // kWorkBytes if the candidate or kept arrays change.
    const FwDetectorBuffer decoderWork{reinterpret_cast<uint64_t>(state.decoderWork),
                                       1,
                                       FwDetectorFdDecoder::kWorkBytes,
                                       FwDetectorFdDecoder::kWorkBytes,
                                       kFwDetectorFormatU8,
                                       1.0f,
                                       0.0f};
    // A configuration whose groups do not fit the head would send the decoder outside its cells.
    if (!GroupsFit(config.groupSizes) || config.fullWidth == 0 || config.fullHeight == 0 ||
        !decoder_.start(decoderConfig, bins, decoderWork, singleFrame, fov)) {
        // The conditions run left to right, so the decoder is not started with group sizes it
        // cannot hold, or with a zero image size, by which Candidates would divide.
        KFX_ERROR_ALWAYS("FD decoder start failed!\n");
        return false;
    }
    singleFrame_ = singleFrame;
    // Comes last, with ocDisabled_ already set, and may be called again later to swap the
    // correction without a restart.
    setOnlineCustomization(ocStorage);
    return true;
}

void FwDetectorFdPostProc::setOnlineCustomization(const FwDetectorOcStorage* ocStorage) {
    // Scale 1 and offset 0 leave a distance unchanged. Setting them first means that a null,
    // invalid or disabled storage also removes a correction applied earlier.
    distanceScale_ = 1.0f;
    distanceOffset_ = 0.0f;
    if (ocDisabled_ == 0 && ocStorage != nullptr && ocStorage->Valid()) {
        distanceScale_ = ocStorage->distanceScale;
        distanceOffset_ = ocStorage->distanceOffset;
    }
}

void FwDetectorFdPostProc::Dequantise(const FwDetectorBuffer& out) {
    // Byte 0 maps to rangeMin_ and 255 to rangeMax_. With a range of -2 to 3.1 the step is 0.02,
    // so byte 100 becomes 0.
    const float scale = (rangeMax_ - rangeMin_) / 255.0f;
    const float offset = rangeMin_;
    // 128 planes of 8 rows of `rowBytes`, 7 columns used: the byte of channel n, row i, column c
    // is at n * 8 * rowBytes + i * rowBytes + c.
    const uint8_t* bytes = out.U8();
    // The loops also change the layout, from one plane per channel to all channels of a cell side
    // by side, as the GRU input needs. With R = 64, channel 2 of row 3, column 5 is read at 2 * 8
    // * 64 + 3 * 64 + 5 = 1221 and written to float 128 * 5 + 2 = 642 of feature row 3.
    const uint32_t R = out.rowBytes;
    for (uint32_t i = 0; i < kFdCellRows; ++i)
        for (uint32_t c = 0; c < kFdCellColumns; ++c)
            for (uint32_t n = 0; n < kFdFeatureChannels; ++n)
                features_.F32()[i * FwDetectorFdPostProcState::kFeatureFloats +
                                kFdFeatureChannels * c + n] =
                    scale * static_cast<float>(bytes[n * kFdCellRows * R + i * R + c]) + offset;
}

void FwDetectorFdPostProc::Heads() {
    // Also the distance between cells in head_, which the decoder recovers by dividing the view's
    // columns by the number of cells per row.
    const uint32_t H = headWidth_;
    for (uint32_t j = 0; j < kFdCellRows; ++j)
        for (uint32_t k = 0; k < kFdCellColumns; ++k) {
            float* out = head_.F32() + j * FwDetectorFdPostProcState::kHeadFloats + k * H;
            const float* h =
                hidden_.F32() + j * FwDetectorFdPostProcState::kHiddenFloats + k * kFdHidden;
            // Every cell goes through the same weights, giving H values from its kFdHidden hidden
            // ones. The bias is added in a separate step, and the results stay raw logits and box
            // values, because the decoder applies the softmax.
            blaslite_lstm_sdot_arm64(kFdHidden, static_cast<int>(H), 1, headWeights_.F32(), h, out);
            for (uint32_t o = 0; o < H; ++o)
                out[o] += headBias_.F32()[o];
        }
}

bool FwDetectorFdPostProc::process(const FwDetectorBuffer& netOutput, uint64_t timeCode,
                                   uint32_t sensitivity, sCIspFwDetectorFDResults& results) {
    // The settings are written before any check, so a refused frame still reports them. On success
    // this threshold is replaced by the one the decoder actually used.
    results.selectionThreshold = selectionThreshold_;
    results.candidateThreshold = candidateThreshold_;
    results.singleFrameMode = singleFrame_ ? 1 : 0;
    results.distanceScale = distanceScale_;
    results.distanceOffset = distanceOffset_;
    // Taken before the decoder runs, because processing advances the track. Resuming from it and
    // decoding the same head output with the same settings repeats this frame.
    decoder_.checkpoint(results.checkpoint);
    std::memcpy(results.configVersion, version_, sizeof(version_));

    // This tests the configured format, and the next check tests the buffer really passed in; both
    // must be bytes for Dequantise.
    if (outputFormat_ != kFwDetectorFormatU8) {
        KFX_ERROR_ALWAYS("Unsupported net output pixel format (%d)!\n",
                         static_cast<int>(outputFormat_));
        return false;
    }
    if (netOutput.pixelFormat != kFwDetectorFormatU8) {
        KFX_ERROR_ALWAYS("Unexpected net output pixel format (%d)!\n",
                         static_cast<int>(netOutput.pixelFormat));
        return false;
    }
    // The planes are read with the view's own row bytes: a view too small for them is refused.
    if (netOutput.data == 0 || netOutput.rowBytes < kFdCellColumns ||
        netOutput.rows < kFdFeatureChannels * kFdCellRows) {
        // With 128 channels of 8 rows, at least 1024 rows are required. Wider rows are fine, since
        // Dequantise steps by rowBytes.
        KFX_ERROR_ALWAYS("Unexpected net output size (%d x %d)!\n",
                         static_cast<int>(netOutput.rows), static_cast<int>(netOutput.rowBytes));
        return false;
    }
    // The order is fixed: the GRU reads features_, Heads reads hidden_, and the decoder reads
    // head_.
    Dequantise(netOutput);
    if (!gru_.process(features_, hidden_)) {
        KFX_ERROR_ALWAYS("GRU process failed!\n");
        return false;
    }
    Heads();
    float thresholdUsed = 0.0f;
    if (!decoder_.process(head_, timeCode, sensitivity, results, thresholdUsed)) {
        KFX_ERROR_ALWAYS("FD decoder failed!\n");
        return false;
    }
    results.selectionThreshold = thresholdUsed;
    // Applied to every listed face, not just the selected one. The decoder has already stored its
    // track, so its filter keeps working on uncorrected distances and a new correction does not
    // disturb it. With scale 1.1 and offset 5, a distance of 50 becomes 60.
    if (ocDisabled_ == 0)
        for (uint32_t i = 0; i < results.faceCount; ++i)
            results.faces[i].distance =
                distanceOffset_ + distanceScale_ * results.faces[i].distance;
    return true;
}

void FwDetectorFdPostProc::stop() {
    // The users of the state memory let go of it first, then this object's own views are emptied.
    // Nothing is freed, and a new start is needed before the next frame.
    gru_.stop();
    decoder_.stop();
    headWeights_ = headBias_ = features_ = hidden_ = head_ = FwDetectorBuffer::Empty();
}
