// The receive PHY lanes of a link: set-up for its rate, the equaliser of each lane, and the
// coefficients that an adaptive equaliser settled on.

#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"

#include "camera/drivers/LPDP/data/phy_fennel.h"

#include "camera/bases/driver_board.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

namespace {

struct sRateRow {
    uint32_t upperMHz;
    uint32_t code;
};
constexpr sRateRow kRates[] = {
    {760, 7},  {870, 6},  {1100, 7}, {1300, 6}, {1400, 5}, {1700, 7}, {2000, 6},  {2400, 5},
    {2650, 6}, {3250, 7}, {3900, 6}, {4500, 7}, {4800, 5}, {5400, 6}, {10000, 5},
};

constexpr uint32_t kAckStatus = 1u << 24;

uint32_t Gray(uint32_t v) {
    return v ^ (v >> 1);
}

bool IsLane(int lane) {
    return lane >= 0 && lane < static_cast<int>(kLPDPLaneCount);
}

bool KnownVmMode(uint32_t vm) {
    return vm == 1 || vm == 2 || vm == 3 || vm == 5 || vm == 7;
}

}  // namespace

bool CLPDPFennel::LinkRateCode(uint64_t mhz, uint32_t* code) {
    for (const sRateRow& r : kRates) {
        if (r.upperMHz >= mhz) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

int CLPDPFennel::PHYLaneConfig(const LPDPLanes& lanes, int auxLane, int link, uint64_t rateHz) {
    uint32_t map = 0;
    for (int i = 0; i < 4; i++) {
        if (IsLane(lanes[i])) {
            map |= static_cast<uint32_t>(lanes[i] & 0xF) << (8 * i);
        }
    }
    Put(Routing() + 4ull * link, map);
    for (int lane : lanes) {
        if (IsLane(lane)) {
            const uint64_t owner = Routing() + (lane < 8 ? 0x02C : 0x030);
            Put(owner,
                static_cast<uint32_t>(Field{4u * (lane % 8), 3}.Replace(Get(owner), link & 7)));
        }
    }
    for (int lane : lanes) {
        if (IsLane(lane)) {
            Change(LaneControl() + LaneWords(lane).control, 1, 0);
        }
    }
    const uint64_t mhz = rateHz / 1'000'000;
    uint32_t code = 0;
    if (!LinkRateCode(mhz, &code)) {
        KFX_ERROR("%s: %d MHz: out of range\n", Name(), static_cast<int>(mhz));
        return kRateOutOfRange;
    }
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        Put(phy + 0x004, ((2 * code + 6) & 0xE) | 1);
        Change(phy + 0x254, 0, 0x3C);
    }
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        PhyApply(LanePhy(lane), lpdp_phy_fennel::kRateLane);
    }
    for (int lane : lanes) {
        if (IsLane(lane)) {
            Change(LaneControl() + LaneWords(lane).control, 0, 1);
        }
    }
    KS_delay(0, 1);
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        bool acknowledged = false;
        for (uint32_t poll = 0; poll < kPolls && !acknowledged; poll++) {
            acknowledged = (Get(LaneControl() + LaneWords(lane).status) & kAckStatus) != 0;
            if (!acknowledged) {
                KS_delay(0, 1);
            }
        }
        if (!acknowledged) {
            KFX_ERROR("%s: IRQ ACK_STS not triggered on time", Name());
            return kLaneTimeout;
        }
    }
    if (auxLane != kLPDPNoAuxLane && IsLane(auxLane)) {
        Put(LanePhy(auxLane) + 0x00C, (Get(LanePhy(auxLane) + 0x00C) & 0xFFF9FFFF) | 0x40001);
    }
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        const uint32_t v = Get(phy + 0x040);
        Put(phy + 0x040, v | 3);
        Put(phy + 0x040, (v | 3) & ~5u);
        Put(phy + 0x040, (v & ~4u) | 3);
        Put(phy + 0x284, static_cast<uint32_t>(Field{12, 3}.Replace(Get(phy + 0x284), 1)));
        Put(LaneControl() + LaneWords(lane).interrupt, 0x3C);
    }
    return 0;
}

