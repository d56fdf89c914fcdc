/*
 * Powers the receiver's PHY groups and lanes, brings a channel's link up on them and steers
 * side-band data to its output ports, guided by the board's record of the channel. LinkTraining is
 * the main path: it powers the lanes, selects the back end and AUX routing, configures the lanes
 * at the chosen rate, then resets the link and programs the back end. m_groupCount joins the power
 * calls: a group starts with its first user and stops with its last, so each successful power-on
 * needs one power-off. The stream size and the trims are only stored beforehand and reach the
 * registers during training.
 */
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"

#include "camera/drivers/LPDP/data/phy_fennel.h"

#include "camera/bases/driver_board.h"
#include "camera/drivers/FE/Fennel/CSideBandDrvFennel.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/rtxc.h"

namespace {

constexpr uint32_t kGroupStart = 0x200000;  // a group's power-control word at rest
constexpr uint32_t kGroupPowerOn = 1u << 0;
constexpr uint32_t kGroupRunning = 1u << 8;
constexpr uint32_t kGroupResetDone = 1u << 21;

constexpr uint32_t kLaneOn = 1u << 0;
constexpr uint32_t kLaneNoAux = 1u << 17;
constexpr uint32_t kLaneHold = 1u << 22;

// The board's record of a channel; null for a channel it does not have.
const sConnectivity* Record(int channel) {
    // The sign is tested before the cast to size_t, so only a non-negative channel is compared
    // with the board's count. Callers turn a null record into an error, a zero or no action.
    if (channel < 0 || CDriverBoardView::vcList == nullptr ||
        static_cast<size_t>(channel) >= CDriverBoardView::totVCs) {
        return nullptr;
    }
    return &CDriverBoardView::vcList[channel].connectivity;
}

// Tests only for the marker that means no AUX lane. Used is stricter, refusing kNotWired and
// out-of-range numbers too, and LinkTraining asks it before it writes to the AUX lane's own
// registers.
bool HasAux(const sConnectivity& c) {
    return c.AUX != kLPDPNoAuxLane;
}

}  // namespace

CLPDPFennel::CLPDPFennel(const char* name, CObject* parent, uint64_t registerBase)
    : CLPDP(name, parent, RegisterBlock(registerBase)) {
    char child[64];
    for (uint32_t p = 0; p < kLinks; p++) {
        m_sbIn[p] =
            new CSideBandInDrvFennel(NameAppend(child, "SideBandIn", static_cast<int>(p)), this, p);
        m_sbOut[p] = new CSideBandOutDrvFennel(
            NameAppend(child, "SideBandOut", static_cast<int>(p)), this, p);
    }
    // Comes last because Reset calls into the side-band ports, which must all exist by then.
    Reset();
}

CLPDPFennel::~CLPDPFennel() {
    for (uint32_t p = 0; p < kLinks; p++) {
        delete m_sbOut[p];
        delete m_sbIn[p];
    }
}

// Drops the overrides, so that the next training takes equaliser and rate from the board again.
// The group counts go to zero without a write to the power words; the next PowerOn therefore
// starts its groups from rest. The trims and the stream size are kept.
int CLPDPFennel::Reset() {
    m_eq = sLPDPEqualization{};
    m_adaptive = false;
    m_fromBoard = true;
    for (uint32_t p = 0; p < kLinks; p++) {
        m_sbIn[p]->Reset();
        m_sbOut[p]->Reset();
    }
    for (int lane = 0; lane < static_cast<int>(kLPDPLaneCount); lane++) {
        DPRX_PHY_ErrorCounterEnable(lane);
        DPRX_PHY_ErrorCounterReset(lane);
    }
    m_rateOverride = 0;
    m_groupCount = {};
    return 0;
}

// ---- Registers ----------------------------------------------------------------------------------

uint32_t CLPDPFennel::Get(uint64_t address) const {
    return RegisterBlock(address).Read(Register32{0});
}

void CLPDPFennel::Put(uint64_t address, uint32_t value) const {
    RegisterBlock(address).Write(Register32{0}, value);
}

