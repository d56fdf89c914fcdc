/*
 * Turns scaler, pyramid and DMA settings into words of one register image and fields of the
 * logical DMA objects. SetOutputPictureSizeFormat does most of the work: it derives the DDA steps
 * from the sizes, asks AlgoMisc for coefficient sets by step and sends them through
 * CoefficientAccess. The two microcontrollers are instead written directly through RegisterBlock.
 * They are shared by all drivers: a static count under a pool lock loads them with the first
 * driver and holds them in reset with the last. Reset runs at the end of construction and gives
 * the later setters a known image.
 */
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"

#include <algorithm>

#include "camera/IspDrivers/Fennel/data/BESProcDefaults.h"
#include "camera/IspDrivers/Fennel/warp/M3Programs.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/common/AlgoMisc/AlgoMisc.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/registers.h"

namespace {

// The words of one scaler; the two scalers place the same settings differently.
struct sScalerRegisters {
    // Register offsets come first; the Field members from twoPlane on are all positions inside the
    // config word.
    uint32_t config;
    uint32_t srcSize;
    uint32_t outSize;
    uint32_t cropX;
    uint32_t cropY;
    uint32_t stepX;
    uint32_t stepY;
    uint32_t coefficients[4];  // luma horizontal, luma vertical, chroma horizontal, vertical
    uint32_t tile;
    Field twoPlane;
    Field pixelFormat;
    Field flagF;
    Field flagG;
    Field lumaTaps;
    Field chromaTaps;
};

// Indexed by scaler number. From pixelFormat on, scaler 1's config fields sit one bit higher than
// scaler 0's, so code must take them from here. The coefficient memories of a scaler lie 0x120
// bytes apart, which is exactly 72 words of four bytes.
constexpr sScalerRegisters kScalers[CISPBESProcDrvFennel::kScalerCount] = {
    {0x64000,
     0x64004,
     0x64008,
     0x644EC,
     0x644F4,
     0x644F0,
     0x644F8,
     {0x64010, 0x64130, 0x64250, 0x64370},
     0x64504,
     {1, 1},
     {2, 1},
     {3, 1},
     {4, 1},
     {5, 3},
     {8, 3}},
    {0x70000,
     0x70004,
     0x70008,
     0x7000C,
     0x70014,
     0x70010,
     0x70018,
     {0x7001C, 0x7013C, 0x7025C, 0x7037C},
     0x704C4,
     {1, 1},
     {3, 1},
     {4, 1},
     {5, 1},
     {6, 3},
     {9, 3}},
};
// The bit means off, so EnableScaler writes the inverse of its argument.
constexpr Field kScalerOff{0, 1};
constexpr Field kCropStart{16, 14};
// Wide enough for the largest step DdaStep returns, 0x40000, which needs 19 bits.
constexpr Field kStep{0, 24};
// Scaler 0 carries the warp settings.
constexpr Field kWarpA{11, 2};
// Scaler 0's chroma tap field ends at bit 10, so bits 11 to 13 are free for the warp fields in its
// config word.
constexpr Field kWarpB{13, 1};
constexpr uint32_t kWarp = 0x644E8;
constexpr Field kWarpC{0, 2};
constexpr Field kWarpD{2, 1};

// Auxiliary pyramid.
constexpr uint32_t kAuxControl = 0x74000;
constexpr uint32_t kAuxSrcSize[2] = {0x74004, 0x74008};
constexpr sIspField kAuxSbmOff{0x74034, {0, 1}};
constexpr uint32_t kAuxLevels = 0x74054;
constexpr uint32_t kAuxMerge = 0x7406C;
// Like the scaler's bit, the two "Off" fields here are set to disable a stage.
constexpr Field kAuxLevelsOff{0, 1};
constexpr Field kAuxLevelsHdrMask{3, 1};
constexpr Field kAuxMergeOff{0, 1};
constexpr Field kAuxMergeHdrMask{9, 1};
constexpr Field kAuxMergeMode{10, 2};
constexpr uint32_t kAuxNormTable = 132;
constexpr uint32_t kAuxNormEntries = 35;
constexpr uint32_t kAllComponents = 0;

// The compressed output's tile offsets, read back from the block's DMA words.
constexpr uint32_t kLumaTileOffset = 0x94E7C;
constexpr uint32_t kChromaTileOffset = 0x94ED8;
// Used by the constructor to look up which section of the image this block belongs to.
constexpr uint32_t kSectionOffset = 0x94738;

// Logical DMA index -> hardware DMA id.
struct sDmaRow {
    uint32_t index;
    uint32_t id;
};
// Indexes without a row, such as 3, 4, 9 and 10, keep the null pointer that SetRegConfig_private
// stores first.
constexpr sDmaRow kDmaRows[] = {{0, 191}, {1, 176}, {2, 178},  {5, 183}, {6, 184},
                                {7, 189}, {8, 190}, {11, 192}, {12, 177}};
// The luma and chroma output DMAs of each scaler.
constexpr eBESProcDMA kLumaDma[2] = {kBESProcDMAScaler0Luma, kBESProcDMAScaler1Luma};
constexpr eBESProcDMA kChromaDma[2] = {kBESProcDMAScaler0Chroma, kBESProcDMAScaler1Chroma};

// Input source codes of each scaler, by source number, and the pipe-select word they go to.
constexpr uint32_t kSourceCodes[2][5] = {{15, 26, 27, 28, 38}, {15, 26, 27, 0, 47}};
constexpr uint32_t kPipeSelect[2] = {0x8F4, 0x8F0};

// 4.0 in 16.16 fixed point.
constexpr uint32_t kMaxStep = 0x40000;
// Selects the offset inside a 64-byte line; its complement gives the aligned base address.
constexpr uint32_t kDmaAlignMask = 0x3F;

// The two microcontrollers: program memory, the words cleared before a load, the control word.
struct sMicrocontroller {
    uint64_t memory;
    uint32_t clearedWords;
    uint64_t control;
};
constexpr sMicrocontroller kWarper{0x2'2BA8'0000, 1023, 0x2'2BA9'0008};
constexpr sMicrocontroller kSensor{0x2'2BAA'0000, 4095, 0x2'2BAB'0008};
constexpr uint32_t kHoldInReset = 14;
constexpr uint32_t kRun = 1;

// The delay follows the register write, so the calling task must be one that may wait.
void Hold(const sMicrocontroller& m) {
    RegisterBlock(m.control).Write(Register32{0}, kHoldInReset);
    kfx::os::TaskDelay(1);
}

// Clears the first words, then copies the program over them, so a program shorter than the cleared
// range is followed by zeros. The run value is written last, when the whole program is in place.
void Load(const sMicrocontroller& m, const uint32_t* image, uint32_t words) {
    const RegisterBlock memory(m.memory);
    for (uint32_t i = 0; i < m.clearedWords; i++) {
        memory.Write(Register32{4 * i}, 0);
    }
    for (uint32_t i = 0; i < words; i++) {
        memory.Write(Register32{4 * i}, image[i]);
    }
    Hold(m);
    RegisterBlock(m.control).Write(Register32{0}, kRun);
}

// The class lock, from the kernel's resource pool; none without a pool.
class CCountLock {
public:
    // An id of 0 makes both constructor and destructor do nothing. The id is copied, so the unlock
    // uses the same resource as the lock even if the static changes meanwhile.
    explicit CCountLock(long id) : m_id(id) {
        if (m_id) {
            kfx::os::ResourceLock(static_cast<kfx::os::ResourceId>(m_id));
        }
    }
    ~CCountLock() {
        if (m_id) {
            kfx::os::ResourceUnlock(static_cast<kfx::os::ResourceId>(m_id));
        }
    }

private:
    long m_id;
};

// Decides whether flagG may be set and whether chroma gets its own vertical coefficients in
// SetOutputPictureSizeFormat.
constexpr bool IsTwoPlane(eBESProcOutputFormat format) {
    return format == 4 || format == 5 || format == 6;
}

}  // namespace

