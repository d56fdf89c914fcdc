/*
 * Builds the sensor hub's audio object graph from static storage and brings up the hardware under
 * it. VGL_construct_audio runs first: it describes the register blocks, constructs nodes, chains
 * and the microphone path, and returns the controller that owns the platform object.
 * Platform::init runs later: it lists the nodes and chains, fills the connection arrays, creates
 * the audio run loop, loads the firmware image and finally maps the registers. Objects therefore
 * hold pointers to devices and arrays that are not usable until init has run. The nodes share one
 * serial-audio driver, one DSP window and one lookup function for bus devices.
 */
#include "sensorhub/audio/AudioPlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "kit/boot/boot.h"
#include "kit/devices/domainctl.h"
#include "kit/devices/shim.h"
#include "kit/kernel/heap.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/audio/drivers/AudioPower.h"
#include "sensorhub/audio/drivers/CS35L27AmpNode.h"
#include "sensorhub/audio/drivers/CS35L27Platform.h"
#include "sensorhub/audio/drivers/CS42L77.h"
#include "sensorhub/audio/drivers/MCANodes.h"
#include "sensorhub/audio/drivers/PeripheralBus.h"
#include "sensorhub/audio/drivers/QuollDevice.h"
#include "sensorhub/audio/drivers/QuollParking.h"
#include "sensorhub/audio/drivers/QuollThreads.h"
#include "sensorhub/audio/drivers/RMSDevice.h"
#include "sensorhub/audio/drivers/ShimDevice.h"
#include "sensorhub/audio/drivers/data/SyntheticAmpFirmware.h"
#include "sensorhub/audio/drivers/data/SyntheticDspImage.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/audio/framework/AudioIO.h"
#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/audio/framework/AudioMailbox.h"
#include "sensorhub/audio/framework/AudioResourceManager.h"
#include "sensorhub/audio/framework/LPAudioInput.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/bus/I2C.h"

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
PLX_dev gDev_vgl_quoll_gregs;
PLX_dev gDev_VGL_QUOLL;
PLX_dev gDev_QUOLLW_MISC;
PLX_dev gDev_QUOLL_MCA[board::kAudioDspMcas];
PLX_dev gDev_VGL_MCA[2];
PLX_dev gDev_MINI_CLKCFG;
PLX_dev gDev_MCA0_FIFO_REG[2];
PLX_dev gDev_VGL_AUDIO_QUOLL_DMA_wrap[3];
// The shim controller, its receive channel and the power manager below are not in deviceInit's
// mapping table. They carry kit method tables and are set up through those.
plx_shim_controller gDev_AudioShim;
plx_shim_channel gDev_AudioShimReceive;
plx_dev_domainctl gDev_AUD_PWRC;
uint32_t gShimReceivePools[1];
// Nothing writes this pool size, so it keeps the zero of static storage: the shim has no transmit
// FIFO space, only the receive pool that describe_devices fills.
uint32_t gShimTransmitPools[1];

// Built at compile time from the board's domain numbers, with three register offsets 4 bytes apart
// in each domain's 16-byte slot. Domain 3, for example, gets offsets 48, 52 and 56.
constexpr auto kAudioDomainTable = [] {
    struct Table {
        // One row more than there are domains. The value-initialized table leaves that last row
        // zero, and the power manager receives only a pointer to the rows, without a count.
        PLX_domain_config rows[std::size(board::kAudioDomains) + 1];
    } t{};
    for (size_t i = 0; i < std::size(board::kAudioDomains); ++i) {
        const uint32_t d = board::kAudioDomains[i];
        t.rows[i] = {d, 16ull * d, 16ull * d + 4, 16ull * d + 8};
    }
    return t;
}();