// Clears before it sets, so a bit given in both masks ends up set. A field is replaced by passing
// its whole mask and the new value: Change(a, 0xF, 7) turns 0x1B into 0x17. The read and the write
// are separate accesses.
void CLPDPFennel::Change(uint64_t address, uint32_t clear, uint32_t set) const {
    Put(address, (Get(address) & ~clear) | set);
}

uint32_t CLPDPFennel::LaneStatusGet(int link) {
    if (link < 0 || link >= static_cast<int>(kLinks)) {
        return 0;
    }
    return RegisterBlock(kBase + PartAOffset(link)).Read(Register32{kLaneStatus01});
}

// Applies the writes in list order. An entry that covers the whole word is written without a read;
// the others are merged into the register's present value, so bits outside their mask survive.
void CLPDPFennel::PhyApply(uint64_t phy, std::span<const sPhyWrite> list) const {
    for (const sPhyWrite& write : list) {
        const uint64_t address = phy + write.offset;
        Put(address,
            write.mask == kPhyWholeWord ? write.value : PhyWriteApply(write, Get(address)));
    }
}

// The three register offsets of a lane, which do not follow one formula over the whole range. Lane
// 4 gives 0x10, 0x24 and 0x40, lane 5 has a triple of its own, lane 6 gives 0x90, 0x94 and 0x98,
// and lane 8 gives 0xC0, 0xD0 and 0xE0. The caller must check the lane number first.
CLPDPFennel::sLaneWords CLPDPFennel::LaneWords(unsigned n) {
    if (n <= 4) {
        return {4ull * n, 0x14 + 4ull * n, 0x30 + 4ull * n};
    }
    if (n == 5) {
        return {0x60, 0x64, 0x68};
    }
    if (n <= 7) {
        return {0x48 + 12ull * n, 0x4C + 12ull * n, 0x50 + 12ull * n};
    }
    return {0xC0 + 4ull * (n - 8), 0xD0 + 4ull * (n - 8), 0xE0 + 4ull * (n - 8)};
}

// The lanes' PHY blocks are 0x800 apart with a gap between lanes 5 and 6: lane 5 is at Top() +
// 0x14B800 and lane 6 at Top() + 0x14D000. The split matches the one between the groups.
uint64_t CLPDPFennel::LanePhy(unsigned n) const {
    return n < 6 ? Top() + 0x149000 + 0x800ull * n : Top() + 0x14D000 + 0x800ull * (n - 6);
}

// The two markers for an absent lane are normal board data and give false silently; any other
// number outside the lane range is logged as an error. The aux flag only picks the message.
bool CLPDPFennel::Used(int lane, bool aux) const {
    if (lane == kNotWired || lane == kLPDPNoAuxLane) {
        return false;
    }
    if (lane < 0 || lane >= static_cast<int>(kLPDPLaneCount)) {
        if (aux) {
            KFX_ERROR("%s: %s Unexpected AUX index %i!!!\n", Name(), __func__, lane);
        } else {
            KFX_ERROR("%s: %s Unexpected lane index %i!!!\n", Name(), __func__, lane);
        }
        return false;
    }
    return true;
}

// Bit 0 stands for the group of lanes 0 to 5, bit 1 for the rest. Lanes 4 and 7 together give 3,
// so a channel can hold both groups, and its AUX lane counts like a data lane.
uint32_t CLPDPFennel::Groups(const sConnectivity& c) const {
    uint32_t groups = 0;
    for (int lane : c.lanes) {
        if (Used(lane, false)) {
            groups |= lane < 6 ? 1u : 2u;
        }
    }
    if (Used(c.AUX, true)) {
        groups |= c.AUX < 6 ? 1u : 2u;
    }
    return groups;
}

// ---- Power --------------------------------------------------------------------------------------

int CLPDPFennel::PowerOnOff(bool on, int channel) {
    const sConnectivity* c = Record(channel);
    if (c == nullptr) {
        KFX_ERROR("%s: no channel %d\n", Name(), channel);
        return 1;
    }
    if (on) {
        return PowerOn(*c);
    }
    PowerOff(*c);
    return 0;
}

void CLPDPFennel::GroupStop(unsigned group) {
    Put(GroupPower(group), kGroupStart);
}