// The image must not be null: the initializer list already calls it to find the section. The name
// and parent go on to the base class.
CISPBESProcDrvFennel::CISPBESProcDrvFennel(const char* name, CObject* parent,
                                           CIspHWRegConfigFennel* image,
                                           CISPLogicalDMAManagerFennel* manager)
    : CISPBESProcDrv(name, parent),
      m_image(image),
      m_section(image->GetSectionIdFromOffset(kSectionOffset)),
      m_regs(IspRegisterWriter::Image(image, 0)) {
    suspendFunc = Suspend;
    resumeFunc = Resume;
    // The lock is made once and kept while drivers live. If the pool has no object to give, the id
    // stays 0 and the next construction tries again.
    if (!staticCountLock && CResourcePool::instance) {
        staticCountLock = CResourcePool::instance->ObjectAcquire();
        if (staticCountLock) {
            kfx::os::ResourceDefine(static_cast<kfx::os::ResourceId>(staticCountLock), true);
        }
    }
    {
        CCountLock lock(staticCountLock);
        // The first driver moves the count from 0 to 1 and loads both programs; a second moves it
        // from 1 to 2 and loads nothing. The loaders test their own flags too, so a warper that is
        // already running is left alone.
        if (staticCount++ == 0) {
            LoadWarpM3();
            LoadSensorM3();
        }
    }
    SetRegConfig_private(manager);
    m_gdcEnabled = false;
    // A virtual call inside a constructor runs this class's Reset, not an override in a derived
    // class.
    Reset();
}

