/*
 * Lays out the records that carry exposure, tile statistics, white balance and focus results to
 * the host in its per-frame block. The records are plain data: filters fill them in place, and
 * HostSectionGet finds each one through its `kField`, which must name a table entry of exactly the
 * record's size. The exposure and white-balance records have two writers in a fixed order, first
 * the capture filter with what the frame used, then the measuring filter with its results.
 * Four-byte packing and the offset assertions fix every layout, since the host reads the fields by
 * position.
 */
#pragma once

// The host metadata sections of exposure, white balance and focus.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/pixel_formats.h"
#include "camera/abi/statistics.h"

#pragma pack(push, 4)

// The capture filter writes what the sensor used; the exposure filter adds what it measured. Gains
// are Q8. Fields named as in sAEMetaData mean the same.
struct sCIspMetaDataSharedAE {
    // In Q8 a gain of 256 is 1.0 and 640 is 2.5. This field and the three gains after it describe
    // what the sensor used for the frame, so they come from the capture filter and do not depend
    // on the exposure filter having run.
    uint32_t exposureUs;
    uint16_t analogGain;
    uint16_t digitalGain;  // With the range gain.
    uint16_t sensorDigitalGain;
    // Keep this as the exposure filter's final store. If it moved ahead of the other stores, a
    // reader could find the flag set while the measurements still held older contents.
    uint16_t valid;  // Written last by the exposure filter.
    uint8_t bracketingActive;
    uint8_t bracketIndex;
    uint8_t isLastBracket;
    uint8_t preBracket;
    uint32_t isStable;
    // The upper 16 bits are whole hertz and the lower 16 the fraction: 100 Hz is 100 * 65536 =
    // 6553600, or 0x640000.
    uint32_t flickerFrequency;  // 16.16 Hz
    uint32_t flickerChanged;
    uint32_t sceneBrightness;
    uint32_t targetBrightness;
    uint32_t lux;
    uint32_t sceneMeteringResults[5];
    // The tile in column x of row y is at y * `numTilesX` + x, so the row stride is the current
    // tile count and not a fixed width. With 16 columns, column 3 of row 2 is entry 35. The grid
    // must not have more than 512 tiles.
    uint8_t sceneMeteringWeights[512];  // Rows of `numTilesX`.
    uint32_t exposureMode;
    uint32_t maxFlickerSafeExposure;
    uint32_t frameLengthAtMax;
    uint32_t gainLimited;
    uint16_t exposureBias;
    uint16_t meteringMode;
    // Needed to index the tile arrays of this record. Read it from the same frame's record as the
    // arrays, because a stride from another frame would pair values with the wrong tiles.
    uint8_t numTilesX;
    uint8_t numTilesY;
    uint16_t tileMatrixValid;
    // The tiles, then as much of the luma histogram as fits.
    uint16_t tileBrightness[512];
    uint32_t faceExposureSummary[12];
    // Lies at 0x684, which is a multiple of four but not of eight. Natural alignment would move it
    // to 0x688 and shift what follows, so the record depends on the four-byte packing. Code that
    // takes a plain uint64_t pointer to it cannot assume eight-byte alignment.
    uint64_t eit;
    uint32_t previousSceneBrightness;
    uint32_t locked;
    uint16_t aeMode;
    uint16_t referenceEitRatio;
    uint64_t referenceEit;
    uint32_t meanBrightness;
    uint32_t evMinusRatio;
    uint32_t maxTileChange;
    uint32_t biasAux;
    uint32_t manualAux;
    int16_t evDelta;
    // The number in a reserved field's name is its decimal byte offset, here 1718. These two bytes
    // bring `luxSecond` to 1720. Naming the gap, instead of leaving it to the compiler as padding,
    // makes it part of the record that can be set and copied like other fields.
    uint8_t reserved1718[2];
    uint32_t luxSecond;
    uint32_t luxThird;
    uint32_t targetRatio;
    uint8_t bracketingMode;
    uint8_t reserved1733[3];

