// The wiring of each board's camera positions and its multi-camera groups.

#include <array>

#include "camera/board/board.h"
#include "camera/board/boards/boards.h"
#include "camera/board/data/optical_cards.h"

namespace {

using P = eProbeList;

// Both 5,400,000,000 and 7,900,000,000 exceed 4,294,967,295, the largest uint32_t, so the rates
// are held in 64 bits.
constexpr uint64_t kGbit27 = 2'700'000'000;
constexpr uint64_t kGbit54 = 5'400'000'000;
constexpr uint64_t kGbit79 = 7'900'000'000;

// Bundles four numbers of the same type into one braced argument of Row; -1 fills a slot that the
// position does not use.
struct sBuses {
    int32_t sensor, focus, strobeA, strobeB;
};
struct sSideband {
    int32_t in, a, b;
};

// Turns one line of a table into an sConnectivity at compile time. The arguments are positional,
// and sif, mipi, port and phy are neighbours of the same type, so two swapped values still
// compile. Fields that Row does not set, such as extraLanes, keep the defaults of sConnectivity.
constexpr sConnectivity Row(const char* name, sBuses buses, int32_t sif, int32_t mipi, int32_t port,
                            int32_t phy, sSideband sideband, LPDPLanes lanes, uint32_t swap,
                            int32_t aux, eProbeList probes, uint32_t mv, uint64_t rate,
                            sLPDPLinkParams params) {
    sConnectivity row;
    row.sensorBus = buses.sensor;
    row.focusBus = buses.focus;
    row.strobeABus = buses.strobeA;
    row.strobeBBus = buses.strobeB;
    row.SIF = sif;
    row.MIPI = mipi;
    row.lpdpPort = port;
    row.lpdpPhy = phy;
    row.sidebandIn = sideband.in;
    row.sidebandA = sideband.a;
    row.sidebandB = sideband.b;
    row.lanes = lanes;
    row.laneSwapMask = swap;
    row.AUX = aux;
    row.probeList = probes;
    row.outputLevelMv = mv;
    row.linkRate = rate;
    row.linkParams = params;
    row.name = name;
    return row;
}

using SixChannels = std::array<sConnectivity, 6>;
// Shortens LPDPLaneList so that a row stays readable. The order of the arguments matters: some
// variants differ only in it. In the six-position tables, a row with an empty L() also has AUX -1.
constexpr auto L = [](auto... lanes) { return LPDPLaneList(lanes...); };

// V8x.

constexpr SixChannels kV8xProduction{{
    Row("BackWide", {4, 4, 5, 5}, 0, 0, 0, 0, {0, 0, -1}, L(2, 4, 3), 2, 9, P::kV8xWide, 300,
        kGbit79, {1, 15, 12, 7}),
    Row("BackTele", {6, 6, 5, 5}, 1, 0, 1, 1, {1, -1, -1}, L(10, 9, 11), 1, 5, P::kV8xTele, 300,
        kGbit79, {3, 15, 12, 7}),
    Row("FrontRGB", {2, -1, -1, -1}, 2, 0, 2, 2, {2, -1, -1}, L(0, 1), 3, 0, P::kV8xFront, 300,
        kGbit54, {3, 15, 12, 7}),
    Row("FrontIR", {7, -1, 0, 7}, 3, 0, -1, 1, {1, -1, -1}, L(), 0, -1, P::kV8xFinch, 400, kGbit54,
        {1, 12, 10, 7}),
    Row("BackSWide", {5, -1, 5, 5}, 4, 0, 4, 4, {4, -1, -1}, L(7, 6, 5), 7, 2, P::kV8xSuperWide,
        300, kGbit54, {3, 15, 9, 7}),
    Row("BackGannet", {-1, -1, -1, -1}, 3, 0, 4, 3, {3, -1, -1}, L(8), 1, 8, P::kV8xGannet, 350,
        kGbit54, {1, 15, 13, 7}),
}};

// The variants start as a copy of a full table and overwrite only what differs, so an edit to
// kV8xProduction reaches all of them unless they replace that field. The indices are table
// positions: 1 is BackTele, 2 FrontRGB, 4 BackSWide.
constexpr SixChannels V8xSecondPrototype() {
    SixChannels t = kV8xProduction;
    t[1].linkParams = {1, 15, 9, 7};
    t[2].linkParams.mode = 1;
    t[4].linkParams.mode = 1;
    return t;
}

constexpr SixChannels V8xFirstPrototype() {
    SixChannels t = kV8xProduction;
    // BackTele leaves bus 6 for bus 8, and FrontRGB takes over bus 6 below. The two moves belong
    // together: with only one of them, both cameras would sit on bus 6 or neither would.
    t[1].sensorBus = t[1].focusBus = 8;
    t[1].outputLevelMv = 450;
    t[1].linkParams = {1, 15, 9, 7};
    t[2].sensorBus = 6;
    t[2].outputLevelMv = 325;
    t[2].linkParams.mode = 1;
    t[3].strobeABus = 11;
    t[4].linkParams.mode = 1;
    t[5].sensorBus = 9;
    return t;
}

// Serves as a table of its own and as the base of the A and B variants, so a change here shows up
// in all three development tables.
constexpr SixChannels V8xDevelopmentC() {
    SixChannels t = kV8xProduction;
    t[0].linkParams = {1, 15, 13, 7};
    t[1].outputLevelMv = 450;
    t[1].linkParams = {1, 15, 13, 7};
    t[2].outputLevelMv = 325;
    t[2].linkParams = {1, 15, 14, 7};
    t[4].linkParams = {1, 15, 13, 7};
    t[5].sensorBus = 9;
    return t;
}

// Starts from the C table, not from production: BackTele, for instance, keeps the 450 mV level and
// the link parameters set there, and only its buses change.
constexpr SixChannels V8xDevelopmentA() {
    SixChannels t = V8xDevelopmentC();
    t[1].sensorBus = t[1].focusBus = 8;
    t[2].sensorBus = 6;
    t[3].strobeABus = 11;
    t[5].sidebandA = 0;
    t[5].sidebandB = 1;
    return t;
}

constexpr SixChannels V8xDevelopmentB() {
    SixChannels t = V8xDevelopmentC();
    t[0].laneSwapMask = 6;
    t[1].sensorBus = t[1].focusBus = 8;
    // The lane order and the swap mask change as a pair here, from (10, 9, 11) with mask 1 to (11,
    // 10, 9) with mask 7.
    t[1].lanes = L(11, 10, 9);
    t[1].laneSwapMask = 7;
    t[2].sensorBus = 6;
    t[3].strobeBBus = -1;
    t[3].probeList = P::kGeneric;
    t[5].strobeABus = 9;
    // BackGannet moves from SIF, PHY and sideband input 3 to 4, the numbers that BackSWide uses in
    // the same table. In production it shares SIF 3 with FrontIR instead.
    t[5].SIF = 4;
    t[5].lpdpPhy = 4;
    t[5].sidebandIn = 4;
    t[5].sidebandA = 2;
    t[5].laneSwapMask = 0;
    t[5].outputLevelMv = 300;
    return t;
}

// The results are stored in named constants because sChannelTable keeps only a std::span: a span
// over a function's temporary array would dangle once the table had been returned.
constexpr SixChannels kV8xSecondPrototype = V8xSecondPrototype();
constexpr SixChannels kV8xFirstPrototype = V8xFirstPrototype();
constexpr SixChannels kV8xDevelopmentA = V8xDevelopmentA();
constexpr SixChannels kV8xDevelopmentB = V8xDevelopmentB();
constexpr SixChannels kV8xDevelopmentC = V8xDevelopmentC();

// Q352.

constexpr SixChannels kQ352Production{{
    Row("BackWide", {4, 4, 3, 3}, 0, 0, 0, 0, {0, 0, -1}, L(7, 10, 9), 7, 9, P::kQ352Wide, 300,
        kGbit79, {1, 15, 12, 7}),
    Row("BackTele", {-1, -1, -1, -1}, 2, 0, 1, 2, {1, -1, -1}, L(), 0, -1, P::kGeneric, 300,
        kGbit54, {1, 15, 12, 7}),
    Row("FrontRGB", {6, -1, -1, -1}, 2, 0, 2, 2, {1, -1, -1}, L(1, 0), 0, 0, P::kQ352Front, 300,
        kGbit54, {3, 15, 12, 7}),
    Row("FrontIR", {7, -1, 0, 7}, 3, 0, -1, 1, {1, -1, -1}, L(), 3, -1, P::kQ352Finch, 400, kGbit54,
        {1, 12, 10, 7}),
    Row("BackSWide", {5, -1, 3, 3}, 4, 0, 3, 4, {0, -1, -1}, L(3, 4, 5), 7, 2, P::kQ352SuperWide,
        300, kGbit79, {3, 15, 9, 7}),
    Row("BackGannet", {-1, -1, -1, -1}, 1, 1, 4, 1, {1, -1, -1}, L(8), 0, 8, P::kV8xGannet, 300,
        kGbit54, {1, 15, 13, 7}),
}};

// Only the mode of FrontRGB and BackSWide changes; the other link parameters stay as in
// production, unlike assignments elsewhere that replace the whole set.
constexpr SixChannels Q352SecondPrototype() {
    SixChannels t = kQ352Production;
    t[2].linkParams.mode = 1;
    t[4].linkParams.mode = 1;
    return t;
}

constexpr SixChannels Q352FirstPrototype() {
    SixChannels t = kQ352Production;
    // The same three lanes as in production, but listed as 9, 10, 7 instead of 7, 10, 9; the swap
    // mask stays 7.
    t[0].lanes = L(9, 10, 7);
    t[0].outputLevelMv = 450;
    t[2].outputLevelMv = 325;
    t[2].linkParams.mode = 1;
    t[4].linkParams.mode = 1;
    return t;
}

// Here B is the base and A is derived from it, whereas the V8x variants derive A and B from C.
constexpr SixChannels Q352DevelopmentB() {
    SixChannels t = kQ352Production;
    t[0].outputLevelMv = 450;
    t[0].linkParams = {1, 15, 13, 7};
    t[1].linkParams = {1, 15, 13, 7};
    t[2].outputLevelMv = 325;
    t[2].linkParams = {1, 15, 14, 7};
    t[3].probeList = P::kGeneric;
    t[4].linkParams = {1, 15, 13, 7};
    return t;
}

constexpr SixChannels Q352DevelopmentA() {
    SixChannels t = Q352DevelopmentB();
    t[0].lanes = L(9, 10, 7);
    return t;
}

constexpr SixChannels kQ352SecondPrototype = Q352SecondPrototype();
constexpr SixChannels kQ352FirstPrototype = Q352FirstPrototype();
constexpr SixChannels kQ352DevelopmentA = Q352DevelopmentA();
constexpr SixChannels kQ352DevelopmentB = Q352DevelopmentB();

// K512 and V93.

constexpr SixChannels kK512{{
    Row("BackWide", {5, -1, -1, -1}, 0, 0, 0, 0, {0, -1, -1}, L(2, 4, 3), 2, 9, P::kV8xSuperWide,
        450, kGbit79, {1, 15, 12, 7}),
    Row("BackTele", {-1, -1, -1, -1}, 4, 0, 1, 1, {1, -1, -1}, L(), 0, -1, P::kNone, 300, kGbit54,
        {3, 15, 12, 7}),
    Row("ECAML", {2, -1, -1, -1}, 3, 0, -1, 1, {1, -1, -1}, L(), 0, -1, P::kExternal, 400, kGbit54,
        {1, 12, 10, 7}),
    Row("ECAMR", {7, -1, 0, 7}, 3, 0, -1, 1, {1, -1, -1}, L(), 0, -1, P::kExternal, 400, kGbit54,
        {1, 12, 10, 7}),
    Row("BackSWide", {4, -1, -1, -1}, 4, 0, 4, 4, {4, -1, -1}, L(7, 6, 5), 7, 2, P::kV8xSuperWide,
        300, kGbit54, {3, 15, 9, 7}),
    Row("BackGannet", {6, 6, -1, -1}, 2, 0, 3, 3, {3, 0, -1}, L(10), 1, 5, P::kV8xGannet, 350,
        kGbit27, {1, 12, 15, 7}),
}};

// Only BackWide and FrontRGB name a list of drivers to probe; the other four positions have kNone.
// They still hold their places, since the groups refer to cameras by index.
constexpr SixChannels kV93{{
    Row("BackWide", {0, 0, 3, 3}, 0, 0, 0, 0, {0, 0, 1}, L(9, 10, 11), 0, 11, P::kV93Wide, 300,
        kGbit79, {1, 15, 12, 7}),
    Row("BackTele", {-1, -1, -1, -1}, 2, 0, 1, 2, {1, -1, -1}, L(), 0, -1, P::kNone, 300, kGbit54,
        {1, 15, 12, 7}),
    Row("FrontRGB", {2, -1, -1, -1}, 3, 0, -1, 1, {1, -1, -1}, L(), 0, -1, P::kV93Front, 450,
        kGbit54, {3, 15, 12, 7}),
    Row("FrontIR", {3, -1, -1, -1}, 3, 0, -1, 1, {1, -1, -1}, L(), 0, -1, P::kNone, 400, kGbit54,
        {1, 12, 10, 7}),
    Row("BackSWide", {-1, -1, -1, -1}, 4, 0, 4, 4, {4, -1, -1}, L(7, 6, 5), 7, 2, P::kNone, 300,
        kGbit54, {3, 15, 9, 7}),
    Row("BackGannet", {-1, -1, -1, -1}, 3, 0, 4, 3, {3, -1, -1}, L(8), 1, 8, P::kNone, 350, kGbit54,
        {1, 15, 13, 7}),
}};

// The generic board: four unnamed positions that probe every driver.

constexpr std::array<sConnectivity, 4> Generic() {
    std::array<sConnectivity, 4> t{};
    t[0] = Row("", {0, 0, 0, 0}, 0, 0, 0, 0, {0, 0, 1}, L(0, 1, 2), 0, 0, P::kGeneric, 300, 0, {});
    t[0].extraLanes = {0, 0, 0, 0, 0};
    // The lanes are written out in full instead of through L: two lanes, four entries of -1, then
    // six zeros.
    t[1] = Row("", {2, 2, 2, 2}, 1, 0, -1, 1, {1, -1, -1}, {0, 1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0},
               3, -1, P::kGeneric, 0, 0, {});
    t[1].extraLanes = {0, 1, 2, 3, 0};
    // Each copy builds on the one before, so the order counts. Position 2 takes over the lanes and
    // extraLanes of position 1, then gets SIF 0 and swap mask 0; position 3 inherits those too and
    // changes only its four buses to 3.
    t[2] = t[1];
    t[2].SIF = 0;
    t[2].laneSwapMask = 0;
    t[3] = t[2];
    t[3].sensorBus = t[3].focusBus = t[3].strobeABus = t[3].strobeBBus = 3;
    return t;
}
constexpr std::array<sConnectivity, 4> kGeneric = Generic();

// Packs the members from the front and counts them: Group({0, 1, 4}) gives members 0, 1, 4 and a
// count of 3. The groups below are constexpr, so a list too long for the members array stops the
// build instead of writing past its end.
constexpr sMultiChannel Group(std::initializer_list<int32_t> members) {
    sMultiChannel group;
    for (int32_t member : members) {
        group.members[group.count++] = member;
    }
    return group;
}

// The numbers index the channel table that BoardDescribe pairs with the group, so they must stay
// below its size: six positions on the named boards, four on the generic one.
constexpr std::array<sMultiChannel, 2> kV8xGroups{Group({0, 1, 4}), Group({2, 3})};
constexpr std::array<sMultiChannel, 2> kQ352Groups{Group({0, 4}), Group({2, 3})};
constexpr std::array<sMultiChannel, 2> kV93Groups{Group({0, 1}), Group({2, 3})};
constexpr std::array<sMultiChannel, 1> kGenericGroups{Group({0, 1})};

// Has three %s, the last two for the card's part number and suffix. Every entry that uses such a
// text must therefore set cardSuffix; the texts for boards without a card have a single %s.
constexpr const char* kV8xCard = "%s: Using V8x DEV Optical card %s%s\n";

// Selects the table from the card number first and, only without a card, from the board revision.
// A testECCvar of exactly 0x100000 forces card 6 even if the host named card 10; with 0x100001,
// card 10 stands.
sChannelTable V8xTable(const sBoardIdentity& id) {
    uint32_t card = id.opticalBdId;
    if (id.testECCvar == sBoardIdentity::kDevelopmentCardFlag) {
        card = 6;  // The whole word: other bits in it keep the card that the host named.
    }
    switch (card) {
    case 2:
        // An empty channel list is the signal that makes BoardDescribe drop the groups as well.
        return {{}, nullptr, "%s: Warning: BRINGUP optical card support deprecated\n"};
    case 6:
        return {kV8xDevelopmentA, kV8xCard, nullptr, "-03"};
    case 10:
        return {kV8xDevelopmentB, kV8xCard, nullptr, "-02"};
    case sBoardIdentity::kNoOpticalCard:
        if (id.boardRev == 1) {
            return {kV8xFirstPrototype, "%s: Using V8x P1 FF\n", nullptr};
        }
        if (id.boardRev == 2) {
            return {kV8xSecondPrototype, "%s: Using P2 V8x POR FF\n", nullptr};
        }
        // Reached by every revision except 1 and 2, including the default 0, so a host that names
        // neither card nor revision gets the production wiring.
        return {kV8xProduction, "%s: Using EVT+ V8x POR FF\n", nullptr};
    default:
        // Takes every card number not listed above. Card 5 gets the same table as the others and
        // differs only in the added warning.
        return {kV8xDevelopmentC, kV8xCard,
                card == 5 ? "%s: Warning: No optical card connected, load POR\n" : nullptr, "-04"};
    }
}

sChannelTable Q352Table(const sBoardIdentity& id) {
    // Tests the flag bit alone, unlike V8xTable, which compares the whole word: 0x100001 selects
    // card 8 here, whatever card the host named.
    const uint32_t card = id.HasDevelopmentFlag() ? 8 : id.opticalBdId;
    switch (card) {
    case 0:
        return {{}, nullptr, "%s: Warning: BRINGUP optical card support deprecated\n"};
    case 8:
        return {kQ352DevelopmentA, "%s: Using P1 Q352 DEV Optical card %s%s\n", nullptr, "-01"};
    case sBoardIdentity::kNoOpticalCard:
        if (id.boardRev == 1) {
            return {kQ352FirstPrototype, "%s: Using P1 Q352 P1 FF\n", nullptr};
        }
        if (id.boardRev == 2) {
            return {kQ352SecondPrototype, "%s: Using P2 Q352 POR FF\n", nullptr};
        }
        return {kQ352Production, "%s: Using EVT+ Q352 POR FF\n", nullptr};
    default:
        return {kQ352DevelopmentB, "%s: Using P2 Q352 DEV Optical card %s%s\n",
                card == 5 ? "%s: Warning: No optical card connected, load POR\n" : nullptr, "-02"};
    }
}

}  // namespace