CISPBESProcDrvFennel::~CISPBESProcDrvFennel() {
    // Copied because the static is set to zero further down.
    const long lock = staticCountLock;
    bool last;
    {
        // The inner scope ends the lock before its id goes back to the pool; `last` carries the
        // decision out of the scope.
        CCountLock held(lock);
        last = --staticCount == 0;
        if (last) {
            StopWarpM3();
            StopSensorM3();
        }
    }
    if (last && lock && CResourcePool::instance) {
        CResourcePool::instance->ObjectReturn(lock);
        // Zeroing the id makes the next first driver acquire a new lock instead of using a
        // returned one.
        staticCountLock = 0;
    }
}

// The flag makes repeated calls harmless: without it a second load would rewrite the program
// memory of a running controller.
void CISPBESProcDrvFennel::LoadWarpM3() {
    if (staticWarpM3Loaded) {
        return;
    }
    Load(kWarper, kWarperProgram, kWarperProgramWords);
    staticWarpM3Loaded = true;
}

// Does nothing when the warper is not loaded. Clearing the flag means the next LoadWarpM3 copies
// the whole program again instead of just releasing the reset.
void CISPBESProcDrvFennel::StopWarpM3() {
    if (staticWarpM3Loaded) {
        Hold(kWarper);
        staticWarpM3Loaded = false;
    }
}

void CISPBESProcDrvFennel::LoadSensorM3() {
    if (staticSensorM3Loaded) {
        return;
    }
    Load(kSensor, kSensorProgram, kSensorProgramWords);
    staticSensorM3Loaded = true;
}

void CISPBESProcDrvFennel::StopSensorM3() {
    if (staticSensorM3Loaded) {
        Hold(kSensor);
        staticSensorM3Loaded = false;
    }
}

// The driver count is left as it is. Only the loaded flags are cleared, which is what lets Resume
// load both programs again.
void CISPBESProcDrvFennel::Suspend() {
    StopWarpM3();
    StopSensorM3();
}

void CISPBESProcDrvFennel::Resume() {
    LoadSensorM3();
    LoadWarpM3();
}

// Clears every entry first, so indexes absent from kDmaRows, or all of them without a manager, are
// null. The DMA setters use the pointers unchecked and therefore need a manager.
void CISPBESProcDrvFennel::SetRegConfig_private(CISPLogicalDMAManagerFennel* manager) {
    std::fill(std::begin(m_dmas), std::end(m_dmas), nullptr);
    if (!manager) {
        return;
    }
    for (const sDmaRow& row : kDmaRows) {
        m_dmas[row.index] = manager->GetDma(row.id, 0);
    }
}