// Records only addresses, sizes, interrupt lines and method tables; no register is touched here.
// Mapping waits for deviceInit, so this must have run before Platform::init.
void describe_devices() {
    PLX_dev_configure_mmio(&gDev_PWRCCLKGEN_AON, board::kAudioClockGeneratorBase,
                           board::kAudioClockGeneratorSize);
    for (int i = 0; i < 2; ++i) {
        PLX_dev_configure_mmio(&gDev_VGL_MCA[i], board::kAudioMcaBase[i], board::kAudioMcaSize);
        PLX_dev_configure_mmio(&gDev_MCA0_FIFO_REG[i], board::kAudioFifoBase[i],
                               board::kAudioFifoSize);
    }
    PLX_dev_configure_mmio(&gDev_vgl_quoll_gregs, board::kAudioDspGlobalsBase,
                           board::kAudioDspGlobalsSize);
    PLX_dev_configure_mmio(&gDev_VGL_QUOLL, board::kAudioDspWindowBase, board::kAudioDspWindowSize);
    PLX_dev_configure_mmio(&gDev_QUOLLW_MISC, board::kAudioDspMiscBase, board::kAudioDspMiscSize);
    // The blocks lie at a fixed stride from the base: index 2 sits at kAudioDspMcaBase + 2 *
    // kAudioDspMcaStride.
    for (uint32_t i = 0; i < board::kAudioDspMcas; ++i)
        PLX_dev_configure_mmio(&gDev_QUOLL_MCA[i],
                               board::kAudioDspMcaBase + board::kAudioDspMcaStride * i,
                               board::kAudioDspMcaSize);
    PLX_dev_configure_mmio(&gDev_MINI_CLKCFG, board::kAudioMiniClockConfigBase,
                           board::kAudioBlockSize);
    for (int i = 0; i < 3; ++i)
        PLX_dev_configure_mmio(&gDev_VGL_AUDIO_QUOLL_DMA_wrap[i], board::kAudioDspDmaWrapBase[i],
                               board::kAudioBlockSize);
    // The power manager works through the kit's domain-control methods, and deviceInit later
    // starts it with PLX_DEV_INIT, which needs the methods, the address range and the domain table
    // to be in place.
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
    // The single receive pool has the size of the single channel's FIFO, set from the same
    // constant below, so the channel takes up the whole pool. A second channel would need the pool
    // divided and channel_count raised.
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
// The position in this array is the tree number that the driver tables and the MCA nodes use.
// Entries 1 to 6 are built with false and entry 7 with true, in step with kHapticsRx and
// kHapticsTx, so reordering the rows means changing those lists too.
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
// Holds pointers to the tree arrays above and to the MCA devices. VGL_construct_audio fills it
// before it constructs the driver from it.
MCADriverTables sMCATables;
StaticObject<TovraVGLAudioQuollMCA> sMCADriver;
// Tree numbers, not counts: each one selects the entry of sDataTrees at that position.
const uint8_t kHapticsRx[] = {1, 2, 3, 4, 5, 6};
const uint8_t kHapticsTx[] = {7};

// An audio chip on the board's open I2C bus: a 32-bit register address, most significant byte
// first, then the registers' bytes, in pieces that the controller carries (multiples of the
// 4-byte register, so that the address of each piece is the next register's).
class AudioI2CChip final : public I2CDevice, public AudioBusDevice {
public:
    // A read sends the address separately, so a whole transfer is available for data. kMaxTransfer
    // has to be a multiple of 4, or a second piece would start in the middle of a register.
    static constexpr uint32_t kReadPiece = I2CController::kMaxTransfer;
    // The 4 address bytes share the transfer with the data. If kMaxTransfer were 64, a write of
    // 100 bytes would go out as 60 bytes at reg and 40 at reg + 60. It must exceed 4, since a
    // piece of 0 bytes would never advance the loop.
    static constexpr uint32_t kWritePiece = I2CController::kMaxTransfer - 4;

    // The base class gets the 7-bit address shifted into the upper bits of the address byte, so
    // 0x40 is passed as 0x80.
    AudioI2CChip(I2CController* controller, uint8_t address7)
        : I2CDevice(controller, static_cast<uint16_t>(address7 << 1), 0) {}

    // Stops at the first failed piece and returns its status; the pieces before it have already
    // been stored in the buffer. A count of 0 returns success without using the bus.
    SNXStatus readRegisters(uint32_t reg, void* buffer, uint32_t count) override {
        auto* in = static_cast<uint8_t*>(buffer);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(count - done, kReadPiece);
            // The address is formed anew for each piece, so the read does not depend on the chip
            // remembering where the previous transfer ended.
            const uint8_t* address = addressOf(reg + done);
            if (const SNXStatus s = transfer(address, 4, in + done, n))
                return s;
            done += n;
        }
        return kSNXSuccess;
    }
    // Not atomic: when a later piece fails, the registers of the earlier pieces keep their new
    // values. A caller that retries must be able to write those again.
    SNXStatus writeRegisters(uint32_t reg, const void* buffer, uint32_t count) override {
        const auto* data = static_cast<const uint8_t*>(buffer);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(count - done, kWritePiece);
            // Address and data are joined in one buffer so that they leave in a single transfer.
            // The array is sized for the largest piece and lies on the caller's stack.
            uint8_t out[4 + kWritePiece];
            std::memcpy(out, addressOf(reg + done), 4);
            std::memcpy(out + 4, data + done, n);
            if (const SNXStatus s = transfer(out, 4 + n, nullptr, 0))
                return s;
            done += n;
        }
        return kSNXSuccess;
    }

private:
    // Puts the most significant byte first whatever the processor's byte order: 0x00012804 becomes
    // 00, 01, 28, 04. The result points into the object and is overwritten by the next call.
    const uint8_t* addressOf(uint32_t reg) {
        for (int i = 0; i < 4; ++i)
            address_[i] = static_cast<uint8_t>(reg >> (24 - 8 * i));
        return address_;
    }
    // One address buffer for each chip object, so two reads of the same chip must not overlap.
    uint8_t address_[4] = {};
};

constexpr uint32_t kArcBusDevice = 7;
constexpr uint32_t kBottomBusDevice = 8;
// This number has no case in boardBusDevice, so looking it up gives null.
constexpr uint32_t kHallBusDevice = 9;
constexpr uint32_t kCodecBusDevice = 10;
StaticObject<AudioI2CChip> sArcChip, sBottomChip, sCodecChip;

// The board target's bus devices 7 to 10: the two amplifiers and the codec on the open bus,
// built on first use (the bus controller comes up after the audio objects). The board carries
// no AD5860 (device 9) that this system models, so it has none.
AudioBusDevice* boardBusDevice(uint32_t number) {
    // Returns null without building a chip while the target has no controller, so a later lookup
    // can still succeed. This is why the ports, the codec terminal and the hall node are given
    // this function and not a device pointer.
    I2CController* bus = VGL_get_target()->i2cController(0);
    if (!bus)
        return nullptr;
    switch (number) {
    case kArcBusDevice:
        return &sArcChip.construct(bus, board::kI2cAddressActuatorAmp);
    case kBottomBusDevice:
        return &sBottomChip.construct(bus, board::kI2cAddressBottomAmp);
    case kCodecBusDevice:
        return &sCodecChip.construct(bus, board::kI2cAddressCodec);
    default:
        return nullptr;
    }
}

// The register sequences of the DSP image are kept on the kit heap between loads.
class KitHeap final : public DspCopyAllocator {
public:
    void* allocate(size_t bytes) override { return PLX_malloc(bytes); }
    void release(void* block) override { PLX_free(block); }
};
KitHeap sKitHeap;

