// The receive PHY lanes of a link: set-up for its rate, the equaliser of each lane, and the
// coefficients that an adaptive equaliser settled on.

#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"

#include "camera/drivers/LPDP/data/phy_fennel.h"

#include <iterator>
#include "camera/bases/driver_board.h"

#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

namespace {

// One step of the link-rate table: `upperMHz` is inclusive, so a row covers the rates above the
// previous row's limit up to its own.
struct sRateRow {
    uint32_t upperMHz;
    uint32_t code;
};
// The limits must stay in ascending order because the search takes the first row that fits. The
// codes do not rise with the rate: 2000 MHz gives 6, 2001 MHz gives 5 and 2650 MHz gives 6 again.
constexpr sRateRow kRates[] = {
    {760, 7},  {870, 6},  {1100, 7}, {1300, 6}, {1400, 5}, {1700, 7}, {2000, 6},  {2400, 5},
    {2650, 6}, {3250, 7}, {3900, 6}, {4500, 7}, {4800, 5}, {5400, 6}, {10000, 5},
};

constexpr uint32_t kAckStatus = 1u << 24;

// Neighbouring settings differ in one bit after this coding. For example 10 (1010) becomes 1010 ^
// 0101 = 15, and 12 (1100) becomes 1100 ^ 0110 = 10.
uint32_t Gray(uint32_t v) {
    return v ^ (v >> 1);
}

// Lane lists can hold entries that are not lanes, so the loops below filter with this before they
// compute an address or a shift from the number.
bool IsLane(int lane) {
    return lane >= 0 && lane < static_cast<int>(kLPDPLaneCount);
}

// A row whose value is worked out at run time: the row's own bits and `value`.
sPhyWrite With(const sPhyWrite& row, uint32_t value) {
    // `value` must lie inside the row's mask, because PhyWriteApply ORs it in without masking it.
    return {row.offset, row.mask, row.value | value};
}
sPhyWrite Whole(uint32_t offset, uint32_t value) {
    return {offset, kPhyWholeWord, value};
}

// VM mode 0 is left out on purpose of the callers: DPRX_PHY_Tunables handles it separately, while
// PHYCheckEqualizationBypass refuses it.
bool KnownVmMode(uint32_t vm) {
    return vm == 1 || vm == 2 || vm == 3 || vm == 5 || vm == 7;
}

}  // namespace

// `*code` is written only on success, so a caller must look at the result first.
bool CLPDPFennel::LinkRateCode(uint64_t mhz, uint32_t* code) {
    for (const sRateRow& r : kRates) {
        if (r.upperMHz >= mhz) {
            *code = r.code;
            return true;
        }
    }
    return false;
}

// The passes over the lanes are separate so that every lane has finished one step before any lane
// starts the next. An error returns at once and undoes nothing: the routing words and control bits
// written so far stay as they are.
int CLPDPFennel::PHYLaneConfig(const LPDPLanes& lanes, int auxLane, int link, uint64_t rateHz) {
    uint32_t map = 0;
    // Each position of the link takes one byte, lowest first: lanes 4 and 5 in the first two
    // positions give 0x0504.
    for (int i = 0; i < 4; i++) {
        if (IsLane(lanes[i])) {
            map |= static_cast<uint32_t>(lanes[i] & 0xF) << (8 * i);
        }
    }
    Put(Routing() + 4ull * link, map);
    for (int lane : lanes) {
        if (IsLane(lane)) {
            const uint64_t owner = Routing() + (lane < 8 ? 0x02C : 0x030);
            // Each lane has a four-bit slot whose low three bits name its link, eight lanes to a
            // word. Lane 9 on link 2 puts 2 in bits 4-6 of the word at 0x030. The read keeps the
            // links of the other lanes.
            Put(owner,
                static_cast<uint32_t>(Field{4u * (lane % 8), 3}.Replace(Get(owner), link & 7)));
        }
    }
    for (int lane : lanes) {
        if (IsLane(lane)) {
            // Bit 0 of the control word stays clear while the rate is programmed and is set again
            // below, after which the lane is expected to acknowledge.
            Change(LaneControl() + LaneWords(lane).control, 1, 0);
        }
    }
    // The division drops fractions of a megahertz, so 5,400,999,999 Hz is still looked up as 5400.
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
        // Codes 5, 6 and 7 become 1, 3 and 5. For code 6, 2 x 6 + 6 = 18, which & 0xE leaves 2,
        // and bit 0 makes it 3.
        const sPhyWrite rate[] = {Whole(lpdp_phy_fennel::kRateCode, ((2 * code + 6) & 0xE) | 1)};
        PhyApply(phy, rate);
        PhyApply(phy, lpdp_phy_fennel::kRateCodeFollow);
    }
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        PhyApply(LanePhy(lane), lpdp_phy_fennel::kRateLane);
    }
    for (int lane : lanes) {
        if (IsLane(lane)) {
            // All lanes are released before the first wait, so they settle side by side rather
            // than one after another.
            Change(LaneControl() + LaneWords(lane).control, 0, 1);
        }
    }
    KS_delay(0, 1);
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        bool acknowledged = false;
        // The poll limit applies to each lane anew. A lane that has already acknowledged costs no
        // delay, and the first one that never does ends the whole set-up.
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
        PhyApply(LanePhy(auxLane), lpdp_phy_fennel::kAuxLane);
    }
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        using lpdp_phy_fennel::kLaneReset;
        // All three writes derive from this single read. A word that held 4 goes through 7, 2 and
        // 3, and the bits above bit 2 keep their value throughout.
        const uint32_t v = Get(phy + kLaneReset);
        const sPhyWrite reset[] = {Whole(kLaneReset, v | 3), Whole(kLaneReset, (v | 3) & ~5u),
                                   Whole(kLaneReset, (v & ~4u) | 3)};
        PhyApply(phy, reset);
        PhyApply(phy, lpdp_phy_fennel::kLaneRun);
        Put(LaneControl() + LaneWords(lane).interrupt, 0x3C);
    }
    return 0;
}