// Loads the two default lists, then turns both scalers off and forgets the cached coefficient
// sets. The order matters: the lists could otherwise overwrite the off bits.
int CISPBESProcDrvFennel::Reset() {
    using namespace isp_defaults::bes;
    m_image->LoadRegisterSettings(kFirstList.data(), sizeof(kFirstList));
    m_image->LoadRegisterSettings(kSecondList.data(), sizeof(kSecondList));
    // Each list word is a whole-register store, and the image's window covers what it stores.
    for (uint32_t i = 0; i < sizeof(kFirstList) / 4; i += 2) {
        m_image->WidenDirtyWindow(kFirstList[i]);
    }
    for (uint32_t i = 0; i < sizeof(kSecondList) / 4; i += 2) {
        m_image->WidenDirtyWindow(kSecondList[i]);
    }
    EnableScaler(false, 0);
    EnableScaler(false, 1);
    m_warpWeightMode = 0;
    // Without this, a later call that picks the same horizontal set would skip the coefficient
    // write although the defaults have just been reloaded.
    for (sCachedSets& sets : m_sets) {
        sets = {};
    }
    return 0;
}

// Performs no check: the index must lie within m_dmas, and the result may be null.
CISPLogicalDMAFennel* CISPBESProcDrvFennel::Dma(uint32_t index) const {
    return static_cast<CISPLogicalDMAFennel*>(m_dmas[index]);
}

// A null operation rejects silently; a name logs the failure. The index is unsigned, so a negative
// value converted by the caller is large and is rejected as well.
bool CISPBESProcDrvFennel::SupportedScaler(uint32_t scaler, const char* operation) const {
    if (scaler < kScalerCount) {
        return true;
    }
    if (operation) {
        KFX_ERROR_ALWAYS("%s(): Scaler %d is not supported in Fennel's BES.\n", operation,
                         static_cast<int>(scaler));
    }
    return false;
}

// Only describes the picture; the address comes from SetInputDMAAddress and the start from
// EnableDMAInput.
void CISPBESProcDrvFennel::SetInputDMASize(uint16_t width, uint16_t height, eDMAPixelFormat format,
                                           eBESProcDMA dma) {
    CISPLogicalDMAFennel* d = Dma(dma);
    d->width = width;
    d->height = height;
    d->format = static_cast<uint32_t>(format);
    d->packType = 1;
}

// The address is stored whole with zero offsets, unlike SetDMATransferAddress, which splits off
// the low six bits.
void CISPBESProcDrvFennel::SetInputDMAAddress(uint64_t address, uint16_t stride, eBESProcDMA dma) {
    CISPLogicalDMAFennel* d = Dma(dma);
    d->baseAddress = address;
    d->stride = stride;
    d->offsetX = 0;
    d->offsetY = 0;
}

void CISPBESProcDrvFennel::EnableDMAInput(bool enable, eBESProcDMA dma) {
    Dma(dma)->Enable(enable);
}

void CISPBESProcDrvFennel::SetScalerCropStart(uint32_t x, uint32_t y, uint32_t scaler) {
    if (!SupportedScaler(scaler, nullptr)) {
        return;
    }
    // Bits 0-15 are written 0; bits 30-31 are kept.
    constexpr uint32_t kKeep = 0xC0000000;
    const sScalerRegisters& s = kScalers[scaler];
    // The start lands in bits 16 to 29: x = 100 contributes 0x00640000.
    m_regs.Write(s.cropX,
                 (m_regs.Read(s.cropX) & kKeep) | static_cast<uint32_t>(kCropStart.Replace(0, x)));
    m_regs.Write(s.cropY,
                 (m_regs.Read(s.cropY) & kKeep) | static_cast<uint32_t>(kCropStart.Replace(0, y)));
}

