// What reaches the blur metric from outside: the frame's focus windows and object flags, the
// pyramid levels' sizes and strides, lux, channel and log flags, and the picture itself. Whatever
// their values, preparation and the run must stay inside the context and the planes, and every
// result must be a number.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/blur/BlurMContext.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

using kfx::testing::Bytes;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BlurM::Context* ctx = new BlurM::Context();
    Bytes in{data, size};
    std::memset(ctx, 0, offsetof(BlurM::Context, buffers));
    ctx->channel = in.Take<uint8_t>() % 3;
    ctx->lux = in.Take<uint16_t>();
    ctx->frameNumber = in.Take<uint32_t>();
    ctx->isFD = in.Take<uint8_t>() & 1;
    ctx->isTTF = in.Take<uint8_t>() & 1;
    in.Fill(ctx->winX, sizeof ctx->winX);
    in.Fill(ctx->winY, sizeof ctx->winY);
    in.Fill(ctx->winW, sizeof ctx->winW);
    in.Fill(ctx->winH, sizeof ctx->winH);
    // Levels of up to 640 x 640; strides at least the width, the plane exactly as large as
    // the stride and height say, so that any read past it is caught.
    std::vector<uint8_t> planes[kBlurMLevelCount];
    const uint8_t* pyramid[kBlurMLevelCount] = {};
    ctx->inputCount = kBlurMLevelCount;
    for (size_t k = 0; k < kBlurMLevelCount; k++) {
        BlurM::sBlurMInputPlane& p = ctx->inputs[k];
        p.level = static_cast<uint8_t>(k);
        p.width = in.Take<uint16_t>() % 641;
        p.height = in.Take<uint16_t>() % 641;
        p.stride = p.width + in.Take<uint8_t>() % 64;
        p.size = p.stride * p.height;
        planes[k].resize(std::max<size_t>(p.size, 1));
        const uint8_t seed = in.Take<uint8_t>();
        const uint8_t step = in.Take<uint8_t>();
        // A picture of vertical stripes, then whatever bytes the input still has.
        for (size_t c = 0; p.height > 0 && c < p.stride; c++)
            planes[k][c] = static_cast<uint8_t>(seed + step * c);
        for (size_t r = 1; r < p.height; r++)
            std::memcpy(planes[k].data() + r * p.stride, planes[k].data(), p.stride);
        in.Fill(planes[k].data(), std::min<size_t>(p.size, in.size - in.next));
        pyramid[k] = planes[k].data();
    }
    ctx->imageWidth = ctx->inputs[0].width * 2;
    ctx->imageHeight = ctx->inputs[0].height * 2;

    BlurM::Prepare(*ctx);
    Check(ctx->useLevel < kBlurMLevelCount && ctx->status == -1);
    BlurM::Process(*ctx, pyramid);
    Check(ctx->status == 0);
    for (const sBlurMWindowResult& r : ctx->results) {
        for (size_t o = 0; o < kBlurMObjectCount; o++) {
            Check(std::isfinite(r.sharpnessL1[o]) && std::isfinite(r.sharpnessL2[o]));
            Check(r.blurConf[o] >= 0.0f && r.blurConf[o] <= 1.0f);
            Check(r.blurExtent[o] >= 0.0f && r.blurExtent[o] <= 1.0f);
        }
    }
    return 0;
}