// Property tables, one per object, of the capacities the objects need.
TovraVGLAudioFixedPropertyTable<7> tEdtC;
// Only tPcmM gets a listener pool. It is the table of sPCMAssetManager, the one object here on
// which init registers for change notifications.
ResourceListenerPool sPCMListeners;
TovraVGLAudioFixedPropertyTable<11> tPcmM{&sPCMListeners};
TovraVGLAudioFixedPropertyTable<11> tApac, tPrkC, tAph, tAphd, tAphc, tAhdc, tAcmm;
TovraVGLAudioFixedPropertyTable<12> tQufw, tCodc;
TovraVGLAudioFixedPropertyTable<24> tHptc, tHpdt, tHddt, tCmck, tAsp2;
TovraVGLAudioFixedPropertyTable<25> tSknt;
TovraVGLAudioFixedPropertyTable<27> tPrkN;
TovraVGLAudioFixedPropertyTable<32> tQuol;
TovraVGLAudioFixedPropertyTable<39> tArc, tBtm;
TovraVGLAudioFixedPropertyTable<24> tShim;
TovraVGLAudioFixedPropertyTable<26> tMca0, tMca1, tMck0, tMck1;
TovraVGLAudioFixedPropertyTable<28> tIo0;
TovraVGLAudioFixedPropertyTable<27> tVelv, tMbx0;
TovraVGLAudioFixedPropertyTable<29> tRms;
TovraVGLAudioFixedPropertyTable<14> tLpai;
TovraVGLAudioFixedPropertyTable<11> tLai;

// Platform objects.
alignas(8) uint8_t sQuollFirmwareArea[TovraVGLAudioFirmwareAsset::kCapacity];
StaticObject<TovraVGLAudioFirmwareAsset> sQuollFirmwareAsset;
// One view of the DSP's memory, shared by the DSP manager, the haptics controller, both data
// threads and the parking node. They receive it at construction, but deviceInit maps it later, so
// nothing may go through it before then.
DspRegion sQuollWindow(0, kQuollWindowBytes, kQuollWindowPhysical);
StaticObject<TovraVGLAudioQuollWMiscComponent> sQuollWMisc;
StaticObject<QuollManagerDeviceS6240> sQuoll;
StaticObject<QuollThreadDevice> sHapticsController;
StaticObject<TovraVGLAudioNodeBase> sEdtConfigNode;
StaticObject<TovraVGLAudioDMAComponentShim> sShimDriver;
StaticObject<ShimDevice> sShim;
StaticObject<MCAHandset12MCLKDevice> sCarrowMCLKMCA, sHapticsMCLKMCA;
StaticObject<MCAHandset12Device> sHapticsMCA;

// The haptics data threads: a DMA FIFO of the shim's DSP side and a half of a DSP FIFO each.
// The DMA FIFOs' windows and numbers are the board's choice (synthetic, like their addresses).
constexpr TovraVGLAudioQuollFIFOComponent::FIFOConfig QuollFifoConfig(uint32_t watermark) {
    // Every field other than the watermark stays at its value-initialized setting.
    TovraVGLAudioQuollFIFOComponent::FIFOConfig c{};
    c.watermark = watermark;
    return c;
}
const TovraVGLAudioQuollFIFOComponent::FIFOConfig kHapticsQuollFifo = QuollFifoConfig(1);
const TovraVGLAudioQuollFIFOComponent::FIFOConfig kDebugQuollFifo = QuollFifoConfig(8);
// The second value repeats the watermark of the DSP FIFO configuration that the same data thread
// uses: 1 for haptics here, 8 for debug below. Change them as a pair.
const ChannelConfig kHapticsDmaFifo(2, 1);
const ChannelConfig kDebugDmaFifo(2, 8);
StaticObject<TovraVGLAudioDMAComponentFIFO> sHapticsDmaFifo, sDebugDmaFifo;
StaticObject<TovraVGLAudioQuollFIFOComponent> sHapticsQuollFifo, sDebugQuollFifo;
StaticObject<QuollDataThreadDevice> sHapticsDataThread, sHapticDebugDataThread;

// The codec on its bus device, and its two clock nodes.
StaticObject<SnxIODevicePeripheralBus> sCodecTerminal;
StaticObject<CS42L77> sCodec;
StaticObject<CS42L77MclkIntNode> sCarrowMclkIntNode;
StaticObject<CS42L77ASPClockNode> sCarrowASP2Clock;

// The PCM clips of the amplifiers' memory playback, in a small asset memory: slot 0 is the
// actuator's, slot 1 the bottom speaker's.
alignas(8) uint8_t sAudioAssetMemoryBuffer[2048];
// Taken from the array itself, so resizing the buffer needs no second edit.
constexpr uint64_t kAudioAssetMemoryBufferSize = sizeof sAudioAssetMemoryBuffer;
AssetMemoryManager sPCMAssetMemoryManager;
StaticObject<TovraVGLAudioResourceManager> sPCMAssetManager;
// Maps a clip identifier straight to its slot: 0 gives 0, 1 gives 1, and 2 or more gives kNoSlot,
// because there are just two slots.
uint32_t PCMSlotOf(uint32_t identifier) {
    return identifier <= 1 ? identifier : TovraVGLAudioResourceManager::kNoSlot;
}

// The amplifiers: the actuator's ('arc ') and the bottom speaker's ('btm ').
constexpr AmpTransition kArcTransitions[] = {{1, 1}, {3, 3}, {105, 1}, {107, 0}};
constexpr AmpTransition kBottomTransitions[] = {{1, 1},   {2, 2},   {3, 3},
                                                {105, 2}, {106, 1}, {107, 0}};
// Both amplifiers use the same calibration image and differ in the second one. The bottom
// speaker's second count follows its table through std::size, while the counts written as 1 have
// to be kept right by hand.
const CS35L27Amp::Firmware kArcFirmware{kSyntheticImonCalibration, 1, kSyntheticArcFirmware, 1};
const CS35L27Amp::Firmware kBottomFirmware{kSyntheticImonCalibration, 1, kSyntheticBottomFirmware,
                                           std::size(kSyntheticBottomFirmware)};
const AmpBoardDevice kArcBoard{&kArcAmpConfig,  &kArcClassGConfig,          &kArcVpbrConfig,
                               kArcTransitions, std::size(kArcTransitions), 0};
// Unlike the actuator's amplifier, this one has no Vpbr configuration, hence the null pointer.
const AmpBoardDevice kBottomBoard{&kBottomAmpConfig,  &kBottomClassGConfig,          nullptr,
                                  kBottomTransitions, std::size(kBottomTransitions), 1};