// Applies the stored settings `m_eq` to each valid lane. Mode 0 sets the continuous-time equaliser
// and the taps by hand, mode 1 adapts from the fixed setting, mode 2 goes by VM mode, and mode 3
// sets the continuous-time equaliser without touching the taps.
void CLPDPFennel::DPRX_PHY_Tunables(const LPDPLanes& lanes) {
    namespace phy_rows = lpdp_phy_fennel;
    // With p1 = 10 and p2 = 12 this is 15 | 10 << 13 = 0x1400F; kCtleFixed then adds its own bits
    // to give 0x3401F.
    const auto ctle = static_cast<uint32_t>(phy_rows::kCtleP1.Put(Gray(m_eq.p1)) |
                                            phy_rows::kCtleP2.Put(Gray(m_eq.p2)));
    auto fixed = [&](int lane) {
        const sPhyWrite row[] = {With(phy_rows::kCtleFixed, ctle)};
        PhyApply(LanePhy(lane), row);
    };
    // The operation is written last, once the start row and the shared settings are in place.
    auto adapt = [&](int lane) {
        PhyApply(LanePhy(lane), phy_rows::kAdaptStart);
        lpdprx_lane_eq_common_settings(lane);
        const sPhyWrite run[] = {Whole(phy_rows::kAdaptOperation, phy_rows::kAdaptRun)};
        PhyApply(LanePhy(lane), run);
    };
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        switch (m_eq.mode) {
        case 0: {
            fixed(lane);
            const sPhyWrite taps[] = {With(
                phy_rows::kTapsFixed, static_cast<uint32_t>(phy_rows::kTapP3.Put(Gray(m_eq.p3)) |
                                                            phy_rows::kTapP4.Put(Gray(m_eq.p4)) |
                                                            phy_rows::kTapP5.Put(Gray(m_eq.p5))))};
            PhyApply(phy, taps);
            break;
        }
        case 1:
            fixed(lane);
            adapt(lane);
            break;
        case 2:
            switch (m_eq.vmMode) {
            // kCtleAlone has a narrower mask than kCtleFixed, so bits 4 and 17 of the register
            // keep what they held.
            case 0: {
                const sPhyWrite row[] = {With(phy_rows::kCtleAlone, ctle)};
                PhyApply(phy, row);
                break;
            }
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
        // A mode above 3 still gets a working set-up, the default equaliser setting plus
        // adaptation, and is logged after the loop.
        default:
            PhyApply(phy, phy_rows::kCtleDefault);
            adapt(lane);
            break;
        }
    }
    // Checked outside the loop so that a bad setting is logged once per call and not once per
    // lane. An unknown VM mode has written nothing to the lanes.
    if (m_eq.mode == 2 && m_eq.vmMode != 0 && !KnownVmMode(m_eq.vmMode)) {
        KFX_ERROR("Invalid ADAPT DFE VM mode %u\n", m_eq.vmMode);
    } else if (m_eq.mode > 3) {
        KFX_ERROR("Invalid LPDP equilization mode  %d\n", static_cast<int>(m_eq.mode));
    }
}