// Undoes one PowerOn. The order matters: coefficients are read first, then the lanes go off, and
// only then does a group without users stop. With both counts at zero it does nothing.
void CLPDPFennel::PowerOff(const sConnectivity& c) {
    if (m_groupCount[0] < 1 && m_groupCount[1] < 1) {
        return;
    }
    // Must precede the lane switch-off below, since the coefficients are to be those of the lanes
    // while they still run.
    if (m_adaptive) {
        ReadAdaptationEqualizationCoefficients(c.lanes);
    }
    const uint32_t groups = Groups(c);
    for (unsigned g = 0; g < kPhyGroupCount; g++) {
        // The test against zero keeps the unsigned reading of a count from ever passing below its
        // floor when a group is already idle.
        if ((groups >> g & 1) && m_groupCount[g] > 0) {
            m_groupCount[g]--;
        }
    }
    for (int lane : c.lanes) {
        if (lane >= 0 && lane < static_cast<int>(kLPDPLaneCount)) {
            Change(LaneControl() + LaneWords(lane).control, kLaneOn, 1u << 10 | kLaneNoAux);
        }
    }
    for (unsigned g = 0; g < kPhyGroupCount; g++) {
        if ((groups >> g & 1) && m_groupCount[g] == 0) {
            GroupStop(g);
        }
    }
}

// Takes a share in each group the channel needs and starts those that had no user. With counts {1,
// 0} and a channel on both groups, the counts become {2, 1} and started is 2: group 0 keeps
// running untouched and only group 1 goes through the start sequence.
int CLPDPFennel::PowerOn(const sConnectivity& c) {
    const uint32_t groups = Groups(c);
    uint32_t started = 0;
    for (unsigned g = 0; g < kPhyGroupCount; g++) {
        if (groups >> g & 1 && ++m_groupCount[g] == 1) {
            started |= 1u << g;
            Put(GroupPower(g), kGroupStart);
        }
    }
    KS_delay(0, 2);
    // The lanes are held while their group comes up, and the hold is released only after the
    // groups run and the tunables are in. Negative entries are unwired and are passed over.
    for (int lane : c.lanes) {
        if (lane >= 0 && lane < static_cast<int>(kLPDPLaneCount)) {
            Change(LaneControl() + LaneWords(lane).control, kLaneHold | kLaneNoAux,
                   kLaneHold | (HasAux(c) ? 0 : kLaneNoAux));
        }
    }
    uint32_t last[kPhyGroupCount] = {};
    for (unsigned g = 0; g < kPhyGroupCount; g++) {
        if (!(started >> g & 1)) {
            continue;
        }
        Change(GroupPower(g), 0, kGroupPowerOn);
        KS_delay(0, 1);
        bool up = false;
        // Waits only after a failed read, so a group that is ready at once costs no delay here.
        // The last word read is kept, because the running bit is later added to it.
        for (uint32_t poll = 0; poll < kPolls && !up; poll++) {
            last[g] = Get(GroupPower(g));
            up = (last[g] & kGroupResetDone) != 0;
            if (!up) {
                KS_delay(0, 1);
            }
        }
        if (!up) {
            KFX_ERROR(g ? "%s: LPDPRX1 PowerCtrl APB_RESET_N_STS not triggered on time"
                        : "%s: LPDPRX0 PowerCtrl APB_RESET_N_STS not triggered on time",
                      Name());
            // The groups this call started go back to rest, so that a retry starts them again.
            for (unsigned s = 0; s < kPhyGroupCount; s++) {
                if (started >> s & 1) {
                    m_groupCount[s]--;
                    GroupStop(s);
                }
            }
            // Groups that already ran for another channel lose just this call's share and are not
            // stopped. If counts {1, 0} had become {2, 1} and group 1 timed out, they are {1, 0}
            // again.
            for (unsigned s = 0; s < kPhyGroupCount; s++) {
                if ((groups >> s & 1) && !(started >> s & 1) && m_groupCount[s] > 0) {
                    m_groupCount[s]--;
                }
            }
            return kGroupTimeout;
        }
        Change(GroupCommon(g) + 0x008, 0xF, 7);
        // The trim goes into bits 11 to 14; a trim of 8 gives 0x4000. This runs only when a group
        // starts, so a new trim does not reach a group that is already powered.
        Change(GroupCommon(g) + 0x400, 0xFu << 11, (m_iTrim[g] & 0xF) << 11);
        // Replaces two fields and keeps the rest: bits 20 to 23 become 0xC and bits 5 and 6 become
        // 2.
        Put(GroupCommon(g) + 0x40C, (Get(GroupCommon(g) + 0x40C) & 0xFF0FFF9F) | 0xC00040);
    }
    // A separate pass, so no group gets its running bit until every group started by this call has
    // come out of reset and been set up.
    for (unsigned g = 0; g < kPhyGroupCount; g++) {
        if (started >> g & 1) {
            Put(GroupPower(g), last[g] | kGroupPowerOn | kGroupRunning);
        }
    }
    DPRX_PHY_Tunables(c.lanes);
    for (int lane : c.lanes) {
        if (lane < 0 || lane >= static_cast<int>(kLPDPLaneCount)) {
            continue;
        }
        Change(LaneControl() + LaneWords(lane).control, kLaneHold, 0);
        const uint64_t phy = LanePhy(lane);
        PhyApply(phy, lpdp_phy_fennel::kLaneStart);
        PhyApply(phy, HasAux(c) ? std::span<const sPhyWrite>(lpdp_phy_fennel::kLaneStartAux)
                                : lpdp_phy_fennel::kLaneStartNoAux);
    }
    KS_delay(0, 1);
    return 0;
}

