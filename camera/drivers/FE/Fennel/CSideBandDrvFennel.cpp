/*
 * Programs the side-band input ports and outputs through register blocks whose addresses are
 * worked out from the port or output number. An input selects streams by ID, is routed to outputs
 * by Destination and is then started by Go, in that order, because Destination clears the go bit.
 * An output takes its queue, bandwidth and stream size in one block and its DMA settings in
 * another. Interrupt sources are masked and unmasked through the shared configuration driver. The
 * register setters test their block for validity first.
 */
#include "camera/drivers/FE/Fennel/CSideBandDrvFennel.h"

#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CLogger.h"

namespace {

// Inputs and outputs interleave at the same stride: output 0 is at 0xC140, input 0 at 0xC19C and
// output 1 at 0xC1E4.
constexpr uint64_t kInputBlock = 0x2'2B81'C19C;
constexpr uint64_t kOutputBlock = 0x2'2B81'C140;
constexpr uint64_t kPortStride = 0xA4;
constexpr uint64_t kInputControl = 0x2'2B80'048C;
// The addresses are listed because their spacing is uneven: the first four are 0xE0 apart, but the
// last follows after 0x78.
constexpr uint64_t kOutputDMA[CSideBandOutDrvFennel::kOutputs] = {
    0x2'2B89'0744, 0x2'2B89'0824, 0x2'2B89'0904, 0x2'2B89'09E4, 0x2'2B89'0A5C};

constexpr Register32 kWord0{0x00};
constexpr Field kEnable{0, 1};
// Stream selector: bit 1 and bits 14-31 are kept.
constexpr Field kSelected{0, 1};
constexpr Field kPortFlag{2, 1};
constexpr Field kSelectorDestination{3, 3};
constexpr Field kStreamId{6, 8};
// Control register.
constexpr Field kGo{0, 1};
// One bit per output, in bits 4 to 8, so a port can feed several outputs at once.
constexpr Field kDestinations{4, 5};

constexpr Field kOutputBit9{9, 1};
constexpr Register32 kQueueLow{0x04};
constexpr Register32 kQueueHigh{0x08};
constexpr Register32 kBandwidth{0x28};
constexpr Field kBandwidthA{0, 7};
constexpr Field kBandwidthB{8, 7};
constexpr Register32 kStreamSize{0x2C};
constexpr Field kStreamSize16{0, 24};
constexpr Register32 kDmaAddress{0x10};
constexpr Field kAddress{6, 26};
constexpr Register32 kDmaSize{0x14};
constexpr Field kSize8{0, 26};

RegisterBlock InputBlock(uint32_t port) {
    return port < CSideBandInDrvFennel::kPorts ? RegisterBlock(kInputBlock + kPortStride * port)
                                               : RegisterBlock();
}
RegisterBlock OutputBlock(eSBDataDestination d) {
    return d >= 0 && d < static_cast<int32_t>(CSideBandOutDrvFennel::kOutputs)
               ? RegisterBlock(kOutputBlock + kPortStride * static_cast<uint32_t>(d))
               : RegisterBlock();
}

// Inputs have the even sources and outputs the odd ones: ports 0 to 4 give 8, 10, 12, 14 and 16.
eQispInterruptSource InputSource(uint32_t port) {
    return static_cast<eQispInterruptSource>(port >= 1 && port <= 4 ? 8 + 2 * port : 8);
}

}  // namespace

CSideBandInDrvFennel::CSideBandInDrvFennel(const char* name, CObject* parent, uint32_t port)
    : CSideBandInDrv(name, parent, InputBlock(port), port),
      m_control(port < kPorts ? RegisterBlock(kInputControl + 4 * port) : RegisterBlock()) {}

int CSideBandInDrvFennel::Reset() {
    if (m_registers.valid()) {
        m_registers.Modify(kWord0, kEnable, 1);
    }
    return 0;
}

void CSideBandInDrvFennel::StreamIDSelect(bool select, uint8_t index, uint8_t streamId,
                                          eSBDataDestination destination) {
    CLogger::Log("%s: %d %d %x %d\n", "StreamIDSelect", select, index, streamId, destination);
    if (!m_registers.valid()) {
        return;
    }
    // The selectors follow the port's first word, so index 2 is at offset 12. The word is read
    // once, changed in memory and written once, so the new ID and destination take effect together
    // with the select bit.
    const Register32 selector{4 + 4 * uint64_t{index}};
    uint64_t word = m_registers.Read(selector);
    word = kSelected.Replace(word, select && destination != kSBNoDestination ? 1 : 0);
    word = kPortFlag.Replace(word, m_flag);
    word = kSelectorDestination.Replace(word, static_cast<uint32_t>(destination) & 7);
    word = kStreamId.Replace(word, streamId);
    m_registers.Write(selector, static_cast<uint32_t>(word));
}

