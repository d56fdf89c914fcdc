#include "sensorhub/audio/drivers/MCADriver.h"

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "MCADriver";
constexpr uint32_t kMclkRegister[2] = {0x40008, 0x4000C};

uint32_t serdes_block(bool transmit, char port) {
    return port == 'A' ? (transmit ? 0x300 : 0x200) : (transmit ? 0x500 : 0x400);
}

}  // namespace

MCADataTree mca_dsp_data_tree(uint8_t serDesMCA, bool transmit, char port, uint8_t byte13,
                              uint32_t firstWord) {
    MCADataTree d;
    d.transmit = transmit;
    d.SerDesMCANum = serDesMCA;
    d.port = port;
    d.byte11 = 1;
    d.byte12 = 1;
    d.byte13 = byte13;
    d.words[0] = firstWord;
    d.words[1] = 1;
    d.wide = 1;
    d.i2sMask = 2;
    d.dspSide = 1;
    return d;
}

void TovraVGLAudioMCA::checkCtorArgs() {
    for (uint32_t t = 0; t < numClockTrees(); ++t) {
        const MCAClockTree* c = t_.clockTrees[t];
        AUDIO_REQUIRE(c);
        AUDIO_REQUIRE(c->mclkMCA < MCADriverTables::kMCAs);
        AUDIO_REQUIRE(c->clockGenMCA < MCADriverTables::kMCAs);
        AUDIO_REQUIRE(c->syncGenMCA < MCADriverTables::kMCAs);
        AUDIO_REQUIRE(c->i2sMCA < MCADriverTables::kMCAs);
        AUDIO_REQUIRE(c->clockGenMCA == c->mclkMCA);
        AUDIO_REQUIRE(c->clockGenHz != 0 && c->mclkHz >= c->clockGenHz);
        AUDIO_REQUIRE(c->mclkHz % c->clockGenHz == 0);
    }
    AUDIO_REQUIRE(t_.numSerDes <= MCADriverTables::kSerDes);
    for (uint32_t d = 0; d < t_.numSerDes; ++d) {
        const MCADataTree* tree = t_.dataTrees[d];
        AUDIO_REQUIRE(tree);
        AUDIO_REQUIRE(tree->port == 'A' || tree->port == 'B');
        AUDIO_REQUIRE(tree->byte11 < 2);
    }
}

