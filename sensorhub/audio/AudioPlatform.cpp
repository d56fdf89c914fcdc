#include "sensorhub/audio/AudioPlatform.h"

#include <cstdint>

#include "kit/boot/boot.h"
#include "kit/devices/domainctl.h"
#include "kit/devices/shim.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/MCANodes.h"
#include "sensorhub/audio/drivers/RMSDevice.h"
#include "sensorhub/audio/drivers/ShimDevice.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/audio/framework/AudioIO.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/audio/framework/LPAudioInput.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/StaticObject.h"

namespace board = vgl::board;
using platform::FourCC;
using namespace AudioNodeStates;

// The audio debug flags that the loader may patch (bit 31: zombie mode); the controller reads
// them at init.
PLX_PATCHBAY PLX_patchbay_record<FourCC("adbg"), uint32_t> g_audio_debug;

namespace {

constexpr const char* kLogSource = "AudioPlatform";

// The audio blocks as kit devices.
PLX_dev gDev_PWRCCLKGEN_AON;
PLX_dev gDev_VGL_MCA[2];
PLX_dev gDev_QUOLL_MCA[3];
PLX_dev gDev_MCA0_FIFO_REG[2];
plx_shim_controller gDev_AudioShim;
plx_shim_channel gDev_AudioShimReceive;
plx_dev_domainctl gDev_AUD_PWRC;
uint32_t gShimReceivePools[1];
uint32_t gShimTransmitPools[1];

constexpr auto kAudioDomainTable = [] {
    struct Table {
        PLX_domain_config rows[std::size(board::kAudioDomains) + 1];
    } t{};
    for (size_t i = 0; i < std::size(board::kAudioDomains); ++i) {
        const uint32_t d = board::kAudioDomains[i];
        t.rows[i] = {d, 16ull * d, 16ull * d + 4, 16ull * d + 8};
    }
    return t;
}();

void describe_devices() {
    PLX_dev_configure_mmio(&gDev_PWRCCLKGEN_AON, board::kAudioClockGeneratorBase,
                           board::kAudioClockGeneratorSize);
    for (int i = 0; i < 2; ++i) {
        PLX_dev_configure_mmio(&gDev_VGL_MCA[i], board::kAudioMcaBase[i], board::kAudioMcaSize);
        PLX_dev_configure_mmio(&gDev_MCA0_FIFO_REG[i], board::kAudioFifoBase[i],
                               board::kAudioFifoSize);
    }
    for (int i = 0; i < 3; ++i)
        PLX_dev_configure_mmio(&gDev_QUOLL_MCA[i], 0x2'4C10'0000 + 0x4000ull * i, 0x1470C);
    gDev_AUD_PWRC.methods = &plx_dev_domainctl_methods.common;
    PLX_dev_configure_mmio(&gDev_AUD_PWRC, board::kAudioPowerManagerBase,
                           board::kAudioPowerManagerSize);
    gDev_AUD_PWRC.domains = kAudioDomainTable.rows;
    gDev_AudioShim.methods = &plx_dev_shim_controller_methods;
    PLX_dev_configure_mmio(&gDev_AudioShim, board::kAudioShimBase, board::kAudioShimSize);
    gDev_AudioShim.channel_count = 1;
    gDev_AudioShim.level_interrupt = VGL_line(board::kLineAudioShim[0]);
    gDev_AudioShim.watermark_interrupt = VGL_line(board::kLineAudioShim[1]);
    gDev_AudioShim.unavailable_interrupt = VGL_line(board::kLineAudioShim[2]);
    gShimReceivePools[0] = board::kAudioShimReceiveFifoBytes;
    gDev_AudioShim.pool_count = 1;
    gDev_AudioShim.receive_pools = gShimReceivePools;
    gDev_AudioShim.transmit_pools = gShimTransmitPools;
    gDev_AudioShimReceive.methods = &plx_dev_shim_channel_methods;
    PLX_dev_configure_mmio(&gDev_AudioShimReceive, board::kAudioShimReceiveBase,
                           board::kAudioShimChannelSize);
    gDev_AudioShimReceive.fifo_size = board::kAudioShimReceiveFifoBytes;
}

// The serial-audio driver: clock tree 0 on MCA 0 (sync word 748) and 1 on MCA 1 (248), both from
// a 12 MHz master clock; data tree 0 the microphone's receive on MCA 0, trees 1 to 7 the audio
// DSP's.
MCAClockTree sClockTrees[2] = {{0, 0, 0, 748, 0}, {1, 1, 1, 248, 1}};
MCADataTree sDataTrees[8] = {
    MCADataTree{},
    mca_dsp_data_tree(0, false, 'A', 1, 0x1),
    mca_dsp_data_tree(0, false, 'B', 1, 0x11),
    mca_dsp_data_tree(1, false, 'A', 1, 0x21),
    mca_dsp_data_tree(1, false, 'B', 1, 0x31),
    mca_dsp_data_tree(2, false, 'A', 1, 0x41),
    mca_dsp_data_tree(2, false, 'B', 1, 0x51),
    mca_dsp_data_tree(0, true, 'A', 0, 0x2),
};
PLX_dev* sQuollHandles[3] = {&gDev_QUOLL_MCA[0], &gDev_QUOLL_MCA[1], &gDev_QUOLL_MCA[2]};
MCADriverTables sMCATables;
StaticObject<TovraVGLAudioQuollMCA> sMCADriver;
const uint8_t kHapticsRx[] = {1, 2, 3, 4, 5, 6};
const uint8_t kHapticsTx[] = {7};

// Property tables, one per object, of the capacities the objects need.
TovraVGLAudioFixedPropertyTable<7> tEdtC;
TovraVGLAudioFixedPropertyTable<24> tShim;
TovraVGLAudioFixedPropertyTable<26> tMca0, tMca1, tMck0, tMck1;
TovraVGLAudioFixedPropertyTable<28> tIo0;
TovraVGLAudioFixedPropertyTable<27> tVelv, tMbx0;
TovraVGLAudioFixedPropertyTable<29> tRms;
TovraVGLAudioFixedPropertyTable<14> tLpai;
TovraVGLAudioFixedPropertyTable<11> tLai;

// Platform objects.
StaticObject<TovraVGLAudioNodeBase> sEdtConfigNode;
StaticObject<TovraVGLAudioDMAComponentShim> sShimDriver;
StaticObject<ShimDevice> sShim;
StaticObject<MCAHandset12MCLKDevice> sCarrowMCLKMCA, sHapticsMCLKMCA;
StaticObject<MCAHandset12Device> sHapticsMCA;

// The microphone path.
alignas(4) uint8_t sAudioBuffer[3584];
alignas(8) uint8_t sVelvRing[4 * 3620];
alignas(8) uint8_t sMbx0Packet[20 + 36 + 3584];
alignas(8) uint8_t sMbx0History[512 * 128];
StaticObject<TovraVGLAudioDataPacker> sHistBufferDataPacker, sVoiceTriggerDataPacker;
StaticObject<TovraVGLAudioDMAComponentShimChannel> sMicShimChannel;
StaticObject<TovraVGLAudioDMAComponentFIFO> sMicFifo;
const ChannelConfig kMicShimChannelConfig(2, 1);
const ChannelConfig kMicFifoConfig(2, 16);
TovraVGLAudioLocalCircularBuffer sMbx0HistoryBuffer;
TovraVGLAudioNodeBase* sMicDown[1];
TovraVGLAudioNodeBase* sIoUp[1];
TovraVGLAudioNodeBase* sIoDown[3];
TovraVGLAudioNodeBase* sSinkUp[3][1];
StaticObject<MCAHandset12InputDevice> sMicInputMCA;
StaticObject<TovraVGLAudioTimerEventIO> io0;
StaticObject<TovraVGLDataCallback> velv;
StaticObject<TovraVGLAudioOnDemandMailbox> mbx0;
StaticObject<TovraVGLAudioRMSDevice> rms;
StaticObject<FixedAudioNodeList<6>> sInputSet, sInputDown, sListeningSet;
StaticObject<LPAudioInput> sInputController;
StaticObject<TovraVGLAudioChain> sEnableListeningAudioInputChain;

FixedAudioNodeList<36> sGlobalNodeList;
FixedAudioNodeList<10> sClientManagers;

class Platform final : public AudioPlatform {
public:
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** chains) override;
    RunLoop* workLoop() override { return mLoop; }

private:
    SNXStatus deviceInit();
    RunLoop* mLoop = nullptr;
};
StaticObject<Platform> sPlatform;
StaticObject<TovraVGLAudioController> sController;
alignas(16) uint8_t sAudioStack[4096];