    // For a reprocessed or replayed frame: the exposure that the sensor would have been given.
    uint32_t replayExposureUs;
    // The replay group repeats the order and widths of the four fields that open the record, one
    // 32-bit exposure and three 16-bit gains. It is stored separately, so filling it leaves the
    // values at the top as they were.
    uint16_t replayAnalogGain;
    uint16_t replayDigitalGain;
    uint16_t replaySensorDigitalGain;
    uint8_t reserved1746[2];

    // Infrared cameras put the first face's rectangle at 13 to 16.
    uint32_t faceExposureDetail[55];
    uint32_t flickerValue[2];
    uint16_t flickerAttrA[2];
    uint16_t flickerAttrB[2];
    uint16_t flickerStatus;
    uint8_t reserved1986[2];
    uint32_t roiNodeWord;
    uint32_t faceCount;
    uint32_t flashOffBrightness;
    uint32_t flashWords[6];
    uint32_t flashOffFaceCount;
    int32_t motionX;
    int32_t motionY;
    uint16_t tileWeights[512];
    uint32_t secondStrobeValue;

    // The plan of a slow-sync flash.
    uint32_t flashPlanValid;
    // The plan is not contiguous. Its other fields, `flashPlanRatios`, `flashPlanWord` and
    // `flashPlanWords`, lie much further on at 0x1448, 0x1450 and 0x146C, so clearing or copying a
    // single range from here would miss them.
    uint32_t flashPlanExposureUs;
    uint32_t flashPlanSecondExposureUs;
    uint32_t flashPlanGain;
    int32_t flashPlanBrightness[8];

    uint32_t sceneClass;
    // A value of 850 means 0.85. The field is signed, so widen it as a signed number.
    int16_t sceneClassConfidence;  // Thousandths.
    uint16_t faceExposureResults[4];
    uint8_t reserved3126[2];
    int32_t sequenceAux;
    uint32_t strobeType;
    uint32_t projectorWord;
    // Has the same 512-entry capacity as `tileBrightness`, as does the array after it. Together
    // they take 2 * 1024 bytes, from 0xC44 to 0x1444, so changing either capacity moves
    // `infraredWord` and fails its assertion.
    uint16_t flashOffTileBrightness[512];
    uint16_t preflashTileBrightness[512];
    uint32_t infraredWord;
    int32_t flashPlanRatios[2];  // Thousandths.
    uint32_t flashPlanWord;
    uint32_t projectorOn;
    uint32_t secondInfraredWord;
    uint32_t flashBrightness;
    uint32_t stillOutputCount;  // This and the next come from the frame history.
    uint32_t stillOutputIndex;
    // Signed, unlike the gains: 256 is 1.0 and 384 is 1.5.
    int16_t exposureScale;  // Q8
    uint8_t bracketParamFlag;
    uint8_t reserved5227[1];
    uint32_t flashPlanWords[6];
    // Multiplying two Q8 gains gives Q16, so the product has to be divided by 256 to be Q8 again.
    // For example, 512 (2.0) times 384 (1.5) is 196608, which becomes 768 (3.0). The field has 32
    // bits because such a product can exceed the 16 bits of `digitalGain`.
    uint32_t totalDigitalGain;  // `digitalGain` times `ispGain`.
    uint32_t ispGain;

