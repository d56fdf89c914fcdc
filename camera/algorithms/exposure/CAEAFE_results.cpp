// The engine's inputs and results: the frame's statistics, the result record for the capture
// filter, the host's exposure block, the applied exposure read back, and the manual paths.

#include <cmath>
#include <cstring>

#include "camera/algorithms/exposure/CAEAFE.h"
#include "camera/common/math/fixed_point.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

using platform::DivideOrZero;

namespace {

// Fixed 64-bit parameters let callers mix integer widths without casts. A negative argument would
// turn into a very large value.
uint64_t Min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

uint64_t Max(uint64_t a, uint64_t b) {
    return a > b ? a : b;
}

// Saturates at 0xFFFF, where a plain cast would wrap a large gain to a small one.
uint16_t Gain16(uint64_t gain) {
    return static_cast<uint16_t>(gain > 0xFFFF ? 0xFFFF : gain);
}

}  // namespace

// Multiplies exposure by the gains, all in 256ths, shifting after each factor so the product stays
// small. An exposure of 10000 with analog gain 512 and the rest at 256 gives 20000. A zero ISP
// gain counts as 1.0, but a zero evMinus makes the result 0.
uint64_t CAEAFE::ComputeEIT(const EITUpdateParams& u, uint32_t evMinus) const {
    const uint64_t isp = u.ispGain != 0 ? u.ispGain : 0x100;
    return (((((uint64_t{u.analogGain} * u.exposure) >> 8) * u.digitalGain >> 8) * isp >> 8) *
            evMinus) >>
           8;
}

// Stores the pointers of the current frame without copying, so the records must stay valid until
// the next call or the last use. The metering methods read what is set here.
void CAEAFE::SetStats(const sMetaData* frame, const _FE_3A_Stats_Fennel* statistics, const void*,
                      const void* motion, uint32_t length) {
    meta = frame;
    stats = statistics;
    motionData = motion;
    motionLength = length;
    // Cleared before the null check, so a frame without statistics cannot be metered on the tiles
    // of an earlier one.
    tileStats = nullptr;
    windowStats[0] = windowStats[1] = nullptr;
    if (statistics == nullptr)
        return;
    const auto tiles = StatTilesGet(*statistics);
    tileStats = tiles.empty() ? nullptr : tiles.data();
    const uint32_t columns = statistics->tileColumns;
    const uint32_t rows = statistics->tileRows;
    // The engine holds 16 rows of 32 tiles; a larger grid is metered on what fits.
    numTilesX = columns < kAEMaxTileColumns ? columns : kAEMaxTileColumns;
    // Extra rows can simply be ignored, as they lie after the ones that are read.
    numTilesY = rows < kAEMaxTileRows ? rows : kAEMaxTileRows;
    // Extra columns cannot: tiles are addressed with numTilesX as the stride, so a clamped width
    // would read the wrong records from the second row on. Such a grid gets no tile metering.
    if (numTilesX != columns)
        tileStats = nullptr;
    tileCount = numTilesX * numTilesY;
    numTilePixels =
        tileCount == 0
            ? 0
            : (uint32_t{statistics->tileRegionWidth} * statistics->tileRegionHeight / tileCount) >>
                  4;
    // Only window metering publishes these pointers; in other modes they stay null. MeterWindows
    // does not use them and looks the slots up itself.
    if (meteringMode == 2) {
        const sStatWindowSlots& slots = StatWindowSlotsGet(*statistics);
        windowStats[0] = &slots.aeAwb[0];
        windowStats[1] = &slots.aeAwb[1];
        floatingWindowEnabled = statistics->anyAEWindowEnabled != 0;
    }
}