void CLPDPFennel::DPRX_PHY_Tunables(const LPDPLanes& lanes) {
    const uint32_t ctle = (Gray(m_eq.p1) & 0xF) | (Gray(m_eq.p2) & 0xF) << 13;
    auto fixed = [&](int lane) {
        const uint64_t phy = LanePhy(lane);
        Put(phy + 0x404, (Get(phy + 0x404) & 0xFFFC1FE0) | ctle | 0x20010);
    };
    auto adapt = [&](int lane) {
        const uint64_t phy = LanePhy(lane);
        Change(phy + 0x23C, 0, 0x60000000);
        lpdprx_lane_eq_common_settings(lane);
        Put(phy + 0x640, 2);
    };
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        switch (m_eq.mode) {
        case 0:
            fixed(lane);
            Put(phy + 0x420, (Get(phy + 0x420) & 0xFF030303) | (Gray(m_eq.p3) & 0x1F) << 2 |
                                 (Gray(m_eq.p4) & 0x1F) << 10 | (Gray(m_eq.p5) & 0x1F) << 18 |
                                 0x808080);
            break;
        case 1:
            fixed(lane);
            adapt(lane);
            break;
        case 2:
            switch (m_eq.vmMode) {
            case 0:
                Put(phy + 0x404, (Get(phy + 0x404) & 0xFFFE1FF0) | ctle);
                break;
            case 1:
                lpdprx_lane_eq_vm1_cva_dfe(lane);
                break;
            case 2:
                lpdprx_lane_eq_vm2_pca_dfe(lane);
                break;
            case 3:
                lpdprx_lane_eq_vm3_dfe(lane);
                break;
            case 5:
                lpdprx_lane_eq_vm5_pca_dfe_cva(lane);
                break;
            case 7:
                lpdprx_lane_eq_vm7_cha_dfe(lane);
                break;
            default:
                break;
            }
            break;
        case 3:
            fixed(lane);
            break;
        default:
            Put(phy + 0x404, (Get(phy + 0x404) & 0xFFFE1FF0) | 0x1200A);
            adapt(lane);
            break;
        }
    }
    if (m_eq.mode == 2 && m_eq.vmMode != 0 && !KnownVmMode(m_eq.vmMode)) {
        KFX_ERROR("Invalid ADAPT DFE VM mode %u\n", m_eq.vmMode);
    } else if (m_eq.mode > 3) {
        KFX_ERROR("Invalid LPDP equilization mode  %d\n", static_cast<int>(m_eq.mode));
    }
}

void CLPDPFennel::lpdprx_lane_eq_common_settings(int lane) {
    PhyApply(LanePhy(lane), lpdp_phy_fennel::kEqualizerCommon);
}

void CLPDPFennel::VmOperation(int lane, uint32_t code) {
    lpdprx_lane_eq_common_settings(lane);
    Put(LanePhy(lane) + 0x640, code);
}

void CLPDPFennel::lpdprx_lane_eq_vm1_cva_dfe(int lane) {
    VmOperation(lane, 33);
}
void CLPDPFennel::lpdprx_lane_eq_vm2_pca_dfe(int lane) {
    VmOperation(lane, 36);
}
void CLPDPFennel::lpdprx_lane_eq_vm3_dfe(int lane) {
    VmOperation(lane, 2);
}
void CLPDPFennel::lpdprx_lane_eq_vm7_cha_dfe(int lane) {
    VmOperation(lane, 35);
}
void CLPDPFennel::lpdprx_lane_eq_vm5_pca_dfe_cva(int lane) {
    VmOperation(lane, 292);
}

void CLPDPFennel::ReadAdaptationEqualizationCoefficients(const LPDPLanes& lanes) {
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        Change(LaneControl() + LaneWords(lane).control, 0, 1u << 6);
        Put(phy + 0x694, 1);
        KS_delay(0, 1);
        Put(phy + 0x694, 0);
        const uint32_t a = Get(phy + 0x694), b = Get(phy + 0x698);
        m_coefficients[0][lane] = (a >> 8) & 0xF;
        m_coefficients[1][lane] = (a >> 12) & 0xF;
        m_coefficients[2][lane] = b & 0x3F;
        m_coefficients[3][lane] = (b >> 6) & 0x1F;
        m_coefficients[4][lane] = (b >> 11) & 0xF;
        m_coefficients[5][lane] = (b >> 15) & 0xF;
    }
}

void CLPDPFennel::PHYAdaptiveEqualization(const sLPDPEqualization& settings) {
    m_eq = settings;
    m_adaptive = true;
    m_fromBoard = false;
}

void CLPDPFennel::PHYCheckEqualizationBypass(int channel) {
    const sConnectivity* c = nullptr;
    if (channel >= 0 && CDriverBoardView::vcList != nullptr &&
        static_cast<size_t>(channel) < CDriverBoardView::totVCs) {
        c = &CDriverBoardView::vcList[channel].connectivity;
    }
    if (c == nullptr) {
        KFX_ERROR("%s: Could not find channel %i mapping\n", Name(), channel);
        return;
    }
    if (m_eq.mode == 2 && !KnownVmMode(m_eq.vmMode)) {
        KFX_ERROR("%s: Invalid ADAPT DFE VM mode %u\n", Name(), m_eq.vmMode);
        return;
    }
    if (m_eq.mode > 3 || m_eq.mode == 0) {
        KFX_ERROR("%s: Invalid LPDP equilization mode  %d\n", Name(), static_cast<int>(m_eq.mode));
    }
    for (int lane : c->lanes) {
        if (IsLane(lane)) {
            Change(LanePhy(lane) + 0x200, 0, 1u << 28);
        }
    }
}