// ---- Link training ------------------------------------------------------------------------------

int CLPDPFennel::LinkTraining(int channel) {
    const sConnectivity* c = Record(channel);
    if (c == nullptr) {
        KFX_ERROR("%s: no channel %d\n", Name(), channel);
        return 1;
    }
    // While no override is in force, every training loads these equaliser values afresh from its
    // own channel's record, so channels with different wiring do not inherit each other's.
    if (m_fromBoard) {
        m_eq.mode = c->linkParams.mode;
        m_eq.p1 = c->linkParams.p1;
        m_eq.p2 = c->linkParams.p2;
        m_eq.vmMode = c->linkParams.vmMode;
    }
    // Must be read before the power-on below, which raises the counts.
    const bool nonePowered = m_groupCount[0] == 0 && m_groupCount[1] == 0;
    const int powered = PowerOnOff(true, channel);
    if (powered != 0) {
        KFX_ERROR("%s: LPDP power on failed", Name());
        return powered;
    }
    // With the first powered channel, every link gets 0x3F in its lane-disable word.
    // LinkLanesSetup then writes the mask for the link being trained, and the others keep this
    // value until their own turn.
    if (nonePowered) {
        for (uint32_t k = 0; k < kLinks; k++) {
            Put(PartB(static_cast<int>(k)) + 0x024, 0x3F);
        }
    }
    const int link = c->lpdpPort;
    BackEndLinkSelect(c->lpdpPhy, link);
    if (HasAux(*c)) {
        AuxLaneLinkSelect(c->AUX, link);
    }
    const uint64_t rate = m_rateOverride ? m_rateOverride : c->linkRate;
    const int lanes = PHYLaneConfig(c->lanes, c->AUX, link, rate);
    if (lanes != 0) {
        // A link that did not come up is not left half set up: its lanes go off again.
        PowerOnOff(false, channel);
        return lanes;
    }
    LinkLanesSetup(c->lanes, link);
    // The register takes the rate in steps of 270 Mbit/s, rounded down: 2,700,000,000 gives 10. At
    // 1 Gbit/s or below the register is left alone.
    if (rate > 1'000'000'000) {
        Put(PartA(link) + 0x400, static_cast<uint32_t>(rate / 270'000'000));
    }
    // Without an AUX lane the lane count is written here directly, with bit 7 set: two wired lanes
    // give 0x82. With one, only the AUX lane's PHY is written instead.
    if (!HasAux(*c)) {
        uint32_t used = 0;
        for (int lane : c->lanes) {
            used += lane != kNotWired;
        }
        if (used >= 1 && used <= 4) {
            Put(PartA(link) + 0x404, used | 0x80);
        }
    } else if (Used(c->AUX, true)) {
        Put(LanePhy(c->AUX) + 0x00C, 0x40001);
    }
    LinkReset(link);
    BEProgramming(c->lpdpPhy);
    LinkBackEndEnable(link, c->lpdpPhy);
    Change(PartB(link) + 0x114, 0, 0x22);
    MainLinkProgramming(c->lpdpPhy);
    AlpmConfig(link, true);
    return 0;
}

