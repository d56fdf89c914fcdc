#pragma once

// The one driver of every serial-audio (MCA) block. It sees the hardware as clock trees (a
// master clock, clock generator, frame-sync generator and the clock side of the I2S set-up) and
// data trees (a SerDes and the I2S data lines it needs), turns their descriptions into component
// records once, and then powers, configures, enables and resets the pieces of one tree at a
// time for the MCA nodes. TovraVGLAudioQuollMCA adds the audio DSP's own MCA blocks.

#include "platform/arithmetic.h"
#include "sensorhub/audio/drivers/MCAComponents.h"

struct MCAClockTree {
    uint8_t mclkEnable = 1;
    uint64_t mclkHz = 12000000;
    uint8_t mclkMCA;
    uint32_t clockSource = platform::FourCC("xi0 ");
    uint8_t clockGenMCA;
    uint8_t clockGenEnable = 0;
    uint64_t clockGenHz = 12000000;
    uint8_t syncGenMCA;
    uint8_t syncByte1 = 0, syncByte2 = 0;
    uint32_t syncWords[2];
    uint8_t clockOption = 0, syncOption = 0, bit15Option = 1, polarityOverride = 0;
    uint8_t polarityBits = 0;
    uint8_t i2sMCA;

    MCAClockTree(uint8_t mclk, uint8_t clockGen, uint8_t syncGen, uint32_t syncWord, uint8_t i2s)
        : mclkMCA(mclk),
          clockGenMCA(clockGen),
          syncGenMCA(syncGen),
          syncWords{0, syncWord},
          i2sMCA(i2s) {}
};

struct MCADataTree {
    uint8_t transmit = 0;
    uint8_t SerDesMCANum = 0;
    char port = 'A';
    uint8_t byte11 = 0, byte12 = 6, byte13 = 1;
    uint32_t words[2] = {1, 1};
    uint64_t wide = 15;
    uint8_t i2sMask = 1;
    uint8_t dspSide = 0;  // On one of the audio DSP's MCA blocks.
};

// A DSP-side data tree as the DSP's serial-audio driver describes it.
MCADataTree mca_dsp_data_tree(uint8_t serDesMCA, bool transmit, char port, uint8_t byte13,
                              uint32_t firstWord);

// Storage of one driver: every array indexed by MCA, data tree or clock tree.
struct MCADriverTables {
    static constexpr uint32_t kMCAs = 2;
    static constexpr uint32_t kSerDes = 8;
    static constexpr uint32_t kClockTrees = 2;

    PLX_dev* mcaHandles[kMCAs] = {};
    MCLKConfig mclkConfigs[kMCAs];
    TovraVGLAudioMCAComponentMCLK mclk[kMCAs];
    ClockGenConfig clockGenConfigs[kMCAs];
    TovraVGLAudioMCAComponentClockGen clockGen[kMCAs];
    SyncGenConfig syncGenConfigs[kMCAs];
    TovraVGLAudioMCAComponentSyncGen syncGen[kMCAs];
    I2SConfig i2sConfigs[kMCAs];
    TovraVGLAudioMCAComponentQuollI2S i2s[kMCAs];
    SerDesConfig serDesConfigs[kSerDes];
    TovraVGLAudioMCAComponentSerDes serDes[kSerDes];
    const MCADataTree* dataTrees[kSerDes] = {};
    const MCAClockTree* clockTrees[kClockTrees] = {};
    uint8_t numSerDes = 0;
};

class TovraVGLAudioMCA {
public:
    TovraVGLAudioMCA(PLX_dev* clockGenerator, MCADriverTables& tables)
        : mPWRCCLKGEN_handle(clockGenerator), t_(tables) {}
    virtual ~TovraVGLAudioMCA() = default;

    virtual SNXStatus init() { return updateAll(); }
    virtual SNXStatus mapAll();
    virtual SNXStatus updateAll();
    virtual SNXStatus powerOn(bool on);
    virtual SNXStatus powerOnMCA(bool on, uint32_t mca);