// Rebuilds the engine's state from the exposure really applied. All gains are folded into one
// total, which is split again into analog gain up to a ceiling and ISP gain for the rest. applied
// must not be null.
void CAEAFE::SetCurrentEITUpdateParam(const sAEMetaData* applied) {
    const uint32_t gains[4] = {applied->analogGain, applied->sensorDigitalGain,
                               applied->digitalGain, applied->ispGain};
    // A warning only; the calculation goes on with the zero gain taken as 1.0.
    if (gains[0] == 0 || gains[1] == 0 || gains[2] == 0 || gains[3] == 0)
        KFX_WARN("%s: zero gain values in meta data (%d, %d, %d, %d)!", Name(), gains[0], gains[1],
                 gains[2], gains[3]);
    // Raises a gain below 1.0, including zero, to 256 so that it cannot shrink or cancel the
    // product.
    const auto unity = [](uint32_t g) -> uint64_t { return g < 257 ? 256 : g; };
    const uint64_t a = unity(gains[0]);
    const uint64_t s = unity(gains[1]);
    const uint64_t d = unity(gains[2]);
    const uint64_t i = unity(gains[3]);
    // The last factor is not shifted back, so total carries eight extra fraction bits. Four gains
    // of 512 give total >> 8 = 4096, that is 16.0.
    const uint64_t total = ((((d * a) >> 8) * s) >> 8) * i;
    const uint32_t evMinus = applied->evMinusRatio != 0 ? applied->evMinusRatio : 0x100;
    uint64_t eit = (((total >> 8) * applied->exposure) >> 8) * evMinus >> 8;
    current.exposure = applied->exposure;
    // The dedicated ceiling wins when set; otherwise the high gain limit applies.
    const uint64_t c = analogGainCeiling != 0 ? analogGainCeiling : maxHighAGC;
    if ((total >> 8) > c) {
        current.analogGain = Gain16(c);
        // The part above the ceiling, in 256ths: a gain of 4096 under a ceiling of 2048 leaves an
        // ISP gain of 512. The mask drops the fraction bits first, so the quotient matches the
        // total >> 8 that was compared.
        current.ispGain = static_cast<uint32_t>(DivideOrZero(total & ~uint64_t{0xFF}, c));
    } else {
        current.analogGain = Gain16(total >> 8);
        current.ispGain = 0x100;
    }
    // The applied digital gain is already part of total; keeping it here would count it twice.
    current.digitalGain = 0x100;
    // Without a usable exposure the state falls back to four frame widths of exposure, and the
    // product is recomputed from that, leaving evMinus out.
    if (applied->exposure == 0 || eit == 0) {
        KFX_WARN("%s: input meta is invalid! Exp (%d)", Name(), applied->exposure);
        current.exposure = 4 * virtFrmWidth;
        eit = uint64_t{current.exposure} * (total >> 8) >> 8;
    }
    currentEIT = eit;
    current.eit = eit;
    // A zero frame size means none was reported, so the last known one stays.
    current.vFrameSize = applied->vFrameSize != 0 ? applied->vFrameSize : current.vFrameSize;
    current.sifrEnabled = applied->sifrEnabled;
    current.sifrReadoutOffset = applied->sifrReadoutOffset;
    current.sifrExposure = applied->sifrExposure;
    current.sifrTurningOff = 0;
    current.splitPDActive = applied->splitPDActive;
    // When the short exposure is off, its gains keep their earlier values.
    if (applied->sifrEnabled != 0) {
        const uint32_t sg[3] = {applied->sifrAnalogGain, applied->sifrSensorDigitalGain,
                                applied->sifrDigitalGain};
        if (sg[0] == 0 || sg[1] == 0 || sg[2] == 0)
            KFX_WARN("%s: zero sifr gain values in meta data (%d, %d, %d)!", Name(), sg[0], sg[1],
                     sg[2]);
        const uint64_t product = (((unity(sg[2]) * unity(sg[0])) >> 8) * unity(sg[1])) >> 8;
        // Same split as above: a product of 1536 under a ceiling of 1024 becomes analog 1024 and
        // digital 384, or 1.5.
        current.sifrAnalogGain = Gain16(Min(product, c));
        current.sifrDigitalGain = Gain16(product > c ? DivideOrZero(product * 256, c) : 256);
    }
}