void CISPBESProcDrvFennel::SetSrcSize(uint32_t width, uint32_t height, uint32_t scaler) {
    if (!SupportedScaler(scaler, nullptr)) {
        return;
    }
    m_regs.Put(kScalers[scaler].srcSize, {{kIspRegionX, width}, {kIspRegionY, height}});
}

// Takes 16.16 steps as DdaStep produces them; 0x10000 means one input pixel per output pixel.
void CISPBESProcDrvFennel::SetDDAStep(uint32_t horizontal, uint32_t vertical, uint32_t scaler) {
    if (!SupportedScaler(scaler, nullptr)) {
        return;
    }
    m_regs.Put({kScalers[scaler].stepX, kStep}, horizontal);
    m_regs.Put({kScalers[scaler].stepY, kStep}, vertical);
}

// Computes the ratio with one extra bit, then adds one and halves to round to nearest. For 2 to 3,
// 262144 / 3 is 87381, and (87381 + 1) >> 1 is 43691, where the exact value is 43690.67.
uint32_t CISPBESProcDrvFennel::DdaStep(uint32_t input, uint32_t output) {
    if (output == 0) {
        return kMaxStep;
    }
    // The product needs 64 bits: an input of 32768 already gives 2^32.
    const uint64_t step = ((uint64_t{input} * 131072) / output + 1) >> 1;
    return static_cast<uint32_t>(std::min<uint64_t>(step, kMaxStep));
}

// Writes format and output size first and stops there unless loadCoeffs is set; then come the
// steps, the coefficients and the tap count. A refused scaler or format returns before any
// register is written. The last parameter is ignored.
void CISPBESProcDrvFennel::SetOutputPictureSizeFormat(
    uint16_t inWidth, uint16_t inHeight, uint16_t outWidth, uint16_t outHeight, uint16_t extraLines,
    eBESProcOutputFormat format, bool f, bool g, uint32_t scaler, bool loadCoeffs,
    eDMAPixelFormat pixelFormat, bool fourTapVertical, uint8_t) {
    if (!SupportedScaler(scaler, "SetOutputPictureSizeFormat")) {
        return;
    }
    if (scaler == 0 && (format == 0 || format == 2)) {
        KFX_ERROR_ALWAYS(
            "SetOutputPictureSizeFormat(): the warper takes no one-plane output "
            "(format %u)\n",
            static_cast<uint32_t>(format));
        return;
    }
    const sScalerRegisters& s = kScalers[scaler];
    const bool twoPlane = IsTwoPlane(format);
    // Clearing the low bit lets one comparison accept both 20 and 21.
    const bool packedFormat = (static_cast<uint32_t>(pixelFormat) & ~1u) == 20;
    // flagG is kept only for two-plane formats; for others it is written as 0 whatever the caller
    // passed.
    m_regs.Put(s.config, {{s.twoPlane, twoPlane},
                          {s.pixelFormat, packedFormat},
                          {s.flagF, f},
                          {s.flagG, twoPlane && g}});
    // The sum is made in 32 bits, so two 16-bit values cannot wrap. The extra lines enlarge only
    // the output: 1080 plus 8 writes 1088, while the vertical step is still taken from 1080.
    m_regs.Put(s.outSize, {{kIspRegionX, outWidth},
                           {kIspRegionY, static_cast<uint32_t>(outHeight) + extraLines}});
    // Steps, taps and coefficients keep their earlier values in this case.
    if (!loadCoeffs) {
        return;
    }
    const uint32_t hStep = DdaStep(inWidth, outWidth);
    const uint32_t vStep = DdaStep(inHeight, outHeight);
    SetDDAStep(hStep, vStep, scaler);

    const AlgoMisc* algo = AlgoMisc::mpInstance;
    // Without the algorithm object the new steps are already in the image, but the coefficients
    // and tap count stay as they were.
    if (!algo) {
        return;
    }
    sCachedSets& cached = m_sets[scaler];
    int8_t set;
    int16_t* horizontal = const_cast<int16_t*>(algo->GetBESCoeffs(hStep, set));
    // Luma and chroma share one horizontal table, so one cached set number covers both memories.
    // The cast to unsigned makes the number comparable with kNoSet, the state after Reset, which
    // forces the first write.
    if (static_cast<uint8_t>(set) != cached.horizontal) {
        ScalerCoeffYHorzAccess(horizontal, scaler, true);
        ScalerCoeffCHHorzAccess(horizontal, scaler, true);
        cached.horizontal = static_cast<uint8_t>(set);
    }

    const int16_t* vertical =
        fourTapVertical ? algo->GetBESCoeffs4Taps(vStep, set) : algo->GetBESCoeffs(vStep, set);
    SetScalerVertNumTap(static_cast<eBESProcScl_Config_VertNumTap>(fourTapVertical ? 3 : 8),
                        scaler);
    ScalerCoeffYVertAccess(const_cast<int16_t*>(vertical), scaler, true);
    cached.lumaVertical = static_cast<uint8_t>(set);

    // Two-plane 4:2:0 chroma has half the lines of luma.
    if (!packedFormat && twoPlane) {
        // A vStep of 0x18000 looks up chroma at 0x30000. In the other cases chroma reuses the
        // table and set number chosen for luma.
        vertical = algo->GetBESCoeffs(2 * vStep, set);
    }
    ScalerCoeffCHVertAccess(const_cast<int16_t*>(vertical), scaler, true);
    cached.chromaVertical = static_cast<uint8_t>(set);
}