// Being virtual, this is the hook through which a derived class changes the settings of both
// `adapt` and the VM modes. Row order matters, since registers such as 0x600 and 0x648 appear more
// than once.
void CLPDPFennel::lpdprx_lane_eq_common_settings(int lane) {
    PhyApply(LanePhy(lane), lpdp_phy_fennel::kEqualizerCommon);
}

// Common path of the VM modes: shared settings first, then the operation code. Unlike `adapt`, it
// does not apply kAdaptStart.
void CLPDPFennel::VmOperation(int lane, uint32_t code) {
    lpdprx_lane_eq_common_settings(lane);
    const sPhyWrite operation[] = {Whole(lpdp_phy_fennel::kAdaptOperation, code)};
    PhyApply(LanePhy(lane), operation);
}

void CLPDPFennel::lpdprx_lane_eq_vm1_cva_dfe(int lane) {
    VmOperation(lane, lpdp_phy_fennel::kVm1CvaDfe);
}
void CLPDPFennel::lpdprx_lane_eq_vm2_pca_dfe(int lane) {
    VmOperation(lane, lpdp_phy_fennel::kVm2PcaDfe);
}
// The operation code equals kAdaptRun, so this differs from mode 1 only in leaving out the fixed
// equaliser setting and kAdaptStart.
void CLPDPFennel::lpdprx_lane_eq_vm3_dfe(int lane) {
    VmOperation(lane, lpdp_phy_fennel::kVm3Dfe);
}
void CLPDPFennel::lpdprx_lane_eq_vm7_cha_dfe(int lane) {
    VmOperation(lane, lpdp_phy_fennel::kVm7ChaDfe);
}
void CLPDPFennel::lpdprx_lane_eq_vm5_pca_dfe_cva(int lane) {
    VmOperation(lane, lpdp_phy_fennel::kVm5PcaDfeCva);
}

// Results are stored by lane number, not by position in the list, and lanes outside the list keep
// their earlier coefficients.
void CLPDPFennel::ReadAdaptationEqualizationCoefficients(const LPDPLanes& lanes) {
    for (int lane : lanes) {
        if (!IsLane(lane)) {
            continue;
        }
        const uint64_t phy = LanePhy(lane);
        // Bit 6 is set before the latch pulse and is still set on return.
        Change(LaneControl() + LaneWords(lane).control, 0, 1u << 6);
        PhyApply(phy, lpdp_phy_fennel::kCoefficientsLatch);
        KS_delay(0, 1);
        // Offset 0x694 is both the latch register and the first coefficient word, so the pulse has
        // to end before the words are read.
        PhyApply(phy, lpdp_phy_fennel::kCoefficientsRelease);
        uint32_t words[std::size(lpdp_phy_fennel::kCoefficientWords)];
        for (size_t i = 0; i < std::size(words); i++) {
            words[i] = Get(phy + lpdp_phy_fennel::kCoefficientWords[i]);
        }
        // The loop below indexes m_coefficients by table row, so the two must have the same
        // length.
        static_assert(std::size(lpdp_phy_fennel::kCoefficients) ==
                      std::tuple_size_v<LPDPCoefficients>);
        for (size_t k = 0; k < std::size(lpdp_phy_fennel::kCoefficients); k++) {
            const lpdp_phy_fennel::sPhyField& c = lpdp_phy_fennel::kCoefficients[k];
            m_coefficients[k][lane] = static_cast<uint32_t>(c.field.Get(words[c.word]));
        }
    }
}

// Only stores the settings; the lanes change when DPRX_PHY_Tunables next runs.
void CLPDPFennel::PHYAdaptiveEqualization(const sLPDPEqualization& settings) {
    m_eq = settings;
    m_adaptive = true;
    m_fromBoard = false;
}

void CLPDPFennel::PHYCheckEqualizationBypass(int channel) {
    const sConnectivity* c = nullptr;
    // The sign test comes before the cast, which would turn a negative channel into a huge index.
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
            // This sets bit 28 of register 0x200, which kEqualizerCommon clears, so applying the
            // shared settings afterwards ends the bypass.
            PhyApply(LanePhy(lane), lpdp_phy_fennel::kEqualizationBypass);
        }
    }
}