    // Ties the type to its section number, so that HostSectionGet needs only the type. Being
    // static, it takes no space in the record.
    static constexpr auto kField = eCISPMetaDataField::AE;
};
// The same number stands in the AE row of `kHostSections`, and HostSectionGet compares the two
// when it is compiled for this type. A change of size therefore has to be made in both places.
static_assert(sizeof(sCIspMetaDataSharedAE) == 5260);
// The size check alone would miss two fields of equal width changing places, or a field that grows
// while a reserved one shrinks. The offset checks catch such moves for the fields they list.
ASSERT_OFFSET(sCIspMetaDataSharedAE, analogGain, 4);
ASSERT_OFFSET(sCIspMetaDataSharedAE, digitalGain, 6);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sensorDigitalGain, 8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, valid, 0x0A);
ASSERT_OFFSET(sCIspMetaDataSharedAE, bracketingActive, 12);
ASSERT_OFFSET(sCIspMetaDataSharedAE, bracketIndex, 13);
ASSERT_OFFSET(sCIspMetaDataSharedAE, isLastBracket, 14);
ASSERT_OFFSET(sCIspMetaDataSharedAE, preBracket, 15);
ASSERT_OFFSET(sCIspMetaDataSharedAE, isStable, 0x10);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flickerFrequency, 0x14);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flickerChanged, 0x18);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sceneBrightness, 0x1C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, targetBrightness, 0x20);
ASSERT_OFFSET(sCIspMetaDataSharedAE, lux, 0x24);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sceneMeteringResults, 0x28);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sceneMeteringWeights, 0x3C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, exposureMode, 0x23C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, maxFlickerSafeExposure, 0x240);
ASSERT_OFFSET(sCIspMetaDataSharedAE, frameLengthAtMax, 0x244);
ASSERT_OFFSET(sCIspMetaDataSharedAE, gainLimited, 0x248);
ASSERT_OFFSET(sCIspMetaDataSharedAE, exposureBias, 0x24C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, meteringMode, 0x24E);
ASSERT_OFFSET(sCIspMetaDataSharedAE, numTilesX, 0x250);
ASSERT_OFFSET(sCIspMetaDataSharedAE, numTilesY, 0x251);
ASSERT_OFFSET(sCIspMetaDataSharedAE, tileMatrixValid, 0x252);
// The tile count decides where the histogram starts. A grid of 16 by 12 uses entries 0 to 191 and
// leaves 320 entries for the histogram; a grid of 512 tiles leaves none.
ASSERT_OFFSET(sCIspMetaDataSharedAE, tileBrightness, 0x254);
ASSERT_OFFSET(sCIspMetaDataSharedAE, faceExposureSummary, 0x654);
ASSERT_OFFSET(sCIspMetaDataSharedAE, eit, 0x684);
ASSERT_OFFSET(sCIspMetaDataSharedAE, previousSceneBrightness, 0x68C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, locked, 0x690);
ASSERT_OFFSET(sCIspMetaDataSharedAE, aeMode, 0x694);
ASSERT_OFFSET(sCIspMetaDataSharedAE, referenceEitRatio, 0x696);
ASSERT_OFFSET(sCIspMetaDataSharedAE, referenceEit, 0x698);
ASSERT_OFFSET(sCIspMetaDataSharedAE, meanBrightness, 0x6A0);
ASSERT_OFFSET(sCIspMetaDataSharedAE, evMinusRatio, 1700);
ASSERT_OFFSET(sCIspMetaDataSharedAE, maxTileChange, 0x6A8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, biasAux, 1708);
ASSERT_OFFSET(sCIspMetaDataSharedAE, manualAux, 1712);
ASSERT_OFFSET(sCIspMetaDataSharedAE, evDelta, 1716);
ASSERT_OFFSET(sCIspMetaDataSharedAE, luxSecond, 0x6B8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, luxThird, 0x6BC);
ASSERT_OFFSET(sCIspMetaDataSharedAE, targetRatio, 1728);
ASSERT_OFFSET(sCIspMetaDataSharedAE, bracketingMode, 1732);
ASSERT_OFFSET(sCIspMetaDataSharedAE, replayExposureUs, 1736);
ASSERT_OFFSET(sCIspMetaDataSharedAE, replayAnalogGain, 1740);
ASSERT_OFFSET(sCIspMetaDataSharedAE, replayDigitalGain, 1742);
ASSERT_OFFSET(sCIspMetaDataSharedAE, replaySensorDigitalGain, 1744);
// The 55 words fill 220 bytes, up to `flickerValue` at 0x7B0. Where entries 13 to 16 hold a
// rectangle, they lie at bytes 1800 to 1815, so a reader must know whether the camera is infrared
// before it interprets them.
ASSERT_OFFSET(sCIspMetaDataSharedAE, faceExposureDetail, 0x6D4);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flickerValue, 0x7B0);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flickerStatus, 0x7C0);
ASSERT_OFFSET(sCIspMetaDataSharedAE, roiNodeWord, 0x7C4);
ASSERT_OFFSET(sCIspMetaDataSharedAE, faceCount, 0x7C8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashOffBrightness, 0x7CC);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashWords, 0x7D0);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashOffFaceCount, 0x7E8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, motionX, 0x7EC);
ASSERT_OFFSET(sCIspMetaDataSharedAE, motionY, 0x7F0);
ASSERT_OFFSET(sCIspMetaDataSharedAE, tileWeights, 0x7F4);
ASSERT_OFFSET(sCIspMetaDataSharedAE, secondStrobeValue, 3060);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanValid, 0xBF8);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanExposureUs, 0xBFC);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanSecondExposureUs, 0xC00);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanGain, 0xC04);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanBrightness, 0xC08);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sceneClass, 0xC28);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sceneClassConfidence, 0xC2C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, faceExposureResults, 0xC2E);
ASSERT_OFFSET(sCIspMetaDataSharedAE, sequenceAux, 0xC38);
ASSERT_OFFSET(sCIspMetaDataSharedAE, strobeType, 3132);
ASSERT_OFFSET(sCIspMetaDataSharedAE, projectorWord, 0xC40);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashOffTileBrightness, 0xC44);
ASSERT_OFFSET(sCIspMetaDataSharedAE, infraredWord, 0x1444);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanRatios, 0x1448);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanWord, 0x1450);
ASSERT_OFFSET(sCIspMetaDataSharedAE, projectorOn, 5204);
ASSERT_OFFSET(sCIspMetaDataSharedAE, secondInfraredWord, 0x1458);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashBrightness, 0x145C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, stillOutputCount, 5216);
ASSERT_OFFSET(sCIspMetaDataSharedAE, stillOutputIndex, 5220);
ASSERT_OFFSET(sCIspMetaDataSharedAE, exposureScale, 0x1468);
ASSERT_OFFSET(sCIspMetaDataSharedAE, bracketParamFlag, 5226);
ASSERT_OFFSET(sCIspMetaDataSharedAE, flashPlanWords, 0x146C);
ASSERT_OFFSET(sCIspMetaDataSharedAE, totalDigitalGain, 5252);
ASSERT_OFFSET(sCIspMetaDataSharedAE, ispGain, 5256);