// Fills the result record from the engine's state, and the host block and tile list when they are
// supplied. The bias and manual paths set current first and finish through this method.
void CAEAFE::GetMetaData(const sMetaData* frame, sAEMetaDataExt* result,
                         sCIspMetaDataSharedAE* host, const sFlashMetaData* flash,
                         sCIspMetaDataSharedCTMStats* tiles) {
    // Returns before the pending update flags are touched, so they remain for a later call.
    if (result == nullptr)
        return;
    sAEMetaData& r = *result;
    r.eit = currentEIT;
    r.exposure = current.exposure;
    r.analogGain = current.analogGain;
    r.digitalGain = current.digitalGain;
    r.vFrameSize = current.vFrameSize;
    r.sifrExposure = current.sifrExposure;
    r.sifrBlend = current.sifrBlend;
    r.sifrAnalogGain = current.sifrAnalogGain;
    r.sifrDigitalGain = current.sifrDigitalGain;
    r.sifrReadoutOffset = current.sifrReadoutOffset;
    r.sifrEnabled = current.sifrEnabled;
    r.sifrTurningOff = current.sifrTurningOff;
    r.splitPDActive = current.splitPDActive;
    r.ispGain = current.ispGain;
    r.sifrCapable = sifrState != 0;
    // Pending flags are added to those already in the record and then cleared, so an update is
    // handed over once. From here on r.updateFlags, not current.updateFlags, tells whether there
    // was one.
    r.updateFlags |= current.updateFlags;
    current.updateFlags = 0;

    std::memcpy(r.pseudoYWeights, pseudoYWeights, sizeof(r.pseudoYWeights));
    r.luxCalcParams[0] = luxCalcParams.calibration;
    r.luxCalcParams[1] = luxCalcParams.exponent;
    r.evMinusRatio = static_cast<uint16_t>(evMinusRatio);
    r.exposureBias = static_cast<uint16_t>(exposureBias);
    r.lux = luxF;
    // The brightness value of a scene of `lux`, at ISO 100: 0 at 2.5 lux, one a doubling.
    r.brightnessValue = std::log2(luxF > 0.01f ? luxF : 0.01f) - std::log2(2.5f);
    // The narrow lux fields saturate at 0xFFFF; the host block carries the same values at full
    // width.
    r.luxEstimate = static_cast<uint16_t>(Min(luxMean, 0xFFFF));
    if (pendingMainFlash)
        EstimateFlashLux(&r);
    r.flashOffLux = static_cast<uint16_t>(Min(flashOffSnapshot.luxEstimate, 0xFFFF));
    r.flashOffLuxSecond = static_cast<uint16_t>(Min(flashOffSnapshot.luxSecond, 0xFFFF));
    r.flashOffLuxThird = static_cast<uint16_t>(Min(flashOffSnapshot.luxThird, 0xFFFF));
    // Must be set before targetBrightness below, which reads it back for a flash frame.
    r.flash.mainFlashTarget = mainFlash.mainFlashTarget;

    r.flickerFrequency = flickerFreq;
    r.brightness = fixed::RoundAway<int32_t>(meanBrightness);
    r.luxSecond = static_cast<uint16_t>(Min(luxP25, 0xFFFF));
    r.luxThird = static_cast<uint16_t>(Min(luxP75, 0xFFFF));
    r.binningGain = binningGain;
    r.maxAnalogGain = static_cast<uint16_t>(Min(maxHighAGC, 0xFFFF));
    // A negative decision means no switch is wanted and is sent as the marker value.
    r.requestedContextConfig = contextSwitchDecision < 0
                                   ? kAENoContextConfig
                                   : static_cast<uint32_t>(contextSwitchDecision);
    r.flash.sceneBrightness = curSceneBrightnessEstimate;
    r.isStable = isStable;
    r.gainLimited = gainLimited;
    r.stageFlag = stageDetectEnabled;
    r.sceneBrightnessCopy = curSceneBrightnessEstimate;
    const bool flashFrame = flash != nullptr && flash->flashFrame != 0;
    r.targetBrightness = flashFrame ? r.flash.mainFlashTarget : targetSceneBrightness;
    r.numTilesX = static_cast<uint16_t>(numTilesX);
    r.numTilesY = static_cast<uint16_t>(numTilesY);
    r.maxTileChange = tileChangeMax;
    r.hdrRatio = hdrRatio;
    r.minTileBrightness = tileLumaMin;
    r.maxTileBrightness = tileLumaMax;
    r.biasAux = exposureBiasTag;
    r.meteringMode = static_cast<uint16_t>(meteringMode);
    // Reference over entry exposure in 256ths, given only in aeMode 1. The host block holds the
    // inverse ratio under the same field name, so the two are not interchangeable.
    r.referenceEitRatio =
        aeMode == 1 && entryEIT != 0
            ? static_cast<uint16_t>(Min(aeModeReferenceEIT * 256 / entryEIT, 0xFFFF))
            : 0;
    r.evMinusSettled = evMinusTransition ? 0 : 1;

    r.flickerStatus = static_cast<uint32_t>(photometerStatus);
    r.flickerCount = flickerCount;
    for (size_t i = 0; i < kAEMaxFlickerRecords; i++) {
        r.flickerValue[i] = flickerValues[i];
        r.flickerAttrA[i] = flickerAttrA[i];
        r.flickerAttrB[i] = flickerAttrB[i];
    }
    // Without face state the record keeps whatever summary it came with.
    if (fdState != nullptr)
        std::memcpy(r.faceExposureSummary, fdState->summary, sizeof(r.faceExposureSummary));
    // Cells beyond the smaller of both grids are not written and keep their earlier content.
    const uint32_t rows = numTilesY < kAEGridSize ? numTilesY : kAEGridSize;
    const uint32_t cols = numTilesX < kAEGridSize ? numTilesX : kAEGridSize;
    for (uint32_t y = 0; y < rows; y++) {
        for (uint32_t x = 0; x < cols; x++)
            r.tileBrightness[y][x] = tileLuma[y][x];
    }
    r.flashFrameScale = 1.0f;
    r.exposureScale = fdState != nullptr ? fdState->exposureScale : 1.0f;
    // The test on numTilesX protects the division in the next line.
    if (frame != nullptr && frame->statsValid && numTilesX != 0) {
        // The weights are stored row by row with numTilesX as the stride, so the number of rows is
        // cut to what kAEMaxTiles entries can hold.
        const uint32_t weightRows = Min(numTilesY, kAEMaxTiles / numTilesX);
        for (uint32_t y = 0; y < weightRows; y++) {
            for (uint32_t x = 0; x < numTilesX; x++)
                r.tileWeights[y * numTilesX + x] = static_cast<uint16_t>(tileWeights[y][x]);
        }
    }
    r.flashBrightness = FlashBrightness();
    if (host != nullptr)
        GetHostMetaData(frame, host);
    if (tiles != nullptr) {
        tiles->numTilesX = static_cast<uint16_t>(numTilesX);
        tiles->numTilesY = static_cast<uint16_t>(numTilesY);
        size_t k = 0;
        // The list takes at most 256 tiles in row order; a grid of 32 columns fills it after eight
        // rows.
        for (uint32_t y = 0; y < numTilesY && k < 256; y++) {
            for (uint32_t x = 0; x < numTilesX && k < 256; x++)
                tiles->tiles[k++] = tileLuma[y][x];
        }
    }
    // Remembers the last regular update that was sent. Bracketing frames and manual ones, which
    // GetMetaDataExpManual marks beforehand, leave this record alone.
    if (r.updateFlags != 0 && r.bracketingActive == 0 &&
        r.sequenceType == eAESequenceType::Regular) {
        lastSent.update = current;
        // Taken from currentEIT, so the stored update agrees with the eit put into the result
        // whatever current.eit holds.
        lastSent.update.eit = currentEIT;
        lastSent.valid = true;
        lastSent.counter = uint32_t{sequenceStartCounter} + 1;
    }
}