// The ports keep a device number and the lookup function, because at static construction there is
// no bus controller to ask.
CS35L27BusDevicePort sArcPort(kArcBusDevice, boardBusDevice);
CS35L27BusDevicePort sBottomPort(kBottomBusDevice, boardBusDevice);
// Handed to the amplifiers at construction but attached to the run loop only in init, since the
// loop does not exist earlier.
SNXAmpTimers sArcTimers, sBottomTimers;
StaticObject<CS35L27AmpNode> sActuatorAmp, sBtmSpeakerAmp;
StaticObject<AD5860Device> sActuatorHall;
StaticObject<QuollParkingDevice> sQuollParking;

// The platform chains.
StaticObject<FixedAudioNodeList<6>> sBtmSpeakerSet, sBtmSpeakerDown;
// Each capacity is one more than the number of nodes in the chain, here 10 nodes and 11 places.
// sequenceChain leaves the extra place null, so adding a node to a chain means raising the
// capacity of both its lists.
StaticObject<FixedAudioNodeList<11>> sParkingSet, sParkingDown;
StaticObject<FixedAudioNodeList<9>> sHapticsSet, sHapticsDown, sHapticDebugSet, sHapticDebugDown;
StaticObject<FixedAudioNodeList<12>> sHapticsControlSet, sHapticsControlDown;
StaticObject<FixedAudioNodeList<7>> sHapticDebugControlSet, sHapticDebugControlDown;
StaticObject<FixedAudioNodeList<3>> sCodecMclkSet, sCodecMclkDown;
StaticObject<TovraVGLAudioSequenceChain> sBtmSpeakerMgr, sParkingClientManager,
    sHapticsTransportManager, sHapticDebugTransportManager, sHapticsControlManager,
    sHapticDebugControlManager, sAPCodecMclkIntManager;

// The microphone path.
alignas(4) uint8_t sAudioBuffer[3584];
// Four slots of 3620 bytes, each the 3584 bytes of sAudioBuffer plus 36. The construction of velv
// repeats both numbers and must agree with them.
alignas(8) uint8_t sVelvRing[4 * 3620];
alignas(8) uint8_t sMbx0Packet[20 + 36 + 3584];
// 65536 bytes, passed to mbx0 together with the factors 128 and 512.
alignas(8) uint8_t sMbx0History[512 * 128];
StaticObject<TovraVGLAudioDataPacker> sHistBufferDataPacker, sVoiceTriggerDataPacker;
StaticObject<TovraVGLAudioDMAComponentShimChannel> sMicShimChannel;
StaticObject<TovraVGLAudioDMAComponentFIFO> sMicFifo;
const ChannelConfig kMicShimChannelConfig(2, 1);
const ChannelConfig kMicFifoConfig(2, 16);
TovraVGLAudioLocalCircularBuffer sMbx0HistoryBuffer;
// The connection arrays of the microphone path. The nodes get their addresses and lengths at
// construction while the entries are still null; init fills them in. No constructor may therefore
// follow them.
TovraVGLAudioNodeBase* sMicDown[1];
TovraVGLAudioNodeBase* sIoUp[1];
TovraVGLAudioNodeBase* sIoDown[3];
// One single-entry row for each sink: row 0 is for velv, 1 for rms and 2 for mbx0, the same order
// as sIoDown.
TovraVGLAudioNodeBase* sSinkUp[3][1];
StaticObject<MCAHandset12InputDevice> sMicInputMCA;
StaticObject<TovraVGLAudioTimerEventIO> io0;
StaticObject<TovraVGLDataCallback> velv;
StaticObject<TovraVGLAudioOnDemandMailbox> mbx0;
StaticObject<TovraVGLAudioRMSDevice> rms;
StaticObject<FixedAudioNodeList<6>> sInputSet, sInputDown, sListeningSet;
StaticObject<LPAudioInput> sInputController;
StaticObject<TovraVGLAudioChain> sEnableListeningAudioInputChain;

// init adds 25 platform nodes and 7 input nodes, 32 in all. Outgrowing the list stops the firmware
// at start-up, so check the capacity when adding a node.
FixedAudioNodeList<36> sGlobalNodeList;
// Receives the seven platform chains during construction and the two input managers in init, 9
// entries in all.
FixedAudioNodeList<10> sClientManagers;

// A node and the expression that a full list's stop names for it.
struct ListedNode {
    TovraVGLAudioNodeBase* node;
    const char* expression;
};
// The list argument is used only as text, so it need not name a variable, as with inNodes in init.
// LISTED(sGlobalNodeList, sShim) yields sShim.get() and the text
// "!(sGlobalNodeList.AddNode(&sShim))". The object must already be constructed when the row is
// built.
#define LISTED(list, object) ListedNode{object.get(), "!(" #list ".AddNode(&" #object "))"}

// There is no error return: a node that cannot be listed ends in a panic carrying the given text.
void add(AudioNodeList& list, TovraVGLAudioNodeBase* node, const char* text) {
    if (!list.AddNode(node))
        audio_panic(text);
}

// A chain over `up` whose downward steps go in `down`'s order.
template <uint32_t N>
void sequenceChain(StaticObject<TovraVGLAudioSequenceChain>& chain, const char* id,
                   TovraVGLAudioPropertyTable& table, StaticObject<FixedAudioNodeList<N>>& set,
                   StaticObject<FixedAudioNodeList<N>>& downList,
                   std::initializer_list<TovraVGLAudioNodeBase*> up,
                   std::initializer_list<TovraVGLAudioNodeBase*> down) {
    // Both arrays start as all null, and the copies below do not check lengths. Each initializer
    // list must have fewer than N nodes, so that at least one null remains at the end.
    TovraVGLAudioNodeBase* u[N] = {};
    TovraVGLAudioNodeBase* d[N] = {};
    std::copy(up.begin(), up.end(), u);
    std::copy(down.begin(), down.end(), d);
    // The identifier must have exactly four characters, so short ones are padded with a space, as
    // in "aph ".
    chain.construct(FourCC(id), table, set.construct(u), &downList.construct(d));
}