// Carries a grid of tile values with its dimensions in front, so that a reader can index it
// without the exposure record. The dimensions are 16-bit here but 8-bit in the exposure record.
struct sCIspMetaDataSharedCTMStats {
    uint16_t numTilesX;
    uint16_t numTilesY;
    // The product of the dimensions must not exceed 256: a grid of 16 by 16 fills the array
    // exactly. Entries past `numTilesX` * `numTilesY` are not part of the grid.
    uint32_t tiles[256];  // Rows of `numTilesX`.

    static constexpr auto kField = eCISPMetaDataField::TileStats;
};
static_assert(sizeof(sCIspMetaDataSharedCTMStats) == 1028);
ASSERT_OFFSET(sCIspMetaDataSharedCTMStats, numTilesY, 2);
ASSERT_OFFSET(sCIspMetaDataSharedCTMStats, tiles, 4);

// One slave camera's white balance, embedded in the main record and not a section of its own,
// which is why it has no `kField`. Its gains and matrix use 32-bit elements where the main record
// uses 16-bit ones, so values must be converted one by one and not copied as blocks.
struct sCIspSlaveAWB {
    uint16_t calGains[2];  // R, B
    uint32_t cct;
    uint32_t gains[3];  // R, G, B
    uint32_t finalGains[3];
    int32_t ccm[9];
};
static_assert(sizeof(sCIspSlaveAWB) == 68);
ASSERT_OFFSET(sCIspSlaveAWB, cct, 4);
ASSERT_OFFSET(sCIspSlaveAWB, gains, 8);
ASSERT_OFFSET(sCIspSlaveAWB, finalGains, 20);
ASSERT_OFFSET(sCIspSlaveAWB, ccm, 32);