// Writes the host's exposure block. Fields that depend on statistics or face state keep their old
// content when those are absent, so the block must hold meaningful data on entry.
void CAEAFE::GetHostMetaData(const sMetaData* frame, sCIspMetaDataSharedAE* host) {
    const bool valid = frame != nullptr && frame->statsValid;
    // Stability is reported only for a frame with statistics; otherwise the host keeps the last
    // answer.
    if (valid)
        host->isStable = isStable;
    host->flickerFrequency = flickerFreq;
    host->flickerChanged = flickerChanged;
    host->sceneBrightness = curSceneBrightnessEstimate;
    // Without statistics the target repeats the word at 0x678 of the block (the face-exposure
    // summary's tenth word, as the block holds it here).
    host->targetBrightness = valid ? targetSceneBrightness : host->faceExposureSummary[9];
    // A frame lit by the main flash reports the flash's illuminance.
    const bool flashFrame = frame != nullptr && frame->flash.flashFrame != 0;
    host->lux = flashFrame ? flashLux : luxMean;
    std::memcpy(host->sceneMeteringResults, sceneResults, sizeof(host->sceneMeteringResults));
    // The host arrays are filled for at most 512 tiles. A zero width makes n zero, so the loops
    // over n never divide by it.
    const size_t n = Min(uint64_t{numTilesX} * numTilesY, 512);
    for (size_t k = 0; k < n; k++) {
        const size_t y = numTilesX == 0 ? 0 : k / numTilesX;
        const size_t x = numTilesX == 0 ? 0 : k % numTilesX;
        host->sceneMeteringWeights[k] = static_cast<uint8_t>(sceneWeights[y][x]);
    }
    host->exposureMode = exposureMode;
    host->maxFlickerSafeExposure = static_cast<uint32_t>(flickerSafeMaxExposure);
    host->frameLengthAtMax = atMaxExposure;
    host->gainLimited = gainLimited;
    host->exposureBias = static_cast<uint16_t>(exposureBias);
    host->meteringMode = static_cast<uint16_t>(meteringMode);
    host->numTilesX = static_cast<uint8_t>(numTilesX);
    host->numTilesY = static_cast<uint8_t>(numTilesY);
    // Cleared first so that entries after the last tile, or all of them when the matrix is
    // disabled, read as zero.
    std::memset(host->tileBrightness, 0, sizeof(host->tileBrightness));
    host->tileMatrixValid = tilesMatrixEnabled;
    if (tilesMatrixEnabled) {
        for (size_t k = 0; k < n; k++) {
            const size_t y = k / numTilesX;
            const size_t x = k % numTilesX;
            host->tileBrightness[k] = static_cast<uint16_t>(Min(tileLuma[y][x], 0xFFFF));
        }
        const sStatHistogram* histogram = stats != nullptr ? StatHistogramGet(*stats) : nullptr;
        // With this debug bit set, the unused entries after the tiles carry the first histogram. A
        // full grid of 512 leaves no room for it.
        if (histogram != nullptr && (debugFlags & 0x10) != 0 && n < 512) {
            uint32_t largest = 0;
            for (uint32_t bin : histogram->bins[0])
                largest = bin > largest ? bin : largest;
            for (size_t i = 0; i < kStatHistogramBins && n + i < 512; i++) {
                const uint32_t bin = histogram->bins[0][i];
                // Counts are copied as they are while the largest fits in 16 bits. Otherwise they
                // are scaled so that the largest becomes 1024: with a largest of 131072, a bin of
                // 65536 becomes 512.
                host->tileBrightness[n + i] =
                    static_cast<uint16_t>(largest < 65536 ? bin : uint64_t{bin} * 1024 / largest);
            }
        }
    }
    if (fdState != nullptr) {
        // This copy has to stay below the target assignment, which reads word 9 of the summary as
        // it was on entry.
        std::memcpy(host->faceExposureSummary, fdState->summary, sizeof(host->faceExposureSummary));
        std::memcpy(host->faceExposureDetail, fdState->detailWords,
                    sizeof(host->faceExposureDetail));
        std::memcpy(host->faceExposureResults, fdState->resultWords,
                    sizeof(host->faceExposureResults));
        host->roiNodeWord = fdState->node.frameNumber;
        host->faceCount = fdState->faceList.count;
        host->sceneClass = fdState->sceneClassWord;
        // Sent in thousandths, so a confidence of 0.85 arrives as 850.
        host->sceneClassConfidence = static_cast<int16_t>(
            fixed::Truncate<int32_t>(double(fdState->sceneClassConfidence) * 1000));
    }
    host->flashOffFaceCount = flashOffFaceCount;
    // Words 2 and 4 come from the metering words and must be written after the copy of the detail
    // block, which would otherwise overwrite them.
    host->faceExposureDetail[2] = meteringWords[6];
    host->faceExposureDetail[4] = meteringWords[4];
    // The host receives entryEIT here, whereas the result record's eit is currentEIT.
    host->eit = entryEIT;
    host->previousSceneBrightness = prevSceneBrightnessEstimate;
    host->aeMode = static_cast<uint16_t>(aeMode);
    // Entry over reference exposure in 256ths, saturated at 16 bits: an entry of twice the
    // reference gives 512.
    host->referenceEitRatio =
        static_cast<uint16_t>(Min(DivideOrZero(entryEIT * 256, aeModeReferenceEIT), 0xFFFF));
    host->referenceEit = aeModeReferenceEIT;
    host->meanBrightness = fixed::RoundHalfUp<uint32_t>(meanBrightness);
    host->maxTileChange = tileChangeMax;
    host->luxSecond = luxP25;
    host->luxThird = luxP75;
    for (size_t i = 0; i < kAEMaxFlickerRecords; i++) {
        host->flickerValue[i] = flickerValues[i];
        host->flickerAttrA[i] = flickerAttrA[i];
        host->flickerAttrB[i] = flickerAttrB[i];
    }
    host->flickerStatus = static_cast<uint16_t>(photometerStatus);
    host->motionX = 2 * motionDx;
    // Multiplies before dividing to keep precision: a motion of 3 gives 192 / 24 = 8, where 64 /
    // 24 on its own would have been cut to 2.
    host->motionY = motionDy * 64 / 24;
    if (valid && numTilesX != 0) {
        // Limits the rows so that rows times numTilesX stays within 512 entries.
        const size_t rows = Min(numTilesY, 512 / numTilesX);
        for (size_t y = 0; y < rows; y++) {
            for (size_t x = 0; x < numTilesX; x++)
                host->tileWeights[y * numTilesX + x] = static_cast<uint16_t>(tileWeights[y][x]);
        }
    }
    host->ispGain = current.ispGain;
    // Both gains are in 256ths, so one division restores the scale: 512 and 384 give 768, or 3.0.
    host->totalDigitalGain =
        static_cast<uint32_t>(uint64_t{current.digitalGain} * current.ispGain / 256);
    // Set on every call, including those for a frame without statistics.
    host->valid = 1;
}