void CSideBandInDrvFennel::Destination(eSBDataDestination destination) {
    if (!m_control.valid()) {
        return;
    }
    uint32_t word = m_control.Read(Register32{0});
    if (destination == kSBNoDestination) {
        word &= ~static_cast<uint32_t>(kDestinations.mask() | kGo.mask());
    } else if (destination >= 0 && destination < static_cast<int32_t>(kPorts)) {
        // Outputs accumulate: with 0x11 in the register, destination 3 adds bit 7 and drops the go
        // bit, leaving 0x90. Output 0 stays routed until kSBNoDestination clears them all.
        word = (word | 1u << (4 + destination)) & ~static_cast<uint32_t>(kGo.mask());
    } else {
        return;
    }
    m_control.Write(Register32{0}, word);
}

void CSideBandInDrvFennel::Go() {
    if (m_control.valid()) {
        // Sets the one bit and leaves the routing made by Destination in place.
        m_control.Set(Register32{0}, static_cast<uint32_t>(kGo.mask()));
    }
}

void CSideBandInDrvFennel::Enable(bool enable) {
    if (m_registers.valid()) {
        m_registers.Modify(kWord0, kEnable, 1);
    }
    CConfigDrv* config = CConfigDrv::Instance();
    if (enable) {
        config->Unmask(InputSource(m_port));
    } else {
        config->Mask(InputSource(m_port));
    }
}

// The initialisation order matters: the base sets m_registers, whose validity shows that m_index
// is within the table before kOutputDMA is indexed with it.
CSideBandOutDrvFennel::CSideBandOutDrvFennel(const char* name, CObject* parent,
                                             eSBDataDestination destination)
    : CSideBandOutDrv(name, parent, OutputBlock(destination), destination),
      m_index(static_cast<uint32_t>(destination)),
      m_dma(m_registers.valid() ? RegisterBlock(kOutputDMA[m_index]) : RegisterBlock()) {}

int CSideBandOutDrvFennel::Reset() {
    if (m_registers.valid()) {
        m_registers.Modify(kWord0, kOutputBit9, 0);
    }
    return 0;
}

void CSideBandOutDrvFennel::StreamSize(unsigned long bytes) {
    if (m_registers.valid()) {
        // The register counts units of 16 bytes, so 4096 becomes 256 and a remainder below 16 is
        // dropped.
        m_registers.Modify(kStreamSize, kStreamSize16, static_cast<uint32_t>(bytes >> 4));
    }
}

void CSideBandOutDrvFennel::QChainSet(uint32_t queue) {
    if (!m_registers.valid()) {
        return;
    }
    // One bit of a 64-bit mask, split over two registers: queue 35 gives 0 in the low word and 8
    // in the high one. A queue of 64 or more clears both, and the test also avoids an undefined
    // shift.
    const uint64_t chain = queue < 64 ? uint64_t{1} << queue : 0;
    m_registers.Read(kQueueLow);
    m_registers.Write(kQueueLow, static_cast<uint32_t>(chain));
    m_registers.Read(kQueueHigh);
    m_registers.Write(kQueueHigh, static_cast<uint32_t>(chain >> 32));
}

void CSideBandOutDrvFennel::UpdateBandwidth(uint32_t a, uint32_t b) {
    if (!m_registers.valid()) {
        return;
    }
    uint64_t word = m_registers.Read(kBandwidth);
    word = kBandwidthA.Replace(word, a);
    word = kBandwidthB.Replace(word, b);
    m_registers.Write(kBandwidth, static_cast<uint32_t>(word));
}

void CSideBandOutDrvFennel::OutputDMAConfig(void* address, uint32_t size) {
    if (!m_dma.valid()) {
        return;
    }
    // The low 32 bits of the address are used, in steps of 64 bytes; lower address bits are lost.
    // The size is in units of 8 bytes, so 1024 is written as 128.
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    m_dma.Modify(kDmaAddress, kAddress, low >> 6);
    m_dma.Modify(kDmaSize, kSize8, size >> 3);
}

void CSideBandOutDrvFennel::OutputDMAEnable(bool enable) {
    if (m_dma.valid()) {
        m_dma.Modify(kWord0, kEnable, enable ? 1 : 0);
    }
}

void CSideBandOutDrvFennel::Enable(bool enable) {
    // Outputs 0 to 4 give sources 9, 11, 13, 15 and 17.
    const auto source =
        static_cast<eQispInterruptSource>(m_index >= 1 && m_index <= 4 ? 9 + 2 * m_index : 9);
    CConfigDrv* config = CConfigDrv::Instance();
    if (enable) {
        config->Unmask(source);
    } else {
        config->Mask(source);
    }
}