void CLPDPFennel::sendWR(uint64_t count, const sLPDPLaneConfig* list) {
    for (uint64_t i = 0; i < count; i++) {
        Put(Top() + list[i].offset, list[i].value);
    }
}

// Each back end has a three-bit link number, spaced four bits apart, so back end 2 has its field
// at bit 8. For a back end out of range the word is written back unchanged.
void CLPDPFennel::BackEndLinkSelect(int backEnd, int link) {
    const uint64_t r = Routing() + 0x020;
    uint32_t word = Get(r);
    if (backEnd >= 0 && backEnd < static_cast<int>(kLinks)) {
        word = static_cast<uint32_t>(Field{4u * backEnd, 3}.Replace(word, link & 7));
    }
    Put(r, word);
}

// Lanes 0 to 7 have their fields in the first word and higher lanes in the second: lane 9 is at
// bit 4 of the second. Both words are written back, whichever changed.
void CLPDPFennel::AuxLaneLinkSelect(int auxLane, int link) {
    uint32_t low = Get(Routing() + 0x024), high = Get(Routing() + 0x028);
    if (auxLane >= 0 && auxLane < static_cast<int>(kLPDPLaneCount)) {
        uint32_t& word = auxLane < 8 ? low : high;
        word = static_cast<uint32_t>(Field{4u * (auxLane % 8), 3}.Replace(word, link & 7));
    }
    Put(Routing() + 0x024, low);
    Put(Routing() + 0x028, high);
}

// The first unwired entry decides which lanes are disabled, so wired lanes must come first in the
// list. With entries 0 and 1 wired, the mask is 12, which turns off lanes 2 and 3; with all four
// wired it is 0.
void CLPDPFennel::LinkLanesSetup(const LPDPLanes& lanes, int link) {
    uint32_t disable = 0;
    constexpr uint32_t kMasks[4] = {15, 14, 12, 8};
    for (int i = 0; i < 4; i++) {
        if (lanes[i] == kNotWired) {
            disable = kMasks[i];
            break;
        }
    }
    Put(PartB(link) + 0x024, disable);
    Put(PartB(link) + 0x018, 7);
    Put(PartB(link) + 0x018, 0);
    Put(PartB(link) + 0x11C, 0xFF);
    Put(PartA(link) + 0x408, 0);
    Put(PartA(link) + 0x428, 1);
    Put(PartA(link) + 0x9C0, 1);
}

// Limits the mask to the lanes wired without a gap from the start of the list: with two of them, a
// mask of 0xF is written as 3.
void CLPDPFennel::LinkLaneMaskSet(int link, const LPDPLanes& lanes, int mask) {
    uint32_t leading = 0;
    while (leading < kLPDPLaneCount && lanes[leading] >= 0 &&
           lanes[leading] < static_cast<int>(kLPDPLaneCount)) {
        leading++;
    }
    Put(PartB(link) + 0x064, static_cast<uint32_t>(mask) & ((1u << leading) - 1));
}

void CLPDPFennel::LinkReset(int link) {
    Put(PartB(link) + 0x018, 3);
    Put(PartB(link) + 0x018, 0);
    Put(PartB(link) + 0x118, 0xFF);
    Put(PartA(link) + 0x408, 0);
    Put(PartA(link) + 0x428, 1);
    Put(PartA(link) + 0x9C0, 1);
}

void CLPDPFennel::LinkBackEndEnable(int link, int backEnd) {
    Put(PartB(link) + 0x180, 1u << backEnd);
}

void CLPDPFennel::LinkLaneDefaultsSet(int link) {
    Put(PartA(link) + 0x408, 0x40);
    for (uint32_t r = 0x42C; r <= 0x438; r += 4) {
        Put(PartA(link) + r, 2);
    }
}

void CLPDPFennel::BEProgramming(int backEnd) {
    Put(BackEnd(backEnd) + 0x080, 0);
    Put(BackEnd(backEnd) + 0x084, 0x7F);
    Put(BackEnd(backEnd) + 0x088, 0xFF);
    Put(BackEnd(backEnd) + 0x08C, 3);
}