// The platform chains, and the parking node that holds the parking chain.
void constructPlatformChains() {
    // These pointers are taken once and stored in the chains, so all the nodes below must have
    // been constructed before this function is called.
    TovraVGLAudioNodeBase* mck0 = sCarrowMCLKMCA.get();
    TovraVGLAudioNodeBase* mck1 = sHapticsMCLKMCA.get();
    TovraVGLAudioNodeBase* mca1 = sHapticsMCA.get();
    TovraVGLAudioNodeBase* cmck = sCarrowMclkIntNode.get();
    TovraVGLAudioNodeBase* asp2 = sCarrowASP2Clock.get();
    TovraVGLAudioNodeBase* arc = sActuatorAmp.get();
    TovraVGLAudioNodeBase* btm = sBtmSpeakerAmp.get();
    TovraVGLAudioNodeBase* hall = sActuatorHall.get();
    TovraVGLAudioNodeBase* hptc = sHapticsController.get();
    TovraVGLAudioNodeBase* quol = sQuoll.get();
    TovraVGLAudioNodeBase* shim = sShim.get();
    TovraVGLAudioNodeBase* hpdt = sHapticsDataThread.get();
    TovraVGLAudioNodeBase* hddt = sHapticDebugDataThread.get();
    // The downward order is the exact reverse: the amplifier comes up last, after its clocks, and
    // goes down first while they are still running.
    sequenceChain(sBtmSpeakerMgr, "apac", tApac, sBtmSpeakerSet, sBtmSpeakerDown,
                  {mck0, cmck, asp2, mck1, btm}, {btm, mck1, asp2, cmck, mck0});
    sequenceChain(sParkingClientManager, "prkC", tPrkC, sParkingSet, sParkingDown,
                  {mck1, mck0, cmck, asp2, hall, arc, hptc, quol, shim, mca1},
                  {mca1, shim, quol, hptc, arc, hall, asp2, cmck, mck0, mck1});
    // Constructed between two chains on purpose: it takes the finished parking chain, and the
    // haptics control chain further down contains this node.
    TovraVGLAudioNodeBase* prkN =
        &sQuollParking.construct(FourCC("prkN"), tPrkN, sQuollWindow, sParkingClientManager.get());
    // Not a plain reversal: the data thread hpdt is first in both directions, and only the seven
    // nodes after it are reversed. The debug transport chain below does the same with hddt.
    sequenceChain(sHapticsTransportManager, "aph ", tAph, sHapticsSet, sHapticsDown,
                  {hpdt, mck1, mck0, cmck, asp2, quol, shim, mca1},
                  {hpdt, mca1, shim, quol, asp2, cmck, mck0, mck1});
    sequenceChain(sHapticDebugTransportManager, "aphd", tAphd, sHapticDebugSet, sHapticDebugDown,
                  {hddt, mck1, mck0, cmck, asp2, quol, shim, mca1},
                  {hddt, mca1, shim, quol, asp2, cmck, mck0, mck1});
    // Goes through the parking chain's ten nodes in the same order and adds the parking node,
    // which is last on the way up and first on the way down.
    sequenceChain(sHapticsControlManager, "aphc", tAphc, sHapticsControlSet, sHapticsControlDown,
                  {mck1, mck0, cmck, asp2, hall, arc, hptc, quol, shim, mca1, prkN},
                  {prkN, mca1, shim, quol, hptc, arc, hall, asp2, cmck, mck0, mck1});
    // Leaves out the codec's ASP2 clock, the amplifier, the hall sensor and the haptics controller
    // that the control chain above includes.
    sequenceChain(sHapticDebugControlManager, "ahdc", tAhdc, sHapticDebugControlSet,
                  sHapticDebugControlDown, {mck1, mck0, cmck, quol, shim, mca1},
                  {mca1, shim, quol, cmck, mck0, mck1});
    sequenceChain(sAPCodecMclkIntManager, "acmm", tAcmm, sCodecMclkSet, sCodecMclkDown,
                  {mck0, cmck}, {cmck, mck0});
    // The client managers of the platform, in the order the host lists them.
    for (TovraVGLAudioNodeBase* c : std::initializer_list<TovraVGLAudioNodeBase*>{
             sAPCodecMclkIntManager.get(), sBtmSpeakerMgr.get(), sHapticsTransportManager.get(),
             sHapticsControlManager.get(), sHapticDebugTransportManager.get(),
             sHapticDebugControlManager.get(), sParkingClientManager.get()})
        add(sClientManagers, c, "!(sClientManagers.AddNode(chain))");
}

class Platform final : public AudioPlatform {
public:
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** chains) override;
    // Null until init has created the loop.
    RunLoop* workLoop() override { return mLoop; }

private:
    SNXStatus deviceInit();
    RunLoop* mLoop = nullptr;
};
StaticObject<Platform> sPlatform;
StaticObject<TovraVGLAudioController> sController;
// The run loop's stack. It is static because the loop goes on using it after init has returned.
alignas(16) uint8_t sAudioStack[4096];

}  // namespace

