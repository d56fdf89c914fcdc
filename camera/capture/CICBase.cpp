#include "camera/capture/CICBase.h"

#include "camera/capture/capture_trace.h"
#include "camera/common/util/fw_mark_event.h"
#include "kfx/core/CLogger.h"

using kfx::os::kNoWait;
using kfx::os::kWaitForever;

sICPost::sICPost(CIOObject& target, const sICCmdRow& row) {
    m_frame.header = target.NextHeader(row.ArgBytes());
    m_frame.id = row.id;
}

CICBase::CICBase(const char* name, CObject* parent, int priority, uint64_t firstChannel,
                 uint64_t channelCount, int lastPoolIndex)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, kInputsPerPort,
                   kOutputsPerPort, static_cast<size_t>(lastPoolIndex + 1)),
      m_firstChannel(firstChannel),
      m_channelCount(channelCount),
      m_lastPoolIndex(lastPoolIndex) {}

template <int32_t Id>
sICPost CICBase::Begin(uint64_t channel) {
    constexpr const sICCmdRow* row = ICCmdRowFind(Id);
    static_assert(row && ICCmdHasChannel(Id));
    static_assert(row->executeNow != eICExecuteNow::kArg, "the caller chooses: pass executeNow");
    sICPost post(*this, *row);
    post.Put<uint64_t>(offsetof(sICCmdArgs, channel), channel);
    if (row->executeNow == eICExecuteNow::kNow)
        post.Put<uint8_t>(offsetof(sICCmdArgs, executeNow), 1);
    return post;
}

template <int32_t Id>
sICPost CICBase::Begin(uint64_t channel, bool executeNow) {
    constexpr const sICCmdRow* row = ICCmdRowFind(Id);
    static_assert(row && ICCmdHasChannel(Id));
    sICPost post(*this, *row);
    post.Put<uint64_t>(offsetof(sICCmdArgs, channel), channel);
    post.Put<uint8_t>(offsetof(sICCmdArgs, executeNow), executeNow);
    return post;
}

template <int32_t Id>
sICPost CICBase::BeginWithoutChannel() {
    constexpr const sICCmdRow* row = ICCmdRowFind(Id);
    static_assert(row && !ICCmdHasChannel(Id));
    sICPost post(*this, *row);
    post.Put<uint8_t>(0, 1);
    return post;
}

int CICBase::Send(sICPost& post, int timeout) {
    const int posted = Cmd(&post.Frame(), timeout);
    if (posted != 0 || timeout == kNoWait)
        return posted;
    return post.Frame().status;
}

int CICBase::Start() {
    int status = CMultiFilter::Start();
    for (uint64_t i = 0; i < m_channelCount; i++)
        status |= ChannelStart(m_firstChannel + i);
    return status;
}

int CICBase::Stop() {
    int status = 0;
    for (uint64_t i = 0; i < m_channelCount; i++)
        status |= ChannelStop(m_firstChannel + i, kWaitForever);
    return status | CMultiFilter::Stop();
}

void CICBase::Info() const {
    CMultiFilter::Info();
}

int CICBase::BindInput(uint64_t channel, uint64_t port, uint64_t input, CPipe* pipe) {
    return CMultiFilter::BindInput(channel - m_firstChannel, port, input, pipe);
}

int CICBase::BindOutput(uint64_t channel, uint64_t port, uint64_t output, CPipe* pipe) {
    return CMultiFilter::BindOutput(channel - m_firstChannel, port, output, pipe);
}

int CICBase::BindBufferPool(uint64_t channel, uint64_t port, uint64_t pool,
                            CBufferPool* bufferPool) {
    return CMultiFilter::BindBufferPool(channel - m_firstChannel, port, pool, bufferPool);
}

int CICBase::ChannelStart(uint64_t channel) {
    return CMultiFilter::ChannelStart(channel - m_firstChannel);
}

int CICBase::ChannelStop(uint64_t channel, int timeout) {
    return CMultiFilter::ChannelStop(channel - m_firstChannel, timeout);
}

// ---- Posters with more than fields ------------------------------------------------------------

int CICBase::StreamingStart(uint64_t channel) {
    CaptureTraceMark(FWMARK_EVENT_CICBase_StreamingStart);
    sICPost post = Begin<8>(channel);
    return Send(post);
}

int CICBase::CaptureStop(uint64_t channel, int32_t timeout) {
    // A timed-out stop's frame is the framework's copy: the late command touches no stack.
    sICPost post = Begin<9>(channel);
    const int status = Send(post, timeout);
    if (status != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s [%p]: Stop timed out!", Name(),
                       static_cast<const void*>(this));
    return status;
}

int CICBase::PostStreamingStart(uint64_t channel) {
    sICPost post = Begin<196>(channel);
    return Send(post, kNoWait);
}

int CICBase::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value) {
    sICPost post = Begin<90>(channel);
    post.Put<uint32_t>(16, property);
    post.Put<uint32_t>(20, value);
    return Send(post);
}

int CICBase::PropertyRead(uint64_t channel, uint32_t property, uint32_t* value) {
    sICPost post = Begin<91>(channel);
    post.Put<uint32_t>(16, property);
    post.Put<uint32_t>(20, *value);
    const int status = Send(post);
    if (status == 0)
        *value = post.Get<uint32_t>(20);
    return status;
}