// White balance and lens shading. The capture filter writes the values in force for the frame; the
// white-balance filter replaces its share with what it has measured. Gains and matrices are Q12,
// chroma coordinates Q8 histogram bins. Fields named as in sAWBMetaData mean the same.
struct sCIspMetaDataSharedAWB {
    // Versions this section alone; the block's header has its own version field.
    uint16_t version;  // 1
    uint16_t firstStart;
    uint16_t stable;
    uint16_t
        ltmGamutBoundary;  // The local tone curves' gamut boundary ratio; from algorithm control.
    uint32_t cct;
    sBTRGB16 gains;
    sBTRGB16 secondGains;
    // Signed Q12, so 4096 is 1.0 and -1024 is -0.25. Sixteen bits cover -8 up to just under 8, and
    // a larger coefficient would wrap.
    int16_t ccm[9];        // Before the conversion to `colorSpace`.
    // Q14, unlike the Q12 gains around it: 1.25 is 20480 here but 5120 in `gains`. Mixing the two
    // scales gives a factor of four.
    uint16_t calGains[2];  // R, B in Q14.
    uint16_t sceneHintOn;
    // Holds bytes 48 to 51, so that `relativeEntropy` stays at 52.
    uint32_t unused;
    uint32_t relativeEntropy;  // Q12
    uint32_t lux;
    uint32_t alsEnabled;
    uint32_t alsCct;
    uint16_t lowStats;
    uint8_t reserved70[2];
    uint32_t state;  // 1: the result is being held.

    // The modulation of lens shading by brightness.
    uint32_t modulationEnabled;
    uint16_t modulationBrightness;
    uint16_t modulationMode;
    uint32_t modulationWeight;
    uint32_t modulationSuspended;

    uint32_t flashLux;
    uint32_t rawHistMeans[4];
    uint16_t validBefore;
    uint16_t factors[2];
    uint16_t faceHold;
    uint32_t faceConfidence;
    uint32_t faceRect[4];
    sBTRGB16 greyGains;
    uint16_t valid;
    // From algorithm control: the frame's exposure in microseconds and in sensor clock ticks.
    uint32_t aeExposureUs;
    // The same exposure as the field before it, in another unit. The ratio of the two is the
    // sensor clock in megahertz: 10000 microseconds at 24 MHz would be 240000 ticks.
    uint32_t aeExposureTicks;
    uint32_t luxLow;
    uint32_t luxHigh;
    uint32_t flashStates[2];
    sBTRGB16 displayRgb;
    uint8_t lscSplitting;
    uint8_t colorSpace;

    // Skin; only with a face.
    uint16_t faceState;
    uint16_t faceFrameCount;
    uint16_t skinPointCount;
    uint16_t skinSpread;
    uint16_t skinMinDistance;
    uint16_t skinHitRatio;
    uint16_t skinPoint[2];
    uint16_t skinWhitePoint[2];