// Each dimension is split into a high and a low byte: a width of 4032 (0xFC0) is written as 0x0F
// and 0xC0. StreamSizeGet joins them again and keeps 16 bits of each, so larger sizes would not
// read back whole.
void CLPDPFennel::MainLinkProgramming(int backEnd) {
    const uint64_t b = BackEnd(backEnd);
    Put(b + 0x034, 0x10F);
    Put(b + 0x0D0, m_width >> 8);
    Put(b + 0x0D4, m_width & 0xFF);
    Put(b + 0x0D8, m_height >> 8);
    Put(b + 0x0DC, m_height & 0xFF);
    Put(b + 0x0E0, 0x82);
    Put(b + 0x0E4, 0x80);
}

void CLPDPFennel::AlpmConfig(int link, bool enable) {
    Put(PartA(link) + 0x458, enable ? 1 : 0);
}

void CLPDPFennel::ResolSet(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
}

void CLPDPFennel::InterruptEnable(eCLPDPIntSrc sources) {
    Change(Top() + 0x10, 0, sources ? sources : 0xFFFFFFFF);
}

void CLPDPFennel::InterruptDisable(eCLPDPIntSrc sources) {
    Change(Top() + 0x10, sources ? sources : 0xFFFFFFFF, 0);
}

// ---- Lane error counters ------------------------------------------------------------------------

void CLPDPFennel::DPRX_PHY_ErrorCounterEnable(int lane) {
    Put(LanePhy(lane) + 0x040, 3);
}

// Drops bit 0 for one write and raises it again, which leaves the counter enabled as
// DPRX_PHY_ErrorCounterEnable does.
void CLPDPFennel::DPRX_PHY_ErrorCounterReset(int lane) {
    Put(LanePhy(lane) + 0x040, 2);
    Put(LanePhy(lane) + 0x040, 3);
}

// Pulses bit 2 before reading the result, and leaves the counter enabled. Only the low 16 bits are
// the count.
uint32_t CLPDPFennel::DPRX_PHY_ErrorCounterRead(int lane) {
    Put(LanePhy(lane) + 0x040, 7);
    Put(LanePhy(lane) + 0x040, 3);
    return Get(LanePhy(lane) + 0x044) & 0xFFFF;
}

uint32_t CLPDPFennel::ErrorCheck(int channel) {
    const sConnectivity* c = Record(channel);
    if (c == nullptr) {
        return 0;
    }
    uint32_t errors = 0;
    // Sums the data lanes only; the AUX lane's errors are not included. An unknown channel also
    // gives 0, so 0 alone does not prove a working link.
    for (int lane : c->lanes) {
        if (lane >= 0 && lane < static_cast<int>(kLPDPLaneCount)) {
            errors += DPRX_PHY_ErrorCounterRead(lane);
        }
    }
    return errors;
}

bool CLPDPFennel::StreamSizeGet(int channel, uint32_t* width, uint32_t* height) {
    const sConnectivity* c = Record(channel);
    if (c == nullptr || c->lpdpPhy < 0 || c->lpdpPhy >= static_cast<int>(kLinks)) {
        return false;
    }
    // The main-link words hold each dimension as two bytes, high first.
    const uint64_t b = BackEnd(c->lpdpPhy);
    *width = (Get(b + 0x0D0) & 0xFF) << 8 | (Get(b + 0x0D4) & 0xFF);
    *height = (Get(b + 0x0D8) & 0xFF) << 8 | (Get(b + 0x0DC) & 0xFF);
    return true;
}

// ---- Side band ----------------------------------------------------------------------------------

void CLPDPFennel::SidebandDataLinkEnable(bool enable, int inPort, int outPort,
                                         const sSidebandTraffic& traffic) {
    // A port that the board does not give, such as -1, makes the whole call do nothing, so neither
    // end is enabled without the other.
    if (inPort < 0 || inPort >= static_cast<int>(kLinks) || outPort < 0 ||
        outPort >= static_cast<int>(kLinks)) {
        return;
    }
    // The input gets its destination before it is enabled, so that it does not start towards an
    // earlier output.
    m_sbIn[inPort]->Destination(static_cast<eSBDataDestination>(outPort));
    m_sbIn[inPort]->Enable(enable);
    m_sbOut[outPort]->Enable(enable);
    m_sbOut[outPort]->UpdateBandwidth(traffic.bandwidthA, traffic.bandwidthB);
    m_sbOut[outPort]->QChainSet(traffic.qChain);
}