// Starts from the defaults in sBoard and overrides them by platform. An unknown platform is not an
// error: it gets the generic table and no board-specific additions.
sBoard BoardDescribe(const sBoardIdentity& identity) {
    sBoard board;
    // Stored before the switch because the BoardAdd functions receive nothing but the board, so
    // this is their only source for the card and revision.
    board.identity = identity;
    switch (identity.platform) {
    case kPlatformK512:
        board.channelTable = {kK512, "%s: K512 Dev\n", nullptr};
        board.groups = kV8xGroups;
        board.keepPoweredChannels = 0;
        // 12 is 0b1100, the bits of positions 2 and 3, which are ECAML and ECAMR in kK512 and form
        // the second group.
        board.multiCameraChannels = 12;
        BoardAddK512(board);
        break;
    case kPlatformV8xA:
    case kPlatformV8xB:
        board.channelTable = V8xTable(identity);
        // Must follow the assignment above, which replaces the whole sChannelTable and would reset
        // the part number to null.
        board.channelTable.cardPartNumber = board_data::kV8xOpticalCard;
        board.groups = kV8xGroups;
        BoardAddV8x(board);
        break;
    case kPlatformV93:
        board.channelTable = {kV93, nullptr, nullptr};
        board.groups = kV93Groups;
        // Replaces the timing of all four buses, indexed by bus number. Bus 1 runs at 400 kHz with
        // register words of its own; the others differ from the defaults only in the first word.
        board.i2cTiming = {{
            {1'000'000, 0x313333A9, 0x30030020, 0x30006020},
            {400'000, 0x433333A9, 0x44340000, 0x44330000},
            {1'000'000, 0x313333A9, 0x30030020, 0x30006020},
            {1'000'000, 0x313333A9, 0x30030020, 0x30006020},
        }};
        board.strobeNtcMv = 400;
        board.strobeIvfmMv = 3100;
        BoardAddV93(board);
        break;
    case kPlatformQ352:
        board.channelTable = Q352Table(identity);
        board.channelTable.cardPartNumber = board_data::kQ352OpticalCard;
        board.groups = kQ352Groups;
        BoardAddQ352(board);
        break;
    default:
        board.channelTable = {kGeneric, nullptr, nullptr};
        board.groups = kGenericGroups;
        if (identity.platform == kPlatformSlowI2C) {
            for (sSMBSetupRegs& timing : board.i2cTiming) {
                timing.speedHz = 400'000;
            }
        }
        break;
    }
    // Runs after the switch because the cases set the groups without looking at the table. What
    // the BoardAdd functions filled in stays in place.
    if (board.channelTable.channels.empty()) {
        board.groups = {};  // A deprecated card: no camera, and so no group either.
    }
    return board;
}

// Needs only the identity, so it does not depend on BoardDescribe having run. For example,
// platform 172 without a card at revision 1 gives 0b11, buses 0 and 1, and at revision 2 gives
// 0b01. V93 and unknown platforms give 0.
uint32_t SpmiBusMask(const sBoardIdentity& id) {
    switch (id.platform) {
    case kPlatformK512:
    case kPlatformQ352:
        return 1u << 0;
    case kPlatformV8xA:
    case kPlatformV8xB: {
        return V8xTwoChips(id) ? 0b11 : 0b01;
    }
    default:
        return 0;
    }
}