    // Q12 in 32 bits, not the Q8 bins of the chroma coordinates, so 1.5 is 6144 here and would be
    // 384 there.
    uint32_t rawWp[2];  // Q12
    uint16_t als2State[2][16];
    uint32_t alsMethod;
    uint8_t reserved276[68];
    uint32_t lscNormSelect;
    // Unlike the focus record's histories, this is a ring, so entry 0 need not be the oldest.
    // `sceneHintPosition` is needed to put the 32 entries in order.
    uint16_t sceneHintRing[32];
    uint16_t sceneHintPosition;
    uint8_t reserved414[1];
    uint8_t flickerStatus;
    int32_t flickerFrequency[2];  // 16.16
    int32_t flickerAmplitude;
    uint32_t photometer[14];
    uint8_t reserved484[64];
    uint16_t skinWeight;
    uint16_t outX;
    uint16_t outY;
    uint16_t ccmStrength;
    sBTRGB16 skinFinalGains;
    uint16_t flashAssist;
    sBTRGB16 flashFinalGains;
    uint16_t oneFrameValid;
    uint16_t digitalFlashWp[2];
    uint16_t oneFrameCalGains[2];
    sBTRGB16 oneFrameGains;
    int16_t oneFrameCcm[9];
    uint8_t slaveIndex[3];
    uint8_t slaveCount;
    // Three entries of 68 bytes run from 608 to 812. The three index bytes and the count before
    // them make up one word, which keeps this array on a four-byte boundary without padding.
    sCIspSlaveAWB slaves[3];
    uint16_t histIirCoef;
    uint16_t digitalFlashValues[8];
    uint8_t reserved830[46];

    // The lens-shading name declared after this record is an alias, so it shares this number.
    // Asking HostSectionGet for either type returns the same bytes of section 4, and a write
    // through one is seen through the other.
    static constexpr auto kField = eCISPMetaDataField::AWB;
};
static_assert(sizeof(sCIspMetaDataSharedAWB) == 876);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, firstStart, 2);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, stable, 4);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, ltmGamutBoundary, 6);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, cct, 8);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, gains, 12);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, secondGains, 18);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, ccm, 24);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, calGains, 42);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, sceneHintOn, 46);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, unused, 48);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, relativeEntropy, 52);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, lux, 56);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, alsEnabled, 60);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, alsCct, 64);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, lowStats, 68);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, state, 72);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, modulationEnabled, 76);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, modulationBrightness, 80);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, modulationMode, 82);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, modulationWeight, 84);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, modulationSuspended, 88);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flashLux, 92);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, rawHistMeans, 96);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, validBefore, 112);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, factors, 114);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, faceHold, 118);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, faceConfidence, 120);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, faceRect, 124);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, greyGains, 140);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, valid, 146);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, aeExposureUs, 148);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, aeExposureTicks, 152);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, luxLow, 156);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, luxHigh, 160);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flashStates, 164);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, displayRgb, 172);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, lscSplitting, 178);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, colorSpace, 179);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, faceState, 180);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, faceFrameCount, 182);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinPointCount, 184);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinSpread, 186);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinMinDistance, 188);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinHitRatio, 190);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinPoint, 192);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinWhitePoint, 196);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, rawWp, 200);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, als2State, 208);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, alsMethod, 272);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, lscNormSelect, 344);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, sceneHintRing, 348);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, sceneHintPosition, 412);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flickerStatus, 415);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flickerFrequency, 416);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flickerAmplitude, 424);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, photometer, 428);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinWeight, 548);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, outX, 550);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, outY, 552);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, ccmStrength, 554);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, skinFinalGains, 556);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flashAssist, 562);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, flashFinalGains, 564);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, oneFrameValid, 570);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, digitalFlashWp, 572);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, oneFrameCalGains, 576);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, oneFrameGains, 580);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, oneFrameCcm, 586);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, slaveIndex, 604);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, slaveCount, 607);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, slaves, 608);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, histIirCoef, 812);
ASSERT_OFFSET(sCIspMetaDataSharedAWB, digitalFlashValues, 814);

using sCIspMetaDataSharedLSC = sCIspMetaDataSharedAWB;

