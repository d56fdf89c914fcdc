#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"

#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/FEConnectivity.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint64_t kWindowMask = ~uint64_t{0xFFFFF};

// Sensor-interface registers.
constexpr Register32 kControl{0x00};
constexpr Field kEnable{0, 1};
constexpr Field kSecondEnable{4, 1};
constexpr Field kSplitEnable{16, 1};
constexpr Register32 kSplit{0x04};
constexpr Field kSplitPosition{0, 14};
constexpr Register32 kInput{0x08};
constexpr Field kInputInterface{0, 2};
constexpr Register32 kBandwidth{0x30};
constexpr Field kBandwidthA{0, 7};
constexpr Field kBandwidthB{8, 7};
constexpr Register32 kFormat{0x34};
constexpr Field kPixelFormat{8, 4};
constexpr Register32 kSize{0x38};
constexpr Register32 kInfo3{0x3C};
constexpr Register32 kInfo4{0x40};

constexpr Field kLow14{0, 14};
constexpr Field kHigh14{16, 14};

// Front-end pipe registers.
constexpr uint32_t kPipeControl = 0x00;
constexpr Field kPackedOrNotBinned{0, 1};
constexpr Field kBinning{2, 2};
constexpr Field kBinClear{4, 1};
constexpr Field kPipeEnable{6, 1};
constexpr uint32_t kPipeSourceSize = 0x04;
constexpr uint32_t kCropFirst = 0x08;
constexpr uint32_t kCropSecond = 0x0C;
constexpr uint32_t kPdmConfig = 0x10;
constexpr uint32_t kPdmPosition = 0x50;
constexpr uint32_t kPdmSize = 0x90;
constexpr uint32_t kPdmConfigBits = 0x1FFFFFF7;  // bits 0-2 and 4-28
constexpr uint32_t kPdmPositionBits = 0x1FFF1FFF;
constexpr uint32_t kPdmSizeBits = 0x07FF07FF;
constexpr uint32_t kBinnedSize = 0xD8;
constexpr uint32_t kPipeScale = 0xDC;
constexpr Field kScaleB{0, 16};
constexpr Field kScaleA{16, 4};
constexpr uint32_t kThumbControl = 0xF8;
constexpr Field kThumbEnable{0, 1};
constexpr Field kThumbFlag{1, 1};
constexpr Field kThumbMode{8, 4};
constexpr uint32_t kThumbRegionFirst = 0xFC;
constexpr uint32_t kThumbRegionSecond = 0x100;
constexpr uint32_t kThumbDownScale = 0x104;
constexpr Field kDownH{0, 8};
constexpr Field kDownV{16, 8};
constexpr uint32_t kThumbDownScaleHalf = 0x10C;
constexpr uint32_t kPreClipFirst = 0x110;
constexpr uint32_t kPreClipSecond = 0x120;
constexpr uint32_t kPreClipValue = 0x130;
constexpr uint32_t kPreClipEntries = 4;

constexpr uint64_t kTimeCodeLow = 0x2'2B80'00FC;
constexpr uint64_t kTimeCodeHigh = 0x2'2B80'0100;

constexpr uint64_t kOutputDMA[CSensorInterfaceFennel::kInterfaces] = {
    0x2'2B89'06B4, 0x2'2B89'0794, 0x2'2B89'0874, 0x2'2B89'0954, 0x2'2B89'0A00};

uint32_t Pair14(uint32_t first, uint32_t second) {
    return static_cast<uint32_t>(kLow14.Put(first) | kHigh14.Put(second));
}

// An address of the first window moved into the window of `like`.
RegisterBlock InWindow(uint64_t firstWindowAddress, uint64_t like) {
    return RegisterBlock((like & kWindowMask) | (firstWindowAddress & 0xFFFFF));
}

}  // namespace

uint64_t CSensorInterfaceFennel::OutputDMAAddress(uint32_t n) {
    KFX_ASSERT(n < kInterfaces);
    return kOutputDMA[n];
}

CSensorInterfaceFennel::CSensorInterfaceFennel(const char* name, CObject* parent, uint64_t bank0,
                                               uint64_t bank1)
    : CSensorInterface(name, parent, RegisterBlock(bank0), RegisterBlock(bank1)),
      m_bankAddress{bank0, bank1} {
    for (uint32_t n = 0; n < kInterfaces; n++) {
        if ((bank0 & 0xFFFFF) == (InterfaceAddress(n) & 0xFFFFF)) {
            m_index = n;
        }
    }
    if (m_index == kNoIndex) {
        CLogger::Print("invalid sensor interface baseAddr\n");
        return;
    }
    m_input = new CDMADrvFennelSrc("SIFDMAIn", this, InWindow(InputDMAAddress(m_index), bank0),
                                   InWindow(InputDMAAddress(m_index), bank1));
    m_output = new CDMADrvFennelDst("SIFDMAOut", this, InWindow(OutputDMAAddress(m_index), bank0),
                                    InWindow(OutputDMAAddress(m_index), bank1));
}