// Makes the registers reachable and then passes them to the drivers that were constructed without
// them. It stops at the first failure and leaves the earlier mappings in place; any kit error is
// reported as kSNXErrorInternal together with the text of the failed call.
SNXStatus Platform::deviceInit() {
    struct Block {
        PLX_dev* device;
        const char* name;
    };
    // The six DSP MCAs are listed by hand, while the device array is sized by kAudioDspMcas. If
    // that constant changes, these rows must change with it.
    const Block blocks[] = {
        {&gDev_PWRCCLKGEN_AON, "PLX_dev_map_registers(gDev_PWRCCLKGEN_AON)"},
        {&gDev_vgl_quoll_gregs, "PLX_dev_map_registers(gDev_vgl_quoll_gregs)"},
        {&gDev_VGL_QUOLL, "PLX_dev_map_registers(gDev_VGL_QUOLL)"},
        {&gDev_QUOLLW_MISC, "PLX_dev_map_registers(gDev_QUOLLW_MISC)"},
        {&gDev_QUOLL_MCA[0], "PLX_dev_map_registers(gDev_QUOLL_MCA0)"},
        {&gDev_QUOLL_MCA[1], "PLX_dev_map_registers(gDev_QUOLL_MCA1)"},
        {&gDev_QUOLL_MCA[2], "PLX_dev_map_registers(gDev_QUOLL_MCA2)"},
        {&gDev_QUOLL_MCA[3], "PLX_dev_map_registers(gDev_QUOLL_MCA3)"},
        {&gDev_QUOLL_MCA[4], "PLX_dev_map_registers(gDev_QUOLL_MCA4)"},
        {&gDev_QUOLL_MCA[5], "PLX_dev_map_registers(gDev_QUOLL_MCA5)"},
        {&gDev_VGL_MCA[0], "PLX_dev_map_registers(gDev_VGL_MCA0)"},
        {&gDev_VGL_MCA[1], "PLX_dev_map_registers(gDev_VGL_MCA1)"},
        {&gDev_MINI_CLKCFG, "PLX_dev_map_registers(gDev_MINI_CLKCFG)"},
        {&gDev_MCA0_FIFO_REG[0], "PLX_dev_map_registers(gDev_MCA0_A_FIFO_REG)"},
        {&gDev_MCA0_FIFO_REG[1], "PLX_dev_map_registers(gDev_MCA0_B_FIFO_REG)"},
        {&gDev_VGL_AUDIO_QUOLL_DMA_wrap[0],
         "PLX_dev_map_registers(gDev_VGL_AUDIO_QUOLL_DMA0_wrap)"},
        {&gDev_VGL_AUDIO_QUOLL_DMA_wrap[1],
         "PLX_dev_map_registers(gDev_VGL_AUDIO_QUOLL_DMA1_wrap)"},
        {&gDev_VGL_AUDIO_QUOLL_DMA_wrap[2],
         "PLX_dev_map_registers(gDev_VGL_AUDIO_QUOLL_DMA2_wrap)"},
    };
    for (const Block& b : blocks)
        if (PLX_dev_map_registers(b.device) != PLX_OK)
            return AUDIO_EXP(b.name, kSNXErrorInternal);
    // The power manager has to be initialized before the next line makes it available to the
    // power-domain code.
    if (PLX_dev_control(&gDev_AUD_PWRC, PLX_DEV_INIT) != PLX_OK)
        return AUDIO_EXP("PLX_dev_control(gDev_AUD_PWRC, PLX_DEV_INIT, 0, 0)", kSNXErrorInternal);
    TovraVGLAudioPWRC::setPowerManager(&gDev_AUD_PWRC);
    TovraVGLAudioPWRCClkGenClock::setDevice(&gDev_PWRCCLKGEN_AON);
    // The DSP's drivers reach its windows through the mappings just made.
    auto words = [](const PLX_dev& d) {
        // Valid only after the loop above has mapped the device, because it turns the recorded
        // base into a pointer for 32-bit register access.
        return reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(d.mmio.base));
    };
    if (sQuollWindow.map() != 0)
        return AUDIO_EXP("sQuollWindow.map()", kSNXErrorInternal);
    // From here on the null pointers given at construction are replaced: the DSP manager's
    // globals, and the registers of the wrapper component and of both DSP FIFOs.
    sQuoll->setGlobals(&gDev_vgl_quoll_gregs);
    sQuollWMisc->setRegisters(words(gDev_QUOLLW_MISC));
    // Both FIFO components work on the same register block as the wrapper component, so a change
    // to one driver's accesses can affect the others.
    sHapticsQuollFifo->setRegisters(words(gDev_QUOLLW_MISC));
    sDebugQuollFifo->setRegisters(words(gDev_QUOLLW_MISC));
    // The shim takes its channels' registrations: it is set up before the microphone's channel.
    if (const SNXStatus s = sShimDriver->configure(nullptr))
        return AUDIO_EXP("mShimDriver->configure(mShimConfig)", s);
    return kSNXSuccess;
}