// Written by the focus filter, except where another writer is named. Histories hold the first
// min(`posHistCount`, 16) frames of a search, then zeros.
struct sCIspMetaDataSharedAF {
    uint64_t weightedScore;
    uint16_t measuredPos;
    uint16_t bestScanPos;
    uint64_t earlyOutThreshold;
    uint16_t earlyOutParam;
    uint16_t oneShotSearching;
    uint16_t stepTaken;
    uint16_t focusPosition;  // From the lens controller.
    // The offsets fix the window count at 16: 128 bytes of 64-bit scores lie between 0x01C and
    // `faceWindowIndex` at 156. The count comes from the statistics header, so changing it there
    // resizes every per-window array here and fails the assertions.
    uint64_t afWindowScoreHost[kStatAFWindowCount];
    // This and `faceRect` come from the statistics filter; 0xFFFF for none.
    uint32_t faceWindowIndex;
    // The "none" mark is 0xFFFF even though `faceWindowIndex` has 32 bits, so compare with
    // 0x0000FFFF and not with all ones.
    sCIspRect16 faceRect;
    // From the focus filter: bits 16 to 47 of each window's four focus values.
    uint32_t windowFocusValues[kStatAFWindowCount][4];
    uint16_t lensMoving;  // From the lens controller.
    uint16_t peakTrackingActive;
    uint16_t matrixMode;
    uint16_t percentile;
    uint16_t earlyOutDropCount;
    uint16_t earlyOutDropRatio;
    // Can exceed 16. With 20 frames all 16 entries are valid and the last four frames are not
    // recorded; with 5, entries 5 to 15 are zero. Use this count to find the end, since a zero
    // entry does not by itself tell an unused slot from a recorded zero.
    uint32_t posHistCount;
    uint16_t posHist[16];
    // Window first, then frame: the score of window 2 in frame 3 is entry 2 * 16 + 3 = 35, at byte
    // 0x2F0 of the record. Both dimensions are 16, so swapping them would pass every size and
    // offset check.
    uint64_t windowScoreHist[kStatAFWindowCount][16];
    uint32_t windowPosition[kStatAFWindowCount];
    uint16_t selectedPosition;
    uint16_t windowCount;
    uint64_t weightedScoreHist[16];
    uint8_t focusByte;
    uint8_t reserved2717[3];
    uint16_t pdafInControl;
    uint16_t afScoresValid;
    uint32_t appliedFocusValue;  // From the lens controller.
    uint32_t focusStatus;
    uint8_t cafEnabled;  // From the focus filter, with the next five.
    uint8_t pdafEnabled;
    uint8_t restarted;
    uint8_t reserved2735[1];
    uint32_t focusMode;
    uint32_t pdafStatus;
    // Signed, with two fraction bits: -6 means one and a half codes in the negative direction.
    int16_t phaseOffset;  // Quarter codes.
    uint16_t pdafAuxPercent;
    uint32_t prevFocusMode;
    uint64_t objectScore;
    uint16_t objectWindowIndex;
    uint16_t focusedPos;
    uint64_t scoreAtFocus;
    uint16_t manualActive;
    uint8_t reserved2774[2];
    uint32_t focusNowIdDone;  // The focus-now request last answered.
    uint16_t roiSnapshot[5];
    uint8_t reserved2790[2];
    uint32_t selectedWindow;
    uint8_t windowIndex[kStatAFWindowCount];
    uint8_t windowWeight[kStatAFWindowCount];
    uint8_t windowUsable[kStatAFWindowCount];
    sCIspRect windows[kStatAFWindowCount];  // From the statistics filter.
    uint32_t slaveWindowId;
    // Kept beside `windows` because those can change after a search. Comparing the two arrays
    // shows whether the windows have moved since then.
    sCIspRect searchWindows[kStatAFWindowCount];  // `windows` as of the last search.
    int32_t roiType;
    sCIspRectNormalized regions[3];
    uint16_t engineValid;
    uint16_t logicalPosition;  // This and the next come from the lens controller.
    uint8_t thermalShutdown;
    uint8_t reserved3393[3];
    uint64_t afWindowA3Host[kStatAFWindowCount];
    uint8_t reserved3524[128];