// Copies a small summary between two host blocks and leaves every other field of the destination
// as it was. A null on either side makes it do nothing.
void CAEAFE::CopyHostMetaData(sCIspMetaDataSharedAE* destination,
                              const sCIspMetaDataSharedAE* source) {
    if (destination == nullptr || source == nullptr)
        return;
    destination->valid = source->valid;
    destination->flickerFrequency = source->flickerFrequency;
    destination->flickerChanged = source->flickerChanged;
    destination->sceneBrightness = source->sceneBrightness;
    destination->targetBrightness = source->targetBrightness;
    destination->exposureMode = source->exposureMode;
    destination->previousSceneBrightness = source->previousSceneBrightness;
    destination->meanBrightness = source->meanBrightness;
}

// Finds a gain that brings a frame still running at the applied exposure halfway to the new
// setting. It needs the new exposure already in result, and acts only when that carries an
// exposure update.
void CAEAFE::GetIntermediateGain(const sMetaData* frame, sAEMetaData* result) {
    if (frame == nullptr || (result->updateFlags & kAEUpdateExposure) == 0)
        return;
    const sAEMetaData& applied = frame->ae;
    const double e0 = applied.exposure;
    // Mean of the applied and the new exposure-gain product. With unity gains, 1000 applied and
    // 3000 new give 2000, hence a gain of 512 at the applied exposure. The ISP gain takes no part.
    const double x = ((applied.analogGain / 256.0 * e0 * applied.digitalGain / 256.0 *
                       applied.sensorDigitalGain / 256.0) +
                      (result->analogGain / 256.0 * result->exposure)) *
                     0.5;
    // Only a rise is bridged: a mean at or below the applied exposure would need a gain of 1.0 or
    // less. The second test keeps the division valid.
    if (x > e0 && e0 > 0) {
        const uint64_t gain = Min(fixed::Truncate<uint64_t>(x * 256 / e0), maxHighAGC);
        result->updateFlags |= kAEUpdateIntermediateGain;
        result->intermediateGain = static_cast<uint16_t>(gain);
        // Based on the applied exposure, since the intermediate gain is meant to pair with that
        // one.
        result->intermediateEit = (((gain * applied.exposure) >> 8) * evMinusRatio) >> 8;
    }
}

