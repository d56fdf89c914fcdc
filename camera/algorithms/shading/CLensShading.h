// The lens-shading profile generator. From the host's calibration (four colour channels, each a
// grid of gains measured over the full sensor image) it makes the profile of the current stream:
// the part of the grid that covers the stream's crop, scaled to its binning, with the correction's
// strength applied, optionally normalised, and converted into the register configuration and gain
// table of the ISP's lens-shading block. CLensShadingAlder is the current generation's.
//
// The lens-shading filter owns one; the per-frame programming owns one of its own for flash
// captures. Each is used on its owner's task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/lens_shading.h"
#include "camera/records/shading_records.h"
#include "kfx/os/heap.h"

// A calibration, checked once as it arrives: its header is copied, its gains are read in place
// where the host keeps them, at indices that the check bounds.
struct sLSCalibration {
    sCIspLSCChannelDescriptor channels[kLSCChannelCount];
    uint32_t channelKind;
    uint16_t width;
    uint16_t height;
    const uint16_t* data;
    size_t entries;

    // False for a record too short for its header, a grid beyond the tables or with empty cells,
    // or a channel whose rows reach beyond the gains given.
    static bool Make(const void* record, size_t bytes, sLSCalibration* out);
    // The same for a flash calibration: one gain per grid point, for the grid of `main`.
    static bool MakeFlash(const void* record, size_t bytes, const sLSCalibration& main,
                          sLSCalibration* out);

    // The geometry that the generator uses for all four channels.
    const sCIspLSCChannelDescriptor& Geometry() const { return channels[1]; }
    uint16_t Gain(size_t channel, size_t row, size_t column) const {
        const auto& d = channels[channel];
        return data[d.dataOffset + row * (d.rowPitch / 2) + column];
    }
    uint16_t MaxGain() const;
};

class CLensShading : public CHeapAllocated {
public:
    CLensShading() = default;
    virtual ~CLensShading() = default;

    virtual void SetLSParamFullImage(const sLSCalibration& config, bool normalised) = 0;
    virtual void GenerateLSParamFESCroppedImage(const sLSCalibration& config,
                                                const sLSParamsCropped& crop, bool normalised) = 0;
    virtual void GenerateLSParamFESCroppedImage_flash(const sLSCalibration& flash,
                                                      const sLSParamsCropped& crop,
                                                      bool normalised) = 0;
    virtual void GetLSParamsCroppedImage(const sLSCalibration& config, const sLSParamsCropped& crop,
                                         bool normalised, uLensShadingConfiguration* out) = 0;
    virtual void GetLSConfigsFromProfiles(sLensShadingMeta* meta) = 0;
    virtual void GetLSParamsFromProfile(sLensShadingProfile* profile,
                                        uLensShadingConfiguration* config) = 0;

    void FlashLSCEnable(bool on) { bFlashLSCEnable = on; }
    // The four channels' gains in the order of the sensor's colour filter phase (0 to 3); other
    // phases leave `out` alone.
    static void GetOrderedCoeffs(uint32_t firstPixel, const sLSCalibration& config,
                                 const uint16_t* out[kLSCChannelCount]);
    // The profile of the crop with `strength` (Q8) of the correction, the gains divided by the
    // largest times `headroom` when normalising. The table width.
    uint16_t GenerateLSProfile(const sLSCalibration& config, const sLSParamsCropped& crop,
                               bool normalise, float headroom, uint16_t strength, bool allowHalf,
                               sLensShadingProfile* profile);
    // The same, blended towards the flash calibration by `flashWeight` (1024 = all of it).
    uint16_t GenerateLSProfile_flash(const sLSCalibration& config, const sLSCalibration* flash,
                                     const sLSParamsCropped& crop, bool normalise, float headroom,
                                     uint16_t strength, bool useFlash, uint16_t flashWeight,
                                     bool allowHalf, sLensShadingProfile* profile);
    static void NormalizeAdjustedProfile(sLensShadingProfile* profile, bool splitting,
                                         eLSNormSelect select, bool normalised, uint16_t* table,
                                         eLSCNormalizationType* type);

    void SetBaseProfile(const sLensShadingProfile* profile);
    void GetBaseProfile(sLensShadingProfile* profile) const;
    void SetAdjustedProfile(const sLensShadingProfile* profile);
    void GetAdjustedProfile(sLensShadingProfile* profile) const;

    const uint8_t* FullImageTable() const { return fullImageTable; }
    uint16_t CroppedCellWidth() const { return croppedCellWidth; }
    uint16_t CroppedCellHeight() const { return croppedCellHeight; }
    uint16_t Resampled(size_t channel, size_t index) const { return working[channel][index]; }

    // 1 / g as the processor's reciprocal estimate refined by two Newton-Raphson steps gives it.
    static float Reciprocal(float g);

protected:
    struct sGeneration;
    uint16_t Generate(const sGeneration& g, sLensShadingProfile* profile);
    static void Copy(const sLensShadingProfile* from, sLensShadingProfile* to);

    bool bFlashLSCEnable = true;
    alignas(64) uint8_t fullImageTable[kLSTableBytes] = {};
    sLensShadingProfile keptBase{};
    sLensShadingProfile keptAdjusted{};
    // The calibration resampled for the front-end window: four channels, then the flash gains.
    uint16_t working[kLSCChannelCount][kLSMaxGridPoints] = {};
    uint16_t workingFlash[kLSMaxGridPoints] = {};
    uint16_t croppedCellWidth = 0;
    uint16_t croppedCellHeight = 0;
};

class CLensShadingAlder : public CLensShading {
public:
    void SetLSParamFullImage(const sLSCalibration& config, bool normalised) override;
    void GenerateLSParamFESCroppedImage(const sLSCalibration& config, const sLSParamsCropped& crop,
                                        bool normalised) override;
    void GenerateLSParamFESCroppedImage_flash(const sLSCalibration& flash,
                                              const sLSParamsCropped& crop,
                                              bool normalised) override;
    void GetLSParamsCroppedImage(const sLSCalibration& config, const sLSParamsCropped& crop,
                                 bool normalised, uLensShadingConfiguration* out) override;
    void GetLSConfigsFromProfiles(sLensShadingMeta* meta) override;
    void GetLSParamsFromProfile(sLensShadingProfile* profile,
                                uLensShadingConfiguration* config) override;

    uint16_t FullGridWidth() const { return fullGridWidth; }
    uint16_t FullGridHeight() const { return fullGridHeight; }

private:
    void Resample(const sLSCalibration& config, const sLSParamsCropped& crop, bool normalised,
                  bool flash);

    uint16_t fullGridWidth = 0;
    uint16_t fullGridHeight = 0;
};

// The bytes of one row of the block's gain table for `columns` grid columns.
constexpr uint32_t LSTablePitch(uint32_t columns) {
    return (columns * 4 + 63) & 0x7FFC0;
}