    static constexpr auto kField = eCISPMetaDataField::AF;
};
static_assert(sizeof(sCIspMetaDataSharedAF) == 3652);
ASSERT_OFFSET(sCIspMetaDataSharedAF, measuredPos, 0x008);
ASSERT_OFFSET(sCIspMetaDataSharedAF, bestScanPos, 0x00A);
ASSERT_OFFSET(sCIspMetaDataSharedAF, earlyOutThreshold, 0x00C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, earlyOutParam, 0x014);
ASSERT_OFFSET(sCIspMetaDataSharedAF, oneShotSearching, 0x016);
ASSERT_OFFSET(sCIspMetaDataSharedAF, stepTaken, 0x018);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusPosition, 0x01A);
ASSERT_OFFSET(sCIspMetaDataSharedAF, afWindowScoreHost, 0x01C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, faceWindowIndex, 156);
ASSERT_OFFSET(sCIspMetaDataSharedAF, faceRect, 160);
// Each word is the focus value shifted right by 16 and cut to 32 bits: 0x0000123456789ABC is
// stored as 0x12345678. Differences below 65536 can vanish, and bits 48 and up are dropped, so
// these words cannot be compared directly with unshifted 64-bit values.
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowFocusValues, 0xA8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, lensMoving, 0x1A8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, peakTrackingActive, 0x1AA);
ASSERT_OFFSET(sCIspMetaDataSharedAF, matrixMode, 0x1AC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, percentile, 0x1AE);
ASSERT_OFFSET(sCIspMetaDataSharedAF, posHistCount, 0x1B4);
ASSERT_OFFSET(sCIspMetaDataSharedAF, posHist, 0x1B8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowScoreHist, 0x1D8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowPosition, 0x9D8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, selectedPosition, 0xA18);
ASSERT_OFFSET(sCIspMetaDataSharedAF, weightedScoreHist, 0xA1C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusByte, 2716);
ASSERT_OFFSET(sCIspMetaDataSharedAF, pdafInControl, 0xAA0);
ASSERT_OFFSET(sCIspMetaDataSharedAF, afScoresValid, 0xAA2);
ASSERT_OFFSET(sCIspMetaDataSharedAF, appliedFocusValue, 0xAA4);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusStatus, 0xAA8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, cafEnabled, 0xAAC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, pdafEnabled, 0xAAD);
ASSERT_OFFSET(sCIspMetaDataSharedAF, restarted, 0xAAE);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusMode, 0xAB0);
ASSERT_OFFSET(sCIspMetaDataSharedAF, pdafStatus, 0xAB4);
ASSERT_OFFSET(sCIspMetaDataSharedAF, phaseOffset, 0xAB8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, pdafAuxPercent, 0xABA);
ASSERT_OFFSET(sCIspMetaDataSharedAF, prevFocusMode, 0xABC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, objectScore, 0xAC0);
ASSERT_OFFSET(sCIspMetaDataSharedAF, objectWindowIndex, 0xAC8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusedPos, 0xACA);
ASSERT_OFFSET(sCIspMetaDataSharedAF, scoreAtFocus, 0xACC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, manualActive, 0xAD4);
ASSERT_OFFSET(sCIspMetaDataSharedAF, focusNowIdDone, 0xAD8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, roiSnapshot, 0xADC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, selectedWindow, 0xAE8);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowIndex, 0xAEC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowWeight, 0xAFC);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windowUsable, 0xB0C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, windows, 2844);
ASSERT_OFFSET(sCIspMetaDataSharedAF, slaveWindowId, 0xC1C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, searchWindows, 3104);
ASSERT_OFFSET(sCIspMetaDataSharedAF, roiType, 0xD20);
ASSERT_OFFSET(sCIspMetaDataSharedAF, regions, 0xD24);
ASSERT_OFFSET(sCIspMetaDataSharedAF, engineValid, 0xD3C);
ASSERT_OFFSET(sCIspMetaDataSharedAF, logicalPosition, 0xD3E);
ASSERT_OFFSET(sCIspMetaDataSharedAF, thermalShutdown, 3392);
// The 16 values end at 3524, where 128 reserved bytes complete the 3652 that the section table
// gives for this record.
ASSERT_OFFSET(sCIspMetaDataSharedAF, afWindowA3Host, 0xD44);

#pragma pack(pop)