void CISPBESProcDrvFennel::SetAuxPyrProcSrcSize(uint32_t w1, uint32_t h1, uint32_t w2,
                                                uint32_t h2) {
    m_regs.Put(kAuxSrcSize[0], {{kIspRegionX, w1}, {kIspRegionY, h1}});
    m_regs.Put(kAuxSrcSize[1], {{kIspRegionX, w2}, {kIspRegionY, h2}});
}

// Sets bits 1, 3 and 4 of the control word; SetAuxPyrProcConfig sets bits 0 and 2 of the same
// word, so the two calls name no bit in common.
void CISPBESProcDrvFennel::AuxPyrProcInputConfig(bool a, bool b, uint32_t c) {
    m_regs.Put(kAuxControl, {{{4, 1}, a}, {{3, 1}, b}, {{1, 1}, c & 1}});
}

// One buffer serves both directions: it is the source when `write` is true and the destination
// otherwise, and must hold kAuxNormEntries entries.
void CISPBESProcDrvFennel::AuxPyrProcAINormLutAccess(uint32_t* table, bool write) {
    m_image->AccessTable(kAuxNormTable, table, kAuxNormEntries, 0, kAllComponents, write);
}

void CISPBESProcDrvFennel::AuxPyrProcSBMEnable(bool enable) {
    m_regs.Put(kAuxSbmOff, !enable);
}

// The levels and the merge stage each have their own mask bit; both are set together so that they
// agree.
void CISPBESProcDrvFennel::AuxPyrProcHDRMaskEnable(bool enable) {
    m_regs.Put({kAuxLevels, kAuxLevelsHdrMask}, enable);
    m_regs.Put({kAuxMerge, kAuxMergeHdrMask}, enable);
}

// With `a` true, c = 0 turns both stages off, c = 1 runs the levels without the merge, and c = 2
// or more runs both. The merge mode is 0 for c = 2, 1 for c = 3 and 2 for c = 4. A false `a` turns
// both stages off, though the mode still follows c.
void CISPBESProcDrvFennel::SetAuxPyrProcConfig(bool a, bool b, uint32_t c, uint32_t d) {
    m_regs.Put(kAuxControl, {{{0, 1}, d & 1}, {{2, 1}, !b}});
    m_regs.Put({kAuxLevels, kAuxLevelsOff}, c == 0 || !a);
    m_regs.Put(kAuxMerge, {{kAuxMergeOff, c < 2 || !a}, {kAuxMergeMode, c > 1 ? (c + 2) & 3 : 0}});
}