// Copies flash metering state of this channel into another frame's records. Stability is handed
// over even when the method then returns early.
void CAEAFE::GetCrossChannelMetaData(sAEMetaData* result, sCIspMetaDataSharedAE* host) {
    result->isStable = isStable;
    // While a main flash is pending, the frame without statistics takes this channel's flash
    // metering: its weights, flash brightness, both snapshots' tiles and the flash illuminance.
    if (!pendingMainFlash || numTilesX == 0)
        return;
    const uint32_t rows = Min(numTilesY, kAEMaxTiles / numTilesX);
    for (uint32_t y = 0; y < rows; y++) {
        for (uint32_t x = 0; x < numTilesX; x++) {
            const size_t k = y * numTilesX + x;
            result->tileWeights[k] = static_cast<uint16_t>(tileWeights[y][x]);
            // The result's weights are filled without a host block too; the flash tiles go only to
            // the host.
            if (host == nullptr)
                continue;
            host->tileWeights[k] = static_cast<uint16_t>(tileWeights[y][x]);
            host->flashOffTileBrightness[k] = static_cast<uint16_t>(flashOffTiles[y][x]);
            host->preflashTileBrightness[k] = static_cast<uint16_t>(preflashTiles[y][x]);
        }
    }
    result->flashBrightness = FlashBrightness();
    // The record is limited to 16 bits, while the host gets the full value below.
    result->luxEstimate = static_cast<uint16_t>(Min(flashLux, 0xFFFF));
    if (host != nullptr)
        host->lux = flashLux;
}

// Applies an exposure bias to a given exposure-gain product, chooses settings that reach it and
// reports them through GetMetaData. result must not be null.
void CAEAFE::GetMetaDataExpBias(const sMetaData* frame, uint64_t eit, sAEMetaDataExt* result,
                                sCIspMetaDataSharedAE* host, sCIspMetaDataSharedCTMStats* tiles,
                                bool enable) {
    expBiasEnabled = enable;
    // Flags are cleared on both sides, so GetMetaData reports the present state without announcing
    // an update and lastSent stays unchanged.
    if (!enable) {
        current.updateFlags = 0;
        result->updateFlags = 0;
    } else {
        // A requested context is handled before the clamp further down, so that the clamp works
        // with the limits this call leaves behind.
        if (frame != nullptr && frame->ae.requestedContextConfig < kAEContextCount &&
            frame->ae.requestedContextConfig != currentConfig)
            UpdateEITBoundaries(frame->ae.requestedContextConfig);
        uint64_t target = eit * biasRatio >> 8;
        // Compensates for the evMinus factor that ComputeEIT multiplies in later. With eit 1000, a
        // bias ratio of 256 and evMinus at 128 the target is 256000 / 128 = 2000, which comes back
        // as 1000.
        if (evMinusEnabled)
            target = DivideOrZero((eit * biasRatio) & ~uint64_t{0xFF}, uint64_t{evMinusRatio});
        // The upper limit is applied last and therefore wins if the two limits ever cross.
        target = Min(Max(target, minimumEIT), maximumEIT);
        // Working on a copy of current carries over the fields that the chosen setter does not
        // write.
        EITUpdateParams u = current;
        if (rangeSplitEnabled && Type4Mode() == 0)
            SetParamsToMeetTargetEIT(target, &u, 0);
        else
            SetParamsToMeetTargetEIT(target, eCAETableType::Preview, &u, false, false, 0, 0, 0, -1);
        current = u;
        // Recomputed from the chosen settings, because exposure and gain steps may not hit the
        // target exactly.
        currentEIT = ComputeEIT(current, evMinusRatio);
        current.eit = currentEIT;
        current.updateFlags |= kAEUpdateAll;
    }
    // The bracket fields are cleared before GetMetaData runs, since it consults bracketingActive
    // when deciding whether to store lastSent.
    result->isFirstBracket = result->isLastBracket = 0;
    result->bracketCount = result->bracketCursor = 0;
    result->bracketingActive = 0;
    result->bracketParamFlag = 0;
    result->sifrOption = 0;
    GetMetaData(frame, result, host, nullptr, tiles);
}