SNXStatus TovraVGLAudioMCA::updateAll() {
    checkCtorArgs();
    for (uint32_t t = 0; t < numClockTrees(); ++t)
        if (const SNXStatus s = updateConfigClockTree(t))
            return AUDIO_EXP("updateConfigClockTree(i)", s);
    for (uint32_t d = 0; d < t_.numSerDes; ++d)
        if (const SNXStatus s = updateConfigDataTree(d))
            return AUDIO_EXP("updateConfigDataTree(i)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::mapAll() {
    if (mPWRCCLKGEN_handle)
        if (PLX_dev_map_registers(mPWRCCLKGEN_handle) != PLX_OK)
            return AUDIO_EXP("PLX_dev_map_registers(mPWRCCLKGEN_handle)", kSNXErrorInternal);
    for (PLX_dev* d : t_.mcaHandles)
        if (d && PLX_dev_map_registers(d) != PLX_OK)
            return AUDIO_EXP("PLX_dev_map_registers(mMCA_handle[i])", kSNXErrorInternal);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::powerOn(bool on) {
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (t_.mcaHandles[m])
            if (const SNXStatus s = powerOnMCA(on, m))
                return s;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::powerOnMCA(bool on, uint32_t mca) {
    if (mca > 1)
        return AUDIO_COND("!(MCANum > 1)", kSNXErrorBadArgument);
    if (mca >= numMCAs())
        return AUDIO_COND("!(MCANum >= numMCAs)", kSNXErrorBadArgument);
    if (!t_.mcaHandles[mca])
        return AUDIO_NULL("mMCA_handle[MCANum]", kSNXErrorBadArgument);
    if (const SNXStatus s =
            TovraVGLAudioPWRC::enable(mca == 0 ? AUD_PWRC_DEVICE_MCA0 : AUD_PWRC_DEVICE_MCA1, on))
        return AUDIO_EXP("PWRC::enable(AUD_PWRC_DEVICE_MCAn, enable)", s);
    return kSNXSuccess;
}

// Descriptions into component records.

SNXStatus TovraVGLAudioMCA::updateConfigClockTree(uint32_t tree) {
    const MCAClockTree& c = *t_.clockTrees[tree];
    updateConfigMCLK(c);
    updateConfigClockGen(c);
    updateConfigSyncGen(c);
    updateConfigI2S(c);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::updateConfigDataTree(uint32_t tree) {
    updateConfigSerDes(tree);
    updateConfigI2S(tree);
    return kSNXSuccess;
}

void TovraVGLAudioMCA::updateConfigMCLK(const MCAClockTree& c) {
    if (!c.mclkEnable)
        return;
    const uint32_t m = c.mclkMCA;
    t_.mclkConfigs[m].clockSource = c.clockSource;
    t_.mclkConfigs[m].clockFreqHz = c.mclkHz;
    t_.mclkConfigs[m].ACGenable = 1;
    t_.mclk[m].setDevice(mPWRCCLKGEN_handle);
    t_.mclk[m].setRegisterOffset(kMclkRegister[m == 0 ? 0 : 1]);
}

void TovraVGLAudioMCA::updateConfigClockGen(const MCAClockTree& c) {
    const uint32_t m = c.clockGenMCA;
    // The block is known whether or not this tree programs its clock generator, so that a node
    // that switches it finds a device.
    t_.clockGen[m].setDevice(t_.mcaHandles[m]);
    if (!c.clockGenEnable)
        return;
    t_.clockGenConfigs[m].divider = static_cast<uint8_t>(c.mclkHz / c.clockGenHz);
    t_.clockGenConfigs[m].source = c.mclkEnable ? 0 : static_cast<uint8_t>(m + 1);
}

void TovraVGLAudioMCA::updateConfigSyncGen(const MCAClockTree& c) {
    const uint32_t m = c.syncGenMCA;
    SyncGenConfig& s = t_.syncGenConfigs[m];
    s.byteA = c.syncByte2;
    s.byteB = c.syncByte1;
    s.source = static_cast<uint8_t>(c.clockGenEnable ? m + 1 : m + 7);
    s.word0 = c.syncWords[0];
    s.word1 = c.syncWords[1];
    s.flagC = s.flagD = 0;
    t_.syncGen[m].setDevice(t_.mcaHandles[m]);
}

void TovraVGLAudioMCA::updateConfigI2S(const MCAClockTree& c) {
    const uint32_t m = c.i2sMCA;
    I2SConfig& i = t_.i2sConfigs[m];
    i.b8 = c.mclkEnable ? 1 : c.clockOption;
    i.b9 = i.b10 = c.clockGenEnable ? 1 : c.syncOption;
    i.b11 = 1;
    i.syncSelect = static_cast<uint8_t>(c.syncOption       ? 15
                                        : c.clockGenEnable ? c.syncGenMCA + 1
                                                           : c.syncGenMCA + 7);
    i.clockSelect = c.clockOption ? 7 : c.mclkMCA;
    i.word &= ~((1u << 12) | (1u << 13) | (1u << 15));
    if (c.bit15Option)
        i.word |= 1u << 15;
    if (c.polarityOverride && c.polarityBits) {
        i.word |= (c.polarityBits & 1u) << 12;
        i.word |= ((c.polarityBits >> 1) & 1u) << 13;
    }
    t_.i2s[m].setDevice(t_.mcaHandles[m]);
}

void TovraVGLAudioMCA::updateConfigI2S(uint32_t dataTree) {
    const MCADataTree& d = *t_.dataTrees[dataTree];
    if (!d.transmit)
        return;
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (d.i2sMask >> m & 1) {
            t_.i2sConfigs[m].word |= 1u << ((d.port != 'A') + 2 * d.SerDesMCANum);
            t_.i2s[m].setDevice(t_.mcaHandles[m]);
        }
}

// Per-tree operations.

#define CLOCK_TREE_CHECK(tree)     \
    if ((tree) >= numClockTrees()) \
    return AUDIO_COND("!(clockTreeNum >= numClockTrees)", kSNXErrorBadArgument)
#define DATA_TREE_CHECK(tree)   \
    if ((tree) >= t_.numSerDes) \
    return AUDIO_COND("!(dataTreeNum >= numSerDes)", kSNXErrorBadArgument)

SNXStatus TovraVGLAudioMCA::configureClockTreeComponentMCLK(uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    const uint32_t m = t_.clockTrees[tree]->mclkMCA;
    if (const SNXStatus s = t_.mclk[m].configure(&t_.mclkConfigs[m]))
        return AUDIO_EXP("currDriverMCLK->configure(currConfigMCLK)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::configureClockTreeComponentClockGen(uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    const uint32_t m = t_.clockTrees[tree]->mclkMCA;
    if (const SNXStatus s = t_.clockGen[m].configure(&t_.clockGenConfigs[m]))
        return AUDIO_EXP("currDriverClockGen->configure(currConfigClockGen)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::configureClockTreeComponentSyncGen(uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    const uint32_t m = t_.clockTrees[tree]->syncGenMCA;
    if (const SNXStatus s = t_.syncGen[m].configure(&t_.syncGenConfigs[m]))
        return AUDIO_EXP("currDriverSyncGen->configure(currConfigSyncGen)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::configureClockTreeComponentI2S(uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    const uint32_t m = t_.clockTrees[tree]->i2sMCA;
    if (const SNXStatus s = t_.i2s[m].configure(&t_.i2sConfigs[m]))
        return AUDIO_EXP("currDriverI2S->configure(currConfigI2S)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::enableClockTreeComponentMCLK(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    if (const SNXStatus s = t_.mclk[t_.clockTrees[tree]->mclkMCA].enable(on))
        return AUDIO_EXP("currDriverMCLK->enable(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::enableClockTreeComponentClockGen(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    if (const SNXStatus s = t_.clockGen[t_.clockTrees[tree]->mclkMCA].enable(on))
        return AUDIO_EXP("currDriverClockGen->enable(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::enableClockTreeComponentSyncGen(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    if (const SNXStatus s = t_.syncGen[t_.clockTrees[tree]->syncGenMCA].enable(on))
        return AUDIO_EXP("currDriverSyncGen->enable(enable)", s);
    return kSNXSuccess;
}

// The I2S components only record the value: an I2S block runs as its clock and data trees do.
SNXStatus TovraVGLAudioMCA::enableClockTreeComponentI2S(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    if (const SNXStatus s = t_.i2s[t_.clockTrees[tree]->i2sMCA].enable(on))
        return AUDIO_EXP("currDriverI2S->enable(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::configureDataTreeComponentSerDes(uint32_t tree) {
    DATA_TREE_CHECK(tree);
    if (const SNXStatus s = t_.serDes[tree].configure(&t_.serDesConfigs[tree]))
        return AUDIO_EXP("currDriverSerDes->configure(currConfigSerDes)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::configureDataTreeComponentI2S(uint32_t tree) {
    DATA_TREE_CHECK(tree);
    const MCADataTree& d = *t_.dataTrees[tree];
    if (!d.transmit)
        return kSNXSuccess;
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (d.i2sMask >> m & 1)
            if (const SNXStatus s = t_.i2s[m].configure(&t_.i2sConfigs[m]))
                return AUDIO_EXP("currDriverI2S->configure(currConfigI2S)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::enableDataTreeComponentSerDes(bool on, uint32_t tree) {
    DATA_TREE_CHECK(tree);
    if (const SNXStatus s = t_.serDes[tree].enable(on))
        return AUDIO_EXP("currDriverSerDes->enable(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::enableDataTreeComponentI2S(bool on, uint32_t tree) {
    DATA_TREE_CHECK(tree);
    const MCADataTree& d = *t_.dataTrees[tree];
    if (!d.transmit)
        return kSNXSuccess;
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (d.i2sMask >> m & 1)
            if (const SNXStatus s = t_.i2s[m].enable(on))
                return AUDIO_EXP("currDriverI2S->enable(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::resetDataTreeComponentSerDes(uint32_t tree) {
    DATA_TREE_CHECK(tree);
    if (const SNXStatus s = t_.serDes[tree].reset())
        return AUDIO_EXP("currDriverSerDes->reset()", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::forEachClockTree(SNXStatus (TovraVGLAudioMCA::*op)(uint32_t)) {
    for (uint32_t t = 0; t < numClockTrees(); ++t)
        if (const SNXStatus s = (this->*op)(t))
            return s;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::forEachClockTree(SNXStatus (TovraVGLAudioMCA::*op)(bool, uint32_t),
                                             bool on) {
    for (uint32_t t = 0; t < numClockTrees(); ++t)
        if (const SNXStatus s = (this->*op)(on, t))
            return s;
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioMCA::forEachDataTree(SNXStatus (TovraVGLAudioMCA::*op)(uint32_t)) {
    for (uint32_t d = 0; d < t_.numSerDes; ++d)
        if (const SNXStatus s = (this->*op)(d))
            return s;
    return kSNXSuccess;
}

namespace {

// The SerDes of the data trees whose direction matches, in tree order; -1 takes every tree.
SNXStatus EnableSerDes(TovraVGLAudioMCA& driver, const MCADriverTables& t, bool on, int transmit) {
    for (uint32_t d = 0; d < t.numSerDes; ++d)
        if (transmit < 0 || t.dataTrees[d]->transmit == transmit)
            if (const SNXStatus s = driver.enableDataTreeComponentSerDes(on, d))
                return s;
    return kSNXSuccess;
}

}  // namespace

SNXStatus TovraVGLAudioMCA::enableDataTreeSerDes(bool on) {
    return EnableSerDes(*this, t_, on, -1);
}

SNXStatus TovraVGLAudioMCA::enableDataTreeComponentRxSerDes(bool on) {
    return EnableSerDes(*this, t_, on, 0);
}

SNXStatus TovraVGLAudioMCA::enableDataTreeComponentTxSerDes(bool on) {
    return EnableSerDes(*this, t_, on, 1);
}

SNXStatus TovraVGLAudioMCA::powerOnClockTreeMCAs(bool on, uint32_t tree) {
    if (const SNXStatus s = powerOnClockTreeClockGenMCA(on, tree))
        return s;
    if (const SNXStatus s = powerOnClockTreeSyncGenMCA(on, tree))
        return s;
    return powerOnClockTreeI2SMCA(on, tree);
}

SNXStatus TovraVGLAudioMCA::powerOnClockTreeClockGenMCA(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    return powerOnMCA(on, t_.clockTrees[tree]->clockGenMCA);
}

SNXStatus TovraVGLAudioMCA::powerOnClockTreeSyncGenMCA(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    return powerOnMCA(on, t_.clockTrees[tree]->syncGenMCA);
}

SNXStatus TovraVGLAudioMCA::powerOnClockTreeI2SMCA(bool on, uint32_t tree) {
    CLOCK_TREE_CHECK(tree);
    return powerOnMCA(on, t_.clockTrees[tree]->i2sMCA);
}

SNXStatus TovraVGLAudioMCA::powerOnDataTreeMCAs(bool on, uint32_t tree) {
    if (const SNXStatus s = powerOnDataTreeSerDesMCA(on, tree))
        return s;
    return powerOnDataTreeI2SMCAs(on, tree);
}

SNXStatus TovraVGLAudioMCA::powerOnDataTreeSerDesMCA(bool on, uint32_t tree) {
    DATA_TREE_CHECK(tree);
    return powerOnMCA(on, t_.dataTrees[tree]->SerDesMCANum);
}

SNXStatus TovraVGLAudioMCA::powerOnDataTreeI2SMCAs(bool on, uint32_t tree) {
    DATA_TREE_CHECK(tree);
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (t_.dataTrees[tree]->i2sMask >> m & 1)
            if (const SNXStatus s = powerOnMCA(on, m))
                return s;
    return kSNXSuccess;
}

// The DSP side.

void TovraVGLAudioQuollMCA::checkCtorArgs() {
    TovraVGLAudioMCA::checkCtorArgs();
    for (uint32_t d = 0; d < t_.numSerDes; ++d)
        if (t_.dataTrees[d]->SerDesMCANum >= kQuollMCAs) {
            AUDIO_LOG("!(mConfigDataTree[i]->SerDesMCANum >= numQuollMCAs)");
            audio_panic("ret != kStatusSuccess");
        }
}

SNXStatus TovraVGLAudioQuollMCA::mapAll() {
    if (const SNXStatus s = TovraVGLAudioMCA::mapAll())
        return s;
    for (uint32_t i = 0; mQuollMCA && i < kQuollMCAs; ++i)
        if (mQuollMCA[i] && PLX_dev_map_registers(mQuollMCA[i]) != PLX_OK)
            return AUDIO_EXP("PLX_dev_map_registers(mQuollMCA[i])", kSNXErrorInternal);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollMCA::powerOnQuoll(bool on) {
    if (const SNXStatus s = TovraVGLAudioPWRC::enable(AUD_PWRC_DEVICE_QUOLL, on))
        return AUDIO_EXP("PWRC::enable(AUD_PWRC_DEVICE_QUOLL, enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollMCA::powerOn(bool on) {
    if (const SNXStatus s = powerOnQuoll(on))
        return AUDIO_EXP("powerOnQuoll(enable)", s);
    if (const SNXStatus s = TovraVGLAudioMCA::powerOn(on))
        return AUDIO_EXP("MCABase::powerOn(enable)", s);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioQuollMCA::powerOnDataTreeSerDesMCA(bool on, uint32_t tree) {
    DATA_TREE_CHECK(tree);
    const MCADataTree* d = t_.dataTrees[tree];
    if (!d)
        return AUDIO_NULL("currConfigDataTree", kSNXErrorBadArgument);
    if (d->dspSide)
        return powerOnQuoll(on);
    if (d->SerDesMCANum >= numMCAs())
        return AUDIO_COND("!(MCANum >= numMCAs)", kSNXErrorBadArgument);
    return powerOnMCA(on, d->SerDesMCANum);
}

void TovraVGLAudioQuollMCA::updateConfigSerDes(uint32_t tree) {
    const MCADataTree& d = *t_.dataTrees[tree];
    SerDesConfig& c = t_.serDesConfigs[tree];
    c.transmit = d.transmit;
    c.b8 = static_cast<uint8_t>(d.byte11 + 1);
    c.b10 = d.byte13 != 0;
    c.b11 = static_cast<uint8_t>(d.words[1]);
    c.b12 = d.byte12;
    c.w16 = d.words[0];
    c.w20 = ~static_cast<uint32_t>(d.wide);
    c.w24 = ~static_cast<uint32_t>(d.wide >> 32);
    c.b31 = d.transmit;
    if (d.transmit) {
        c.w32 = c.w20;
        c.w36 = c.w24;
    } else
        c.w32 = d.i2sMask;
    t_.serDes[tree].setDevice(d.dspSide ? (mQuollMCA ? mQuollMCA[d.SerDesMCANum] : nullptr)
                                        : t_.mcaHandles[d.SerDesMCANum]);
    t_.serDes[tree].setBlockOffset(serdes_block(d.transmit, d.port));
}

void TovraVGLAudioQuollMCA::updateConfigI2S(uint32_t dataTree) {
    const MCADataTree& d = *t_.dataTrees[dataTree];
    if (!d.transmit)
        return;
    if (!d.dspSide)
        return TovraVGLAudioMCA::updateConfigI2S(dataTree);
    for (uint32_t m = 0; m < numMCAs(); ++m)
        if (d.i2sMask >> m & 1) {
            t_.i2sConfigs[m].w20 |= 1u << ((d.port != 'A') + 2 * d.SerDesMCANum);
            t_.i2s[m].setDevice(t_.mcaHandles[m]);
        }
}