void CISPBESProcDrvFennel::SetDMATransferAddress(uint64_t luma, uint64_t chroma,
                                                 uint16_t lumaStride, uint16_t chromaStride,
                                                 uint32_t scaler) {
    // Here any scaler other than 0 selects the second pair, with no range check.
    const uint32_t s = scaler == 0 ? 0 : 1;
    CISPLogicalDMAFennel* y = Dma(kLumaDma[s]);
    // A luma address of 0x10A5 splits into base 0x1080 and offset 37.
    y->baseAddress = luma & ~uint64_t{kDmaAlignMask};
    y->stride = lumaStride;
    y->offsetX = static_cast<uint32_t>(luma & kDmaAlignMask);
    y->offsetY = 0;
    // Chroma pixels are two bytes: the offset within the 64-byte line is in pixel pairs.
    CISPLogicalDMAFennel* c = Dma(kChromaDma[s]);
    c->baseAddress = chroma & ~uint64_t{kDmaAlignMask};
    c->stride = chromaStride;
    // A chroma address of 0x10A4 lies 36 bytes into its line, which gives an offset of 18.
    c->offsetX = static_cast<uint32_t>((chroma >> 1) & 0x1F);
    c->offsetY = 0;
}

void CISPBESProcDrvFennel::EnableDMAOutput(bool luma, bool chroma, uint32_t scaler) {
    const uint32_t s = scaler == 0 ? 0 : 1;
    Dma(kLumaDma[s])->Enable(luma);
    Dma(kChromaDma[s])->Enable(chroma);
}

// Only logs; the image is not touched. GDCLUTAccess does the same.
void CISPBESProcDrvFennel::SetGDCOpticalCenter() {
    KFX_ERROR("Obsolete function, use SetGDCM3Buffer() instead\n");
}

void CISPBESProcDrvFennel::GDCLUTAccess() {
    KFX_ERROR("Obsolete function, use SetGDCM3Buffer() instead\n");
}

void CISPBESProcDrvFennel::EnableScaler(bool enable, uint32_t scaler) {
    if (!SupportedScaler(scaler, "EnableScaler")) {
        return;
    }
    m_regs.Put({kScalers[scaler].config, kScalerOff}, !enable);
}

// The field holds the count less one in three bits, so 8 is stored as 7. Luma and chroma get the
// same count.
void CISPBESProcDrvFennel::SetScalerVertNumTap(eBESProcScl_Config_VertNumTap taps,
                                               uint32_t scaler) {
    if (!SupportedScaler(scaler, "SetScalerVertNumTap")) {
        return;
    }
    const uint32_t field = (static_cast<uint32_t>(taps) - 1) & 7;
    const sScalerRegisters& s = kScalers[scaler];
    m_regs.Put(s.config, {{s.lumaTaps, field}, {s.chromaTaps, field}});
}

// Moves kCoefficients values between the caller's array and one coefficient memory, one value per
// register word. The array must hold all 72 in either direction; when reading, it is overwritten.
void CISPBESProcDrvFennel::CoefficientAccess(eCoefficientMemory memory, int16_t* coefficients,
                                             uint32_t scaler, bool write, const char* operation) {
    if (!SupportedScaler(scaler, operation)) {
        return;
    }
    // The enumerator is the index into the table, so the order of eCoefficientMemory must match
    // that of the offsets in kScalers.
    const uint32_t first = kScalers[scaler].coefficients[memory];
    for (uint32_t i = 0; i < kCoefficients; i++) {
        if (write) {
            // Passing through uint16_t keeps the sign out of the upper half: -3 is written as
            // 0x0000FFFD. The read below masks to 16 bits and converts back to -3.
            m_regs.Write(first + 4 * i, static_cast<uint16_t>(coefficients[i]));
        } else {
            coefficients[i] = static_cast<int16_t>(m_regs.Read(first + 4 * i) & 0xFFFF);
        }
    }
}