// Turns a manual time, gain and frame rate into sensor settings and reports them as a manual
// sequence. Nothing happens without a setting or a sensor configuration.
void CAEAFE::GetMetaDataExpManual(const sMetaData* frame, sAEMetaDataExt* result,
                                  CAEManualExposureGainSet* m, sCIspMetaDataSharedAE* host,
                                  sCIspMetaDataSharedCTMStats* tiles, const SensorConfigParams* k) {
    if (m == nullptr || k == nullptr)
        return;
    if (frame != nullptr && frame->ae.requestedContextConfig < kAEContextCount &&
        frame->ae.requestedContextConfig != currentConfig)
        UpdateEITBoundaries(frame->ae.requestedContextConfig);
    uint64_t time = m->integrationTimeUs;
    uint64_t period = 0;
    if (m->frameRate != 0) {
        uint32_t rate = m->frameRate;
        // Zero in either limit means no limit on that side. The limited rate is written back, so
        // the caller sees the rate in force.
        if (k->minFrameRate != 0 && rate < k->minFrameRate)
            rate = k->minFrameRate;
        if (k->maxFrameRate != 0 && rate > k->maxFrameRate)
            rate = k->maxFrameRate;
        m->frameRate = rate;
        // Rates are in 256ths of a frame per second, so this is the frame period in microseconds:
        // 7680, or 30 frames per second, gives 33333. The time may not exceed it.
        period = 256'000'000 / rate;
        time = Min(time, period);
    }
    const uint64_t clock = pixelClock;
    // Converts microseconds into pixel clock ticks, rounded to nearest: 10000 at a clock of 100
    // MHz gives 1000000.
    const uint64_t exposure = (time * clock + 500'000) / 1'000'000;
    const bool splitPD = current.splitPDActive != 0 && k->altTiming != 0;
    uint64_t frameLength;
    uint32_t sifrExposure = 0;
    // The short exposure is tried only when the frame reports the capability and a requested
    // period leaves more than 16085 microseconds after the exposure.
    const bool regular = frame == nullptr || frame->ae.sifrCapable == 0 ||
                         (m->frameRate != 0 && period <= time + 16085);
    if (regular) {
        const uint64_t l = splitPD ? k->altLineLength : k->lineLength;
        // The frame must hold the exposure in lines plus the margin, and is no shorter than the
        // sensor's minimum.
        frameLength = Max(k->minFrameLength, DivideOrZero(exposure, l) + k->marginLines);
        const uint32_t rate = m->frameRate != 0 ? m->frameRate : k->minFrameRate;
        // The rate has the last word: ticks per frame over ticks per line is the longest frame it
        // permits. 100 MHz at 7680 with 1000 ticks per line gives 3333 lines.
        if (rate != 0)
            frameLength = Min(frameLength, DivideOrZero(clock * 256 / rate, l));
    } else {
        // The short exposure ends within the read-out offset, less the exposure margin (as for a
        // slave camera); without a rate of its own the frame takes the sensor's slowest.
        const uint64_t l = k->lineLength;
        // The comparison avoids an unsigned wrap when the margin is as large as the offset; there
        // is no room in that case.
        const uint64_t room =
            k->sifrOffsetLines > k->marginLines ? (k->sifrOffsetLines - k->marginLines) * l : 0;
        // A quarter of the main exposure, or the available room if that is less. Either can be
        // zero, and the short exposure is then treated as off below.
        sifrExposure = static_cast<uint32_t>(Min(room, exposure / 4));
        const uint32_t rate = m->frameRate != 0 ? m->frameRate : k->minFrameRate;
        frameLength = DivideOrZero(DivideOrZero(clock * 256, uint64_t{rate}), l);
    }
    current.exposure = static_cast<uint32_t>(exposure);
    // The frame length is held to 24 bits.
    current.vFrameSize = static_cast<uint32_t>(Min(frameLength, 0xFFFFFF));
    current.analogGain = m->analogGain;
    current.digitalGain = m->digitalGain;
    current.sifrExposure = sifrExposure;
    // Gains, read-out offset and enable flag all follow sifrExposure, so the record cannot show an
    // enabled short exposure of length zero.
    current.sifrAnalogGain = sifrExposure != 0 ? m->analogGain : 0;
    current.sifrDigitalGain = sifrExposure != 0 ? m->digitalGain : 0;
    current.sifrReadoutOffset = sifrExposure != 0 ? fixedSifrReadoutOffset : 0;
    current.sifrEnabled = sifrExposure != 0;
    current.splitPDActive = splitPD;
    // current.ispGain is not set on this path, so the value already there still enters the
    // product.
    currentEIT = ComputeEIT(current, evMinusRatio);
    current.eit = currentEIT;
    current.updateFlags |= kAEUpdateAll;
    result->isFirstBracket = result->isLastBracket = 0;
    result->bracketCount = result->bracketCursor = 0;
    result->bracketingActive = 0;
    result->bracketParamFlag = 0;
    result->sifrOption = 0;
    result->sensorDigitalGain = m->sensorDigitalGain;
    result->sifrSensorDigitalGain = sifrExposure != 0 ? m->sensorDigitalGain : 0;
    result->manualAux = m->tag;
    // Must be set before GetMetaData, which would otherwise store these settings as the last
    // regular update.
    result->sequenceType = eAESequenceType::Manual;
    GetMetaData(frame, result, host, nullptr, tiles);
}

// Loads one bracket step into current and records how far the settings miss the requested
// exposure-gain product. Calling GetMetaData is left to the caller.
void CAEAFE::SetUpBktEitUpdateParam(uint32_t exposure, uint32_t frameLength, uint16_t analogGain,
                                    uint8_t index, uint8_t count, uint64_t requested) {
    current.exposure = exposure;
    current.vFrameSize = frameLength;
    current.analogGain = analogGain;
    current.digitalGain = 0x100;
    const uint64_t isp = current.ispGain != 0 ? current.ispGain : 0x100;
    // Digital gain is left out because it was just fixed at 1.0; otherwise this is the product of
    // ComputeEIT.
    const uint64_t eit =
        ((((uint64_t{analogGain} * exposure) >> 8) * isp) >> 8) * evMinusRatio >> 8;
    current.eit = eit;
    manualITime = exposure;
    manualAnalogGain = analogGain;
    manualDigitalGain = 0x100;
    current.bracketIndex = index;
    current.evCode = 0;
    // Assigned rather than added, so flags still pending from before are replaced.
    current.updateFlags = kAEUpdateAll;
    // Requested over actual in 256ths, held between 1 and INT32_MAX: 2000 requested and 1000
    // reached give 512.
    const uint64_t ratio = DivideOrZero(requested * 256, eit);
    current.targetRatio = static_cast<int32_t>(ratio > 1 ? Min(ratio, INT32_MAX) : 1);
    // The opposite view in 256ths of a stop: the same numbers give log2(0.5) * 256 = -256. A zero
    // on either side would have no logarithm and yields 0.
    current.evDelta =
        requested == 0 || eit == 0
            ? 0
            : fixed::Truncate<int16_t>(
                  std::log2(static_cast<double>(eit) / static_cast<double>(requested)) * 256);
    current.isFirstBracket = index == 0;
    // The sum is computed as int, so index 255 does not wrap. In a bracket of one, the frame is
    // both first and last.
    current.isLastBracket = index + 1 == count;
}

// Writes the engine's state to the info output after that of the base class. It changes nothing in
// the engine.
void CAEAFE::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    out("  numTilesX=%d, numTilesY=%d, numTilePixels=%d\n", numTilesX, numTilesY, numTilePixels);
    out("  Metering mode: %d, aeMode %d\n", meteringMode, aeMode);
    out("  floatingWindowEnabled: %d\n", floatingWindowEnabled);
    out("  virtFrmWidth=%d,  virtFrmHeight=%d maxVirtFrmHeight=%d\n", virtFrmWidth, virtFrmHeight,
        maxVirtFrmHeight);
    out("  outlierClipCnt=%d, brightnessConvSpeed=%d, flickerFreq=%d, stableRangeGoOut=%d, "
        "stableRangeGoIn=%d\n",
        outlierClipCnt, brightnessConvSpeed, flickerFreq, stableRangeGoOut, stableRangeGoIn);
    out("  isStable: %s, exposureMode = %d, gainConvSpeed = (l2s %d, s2l %d)\n",
        isStable ? "YES" : "NO", exposureMode, gainConvSpeed[0], gainConvSpeed[1]);
    out("  contextSwitchMode %d\n", contextSwitchMode);
    out("  maxAGC=%d, maxHighAGC=%d, maxEITOfOneFrame=%lld\n", maxAGC, maxHighAGC,
        static_cast<long long>(maxEITOfOneFrame));
    out("  maxShutterEIT=%lld, maxFlickerEIT=%lld, maxAGCEIT=%lld, maxFrameEIT=%lld\n",
        static_cast<long long>(exposureModeRanges.maxShutterEIT),
        static_cast<long long>(exposureModeRanges.maxFlickerEIT),
        static_cast<long long>(exposureModeRanges.maxAGCEIT),
        static_cast<long long>(exposureModeRanges.maxFrameEIT));
    out(" minAG = 0x%x, maxGainCapInIntegration= 0x%x minEITwGainCapInMicroSec %d \n", minAG,
        maxGainCapInIntegration, minEITwGainCapInMicroSec);
    out("  currentEIT=%lld, curSceneBrightnessEstimate=%d, targetSceneBrightness=%d\n",
        static_cast<long long>(currentEIT), curSceneBrightnessEstimate, targetSceneBrightness);
    out("  exposure=%d, analogGain=%d, digitalGain=%d, vFrameSize=%d\n", current.exposure,
        current.analogGain, current.digitalGain, current.vFrameSize);
    out("  strobeManualOverride=%d, manualITime=%d, manualAnalogGain=%d, manualDigitalGain=%d\n",
        strobeManualOverride, manualITime, manualAnalogGain, manualDigitalGain);
    out(" inputTargetBrightness = %d\n", inputTargetBrightness);
    for (int repeat = 0; repeat < 2; repeat++) {
        // The face state's summary is preferred; without it the engine's own metering words are
        // shown, so the same line can come from two sources.
        const uint32_t* w = fdState != nullptr ? fdState->summary : meteringWords;
        out(" fdAEDebugParam %d %d %d %d %d %d\n", w[0], w[1], w[2], w[3], w[4], w[5]);
    }
    out("  tileWeights (%d x %d): \n", numTilesX, numTilesY);
    for (uint32_t y = 0; y < numTilesY && y < kAEMaxTileRows; y++) {
        char line[256];
        size_t used = 0;
        // An entry normally takes five characters, so 32 columns need 160 of the 256. The check on
        // used stops the line before the buffer runs out.
        for (uint32_t x = 0; x < numTilesX && x < kAEMaxTileColumns && used + 6 < sizeof(line); x++)
            used += static_cast<size_t>(CLogger::snprintInternal(line + used, sizeof(line) - used,
                                                                 "%04d ", tileWeights[y][x]));
        // snprintInternal may report more characters than fitted, so the terminator's position is
        // limited to the last byte.
        line[used < sizeof(line) ? used : sizeof(line) - 1] = '\0';
        out("%s\n", line);
    }
    const sExposureGainTable& longTable = tables[0];
    // The second limit protects the entry array if count is larger than the table.
    for (uint16_t i = 0; i < longTable.count && i < kAETableMaxEntries; i++)
        out(" OIS_LONG expGain [%d] (exp %d, gain 0x%x)\n", i,
            static_cast<int>(longTable.entries[i].exposureTicks), longTable.entries[i].gain);
}