// Software set-up comes first and hardware last. On failure the status of the first failed step is
// returned, but by then both lists are filled and the output pointers are set, so the caller must
// go by the status and not by the pointers.
SNXStatus Platform::init(AudioNodeList** nodes, AudioNodeList** chains) {
    // A full list stops the firmware and names the node that did not fit.
    const ListedNode platformNodes[] = {
        LISTED(sGlobalNodeList, sEdtConfigNode),
        LISTED(sGlobalNodeList, sShim),
        LISTED(sGlobalNodeList, sQuoll),
        LISTED(sGlobalNodeList, sQuollFirmwareAsset),
        LISTED(sGlobalNodeList, sHapticsMCA),
        LISTED(sGlobalNodeList, sCarrowMCLKMCA),
        LISTED(sGlobalNodeList, sHapticsMCLKMCA),
        LISTED(sGlobalNodeList, sHapticsController),
        LISTED(sGlobalNodeList, sPCMAssetManager),
        LISTED(sGlobalNodeList, sBtmSpeakerAmp),
        LISTED(sGlobalNodeList, sActuatorAmp),
        LISTED(sGlobalNodeList, sActuatorHall),
        LISTED(sGlobalNodeList, sCodec),
        LISTED(sGlobalNodeList, sCarrowMclkIntNode),
        LISTED(sGlobalNodeList, sCarrowASP2Clock),
        LISTED(sGlobalNodeList, sHapticsDataThread),
        LISTED(sGlobalNodeList, sHapticDebugDataThread),
        LISTED(sGlobalNodeList, sQuollParking),
        LISTED(sGlobalNodeList, sHapticsTransportManager),
        LISTED(sGlobalNodeList, sHapticsControlManager),
        LISTED(sGlobalNodeList, sHapticDebugTransportManager),
        LISTED(sGlobalNodeList, sHapticDebugControlManager),
        LISTED(sGlobalNodeList, sBtmSpeakerMgr),
        LISTED(sGlobalNodeList, sAPCodecMclkIntManager),
        LISTED(sGlobalNodeList, sParkingClientManager),
    };
    for (const ListedNode& n : platformNodes)
        add(sGlobalNodeList, n.node, n.expression);
    // The buffer's alignas(4) already guarantees this; the check stops the firmware should that
    // attribute ever be lost.
    if (reinterpret_cast<uintptr_t>(sAudioBuffer) & 0x3)
        audio_panic("!(0 == (reinterpret_cast<uint64_t>(sAudioBuffer) & 0x3))");
    // Completes the connections whose arrays the nodes have held since construction. The fan-out
    // order velv, rms, mbx0 must match the rows of sSinkUp.
    sIoDown[0] = velv.get();
    sIoDown[1] = rms.get();
    sIoDown[2] = mbx0.get();
    sSinkUp[0][0] = sSinkUp[1][0] = sSinkUp[2][0] = io0.get();
    sIoUp[0] = sMicInputMCA.get();
    sMicDown[0] = io0.get();
    // The seven platform chains were added during construction, so the two input managers come
    // after them in the list.
    add(sClientManagers, sInputController.get(), "!(inChains.AddNode(&sInputController))");
    add(sClientManagers, sEnableListeningAudioInputChain.get(),
        "!(inChains.AddNode(&sEnableListeningAudioInputChain))");
    const ListedNode inputNodes[] = {
        LISTED(inNodes, sMicInputMCA),
        LISTED(inNodes, io0),
        LISTED(inNodes, mbx0),
        LISTED(inNodes, velv),
        LISTED(inNodes, rms),
        LISTED(inNodes, sInputController),
        LISTED(inNodes, sEnableListeningAudioInputChain),
    };
    // The nodes go into the global list, although their panic texts name inNodes.
    for (const ListedNode& n : inputNodes)
        add(sGlobalNodeList, n.node, n.expression);
    *nodes = &sGlobalNodeList;
    *chains = &sClientManagers;
    // Must come before the timers are attached, since they take the loop pointer.
    mLoop = RunLoop::create("audio", sAudioStack, sizeof sAudioStack, 17);
    sArcTimers.attach(sActuatorAmp.get(), mLoop);
    sBottomTimers.attach(sBtmSpeakerAmp.get(), mLoop);

    // The image goes in through the asset's property, and its length is narrowed to 32 bits. A
    // refused image ends init before any register is mapped.
    const std::span<const uint8_t> image = SyntheticDspImage();
    if (const SNXStatus s = sQuollFirmwareAsset->setProperty(
            FirmwareAssetProperties::kFirmware, image.data(), static_cast<uint32_t>(image.size())))
        return AUDIO_EXP(
            "sQuollFirmwareAsset.setProperty(FirmwareAssetProperties::kFirmware, "
            "image, size)",
            s);
    // The resource manager has referred to this memory manager since construction, but only now
    // does it receive its buffer.
    if (const SNXStatus s =
            sPCMAssetMemoryManager.init(sAudioAssetMemoryBuffer, kAudioAssetMemoryBufferSize))
        return AUDIO_EXP(
            "sPCMAssetMemoryManager.init(sAudioAssetMemoryBuffer, kAudioAssetMemoryBufferSize)", s);
    // Every accepted clip upload is announced to both amplifiers; a failed registration only
    // costs that amplifier its clips.
    sPCMAssetManager->registerPropertyChangeNotificationFor(FourCC("arc "),
                                                            ResourceManagerProperties::kUpload);
    sPCMAssetManager->registerPropertyChangeNotificationFor(FourCC("btm "),
                                                            ResourceManagerProperties::kUpload);
    if (const SNXStatus s = deviceInit()) {
        AUDIO_LOG("device_init()");
        return s;
    }
    return kSNXSuccess;
}