void CISPBESProcDrvFennel::ScalerCoeffYHorzAccess(int16_t* c, uint32_t scaler, bool write) {
    CoefficientAccess(kLumaHorizontal, c, scaler, write, "ScalerCoeffYHorzAccess");
}
void CISPBESProcDrvFennel::ScalerCoeffYVertAccess(int16_t* c, uint32_t scaler, bool write) {
    CoefficientAccess(kLumaVertical, c, scaler, write, "ScalerCoeffYVertAccess");
}
void CISPBESProcDrvFennel::ScalerCoeffCHHorzAccess(int16_t* c, uint32_t scaler, bool write) {
    CoefficientAccess(kChromaHorizontal, c, scaler, write, "ScalerCoeffCHHorzAccess");
}
void CISPBESProcDrvFennel::ScalerCoeffCHVertAccess(int16_t* c, uint32_t scaler, bool write) {
    CoefficientAccess(kChromaVertical, c, scaler, write, "ScalerCoeffCHVertAccess");
}

// p8 is the scaler number; the unnamed parameters are ignored. p4 goes into the tap fields as
// given, without the subtraction that SetScalerVertNumTap makes, so 7 here equals 8 taps there.
void CISPBESProcDrvFennel::SetupWarpConfig(uint32_t, uint32_t, uint32_t, uint32_t p4, uint32_t p5,
                                           uint32_t, uint32_t, uint32_t p8, uint32_t p9, uint32_t,
                                           uint32_t p11, uint32_t p12) {
    if (!SupportedScaler(p8, "SetupWarpConfig")) {
        return;
    }
    const sScalerRegisters& s = kScalers[p8];
    // The extra warp fields are limited to scaler 0 because bit 11 of scaler 1's config belongs to
    // its chroma tap field.
    if (p8 == 0) {
        m_regs.Put(
            s.config,
            {{s.lumaTaps, p4 & 7}, {s.chromaTaps, p4 & 7}, {kWarpA, p5 & 3}, {kWarpB, p9 & 1}});
        m_regs.Put(kWarp, {{kWarpC, p11 & 3}, {kWarpD, p12 & 1}});
    } else {
        m_regs.Put(s.config, {{s.lumaTaps, p4 & 7}, {s.chromaTaps, p4 & 7}});
    }
}

// Replaces scaler 0's entire config word, including its off bit, plane and tap fields set by other
// methods. To change a part, start from GetWarpConfig.
void CISPBESProcDrvFennel::SetWarpConfig(uint32_t word) {
    m_regs.Write(kScalers[0].config, word);
}

uint32_t CISPBESProcDrvFennel::GetWarpConfig() {
    return m_regs.Read(kScalers[0].config);
}

void CISPBESProcDrvFennel::SetBesProcTileConfig(uint32_t scaler, bool a, bool b, bool c) {
    if (!SupportedScaler(scaler, nullptr)) {
        return;
    }
    // The whole word is written, so each call must pass all three flags; a and c without b give 5.
    m_regs.Write(kScalers[scaler].tile, (a ? 4u : 0u) | (b ? 2u : 0u) | (c ? 1u : 0u));
}

void CISPBESProcDrvFennel::ConfigInputSource(uint32_t scaler, uint32_t source) {
    if (!SupportedScaler(scaler, "ConfigInputSource")) {
        return;
    }
    // The test keeps the index inside the five columns. Source 4 gives code 38 on scaler 0 and 47
    // on scaler 1.
    const uint32_t code = source < 5 ? kSourceCodes[scaler][source] : 0;
    m_image->WriteRegValue(kPipeSelect[scaler], code);
}

// Reads through m_regs, so the result is what the register image holds; the chroma getter works
// alike.
uint32_t CISPBESProcDrvFennel::GetBesProcCompDmaDstLumaTileOffset() const {
    return m_regs.Read(kLumaTileOffset);
}

uint32_t CISPBESProcDrvFennel::GetBesProcCompDmaDstChromaTileOffset() const {
    return m_regs.Read(kChromaTileOffset);
}