int CICBase::CaptureConfig(uint64_t channel, uint16_t a2, uint16_t a3, const sBTRect* a4,
                           uint16_t a5, uint16_t a6, bool executeNow) {
    sICPost post = Begin<6>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    post.Copy(20, a4, sizeof(sBTRect));
    post.Put<uint16_t>(36, a5);
    post.Put<uint16_t>(38, a6);
    return Send(post);
}

int CICBase::DeviceNVMGet(uint64_t channel, eCICDevice a2, uint8_t* a3, uint32_t a4, uint32_t* a5) {
    sICPost post = Begin<28>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, a4);
    post.Put<uint64_t>(40, *a5);
    const int status = Send(post);
    *a5 = static_cast<uint32_t>(post.Get<uint64_t>(40));
    return status;
}

int CICBase::DoFlash(uint64_t channel, const sCICFlashParam* a2) {
    sICPost post = Begin<36>(channel);
    post.Copy(16, a2, 28);
    post.Put<uint32_t>(44, 0);
    const int status = Send(post);
    return status | static_cast<int>(post.Get<uint32_t>(44));
}

int CICBase::StrobeNTCStatusGet(uint64_t channel, uint8_t* a2) {
    sICPost post = Begin<37>(channel);
    const int status = Send(post);
    if (status == 0)
        *a2 = post.Get<uint8_t>(16);
    return status;
}

int CICBase::SensorInterfaceConfig(uint64_t channel, eFEPixelFormat a2, eFEPixelPackType a3,
                                   bool a4, bool a5) {
    sICPost post = Begin<43>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    post.Put<uint32_t>(20, static_cast<uint32_t>(a3));
    post.Put<uint32_t>(24, !a5 ? 0u : (static_cast<uint32_t>(a2) == 1 ? 1u : 2u));
    post.Put<uint8_t>(28, a4);
    return Send(post);
}

int CICBase::SensorDefectTableGet(uint64_t channel, uint32_t a2,
                                  sCImageSensorStaticDefecTableInfo* a3, uint32_t* a4,
                                  sCIspStaticDPCData* a5, bool a6) {
    sICPost post = Begin<47>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(40, Address(a5));
    post.Put<uint8_t>(48, a6);
    const int status = Send(post);
    *a4 = post.Get<uint32_t>(32);
    return status;
}

// The frequency setters send one word of the caller's record and answer with the handler's word.
static uint32_t WordAt(const void* record, size_t offset) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof(word));
    return word;
}

int CICBase::SensorMipiFreqSet(uint64_t channel, sCICCmdSensorCurrentMipiFreqSet* a2) {
    sICPost post = Begin<50>(channel);
    post.Put<uint32_t>(16, WordAt(a2, 16));
    const int status = Send(post);
    return status == 0 ? static_cast<int>(post.Get<uint32_t>(20)) : status;
}

int CICBase::SensorChargePumpFreqSet(uint64_t channel, sCICCmdSensorCurrentChargePumpFreqSet* a2) {
    sICPost post = Begin<54>(channel);
    post.Put<uint32_t>(16, WordAt(a2, 16));
    const int status = Send(post);
    return status == 0 ? static_cast<int>(post.Get<uint32_t>(20)) : status;
}

int CICBase::SensorCurrentAgileFreqArraySet(uint64_t channel,
                                            sCIspCmdChCameraAgileFreqArraySet* a2) {
    sICPost post = Begin<57>(channel);
    post.Put<uint32_t>(16, WordAt(a2, 12));
    post.Put<uint32_t>(20, WordAt(a2, 16));
    // The list lies in the caller's record, from its byte 20.
    post.Put<uint64_t>(24, Address(reinterpret_cast<const uint8_t*>(a2) + 20));
    const int status = Send(post);
    return status == 0 ? static_cast<int>(post.Get<uint32_t>(32)) : status;
}

int CICBase::SensorPixFreqSet(uint64_t channel, sCICCmdSensorCurrentPixFreqSet* a2) {
    sICPost post = Begin<68>(channel);
    post.Put<uint32_t>(16, WordAt(a2, 16));
    return Send(post);
}

int CICBase::ISOBaseGet(uint64_t channel, uint32_t a2, uint32_t* a3) {
    sICPost post = Begin<62>(channel);
    post.Put<uint32_t>(16, a2);
    const int status = Send(post);
    *a3 = post.Get<uint32_t>(20);
    return status;
}

int CICBase::LEDTorchCurrentsGet(uint64_t channel, uint16_t* a2, uint16_t* a3) {
    sICPost post = Begin<81>(channel);
    const int status = Send(post);
    if (status == 0) {
        *a2 = post.Get<uint16_t>(16);
        *a3 = post.Get<uint16_t>(18);
    }
    return status;
}

int CICBase::MetaDataSizeGet(uint64_t channel) {
    uint64_t size = 0;
    sICPost post = Begin<88>(channel);
    post.Put<uint64_t>(16, Address(&size));
    const int status = Send(post);
    return status == 0 ? static_cast<int>(size) : status;
}