CSensorInterfaceFennel::~CSensorInterfaceFennel() {
    delete m_thumb;
    delete m_output;
    delete m_input;
}

CDMADrv* CSensorInterfaceFennel::AttachFEP(unsigned long channel) {
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    const uint32_t k = pipes ? pipes->GetFEPIndex(static_cast<uint32_t>(channel)) : kNoIndex;
    if (k >= kPipes) {
        KFX_ERROR("Invalid fepId %d ", static_cast<int>(k));
        return nullptr;
    }
    m_pipe[0] = InWindow(PipeAddress(k), m_bankAddress[0]);
    m_pipe[1] = InWindow(PipeAddress(k), m_bankAddress[1]);
    delete m_thumb;
    m_thumb =
        new CDMADrvFennelDst("ThumbDMAOut", this, InWindow(ThumbDMAAddress(k), m_bankAddress[0]),
                             InWindow(ThumbDMAAddress(k), m_bankAddress[1]), false);
    return m_thumb;
}

void CSensorInterfaceFennel::DettachFEP() {
    m_pipe[0] = RegisterBlock();
    m_pipe[1] = RegisterBlock();
    delete m_thumb;
    m_thumb = nullptr;
}

void CSensorInterfaceFennel::PipeWrite(uint32_t offset, uint32_t value, bool both) {
    KFX_ASSERT(PipeAttached());
    m_pipe[0].Write(Register32{offset}, value);
    if (both) {
        m_pipe[1].Write(Register32{offset}, value);
    }
}

template <typename Change>
void CSensorInterfaceFennel::PipeModify(uint32_t offset, Change change) {
    KFX_ASSERT(PipeAttached());
    PipeWrite(offset, change(m_pipe[0].Read(Register32{offset})), m_dualBank);
}

void CSensorInterfaceFennel::Enable(bool enable, bool second) {
    uint64_t word = m_registers.Read(kControl);
    word = kEnable.Replace(word, enable ? 1 : 0);
    word = kSecondEnable.Replace(word, second ? 1 : 0);
    m_registers.Write(kControl, static_cast<uint32_t>(word));
    PipeModify(kPipeControl,
               [](uint32_t w) { return w | static_cast<uint32_t>(kPipeEnable.mask()); });
}

void CSensorInterfaceFennel::Config(uint16_t width, uint16_t height, eFEPixelFormat format) {
    m_registers.Write(kSize, static_cast<uint32_t>(kHigh14.Replace(
                                 kLow14.Replace(m_registers.Read(kSize), width), height)));
    m_registers.Modify(kFormat, kPixelFormat, static_cast<uint32_t>(format));
}

void CSensorInterfaceFennel::ConfigFEPSrcSize(uint16_t width, uint16_t height) {
    PipeModify(kPipeSourceSize, [&](uint32_t w) {
        return static_cast<uint32_t>(kHigh14.Replace(kLow14.Replace(w, width), height));
    });
}

void CSensorInterfaceFennel::Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    PipeModify(kCropFirst, [&](uint32_t w) {
        return static_cast<uint32_t>(kHigh14.Replace(kLow14.Replace(w, a), b));
    });
    PipeModify(kCropSecond, [&](uint32_t w) {
        return static_cast<uint32_t>(kHigh14.Replace(kLow14.Replace(w, c), d));
    });
}

void CSensorInterfaceFennel::PixelScaleOffsetConfig(uint16_t a, uint16_t b) {
    PipeModify(kPipeScale, [&](uint32_t w) {
        return static_cast<uint32_t>(kScaleA.Replace(kScaleB.Replace(w, b), a));
    });
}

void CSensorInterfaceFennel::TimeCodeGet(uint32_t* low, uint32_t* high) {
    KFX_ASSERT(m_index < kInterfaces);
    *low = platform::MmioRead32(kTimeCodeLow + 8 * m_index);
    *high = platform::MmioRead32(kTimeCodeHigh + 8 * m_index);
}

void CSensorInterfaceFennel::BinConfig(bool bin, uint16_t width, uint16_t height) {
    PipeModify(kPipeControl, [&](uint32_t w) {
        uint64_t word = kPackedOrNotBinned.Replace(w, bin ? 0 : 1);
        word = kBinning.Replace(word, bin ? 3 : 0);
        return static_cast<uint32_t>(kBinClear.Replace(word, 0));
    });
    PipeWrite(kBinnedSize, Pair14(width, height), m_dualBank);
}