    SNXStatus configureClockTreeComponentMCLK(uint32_t tree);
    SNXStatus configureClockTreeComponentClockGen(uint32_t tree);
    SNXStatus configureClockTreeComponentSyncGen(uint32_t tree);
    SNXStatus configureClockTreeComponentI2S(uint32_t tree);
    SNXStatus enableClockTreeComponentMCLK(bool on, uint32_t tree);
    SNXStatus enableClockTreeComponentClockGen(bool on, uint32_t tree);
    SNXStatus enableClockTreeComponentSyncGen(bool on, uint32_t tree);
    SNXStatus enableClockTreeComponentI2S(bool on, uint32_t tree);
    SNXStatus configureDataTreeComponentSerDes(uint32_t tree);
    SNXStatus configureDataTreeComponentI2S(uint32_t tree);
    SNXStatus enableDataTreeComponentSerDes(bool on, uint32_t tree);
    SNXStatus enableDataTreeComponentI2S(bool on, uint32_t tree);
    SNXStatus resetDataTreeComponentSerDes(uint32_t tree);
    // Every tree in order; the first failure stops the walk.
    SNXStatus forEachClockTree(SNXStatus (TovraVGLAudioMCA::*op)(uint32_t));
    SNXStatus forEachClockTree(SNXStatus (TovraVGLAudioMCA::*op)(bool, uint32_t), bool on);
    SNXStatus forEachDataTree(SNXStatus (TovraVGLAudioMCA::*op)(uint32_t));
    SNXStatus enableDataTreeSerDes(bool on);
    SNXStatus enableDataTreeComponentRxSerDes(bool on);
    SNXStatus enableDataTreeComponentTxSerDes(bool on);

    SNXStatus powerOnClockTreeMCAs(bool on, uint32_t tree);
    SNXStatus powerOnClockTreeClockGenMCA(bool on, uint32_t tree);
    SNXStatus powerOnClockTreeSyncGenMCA(bool on, uint32_t tree);
    SNXStatus powerOnClockTreeI2SMCA(bool on, uint32_t tree);
    SNXStatus powerOnDataTreeMCAs(bool on, uint32_t tree);
    virtual SNXStatus powerOnDataTreeSerDesMCA(bool on, uint32_t tree);
    SNXStatus powerOnDataTreeI2SMCAs(bool on, uint32_t tree);

    uint32_t numMCAs() const { return MCADriverTables::kMCAs; }
    uint32_t numSerDes() const { return t_.numSerDes; }
    uint32_t numClockTrees() const { return MCADriverTables::kClockTrees; }
    const MCADriverTables& tables() const { return t_; }

protected:
    virtual void checkCtorArgs();
    SNXStatus updateConfigClockTree(uint32_t tree);
    SNXStatus updateConfigDataTree(uint32_t tree);
    void updateConfigMCLK(const MCAClockTree& tree);
    void updateConfigClockGen(const MCAClockTree& tree);
    void updateConfigSyncGen(const MCAClockTree& tree);
    void updateConfigI2S(const MCAClockTree& tree);
    virtual void updateConfigSerDes(uint32_t tree) = 0;
    virtual void updateConfigI2S(uint32_t dataTree);

    PLX_dev* mPWRCCLKGEN_handle;
    MCADriverTables& t_;
};

// On this system-on-chip: data trees on the audio DSP's three MCA blocks, powered with the DSP.
class TovraVGLAudioQuollMCA final : public TovraVGLAudioMCA {
public:
    static constexpr uint32_t kQuollMCAs = 3;

    TovraVGLAudioQuollMCA(PLX_dev* clockGenerator, MCADriverTables& tables,
                          PLX_dev* const* quollMCAs)
        : TovraVGLAudioMCA(clockGenerator, tables), mQuollMCA(quollMCAs) {}

    SNXStatus mapAll() override;
    SNXStatus powerOn(bool on) override;
    SNXStatus powerOnDataTreeSerDesMCA(bool on, uint32_t tree) override;
    SNXStatus powerOnQuoll(bool on);

protected:
    void checkCtorArgs() override;
    void updateConfigSerDes(uint32_t tree) override;
    void updateConfigI2S(uint32_t dataTree) override;

private:
    PLX_dev* const* mQuollMCA;
};
