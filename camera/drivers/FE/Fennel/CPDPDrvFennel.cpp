#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"

#include <cstring>

namespace {

constexpr Register32 kControl{0x00};
constexpr Field kBypass{0, 1};
constexpr uint32_t kSettings = 0x04;
constexpr Register32 kTableIndex{0x14};
constexpr Register32 kTableData{0x18};
constexpr uint32_t kSettings2 = 0x1C;
constexpr uint32_t kFirstList = 0x24;
constexpr uint32_t kPositions = 0x64;
constexpr uint32_t kThirdList = 0xA4;
constexpr uint32_t kSettings3 = 0xE4;
constexpr uint32_t kTableStride = 0x400;
constexpr Field kX{0, 13};
constexpr Field kY{16, 13};
constexpr Field kLevel{0, 17};
constexpr Register32 kNegatedLevel{0x04};
constexpr Register32 kBlackLevel{0x08};

}  // namespace

void CPDPDrvFennel::PDPBypass(bool bypass) {
    m_registers.Modify(kControl, kBypass, bypass ? 1 : 0);
}

void CPDPDrvFennel::PDPSet(const PDAF::Sensor& sensor, const PDAF::ISP::PDP::Input& input) {
    m_params.Gen(sensor, input);
    PDPSetParams(m_params, 0, 0);
}

void CPDPDrvFennel::PDPSetParams(const PDAF::ISP::PDP& params, int dx, int dy) {
    static_assert(sizeof m_block.tables == sizeof m_params.table &&
                  sizeof m_block.settings == sizeof m_params.p &&
                  sizeof m_block.settings2 == sizeof m_params.q &&
                  sizeof m_block.positions == sizeof m_params.window &&
                  sizeof m_block.settings3 == sizeof m_params.t);
    m_block.control = params.control;
    std::memcpy(m_block.settings, params.p.data(), sizeof m_block.settings);
    std::memcpy(m_block.tables, params.table.data(), sizeof m_block.tables);
    std::memcpy(m_block.settings2, params.q.data(), sizeof m_block.settings2);
    std::memcpy(m_block.firstList, params.a.data(), sizeof m_block.firstList);
    std::memcpy(m_block.positions, params.window.data(), sizeof m_block.positions);
    std::memcpy(m_block.thirdList, params.b.data(), sizeof m_block.thirdList);
    std::memcpy(m_block.settings3, params.t.data(), sizeof m_block.settings3);
    PDPSetParams(m_block, dx, dy);
}

void CPDPDrvFennel::PDPSetParams(const sPDPParameterBlock& block, int dx, int dy) {
    m_registers.Write(kControl, block.control);
    for (uint32_t i = 0; i < sPDPParameterBlock::kWindows; i++) {
        m_registers.Write(Register32{kFirstList + 4 * i}, block.firstList[i]);
        const Register32 position{kPositions + 4 * i};
        const uint32_t p = block.positions[i];
        uint64_t word = m_registers.Read(position);
        word = kX.Replace(word, kX.Get(p + static_cast<uint32_t>(dx)));
        word = kY.Replace(word, kY.Get(p + static_cast<uint32_t>(dy) * 65536u));
        m_registers.Write(position, static_cast<uint32_t>(word));
        m_registers.Write(Register32{kThirdList + 4 * i}, block.thirdList[i]);
    }
    for (uint32_t i = 0; i < 4; i++) {
        m_registers.Write(Register32{kSettings + 4 * i}, block.settings[i]);
    }
    for (uint32_t i = 0; i < 2; i++) {
        m_registers.Write(Register32{kSettings2 + 4 * i}, block.settings2[i]);
    }
    for (uint32_t i = 0; i < 3; i++) {
        m_registers.Write(Register32{kSettings3 + 4 * i}, block.settings3[i]);
    }
    for (uint32_t t = 0; t < 4; t++) {
        m_registers.Write(kTableIndex, kTableStride * t);
        for (uint32_t v : block.tables[t]) {
            m_registers.Write(kTableData, v);
        }
    }
}

void CPDPDrvFennel::PDPSetBlackLevel(int16_t level) {
    m_registers.Modify(kNegatedLevel, kLevel, static_cast<uint32_t>(-int32_t{level}));
    m_registers.Modify(kBlackLevel, kLevel, static_cast<uint32_t>(int32_t{level}));
}