int CICBase::MultiCamZoomUpdate(uint8_t a1, sMultiCamZoomCmdParam* a2) {
    sICPost post = Begin<97>(0);
    post.Put<uint8_t>(16, a1);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::OisStatusGet(uint64_t channel, sCICOisStatus* a2) {
    sICPost post = Begin<106>(channel);
    const int status = Send(post);
    const uint32_t word = post.Get<uint32_t>(16);
    std::memcpy(static_cast<void*>(a2), &word, sizeof(word));
    return status;
}

int CICBase::PDAFInfoGet(uint64_t channel, int32_t a2, PDAF::Sensor* a3) {
    sICPost post = Begin<136>(channel);
    post.Put<int32_t>(16, a2);
    const int status = Send(post);
    std::memcpy(static_cast<void*>(a3), post.Frame().params + 24, 40);
    return status;
}

int CICBase::SensorEnableSideband(uint64_t channel, uint8_t a2, uint8_t a3) {
    sICPost post = Begin<138>(channel, a3 != 0);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::ProjectorChangeOTPPage(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<151>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, 0);
    const int status = Send(post);
    return status | static_cast<int>(post.Get<uint32_t>(20));
}

int CICBase::ProjectorEnableTestMode(uint64_t channel, bool a2) {
    sICPost post = Begin<152>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint32_t>(20, 0);
    const int status = Send(post);
    return status | static_cast<int>(post.Get<uint32_t>(20));
}

int CICBase::StatusLEDBrightnessManSet(uint16_t a1) {
    sICPost post = BeginWithoutChannel<157>();
    post.Put<uint16_t>(2, a1);
    return Send(post);
}

int CICBase::StatusLEDBrightnessManGet(uint16_t* a1) {
    sICPost post = BeginWithoutChannel<158>();
    post.Put<uint64_t>(8, Address(a1));
    return Send(post);
}

int CICBase::StatusLEDDebugSet(uint8_t a1, uint16_t a2, uint16_t a3) {
    sICPost post = BeginWithoutChannel<159>();
    post.Put<uint8_t>(1, a1);
    post.Put<uint16_t>(2, a2);
    post.Put<uint16_t>(4, a3);
    return Send(post);
}

int CICBase::FocusEnable(uint64_t channel, bool a2, uint16_t a3, uint32_t* a4, bool executeNow) {
    sICPost post = Begin<163>(channel, executeNow);
    post.Put<uint8_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    const int status = Send(post);
    *a4 = post.Get<uint32_t>(20);
    return status;
}

int CICBase::SensorHsOutputLevelSet(uint64_t channel, uint16_t a2) {
    sICPost post = Begin<185>(channel);
    post.Put<uint16_t>(16, a2);
    const int status = Send(post);
    return status == 0 ? static_cast<int>(post.Get<uint32_t>(20)) : status;
}

int CICBase::PowerSupplyInfoGet(uint64_t channel, sCICPowerSupplyInfo* a2) {
    sICPost post = Begin<186>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(channel));
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::ProjectorValidateConfig(uint64_t channel, int32_t a2, uint32_t* a3) {
    sICPost post = Begin<188>(channel);
    post.Put<int32_t>(16, a2);
    const int status = Send(post);
    *a3 = post.Get<uint32_t>(20);
    return status;
}

int CICBase::SensorValidateConfig(uint64_t channel, uint32_t* a2) {
    sICPost post = Begin<189>(channel);
    const int status = Send(post);
    *a2 = post.Get<uint32_t>(16);
    return status;
}

int CICBase::PowerSupplyValidateConfig(uint64_t channel, uint32_t* a2) {
    sICPost post = Begin<190>(channel);
    const int status = Send(post);
    *a2 = post.Get<uint32_t>(16);
    return status;
}

int CICBase::DevAccessAllowed(uint64_t channel, uint32_t a2, bool* a3) {
    sICPost post = Begin<192>(channel);
    post.Put<uint32_t>(16, a2);
    const int status = Send(post);
    *a3 = post.Get<uint8_t>(20) != 0;
    return status;
}

int CICBase::UBCaptureFramePropertySet(uint64_t channel, uint8_t* a2, sAWBReflowParam* a3,
                                       uint8_t a4) {
    if (a4 > kUBFramePropertiesMax)
        return -1;
    sICPost post = Begin<203>(channel);
    post.Copy(16, a2, a4);
    if (a3)
        post.Copy(28, a3, 2u * a4);
    post.Put<uint8_t>(52, a4);
    return Send(post);
}

int CICBase::MasterSlaveParamsSet(uint64_t channel, sCICMasterParams a2, uint8_t a3,
                                  sCIspMultiCamSlaveConfig* a4) {
    sICPost post = Begin<215>(channel);
    post.Put<sCICMasterParams>(16, a2);
    post.Put<uint8_t>(24, a3);
    post.Copy(28, a4, 64);
    return Send(post);
}

// ---- Posters that only place their fields -----------------------------------------------------

int CICBase::Reset(uint64_t channel, bool executeNow) {
    sICPost post = Begin<1>(channel, executeNow);
    return Send(post);
}

int CICBase::ConfigurationGet(uint64_t channel, uint32_t a2, sCICConfigurationGet* a3,
                              eContextSwitchConfiguration a4) {
    sICPost post = Begin<2>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, static_cast<uint32_t>(a4));
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::ConfigurationCurrentGet(uint64_t channel, uint32_t* a2) {
    sICPost post = Begin<3>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ConfigurationSet(uint64_t channel, uint32_t a2, bool executeNow) {
    sICPost post = Begin<4>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::CaptureStart(uint64_t channel) {
    sICPost post = Begin<7>(channel);
    return Send(post);
}

int CICBase::FocusPositionSet(uint64_t channel, uint32_t a2, uint16_t a3, bool executeNow) {
    sICPost post = Begin<10>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    post.Put<uint16_t>(20, a3);
    return Send(post);
}

int CICBase::FocusStepSizeSet(uint64_t channel, uint16_t a2, bool executeNow) {
    sICPost post = Begin<11>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::FocusLimitsSet(uint64_t channel, uint16_t a2, uint16_t a3, bool executeNow) {
    sICPost post = Begin<12>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::FocusConfigGet(uint64_t channel, sCICFocusConfig* a2) {
    sICPost post = Begin<13>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::FocusSoftLandingConfigSet(uint64_t channel, const sCICFocusSoftLandingConfig* a2) {
    sICPost post = Begin<14>(channel);
    post.Copy(16, a2, 12);
    return Send(post);
}

int CICBase::FocusSoftLandingConfigGet(uint64_t channel, sCICFocusSoftLandingConfig* a2) {
    sICPost post = Begin<15>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::StreamingModeSet(uint64_t channel, eStreamingMode a2, bool executeNow) {
    sICPost post = Begin<16>(channel, executeNow);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::StreamingModeGet(uint64_t channel, eStreamingMode* a2, bool executeNow) {
    sICPost post = Begin<17>(channel, executeNow);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ManualExposureTimeSet(uint64_t channel, uint32_t a2, bool executeNow) {
    sICPost post = Begin<18>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::RecordPoolAvailableGet(uint64_t channel, bool* available) {
    sICPost post = Begin<19>(channel);
    const int status = Send(post);
    if (status == 0 && available)
        *available = post.Get<uint8_t>(16) != 0;
    return status;
}

int CICBase::InitExposureTimeSet(uint64_t channel, uint32_t a2, bool executeNow) {
    sICPost post = Begin<20>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::ManualAnalogGainSet(uint64_t channel, uint16_t a2, bool executeNow) {
    sICPost post = Begin<21>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::ManualSensorDigitalGainSet(uint64_t channel, uint16_t a2, bool executeNow) {
    sICPost post = Begin<22>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::ManualDigitalGainSet(uint64_t channel, uint16_t a2, bool executeNow) {
    sICPost post = Begin<23>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::ManualFrameRateSet(uint64_t channel, uint16_t a2, eCICManualFrameRateMode a3,
                                bool executeNow) {
    sICPost post = Begin<24>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    post.Put<uint32_t>(20, static_cast<uint32_t>(a3));
    return Send(post);
}

int CICBase::TestPatternConfig(uint64_t channel, uint16_t a2, uint16_t a3, bool executeNow) {
    sICPost post = Begin<25>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::HwInfoGet(uint64_t channel, sCICHwInfo* a2, bool a3) {
    sICPost post = Begin<26>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint8_t>(24, a3);
    return Send(post);
}

int CICBase::InfoGet(uint64_t channel, sCICInfo* a2) {
    sICPost post = Begin<27>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::DeviceNVMReload(uint64_t channel, eCICDevice a2, uint64_t a3, uint64_t a4) {
    sICPost post = Begin<29>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    post.Put<uint64_t>(24, a3);
    post.Put<uint64_t>(32, a4);
    return Send(post);
}

int CICBase::WarmStartupSet(uint64_t channel, bool a2, bool executeNow) {
    sICPost post = Begin<30>(channel, executeNow);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::LEDTorchSet(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<33>(channel);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::LEDIndicatorSet(uint64_t channel, uint8_t a2, uint8_t a3, uint8_t a4) {
    sICPost post = Begin<34>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint8_t>(17, a3);
    post.Put<uint8_t>(18, a4);
    return Send(post);
}

int CICBase::LEDTurnOff(uint64_t channel) {
    sICPost post = Begin<35>(channel);
    return Send(post);
}

int CICBase::StrobeNTCStatusGetEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<38>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::LEDParmsSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<39>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::SensorCustomSettingsSet(uint64_t channel, uint16_t a2, const uint16_t* a3,
                                     const uint8_t* a4) {
    sICPost post = Begin<40>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    return Send(post);
}

int CICBase::SensorTemperatureGet(uint64_t channel, sCICSensorTemp* a2) {
    sICPost post = Begin<41>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorFrameCntGet(uint64_t channel, sCICSensorFrameCnt* a2) {
    sICPost post = Begin<42>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ISPConfigured(uint64_t channel, bool a2) {
    sICPost post = Begin<45>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::SetfileInfoSet(uint64_t channel, uint32_t a2, uint32_t a3) {
    sICPost post = Begin<46>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    return Send(post);
}

int CICBase::SensorCurrentMipiFreqGet(uint64_t channel, sCICCurrentMipi* a2) {
    sICPost post = Begin<48>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorMipiFrequencyGet(uint64_t channel, sCICMipiFreq* a2, uint32_t a3) {
    sICPost post = Begin<49>(channel);
    post.Put<uint32_t>(16, a3);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::SensorCurrentMipiFrequencyTotalGet(uint64_t channel, sCICCurrCfgMIPITotal* a2) {
    sICPost post = Begin<51>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorCurrentChargePumpFreqGet(uint64_t channel, sCICCurrentChargePump* a2) {
    sICPost post = Begin<52>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorChargePumpFrequencyGet(uint64_t channel, sCICChargePumpFreq* a2, uint32_t a3) {
    sICPost post = Begin<53>(channel);
    post.Put<uint32_t>(16, a3);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::SensorCurrentChargePumpFrequencyTotalGet(uint64_t channel,
                                                      sCICCurrCfgChargePumpTotal* a2) {
    sICPost post = Begin<55>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorCurrentAgileFreqArrayGet(uint64_t channel, sCICCurrentAgileFreqArray* a2) {
    sICPost post = Begin<56>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorAgileFreqArrayTotalGet(uint64_t channel, sCICAgileFreqArrayTotal* a2) {
    sICPost post = Begin<58>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorChareterizationSet(uint64_t channel, uint8_t a2, const sSensorNoiseModel* a3) {
    sICPost post = Begin<60>(channel);
    post.Put<uint8_t>(16, a2);
    post.Copy(20, a3, 16);
    return Send(post);
}

int CICBase::ISOChareterizationSet(uint64_t channel, uint8_t a2, uint32_t a3, uint32_t a4) {
    sICPost post = Begin<61>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    post.Put<uint32_t>(24, a4);
    return Send(post);
}

int CICBase::LSCTableSourceSet(uint64_t channel, uint8_t a2) {
    sICPost post = Begin<63>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::SensorPerModuleLSCInfoGet(uint64_t channel, uint8_t* a2, uint8_t* a3, uint16_t* a4) {
    sICPost post = Begin<64>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    return Send(post);
}

int CICBase::SensorPerModuleLSCGet(uint64_t channel, uint8_t* a2, uint8_t* a3, float* a4,
                                   float* a5) {
    sICPost post = Begin<65>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    post.Put<uint64_t>(40, Address(a5));
    return Send(post);
}

int CICBase::SensorCurrentPixFreqGet(uint64_t channel, sCICCurrentPix* a2) {
    sICPost post = Begin<66>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorPixFrequencyGet(uint64_t channel, sCICPixFreq* a2, uint32_t a3) {
    sICPost post = Begin<67>(channel);
    post.Put<uint32_t>(16, a3);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::ErrorCountGet(uint64_t channel, eCICErrorSource a2, uint32_t* a3) {
    sICPost post = Begin<69>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::DeviceReset(uint64_t channel, eCICDevice a2) {
    sICPost post = Begin<70>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::SensorBLCUpdateSuspend(uint64_t channel) {
    sICPost post = Begin<71>(channel);
    return Send(post);
}

int CICBase::SensorBLCUpdateResume(uint64_t channel) {
    sICPost post = Begin<72>(channel);
    return Send(post);
}

int CICBase::DynamicBLCEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<73>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::DynamicBLCConfig(uint64_t channel, bool a2, uint8_t a3) {
    sICPost post = Begin<74>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint8_t>(17, a3);
    return Send(post);
}

int CICBase::SensorBLCReadEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<75>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::SensorInstall(uint64_t channel, uint32_t a2, CImageSensor* a3) {
    sICPost post = Begin<76>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::SensorPublicKey(uint64_t channel, bool a2, uint8_t* a3, uint32_t* a4, uint64_t a5,
                             uint8_t* a6, uint32_t a7) {
    sICPost post = Begin<77>(channel);
    post.Put<uint64_t>(16, a5);
    post.Put<uint8_t>(24, a2);
    post.Put<uint64_t>(32, Address(a3));
    post.Put<uint64_t>(40, Address(a4));
    post.Put<uint64_t>(48, Address(a6));
    post.Put<uint32_t>(56, a7);
    return Send(post);
}

int CICBase::SensorFPDCGet(uint64_t channel, sCIspCmdChSensorFPDCGet* a2) {
    sICPost post = Begin<78>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::LEDTorchManualSet(uint64_t channel, uint16_t a2) {
    sICPost post = Begin<79>(channel);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::LEDTorchColorModeSet(uint64_t channel, uint8_t a2, uint16_t a3) {
    sICPost post = Begin<80>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::HighFPSAFConfig(uint64_t channel, bool a2) {
    sICPost post = Begin<82>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::HighFPSAFRestoreAEEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<83>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::SensorHdrRatioSet(uint64_t channel, uint16_t a2) {
    sICPost post = Begin<84>(channel);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::SensorBinningModeSet(uint64_t channel, eImageSensorBinningType a2) {
    sICPost post = Begin<85>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::SensorBinningModeSupportGet(uint64_t channel, uint32_t a2, uint32_t* a3) {
    sICPost post = Begin<86>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::MetaDataNVMEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<87>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::InitFrameRateSet(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<89>(channel);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::RegisterBankOpModeSet(uint64_t channel, eBankOpMode a2) {
    sICPost post = Begin<92>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::ManualExposureGainSet(uint64_t channel, uint32_t a2, uint16_t a3, uint16_t a4,
                                   uint16_t a5, uint32_t a6, uint32_t a7, bool executeNow) {
    sICPost post = Begin<93>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    post.Put<uint16_t>(20, a3);
    post.Put<uint16_t>(22, a5);
    post.Put<uint16_t>(24, a4);
    post.Put<uint32_t>(28, a6);
    post.Put<uint32_t>(32, a7);
    return Send(post);
}

int CICBase::ManualExposureGainProjectorSet(uint64_t channel, uint32_t a2, uint16_t a3, uint16_t a4,
                                            uint16_t a5, uint32_t a6, ProjectorMode* a7,
                                            uint32_t a8, bool executeNow) {
    sICPost post = Begin<94>(channel, executeNow);
    post.Put<uint32_t>(16, a2);
    post.Put<uint16_t>(20, a3);
    post.Put<uint16_t>(22, a5);
    post.Put<uint16_t>(24, a4);
    post.Put<uint32_t>(28, a6);
    post.Put<uint32_t>(32, a8);
    post.Put<uint64_t>(40, Address(a7));
    return Send(post);
}

int CICBase::Zoom1xFESCropSet(uint64_t channel, sBTRect* a2) {
    sICPost post = Begin<95>(channel);
    post.Copy(16, a2, 16);
    return Send(post);
}

int CICBase::ZoomUpdate(uint64_t channel, sZoomParam* a2) {
    sICPost post = Begin<96>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::FSCLSizeSet(uint64_t channel, sBTRect* a2, uint16_t a3, uint16_t a4) {
    sICPost post = Begin<98>(channel);
    post.Copy(16, a2, 16);
    post.Put<uint16_t>(32, a3);
    post.Put<uint16_t>(34, a4);
    return Send(post);
}

int CICBase::ProcWindowSizeSet(uint64_t channel, eProcWindow a2, const sBTRect* a3,
                               const sRectSize* a4) {
    sICPost post = Begin<99>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    return Send(post);
}

int CICBase::ProjectorScriptSet(uint64_t channel, uint32_t a2, uint32_t a3) {
    sICPost post = Begin<123>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    return Send(post);
}

int CICBase::SensorSecureBootSequenceSet(uint64_t channel, uint32_t a2, uint32_t a3) {
    sICPost post = Begin<124>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    return Send(post);
}

int CICBase::SetImageOrientation(uint64_t channel, int32_t a2) {
    sICPost post = Begin<134>(channel);
    post.Put<int32_t>(16, a2);
    return Send(post);
}

int CICBase::CameraAlignmentCalSet(uint64_t channel, const void* a2, uint64_t a3) {
    sICPost post = Begin<135>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, a3);
    return Send(post);
}

int CICBase::FocusDACLimitingEnable(uint64_t channel, bool a2, bool executeNow) {
    sICPost post = Begin<137>(channel, executeNow);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::ProjectorWDTSet(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<139>(channel);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::ProjectorForceOff(uint64_t channel) {
    sICPost post = Begin<140>(channel);
    return Send(post);
}

int CICBase::ProjectorAllowOn(uint64_t channel) {
    sICPost post = Begin<141>(channel);
    return Send(post);
}

int CICBase::ProjectorLUTSet(uint64_t channel, const ProjectorMode* a2, uint32_t a3) {
    sICPost post = Begin<142>(channel);
    post.Copy(16, a2, 72);
    post.Put<uint32_t>(88, a3);
    return Send(post);
}

int CICBase::ProjectorSequenceSet(uint64_t channel, uint16_t* a2, uint16_t* a3) {
    sICPost post = Begin<143>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::ProjectorCalCurrentSet(uint64_t channel, uint32_t* a2) {
    sICPost post = Begin<144>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ProjectorSerialNumSet(uint64_t channel, uint32_t a2, const void* a3, uint32_t a4) {
    sICPost post = Begin<145>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a4);
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::ProjectorTemperatureGet(uint64_t channel, sCICProjectorTemp* a2) {
    sICPost post = Begin<146>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ProjectorSpecGet(uint64_t channel, uint16_t* a2, uint16_t* a3, uint32_t* a4,
                              uint32_t* a5, uint32_t* a6, uint16_t* a7) {
    sICPost post = Begin<147>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    post.Put<uint64_t>(40, Address(a5));
    post.Put<uint64_t>(48, Address(a6));
    post.Put<uint64_t>(56, Address(a7));
    return Send(post);
}

int CICBase::ProjectorRequest(uint64_t channel, uint32_t a2, uint32_t a3, uint32_t* a4,
                              uint32_t* a5, uint32_t* a6, uint64_t a7) {
    sICPost post = Begin<148>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    post.Put<uint64_t>(24, Address(a4));
    post.Put<uint64_t>(32, Address(a5));
    post.Put<uint64_t>(40, Address(a6));
    post.Put<uint64_t>(48, a7);
    return Send(post);
}

int CICBase::PloverParamsSet(uint64_t channel, uint8_t* a2, uint32_t a3) {
    sICPost post = Begin<149>(channel);
    post.Put<uint32_t>(16, a3);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::ProjectorUsageGet(uint64_t channel, sProjectorUsage* a2) {
    sICPost post = Begin<150>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::PreviewStreamSet(uint64_t channel, ePreviewStreamSel a2) {
    sICPost post = Begin<153>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::QudraFullResCaptureEnable(uint64_t channel, eCICQudraFullCaptureMode a2) {
    sICPost post = Begin<154>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::CaptureNow(uint64_t channel, const sCICCaptureNowOptions* a2) {
    sICPost post = Begin<155>(channel);
    post.Copy(16, a2, 4);
    return Send(post);
}

int CICBase::CreateNewConfig(uint64_t channel, uint8_t a2, uint16_t a3, uint16_t a4, uint16_t a5,
                             uint16_t a6) {
    sICPost post = Begin<156>(channel);
    post.Put<uint8_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    post.Put<uint16_t>(20, a4);
    post.Put<uint16_t>(22, a5);
    post.Put<uint16_t>(24, a6);
    return Send(post);
}

int CICBase::NVStorageInfoGet(uint64_t channel, sCICNVStorageInfo* a2) {
    sICPost post = Begin<160>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SensorPowerOffCmd(uint64_t channel) {
    sICPost post = Begin<161>(channel);
    return Send(post);
}

int CICBase::SensorPowerOnCmd(uint64_t channel) {
    sICPost post = Begin<162>(channel);
    return Send(post);
}

int CICBase::StatsUseSlinForBLC(uint64_t channel, bool a2) {
    sICPost post = Begin<164>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::QuadraFullResCaptureConfig(uint64_t channel, bool a2) {
    sICPost post = Begin<165>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::FocusGravityZOverride(uint64_t channel, bool a2, int16_t a3, bool executeNow) {
    sICPost post = Begin<166>(channel, executeNow);
    post.Put<uint8_t>(16, a2);
    post.Put<int16_t>(18, a3);
    return Send(post);
}

int CICBase::CapturePrepare(uint64_t channel, eCICStillCapturePrepareType a2) {
    sICPost post = Begin<167>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::AFStatConfig(uint64_t channel, bool a2) {
    sICPost post = Begin<168>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::CameraOisVideoExtendedStroke(uint64_t channel, bool a2) {
    sICPost post = Begin<169>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::NativeFocusLimitsSet(uint64_t channel, uint16_t a2, uint16_t a3, bool executeNow) {
    sICPost post = Begin<170>(channel, executeNow);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::NativeFocusLimitsGet(uint64_t channel, uint16_t* a2, uint16_t* a3, uint16_t* a4,
                                  bool executeNow) {
    sICPost post = Begin<171>(channel, executeNow);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    return Send(post);
}

int CICBase::LEDFlashlightSelectSet(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<173>(channel);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::LEDPreFlashCurrentSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<174>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::LEDMainFlashCurrentSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<175>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::LEDTorchCurrentSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<176>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::LEDTotalStrobeOverrideSet(uint64_t channel, uint32_t a2, uint32_t a3) {
    sICPost post = Begin<177>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    return Send(post);
}

int CICBase::LEDFlashlightCurrentSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<178>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::DistortionInfoGet(uint64_t channel, sCICCmdDistortionInfo* a2) {
    sICPost post = Begin<179>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::LEDColorConfigParamsSet(uint64_t channel, uint16_t a2, uint16_t a3, uint16_t a4,
                                     void* a5) {
    sICPost post = Begin<180>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    post.Put<uint16_t>(20, a4);
    post.Put<uint64_t>(24, Address(a5));
    return Send(post);
}

int CICBase::LEDLumaConfigParamsSet(uint64_t channel, uint16_t a2, uint16_t a3, void* a4) {
    sICPost post = Begin<181>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    post.Put<uint64_t>(24, Address(a4));
    return Send(post);
}

int CICBase::LEDPerModuleCalibDataSet(uint64_t channel, const void* a2, uint64_t a3) {
    sICPost post = Begin<182>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, a3);
    return Send(post);
}

int CICBase::SensorBlackLevelUpdate(uint64_t channel, uint16_t a2) {
    sICPost post = Begin<183>(channel);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}

int CICBase::DistortionDataGet(uint64_t channel, sCICCmdDistortionData* a2) {
    sICPost post = Begin<184>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::SBSEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<187>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::VisionRawResizeEnable(uint64_t channel, bool a2) {
    sICPost post = Begin<191>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::Replay(uint64_t channel, const char* a2, uint64_t a3, bool a4, eReplayInputOption a5,
                    const char* a6, CBuffer* a7, CBuffer* a8) {
    sICPost post = Begin<193>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, a3);
    post.Put<uint8_t>(32, a4);
    post.Put<uint32_t>(36, static_cast<uint32_t>(a5));
    post.Put<uint64_t>(40, Address(a6));
    post.Put<uint64_t>(48, Address(a7));
    post.Put<uint64_t>(56, Address(a8));
    return Send(post);
}

int CICBase::ReplayPixelFormatGet(uint64_t channel, eFEPixelFormat* a2, eFEPixelPackType* a3,
                                  bool* a4, eDMACompandExpandType* a5) {
    sICPost post = Begin<194>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    post.Put<uint64_t>(40, Address(a5));
    return Send(post);
}

int CICBase::ReplaySifDMAEn(uint64_t channel, bool a2) {
    sICPost post = Begin<195>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::MultiCamFOVDeltaSet(uint64_t channel, uint16_t a2, uint16_t a3) {
    sICPost post = Begin<197>(channel);
    post.Put<uint16_t>(16, a2);
    post.Put<uint16_t>(18, a3);
    return Send(post);
}

int CICBase::PreviewScalerSet(uint64_t channel, uint8_t a2) {
    sICPost post = Begin<198>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::CameraCalibrationDataSet(uint64_t channel, sCameraCalibrationData* a2) {
    sICPost post = Begin<199>(channel);
    post.Copy(16, a2, 40);
    return Send(post);
}

int CICBase::SensorInfoGet(uint64_t channel, sCICSensorInfo* a2) {
    sICPost post = Begin<200>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::CameraControlROISet(uint64_t channel, sBTRect* a2) {
    sICPost post = Begin<201>(channel);
    post.Copy(16, a2, 16);
    return Send(post);
}

int CICBase::InitSifrBufferConfig(uint64_t channel) {
    sICPost post = Begin<202>(channel);
    return Send(post);
}

int CICBase::TofPreloadFrameSet(uint64_t channel, const sCIspTofBankCommandParams* a2,
                                const sCIspTofFrameConfig* a3) {
    sICPost post = Begin<204>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    return Send(post);
}

int CICBase::TofFrameSet(uint64_t channel, const sCIspTofBankCommandParams* a2,
                         const sCIspTofFrameConfig* a3, uint32_t a4) {
    sICPost post = Begin<205>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint32_t>(32, a4);
    return Send(post);
}

int CICBase::TofOffsetFrameSet(uint64_t channel, const sCIspTofBankCommandParams* a2,
                               const sCIspTofBankXyShiftParams* a3, const uint8_t* a4,
                               const sCIspTofGlobalConfig* a5, uint32_t a6, uint32_t a7) {
    sICPost post = Begin<206>(channel);
    post.Put<uint64_t>(16, Address(a2));
    post.Put<uint64_t>(24, Address(a3));
    post.Put<uint64_t>(32, Address(a4));
    post.Put<uint64_t>(40, Address(a5));
    post.Put<uint32_t>(48, a6);
    post.Put<uint32_t>(52, a7);
    return Send(post);
}

int CICBase::TofFrameSequenceSet(uint64_t channel, const sCIspTofFrameSequences* a2) {
    sICPost post = Begin<207>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::TofComplianceModeSet(uint64_t channel, uint32_t a2, bool a3) {
    sICPost post = Begin<208>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint8_t>(20, a3);
    return Send(post);
}

int CICBase::TofBuiltinSequenceSet(uint64_t channel, uint32_t a2, uint32_t a3, uint32_t a4,
                                   uint32_t a5, uint32_t a6) {
    sICPost post = Begin<210>(channel);
    post.Put<uint32_t>(16, a2);
    post.Put<uint32_t>(20, a3);
    post.Put<uint32_t>(24, a4);
    post.Put<uint32_t>(28, a5);
    post.Put<uint32_t>(32, a6);
    return Send(post);
}

int CICBase::VHDREnable(uint64_t channel, bool a2) {
    sICPost post = Begin<211>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::SensorLpdpFrequencyGet(uint64_t channel, sCICLpdpFreq* a2, uint32_t a3) {
    sICPost post = Begin<212>(channel);
    post.Put<uint32_t>(16, a3);
    post.Put<uint64_t>(24, Address(a2));
    return Send(post);
}

int CICBase::SensorStreamingStandby(uint64_t channel, bool a2) {
    sICPost post = Begin<213>(channel);
    post.Put<uint8_t>(16, a2);
    return Send(post);
}

int CICBase::WaitDeviceReady(uint64_t channel, eCICDevice a2) {
    sICPost post = Begin<214>(channel);
    post.Put<uint32_t>(16, static_cast<uint32_t>(a2));
    return Send(post);
}

int CICBase::ExternalStrobeParamGet(uint64_t channel, sExternalFlashParams* a2) {
    sICPost post = Begin<216>(channel);
    post.Put<uint64_t>(16, Address(a2));
    return Send(post);
}

int CICBase::ExternalStrobeParamSet(uint64_t channel, sExternalFlashParams* a2) {
    sICPost post = Begin<217>(channel);
    post.Copy(16, a2, 12);
    return Send(post);
}

int CICBase::ProjectorHWTypeSet(uint64_t channel, uint32_t a2) {
    sICPost post = Begin<218>(channel);
    post.Put<uint32_t>(16, a2);
    return Send(post);
}

int CICBase::UseSingleHeightBuffers4SlavesSet(uint64_t channel, uint16_t a2) {
    sICPost post = Begin<219>(channel);
    post.Put<uint16_t>(16, a2);
    return Send(post);
}
