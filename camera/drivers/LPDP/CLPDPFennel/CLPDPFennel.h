#pragma once

// This generation's low-power DisplayPort receiver: five links, twelve lanes in two PHY groups
// (lanes 0-5 and 6-11), five back ends and the side-band ports. A PHY group is started by the
// first channel that powers it and stopped by the last; the waits are kernel delays of the
// caller's task, each bounded (1001 polls of one tick).

#include <array>
#include <cstdint>
#include <span>

#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/LPDP/phy_write.h"
#include "camera/records/connectivity.h"

class CSideBandInDrvFennel;
class CSideBandOutDrvFennel;

struct sLPDPLaneConfig {
    uint32_t offset;
    uint32_t value;
};

class CLPDPFennel : public CLPDP {
public:
    static constexpr uint64_t kBase = 0x2'2BC1'0000;
    static constexpr uint32_t kLinks = 5;
    static constexpr int kGroupTimeout = 2;  // a PHY group's reset status never came
    static constexpr int kLaneTimeout = 3;   // a lane never acknowledged its set-up
    static constexpr int kRateOutOfRange = 4;
    static constexpr uint32_t kPolls = 1001;

    CLPDPFennel(const char* name, CObject* parent, uint64_t registerBase);
    ~CLPDPFennel() override;

    int Reset() override;
    int LinkTraining(int channel) override;
    int PowerOnOff(bool on, int channel) override;
    void ResolSet(uint32_t width, uint32_t height) override;
    void LinkRateSet(uint64_t bitsPerSecond) override { m_rateOverride = bitsPerSecond; }
    uint32_t ErrorCheck(int channel) override;
    bool StreamSizeGet(int channel, uint32_t* width, uint32_t* height) override;
    void InterruptEnable(eCLPDPIntSrc sources) override;
    void InterruptDisable(eCLPDPIntSrc sources) override;
    void PHYAdaptiveEqualization(const sLPDPEqualization& settings) override;
    const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const override {
        return m_coefficients;
    }
    void PHYCheckEqualizationBypass(int channel) override;

    void SidebandDataConfigure(size_t channel, eImageSensorSideBandDataType type, uint16_t streamId,
                               bool enable, const sSidebandTraffic& traffic) override;
    void SidebandDataConfigure(size_t channel, bool enable, eImageSensorSideBandDataType type,
                               std::span<const sStreamIDSel> selectors,
                               const sSidebandTraffic& traffic) override;
    int SidebandDMAConfig(size_t channel, eImageSensorSideBandDataType type, size_t size,
                          void* buffer) override;
    void SidebandDMAEnable(size_t channel, bool enable, eImageSensorSideBandDataType type) override;
    void SidebandDataGo(size_t channel) override;

    // Link, lane and back-end steps of a training.
    // Each value to its offset of the receiver's top block.
    void sendWR(uint64_t count, const sLPDPLaneConfig* list);
    void BackEndLinkSelect(int backEnd, int link);
    void AuxLaneLinkSelect(int auxLane, int link);
    void LinkLanesSetup(const LPDPLanes& lanes, int link);
    void LinkLaneMaskSet(int link, const LPDPLanes& lanes, int mask);
    void LinkReset(int link);
    void LinkBackEndEnable(int link, int backEnd);
    void LinkLaneDefaultsSet(int link);
    void BEProgramming(int backEnd);
    void MainLinkProgramming(int backEnd);
    void AlpmConfig(int link, bool enable);
    void SidebandDataLinkEnable(bool enable, int inPort, int outPort,
                                const sSidebandTraffic& traffic);
    void DPRX_PHY_ErrorCounterEnable(int lane);
    void DPRX_PHY_ErrorCounterReset(int lane);
    uint32_t DPRX_PHY_ErrorCounterRead(int lane);
    void DPRX_PHY_PMU_REG1(int) {}

    // PHY lanes and equalisation. PHYLaneConfig returns 0, kRateOutOfRange or kLaneTimeout.
    int PHYLaneConfig(const LPDPLanes& lanes, int auxLane, int link, uint64_t rateHz);
    void DPRX_PHY_Tunables(const LPDPLanes& lanes);
    virtual void lpdprx_lane_eq_common_settings(int lane);
    void lpdprx_lane_eq_vm1_cva_dfe(int lane);
    void lpdprx_lane_eq_vm2_pca_dfe(int lane);
    void lpdprx_lane_eq_vm3_dfe(int lane);
    void lpdprx_lane_eq_vm7_cha_dfe(int lane);
    void lpdprx_lane_eq_vm5_pca_dfe_cva(int lane);
    void ReadAdaptationEqualizationCoefficients(const LPDPLanes& lanes);

    // Where link `link`'s part A lies past the receiver's base.
    static constexpr uint64_t PartAOffset(int link) { return 0x10000 + 0x30000ull * link; }
    // A link's LANE0_1_STATUS word in its part A: bits 0-2 of its first lane (clock recovery,
    // channel equalisation, symbol lock), bits 4-6 of its second.
    static constexpr uint64_t kLaneStatus01 = 0x808;
    // That word of link `link` of the receiver at kBase, as a transmitter that trains the link from
    // its own side watches it; 0 for a link the receiver does not have.
    static uint32_t LaneStatusGet(int link);

    // The first row of the link-rate table at or above `mhz`; false above 10000 MHz.
    static bool LinkRateCode(uint64_t mhz, uint32_t* code);
    uint32_t GroupCount(unsigned group) const { return m_groupCount[group]; }
    const sLPDPEqualization& Equalization() const { return m_eq; }

private:
    struct sLaneWords {
        uint64_t control, interrupt, status;
    };
    static sLaneWords LaneWords(unsigned lane);
    uint64_t LanePhy(unsigned lane) const;
    uint32_t Get(uint64_t address) const;
    void Put(uint64_t address, uint32_t value) const;
    void Change(uint64_t address, uint32_t clear, uint32_t set) const;
    // Applies a set-up list to the PHY of lane `phy`, row by row.
    void PhyApply(uint64_t phy, std::span<const sPhyWrite> list) const;
    bool Used(int lane, bool aux) const;
    // Bit g: the channel uses PHY group g.
    uint32_t Groups(const sConnectivity& c) const;
    int PowerOn(const sConnectivity& c);
    void PowerOff(const sConnectivity& c);
    void GroupStop(unsigned group);
    void VmOperation(int lane, uint32_t code);

    uint64_t Top() const { return m_registers.base(); }
    uint64_t PartA(int link) const { return Top() + PartAOffset(link); }
    uint64_t PartB(int link) const { return Top() + 0x20000 + 0x30000ull * link; }
    uint64_t BackEnd(int b) const { return Top() + 0x100000 + 0x4000ull * b; }
    uint64_t Routing() const { return Top() + 0x140000; }
    uint64_t LaneControl() const { return Top() + 0x144000; }
    uint64_t GroupPower(unsigned g) const { return LaneControl() + (g ? 0xBC : 0x28); }
    uint64_t GroupCommon(unsigned g) const { return Top() + (g ? 0x14C000 : 0x148000); }

    sLPDPEqualization m_eq;
    bool m_adaptive = false;
    bool m_fromBoard = true;
    uint32_t m_width = 1920;
    uint32_t m_height = 1080;
    uint64_t m_rateOverride = 0;
    std::array<uint32_t, kPhyGroupCount> m_groupCount{};
    LPDPCoefficients m_coefficients{};
    std::array<CSideBandInDrvFennel*, kLinks> m_sbIn{};
    std::array<CSideBandOutDrvFennel*, kLinks> m_sbOut{};
};