void CSensorInterfaceFennel::SifDMAPacked(bool packed) {
    PipeModify(kPipeControl, [&](uint32_t w) {
        return static_cast<uint32_t>(kPackedOrNotBinned.Replace(w, packed ? 1 : 0));
    });
}

void CSensorInterfaceFennel::InputSet(eImageSensorInterface input, unsigned long channel) {
    uint32_t value = static_cast<uint32_t>(input) & 3;
    if (input == kSifInputFromBoard) {
        value = GetConnectivityMapping(channel)->SIF == 1 ? 2 : 0;
    }
    m_registers.Modify(kInput, kInputInterface, value);
}

const sConnectivity* CSensorInterfaceFennel::GetConnectivityMapping(unsigned long channel) {
    return FEConnectivityGet(channel);
}

void CSensorInterfaceFennel::UpdateBandwidth(uint32_t a, uint32_t b) {
    uint32_t second = (b + 99) / 100;
    if (CEnvironment::IsDiagsImage()) {
        second *= 2;
    }
    uint64_t word = m_registers.Read(kBandwidth);
    word = kBandwidthA.Replace(word, (a + 99) / 100);
    word = kBandwidthB.Replace(word, second);
    m_registers.Write(kBandwidth, static_cast<uint32_t>(word));
}

void CSensorInterfaceFennel::ThumbConfig(bool enable, uint32_t a, uint32_t b, uint32_t c,
                                         uint32_t d, bool flag) {
    KFX_ASSERT(PipeAttached());
    const uint32_t control = m_pipe[0].Read(Register32{kPipeControl}) &
                             ~static_cast<uint32_t>(kPackedOrNotBinned.mask());
    PipeWrite(kPipeControl, control, true);
    PipeModify(kThumbControl, [&](uint32_t w) {
        uint64_t word = kThumbEnable.Replace(w, enable ? 1 : 0);
        word = kThumbFlag.Replace(word, flag ? 1 : 0);
        return static_cast<uint32_t>(kThumbMode.Replace(word, 6));
    });
    PipeModify(kThumbRegionFirst, [&](uint32_t w) {
        return static_cast<uint32_t>(kHigh14.Replace(kLow14.Replace(w, a), b));
    });
    PipeModify(kThumbRegionSecond, [&](uint32_t w) {
        return static_cast<uint32_t>(kHigh14.Replace(kLow14.Replace(w, c), d));
    });
}

void CSensorInterfaceFennel::ThumbDownScaleSet(uint16_t h, uint16_t v) {
    PipeModify(kThumbDownScale, [&](uint32_t w) {
        return static_cast<uint32_t>(kDownV.Replace(kDownH.Replace(w, h), v));
    });
    PipeModify(kThumbDownScaleHalf, [&](uint32_t w) {
        return static_cast<uint32_t>(
            kDownV.Replace(kDownH.Replace(w, (h & 0x7Fu) << 1), (v & 0x7Fu) << 1));
    });
}

void CSensorInterfaceFennel::PreClipSet(const uint16_t* first, const uint16_t* second,
                                        uint16_t count, uint32_t value) {
    // The lists have four registers each; a longer list would reach the next block.
    KFX_ASSERT(count <= kPreClipEntries);
    for (uint32_t i = 0; i < count; i++) {
        PipeModify(kPreClipFirst + 4 * i, [&](uint32_t w) { return (w & 0xFFFF0000u) | first[i]; });
        PipeModify(kPreClipSecond + 4 * i,
                   [&](uint32_t w) { return (w & 0xFFFF0000u) | second[i]; });
    }
    PipeModify(kPreClipValue,
               [&](uint32_t w) { return static_cast<uint32_t>(kLow14.Replace(w, value)); });
}

void CSensorInterfaceFennel::PDMSetParams(const PDMParams& params) {
    auto put = [this](uint32_t offset, uint32_t bits, uint32_t value) {
        PipeModify(offset, [&](uint32_t w) { return (w & ~bits) | (value & bits); });
    };
    for (uint32_t i = 0; i < 16; i++) {
        put(kPdmConfig + 4 * i, kPdmConfigBits, params.config[i]);
        put(kPdmPosition + 4 * i, kPdmPositionBits, params.position[i]);
        put(kPdmSize + 4 * i, kPdmSizeBits, params.size[i]);
    }
}

void CSensorInterfaceFennel::SifrSplitConfig(bool on, uint16_t position) {
    m_registers.Modify(kControl, kSplitEnable, on ? 1 : 0);
    m_registers.Modify(kSplit, kSplitPosition, position);
}

void CSensorInterfaceFennel::GetConfigInfo(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    *a = m_registers.Read(kFormat);
    *b = m_registers.Read(kSize);
    *c = m_registers.Read(kInfo3);
    *d = m_registers.Read(kInfo4);
}