// Constructs objects in dependency order, since many take references or pointers to earlier ones.
// Nothing here needs a mapped register or a working I2C bus; both come later.
TovraVGLAudioController& VGL_construct_audio() {
    describe_devices();
    sMCATables.mcaHandles[0] = &gDev_VGL_MCA[0];
    sMCATables.mcaHandles[1] = &gDev_VGL_MCA[1];
    for (int i = 0; i < 2; ++i)
        sMCATables.clockTrees[i] = &sClockTrees[i];
    for (int i = 0; i < 8; ++i)
        sMCATables.dataTrees[i] = &sDataTrees[i];
    // Equal to the number of entries in sDataTrees; the loop above fills exactly that many
    // pointers.
    sMCATables.numSerDes = 8;
    // The one driver instance behind mca0, mca1, mck0 and mck1, so its state is common to the
    // microphone and haptics paths.
    TovraVGLAudioQuollMCA* driver =
        &sMCADriver.construct(&gDev_PWRCCLKGEN_AON, sMCATables, sQuollHandles);

    // Comes before the DSP manager, which takes it by reference as the source of its firmware.
    TovraVGLAudioFirmwareAsset& firmware = sQuollFirmwareAsset.construct(tQufw, sQuollFirmwareArea);
    QuollManagerDeviceS6240& quoll =
        sQuoll.construct(tQuol, firmware, QuollHardware{&sQuollWindow, nullptr}, sKitHeap);
    // The wrapper component starts with a null register pointer, which deviceInit replaces once
    // the block is mapped.
    quoll.setWrapperMisc(
        &sQuollWMisc.construct(nullptr, uint16_t{1}, uint16_t{0x3F}, uint8_t{0}, uint8_t{0}),
        &kS6240QuollWMiscConfig);
    sHapticsController.construct(FourCC("hptc"), tHptc, sQuollWindow, 92u);
    sShim.construct(FourCC("shim"), tShim, &sShimDriver.construct(&gDev_AudioShim), kStatePreWarm1,
                    0x4002Cu, FourCC("plla"), uint64_t{48000000});
    sHapticsMCA.construct(FourCC("mca1"), tMca1, driver, uint8_t{1}, kHapticsRx,
                          uint32_t{std::size(kHapticsRx)}, kHapticsTx,
                          uint32_t{std::size(kHapticsTx)});
    sCarrowMCLKMCA.construct(FourCC("mck0"), tMck0, driver, uint8_t{0});
    sHapticsMCLKMCA.construct(FourCC("mck1"), tMck1, driver, uint8_t{1});
    // The thread, its DMA FIFO and its DSP FIFO all carry the number 2, and the thread and the DSP
    // FIFO share the selector 1. The debug thread below uses 0 for all of these. The two DMA FIFOs
    // sit on the same wrapper, so it is the number that keeps them apart.
    sHapticsDataThread.construct(
        FourCC("hpdt"), tHpdt, sQuollWindow, 91u, 2u, uint8_t{1},
        &sHapticsDmaFifo.construct(&gDev_VGL_AUDIO_QUOLL_DMA_wrap[0], uint8_t{1}, 2u),
        &kHapticsDmaFifo, &sHapticsQuollFifo.construct(nullptr, uint8_t{1}, 2u),
        &kHapticsQuollFifo);
    sHapticDebugDataThread.construct(
        FourCC("hddt"), tHddt, sQuollWindow, 89u, 0u, uint8_t{0},
        &sDebugDmaFifo.construct(&gDev_VGL_AUDIO_QUOLL_DMA_wrap[0], uint8_t{1}, 0u), &kDebugDmaFifo,
        &sDebugQuollFifo.construct(nullptr, uint8_t{0}, 0u), &kDebugQuollFifo);
    // The terminal gets the bus device number and the lookup function, so the codec can be
    // constructed before the bus controller exists.
    CS42L77& codec =
        sCodec.construct(tCodc, sCodecTerminal.construct(kCodecBusDevice, boardBusDevice));
    // 200 to 204 are property keys, not positions, as the table has room for only 12 entries. All
    // five start at 0.
    for (uint32_t p = 200; p <= 204; ++p)
        tCodc[p].set(0);
    sCarrowMclkIntNode.construct(tCmck, codec, uint32_t{kExternal2});
    sCarrowASP2Clock.construct(tAsp2, codec, 1u, kS6240CodecBusConfig);
    // Needed before the amplifiers, as both are given a pointer to it for their clips.
    TovraVGLAudioResourceManager& pcm =
        sPCMAssetManager.construct(tPcmM, sPCMAssetMemoryManager, PCMSlotOf);
    sActuatorAmp.construct(FourCC("arc "), tArc, &sArcPort, kArcFirmware, kArcBoard, &pcm,
                           sArcTimers, VGL_target_set_bmu_gpio);
    sBtmSpeakerAmp.construct(FourCC("btm "), tBtm, &sBottomPort, kBottomFirmware, kBottomBoard,
                             &pcm, sBottomTimers, VGL_target_set_bmu_gpio);
    // The node takes part in the parking and haptics control chains although boardBusDevice
    // returns null for its number.
    sActuatorHall.construct(FourCC("sknt"), tSknt, kHallBusDevice, boardBusDevice);
    sEdtConfigNode.construct(FourCC("edtC"), FourCC("edt "), tEdtC, true);
    // Every node that the platform chains name has been constructed by this point; moving the call
    // up would store pointers to objects that are not built yet.
    constructPlatformChains();

    // The microphone path: mca0 -> in0 -> {velv, rms, mbx0}.
    TovraVGLAudioDataPacker& history = sHistBufferDataPacker.construct(1u);
    TovraVGLAudioDataPacker& voice = sVoiceTriggerDataPacker.construct(4u);
    // Its downstream array has the length 1 but a null entry at this point; init stores io0 there.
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
    // The packet buffer holds 20 + 36 + 3584 = 3640 bytes, so the 3584 passed here is the audio
    // part alone and equals the size of sAudioBuffer.
    mbx0.construct(FourCC("mbx0"), tMbx0, AudioNodeConnections{nullptr, nullptr, 0, sSinkUp[2], 1},
                   sMbx0Packet, 3584u, FourCC("in0 "), &sMbx0HistoryBuffer, &history, sMbx0History,
                   128u, 512u);
    // Names the client by identifier, not by pointer, so it can be set before the 'lpai'
    // controller is constructed below.
    mbx0->setGatingClient(FourCC("lpai"));
    rms.construct(FourCC("rms "), tRms, AudioNodeConnections{nullptr, nullptr, 0, sSinkUp[1], 1});
    // Until the host changes the channel control, every node of the path carries the
    // microphone's own format.
    const AudioStreamFormat stream = mic.downstreamFormat();
    io.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &stream, sizeof stream);
    io.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &stream, sizeof stream);
    // The casts give the three different pointer types a common one; without them the braced list
    // has no single element type and does not compile.
    for (TovraVGLAudioNode* sink :
         {static_cast<TovraVGLAudioNode*>(velv.get()), static_cast<TovraVGLAudioNode*>(mbx0.get()),
          static_cast<TovraVGLAudioNode*>(rms.get())})
        sink->setProperty(AudioNodeProperties::kUpstreamFormatProperty, &stream, sizeof stream);
    // The source comes first, then the I/O node, then the sinks. Five nodes and the null make the
    // six places of the input lists.
    TovraVGLAudioNodeBase* up[] = {&mic, &io, mbx0.get(), velv.get(), rms.get(), nullptr};
    // Not the reverse of the upward order: only the first two nodes change places, so the I/O node
    // goes down before the microphone, and the sinks keep their order.
    TovraVGLAudioNodeBase* down[] = {&io, &mic, mbx0.get(), velv.get(), rms.get(), nullptr};
    // Besides the two ordered lists, the controller gets direct pointers to each node and to both
    // packers, so a replaced node must be changed in both places.
    sInputController.construct(
        FourCC("lpai"), tLpai, sInputSet.construct(up), &sInputDown.construct(down),
        LPAudioInputPath{&mic, &io, mbx0.get(), velv.get(), rms.get(), &history, &voice});
    // Can only follow the controller's construction, because the I/O node stores the controller as
    // its owner.
    io.setOwner(sInputController.get());
    io.setOwnerFlag(1);
    // Covers the same nodes in the same upward order, but unlike the input controller it is given
    // no separate downward list.
    sEnableListeningAudioInputChain.construct(FourCC("lai "), tLai, sListeningSet.construct(up));
    // The platform object is constructed here but not initialized; the controller receives it with
    // the lists still incomplete and the registers unmapped.
    return sController.construct(sPlatform.construct());
}
