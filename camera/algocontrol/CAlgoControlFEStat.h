#pragma once

// A channel's statistics interface when the algorithm-control filter may produce the channel's
// statistics itself. It is a statistics filter whose settings are passed on to whichever
// producers the image flow bound: the algorithm-control filter (through its statistics posters,
// with the bound channel and statistics set) and the channel's own statistics filter (through its
// command table). A setter reaches every bound receiver, algorithm control first, and the results
// are ORed; a getter is answered by the statistics filter when one is bound, else by the primary
// algorithm-control receiver; streaming mode, bank mode, statistics-DMA go and pre-scale reach the
// statistics filter alone. The proxy keeps no settings of its own: its bindings are its state.
// Every operation runs in the caller's task and returns once every bound receiver has run it.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "camera/abi/pixel_formats.h"
#include "camera/statistics/CFEStatAlder.h"

class CAlgoControl;

class CAlgoControlFEStat : public CFEStatAlder {
public:
    // The image flow gives 255, 1 and the channel.
    CAlgoControlFEStat(const char* name, CObject* parent, int priority, uint32_t depth,
                       uint32_t channel);

    // Any receiver may be null. set is the statistics set passed to the posters.
    void InitHandle(CAlgoControl* primary, CAlgoControl* secondary, CFEStatAlder* feStat,
                    uint32_t channel, uint8_t set);

    CAlgoControl* Primary() const { return mpPrimary; }
    CFEStatAlder* FEStat() const { return mpFEStat; }
    uint8_t StatsIndex() const { return mStatsIndex; }

    // ---- The statistics filter only ----
    int ModeSet(uint32_t mode, bool apply);
    // With no statistics filter bound: 0, *mode untouched.
    int ModeGet(uint32_t* mode);
    int StatInDMAGo(bool apply);
    int RegisterBankOpModeSet(uint32_t mode);
    int PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth, uint16_t maxHeight);

    // ---- Setters: every bound receiver ----
    int AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply);
    int AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply);
    int StatPixelOutputConfig(uint32_t dest, uint32_t src);
    // `first`: the input's Bayer order, which only the statistics filter takes.
    int InputSizeConfig(uint32_t width, uint32_t height,
                        eFEFirstPixelType first = eFEFirstPixelType::GreenRed);
    // Windows, component regions and enables in statistics-input pixels; the algorithm-control
    // filter has no posters of these, so they reach the statistics filter alone.
    int AEWindowSet(int32_t index, const sBTRect& rect, bool apply);
    int AEWindowEnable(int32_t index, bool enable, bool apply);
    int AWBWindowSet(int32_t index, const sBTRect& rect, bool apply);
    int AWBWindowEnable(int32_t index, bool enable, bool apply);
    int ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply);
    int ComponentEnable(uint32_t component, bool enable, bool apply);
    // The tile interval (first horizontal, second vertical) and the tiles' region.
    int TileSetup(uint16_t first, uint16_t second, const sBTRect& rect, bool apply);
    // Getter: the statistics buffer's size for the present settings.
    int ConfigGet(uint64_t* bufferBytes);
    // 16384 bytes at out, written when a frame's colour histogram is read out.
    int ColorHistCapture(uint32_t* out);
    int AF4FDWindowSet(uint16_t window, uint16_t scale, bool apply);
    int AF4FDEnableSet(bool enable, bool apply);
    int AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply);
    int AFWindow4BracketCaptureConfigured(bool apply);
    // 40 bytes.
    int PDPInfoSet(const void* sensor);
    // Nine bytes.
    int OutputStatsConfig(const void* config, bool apply);
    int DecimationConfig(uint8_t x, uint8_t y);
    int RawAvgModeEnable(bool enable);
    int LocalHistMetaDataEnable(bool enable);
    int CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect, bool apply);
    int AF4FDSourceSet(bool external, uint64_t source, bool apply);
    // Routed like a setter: each receiver in turn writes *source.
    int AF4FDSourceGet(uint64_t* source, bool apply);

private:
    // One statistics-filter command: the apply flag at payload byte 0, then the record.
    struct sFEStatCmd {
        int32_t id;
        uint8_t payload[64];
        size_t bytes;
    };
    int FEStatPost(sFEStatCmd& cmd) const;
    static sFEStatCmd FEStatCmd(int32_t id, bool apply, size_t bytes);
    template <class T>
    static void Put(sFEStatCmd& cmd, size_t at, const T& value);

    CAlgoControl* mpPrimary = nullptr;
    CAlgoControl* mpSecondary = nullptr;
    CFEStatAlder* mpFEStat = nullptr;
    uint32_t mChannel = 0;
    uint8_t mStatsIndex = 0;
};