void add(AudioNodeList& list, TovraVGLAudioNodeBase* node, const char* text) {
    if (!list.AddNode(node))
        audio_panic(text);
}

}  // namespace

SNXStatus Platform::deviceInit() {
    for (PLX_dev* d : {&gDev_PWRCCLKGEN_AON, &gDev_VGL_MCA[0], &gDev_VGL_MCA[1],
                       &gDev_MCA0_FIFO_REG[0], &gDev_MCA0_FIFO_REG[1]})
        if (PLX_dev_map_registers(d) != PLX_OK)
            return AUDIO_EXP("PLX_dev_map_registers(device)", kSNXErrorInternal);
    if (PLX_dev_control(&gDev_AUD_PWRC, PLX_DEV_INIT) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(gDev_AUD_PWRC, PLX_DEV_INIT, 0, 0)", kSNXErrorInternal);
    TovraVGLAudioPWRC::setPowerManager(&gDev_AUD_PWRC);
    TovraVGLAudioPWRCClkGenClock::setDevice(&gDev_PWRCCLKGEN_AON);
    // The shim takes its channels' registrations: it is set up before the microphone's channel.
    if (const SNXStatus s = sShimDriver->configure(nullptr))
        return AUDIO_EXP("mShimDriver->configure(mShimConfig)", s);
    return kSNXSuccess;
}

SNXStatus Platform::init(AudioNodeList** nodes, AudioNodeList** chains) {
    // TODO(audio): the audio DSP, its threads and parking, the codec and its clocks, the
    // amplifiers, the actuator, the firmware and PCM assets and the platform chains join this
    // list in their places of the order below.
    for (TovraVGLAudioNodeBase* n :
         {sEdtConfigNode.get(), static_cast<TovraVGLAudioNodeBase*>(sShim.get()),
          static_cast<TovraVGLAudioNodeBase*>(sHapticsMCA.get()),
          static_cast<TovraVGLAudioNodeBase*>(sCarrowMCLKMCA.get()),
          static_cast<TovraVGLAudioNodeBase*>(sHapticsMCLKMCA.get())})
        add(sGlobalNodeList, n, "!(sGlobalNodeList.AddNode(node))");
    if (reinterpret_cast<uintptr_t>(sAudioBuffer) & 0x3)
        audio_panic("!(0 == (reinterpret_cast<uint64_t>(sAudioBuffer) & 0x3))");
    sIoDown[0] = velv.get();
    sIoDown[1] = rms.get();
    sIoDown[2] = mbx0.get();
    sSinkUp[0][0] = sSinkUp[1][0] = sSinkUp[2][0] = io0.get();
    sIoUp[0] = sMicInputMCA.get();
    sMicDown[0] = io0.get();
    add(sClientManagers, sInputController.get(), "!(inChains.AddNode(&sInputController))");
    add(sClientManagers, sEnableListeningAudioInputChain.get(),
        "!(inChains.AddNode(&sEnableListeningAudioInputChain))");
    for (TovraVGLAudioNodeBase* n :
         {static_cast<TovraVGLAudioNodeBase*>(sMicInputMCA.get()),
          static_cast<TovraVGLAudioNodeBase*>(io0.get()),
          static_cast<TovraVGLAudioNodeBase*>(mbx0.get()),
          static_cast<TovraVGLAudioNodeBase*>(velv.get()),
          static_cast<TovraVGLAudioNodeBase*>(rms.get()),
          static_cast<TovraVGLAudioNodeBase*>(sInputController.get()),
          static_cast<TovraVGLAudioNodeBase*>(sEnableListeningAudioInputChain.get())})
        add(sGlobalNodeList, n, "!(inNodes.AddNode(node))");
    *nodes = &sGlobalNodeList;
    *chains = &sClientManagers;
    mLoop = RunLoop::create("audio", sAudioStack, sizeof sAudioStack, 17);
    if (const SNXStatus s = deviceInit()) {
        AUDIO_LOG("device_init()");
        return s;
    }
    return kSNXSuccess;
}

TovraVGLAudioController& VGL_construct_audio() {
    describe_devices();
    sMCATables.mcaHandles[0] = &gDev_VGL_MCA[0];
    sMCATables.mcaHandles[1] = &gDev_VGL_MCA[1];
    for (int i = 0; i < 2; ++i)
        sMCATables.clockTrees[i] = &sClockTrees[i];
    for (int i = 0; i < 8; ++i)
        sMCATables.dataTrees[i] = &sDataTrees[i];
    sMCATables.numSerDes = 8;
    TovraVGLAudioQuollMCA* driver =
        &sMCADriver.construct(&gDev_PWRCCLKGEN_AON, sMCATables, sQuollHandles);

    sEdtConfigNode.construct(FourCC("edtC"), FourCC("edt "), tEdtC, true);
    sShim.construct(FourCC("shim"), tShim, &sShimDriver.construct(&gDev_AudioShim), kStatePreWarm1,
                    0x4002Cu, FourCC("plla"), uint64_t{48000000});
    sHapticsMCA.construct(FourCC("mca1"), tMca1, driver, uint8_t{1}, kHapticsRx,
                          uint32_t{std::size(kHapticsRx)}, kHapticsTx,
                          uint32_t{std::size(kHapticsTx)});
    sCarrowMCLKMCA.construct(FourCC("mck0"), tMck0, driver, uint8_t{0});
    sHapticsMCLKMCA.construct(FourCC("mck1"), tMck1, driver, uint8_t{1});

    // The microphone path: mca0 -> in0 -> {velv, rms, mbx0}.
    TovraVGLAudioDataPacker& history = sHistBufferDataPacker.construct(1u);
    TovraVGLAudioDataPacker& voice = sVoiceTriggerDataPacker.construct(4u);
    MCAHandset12InputDevice& mic = sMicInputMCA.construct(
        FourCC("mca0"), tMca0, AudioNodeConnections{nullptr, sMicDown, 1, nullptr, 0}, driver,
        uint8_t{0}, uint8_t{0},
        MCAInputParts{
            &sMicShimChannel.construct(&gDev_AudioShimReceive, &gDev_AudioShim, uint8_t{0}),
            &kMicShimChannelConfig, &sMicFifo.construct(&gDev_MCA0_FIFO_REG[0], uint8_t{0}, 0u),
            &kMicFifoConfig});
    TovraVGLAudioTimerEventIO& io = io0.construct(
        FourCC("in0 "), FourCC("io  "), tIo0, AudioNodeConnections{nullptr, sIoDown, 3, sIoUp, 1},
        sAudioBuffer, uint32_t{sizeof sAudioBuffer}, 1u, 20u);
    velv.construct(FourCC("velv"), tVelv, AudioNodeConnections{nullptr, nullptr, 0, sSinkUp[0], 1},
                   sVelvRing, 3620u, 4u, &voice);
    mbx0.construct(FourCC("mbx0"), tMbx0, AudioNodeConnections{nullptr, nullptr, 0, sSinkUp[2], 1},
                   sMbx0Packet, 3584u, FourCC("in0 "), &sMbx0HistoryBuffer, &history, sMbx0History,
                   128u, 512u);
    mbx0->setGatingClient(FourCC("lpai"));
    rms.construct(FourCC("rms "), tRms, AudioNodeConnections{nullptr, nullptr, 0, sSinkUp[1], 1});
    // Until the host changes the channel control, every node of the path carries the
    // microphone's own format.
    const AudioStreamFormat stream = mic.downstreamFormat();
    io.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &stream, sizeof stream);
    io.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &stream, sizeof stream);
    for (TovraVGLAudioNode* sink :
         {static_cast<TovraVGLAudioNode*>(velv.get()), static_cast<TovraVGLAudioNode*>(mbx0.get()),
          static_cast<TovraVGLAudioNode*>(rms.get())})
        sink->setProperty(AudioNodeProperties::kUpstreamFormatProperty, &stream, sizeof stream);
    TovraVGLAudioNodeBase* up[] = {&mic, &io, mbx0.get(), velv.get(), rms.get(), nullptr};
    TovraVGLAudioNodeBase* down[] = {&io, &mic, mbx0.get(), velv.get(), rms.get(), nullptr};
    sInputController.construct(
        FourCC("lpai"), tLpai, sInputSet.construct(up), &sInputDown.construct(down),
        LPAudioInputPath{&mic, &io, mbx0.get(), velv.get(), rms.get(), &history, &voice});
    io.setOwner(sInputController.get());
    io.setOwnerFlag(1);
    sEnableListeningAudioInputChain.construct(FourCC("lai "), tLai, sListeningSet.construct(up));
    return sController.construct(sPlatform.construct());
}