namespace {

int OutputOf(const sConnectivity& c, eImageSensorSideBandDataType type) {
    return type == SIDEBAND_DATA_A ? c.sidebandA : c.sidebandB;
}

}  // namespace

void CLPDPFennel::SidebandDataConfigure(size_t channel, eImageSensorSideBandDataType type,
                                        uint16_t streamId, bool enable,
                                        const sSidebandTraffic& traffic) {
    const sConnectivity* c = Record(static_cast<int>(channel));
    if (c == nullptr || type > SIDEBAND_DATA_B || c->sidebandIn < 0 ||
        c->sidebandIn >= static_cast<int>(kLinks)) {
        return;
    }
    const int out = OutputOf(*c, type);
    // The output type doubles as the selector index, so streams A and B of one input use separate
    // selectors. Only the low byte of the stream number is passed on.
    m_sbIn[c->sidebandIn]->StreamIDSelect(true, static_cast<uint8_t>(type),
                                          static_cast<uint8_t>(streamId & 0xFF),
                                          static_cast<eSBDataDestination>(out));
    SidebandDataLinkEnable(enable, c->sidebandIn, out, traffic);
}

void CLPDPFennel::SidebandDataConfigure(size_t channel, bool enable,
                                        eImageSensorSideBandDataType type,
                                        std::span<const sStreamIDSel> selectors,
                                        const sSidebandTraffic& traffic) {
    const sConnectivity* c = Record(static_cast<int>(channel));
    if (c == nullptr || type > SIDEBAND_DATA_B || c->sidebandIn < 0 ||
        c->sidebandIn >= static_cast<int>(kLinks)) {
        return;
    }
    const int out = OutputOf(*c, type);
    for (const sStreamIDSel& s : selectors) {
        // A selector that is off is still written, with 0xFFFF in place of an output port, so that
        // an earlier route in that slot is replaced.
        const uint32_t destination = s.enable ? static_cast<uint32_t>(out) : 0xFFFF;
        m_sbIn[c->sidebandIn]->StreamIDSelect(true, s.index, s.streamId,
                                              static_cast<eSBDataDestination>(destination));
        InfoOut()("%s: en %d inx %d id %x, dst %x\n", Name(), s.enable, s.index, s.streamId,
                  destination);
    }
    SidebandDataLinkEnable(enable, c->sidebandIn, out, traffic);
}

// Sets the buffer and stream size but starts nothing: SidebandDMAEnable switches the output on,
// and SidebandDataGo acts on the input side.
int CLPDPFennel::SidebandDMAConfig(size_t channel, eImageSensorSideBandDataType type, size_t size,
                                   void* buffer) {
    const sConnectivity* c = Record(static_cast<int>(channel));
    const int out = c ? OutputOf(*c, type) : -1;
    if (out < 0 || out >= static_cast<int>(kLinks)) {
        return -1;
    }
    m_sbOut[out]->OutputDMAConfig(buffer, static_cast<uint32_t>(size));
    m_sbOut[out]->StreamSize(size);
    return out;
}

void CLPDPFennel::SidebandDMAEnable(size_t channel, bool enable,
                                    eImageSensorSideBandDataType type) {
    const sConnectivity* c = Record(static_cast<int>(channel));
    const int out = c ? OutputOf(*c, type) : -1;
    if (out >= 0 && out < static_cast<int>(kLinks)) {
        m_sbOut[out]->OutputDMAEnable(enable);
    }
}

void CLPDPFennel::SidebandDataGo(size_t channel) {
    const sConnectivity* c = Record(static_cast<int>(channel));
    // Needs only the channel's input port, so one call serves both of its output types.
    if (c != nullptr && c->sidebandIn >= 0 && c->sidebandIn < static_cast<int>(kLinks)) {
        m_sbIn[c->sidebandIn]->Go();
    }
}
