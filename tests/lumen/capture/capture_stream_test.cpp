// Channel 0's capture filter streams the IMX403 model through sensor interface 0 and its raw DMA.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/capture/Fennel/CImageCaptureMultiCamWrapper.h"
#include "camera/capture/capture_command_records.h"
#include "camera/capture/capture_commands.h"
#include "camera/capture/hr_thumbnail.h"
#include "camera/capture/motion_link.h"
#include "camera/capture/projector_control.h"
#include "camera/capture/raw_layout.h"
#include "camera/common/util/CHostNotifications.h"
#include "camera/common/util/chip_id.h"
#include "camera/common/util/compressed_layout.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/lens_modules.h"
#include "camera/common/util/pixel_format.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/illumination/projector/CStrobeShrike.h"
#include "camera/illumination/strobe/CStrobeGecko.h"
#include "camera/illumination/strobe/CStrobeLM3566.h"
#include "camera/records/sAFMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "camera/records/shading_records.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/os/primitives.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/projector/shrike_chip.h"
#include "sim/devices/camera/projector/wombat_chip.h"
#include "sim/devices/camera/strobe/led_flash_chip.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::SensorInterfaces;

// The 2112 x 1188 binned mode at 240 frames a second: small enough for a few raw buffers.
constexpr int kConfig = 4;
constexpr uint16_t kWidth = 2112;
constexpr uint16_t kHeight = 1188;
constexpr uint32_t kStride = kWidth * 2;
constexpr size_t kRawBuffers = 3;
constexpr uint32_t kRawOutputDma = 0x906B4;  // sensor interface 0's raw output DMA
constexpr size_t kMetaBuffers = 4;

// The resource manager's share of front-end pipes: channel n gets pipe n.
class CPipes final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t channel) override { return channel; }
};

// What reached "ICOut": each frame's sMetaData as sent, and the first bytes of its two lines.
class CSink : public CFilter {
public:
    CSink() : CFilter("ICSink", nullptr, 55, 1, 0, 0) {}

    struct sFrame {
        sCIspMetaDataShared host;  // zero without a host block
        uint32_t number;
        uint64_t timestamp;
        bool valid;
        uint32_t exposure;  // pixel clocks
        uint16_t analogGain;
        uint16_t digitalGain;
        sBTRect zoomCrop;
        sBTRect sensorRegion;
        sCIspRect16 ispCrop;
        uint32_t zoomSequence;
        sFlashMetaData flash;
        uint16_t blcNormGain;
        uint16_t rangeGain;
        uint16_t pedestal;
        uint32_t syncWord;                 // of the sMetaData
        uint32_t hostSyncWord;             // of the host's section 0
        std::vector<uint8_t> head;         // line 0
        std::vector<uint8_t> line1;        // line 1
        uint64_t replayIndex = 0;          // of a replayed frame
        bool vhdr = false;                 // the vision resize takes the second exposure
        bool digitalFlash = false;         // lit by the display as the flash
        sCIspMetaDataSharedInput input{};  // the host's frame information, zero without it
        sCIspMetaDataSharedAE ae{};        // the host's exposure values, zero without them
        bool isMaster = false;             // the sMetaData's: the camera led the exposure
        uint8_t hostIsMaster = 0xFF;       // the same in the host's section 0
        sCIspMetaDataSharedAWB awb{};      // the host's white balance and lens shading
        uint32_t exposureUs = 0;           // of the sMetaData
        uint16_t frameRateQ8 = 0;          // of the sMetaData
        float decimationRate = 0;          // of the sMetaData
        sCaptureFormat rawFormat{};        // of the sMetaData
        uint8_t visionMode = 0;            // of the sMetaData
        uint16_t pendingFlags = 0;         // of the sMetaData's exposure record
        uint16_t updateNumber = 0;
        // The second exposure's view: where it starts in the raw buffer, its size and first
        // bytes; whether the front end wrote it through its second register bank.
        int64_t secondOffset = -1;
        uint32_t secondSize = 0;
        std::vector<uint8_t> secondHead;
        bool dualBank = false;
        // What the exposure, the tone curve and the finger-occlusion check read of the record.
        uint32_t activeWidth = 0, activeHeight = 0;
        uint32_t sequencePos = 0;
        float fovScale = 0;
        bool awbReflow = false, awbReflowPending = false;
        sAEMetaData record{};  // the sMetaData's exposure
        bool illuminated = false;
        uint32_t projectorSubMode = 0;
        int32_t captureId = 0;  // the frame-history capture that the frame belongs to
        uint32_t tuningId = 0;
        uint64_t lensDone = 0;       // the semaphore that the lens controller gives for the frame
        uint16_t focusBase[2] = {};  // the record's two copies of the focus base
        // The statistics window and its 16-bit copy, and the highlight recovery's values.
        sBTRect alignedWindow{};
        sCIspRect16 cropWindow{};
        bool alignedWindowValid = false;
        uint32_t alignedWindowScale = 0;
        sHRMetaData hr{};
        // The tags that say "not set" and the white balance's host-block hold, and the VHDR gains.
        uint32_t afManualTag = 0;
        int32_t afInitialPosition = 0;
        uint32_t awbManualTags[2]{};
        uint8_t awbHostFilled = 0;
        float vhdrGains[2]{};
        bool hrOn = false;
        const CBuffer* thumbnail = nullptr;  // slot 7 with HR on
        std::vector<uint8_t> thumbnailHead;  // its first bytes as the frame went out
        sBTRGGB16 finalGains{};              // of the record's white balance
        sBTRGGB16 wbGainAdj{};               // and the gains the record adjusts with
        sBTRect frontEndCrop{};  // the crop into the front-end scaler, and its output size
        sCIspSize16 frontEndSize{};
        // The still output's crop, size and requested size, and the second vision crop.
        sBTRect stillCrop{};
        sBTSize stillSize{};
        sBTRect stillWindow{};
        sBTRect visionCrop{};
        uint32_t rawCompressedSize = 0xFFFFFFFF;  // of the host block's output section
        // Slot 4's shading table, and the gains the record carries for it: `wbDigitalGain` and
        // `statsGain`.
        const CBuffer* shadingTable = nullptr;
        const CBuffer* heldShadingTable = nullptr;  // slot 9
        uint32_t shadingGains[2]{};
        std::vector<uint8_t> hostBlock;       // the whole host block, when `keepHostBlocks`
        const CBuffer* hostBuffer = nullptr;  // the host block's buffer
        // Slot 3's second host block, with its header, and slots 6 and 7.
        const CBuffer* secondHostBuffer = nullptr;
        sCIspMetaDataShared secondHost{};
        const CBuffer* side[2]{};
        sSplitPDMetaData splitPD{};  // the split phase-detection read-out of the sMetaData
        const CBuffer* slot8 = nullptr;
        uint8_t spdOutput = 0;       // the sMetaData asks for slot 8 to go on to the depth engine
        uintptr_t pdpPreset = 0;     // the sMetaData's phase-pixel preset
        uint32_t recordPayload = 0;  // the sMetaData buffer's payload length
        uint32_t readoutTimeUs = 0;  // the sMetaData's read-out time
    };
    std::vector<sFrame> frames;
    // Every message with a frame record, with or without its raw frame.
    struct sSent {
        uint32_t number;
        eStreamingMode mode;
        bool raw;
        eFEPixelFormat format;
        eDMACompandExpandType compand;
    };
    std::vector<sSent> sent;
    size_t foreign = 0;
    bool hold = false;                 // keep the raw buffers instead of giving them back
    bool markExposureWritten = false;  // mark each host block as the exposure and white balance
                                       // mark the frames they read
    bool markRawProcessed = false;     // mark each host block as processed, as the back end may
    bool keepHostBlocks = false;
    // Scribble over each host block's slave section and black-level readings once copied, as
    // other frames' may.
    bool scribbleSlaves = false;
    std::vector<CBuffer*> held;
    void ReleaseHeld() {
        for (CBuffer* buffer : held)
            buffer->Release();
        held.clear();
    }

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        if (count >= 2 && buffers[1]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            sent.push_back({meta->frameNumber, meta->rawFormat.streamingMode, buffers[0] != nullptr,
                            meta->rawFormat.pixelFormat, meta->rawFormat.compandType});
        }
        if (count >= 2 && buffers[0] && buffers[1]) {
            const auto* meta = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0));
            const auto* raw = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
            sCIspMetaDataShared host{};
            uint32_t hostSync = 0xFFFFFFFF;
            if (count >= 3 && buffers[2]) {
                std::memcpy(&host, buffers[2]->PlaneAddress(0), sizeof(host));
                const std::span<uint8_t> block(static_cast<uint8_t*>(buffers[2]->PlaneAddress(0)),
                                               buffers[2]->PlaneSize(0));
                const auto input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
                if (input.size() >= sizeof(sCIspMetaDataSharedInput))
                    std::memcpy(&hostSync,
                                input.data() + offsetof(sCIspMetaDataSharedInput, syncWord), 4);
            }
            uint32_t sync = 0;
            std::memcpy(&sync, &meta->syncWord, 4);
            frames.push_back(
                {host, meta->frameNumber, meta->timestamp, meta->frameValid, meta->ae.exposure,
                 meta->ae.analogGain, meta->ae.digitalGain, meta->zoomCrop, meta->sensorRegion,
                 meta->ispCrop, meta->zoomSequence, meta->flash, meta->blcNormGain, meta->rangeGain,
                 meta->sensorBlackLevel, sync, hostSync, std::vector<uint8_t>(raw, raw + 64),
                 std::vector<uint8_t>(raw + kStride, raw + kStride + 64)});
            frames.back().replayIndex = meta->replayFrameIndex;
            frames.back().isMaster = meta->isMaster;
            if (count >= 3 && buffers[2]) {
                const std::span<uint8_t> block(static_cast<uint8_t*>(buffers[2]->PlaneAddress(0)),
                                               buffers[2]->PlaneSize(0));
                const auto input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
                if (input.size() >= sizeof(sCIspMetaDataSharedInput))
                    frames.back().hostIsMaster =
                        input[offsetof(sCIspMetaDataSharedInput, isMaster)];
            }
            frames.back().hostBuffer = count >= 3 ? buffers[2] : nullptr;
            if (count > 3 && buffers[3]) {
                frames.back().secondHostBuffer = buffers[3];
                std::memcpy(&frames.back().secondHost, buffers[3]->PlaneAddress(0),
                            sizeof(sCIspMetaDataShared));
            }
            for (size_t k = 0; k < 2; k++)
                frames.back().side[k] = count > 6 + k ? buffers[6 + k] : nullptr;
            frames.back().exposureUs = meta->ae.exposureUs;
            frames.back().readoutTimeUs = meta->readoutTimeUs;
            frames.back().frameRateQ8 = meta->frameRateQ8;
            frames.back().decimationRate = meta->decimationRate;
            frames.back().rawFormat = meta->rawFormat;
            frames.back().visionMode = meta->visionMode;
            frames.back().pendingFlags = meta->ae.pendingFlags;
            frames.back().updateNumber = meta->ae.updateNumber;
            frames.back().vhdr = meta->vhdrResizeEnable;
            frames.back().digitalFlash = meta->digitalFlash;
            frames.back().activeWidth = meta->activeWidth;
            frames.back().activeHeight = meta->activeHeight;
            frames.back().sequencePos = meta->captureSequencePos;
            frames.back().fovScale = meta->fovScale;
            frames.back().awbReflow = meta->awbReflowEn;
            frames.back().awbReflowPending = meta->awbReflowPending;
            frames.back().record = meta->ae;
            frames.back().illuminated = meta->illuminated;
            frames.back().projectorSubMode = meta->projectorSubMode;
            frames.back().captureId = meta->processing.captureId;
            frames.back().tuningId = meta->tuningId;
            frames.back().lensDone = meta->lensDoneSignal;
            frames.back().focusBase[0] = meta->af.lensPos;
            frames.back().focusBase[1] = meta->af.lensPosWord;
            frames.back().alignedWindow = meta->alignedWindow;
            frames.back().cropWindow = meta->distortion.cropWindow;
            frames.back().alignedWindowValid = meta->alignedWindowValid;
            frames.back().alignedWindowScale = meta->alignedWindowScale;
            frames.back().hr = meta->hr;
            frames.back().afManualTag = meta->af.manualTagOut;
            frames.back().afInitialPosition = meta->af.initialPosition;
            frames.back().awbManualTags[0] = meta->awb.manualGainTag;
            frames.back().awbManualTags[1] = meta->awb.manualCctTag;
            frames.back().awbHostFilled = meta->awb.hostFilled;
            std::memcpy(frames.back().vhdrGains, meta->vhdrGains, sizeof meta->vhdrGains);
            frames.back().hrOn = meta->hrOn;
            frames.back().finalGains = meta->awb.finalGains;
            frames.back().wbGainAdj = meta->wbGainAdj;
            frames.back().shadingTable = count > 4 ? buffers[4] : nullptr;
            frames.back().heldShadingTable = count > 9 ? buffers[9] : nullptr;
            frames.back().shadingGains[0] = meta->wbDigitalGain;
            frames.back().shadingGains[1] = meta->statsGain;
            if (count > 7 && buffers[7]) {
                frames.back().thumbnail = buffers[7];
                const auto* thumb = static_cast<const uint8_t*>(buffers[7]->PlaneAddress(0));
                frames.back().thumbnailHead.assign(thumb, thumb + 64);
            }
            frames.back().frontEndCrop = meta->fsclInRect;
            frames.back().frontEndSize = meta->fsclOutSize;
            frames.back().stillCrop = meta->besCropRect[2];
            frames.back().stillSize = meta->besOutSize[2];
            frames.back().stillWindow = meta->besOutWindow[2];
            frames.back().visionCrop = meta->vioRect;
            frames.back().splitPD = meta->splitPD;
            frames.back().slot8 = count > 8 ? buffers[8] : nullptr;
            frames.back().spdOutput = meta->spdOutput;
            frames.back().pdpPreset = reinterpret_cast<uintptr_t>(meta->pdpPreset);
            frames.back().recordPayload = buffers[1]->Payload(0);
            if (count >= 3 && buffers[2]) {
                const std::span<uint8_t> block(static_cast<uint8_t*>(buffers[2]->PlaneAddress(0)),
                                               buffers[2]->PlaneSize(0));
                const auto input = HostSectionBytesGet(block, eCISPMetaDataField::Input);
                if (input.size() >= sizeof(frames.back().input))
                    std::memcpy(&frames.back().input, input.data(), sizeof(frames.back().input));
                // As the processing of a frame through the second phase-pixel unit marks it.
                if (markRawProcessed && input.size() >= sizeof(frames.back().input))
                    input[offsetof(sCIspMetaDataSharedInput, rawProcessed)] = 1;
                if (auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(block)) {
                    frames.back().ae = *ae;
                    if (markExposureWritten) {
                        ae->valid = 1;
                        ae->locked = 1;
                        ae->sequenceAux = 5;
                    }
                }
                if (auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(block)) {
                    frames.back().awb = *awb;
                    if (markExposureWritten)
                        awb->valid = 1;
                }
                if (const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(block))
                    frames.back().rawCompressedSize = output->rawCompressedSize;
                if (keepHostBlocks)
                    frames.back().hostBlock.assign(block.begin(), block.end());
                if (auto* motion = HostSectionGet<sCIspMetaDataSharedMotion>(block);
                    motion && scribbleSlaves)
                    motion->version = motion->count = 0xABAB;
                if (auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(block);
                    slaves && scribbleSlaves)
                    std::memset(static_cast<void*>(slaves), 0xAB, sizeof *slaves);
                if (auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
                    raw && scribbleSlaves) {
                    std::fill(std::begin(raw->blackReading), std::end(raw->blackReading), -7);
                    std::fill(std::begin(raw->auxiliaryReading), std::end(raw->auxiliaryReading),
                              -7);
                    std::fill(std::begin(raw->sifrReading), std::end(raw->sifrReading), -7);
                }
            }
            if (count > 8 && buffers[8]) {
                frames.back().secondOffset =
                    static_cast<const uint8_t*>(buffers[8]->PlaneAddress(0)) - raw;
                frames.back().secondSize = buffers[8]->PlaneSize(0);
                const auto* second = static_cast<const uint8_t*>(buffers[8]->PlaneAddress(0));
                if (frames.back().secondSize >= 64)
                    frames.back().secondHead.assign(second, second + 64);
            }
            frames.back().dualBank = meta->dualBankWrite;
        } else {
            foreign++;
        }
        for (size_t i = 0; i < count; i++) {
            if (!buffers[i])
                continue;
            if (hold && i == 0)
                held.push_back(buffers[i]);
            else
                buffers[i]->Release();
        }
    }
};

// What reached the error output: each message's bytes from the start of the message.
class CErrorSink : public CFilter {
public:
    CErrorSink() : CFilter("ICErrors", nullptr, 55, 1, 0, 0) {}
    std::vector<std::vector<uint8_t>> messages;

protected:
    void DataProcessor(size_t, size_t size, void* data) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        messages.emplace_back(bytes, bytes + size);
    }
};

// The lens controller's side of "IC2LC": the flash words it hears; the frames' records go back.
class CLensListener : public CFilter {
public:
    CLensListener() : CFilter("LensListener", nullptr, 55, 1, 0, 0) {}
    std::vector<sICFlashLensMessage> words;

protected:
    void DataProcessor(size_t, size_t size, void* data) override {
        sICFlashLensMessage word{};
        std::memcpy(&word, data, std::min(size, sizeof word));
        words.push_back(word);
    }
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

// A stabilising focus actuator that stays where it is.
class CStillStabiliser final : public COisDevice {
public:
    CStillStabiliser() : COisDevice("CH0Focus", nullptr, nullptr, 0) { m_configWord = 0x0107; }
    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int*, int*, bool) override {}
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short*, short*) override {}
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int*, int*, int*, int*, bool, bool) override {}
};

// The host's trace, as the filters post to it.
class CHostTrace : public CHostNotifications {
public:
    struct sRecord {
        unsigned long kind;
        int classBit;
        unsigned int event;
        unsigned int task;
    };
    std::vector<sRecord> records;
    struct sNotice {
        unsigned int kind, value, channel;
    };
    std::vector<sNotice> notices;

    int ErrorNotification(unsigned int kind, unsigned int value, unsigned int channel) override {
        notices.push_back({kind, value, channel});
        return 0;
    }
    // Degrees C of the over-temperature notices of `kind` since `from`: x 32, bit 31 inverted.
    std::vector<double> Hot(unsigned int kind, size_t from) const {
        std::vector<double> degrees;
        for (size_t i = from; i < notices.size(); i++)
            if (notices[i].kind == kind)
                degrees.push_back(static_cast<int32_t>(notices[i].value ^ 0x80000000u) / 32.0);
        return degrees;
    }
    void TracePost2Host(unsigned long kind, int classBit, unsigned int event, unsigned int a,
                        unsigned int, unsigned int) override {
        records.push_back({kind, classBit, event, a});
    }
    // The events from `first` to `last`, in the order they came.
    std::vector<unsigned int> Events(uint64_t first, uint64_t last) const {
        std::vector<unsigned int> events;
        for (const sRecord& r : records)
            if (r.event >= first && r.event <= last)
                events.push_back(r.event);
        return events;
    }
};

// What reached "ICStatOut0": each message's frame record and frame number, and when it came.
// It answers that the frame was programmed unless told to stay silent.
class CStatTaker : public CFilter {
public:
    explicit CStatTaker(sim::Clock& clock)
        : CFilter("FEStat", nullptr, 55, 1, 0, 0), m_clock(clock) {}

    struct sMessage {
        sFrameExtraInfo record;
        bool empty;            // no buffer at all
        uint32_t frameNumber;  // of its sMetaData
        bool hostMeta;
        sim::Time at;
        const CBuffer* hrSettings = nullptr;  // slot 3
        const CBuffer* side = nullptr;        // slot 6
    };
    std::vector<sMessage> messages;
    bool silent = false;
    uint32_t lateMs = 0;              // answer this long after the message, when not 0
    std::vector<sim::Time> answered;  // when each late answer was given
    // As the AFE processing: the unit that a lone record is routed to, when not 0.
    uint32_t afeUnit = 0;
    bool afeRouteOn = false;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        sMessage m{};
        if (extra)
            std::memcpy(&m.record, extra, std::min(extraBytes, sizeof(m.record)));
        m.empty = true;
        for (size_t i = 0; i < count; i++)
            m.empty = m.empty && !buffers[i];
        if (count >= 3 && buffers[1]) {
            m.frameNumber = static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))->frameNumber;
            m.hostMeta = buffers[2] != nullptr;
        }
        if (count >= 4)
            m.hrSettings = buffers[3];
        if (count >= 7)
            m.side = buffers[6];
        if (count == 1 && buffers[0] && afeUnit) {
            auto* record = static_cast<sMetaData*>(buffers[0]->PlaneAddress(0));
            record->afe.unitCode = afeUnit;
            record->afe.routeOn = afeRouteOn;
        }
        m.at = m_clock.now();
        messages.push_back(m);
        if (lateMs && !silent && m.record.doneSignal) {
            kfx::os::TaskDelay(static_cast<int>(lateMs));
            answered.push_back(m_clock.now());
        }
        if (!silent && m.record.doneSignal)
            kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(m.record.doneSignal));
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }

private:
    sim::Clock& m_clock;
};

// The capture under test, counting the times it un-arms its sensor interface and the frame
// starts it is signalled.
class CCountingCapture final : public CImageCaptureCoreFennel {
public:
    using CImageCaptureCoreFennel::CImageCaptureCoreFennel;
    size_t unArms = 0;
    std::atomic<size_t> frameStarts = 0;
    std::atomic<size_t> busErrorSignals = 0;
    long SignalProcessor(long semaphore) override {
        if (semaphore == Signal(kICSignalRVSync))
            frameStarts++;
        if (semaphore == Signal(kICSignalAxiError))
            busErrorSignals++;
        return CImageCaptureCoreFennel::SignalProcessor(semaphore);
    }
    void ThumbnailHold(CBuffer* thumbnail) { m_thumbnail = thumbnail; }
    const CBuffer* ThumbnailHeld() const { return m_thumbnail; }
    void ThumbnailDrop() {
        if (m_thumbnail)
            m_thumbnail->Release();
        m_thumbnail = nullptr;
    }
    using CImageCaptureCore::ProjectorControl;
    using CImageCaptureCore::ProjectorCreate;
    using CImageCaptureCore::ProjectorDelete;
    using CImageCaptureCoreFennel::NonImageBufferRequest;
    // A focus actuator that stabilises too, as discovery keeps one.
    void StabiliserAttach(COisDevice* stabiliser) {
        AttachDevice(kDeviceFocus, stabiliser);
        m_oisDevice = stabiliser;
    }

protected:
    void SensorInterfaceUnArm() override {
        unArms++;
        CImageCaptureCoreFennel::SensorInterfaceUnArm();
    }
};

// One rear camera under a wrapper: its sensor interface and sensor are the wrapper's to give.
class COneCamera final : public CImageCaptureMultiCamWrapper {
public:
    explicit COneCamera(CImageSensor* sensor)
        : CImageCaptureMultiCamWrapper("ICWrapper", nullptr, 50, 0, 1), m_sensor(sensor) {}
    ~COneCamera() override {
        if (Task()) {
            Stop();
            TearDown();
        }
        delete m_cameras[0];
        m_cameras[0] = nullptr;
        delete m_sif;
    }
    CImageCaptureCoreFennel* Fennel() const {
        return static_cast<CImageCaptureCoreFennel*>(Camera(0));
    }

protected:
    int InstallDevices() override {
        auto* camera = new CCountingCapture("IC00", this, 60, 0, this, false);
        m_cameras[0] = camera;
        const uint64_t a = CSensorInterfaceFennel::InterfaceAddress(0);
        m_sif = new CSensorInterfaceFennel(
            "SIF", this, a,
            CSensorInterfaceFennel::kWindow1 + (a - CSensorInterfaceFennel::kWindow0));
        CameraInterfaceSelect(
            0, {nullptr, nullptr, nullptr, m_sif, m_sif->OutputDMAGet(), nullptr, nullptr});
        camera->AttachDevice(kDeviceImageSensor, m_sensor);
        return 0;
    }

private:
    CImageSensor* m_sensor;
    CSensorInterfaceFennel* m_sif = nullptr;
};

// Alone (false) or as a wrapper's camera (true).
// The sensor in a configuration that it treats as HDR: a change of the HDR ratio takes one frame
// longer than the exposure. It notes at which sensor frame each ratio and exposure is written.
class CHdrSensor final : public CImageSensorIMX403 {
public:
    CHdrSensor(CSMBusController* bus, const sim::camera::ImageSensor& model)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr), m_model(model) {}
    bool IsHDRConfiguration(int) const override { return true; }
    uint32_t HDRUpdateDelayGet(uint16_t next, uint16_t last) const override {
        return next != last ? 1 : 0;
    }
    int UpdateHdrRatio(uint16_t ratio) override {
        ratios.emplace_back(m_model.frames().size(), ratio);
        return CImageSensorIMX403::UpdateHdrRatio(ratio);
    }
    using CImageSensorIMX403::ExposureWithTotalVUpdate;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override {
        exposures.emplace_back(m_model.frames().size(), exposure);
        return CImageSensorIMX403::ExposureWithTotalVUpdate(frameLength, secondFrameLength,
                                                            exposure, secondExposure);
    }
    std::vector<std::pair<size_t, uint32_t>> ratios, exposures;  // sensor frame, value
    // The red and blue gains of each white balance it was given.
    void UpdateHdrWB(uint16_t red, uint16_t blue) override {
        whiteBalances.emplace_back(red, blue);
    }
    std::vector<std::pair<uint16_t, uint16_t>> whiteBalances;
    // The ratios its HDR curves were asked for; and, when set, the ratio it reports in place of
    // the one written.
    void HDRConfigGet(int config, uint32_t level, sSensorHDRInfo* info) const override {
        levels.push_back(level);
        CImageSensorIMX403::HDRConfigGet(config, level, info);
    }
    uint16_t HdrRatioGet() const override {
        return reportedRatio ? reportedRatio : CImageSensorIMX403::HdrRatioGet();
    }
    mutable std::vector<uint32_t> levels;
    uint16_t reportedRatio = 0;

private:
    const sim::camera::ImageSensor& m_model;
};

// The sensor with a second exposure whose skip ratio the readout window must follow: it notes at
// which sensor frame the window is programmed and keeps the ratio without a register of its own.
class CSifrSensor final : public CImageSensorIMX403 {
public:
    CSifrSensor(CSMBusController* bus, const sim::camera::ImageSensor& model)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr), m_model(model) {}
    bool IsSifrOnGet(int) const override { return true; }
    bool SifrFrameQuery() const override { return true; }
    void SifrSkipRatioSet(uint32_t ratio) override { m_ratio = ratio; }
    uint32_t SifrSkipRatioGet() const override { return m_ratio; }
    uint32_t SifrSkipPendingGet() const override { return pending; }
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override {
        windows.push_back(m_model.frames().size());
        return CImageSensorIMX403::ReadOutSizeSet(window, firstColumn, lastColumn, firstRow,
                                                  lastRow, rows, flag);
    }
    uint32_t pending = 1;
    bool dualBank = false;  // the second exposure through the front end's second bank
    bool SifrDualBankGet(int) const override { return dualBank; }
    std::vector<size_t> windows;  // the sensor frame at which each window was programmed
    // Its second exposure reads out `readoutOffset` lines into the frame, whatever is asked.
    uint32_t readoutOffset = 0;
    uint32_t SifrReadoutOffsetQuery(uint32_t offset) const override {
        return readoutOffset ? readoutOffset : offset;
    }
    // The frame length, read-out offset and both times of each exposure written with its frame.
    struct sWrite {
        uint32_t lines, offset, time, secondTime;
    };
    std::vector<sWrite> writes;
    using CImageSensorIMX403::ExposureWithTotalVUpdate;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override {
        writes.push_back({frameLength, secondFrameLength, exposure, secondExposure});
        return CImageSensorIMX403::ExposureWithTotalVUpdate(frameLength, secondFrameLength,
                                                            exposure, secondExposure);
    }

private:
    const sim::camera::ImageSensor& m_model;
    uint32_t m_ratio = 0;
};

// The sensor while it reads split phase-detection lines: its line in force is twice the
// configuration's, and so is the split line. It notes the integration times written.
class CSplitLineSensor final : public CImageSensorIMX403 {
public:
    explicit CSplitLineSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr) {}
    uint16_t TotalHGet() const override {
        return static_cast<uint16_t>(2 * CImageSensorIMX403::TotalHGet());
    }
    uint32_t TotalHSizeSPDGet() const override { return TotalHGet(); }
    // It notes each change of line time it is asked for; its split read-out stays off.
    void SplitPDLineTimeUpdate(bool on) override { lineTimes.push_back(on); }
    std::vector<bool> lineTimes;
    using CImageSensorIMX403::ExposureWithTotalVUpdate;
    int ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                 uint32_t exposure, uint32_t secondExposure) override {
        exposures.push_back(exposure);
        return CImageSensorIMX403::ExposureWithTotalVUpdate(frameLength, secondFrameLength,
                                                            exposure, secondExposure);
    }
    std::vector<uint32_t> exposures;
};

// The sensor with a phase-pixel preset for each configuration.
// Logs the calls with which a start prepares the sensor, in their order; those the sensor makes
// itself while taking its configuration are its own.
class CStartLogSensor final : public CImageSensorIMX403 {
public:
    explicit CStartLogSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr) {}
    std::vector<std::string> calls;
    void InputClockSet(uint32_t hz) override {
        Log("clock " + std::to_string(hz));
        CImageSensorIMX403::InputClockSet(hz);
    }
    int ConfigSet(int config) override {
        Log("config " + std::to_string(config));
        m_inConfig = true;
        const int status = CImageSensorIMX403::ConfigSet(config);
        m_inConfig = false;
        return status;
    }
    int TestPatternSet(uint32_t pattern, bool enable) override {
        Log("pattern " + std::to_string(pattern) + (enable ? " on" : " off"));
        return CImageSensorIMX403::TestPatternSet(pattern, enable);
    }
    int CustomSettingsProgram() override {
        Log("custom");
        return CImageSensorIMX403::CustomSettingsProgram();
    }
    int OutputSizeSet(uint16_t width, uint16_t height) override {
        Log("size " + std::to_string(width) + "x" + std::to_string(height));
        return CImageSensorIMX403::OutputSizeSet(width, height);
    }

private:
    void Log(std::string call) {
        if (!m_inConfig)
            calls.push_back(std::move(call));
    }
    bool m_inConfig = false;
};

class CPresetSensor final : public CImageSensorIMX403 {
public:
    explicit CPresetSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr) {}
    uint64_t PDPPresetGet(int config) const override {
        return 0x5000 + 16 * static_cast<uint64_t>(config);
    }
};

// A fixed-focus module's sensor, which holds the module's pin-hole focal length.
class CFixedFocusSensor final : public CImageSensorIMX403 {
public:
    explicit CFixedFocusSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr) {}
    float GetFixedPinHoleFocalLength(bool& valid) const override {
        asked++;
        valid = true;
        return 4.25f;
    }
    mutable int asked = 0;
};

// The sensor with embedded data beside the image: stream 1 sends 672 bytes a frame, whose first
// two bytes are the temperature in sixteenths of a degree. It notes how much it was given to read.
class CEmbeddedSensor final : public CImageSensorIMX403 {
public:
    static constexpr uint32_t kBytes = 672;
    explicit CEmbeddedSensor(CSMBusController* bus)
        : CImageSensorIMX403("CH0Sensor", nullptr, bus, nullptr) {}
    const sSensorStreamInfo* StreamInfoGet(int config) const override {
        m_info = *CImageSensorIMX403::StreamInfoGet(config);
        m_info.streams[kSensorStreamSideband1].enabled = embeddedStream;
        m_info.streams[kSensorStreamSideband1].size = kBytes;
        // The split phase-detection data, on the last stream.
        if (splitPDStream) {
            m_info.streams[kSensorStreamSideband3].enabled = true;
            m_info.streams[kSensorStreamSideband3].dataType = kSplitPDDataType;
            m_info.streams[kSensorStreamSideband3].size = kSplitPDBytes;
        }
        return &m_info;
    }
    bool ParseEmbeddedData(const void* data, size_t size) override {
        parsed.push_back(size);
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_code = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        return true;
    }
    float SensorTemperatureReadGet() override {
        return m_code ? m_code / 16.0f : CImageSensorIMX403::SensorTemperatureReadGet();
    }
    // A hardware word, and a flag for each configuration.
    static constexpr uint32_t kHwWord = 0x5A0C0403;
    uint32_t HwInfoWordGet() const override { return kHwWord; }
    uint8_t ConfigFlagGet(int config) const override { return static_cast<uint8_t>(0x40 + config); }
    // It has split phase detection, unless told to refuse it; its read-out covers the crop it
    // was last given, in even rows.
    int SplitPDEnable(bool on) override {
        splitPD.push_back(on);
        if (refuseSplitPD)
            return -1;
        m_splitOn = on;
        return 0;
    }
    bool SplitPDOnGet() const override { return m_splitOn; }
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override {
        specialFns.push_back(code);
        return CImageSensorIMX403::SpecialFn(code, a, b, c);
    }
    std::vector<uint64_t> specialFns;
    static constexpr uint32_t kPdpPreset = 0x5A0D;
    uint64_t PDPPresetGet(int) const override { return kPdpPreset; }
    int SplitPDCropSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override {
        splitCrops.push_back({x, y, width, height});
        if (onSplitCrop)
            std::exchange(onSplitCrop, nullptr)();
        m_split.configured = true;
        m_split.x0 = x;
        m_split.y0 = y;
        m_split.x1 = x + width - 1u;
        m_split.y1 = y + height - 1u;
        m_split.scale = m_split.scaleShift = 2;
        m_split.width = width / 8u;
        m_split.height = height / 2u;
        m_split.paddedLineBytes = (m_split.width * 12u / 8u + 63u) / 64u * 64u;
        m_split.size = 2u * m_split.paddedLineBytes * m_split.height;
        return 0;
    }
    const sSplitPDConfig* GetSplitPDConfig() const override { return &m_split; }
    // Asked to, its module information reads as a pattern of distinct bytes, with the devices
    // that the capture would look for absent.
    int ModuleInfoGet() override {
        const int status = CImageSensorIMX403::ModuleInfoGet();
        if (patternModule) {
            auto* bytes = reinterpret_cast<uint8_t*>(&m_moduleInfo);
            for (size_t i = 0; i < sizeof m_moduleInfo; i++)
                bytes[i] = static_cast<uint8_t>(i + 1);
            m_moduleInfo.actuatorPresent = m_moduleInfo.lensPresent = 0;
            m_moduleInfo.irFilterPresent = m_moduleInfo.focusPresent = 0;
            m_moduleInfo.ledPresent = m_moduleInfo.oisListEnable = 0;
        }
        return status;
    }
    static inline bool patternModule = false;
    std::vector<size_t> parsed;
    std::vector<bool> splitPD;
    std::vector<sBTRect> splitCrops;
    // Run once when the next crop comes, as a request made while the frame is being set up.
    std::function<void()> onSplitCrop;
    bool refuseSplitPD = false;
    static constexpr uint8_t kSplitPDDataType = 0x36;
    static constexpr uint32_t kSplitPDBytes = 6144;
    bool splitPDStream = false;
    bool embeddedStream = true;  // stream 1 on
    int SplitPDLumiOutEnable(bool on) override {
        lumiOut.push_back(on);
        return 0;
    }
    std::vector<bool> lumiOut;

private:
    mutable sSensorStreamInfo m_info{};
    uint16_t m_code = 0;
    bool m_splitOn = false;
    sSplitPDConfig m_split{};
};

class CaptureStream : public isp::testing::IspBench, public ::testing::WithParamInterface<bool> {
protected:
    // Streams a few frames and checks that the sensor ran them at unity gain.
    void StartAtUnity();
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx403Profile,
                                                           board.Supplies(), &board.Clock());
        link = std::make_unique<capture_rig::SensorLink>(clock, *model, *front, 0);
        sensorBus = std::make_unique<sensor_rig::DirectBus>();
        sensorBus->Attach(0x10, *model);

        sensor =
            CImageSensorIMX403::IsAttached(sensorBus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
        ASSERT_NE(sensor, nullptr);
        if (hdrSensor) {
            delete sensor;  // the rails stay on
            hdr = new CHdrSensor(sensorBus.get(), *model);
            sensor = hdr;
        } else if (sifrSensor) {
            delete sensor;
            sifr = new CSifrSensor(sensorBus.get(), *model);
            sensor = sifr;
        } else if (splitLineSensor) {
            delete sensor;
            splitLine = new CSplitLineSensor(sensorBus.get());
            sensor = splitLine;
        } else if (presetSensor) {
            delete sensor;
            sensor = new CPresetSensor(sensorBus.get());
        } else if (startLogSensor) {
            delete sensor;
            startLog = new CStartLogSensor(sensorBus.get());
            sensor = startLog;
        } else if (fixedFocusSensor) {
            delete sensor;
            sensor = new CFixedFocusSensor(sensorBus.get());
        } else if (embeddedSensor) {
            delete sensor;
            embedded = new CEmbeddedSensor(sensorBus.get());
            sensor = embedded;
        }
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        ASSERT_EQ(sensor->SensorHsOutputLevelSet(0xFFFF), 0);

        const size_t rawSize[] = {size_t{kStride} * kHeight};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(kRawBuffers, 1, rawSize, align);
        rawPool = new CBufferPoolStatic("ICRaw", nullptr, TestMemory(length), length, kRawBuffers,
                                        1, rawSize, align, nullptr);
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t metaAlign[] = {0};
        metaPool =
            new CBufferPoolStatic("ICMeta", nullptr, kMetaBuffers, 1, metaSize, metaAlign, nullptr);
        CHostMetaSections layout;
        layout.Init({});
        const size_t hostSize[] = {layout.TotalSize()};
        hostPool = new CBufferPoolStatic("ICHostMeta", nullptr, kMetaBuffers, 1, hostSize,
                                         metaAlign, nullptr);
        out = new CPipe("ICOut", nullptr, 8);
        errors = new CPipe("ICError", nullptr, 4);
        exposures = new CPipe("AE2IC", nullptr, 4);
        const size_t aeSize[] = {sizeof(sAEMetaData)};
        aePool = new CBufferPoolStatic("AEResults", nullptr, 2, 1, aeSize, metaAlign, nullptr);
        sink = new CSink;
        ASSERT_EQ(sink->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        statOut = new CPipe("ICStatOut0", nullptr, 8);
        stats = new CStatTaker(clock);
        ASSERT_EQ(stats->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(stats->BindInput(0, statOut), 0);
        ASSERT_EQ(stats->Start(), 0);
        errorSink = new CErrorSink;
        ASSERT_EQ(errorSink->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(errorSink->BindInput(0, errors), 0);
        ASSERT_EQ(errorSink->Start(), 0);

        machines = new CFSM("FSMMan", nullptr);
        if (GetParam()) {
            wrapper = new COneCamera(sensor);
            ASSERT_EQ(wrapper->Run(false), 0);
            capture = wrapper->Fennel();
            ASSERT_EQ(wrapper->ChannelStartAsync(0), 0);
            ASSERT_EQ(wrapper->WaitForAsyncStartDone(0), 0);
        } else {
            capture = new CCountingCapture("IC00", nullptr, 50, 0, false);
            ASSERT_EQ(capture->AttachDevice(kDeviceImageSensor, sensor), 0);
            ASSERT_EQ(capture->Run(), 0);
        }
        ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolRaw, rawPool), 0);
        ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolMeta, metaPool), 0);
        ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, hostPool), 0);
        ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, out), 0);
        ASSERT_EQ(capture->BindOutput(0, 0, kICOutputError, errors), 0);
        ASSERT_EQ(capture->BindInput(0, 0, 0, exposures), 0);
        ASSERT_EQ(capture->Start(), 0);
        ASSERT_EQ(capture->ConfigurationSet(0, kConfig, true), 0);
        ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::SifDma, true), 0);
    }
    void TearDown() override {
        if (capture)
            capture->Stop();
        if (wrapper)
            delete wrapper;
        else
            delete capture;
        shadingIn.reset();
        shadingTables.reset();
        motionIn.reset();
        defectIn.reset();
        if (sink)
            sink->Stop();
        delete sink;
        if (errorSink)
            errorSink->Stop();
        delete errorSink;
        if (stats)
            stats->Stop();
        delete stats;
        delete statOut;
        delete out;
        delete errors;
        delete exposures;
        delete aePool;
        fullResults.reset();
        delete metaPool;
        delete hostPool;
        delete rawPool;
        localRaw.reset();
        if (!capture)
            delete sensor;  // otherwise the capture filter's
        delete machines;
        sensorBus.reset();
        link.reset();
        front.reset();
        delete config;
        IspBench::TearDown();
    }

    // Puts a raw pool of `count` buffers of `bytes` in place of the fixture's.
    void RawPoolReplace(size_t bytes, size_t count = kRawBuffers) {
        const size_t size[] = {bytes};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(count, 1, size, align);
        auto* pool = new CBufferPoolStatic("ICRawSmall", nullptr, TestMemory(length), length, count,
                                           1, size, align, nullptr);
        ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolRaw, pool), 0);
        delete rawPool;
        rawPool = pool;
    }

    // Binds the flow's raw pool laid out for compressed frames, a header line per frame line and
    // then the pixels: the blocks of its buffers, each `bytes` long.
    std::vector<uint64_t> CompressedRawPoolBind(size_t& bytes) {
        const uint64_t headerStride = raw_layout::LineHeaderStride(kWidth);
        const uint64_t payload = uint64_t{kStride} * kHeight;
        const size_t sizes[] = {static_cast<size_t>(headerStride * kHeight + payload)};
        const size_t align[] = {128};
        const size_t strides[] = {static_cast<size_t>(headerStride)};
        bytes = CBufferPoolDiscrete::BufferSizeGet(1, sizes, align);
        localRaw = std::make_unique<CBufferPoolDiscrete>("ICLocalRaw", nullptr, kRawBuffers, 1,
                                                         sizes, align, strides);
        sCompressBufferConfig layout[kBufferMaxPlanes] = {};
        layout[0] = CompressedRawLayout(headerStride, kHeight, payload);
        localRaw->Configure(1, sizes, align, strides, layout);
        std::vector<uint64_t> blocks;
        for (size_t i = 0; i < kRawBuffers; i++) {
            void* memory = TestMemory(bytes);
            localRaw->Add(memory, 0);
            blocks.push_back(reinterpret_cast<uintptr_t>(memory));
        }
        if (capture->BindBufferPool(0, 0, kICPoolLocalRaw, localRaw.get()) != 0)
            blocks.clear();
        return blocks;
    }

    int StartStreaming() {
        const int started = capture->CaptureStart(0);
        return started != 0 ? started : capture->StreamingStart(0);
    }
    sim::Time Period() const { return model->FramePeriod(); }
    // An exposure result as the exposure filter sends it.
    // An exposure result; `scene` fills what it says of the scene, and may clear its flags.
    void ExposureSend(uint32_t microseconds, uint16_t analogGain,
                      eAESequenceType type = eAESequenceType::Regular, uint16_t digitalGain = 256,
                      const std::function<void(sAEMetaData&)>& scene = {}) {
        CBuffer* buffer = aePool->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->vFrameSize = sensor->TotalVGet();
        result->exposure = static_cast<uint32_t>(
            uint64_t{microseconds} * sim::camera::kImx403Profile.pixelClockHz / 1000000);
        result->analogGain = analogGain;
        result->digitalGain = digitalGain;
        result->sensorDigitalGain = 256;
        result->sequenceType = type;
        if (scene)
            scene(*result);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();  // the pipe holds its own reference
    }
    // An exposure result that ends the exposure filter's step of the flash sequence: the frames
    // under the flash are exposed 2 ms at twice the gain.
    void FlashStepSend(const sAEFlashExposure* block = nullptr) {
        CBuffer* buffer = aePool->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->updateFlags =
            kAEUpdateFlashExposure | kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->vFrameSize = sensor->TotalVGet();
        result->exposure = static_cast<uint32_t>(
            uint64_t{2000} * sim::camera::kImx403Profile.pixelClockHz / 1000000);
        result->analogGain = 512;
        result->digitalGain = 256;
        result->sensorDigitalGain = 256;
        if (block)
            result->flash = *block;
        result->flash.frameValues[0] = 0x1234;
        result->flashStatus = 1;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    // A full exposure result, as `fill` makes it, from the exposure filter.
    void FullResultSend(const std::function<void(sAEMetaDataExt&)>& fill) {
        const size_t size[] = {sizeof(sAEMetaDataExt)};
        const size_t align[] = {0};
        if (!fullResults)
            fullResults =
                std::make_unique<CBufferPoolStatic>("AEFull", nullptr, 1, 1, size, align, nullptr);
        CBuffer* buffer = fullResults->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        fill(*result);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    // The exposure filter's start of a repeating infrared pattern: one entry for each time, each
    // at unity gain over the sensor's whole frame.
    void PatternStartSend(std::span<const uint32_t> times, uint16_t updateNumber) {
        const uint32_t lines = sensor->TotalVGet();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.sequenceType = eAESequenceType::InfraredPatternStart;
            r.updateNumber = updateNumber;
            r.exposure = Ticks(5000);  // the header's own, which no frame takes
            r.vFrameSize = lines;
            r.analogGain = 256;
            r.digitalGain = 256;
            r.bracketCount = static_cast<uint8_t>(times.size());
            for (size_t i = 0; i < times.size(); i++) {
                EITUpdateParams& e = r.table.single.brackets[i];
                e.vFrameSize = lines;
                e.exposure = times[i];
                e.analogGain = 256;
                e.digitalGain = 256;
            }
        });
    }
    static uint32_t Ticks(uint32_t microseconds) {
        return static_cast<uint32_t>(uint64_t{microseconds} *
                                     sim::camera::kImx403Profile.pixelClockHz / 1000000);
    }
    // The analogue gain that the sensor latched for a frame that reached the sink; 0 when it is
    // not known.
    uint16_t LatchedGain(const CSink::sFrame& frame) const {
        const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
        const auto* latched = sif ? SensorFrame(*sif) : nullptr;
        if (!latched || latched->count < sensor->ExposureUpdateDelayGet())
            return 0;
        return static_cast<uint16_t>(65536u / (256u - latched->analogGainCode));
    }
    // Waits `frames` sensor frame periods.
    void Frames(int frames) {
        Wait(static_cast<int>((Period() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    const SensorInterfaces::Frame* InterfaceFrame(uint64_t timeCode) const {
        for (const auto& frame : front->frames(0))
            if (frame.timeCode == timeCode)
                return &frame;
        return nullptr;
    }
    // The sensor's frame that the interface received: the last to start before it, the link
    // carrying it within a poll. The time code counts 6 ticks a microsecond from 0.
    const sim::camera::ImageSensor::Frame* SensorFrame(const SensorInterfaces::Frame& sif) const {
        const sim::Time at = sif.timeCode * 1000 / 6;
        const sim::camera::ImageSensor::Frame* found = nullptr;
        for (const auto& frame : model->frames())
            if (frame.start <= at && at - frame.start <= capture_rig::SensorLink::kPoll)
                found = &frame;
        return found;
    }
    // The host's projector section on, in host blocks of the layout's size.
    void ProjectorSectionOn() {
        if (capture->HostSections().Offset(28) == 0)
            ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 28), 0);
        ASSERT_NE(capture->HostSections().Offset(28), 0u);
        const size_t hostSize[] = {capture->HostSections().TotalSize()};
        const size_t align[] = {0};
        auto* pool = new CBufferPoolStatic("ICHostMetaProjector", nullptr, kMetaBuffers, 1,
                                           hostSize, align, nullptr);
        ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, pool), 0);
        delete hostPool;
        hostPool = pool;
    }
    void ExpectAllBuffersBack() {
        EXPECT_EQ(rawPool->BufferInPoolGet(), rawPool->BufferCount());
        EXPECT_EQ(metaPool->BufferInPoolGet(), kMetaBuffers);
        EXPECT_EQ(hostPool->BufferInPoolGet(), kMetaBuffers);
    }

    CPipes pipes;
    CHostTrace hostTrace;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<sim::camera::ImageSensor> model;
    std::unique_ptr<capture_rig::SensorLink> link;
    std::unique_ptr<sensor_rig::DirectBus> sensorBus;
    CImageSensor* sensor = nullptr;
    CBufferPoolStatic* rawPool = nullptr;
    CBufferPoolStatic* metaPool = nullptr;
    CBufferPoolStatic* hostPool = nullptr;
    CPipe* out = nullptr;
    CPipe* errors = nullptr;
    CPipe* exposures = nullptr;
    CBufferPoolStatic* aePool = nullptr;
    CSink* sink = nullptr;
    CErrorSink* errorSink = nullptr;
    CFSM* machines = nullptr;
    CPipe* statOut = nullptr;
    CStatTaker* stats = nullptr;
    CImageCaptureCoreFennel* capture = nullptr;
    COneCamera* wrapper = nullptr;
    std::unique_ptr<CBufferPoolStatic> fullResults;
    bool hdrSensor = false;  // set before the set-up: the sensor is an HDR one
    CHdrSensor* hdr = nullptr;
    bool sifrSensor = false;  // likewise: the sensor has a second exposure
    CSifrSensor* sifr = nullptr;
    bool embeddedSensor = false;  // likewise: the sensor sends embedded data
    CEmbeddedSensor* embedded = nullptr;
    bool splitLineSensor = false;  // likewise: the sensor reads split phase-detection lines
    CSplitLineSensor* splitLine = nullptr;
    bool presetSensor = false;    // likewise: the sensor has phase-pixel presets
    bool startLogSensor = false;  // likewise: the sensor logs how a start prepares it
    CStartLogSensor* startLog = nullptr;
    bool fixedFocusSensor = false;  // likewise: the sensor holds a fixed focal length
    // A shading input and its tables, when a test holds one.
    std::unique_ptr<CPipe> shadingIn;
    std::unique_ptr<CBufferPoolStatic> shadingTables;
    std::unique_ptr<CPipe> motionIn;  // the motion samples' input, bound while the capture lives
    std::unique_ptr<CPipe> defectIn;  // likewise the defect-correction tables'
    std::unique_ptr<CBufferPoolDiscrete> localRaw;  // the flow's raw pool, when a test binds one
};

TEST_P(CaptureStream, EveryFrameCarriesItsNumberTimeAndPixels) {
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_TRUE(model->Streaming());
    Frames(12);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();

    const auto& frames = sink->frames;
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(sink->foreign, 0u);
    // Period in time-code ticks: 6 a microsecond.
    const uint64_t period = Period() * 6 / 1000;
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].number, i) << "one count a frame, from 0";
        EXPECT_TRUE(frames[i].valid);
        EXPECT_EQ(frames[i].captureId, -1) << "no frame-history capture was asked for";
        EXPECT_EQ(frames[i].tuningId, sim::camera::kImx403Profile.chipId)
            << "the blocks find the sensor's tuning by it";
        const sCIspMetaDataShared& host = frames[i].host;
        EXPECT_EQ(host.version, 0x0A09);
        EXPECT_EQ(host.sectionCount, 62u);
        EXPECT_EQ(host.sectionOffset[0], 268u);
        EXPECT_EQ(host.sectionOffset[1], 1028u);
        EXPECT_EQ(host.sectionOffset[2], 5308u);
        EXPECT_EQ(host.sectionOffset[3], 10568u);
        const uint32_t hostNumber = host.frameNumber;  // the header is packed
        const uint64_t hostStamp = host.timestamp;
        EXPECT_EQ(hostNumber, i);
        EXPECT_EQ(hostStamp, frames[i].timestamp);
        if (i > 0) {
            const uint64_t step = frames[i].timestamp - frames[i - 1].timestamp;
            EXPECT_NEAR(static_cast<double>(step), static_cast<double>(period), 6.0);
        }
        const SensorInterfaces::Frame* written = InterfaceFrame(frames[i].timestamp);
        ASSERT_NE(written, nullptr) << "the time is the interface's frame start";
        EXPECT_TRUE(written->written);
        for (size_t b = 0; b < 64; b++) {
            ASSERT_EQ(frames[i].head[b], SensorInterfaces::PatternByte(0, written->number, b));
            ASSERT_EQ(frames[i].line1[b],
                      SensorInterfaces::PatternByte(0, written->number, kWidth * 2 + b));
        }
    }
    EXPECT_EQ(capture->DroppedFrames(), 0u);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
}

// A focus actuator that takes every position, with its configuration word; the capture filter
// owns it once attached.
class CStillLens : public CAutoFocusDevice {
public:
    explicit CStillLens(uint16_t word = 0) : CAutoFocusDevice("CH0AutoFocus", nullptr, nullptr, 0) {
        m_configWord = word;
    }
    int MoveToPosition(uint16_t) override { return 0; }
};

// With a focus device every record carries the one semaphore that the lens controller gives
// once it has added its results; without one the field is 0 and nobody waits for the lens.
TEST_P(CaptureStream, WithAFocusDeviceEachRecordCarriesTheLensControllersSemaphore) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& f : sink->frames)
        EXPECT_EQ(f.lensDone, 0u);
    const size_t before = sink->frames.size();

    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, new CStillLens), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GT(sink->frames.size(), before);
    const uint64_t handle = sink->frames[before].lensDone;
    EXPECT_NE(handle, 0u);
    for (size_t i = before; i < sink->frames.size(); i++)
        EXPECT_EQ(sink->frames[i].lensDone, handle) << i;
}

// A stream's first record has no frame before it: it starts with the statistics window of a
// camera on its own (its whole read-out) and with neutral exposure and highlight values, and
// the frames after it carry them on.
TEST_P(CaptureStream, TheFirstRecordStartsWithTheWholeWindowAndNeutralValues) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const CSink::sFrame& f = sink->frames[i];
        EXPECT_EQ(f.alignedWindow, (sBTRect{0, 0, kWidth, kHeight}));
        EXPECT_EQ(f.cropWindow, (sCIspRect16{0, 0, kWidth, kHeight}));
        EXPECT_TRUE(f.alignedWindowValid);
        EXPECT_EQ(f.alignedWindowScale, 1u);
        EXPECT_EQ(f.record.flickerFrequency, 60u << 16) << "60 Hz";
        EXPECT_EQ(f.record.brightness, 180);
        EXPECT_EQ(f.record.bracketingMode, eAEBracketingMode::None);
        EXPECT_EQ(f.hr.blend, 1.0f);
        EXPECT_EQ(f.hr.digitalGain, 4096);
        EXPECT_EQ(f.record.sceneBrightnessCopy, 180u);
        EXPECT_EQ(f.record.targetBrightness, 200u);
        EXPECT_EQ(f.record.targetRatio, 256u);
        EXPECT_EQ(f.record.exposureBias, 256u);
        EXPECT_EQ(f.record.exposureScale, 1.0f);
        EXPECT_EQ(f.record.binningGain, 256u);
        EXPECT_EQ(f.record.maxAnalogGain, 4096u);
        EXPECT_EQ(f.record.minTileBrightness, 0u);
        EXPECT_EQ(f.record.maxTileBrightness, UINT32_MAX);
        EXPECT_EQ(f.record.biasAux, kTagNotSet);
        EXPECT_EQ(f.record.manualAux, kTagNotSet);
        EXPECT_EQ(f.afManualTag, kTagNotSet);
        EXPECT_LT(f.afInitialPosition, 0) << "no initial lens position is asked for";
        EXPECT_EQ(f.awbManualTags[0], kTagNotSet);
        EXPECT_EQ(f.awbManualTags[1], kTagNotSet);
        EXPECT_EQ(f.awbHostFilled, 1u) << "the white balance has not filled its host values";
        EXPECT_EQ(f.vhdrGains[0], 256.0f);
        EXPECT_EQ(f.vhdrGains[1], 256.0f);
        EXPECT_EQ(f.record.hdrRatio, sensor->HdrRatioGet());
        EXPECT_NE(f.record.hdrRatio, 0u);
        EXPECT_EQ(f.record.splitPDActive, sensor->SplitPDOnGet());
        uint16_t offsetX = 0, offsetY = 0;
        sensor->ReadOutOffsetGet(&offsetX, &offsetY, kConfig);
        EXPECT_EQ(f.record.sifrReadoutOffset, 185u + offsetY)
            << "the sensor's reduced-frame lines below its read-out offset";
    }
}

TEST_P(CaptureStream, AStopBeforeTheFirstFrameEndsAtOnce) {
    ASSERT_EQ(StartStreaming(), 0);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_FALSE(model->Streaming());
    EXPECT_TRUE(sink->frames.empty());
    ExpectAllBuffersBack();
}

// A frame's raw DMA done that comes after the next frame has started is the frame's own: the
// frame after it still owes its own done at its end, and the stream goes on with every frame.
TEST_P(CaptureStream, AFramesLateDmaDoneIsNotTakenForTheNextFrames) {
    front->DmaDoneDelay(0, Period() * 3 / 20);
    // What each written frame still owes just after its end, before the next frame is armed.
    std::mutex mutex;
    std::vector<uint32_t> owed;
    front->onFrameEnd = [&](unsigned n, uint32_t, bool) {
        if (n != 0 || !front->frames(0).back().written)
            return;
        clock.After(sim::Microseconds(2), [&] {
            if (front->armed(0))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            owed.push_back(capture->ExpectedCompletions());
        });
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    front->onFrameEnd = nullptr;
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    front->DmaDoneDelay(0, 0);
    ExpectAllBuffersBack();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(owed.size(), 5u);
    for (size_t i = 0; i < owed.size(); i++)
        EXPECT_NE(owed[i] & 0x1u, 0u) << "frame " << i << " is not done before its raw DMA";
    EXPECT_EQ(capture->LostDmaDones(), 0u);
    EXPECT_GE(sink->frames.size(), 6u);
    EXPECT_EQ(capture->DroppedFrames(), 0u);
}

TEST_P(CaptureStream, TheDestinationBusyQueryGivesUpAfterItsTries) {
    constexpr uint32_t kDestinationBusy = 0x51C;
    EXPECT_EQ(capture->CheckDestinations(3), 0u) << "idle at once";
    isp->bank(0).Set(kDestinationBusy, 0x40);
    const sim::Time asked = clock.now();
    EXPECT_EQ(capture->CheckDestinations(3), 1u);
    EXPECT_GT(clock.now(), asked) << "a tick between reads";
    isp->bank(0).Set(kDestinationBusy, 0);
    EXPECT_EQ(capture->CheckDestinations(3), 0u);
}

TEST_P(CaptureStream, AStopInMidFrameIsAnsweredAfterFrameDoneThenARestartStreams) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    // Into the active part of the next frame.
    while (!(isp->bank(0).Get(SensorInterfaces::kBusy) & 1))
        Wait(1);
    const size_t before = front->frames(0).size();
    const sim::Time asked = clock.now();
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_GT(clock.now(), asked) << "answered once the frame under way has ended";
    EXPECT_EQ(isp->bank(0).Get(SensorInterfaces::kBusy) & 1, 0u);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_GE(front->frames(0).size(), before);
    ExpectAllBuffersBack();

    const size_t sent = sink->frames.size();
    ASSERT_GE(sent, 3u);
    Frames(1);  // the camera is quiet
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GT(sink->frames.size(), sent + 1);
    EXPECT_EQ(sink->frames[sent].number, 0u) << "a new stream counts from 0";
    EXPECT_EQ(link->Starts(), 2u);
    ExpectAllBuffersBack();
}

// A second stop while the stream stops waits for the same frame end as the first: both are
// answered once the stream is down.
struct sWaitingStop {
    CImageCaptureCoreFennel* capture;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostWaitingStop() {
    auto* stop = static_cast<sWaitingStop*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    stop->answer = stop->capture->CaptureStop(0, kfx::os::kWaitForever);
    stop->done = true;
}
TEST_P(CaptureStream, ASecondStopWhileTheStreamStopsIsAnsweredOnceItIsDown) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    // The source reads busy for a few of the stop's frame ends.
    front->HoldBusy(0, true);
    sWaitingStop first{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stack.data(), stack.size(), PostWaitingStop, &first, false}));
    Frames(2);
    ASSERT_FALSE(first.done) << "the stop waits for a frame end with the source idle";
    ASSERT_EQ(capture->StreamingState(), kICStreamStopping);
    clock.After(sim::Milliseconds(20), [this] { front->HoldBusy(0, false); });
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(model->Streaming()) << "the second stop was answered while streaming";
    Frames(1);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.answer, 0);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    ExpectAllBuffersBack();
    ASSERT_EQ(StartStreaming(), 0) << "and the channel streams again";
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A stop whose frame end never finds the source idle, the frames coming on, is ended by the
// frame-done watch the stop started: answered once, the sensor off, and the channel streams again.
TEST_P(CaptureStream, AStopWhoseSourceStaysBusyEndsAtTheFrameDoneTimeout) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t timeouts = capture->FrameDoneTimeouts();
    front->HoldBusy(0, true);
    sWaitingStop stop{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stack.data(), stack.size(), PostWaitingStop, &stop, false}));
    // The stop's watch is twice the frame-done timeout's four frames.
    for (int k = 0; k < 16 && !stop.done; k++)
        Frames(1);
    front->HoldBusy(0, false);
    ASSERT_TRUE(stop.done) << "the stop never ended";
    EXPECT_EQ(stop.answer, 0);
    EXPECT_EQ(capture->FrameDoneTimeouts(), timeouts + 1);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_FALSE(model->Streaming());
    ExpectAllBuffersBack();
    ASSERT_EQ(StartStreaming(), 0) << "and the channel streams again";
    const size_t before = sink->frames.size();
    Frames(4);
    EXPECT_GT(sink->frames.size(), before);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The camera stalls within a captured frame: the stop's frame-done watch ends it and the raw
// buffers go back with the frame under way. Its end, while the stop polls the busy source, writes
// nothing into the buffer it was armed with, which its pool may already have handed on; and
// through either DMA the host gets no frame of that buffer, which nothing wrote.
TEST_P(CaptureStream, AFrameUnderWayWhenTheTimeOutEndsTheStopIsNotWrittenIntoItsGivenBackBuffer) {
    for (const eStreamingMode mode : {eStreamingMode::SifDma, eStreamingMode::Dma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        front->HoldFrameEnd(0, true);
        for (int i = 0; i < 2 * 33 && !front->frameEndHeld(0); i++)
            Wait(1);
        ASSERT_TRUE(front->frameEndHeld(0));
        const size_t stalled = front->frames(0).size() - 1;
        const size_t sentBefore = sink->sent.size();
        sWaitingStop stop{capture};
        std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {"HostStop", 40, stack.data(), stack.size(), PostWaitingStop, &stop, false}));
        // The stop's watch is twice the frame-done timeout's four frames; the buffers go back
        // before the busy-source poll.
        bool back = false;
        for (int i = 0; i < 16 * 33 && !back; i++) {
            Wait(1);
            back = rawPool->BufferInPoolGet() == rawPool->BufferCount();
        }
        ASSERT_TRUE(back) << "the frame-done watch ends the stop";
        EXPECT_FALSE(stop.done) << "the stop polls the busy source";
        front->HoldFrameEnd(0, false);
        for (int k = 0; k < 4 && !stop.done; k++)
            Frames(1);
        ASSERT_TRUE(stop.done) << "the stop never ended";
        EXPECT_EQ(stop.answer, 0);
        const SensorInterfaces::Frame& frame = front->frames(0).at(stalled);
        EXPECT_TRUE(frame.captured);
        EXPECT_FALSE(frame.written)
            << "written into a given-back buffer at " << std::hex << frame.address;
        EXPECT_EQ(sink->sent.size(), sentBefore) << "the host got the stalled frame's buffer";
        ExpectAllBuffersBack();
        ASSERT_EQ(StartStreaming(), 0) << "and the channel streams again";
        const size_t before = sink->frames.size();
        Frames(4);
        EXPECT_GT(sink->frames.size(), before);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
    }
}

// Each start programs the sensor's configuration again, even with a warm start, since this
// sensor keeps nothing programmed between streams: a register that drifted while the stream was
// stopped is set again, and the frames come at the configuration's period.
TEST_P(CaptureStream, EachStartProgramsTheConfigurationAgainAndTheFramesKeepTheirPeriod) {
    constexpr uint16_t kFlashPeriod = 0x0347;  // one of the configuration's registers
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const uint8_t programmed = model->Peek(kFlashPeriod);
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm);
        ASSERT_EQ(capture->WarmStartupSet(0, warm, true), 0);
        model->Poke(kFlashPeriod, static_cast<uint8_t>(~programmed));
        const size_t sent = sink->frames.size();
        ASSERT_EQ(StartStreaming(), 0);
        EXPECT_EQ(model->Peek(kFlashPeriod), programmed);
        Frames(6);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_GE(sink->frames.size(), sent + 4);
        const uint64_t period = Period() * 6 / 1000;  // time-code ticks
        for (size_t i = sent + 1; i < sink->frames.size(); i++)
            EXPECT_NEAR(
                static_cast<double>(sink->frames[i].timestamp - sink->frames[i - 1].timestamp),
                static_cast<double>(period), 6.0);
    }
    ExpectAllBuffersBack();
}

// A capture taken down while it streams, alone or under its wrapper, stops the stream and gives
// every buffer back, so that nothing waits for them afterwards.
TEST_P(CaptureStream, ATearDownWhileStreamingStopsTheStreamAndGivesEveryBufferBack) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_TRUE(model->Streaming());
    capture->Stop();
    if (wrapper)
        delete wrapper;
    else
        delete capture;
    wrapper = nullptr;
    capture = nullptr;
    sensor = nullptr;  // the capture's
    const size_t sent = sink->frames.size();
    Frames(3);
    EXPECT_EQ(sink->frames.size(), sent);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, ASilentCameraIsReportedOnTheErrorOutputAndTheStopStillEnds) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    front->Stop(0);  // the camera falls silent; the sensor believes it streams
    Frames(1);       // the frame under way still ends
    const size_t sent = sink->frames.size();
    Frames(7);
    EXPECT_EQ(capture->FrameDoneTimeouts(), 1u) << "one report, four frames after the last";
    ASSERT_EQ(errorSink->messages.size(), 1u);
    const std::vector<uint8_t>& report = errorSink->messages[0];
    ASSERT_GE(report.size(), 16u);
    uint32_t camera = 1;
    // The body's bytes 0 and 12: bytes 16 and 28 of the message.
    std::memcpy(&camera, report.data() + 12, sizeof(camera));
    EXPECT_EQ(camera, 0u);
    EXPECT_EQ(report[0], 0u);
    EXPECT_EQ(sink->frames.size(), sent);

    // The stop waits for a frame that never comes, until the watchdog ends it.
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    ExpectAllBuffersBack();
}

// An exposure that asks for a frame six times as long: the frames carry the rate that the new
// length gives, and the frame-done watch waits for the longer frames, so none is taken for a
// camera that fell silent.
TEST_P(CaptureStream, ALongerFrameFromTheExposureLowersTheRateAndIsNoFrameDoneTimeout) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_FALSE(sink->frames.empty());
    const uint32_t rate = sink->frames.back().frameRateQ8;
    ASSERT_NE(rate, 0u);
    const uint32_t lines = sensor->TotalVGet();
    const int shortMs = static_cast<int>(Period() / sim::Milliseconds(1)) + 1;
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        r.vFrameSize = 6 * lines;
        r.exposure = Ticks(2000);
        r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
    });
    Wait(6 * shortMs);
    const size_t before = sink->frames.size();
    Wait(36 * shortMs);  // six of the long frames
    EXPECT_EQ(capture->FrameDoneTimeouts(), 0u);
    EXPECT_GE(sink->frames.size(), before + 5) << "the long frames keep coming";
    EXPECT_NEAR(double(sink->frames.back().frameRateQ8), rate / 6.0, rate * 0.01);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, WithheldRawBuffersDropFramesUntilTheyComeBack) {
    sink->hold = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    EXPECT_EQ(sink->held.size(), kRawBuffers);
    EXPECT_GT(capture->DroppedFrames(), 0u);
    const size_t sent = sink->frames.size();
    EXPECT_EQ(sent, kRawBuffers);

    sink->hold = false;
    sink->ReleaseHeld();
    Frames(4);
    ASSERT_GT(sink->frames.size(), sent + 2) << "the stream recovers";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    for (size_t i = 1; i < sink->frames.size(); i++)
        EXPECT_GT(sink->frames[i].number, sink->frames[i - 1].number);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, FramesThatFindTheMainOutputFullAreCountedAsDroppedAndGiveTheirBuffersBack) {
    // A pipe of one whose reader never comes to it.
    CPipe full("ICOutFull", nullptr, 1);
    CSemaphore reader;
    full.AttachFilter(sink);  // named, never bound to it
    full.AttachSemaphore(reader);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, &full), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    EXPECT_GE(capture->DroppedFrames(), 4u);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    // What the pipe holds goes back as it is emptied.
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputMain, out), 0);
    kfxMsg message{};
    while (full.Pend(&message, kfx::os::kNoWait) == 0)
        for (size_t i = 0; i < message.body.list.count; i++)
            if (message.body.list.buffers[i])
                message.body.list.buffers[i]->Release();
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, APausedStreamPutsTheSensorInStandbyWithoutTimeoutsAndAResumeStreamsAgain) {
    // Exposure control's message: a first word of kind 3, with a value to resume, 0 to pause.
    const auto request = [&](uint32_t word) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
        std::memcpy(message.body.data, &word, sizeof word);
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    request(0x30000000);
    Frames(5);
    EXPECT_EQ(capture->PauseState(), CImageCaptureCore::kPaused);
    EXPECT_FALSE(model->Streaming()) << "in standby";
    const size_t sent = sink->frames.size();
    const uint32_t starts = model->frames().size();
    // Four frame periods and more without a frame: no timeout while paused.
    Frames(12);
    EXPECT_EQ(model->frames().size(), starts);
    EXPECT_EQ(capture->FrameDoneTimeouts(), 0u);
    EXPECT_TRUE(errorSink->messages.empty());
    request(0x30000001);
    Frames(6);
    EXPECT_EQ(capture->PauseState(), CImageCaptureCore::kPauseRunning);
    EXPECT_TRUE(model->Streaming());
    EXPECT_GT(sink->frames.size(), sent);
    // About 60 ms paused: the shortest bin.
    EXPECT_EQ(capture->CoolDownCounters()[0], 1u);
    // A stop while paused wakes the sensor and ends on its frame.
    request(0x30000000);
    Frames(5);
    ASSERT_EQ(capture->PauseState(), CImageCaptureCore::kPaused);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->PauseState(), CImageCaptureCore::kPauseRunning);
    EXPECT_FALSE(model->Streaming());
    const auto& counters = capture->CoolDownCounters();
    EXPECT_EQ(std::accumulate(counters.begin(), counters.end(), 0u), 2u) << "the stop's wake too";
    // The next stream starts with none of these pauses behind it.
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->CoolDownCounters(), (std::array<uint16_t, 4>{}));
    ExpectAllBuffersBack();
}

// The channel's special function 1 with 0 asks for the same pause and resume from any task:
// the request reaches the stream through the channel's own commands, in order with its work.
TEST_P(CaptureStream, ASpecialFunctionPausesAndResumesTheStreamAsTheExposureWould) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_EQ(capture->SpecialFn(1, 0, 0, 0), 0u);
    Frames(5);
    EXPECT_EQ(capture->PauseState(), CImageCaptureCore::kPaused);
    EXPECT_FALSE(model->Streaming()) << "in standby";
    const size_t sent = sink->frames.size();
    EXPECT_EQ(capture->SpecialFn(1, 0, 1, 0), 0u);
    Frames(6);
    EXPECT_EQ(capture->PauseState(), CImageCaptureCore::kPauseRunning);
    EXPECT_TRUE(model->Streaming());
    EXPECT_GT(sink->frames.size(), sent);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// Command 57 selects one of the sensor's agile-frequency arrays and answers whether it could;
// the special function 5 selects the first through the same command.
TEST_P(CaptureStream, TheAgileFrequencyArrayIsSelectedOnTheSensorAndARefusalIsReported) {
    const struct {
        uint32_t index;
        int result;
        uint32_t current;
    } cases[] = {{1, 0, 1}, {2, 1, 1}, {0x10000, 1, 1}, {0, 0, 0}, {1, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        sCIspCmdChCameraAgileFreqArraySet request{};
        request.index = c.index;
        EXPECT_EQ(capture->SensorCurrentAgileFreqArraySet(0, &request), c.result);
        sCICCurrentAgileFreqArray current{};
        ASSERT_EQ(capture->SensorCurrentAgileFreqArrayGet(0, &current), 0);
        EXPECT_EQ(current.index, c.current);
    }
    EXPECT_EQ(capture->SpecialFn(5, 0x1234, 7, 8), 0u);
    sCICCurrentAgileFreqArray current{};
    ASSERT_EQ(capture->SensorCurrentAgileFreqArrayGet(0, &current), 0);
    EXPECT_EQ(current.index, 0u);
}

// A host block comes back marked as processed by the phase-pixel unit; the next frame that it
// describes is a new raw frame of the buffer's stride, not processed.
TEST_P(CaptureStream, AHostBlockThatComesBackIsNoLongerMarkedProcessed) {
    sink->markRawProcessed = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2 * kMetaBuffers + 2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GT(sink->frames.size(), kMetaBuffers);
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.input.rawProcessed, 0u) << frame.number;
        EXPECT_EQ(frame.input.rawStride, kStride) << frame.number;
    }
    ExpectAllBuffersBack();
}

// The blocks go round the host's few buffers: what the exposure and the white balance wrote into
// one for an earlier frame must not be taken for this frame's.
TEST_P(CaptureStream, AHostBlockThatComesBackCarriesNoEarlierFramesExposureMarks) {
    sink->markExposureWritten = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2 * kMetaBuffers + 2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GT(sink->frames.size(), kMetaBuffers);
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.ae.valid, 0u) << frame.number;
        EXPECT_EQ(frame.ae.locked, 0u) << frame.number;
        EXPECT_EQ(frame.ae.sequenceAux, -1) << frame.number;
        EXPECT_EQ(frame.awb.valid, 0u) << frame.number;
    }
    ExpectAllBuffersBack();
}

// The decimation ratio is the table's rate over the frame's, never below 1, and 1 without a
// table; the decimated jobs step through their patterns by it.
TEST(CaptureDecimation, TheRatioIsTheTablesRateOverTheFramesAtLeastOne) {
    struct {
        float tableRate;
        uint16_t frameRateQ8;
        float ratio;
    } const cases[] = {
        {240, 240 * 256, 1.0f},       {240, 30 * 256, 8.0f}, {60, 240 * 256, 1.0f},
        {120, 45 * 256, 120.0f / 45}, {0, 30 * 256, 1.0f},   {240, 0, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CImageCaptureCore::DecimationRatio(c.tableRate, c.frameRateQ8), c.ratio)
            << c.tableRate << " " << c.frameRateQ8;
}

// On a frame the white balance did not read, the host still gets its last result from the
// frame's record, marked valid; a section the white balance wrote itself is left as it is.
TEST(CaptureWhiteBalance, TheFramesRecordGoesToTheHostUnlessTheSectionWasWritten) {
    sMetaData meta{};
    sAWBMetaData& awb = meta.awb;
    awb.cct = 3230;
    awb.firstStart = 1;
    awb.stable = 1;
    awb.calGains = {1000, 2000};
    awb.lux = 400;
    awb.luxLow = 380;
    awb.luxHigh = 420;
    awb.lowStats = 1;
    awb.gainsRgb = {300, 256, 500};
    for (int i = 0; i < 9; i++)
        awb.ccm[i] = static_cast<int16_t>(i - 4);
    awb.factors[0] = 3;
    awb.factors[1] = 5;
    awb.greyGains = {1, 2, 3};
    awb.displayRgb = {4, 5, 6};
    const auto u16 = [](const uint8_t* bytes, size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    const auto u32 = [](const uint8_t* bytes, size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };

    sCIspMetaDataSharedAWB host{};
    host.cct = 6500;  // an earlier frame's, in a block that came back
    awb.hostFilled = 1;
    CImageCaptureCore::WhiteBalanceValuesUpdate(host, awb);
    EXPECT_EQ(host.cct, 6500u);
    EXPECT_EQ(host.valid, 0u);

    awb.hostFilled = 0;
    CImageCaptureCore::WhiteBalanceValuesUpdate(host, awb);
    const auto* b = reinterpret_cast<const uint8_t*>(&host);
    EXPECT_EQ(u32(b, 8), 3230u);
    EXPECT_EQ(u16(b, 2), 1u);
    EXPECT_EQ(u16(b, 4), 1u);
    EXPECT_EQ(u16(b, 12), 300u);
    EXPECT_EQ(u16(b, 16), 500u);
    EXPECT_EQ(u16(b, 24), static_cast<uint16_t>(-4));
    EXPECT_EQ(u16(b, 40), 4u);
    EXPECT_EQ(u16(b, 42), 1000u);
    EXPECT_EQ(u16(b, 44), 2000u);
    EXPECT_EQ(u32(b, 56), 400u);
    EXPECT_EQ(u16(b, 68), 1u);
    EXPECT_EQ(u16(b, 114), 3u << 8);
    EXPECT_EQ(u16(b, 116), 5u << 8);
    EXPECT_EQ(u16(b, 140), 1u);
    EXPECT_EQ(u16(b, 146), 1u);
    EXPECT_EQ(u32(b, 156), 380u);
    EXPECT_EQ(u32(b, 160), 420u);
    EXPECT_EQ(u16(b, 176), 6u);
}

// A block that comes back holds what an earlier frame was given: each writer's mark, count and
// cleared section is reset before the next frame takes it, and nothing beside them.
TEST(CaptureHostSections, ABlockThatComesBackIsResetForTheNextFrame) {
    CHostMetaSections table;
    table.Init({});
    for (size_t section : {21u, 23u, 36u, 39u, 40u, 41u, 44u, 47u})
        ASSERT_EQ(table.Enable(section, true), 0) << section;
    std::vector<uint8_t> bytes(table.TotalSize(), 0xAB);
    const std::span<uint8_t> block(bytes);
    ASSERT_TRUE(table.HeaderWrite(block, true));
    CImageCaptureCore::HostBlockFrameReset(block);
    struct sCase {
        size_t section;
        size_t at;
        size_t width;
        uint32_t value;
    };
    constexpr sCase kCases[] = {
        {0, 750, 1, 0xFF},      {0, 749, 1, 0xAB}, {2, 10, 2, 0},          {2, 3128, 4, 0xFFFFFFFF},
        {3, 2722, 2, 0},        {3, 3388, 2, 0},   {3, 2720, 2, 0xABAB},   {4, 146, 2, 0},
        {21, 0, 2, 0xABAB},     {21, 2, 2, 0},     {23, 0, 4, 0},          {36, 0, 4, 0xABAAABAB},
        {39, 0, 4, 0xABAAABAB}, {40, 0, 4, 0},     {40, 8, 4, 16},         {40, 1784, 4, 0},
        {41, 0, 4, 0xABAAABAB}, {41, 4, 4, 0},     {41, 8, 4, 0xABABABAB}, {44, 448, 1, 0},
        {44, 447, 1, 0xAB},     {47, 0, 4, 0},     {47, 244, 4, 0},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "section " << c.section << " byte " << c.at);
        const uint32_t offset = table.Offset(c.section);
        ASSERT_NE(offset, 0u);
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset + c.at, c.width);
        EXPECT_EQ(value, c.value);
    }
}

// The exposure section carries what the frame's record holds of the exposure's last result; a
// replayed frame also the exposure the sensor would have been given, and a frame handed in again
// only that, over what the host's block brought.
TEST(CaptureExposureSection, TheFramesRecordFillsTheSectionAsItsSourceAllows) {
    sMetaData meta{};
    sAEMetaData& e = meta.ae;
    e.exposureUs = 10000;
    e.analogGain = 512;
    e.digitalGain = 300;
    e.sensorDigitalGain = 260;
    e.ispGain = 512;
    e.bracketingActive = 1;
    e.targetRatio = 300;
    e.isStable = 1;
    e.gainLimited = 1;
    e.sceneBrightnessCopy = 190;
    e.targetBrightness = 210;
    e.luxEstimate = 77;
    e.exposureBias = 250;
    e.meteringMode = 3;
    e.numTilesX = 4;
    e.numTilesY = 2;
    e.tileBrightness[1][3] = 901;
    e.referenceEitRatio = 99;
    e.brightness = 333;
    e.evMinusRatio = 240;
    e.biasAux = 11;
    e.manualAux = 12;
    e.evDelta = -64;
    e.bracketingMode = eAEBracketingMode::None;
    e.secondStrobeValue = 44;
    e.exposureScale = 1.5f;
    e.bracketParamFlag = 1;
    constexpr uint16_t kRangeGain = 512;  // the digital gain doubles: 600, and 1200 in total

    struct sCase {
        const char* name;
        bool reprocessing, replay;
        uint32_t exposureUs, replayExposureUs;
        uint16_t replayDigitalGain;
    };
    constexpr sCase kCases[] = {
        {"live", false, false, 10000, 0, 0},
        {"replay", false, true, 10000, 10000, 1200},
        {"handed in again", true, false, 1234, 10000, 1200},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(c.name);
        sCIspMetaDataSharedAE host{};
        host.exposureUs = 1234;  // what the block came with
        host.replayExposureUs = 5;
        CImageCaptureCore::ExposureValuesUpdate(host, meta, kRangeGain, c.reprocessing, c.replay);
        EXPECT_EQ(host.exposureUs, c.exposureUs);
        EXPECT_EQ(host.replayExposureUs, c.replayExposureUs);
        EXPECT_EQ(host.replayDigitalGain, c.replayDigitalGain);
        EXPECT_EQ(host.replayAnalogGain, c.replayExposureUs ? 512 : 0);
        if (c.reprocessing) {
            EXPECT_EQ(host.isStable, 0u);
            EXPECT_EQ(host.totalDigitalGain, 0u);
            continue;
        }
        EXPECT_EQ(host.digitalGain, 600);
        EXPECT_EQ(host.isStable, 1u);
        EXPECT_EQ(host.gainLimited, 1u);
        EXPECT_EQ(host.sceneBrightness, 190u);
        EXPECT_EQ(host.targetBrightness, 210u);
        EXPECT_EQ(host.lux, 77u);
        EXPECT_EQ(host.exposureBias, 250);
        EXPECT_EQ(host.meteringMode, 3);
        EXPECT_EQ(host.numTilesX, 4);
        EXPECT_EQ(host.numTilesY, 2);
        EXPECT_EQ(host.tileBrightness[1 * 4 + 3], 901) << "rows as wide as the grid";
        EXPECT_EQ(host.referenceEitRatio, 99);
        EXPECT_EQ(host.meanBrightness, 333u);
        EXPECT_EQ(host.evMinusRatio, 240u);
        EXPECT_EQ(host.biasAux, 11u);
        EXPECT_EQ(host.manualAux, 12u);
        EXPECT_EQ(host.evDelta, -64);
        EXPECT_EQ(host.targetRatio, 300u) << "a bracket's ratio";
        EXPECT_EQ(host.bracketingMode, static_cast<uint8_t>(eAEBracketingMode::None));
        EXPECT_EQ(host.secondStrobeValue, 44u);
        EXPECT_EQ(host.exposureScale, 384) << "1.5 in Q8";
        EXPECT_EQ(host.bracketParamFlag, 1);
        EXPECT_EQ(host.totalDigitalGain, 1200u);
        EXPECT_EQ(host.ispGain, 512u);
    }
    // Outside a bracket the ratio is unity; a total digital gain at the top is held below it.
    e.bracketingActive = 0;
    e.digitalGain = 0xFFFF;
    sCIspMetaDataSharedAE host{};
    CImageCaptureCore::ExposureValuesUpdate(host, meta, kRangeGain, false, true);
    EXPECT_EQ(host.targetRatio, 256u);
    EXPECT_EQ(host.replayDigitalGain, 0xFF00);
    // The second exposure-control value at 3128 and, at 5204, whether it and the exposure mode
    // are both set, over the -1 and the 0 that the block is reset to.
    struct {
        const char* what;
        int32_t sequenceAux;
        eStrobeType strobe;
        uint32_t aeModeCopy;
        uint32_t bothSet;
    } const kControls[] = {
        {"no flow", -1, eStrobeType::Flash, 0, 0},
        {"a flow with a strobe", 2, eStrobeType::Torch, 5, 1},
        {"a flow under mode 0", 0, eStrobeType::None, 0, 1},
        {"a flow under another mode", 3, eStrobeType::None, 5, 0},
    };
    for (const auto& c : kControls) {
        SCOPED_TRACE(c.what);
        e.sequenceAux = c.sequenceAux;
        e.strobeType = c.strobe;
        e.aeModeCopy = c.aeModeCopy;
        sCIspMetaDataSharedAE reset{};
        reset.sequenceAux = -1;
        CImageCaptureCore::ExposureValuesUpdate(reset, meta, kRangeGain, false, false);
        EXPECT_EQ(reset.sequenceAux, c.sequenceAux);
        EXPECT_EQ(reset.strobeType, static_cast<uint32_t>(c.strobe));
        EXPECT_EQ(reset.projectorOn, c.bothSet);
    }
}

TEST_P(CaptureStream, EachFrameCarriesTheDecimationRatioOfItsChannelsTable) {
    // Above any rate the sensor runs at, so the ratio is above 1.
    CImageCaptureCore::DecimationRateSet([](size_t) { return 960.0f; });
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    CImageCaptureCore::DecimationRateSet(nullptr);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        ASSERT_GT(frame.frameRateQ8, 0u);
        EXPECT_FLOAT_EQ(frame.decimationRate, 960.0f * 256 / frame.frameRateQ8) << frame.number;
        EXPECT_GT(frame.decimationRate, 1.0f);
    }
}

// A face identification turns the channel's analysis on and off while it streams: the frames
// after each switch carry it, those before do not.
TEST_P(CaptureStream, EachFrameCarriesTheChannelsVisionModeAsItStandsAtTheFrame) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    capture->VisionModeSet(1);
    const size_t on = sink->frames.size();
    Frames(3);
    capture->VisionModeSet(0);
    const size_t off = sink->frames.size();
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const auto& frames = sink->frames;
    ASSERT_GT(on, 0u);
    ASSERT_GT(off, on + 1);
    ASSERT_GT(frames.size(), off + 1);
    EXPECT_EQ(frames[0].visionMode, 0) << "off before the identification";
    // A frame already on its way when the mode changes may carry either; the next ones follow.
    for (size_t i = on + 1; i < off; i++)
        EXPECT_EQ(frames[i].visionMode, 1) << frames[i].number;
    for (size_t i = off + 1; i < frames.size(); i++)
        EXPECT_EQ(frames[i].visionMode, 0) << frames[i].number;
}

TEST_P(CaptureStream, ARawBufferTooSmallForTheFrameIsNeverWritten) {
    RawPoolReplace(size_t{kStride} * kHeight / 2);
    const std::vector<uint8_t> guard(64, 0x5A);
    uint8_t* first = nullptr;
    {
        CBuffer* buffer = rawPool->Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        first = static_cast<uint8_t*>(buffer->PlaneAddress(0));
        std::memset(first, 0x5A, 64);
        buffer->Release();
    }
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(sink->frames.empty());
    EXPECT_GE(capture->DroppedFrames(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(first, first + 64), guard) << "the DMA stayed off";
    for (const auto& frame : front->frames(0))
        EXPECT_FALSE(frame.written);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, CalibrationFindsItsReferenceConfigurationOrIsRefused) {
    // 4224 x 3176 is configuration 0; configuration 4, binned both ways, starts at row 400.
    sCameraCalibrationData data{{2000.0, 0.25, 4000.0, 6000.0}, 4224, 3176, 7, {}};
    ASSERT_EQ(capture->CameraCalibrationDataSet(0, &data), 0);
    ASSERT_TRUE(capture->CalibrationValid());
    EXPECT_EQ(capture->Calibration().configIndex, 0u) << "the filter's match, not the caller's";
    ASSERT_EQ(capture->ConfigurationSet(0, kConfig, true), 0);
    EXPECT_EQ(capture->CalibrationDerived().k1, 0.25);
    EXPECT_DOUBLE_EQ(capture->CalibrationDerived().principalX, 4000.0 / 2000.0 / 2.0);
    EXPECT_DOUBLE_EQ(capture->CalibrationDerived().principalY, (6000.0 / 2000.0 - 400.0) / 2.0);

    struct Case {
        const char* what;
        uint16_t width, height;
    };
    for (const Case& c :
         {Case{"no configuration of that shape", 1000, 1000}, Case{"no height", 4224, 0}}) {
        SCOPED_TRACE(c.what);
        data.width = c.width;
        data.height = c.height;
        EXPECT_EQ(capture->CameraCalibrationDataSet(0, &data), -1);
        EXPECT_FALSE(capture->CalibrationValid());
    }
}

TEST_P(CaptureStream, TheStartExposureIsWhatTheSensorLatchedForEveryFrame) {
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 1000, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 4u);
    ASSERT_GE(model->frames().size(), 4u);
    // The sensor latches a new integration time one frame late; from then on every frame holds
    // what the capture reported, within a line, and the gain exactly.
    const uint32_t fine = sim::camera::kImx403Profile.fineIntegration;
    const auto& latchedFrames = model->frames();
    for (size_t i = sensor->ExposureUpdateDelayGet(); i < latchedFrames.size(); i++) {
        const auto& latched = latchedFrames[i];
        const double latchedTicks =
            static_cast<double>(latched.coarseLines) * latched.lineLength + fine;
        EXPECT_NEAR(latchedTicks, sink->frames[0].exposure, latched.lineLength) << i;
        EXPECT_EQ(65536u / (256u - latched.analogGainCode), sink->frames[0].analogGain) << i;
    }
    const double requested = 2000e-6 * sim::camera::kImx403Profile.pixelClockHz;
    EXPECT_LE(sink->frames[0].exposure, requested);
    EXPECT_GE(sink->frames[0].exposure, requested - 4.0 * 2476) << "within a step of 4 lines";
    EXPECT_LE(sink->frames[0].analogGain, 1000);
    EXPECT_GE(sink->frames[0].analogGain * 1000, 1000 * 969);
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.exposure, sink->frames[0].exposure);
        EXPECT_EQ(frame.analogGain, sink->frames[0].analogGain);
    }
}

TEST_P(CaptureStream, SensorInterfaceErrorsAreCountedAndTheStreamGoesOn) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    front->RaiseError(0, SensorInterfaces::kErrors);
    Frames(3);
    EXPECT_EQ(capture->SifErrorCount(), 1u);
    EXPECT_EQ(capture->MipiErrors(), 0u);
    // The 128th in a row is reported as an error of the receiver, once.
    for (int i = 1; i < 128; i++) {
        front->RaiseError(0, SensorInterfaces::kErrors);
        Wait(1);
    }
    EXPECT_EQ(capture->SifErrorCount(), 128u);
    EXPECT_EQ(capture->MipiErrors(), 1u);
    const size_t sent = sink->frames.size();
    Frames(2);
    EXPECT_GT(sink->frames.size(), sent);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The host's count of receiver errors is the receiver's own, and 0 without a receiver.
TEST_P(CaptureStream, TheReceiversErrorCountIsTheReceiversOwn) {
    constexpr auto kReceiver = static_cast<eCICErrorSource>(0);
    uint32_t count = 99;
    ASSERT_EQ(capture->ErrorCountGet(0, kReceiver, &count), 0);
    EXPECT_EQ(count, 0u);
    CMipiCsi2 receiver("CH0Mipi", nullptr, RegisterBlock(0), 100);
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &receiver), 0);
    receiver.ErrorCountAdjust(3);
    ASSERT_EQ(capture->ErrorCountGet(0, kReceiver, &count), 0);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
}

// Each frame start has the receiver check the link's errors, once.
TEST_P(CaptureStream, EachFrameStartHasTheReceiverCheckTheLinksErrors) {
    class CCheckingReceiver : public CMipiCsi2 {
    public:
        using CMipiCsi2::CMipiCsi2;
        int ErrorCheck() override {
            checks++;
            return 0;
        }
        uint32_t checks = 0;
    };
    const CSensorEventLog& events = sensor->EventLogGet();
    const auto starts = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < std::min(events.CountGet(), CSensorEventLog::kRingSize); i++)
            n += events.At(i).type == kSensorEventRVSync;
        return n;
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    CCheckingReceiver receiver("CH0Mipi", nullptr, RegisterBlock(0), 100);
    const uint32_t before = starts();
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &receiver), 0);
    Frames(3);
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
    EXPECT_GE(receiver.checks, 2u);
    EXPECT_EQ(receiver.checks, starts() - before);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// An arm that the interface reports as late, though it came after the frame start before it, is
// logged with the frame start and the go's own time.
TEST_P(CaptureStream, ALateArmIsLoggedWithItsFrameStartAndItsGo) {
    const CSensorEventLog& events = sensor->EventLogGet();
    const auto goes = [&] {
        std::vector<CSensorEventLog::Event> found;
        for (uint32_t i = 0; i < std::min(events.CountGet(), CSensorEventLog::kRingSize); i++)
            if (events.At(i).type == kSensorEventSourceGo)
                found.push_back(events.At(i));
        std::sort(found.begin(), found.end(),
                  [](const auto& x, const auto& y) { return x.subject < y.subject; });
        return found;
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    // Just after a go, in the blanking before the next frame starts, the interface says the arm
    // came late.
    const size_t before = goes().size();
    std::optional<CSensorEventLog::Event> go;
    int polls = 0;
    std::function<void()> poll = [&] {
        if (goes().size() > before) {
            go = goes().back();
            isp->RaiseStatus(SensorInterfaces::StatusOffset(0), SensorInterfaces::kLateArm);
        } else if (++polls < 2000) {
            clock.After(sim::Microseconds(20), poll);
        }
    };
    testing::internal::CaptureStdout();
    clock.After(sim::Microseconds(20), poll);
    Frames(2);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(go.has_value());
    EXPECT_NE(out.find("SIF not armed"), std::string::npos) << out;
    EXPECT_NE(out.find(", GO@" + std::to_string(go->subject) + ", diff("), std::string::npos)
        << out;
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A receiver error reaches the host block of the frame it came in, and only that one's.
TEST_P(CaptureStream, AReceiverErrorIsReportedWithItsFrameOnly) {
    constexpr uint32_t kMipiError = 0x0501;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    uint32_t value = 1;
    ASSERT_EQ(capture->PropertyWrite(0, kMipiError, value), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    size_t flagged = 0;
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.input.strobePulseCount, 0xFFu) << "no strobe";
        flagged += (frame.input.errorFlags & 1) != 0;
    }
    EXPECT_EQ(flagged, 1u);
    EXPECT_EQ(capture->ErrorFlags(), 0u);
    ExpectAllBuffersBack();
}

// A receiver error has the receiver report it only when the low four bits of the frame-path
// setting's debug-control byte ask for it.
TEST_P(CaptureStream, AReceiverErrorIsReportedByTheReceiverWhenTheDebugControlAsks) {
    class CCountingReceiver : public CMipiCsi2 {
    public:
        using CMipiCsi2::CMipiCsi2;
        void ErrorReport() override { reports++; }
        int reports = 0;
    };
    constexpr uint32_t kFramePath = 0x0500;
    constexpr uint32_t kMipiError = 0x0501;
    const struct {
        uint32_t setting;
        int reports;
    } cases[] = {{0x00, 0}, {0x01, 1}, {0x08, 1}, {0x10, 0}};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        CCountingReceiver receiver("CH0Mipi", nullptr, RegisterBlock(0), 100);
        ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &receiver), 0);
        ASSERT_EQ(capture->PropertyWrite(0, kFramePath, c.setting), 0);
        ASSERT_EQ(capture->PropertyWrite(0, kMipiError, 1), 0);
        Frames(1);
        EXPECT_EQ(receiver.reports, c.reports);
        ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
    }
    ASSERT_EQ(capture->PropertyWrite(0, kFramePath, 0), 0);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A stop leaves the interface's data source parked: its routing holds no destination, so no
// later go of a bank can start a frame into the stream's released buffers.
TEST_P(CaptureStream, AStopParksTheInterfacesDataSource) {
    constexpr uint32_t kSourceGo = 0x2D4;  // data source 0's routing and go
    constexpr unsigned kFirstDestinationBit = 4;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_NE(isp->bank(0).Get(kSourceGo) >> kFirstDestinationBit, 0u) << "the frames are routed";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(isp->bank(0).Get(kSourceGo) >> kFirstDestinationBit, 0u);
    EXPECT_FALSE(front->armed(0));
    ExpectAllBuffersBack();
}

// The board's real-time bandwidth pair for channel 0, 1234 and 567, which interface 0's
// bandwidth register holds in hundreds rounded up.
struct CBandwidthTunables final : TunableManager {
    static constexpr uint32_t kRegister = 0xC030;
    static constexpr uint32_t kProgrammed = 13u | 6u << 8;
    CBandwidthTunables() : TunableManager("Tunables", nullptr, 0, 0) {}
    void LoadTunables(uint32_t, eTunableMode) override {}
    uint32_t GetRTBWR(uint64_t channel, uint32_t& read, uint32_t& write) override {
        read = channel == 0 ? 1234 : 0;
        write = channel == 0 ? 567 : 0;
        return read + write;
    }
};

// Each arm hands the interface the channel's real-time bandwidth from the tunables, lifts the
// front end's overrides, switches the interface on waiting for the strobe, and logs the go in the
// sensor's events with its own time, after the frame start it follows.
TEST_P(CaptureStream, EachArmSetsTheInterfacesBandwidthAndLogsItsGo) {
    CBandwidthTunables tunables;
    constexpr uint32_t kControl = 0xC000;  // interface 0's control word
    constexpr uint64_t kLatencyOverride = 0x2'2BAE'5500;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_EQ(isp->bank(0).Get(CBandwidthTunables::kRegister) & 0x7F7F,
              CBandwidthTunables::kProgrammed);
    EXPECT_EQ(bus.Read(kLatencyOverride, 4), 0x007F'007Fu) << "both limits in force, unforced";
    EXPECT_EQ(isp->bank(0).Get(kControl) & 0x11, 0x11u) << "on, waiting for the strobe";

    const CSensorEventLog& events = sensor->EventLogGet();
    const uint32_t held = std::min(events.CountGet(), CSensorEventLog::kRingSize);
    const uint32_t first = events.CountGet() - held;
    std::optional<CSensorEventLog::Event> start;
    size_t goes = 0;
    uint64_t lastGo = 0;
    for (uint32_t i = first; i < events.CountGet(); i++) {
        const CSensorEventLog::Event& e = events.At(i);
        if (e.type == kSensorEventRVSync)
            start = e;
        if (e.type != kSensorEventSourceGo || !start)
            continue;
        SCOPED_TRACE(goes);
        EXPECT_GT(e.subject, start->subject) << "the go's own time, not its frame start's";
        EXPECT_GT(e.subject, lastGo);
        EXPECT_EQ(e.detail, start->detail);
        lastGo = e.subject;
        goes++;
    }
    EXPECT_GE(goes, 3u);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A go that the data source does not take is a missed arm: counted, logged, and reported at the
// next frame start; the stream takes the next go as before.
TEST_P(CaptureStream, AGoTheSourceDoesNotTakeIsAMissedArm) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const int level = capture->DbgLevelGet();
    capture->DbgLevelSet(kDbgLevelWarning);
    const size_t before = sink->frames.size();
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors);
        front->RefuseGo(0, true);
        Frames(1);
        front->RefuseGo(0, false);
        Frames(2);
        ASSERT_GE(front->refusedGoes(0), 1u);
        EXPECT_NE(logged.Text().find("IC00: missed arm 1"), std::string::npos) << logged.Text();
        EXPECT_NE(logged.Text().find("missedArmCount 1!"), std::string::npos) << logged.Text();
    }
    capture->DbgLevelSet(level);
    Frames(3);
    EXPECT_GE(sink->frames.size(), before + 2) << "frames come again once the source takes its go";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    // A frame whose go the source refused was never written: it goes nowhere.
    for (size_t i = before; i < sink->frames.size(); i++) {
        SCOPED_TRACE(sink->frames[i].number);
        const SensorInterfaces::Frame* written = InterfaceFrame(sink->frames[i].timestamp);
        ASSERT_NE(written, nullptr);
        EXPECT_TRUE(written->written);
    }
}

// A stop switches the interface off once its source is idle; a source that stays busy is
// reported and leaves the interface on. Either way the source is parked at once, as the stream's
// buffers go back.
TEST_P(CaptureStream, AStopSwitchesTheInterfaceOffOnlyOnceItsSourceIsIdle) {
    constexpr uint32_t kControl = 0xC000;  // interface 0's control word, bit 0 on
    constexpr uint32_t kSourceGo = 0x2D4;
    constexpr unsigned kFirstDestinationBit = 4;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        ASSERT_EQ(StartStreaming(), 0);
        ASSERT_EQ(isp->bank(0).Get(kControl) & 1, 1u);
        // Stopped before a frame has started, at once: a source held busy keeps it so through
        // the stop's wait.
        front->HoldBusy(0, busy);
        testing::internal::CaptureStdout();
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        front->HoldBusy(0, false);
        EXPECT_EQ(out.find("sif busysrc timeout") != std::string::npos, busy) << out;
        EXPECT_EQ(isp->bank(0).Get(kControl) & 1, busy ? 1u : 0u);
        EXPECT_EQ(isp->bank(0).Get(kSourceGo) >> kFirstDestinationBit, 0u);
        ExpectAllBuffersBack();
    }
}

// The debug control's high four bits hold every frame out of memory while the sensor streams
// on; cleared, the frames come again.
TEST_P(CaptureStream, TheDebugControlsHighBitsHoldTheFramesBackWhileTheSensorStreams) {
    constexpr uint32_t kFramePath = 0x0500;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_GT(sink->frames.size(), 0u);
    ASSERT_EQ(capture->PropertyWrite(0, kFramePath, 0x40), 0);
    Frames(1);  // the frame armed before ends
    const size_t held = sink->frames.size();
    const size_t streamed = model->frames().size();
    Frames(4);
    EXPECT_EQ(sink->frames.size(), held) << "no frame is written";
    EXPECT_GE(model->frames().size(), streamed + 3) << "the sensor streams on";
    EXPECT_EQ(rawPool->BufferInPoolGet(), rawPool->BufferCount()) << "no raw buffer is taken";
    ASSERT_EQ(capture->PropertyWrite(0, kFramePath, 0), 0);
    Frames(3);
    EXPECT_GT(sink->frames.size(), held);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, BusErrorsAreTakenFromTheRegistersOnceAndTheStreamGoesOn) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    // A read error of the front end and a write error of the back end, with the error status.
    // A status without an error bit latches nothing and wakes nothing.
    const auto& signals = static_cast<CCountingCapture*>(capture)->busErrorSignals;
    isp->AxiError(0, 0, 0, 0x40);
    Frames(2);
    EXPECT_EQ(signals, 0u);
    EXPECT_EQ(capture->AxiErrorCount(), 0u);
    isp->AxiError(0x11, 0, 0x4, 0x1);
    Frames(2);
    EXPECT_EQ(signals, 1u);
    // The front end's word, the back end's and the status word, each once: reading the
    // registers cleared them.
    EXPECT_EQ(capture->AxiErrorCount(), 3u);
    EXPECT_EQ(isp->AxiErrorWord(0), 0u);
    EXPECT_EQ(isp->AxiErrorWord(2), 0u);
    const size_t sent = sink->frames.size();
    Frames(2);
    EXPECT_GT(sink->frames.size(), sent);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, AnExposureStepReachesEveryFrameAsTheSensorLatchedIt) {
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 1000, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ExposureSend(3000, 2048);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);

    const uint32_t fine = sim::camera::kImx403Profile.fineIntegration;
    const double requested = 3000e-6 * sim::camera::kImx403Profile.pixelClockHz * 2048;
    size_t stepped = 0;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
        ASSERT_NE(sif, nullptr);
        const auto* latchedFrame = SensorFrame(*sif);
        ASSERT_NE(latchedFrame, nullptr);
        if (latchedFrame->count < sensor->ExposureUpdateDelayGet())
            continue;  // integrated before the stream's first settings landed
        const auto& latched = *latchedFrame;
        const double latchedTicks =
            static_cast<double>(latched.coarseLines) * latched.lineLength + fine;
        EXPECT_NEAR(latchedTicks, frame.exposure, latched.lineLength);
        EXPECT_EQ(65536u / (256u - latched.analogGainCode), frame.analogGain);
        if (frame.analogGain > 1024) {
            stepped++;
            EXPECT_NEAR(static_cast<double>(frame.exposure) * frame.analogGain, requested,
                        requested * 0.015);
        }
    }
    EXPECT_GE(stepped, 3u) << "the new exposure is in force";
    ExpectAllBuffersBack();
}

// A manual exposure, gain, or both, sent while the sensor streams, is queued as an exposure
// result is: the first frame whose record carries it is the first that the sensor latched it for,
// every frame's record equals what the sensor latched, and the frames before it keep the values
// in force.
TEST_P(CaptureStream, AManualExposureWhileStreamingLandsOnTheFrameTheSensorLatchesItFor) {
    struct Case {
        const char* what;
        std::function<int()> post;
        uint32_t exposureUs;  // 0: the exposure in force stays
        uint16_t analogGain;  // 0: the gain in force stays
    };
    const Case cases[] = {
        {"an exposure time", [&] { return capture->ManualExposureTimeSet(0, 3000, true); }, 3000,
         0},
        {"an analogue gain", [&] { return capture->ManualAnalogGainSet(0, 2048, true); }, 0, 2048},
        {"an exposure with its gains",
         [&] { return capture->ManualExposureGainSet(0, 1500, 1024, 256, 256, 0, 0, true); }, 1500,
         1024},
    };
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 512, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const uint32_t fine = sim::camera::kImx403Profile.fineIntegration;
    const double clock = sim::camera::kImx403Profile.pixelClockHz;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sink->frames.size();
        ASSERT_GE(before, 1u);
        const uint32_t oldExposure = sink->frames.back().exposure;
        const uint16_t oldGain = sink->frames.back().analogGain;
        const int32_t asked = capture->OutputFrameCounter();
        ASSERT_EQ(c.post(), 0);
        Frames(7);
        ASSERT_GT(sink->frames.size(), before + 5);
        int64_t carried = -1, latchedFirst = -1;
        for (size_t i = before; i < sink->frames.size(); i++) {
            const auto& frame = sink->frames[i];
            SCOPED_TRACE(frame.number);
            const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
            ASSERT_NE(sif, nullptr);
            const auto* latched = SensorFrame(*sif);
            ASSERT_NE(latched, nullptr);
            const double latchedTicks =
                static_cast<double>(latched->coarseLines) * latched->lineLength + fine;
            const uint32_t latchedGain = 65536u / (256u - latched->analogGainCode);
            EXPECT_NEAR(latchedTicks, frame.exposure, latched->lineLength);
            EXPECT_EQ(latchedGain, frame.analogGain);
            const bool recordNew = (c.exposureUs && frame.exposure != oldExposure) ||
                                   (c.analogGain && frame.analogGain != oldGain);
            const bool sensorNew =
                (c.exposureUs && std::abs(latchedTicks - oldExposure) > latched->lineLength) ||
                (c.analogGain && latchedGain != oldGain);
            if (recordNew && carried < 0)
                carried = frame.number;
            if (sensorNew && latchedFirst < 0)
                latchedFirst = frame.number;
            if (carried < 0) {
                EXPECT_EQ(frame.exposure, oldExposure) << "the values in force until then";
                EXPECT_EQ(frame.analogGain, oldGain);
            }
        }
        ASSERT_GE(carried, 0) << "a frame takes it";
        EXPECT_EQ(carried, latchedFirst) << "the record and the sensor change on one frame";
        EXPECT_GT(carried, asked) << "not on a frame already armed";
        EXPECT_LE(carried, asked + 1 + static_cast<int64_t>(sensor->ExposureUpdateDelayGet()) + 1);
        const auto& last = sink->frames.back();
        if (c.exposureUs) {
            const double requested = c.exposureUs * 1e-6 * clock;
            EXPECT_LE(last.exposure, requested);
            EXPECT_GE(last.exposure, requested - 4.0 * 2476) << "within a step of 4 lines";
        }
        if (c.analogGain) {
            EXPECT_LE(last.analogGain, c.analogGain);
            EXPECT_GE(last.analogGain * 1000u, c.analogGain * 969u);
        }
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// Before the stream, a manual exposure with its gains is what the sensor starts with (the poster
// takes the ISP's digital gain before the sensor's).
TEST_P(CaptureStream, AManualExposureWithGainsBeforeTheStreamIsWhatItStartsWith) {
    ASSERT_EQ(capture->ManualExposureGainSet(0, 2500, 768, 384, 256, 0, 0, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 2u);
    const double requested = 2500e-6 * sim::camera::kImx403Profile.pixelClockHz;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_LE(frame.exposure, requested);
        EXPECT_GE(frame.exposure, requested - 4.0 * 2476);
        EXPECT_LE(frame.analogGain, 768);
        EXPECT_GE(frame.analogGain * 1000u, 768u * 969u);
        EXPECT_EQ(frame.digitalGain, 384) << "the ISP's share";
    }
    ExpectAllBuffersBack();
}

// A start gain below 1.0 (200 / 256), from the exposure-and-gains command or the analogue gain's
// own, is kept as given; the sensor has no gain below unity, so its gain code is unity's (0), not
// one its formula 256 - 65536 / gain would wrap to.
TEST_P(CaptureStream, AStartGainBelowUnityStartsTheSensorAtUnity) {
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "analogue gain" : "exposure and gains");
        if (alone)
            ASSERT_EQ(capture->ManualAnalogGainSet(0, 200, true), 0);
        else
            ASSERT_EQ(capture->ManualExposureGainSet(0, 2500, 200, 256, 256, 0, 0, true), 0);
        StartAtUnity();
    }
}

void CaptureStream::StartAtUnity() {
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 2u);
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
        ASSERT_NE(sif, nullptr);
        const auto* latched = SensorFrame(*sif);
        ASSERT_NE(latched, nullptr);
        EXPECT_EQ(latched->analogGainCode, 0u);
        EXPECT_EQ(frame.analogGain, 256);
    }
    ExpectAllBuffersBack();
}

// Between a result's arrival and the frame that takes its update, the frames say what is asked
// for but not yet in force; the frame that takes it, and those after it, carry nothing pending.
TEST_P(CaptureStream, FramesCarryTheExposureAskedForUntilAFrameTakesIt) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const size_t before = sink->frames.size();
    ExposureSend(3000, 2048);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    constexpr uint16_t kAsked = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
    size_t pending = 0, taken = 0;
    for (size_t i = before; i < sink->frames.size(); i++) {
        const auto& frame = sink->frames[i];
        SCOPED_TRACE(frame.number);
        if (frame.pendingFlags != 0) {
            EXPECT_EQ(frame.pendingFlags & kAsked, kAsked);
            EXPECT_EQ(taken, 0u) << "nothing is pending once a frame took the update";
            pending++;
        } else if (frame.analogGain > 1024) {
            taken++;
        }
    }
    EXPECT_GE(pending, 1u) << "the frames before the update say it is coming";
    EXPECT_GE(taken, 1u);
    ExpectAllBuffersBack();
}

// A result that reaches an empty update queue with the integration time the frame already has
// is no exposure update: its gain alone goes to the sensor, after the gain's delay only, and the
// time is not written again. A new time still waits for the exposure's delay. Strobe words of
// the type in force are no update either; and after a restart, the last stream's time is no
// longer in force.
TEST_P(CaptureStream, AnUnchangedIntegrationTimeIsNotWrittenAgainAndItsGainGoesSooner) {
    constexpr uint16_t kCoarseAddress = 0x014D;
    constexpr uint16_t kAnalogGainAddress = 0x0149;
    const uint32_t t = sensor->SensorShutterValueQuery(Ticks(2000));
    const uint32_t t2 = sensor->SensorShutterValueQuery(Ticks(3000));
    ASSERT_GT(sensor->ExposureUpdateDelayGet(), sensor->GainUpdateDelayGet());
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.vFrameSize = sensor->TotalVGet();
        r.exposure = t;
        r.analogGain = 256;
    });
    Frames(6);
    const auto frameAt = [&](sim::Time time) {
        uint32_t number = 0;
        for (const auto& frame : model->frames())
            if (frame.start <= time)
                number = frame.count;
        return number;
    };
    struct {
        const char* what;
        uint32_t ticks;
        uint16_t gain;
        uint32_t frames;  // frame starts from the arrival to the gain's write
        bool timeWritten;
    } const cases[] = {
        {"the frame's time, a new gain", t, 512, 1, false},
        {"a new time and gain", t2, 1024, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->ClearLog();
        const sim::Time arrival = clock.now();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = c.ticks;
            r.analogGain = c.gain;
        });
        Frames(6);
        std::optional<sim::Time> gainAt;
        bool timeWritten = false;
        for (const auto& write : model->log()) {
            if (write.address == kAnalogGainAddress && !gainAt)
                gainAt = write.time;
            timeWritten = timeWritten || write.address == kCoarseAddress;
        }
        ASSERT_TRUE(gainAt);
        EXPECT_EQ(frameAt(*gainAt) - frameAt(arrival), c.frames);
        EXPECT_EQ(timeWritten, c.timeWritten);
    }
    // Strobe words alone are no update when the frame has their strobe type already.
    const auto lit = [&](eStrobeType type, uint32_t value) -> std::pair<eStrobeType, uint32_t> {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateStrobe | kAEUpdateAnalogGain;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = t2;
            r.analogGain = 1024;
            r.illumination.strobe.strobeType = type;
            r.illumination.strobe.strobeValue = value;
        });
        Frames(6);
        if (sink->frames.empty())
            return {};
        return std::pair{sink->frames.back().record.strobeType,
                         sink->frames.back().record.strobeValue};
    };
    EXPECT_EQ(lit(eStrobeType::ProjectorSparse, 7), std::pair(eStrobeType::ProjectorSparse, 7u));
    EXPECT_EQ(lit(eStrobeType::ProjectorSparse, 9), std::pair(eStrobeType::ProjectorSparse, 7u))
        << "the same type";
    EXPECT_EQ(lit(eStrobeType::ProjectorDense, 9), std::pair(eStrobeType::ProjectorDense, 9u));
    // A new stream starts from its configuration: the last stream's time is written again.
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    model->ClearLog();
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.vFrameSize = sensor->TotalVGet();
        r.exposure = t2;
        r.analogGain = 1024;
    });
    Frames(6);
    EXPECT_TRUE(std::any_of(model->log().begin(), model->log().end(), [](const auto& w) {
        return w.address == kCoarseAddress;
    })) << "the time after a restart";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// What a result says of the scene reaches the next frames' records at once, whether or not it
// changes the exposure: the blocks that follow read the light of the frame in their hands.
TEST_P(CaptureStream, AResultsSceneReachesTheFramesThatFollowIt) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const auto dim = [](sAEMetaData& r) {
        r.updateFlags = 0;  // the scene alone
        r.lux = 3.6f;
        r.luxEstimate = 4;
        r.isStable = 1;
        r.tileBrightness[3][4] = 77;
        r.flickerStatus = 2;
    };
    ExposureSend(2000, 512, eAESequenceType::Regular, 256, dim);
    Frames(3);
    const size_t afterDim = sink->frames.size();
    ExposureSend(3000, 1024, eAESequenceType::Regular, 256,
                 [](sAEMetaData& r) { r.luxEstimate = 2500; });
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GT(afterDim, 1u);
    ASSERT_GT(sink->frames.size(), afterDim + 1);
    EXPECT_EQ(sink->frames.front().record.luxEstimate, 0) << "no result yet";
    const sAEMetaData& dimFrame = sink->frames[afterDim - 1].record;
    EXPECT_EQ(dimFrame.luxEstimate, 4);
    EXPECT_FLOAT_EQ(dimFrame.lux, 3.6f);
    EXPECT_EQ(dimFrame.isStable, 1);
    EXPECT_EQ(dimFrame.tileBrightness[3][4], 77u);
    EXPECT_EQ(dimFrame.flickerStatus, 2u);
    const sAEMetaData& brightFrame = sink->frames.back().record;
    EXPECT_EQ(brightFrame.luxEstimate, 2500) << "an exposure result brings its light too";
    EXPECT_EQ(brightFrame.flickerStatus, 0u) << "the flicker report is the newest result's";
}

// What a filter's report printed, line after line.
std::string g_report;
int ReportKeep(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    return n;
}

// The placeholder sensor's frames come from its timer, which runs from the stream's start to its
// stop.
TEST_P(CaptureStream, ThePlaceholderSensorsTimerGivesTheStreamItsFrames) {
    link.reset();
    ASSERT_EQ(capture->SensorInstall(0, CImageSensorWithoutHardware::kId, nullptr), 0);
    ASSERT_EQ(capture->Reset(0, true), 0);
    ASSERT_EQ(capture->ConfigurationSet(0, 0, true), 0);
    ASSERT_EQ(capture->CaptureStart(0), 0);
    ASSERT_EQ(capture->StreamingStart(0), 0);
    Wait(100);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const size_t starts = static_cast<CCountingCapture*>(capture)->frameStarts;
    EXPECT_GE(starts, 1u) << "the placeholder's frame starts reach the channel";
    // The stop ends the timer: no frame starts after it.
    Wait(50);
    EXPECT_EQ(static_cast<CCountingCapture*>(capture)->frameStarts, starts);
    ExpectAllBuffersBack();
}

// A repeating infrared pattern's requests take the pattern queue, on a camera alone and through
// the wrapper, and each is the last result queued: the sensor latches each entry's time in turn.
// A change that changes nothing still brings its metering into the frames.
TEST_P(CaptureStream, AnInfraredPatternRequestTakesThePatternQueueAndBringsItsMetering) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const std::array<uint32_t, 3> times{Ticks(1000), Ticks(2000), Ticks(3000)};
    PatternStartSend(times, 77);
    Frames(8);
    EXPECT_GE(capture->PatternSets(), 2 * times.size()) << "the cycle is in the pattern queue";
    g_report.clear();
    capture->CObject::Info(&ReportKeep);
    EXPECT_NE(g_report.find("lastAEUpdateCounter= 77\n"), std::string::npos) << g_report;

    FullResultSend([](sAEMetaDataExt& r) {
        r.sequenceType = eAESequenceType::InfraredPatternExposure;
        r.updateNumber = 78;
        r.luxEstimate = 4;
        r.lux = 3.6f;
    });
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    g_report.clear();
    capture->CObject::Info(&ReportKeep);
    EXPECT_NE(g_report.find("lastAEUpdateCounter= 78\n"), std::string::npos) << g_report;
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().record.luxEstimate, 4);
    EXPECT_FLOAT_EQ(sink->frames.back().record.lux, 3.6f);
    // Each entry's time, as the sensor's steps give it, among what the sensor latched.
    const uint32_t fine = sim::camera::kImx403Profile.fineIntegration;
    for (const uint32_t time : times) {
        SCOPED_TRACE(time);
        EXPECT_TRUE(std::any_of(model->frames().begin(), model->frames().end(), [&](const auto& f) {
            const double latched = static_cast<double>(f.coarseLines) * f.lineLength + fine;
            return std::abs(latched - time) <= 5.0 * f.lineLength;
        }));
    }
}

using capture_rig::ShrikeOnItsBus;

// The coprocessor's I2C service with the projector module's monitor on its bus 0 at 0x33, given
// through the motion link while `up` (the host set the link up).
struct MonitorOverMotionLink final : CMotionLink, ProjectorMonitorLink {
    explicit MonitorOverMotionLink(sim::camera::WombatChip& c) : chip(c) {}
    uint32_t MotionPacketErrors() const override { return 0; }
    int ProjectorStateSend(uint8_t, uint8_t, uint32_t) override { return 0; }
    int ProjectorLinkCommand(uint32_t) override { return 0; }
    int TambourStateGet(uint64_t*, uint8_t*) override { return -1; }
    ProjectorMonitorLink* ProjectorMonitor() override { return up ? this : nullptr; }
    int MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) override {
        return device == 0x33 && chip.Read(reg, {buffer, length}) ? 0 : -1;
    }
    int MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) override {
        return device == 0x33 && chip.Write(reg, value) ? 0 : -1;
    }
    sim::camera::WombatChip& chip;
    bool up = true;
};

// The projector module's second monitor is behind the coprocessor, reached through the motion
// link's I2C requests: the stream's start hands the link to the projector, whose monitor driver
// finds the chip and starts conversions; a link that is not set up gives no monitor.
TEST_P(CaptureStream, TheStreamsStartGivesTheProjectorItsMonitorThroughTheMotionLink) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    sim::camera::WombatChip monitor([] { return static_cast<uint64_t>(kfx::os::Ticks()); });
    MonitorOverMotionLink link(monitor);
    capture->MotionLinkSet(&link);
    auto* own = static_cast<CCountingCapture*>(capture);
    for (const bool linkUp : {false, true}) {
        SCOPED_TRACE(linkUp ? "link set up" : "link not set up");
        link.up = linkUp;
        sim::camera::ShrikeChip chip;
        chip.PowerChanged(true);
        auto projectorBus = std::make_unique<sensor_rig::DirectBus>();
        projectorBus->Attach(sim::camera::ShrikeChip::kAddress, chip);
        std::unique_ptr<CStrobeShrike> shrike(
            CStrobeShrike::IsAttached(projectorBus.get(), "Shrike", nullptr, 0));
        ASSERT_NE(shrike, nullptr);
        shrike->SetLEDType(static_cast<eFlashLEDType>(4), 0);
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, shrike.get()), 0);
        own->ProjectorCreate();
        ASSERT_NE(own->ProjectorControl(), nullptr);
        const unsigned before = monitor.conversions();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        if (linkUp)
            EXPECT_GE(monitor.conversions(), before + 1);
        else
            EXPECT_EQ(monitor.conversions(), before);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        own->ProjectorDelete();
        ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    }
    capture->MotionLinkSet(nullptr);
    ExpectAllBuffersBack();
}

// The capture's start readies the projector before the sensor starts; a stop that comes before the
// stream starts switches it off again, so that it never stays lit with no stream.
TEST_P(CaptureStream, AProjectorReadiedForAStreamThatNeverStartsGoesOffWithTheStop) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    ShrikeOnItsBus projector(40.0);
    sim::camera::ShrikeChip& chip = projector.chip;
    ASSERT_NE(projector.Driver(), nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector.shrike.get()), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    const CProjectorControl* control = own->ProjectorControl();
    ASSERT_NE(control, nullptr);
    const uint16_t modes[] = {1, 5}, repeats[] = {1, 1};
    ASSERT_EQ(const_cast<CProjectorControl*>(control)->ProjectorSequenceSet(modes, repeats, 2), 0);
    ASSERT_EQ(const_cast<CProjectorControl*>(control)->ProjectorSeqCreate(true), 0);

    ASSERT_EQ(capture->CaptureStart(0), 0);
    Wait(5);
    ASSERT_EQ(control->runState, CProjectorControl::kRunning) << "readied by the capture's start";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(control->runState, CProjectorControl::kIdle);
    EXPECT_FALSE(chip.Firing());

    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    ExpectAllBuffersBack();
}

// Two projector streams on one set-up: the stop leaves the strobe's power as the supply has it, so
// the driver and the supply agree that it is on, and the second stream lights the chip as the
// first did.
TEST_P(CaptureStream, ASecondProjectorStreamOnTheSameSetUpLightsTheChipAgain) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    ShrikeOnItsBus projector(40.0);
    sim::camera::ShrikeChip& chip = projector.chip;
    ASSERT_NE(projector.Driver(), nullptr);
    CStrobeShrike& shrike = *projector.shrike;
    shrike.AllowOn();
    capture_rig::ServingSupply supply;
    ASSERT_TRUE(supply.RegisterDevice(&shrike, 0, POWER_RAIL_STROBE));
    ASSERT_TRUE(supply.TurnOnPower(0, POWER_RAIL_ALL)) << "as the filter's set-up does";
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &shrike), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    auto* control = const_cast<CProjectorControl*>(own->ProjectorControl());
    ASSERT_NE(control, nullptr);
    const uint16_t modes[] = {1, 5}, repeats[] = {1, 1};
    for (int stream = 0; stream < 2; stream++) {
        SCOPED_TRACE(stream);
        // The stop takes the sequence down: the host arms the projector for each stream.
        ASSERT_EQ(control->ProjectorSequenceSet(modes, repeats, 2), 0);
        ASSERT_EQ(control->ProjectorSeqCreate(true), 0);
        chip.ClearLog();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        const auto selects = std::count_if(chip.log().begin(), chip.log().end(),
                                           [](const auto& w) { return w.reg == 0x49 && w.value; });
        EXPECT_GE(selects, 2) << "the stream's writes reach the chip";
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_FALSE(chip.Firing());
        EXPECT_TRUE(shrike.IsPowerOn());
        EXPECT_TRUE(supply.IsPowerOn(0, POWER_RAIL_STROBE));
    }
    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    supply.RegisterDevice(nullptr, 0, POWER_RAIL_STROBE);
    ExpectAllBuffersBack();
}

// A stream that starts on the infrared exposure's request rather than a control table queues the
// flood frame's own exposure, half the calibration pattern's width at unity gains. That update is
// applied whole, yet the host's tags of its last bias and manual exposure commands stay what they
// were: "not set" on every frame, not 0 from the flood frame on.
TEST_P(CaptureStream, TheFloodFramesExposureKeepsTheHostsTags) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    ShrikeOnItsBus projector(40.0);
    ASSERT_NE(projector.Driver(), nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector.shrike.get()), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    auto* control = const_cast<CProjectorControl*>(own->ProjectorControl());
    ASSERT_NE(control, nullptr);
    control->request = ProjectorAERequest{1, 2000, 0, 0};  // the flood, 2 ms

    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const uint32_t floodUs = control->spec.calPatternWidth / 2;
    ASSERT_GT(floodUs, 0u);
    bool flood = false;
    ASSERT_FALSE(sink->frames.empty());
    for (size_t i = 0; i < sink->frames.size(); i++) {
        const sAEMetaData& r = sink->frames[i].record;
        flood |= r.exposureUs + 2 >= floodUs && r.exposureUs <= floodUs + 2;
        EXPECT_EQ(r.biasAux, kTagNotSet) << "frame " << i << ", " << r.exposureUs << " us";
        EXPECT_EQ(r.manualAux, kTagNotSet) << "frame " << i;
    }
    EXPECT_TRUE(flood) << "a frame takes the flood frame's " << floodUs << " us";
    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
}

// On a stream with a sequence driving the projector, each frame reads the module's NTC and the
// monitor behind the coprocessor. An NTC past its cut-off switches the projector off within three
// frames; it stays off while the monitor is warm or cannot be read, and comes back only when the
// NTC and the monitor are both cool. While it is held off, the host hears of whichever reads 70 C
// or more: notice 8 for the NTC, 9 for the monitor, each with its temperature.
TEST_P(CaptureStream, AHotProjectorComesBackOnlyWhenItsNtcAndItsMonitorAreBothCool) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    sim::camera::ShrikeChip chip;
    chip.PowerChanged(true);
    chip.SetNtcDegrees(40.0);
    auto projectorBus = std::make_unique<sensor_rig::DirectBus>();
    projectorBus->Attach(sim::camera::ShrikeChip::kAddress, chip);
    // The rig's frames come about 4 ms apart, less than a conversion takes: the monitor's clock
    // runs at twice the rig's pace, so that each conversion ends before the next frame reads it,
    // as it does at the board's frame rates.
    sim::camera::WombatChip monitor([] { return IspTimeCodeGet() / 3000; });
    monitor.SetDegrees(40.0);
    MonitorOverMotionLink link(monitor);
    capture->MotionLinkSet(&link);
    std::unique_ptr<CStrobeShrike> shrike(
        CStrobeShrike::IsAttached(projectorBus.get(), "Shrike", nullptr, 0));
    ASSERT_NE(shrike, nullptr);
    shrike->SetLEDType(static_cast<eFlashLEDType>(4), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, shrike.get()), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    auto* control = const_cast<CProjectorControl*>(own->ProjectorControl());
    ASSERT_NE(control, nullptr);
    const uint16_t modes[] = {1, 5}, repeats[] = {1, 1};
    ASSERT_EQ(control->ProjectorSequenceSet(modes, repeats, 2), 0);
    ASSERT_EQ(control->ProjectorSeqCreate(true), 0);
    // The notices go with the frames' projector section.
    ProjectorSectionOn();

    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const unsigned read = monitor.conversions();
    EXPECT_GE(read, 3u) << "the monitor is read as the stream runs";
    EXPECT_FALSE(shrike->ThermalOff());

    const size_t noticesBefore = hostTrace.notices.size();
    chip.SetNtcDegrees(75.0);
    int frames = 0;
    while (!shrike->ThermalOff() && frames < 6) {
        Frames(1);
        frames++;
    }
    EXPECT_LE(frames, 3) << "cut off within three frames";
    ASSERT_TRUE(shrike->ThermalOff());
    Frames(2);
    const std::vector<double> ntcHot = hostTrace.Hot(8, noticesBefore);
    EXPECT_FALSE(ntcHot.empty()) << "notice 8 for the NTC";
    if (!ntcHot.empty())
        EXPECT_NEAR(ntcHot.back(), 75.0, 1.0);
    EXPECT_TRUE(hostTrace.Hot(9, noticesBefore).empty());

    struct Step {
        const char* what;
        double monitor;
        bool monitorAnswers;
        bool off;
        bool monitorNotice;
    };
    const Step steps[] = {
        {"the NTC cool, the monitor warm", 65.0, true, true, false},
        {"both cool, the monitor unreadable", 50.0, false, true, false},
        {"both cool and read", 50.0, true, false, false},
        {"the monitor hot alone", 75.0, true, true, true},
        {"both cool again", 45.0, true, false, false},
    };
    chip.SetNtcDegrees(50.0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        monitor.SetDegrees(step.monitor);
        monitor.SetNack(!step.monitorAnswers);
        // The first two frames may still carry the monitor's last conversion.
        const size_t from = hostTrace.notices.size();
        Frames(2);
        const size_t settled = hostTrace.notices.size();
        Frames(3);
        EXPECT_EQ(shrike->ThermalOff(), step.off);
        const std::vector<double> monitorHot =
            hostTrace.Hot(9, step.monitorNotice ? from : settled);
        EXPECT_EQ(!monitorHot.empty(), step.monitorNotice);
        if (!monitorHot.empty())
            EXPECT_NEAR(monitorHot.back(), step.monitor, 3.0);
    }
    EXPECT_GT(monitor.conversions(), read);

    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    capture->MotionLinkSet(nullptr);
    ExpectAllBuffersBack();
}

// A misc test script plays one entry a frame, cyclically: each frame's own record carries the
// analog gain and the frame rate that it ran at, and the sensor's frame length that went with them.
TEST_P(CaptureStream, AMiscScriptsFramesCarryTheGainAndFrameRateTheyRanAt) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    ShrikeOnItsBus projector;
    ASSERT_NE(projector.Driver(), nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector.shrike.get()), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    auto* control = const_cast<CProjectorControl*>(own->ProjectorControl());
    ASSERT_NE(control, nullptr);
    const std::string misc = "#!framelength\nfr 61440 ag 300\nfr 30720 ag 400\n";
    ASSERT_EQ(control->CmdProjectorScriptSet(misc.data(), static_cast<uint32_t>(misc.size()), 0),
              0);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(20);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    // A frame carries the gain in effect before its entry's gain went to the sensor (the entry
    // before it), and the rate its entry asked for, with the sensor's frame length at that rate:
    // 300 with half the rate and twice the lines, 400 with the full rate.
    const auto& frames = sink->frames;
    ASSERT_GE(frames.size(), 8u);
    for (size_t i = 3; i < frames.size(); i++) {
        SCOPED_TRACE(frames[i].number);
        const sAEMetaData& record = frames[i].record;
        EXPECT_NE(record.analogGain, frames[i - 1].record.analogGain) << "one entry a frame";
        if (record.analogGain == 300) {
            EXPECT_EQ(frames[i].frameRateQ8, 30720);
            EXPECT_EQ(record.vFrameSize, 2 * frames[i - 1].record.vFrameSize);
        } else {
            EXPECT_EQ(record.analogGain, 400);
            EXPECT_NEAR(frames[i].frameRateQ8, 61440, 32);
            EXPECT_EQ(2 * record.vFrameSize, frames[i - 1].record.vFrameSize);
        }
    }
    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    ExpectAllBuffersBack();
}

// A bracket that comes while the projector runs holds the repeating pattern back: the bracket's
// frames reach the sensor in turn, then the pattern goes on. Without a running projector the
// pattern keeps the sensor and the bracket waits behind it.
TEST_P(CaptureStream, ABracketWhileTheProjectorRunsHoldsThePatternUntilItsLastFrame) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    constexpr uint16_t kBracketGains[] = {512, 1024, 2048};
    const std::array<uint32_t, 3> times{Ticks(1000), Ticks(2000), Ticks(3000)};
    for (const bool projectorOn : {true, false}) {
        SCOPED_TRACE(projectorOn ? "projector running" : "no projector");
        sim::camera::ShrikeChip chip;
        chip.PowerChanged(true);
        auto projectorBus = std::make_unique<sensor_rig::DirectBus>();
        projectorBus->Attach(sim::camera::ShrikeChip::kAddress, chip);
        std::unique_ptr<CStrobeShrike> shrike;
        auto* own = static_cast<CCountingCapture*>(capture);
        if (projectorOn) {
            shrike.reset(CStrobeShrike::IsAttached(projectorBus.get(), "Shrike", nullptr, 0));
            ASSERT_NE(shrike, nullptr);
            shrike->SetLEDType(static_cast<eFlashLEDType>(4), 0);
            ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, shrike.get()), 0);
            own->ProjectorCreate();
            ASSERT_NE(own->ProjectorControl(), nullptr);
        }
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        if (projectorOn)
            ASSERT_EQ(own->ProjectorControl()->runState, CProjectorControl::kRunning);
        const uint32_t lines = sensor->TotalVGet();
        PatternStartSend(times, 20);
        Frames(8);
        ASSERT_GE(capture->PatternSets(), 2 * times.size()) << "the pattern runs";
        const size_t bracketFrom = sink->frames.size();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.updateNumber = 40;
            r.bracketingActive = 1;
            r.bracketCount = std::size(kBracketGains);
            for (size_t i = 0; i < std::size(kBracketGains); i++) {
                EITUpdateParams& e = r.table.single.brackets[i];
                e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
                e.vFrameSize = lines;
                e.exposure = Ticks(2000);
                e.analogGain = kBracketGains[i];
                e.digitalGain = 256;
                e.bracketMode = eAEBracketingMode{2};
                e.bracketIndex = static_cast<uint8_t>(i);
            }
            r.table.single.brackets[0].isFirstBracket = 1;
            r.table.single.brackets[2].isLastBracket = 1;
        });
        Frames(14);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        const std::vector<CSink::sFrame> frames(
            sink->frames.begin() + static_cast<ptrdiff_t>(bracketFrom), sink->frames.end());
        ASSERT_GE(frames.size(), 10u);
        const auto bracketed = [&](uint16_t gain) {
            return std::count_if(frames.begin(), frames.end(),
                                 [gain](const auto& f) { return f.analogGain == gain; });
        };
        for (const uint16_t gain : kBracketGains)
            EXPECT_EQ(bracketed(gain), projectorOn ? 1 : 0) << gain;
        // After the bracket (or all along, without the hold) the pattern's times run the sensor.
        const auto last = std::find_if(frames.rbegin(), frames.rend(),
                                       [&](const auto& f) { return f.analogGain != 256; });
        std::vector<uint32_t> after;
        for (auto f = last.base(); f != frames.end(); ++f)
            after.push_back(f->exposure);
        ASSERT_GE(after.size(), 2 * times.size());
        // Each time as the sensor's whole lines give it.
        const double line = sensor->TotalHGet();
        for (const uint32_t time : times)
            EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                    [&](uint32_t exposure) {
                                        return std::abs(static_cast<double>(exposure) - time) <=
                                               2 * line;
                                    }))
                << "the pattern's " << time << " goes on: " << testing::PrintToString(after);
        if (projectorOn) {
            own->ProjectorDelete();
            ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
        }
    }
    ExpectAllBuffersBack();
}

// A longer integration time that asks for a transition gain: the frame that still integrates
// for the old time carries that total gain, in the sensor and in its record, before the new
// exposure arrives with its own gain.
TEST_P(CaptureStream, TheFrameBeforeANewIntegrationTimeTakesTheTransitionGain) {
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 256, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength |
                        kAEUpdateIntermediateGain;
        r.vFrameSize = sensor->TotalVGet();
        r.exposure = Ticks(3000);
        r.analogGain = 1024;
        r.digitalGain = 256;
        r.sensorDigitalGain = 256;
        r.intermediateGain = 512;
    });
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);

    std::vector<std::pair<uint16_t, bool>> changes;  // gain, and whether the time is the new one
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const bool longer = frame.exposure > Ticks(2500);
        if (changes.empty() || changes.back() != std::pair{frame.analogGain, longer})
            changes.emplace_back(frame.analogGain, longer);
        if (const uint16_t latched = LatchedGain(frame))
            EXPECT_EQ(latched, frame.analogGain);
    }
    const std::vector<std::pair<uint16_t, bool>> expected = {
        {256, false}, {512, false}, {1024, true}};
    EXPECT_EQ(changes, expected);
    const auto transition = std::count_if(sink->frames.begin(), sink->frames.end(),
                                          [](const auto& f) { return f.analogGain == 512; });
    EXPECT_EQ(transition, 1);
    ExpectAllBuffersBack();
}

// An entry of an exposure sequence that carries both a projector mode and strobe words gives its
// frame its own strobe words, which the split then takes: not the bytes of the mode copied over
// the place they share. Nor does the mode an earlier entry gave its frame change a later entry's
// words, the first entry's mode lying over the later entries' strobe types.
TEST_P(CaptureStream, ASequenceEntryWithAModeAndStrobeWordsTakesItsOwnStrobeWords) {
    // No frames come, so the sets stay queued.
    link.reset();
    ASSERT_EQ(StartStreaming(), 0);
    ASSERT_NE(capture->FrameRecord(), nullptr);
    constexpr uint16_t kBoth = kAEUpdateExposure | kAEUpdateProjectorMode | kAEUpdateStrobe;
    constexpr uint16_t kMode = kAEUpdateExposure | kAEUpdateProjectorMode;
    constexpr uint16_t kWords = kAEUpdateExposure | kAEUpdateStrobe;
    struct {
        const char* what;
        uint16_t flags[2];
        std::vector<uint32_t> strobes;  // each strobe record's type, value and second value
    } const cases[] = {
        {"both", {kBoth, kBoth}, {2, 0x1000, 0x2000, 2, 0x1001, 0x2001}},
        {"mode, then words", {kMode, kWords}, {2, 0x1001, 0x2001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FullResultSend([&](sAEMetaDataExt& r) {
            r.requestedContextConfig = kAENoContextConfig;
            r.sequenceType = eAESequenceType::Sequence;
            r.updateFlags = kAEUpdateExposure;
            r.updateNumber = 20;
            r.bracketCount = 2;
            for (size_t i = 0; i < 2; i++) {
                EITUpdateParams& e = r.table.single.brackets[i];
                e.updateFlags = c.flags[i];
                e.exposure = Ticks(1000 * uint32_t(i + 2));
                e.analogGain = e.digitalGain = 256;
                ProjectorMode& mode = r.illumination.projector.brackets[i];
                mode.reserved = 0x51;
                mode.flags = 0x52;
                mode.pulseWidth = 0x53;
                mode.group[0] = {};
            }
            sAEStrobeWords& w = r.illumination.strobe;
            for (size_t i = 0; i < 2; i++) {
                w.projectorPattern[i] = static_cast<eStrobeType>(2);
                w.projectorAux[i] = 0x1000 + uint32_t(i);
                w.projectorAux2[i] = static_cast<eStrobeType>(3);
                w.projectorRepeat[i] = 0x2000 + uint32_t(i);
            }
        });
        CImageCaptureMultiQ* queue = capture->ExposureUpdates();
        for (int i = 0; i < 200 && queue->UpdateQueueSize() < 2; i++)
            Wait(1);
        std::vector<uint32_t> strobes;
        sUpdateSet set{};
        while (queue->UpdateQueueSize() != 0 && queue->UpdateGet(set)) {
            if (const sUpdateUnit* u = set[UPDATE_UNIT_FRAME_META];
                u && u->id == UPDATE_UNIT_FRAME_META && (u->frameMeta.flags & kAEUpdateStrobe)) {
                const auto& strobe = u->frameMeta.illumination.strobe;
                strobes.insert(strobes.end(), {strobe.type, strobe.value, strobe.secondValue});
            }
            queue->UpdateReturn(set);
        }
        EXPECT_EQ(strobes, c.strobes);
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// An exposure sequence gives each of its frames its own exposure, in the order of its list, and
// the last one holds afterwards.
TEST_P(CaptureStream, AnExposureSequenceReachesItsFramesOneEntryAFrameInOrder) {
    const size_t size[] = {sizeof(sAEMetaDataExt)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AESequences", nullptr, 1, 1, size, align, nullptr);
    constexpr uint16_t kGains[] = {512, 1024, 2048};
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 256, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    {
        CBuffer* buffer = results.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof(*result));
        result->sequenceType = eAESequenceType::Sequence;
        result->updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result->updateNumber = 40;
        result->bracketCount = std::size(kGains);
        const uint32_t exposure = static_cast<uint32_t>(
            uint64_t{2000} * sim::camera::kImx403Profile.pixelClockHz / 1000000);
        for (size_t i = 0; i < std::size(kGains); i++) {
            EITUpdateParams& entry = result->table.single.brackets[i];
            entry.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            entry.vFrameSize = sensor->TotalVGet();
            entry.exposure = exposure;
            entry.analogGain = kGains[i];
            entry.digitalGain = 256;
        }
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(exposures->Post(&message, kfx::os::kWaitForever), 0);
        buffer->Release();
    }
    Frames(10);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(results.BufferInPoolGet(), 1u);

    // The gains the frames carried, each change once, and what the sensor latched for each.
    std::vector<uint16_t> changes;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        if (changes.empty() || changes.back() != frame.analogGain)
            changes.push_back(frame.analogGain);
        const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
        ASSERT_NE(sif, nullptr);
        const auto* latched = SensorFrame(*sif);
        ASSERT_NE(latched, nullptr);
        if (latched->count >= sensor->ExposureUpdateDelayGet())
            EXPECT_EQ(65536u / (256u - latched->analogGainCode), frame.analogGain);
    }
    const std::vector<uint16_t> expected = {256, 512, 1024, 2048};
    EXPECT_EQ(changes, expected);
    // Each entry's frame knows its place in the sequence; the frames before and after have none.
    std::vector<std::pair<uint16_t, uint32_t>> places;
    for (const auto& frame : sink->frames)
        if (places.empty() || places.back() != std::pair{frame.analogGain, frame.sequencePos})
            places.emplace_back(frame.analogGain, frame.sequencePos);
    const std::vector<std::pair<uint16_t, uint32_t>> expectedPlaces = {
        {256, 0}, {512, 1}, {1024, 2}, {2048, 4}, {2048, 0}};
    EXPECT_EQ(places, expectedPlaces);
    // One frame for each entry but the last, which holds.
    const auto framesAt = [&](uint16_t gain) {
        return std::count_if(sink->frames.begin(), sink->frames.end(),
                             [gain](const auto& f) { return f.analogGain == gain; });
    };
    EXPECT_EQ(framesAt(512), 1);
    EXPECT_EQ(framesAt(1024), 1);
    EXPECT_GE(framesAt(2048), 3);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, ABracketsFramesTakeItsExposuresInOrderAndThenTheExposureBeforeIt) {
    constexpr uint16_t kGains[] = {512, 1024, 2048};
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 256, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    FullResultSend([&](sAEMetaDataExt& result) {
        result.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result.updateNumber = 40;
        result.bracketingActive = 1;
        result.bracketCount = std::size(kGains);
        for (size_t i = 0; i < std::size(kGains); i++) {
            EITUpdateParams& entry = result.table.single.brackets[i];
            entry.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            entry.vFrameSize = sensor->TotalVGet();
            entry.exposure = Ticks(2000);
            entry.analogGain = kGains[i];
            entry.digitalGain = 256;
            entry.bracketMode = eAEBracketingMode{2};
            entry.bracketIndex = static_cast<uint8_t>(i);
            entry.targetRatio = 256 + static_cast<int32_t>(i);
        }
        // The first saves the exposure in force, the last returns to it.
        result.table.single.brackets[0].isFirstBracket = 1;
        result.table.single.brackets[2].isLastBracket = 1;
    });
    Frames(12);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(fullResults->BufferInPoolGet(), 1u);

    const auto first = std::find_if(sink->frames.begin(), sink->frames.end(),
                                    [](const auto& f) { return f.record.bracketingActive; });
    ASSERT_NE(first, sink->frames.end());
    ASSERT_GE(first - sink->frames.begin(), 1);
    ASSERT_GE(sink->frames.end() - first, 5);
    EXPECT_EQ(first[-1].record.preBracket, 1) << "the frame before the bracket is left out";
    EXPECT_EQ(first[-1].record.bracketingActive, 0);
    EXPECT_EQ(first[-1].analogGain, 256);
    for (size_t i = 0; i < std::size(kGains); i++) {
        SCOPED_TRACE(i);
        const CSink::sFrame& frame = first[static_cast<ptrdiff_t>(i)];
        EXPECT_EQ(frame.analogGain, kGains[i]);
        EXPECT_EQ(frame.record.bracketingActive, 1);
        EXPECT_EQ(frame.record.bracketIndex, i);
        EXPECT_EQ(frame.record.isFirstBracket, i == 0);
        EXPECT_EQ(frame.record.isLastBracket, i == 2);
        EXPECT_EQ(frame.record.preBracket, 0);
        EXPECT_EQ(frame.record.targetRatio, 256 + i);
        EXPECT_EQ(frame.record.bracketingMode, eAEBracketingMode{2});
        EXPECT_EQ(frame.record.updateNumber, 40 + i);
    }
    // Then the exposure of before, unmarked, for good.
    for (auto f = first + 3; f != sink->frames.end(); ++f) {
        SCOPED_TRACE(f->number);
        EXPECT_EQ(f->analogGain, 256);
        EXPECT_EQ(f->record.bracketingActive, 0);
        EXPECT_EQ(f->record.bracketingMode, eAEBracketingMode::None);
    }
    EXPECT_EQ(first[3].record.updateNumber, 43);
    // Each frame says what the sensor latched for it.
    for (const auto& frame : sink->frames)
        if (const uint16_t latched = LatchedGain(frame)) {
            SCOPED_TRACE(frame.number);
            EXPECT_EQ(latched, frame.analogGain);
        }
    ExpectAllBuffersBack();
}

// An exposure sent without a new frame length is applied whole as long as the frame in force
// holds it, also past half of that frame: every frame's record gives the lines the sensor
// exposed it for.
TEST_P(CaptureStream, AnExposureAloneIsAppliedAsFarAsTheFrameInForceHoldsIt) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t line = sensor->TotalHGet();
    const uint32_t fine = sensor->FineIntegrationGet(kConfig);
    const uint32_t lines = sensor->TotalVGet() - sensor->ExposureMarginLinesGet();
    for (const uint32_t asked : {lines / 3, lines * 3 / 4}) {
        SCOPED_TRACE(asked);
        sink->frames.clear();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure;
            r.exposure = fine + asked * line;
            r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
        });
        Frames(5);
        size_t carried = 0;
        for (const auto& frame : sink->frames) {
            const SensorInterfaces::Frame* sif = InterfaceFrame(frame.timestamp);
            const auto* latched = sif ? SensorFrame(*sif) : nullptr;
            // (The frames before the first result carry no exposure.)
            if (!latched || latched->count < sensor->ExposureUpdateDelayGet() ||
                frame.exposure == 0)
                continue;
            SCOPED_TRACE(frame.number);
            EXPECT_EQ((frame.exposure - fine) / line, latched->coarseLines);
            carried += latched->coarseLines >= (asked & ~3u);
        }
        EXPECT_GT(carried, 0u) << "the new exposure reached the sensor";
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, ADroppedBracketFrameIsDescribedOnlyAndALitFrameCarriesItsLight) {
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(capture->ManualAnalogGainSet(0, 256, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    FullResultSend([&](sAEMetaDataExt& result) {
        result.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        result.updateNumber = 60;
        result.bracketingActive = 1;
        result.bracketCount = 1;
        EITUpdateParams& entry = result.table.single.brackets[0];
        entry.updateFlags = kAEUpdateDropBracket | kAEUpdateExposure | kAEUpdateAnalogGain;
        entry.vFrameSize = sensor->TotalVGet();
        entry.exposure = Ticks(2000);
        entry.analogGain = 1024;
        entry.bracketMode = eAEBracketingMode{3};
    });
    Frames(6);
    // A frame lit by the projector's sparse pattern, with no projector here to light it.
    FullResultSend([&](sAEMetaDataExt& result) {
        result.updateFlags =
            kAEUpdateStrobe | kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
        result.updateNumber = 70;
        result.vFrameSize = sensor->TotalVGet();
        result.exposure = Ticks(2000);
        result.analogGain = 512;
        result.digitalGain = 256;
        result.illumination.strobe.strobeType = eStrobeType::ProjectorSparse;
        result.illumination.strobe.strobeValue = 7;
    });
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);

    const auto dropped = std::find_if(sink->frames.begin(), sink->frames.end(),
                                      [](const auto& f) { return f.record.updateNumber == 60; });
    ASSERT_NE(dropped, sink->frames.end());
    EXPECT_EQ(dropped->record.preBracket, 1);
    EXPECT_EQ(dropped->record.bracketingActive, 1);
    EXPECT_EQ(dropped->record.bracketingMode, eAEBracketingMode{3});
    const auto lit = std::find_if(sink->frames.begin(), sink->frames.end(),
                                  [](const auto& f) { return f.record.updateNumber == 70; });
    ASSERT_NE(lit, sink->frames.end());
    for (auto f = sink->frames.begin(); f != sink->frames.end(); ++f) {
        SCOPED_TRACE(f->number);
        // The dropped frame's description changes nothing at the sensor.
        if (f < lit) {
            if (const uint16_t latched = LatchedGain(*f))
                EXPECT_EQ(latched, 256);
            EXPECT_EQ(f->record.strobeType, eStrobeType::None);
            EXPECT_FALSE(f->illuminated);
        } else {
            EXPECT_EQ(f->analogGain, 512);
            EXPECT_EQ(f->record.strobeType, eStrobeType::ProjectorSparse);
            EXPECT_EQ(f->record.strobeValue, 7u);
            EXPECT_EQ(f->record.projectorCurrent, 0xFFu) << "a strobe's";
            EXPECT_TRUE(f->illuminated);
            EXPECT_EQ(f->projectorSubMode, 2u);
            if (const uint16_t latched = LatchedGain(*f))
                EXPECT_EQ(latched, 512);
        }
    }
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, TheSessionStatusListsTheStreamingCamera) {
    if (!GetParam())
        GTEST_SKIP() << "a wrapper's reply";
    sCIspCmdMultiCamSessionStatus record{};
    ASSERT_EQ(wrapper->CmdSessionStatusGet(&record), 0);
    EXPECT_EQ(record.count, 0) << "nothing while no camera streams";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(wrapper->CmdSessionStatusGet(&record), 0);
    ASSERT_EQ(record.count, 1);
    uint32_t channel = 0xFF;
    int64_t frames = 0;
    std::memcpy(&channel, record.entries[0], 4);
    std::memcpy(&frames, record.entries[0] + 12, 8);
    EXPECT_EQ(channel, 0u);
    EXPECT_EQ(record.entries[0][5], 0xFF) << "not synchronised: no clock master";
    EXPECT_EQ(record.entries[0][7], kConfig);
    EXPECT_GE(frames, 1);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

// A zoom sent before the stream survives a configuration chosen after it: the start takes it.
TEST_P(CaptureStream, AZoomSentBeforeTheStreamIsWhatItsFramesStartWith) {
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 297, 1056, 594};
    zoom.sequence = 17;
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    ASSERT_EQ(capture->ConfigurationSet(0, kConfig, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.zoomCrop, zoom.zoomCrop);
        EXPECT_EQ(frame.zoomSequence, 17u);
    }
}

TEST_P(CaptureStream, AZoomTakesEffectOnTheNextArmedFrameAndStaysUntilTheNext) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 297, 1056, 594};
    zoom.sequence = 41;
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    const int32_t asked = capture->OutputFrameCounter();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    size_t zoomed = 0;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        // The whole read-out window, applied on the first frame.
        EXPECT_EQ(frame.sensorRegion, (sBTRect{0, 0, kWidth, kHeight}));
        EXPECT_EQ(frame.ispCrop, (sCIspRect16{0, 0, kWidth, kHeight}));
        if (static_cast<int32_t>(frame.number) <= asked) {
            EXPECT_EQ(frame.zoomCrop, (sBTRect{0, 0, kWidth, kHeight})) << "armed before the zoom";
            continue;
        }
        zoomed++;
        EXPECT_EQ(frame.zoomCrop, zoom.zoomCrop);
        EXPECT_EQ(frame.zoomSequence, 41u);
    }
    EXPECT_GE(zoomed, 2u);
}

// Through the front end's DMA, the buffer armed for a frame that never came is held when the
// stream stops: nothing wrote it, so it goes back to its pool and the sink gets no frame of it.
TEST_P(CaptureStream, TheRawBufferOfAFrameThatNeverCameGoesBackUnsentAtAStop) {
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    front->Stop(0);  // the camera falls silent with the next frame's buffer armed
    Frames(1);
    const size_t before = sink->sent.size();
    ASSERT_GE(before, 1u);
    ASSERT_LT(rawPool->BufferInPoolGet(), rawPool->BufferCount()) << "a buffer is armed";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    Wait(1);
    ExpectAllBuffersBack();
    EXPECT_EQ(sink->sent.size(), before) << "the host got a frame nothing wrote";
}

// Each exposure result taken is marked in the host's trace, as the one unnamed event.
TEST_P(CaptureStream, EachExposureResultTakenIsTraced) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    hostTrace.records.clear();
    ExposureSend(4000, 300);
    ExposureSend(5000, 400, eAESequenceType::Manual);
    Frames(1);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const auto taken = std::count_if(
        hostTrace.records.begin(), hostTrace.records.end(), [](const CHostTrace::sRecord& r) {
            return r.event == CImageCaptureCore::kExposureTakenEvent && r.kind == 8u;
        });
    EXPECT_EQ(taken, 2);
}

// A sensor installed in place of the module's is brought up at the next reset, once.
TEST_P(CaptureStream, AnInstalledSensorIsBroughtUpAtTheNextResetOnly) {
    const auto moduleReads = [this] {
        return std::count_if(
            hostTrace.records.begin(), hostTrace.records.end(),
            [](const CHostTrace::sRecord& r) { return r.event == FWMARK_EVENT_ModuleInfoGet; });
    };
    // The module's bus, which the installed sensor has not of its own.
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController, sensorBus.get()), 0);
    hostTrace.records.clear();
    ASSERT_EQ(capture->Reset(0, true), 0);
    EXPECT_EQ(moduleReads(), 0) << "the module was read at set-up";
    ASSERT_EQ(capture->SensorInstall(0, CImageSensorWithoutHardware::kId, nullptr), 0);
    ASSERT_NE(capture->ImageSensorGet(), sensor);
    sensor = nullptr;  // the capture filter's to delete
    ASSERT_EQ(capture->Reset(0, true), 0);
    EXPECT_EQ(moduleReads(), 1);
    ASSERT_EQ(capture->Reset(0, true), 0);
    EXPECT_EQ(moduleReads(), 1);
}

// The host's hardware query between an install and the reset reads the module but does not stand
// for the new sensor's bring-up at the reset, for the install command and the install property
// alike: the lens service learns the sensor and its frames come.
TEST_P(CaptureStream, AHardwareQueryAfterAnInstallLeavesTheBringUpToTheReset) {
    struct LensModules : CLensModuleRegistry {
        std::vector<uint32_t> sensors;
        void SetSensorModuleInfo(size_t, uint32_t sensorId, uint32_t, uint32_t, uint32_t) override {
            sensors.push_back(sensorId);
        }
    } lens;
    const auto marks = [this](uint32_t event) {
        return std::count_if(hostTrace.records.begin(), hostTrace.records.end(),
                             [event](const CHostTrace::sRecord& r) { return r.event == event; });
    };
    constexpr uint32_t kPlaceholder = CImageSensorWithoutHardware::kId;
    // A fake sensor of a real driver gets its frame signals only from the bring-up; the
    // placeholder has its own from the install.
    constexpr uint32_t kFake = 0x303;
    const struct {
        const char* path;
        uint32_t id;
        bool property;
    } installs[] = {
        {"command", kPlaceholder, false},
        {"property", kPlaceholder, true},
        {"fake sensor, command", kFake, false},
        {"fake sensor, property", kFake, true},
    };
    link.reset();
    board.PlaceholderBusSet(sensorBus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController, sensorBus.get()), 0);
    for (const auto& row : installs) {
        SCOPED_TRACE(row.path);
        const uint32_t kId = row.id;
        const auto install = [&] {
            return row.property ? capture->PropertyWrite(0, 0x5B0, kId)
                                : capture->SensorInstall(0, kId, nullptr);
        };
        ASSERT_EQ(install(), 0);
        sensor = nullptr;  // the capture filter's to delete
        hostTrace.records.clear();
        lens.sensors.clear();
        sCICHwInfo hardware{};
        ASSERT_EQ(capture->HwInfoGet(0, &hardware, true), 0);
        ASSERT_EQ(marks(FWMARK_EVENT_ModuleInfoGet), 1);
        ASSERT_EQ(capture->Reset(0, true), 0);
        EXPECT_EQ(marks(FWMARK_EVENT_ModuleInfoGet), 2) << "the reset reads the module again";
        EXPECT_EQ(marks(FWMARK_EVENT_SensorBooted), 1) << "the reset brings the new sensor up";
        EXPECT_EQ(lens.sensors, std::vector<uint32_t>{kId});
        const size_t before = static_cast<CCountingCapture*>(capture)->frameStarts;
        ASSERT_EQ(capture->ConfigurationSet(0, 0, true), 0);
        ASSERT_EQ(capture->CaptureStart(0), 0);
        ASSERT_EQ(capture->StreamingStart(0), 0);
        Wait(100);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_GT(static_cast<CCountingCapture*>(capture)->frameStarts, before);
        ExpectAllBuffersBack();
    }
    board.PlaceholderBusSet(nullptr);
}

// A camera that another clocks starts on the master's frame lines, exposure and gain.
TEST_P(CaptureStream, ASlaveStartsOnItsMastersFrameLinesExposureAndGain) {
    ASSERT_EQ(capture->CaptureStart(0), 0);
    const uint32_t lines = sensor->TotalVGet() + 200;
    ASSERT_EQ(capture->StartStreamingSlave(lines, Ticks(3000), 512), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_FALSE(model->frames().empty());
    const auto& first = model->frames().front();
    EXPECT_EQ(first.frameLength, lines);
    EXPECT_EQ(first.analogGainCode, 128) << "a gain of 2";
    EXPECT_NE(capture->Settings().initFrameRate, 0u) << "the master's rate is the initial one";
}

// A changed read-out window reaches the sensor interface and the size handed on with the frame,
// and each frame's record carries the time its window takes to read out.
TEST_P(CaptureStream, AChangedSensorRegionResizesTheInterfaceAndTheFramesSize) {
    constexpr uint32_t kSourceSize = 0x10000 + 0x04;  // front-end pipe 0: width | height << 16
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(isp->bank(0).Get(kSourceSize), kWidth | uint32_t{kHeight} << 16);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_NEAR(sink->frames.back().readoutTimeUs, sensor->LineTimeGet() * kHeight, 1.0);
    sZoomParam zoom{};
    zoom.sensorRegionValid = true;
    zoom.sensorRegion = {0, 0, kWidth, kHeight / 2};
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    Frames(3);
    EXPECT_EQ(isp->bank(0).Get(kSourceSize), kWidth | uint32_t{kHeight / 2} << 16);
    EXPECT_EQ(capture->Handshake().srcHeight, kHeight / 2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().sensorRegion, zoom.sensorRegion);
    EXPECT_NEAR(sink->frames.back().readoutTimeUs, sensor->LineTimeGet() * kHeight / 2, 1.0);
}

// The raw output writes each frame at its read-out window: after a window change the output DMA
// holds the window's size in the bank the frames go through, a zoomed frame's bytes in memory are
// the window's lines at the buffer's stride, and the whole frame comes back with the whole window.
TEST_P(CaptureStream, TheRawOutputWritesEachFrameAtItsReadOutWindow) {
    constexpr uint32_t kOutputDma = 0x906B4;  // interface 0's
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint32_t kDmaStride = kOutputDma + 0x18;
    const auto word = [](const sBTRect& r) { return r.width | r.height << 16; };
    const auto written = [&]() -> const sim::camera::IspBank* {
        for (unsigned b : {0u, 1u})
            if (isp->bank(b).Get(kOutputDma) & 1)
                return &isp->bank(b);
        return nullptr;
    };
    const sBTRect full{0, 0, kWidth, kHeight};
    const sBTRect zoomed{528, 298, 1056, 594};
    uint32_t stride = 0;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    for (const sBTRect& window : {zoomed, full}) {
        SCOPED_TRACE(window.width);
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
        Frames(4);
        const sim::camera::IspBank* bank = written();
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(bank->Get(kDmaSize) & 0x3FFF3FFF, word(window));
        stride = bank->Get(kDmaStride) & 0xFFC0;
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_EQ(stride, kStride) << "the buffer's stride whatever the window";
    const uint32_t fullBytes = kStride * (kHeight - 1) + kWidth * 2;
    const uint32_t zoomedBytes = kStride * (zoomed.height - 1) + zoomed.width * 2;
    size_t zoomedFrames = 0;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
        ASSERT_NE(raw, nullptr);
        ASSERT_TRUE(raw->written);
        const bool isZoomed = frame.sensorRegion == zoomed;
        EXPECT_TRUE(isZoomed || frame.sensorRegion == full);
        EXPECT_EQ(raw->bytes, isZoomed ? zoomedBytes : fullBytes);
        zoomedFrames += isZoomed;
    }
    EXPECT_GE(zoomedFrames, 2u);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().sensorRegion, full) << "the whole frame came back";
}

// The raw buffers hold the configuration's frame: a read-out window reaching past it is written
// no further. A wider one would write lines past the buffer's stride, and its last past the
// buffer; for a taller one every buffer would be too small, and no frame would be written.
TEST_P(CaptureStream, AReadOutWindowPastTheConfigurationsFrameIsWrittenNoFurther) {
    constexpr uint32_t kOutputDma = 0x906B4;  // interface 0's
    const sBTRect windows[] = {{0, 0, kWidth * 2u, kHeight}, {0, 0, kWidth, kHeight * 2u}};
    for (const sBTRect& window : windows) {
        SCOPED_TRACE(window.height);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
        const size_t before = sink->frames.size();
        Frames(4);
        const unsigned bank = isp->bank(0).Get(kOutputDma) & 1 ? 0 : 1;
        ASSERT_TRUE(isp->bank(bank).Get(kOutputDma) & 1) << "the bank the frames go through";
        EXPECT_EQ(isp->bank(bank).Get(kOutputDma + 0x20) & 0x3FFF3FFF,
                  kWidth | uint32_t{kHeight} << 16);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        ASSERT_GT(sink->frames.size(), before + 1);
        const CSink::sFrame& last = sink->frames.back();
        EXPECT_EQ(last.sensorRegion, window);
        const SensorInterfaces::Frame* raw = InterfaceFrame(last.timestamp);
        ASSERT_NE(raw, nullptr);
        EXPECT_TRUE(raw->written);
        EXPECT_EQ(raw->bytes, kStride * (kHeight - 1) + kWidth * 2);
    }
}

// A read-out window starting above or left of the frame is refused, whatever its end: the sensor
// cannot read there, and the ISP's input crop would start that far into the frame and reach past
// its lines or columns. The frames keep the window in force.
TEST_P(CaptureStream, AReadOutWindowStartingOutsideTheFrameIsRefused) {
    const sBTRect full{0, 0, kWidth, kHeight};
    const sBTRect windows[] = {
        {0, -100, kWidth, kHeight}, {0, -1, kWidth, kHeight / 2}, {-64, 0, kWidth, kHeight}};
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    for (const sBTRect& window : windows) {
        SCOPED_TRACE(testing::Message() << window.x << " " << window.y << " " << window.height);
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = window;
        EXPECT_EQ(capture->ZoomUpdate(0, &zoom), -1);
    }
    const size_t before = sink->frames.size();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GT(sink->frames.size(), before + 1);
    for (size_t i = before; i < sink->frames.size(); i++) {
        SCOPED_TRACE(sink->frames[i].number);
        EXPECT_EQ(sink->frames[i].sensorRegion, full);
        EXPECT_EQ(sink->frames[i].ispCrop, (sCIspRect16{0, 0, kWidth, kHeight}));
    }
}

// The front-end scaler's window and size are served at once, on the capture's task: with every
// place for held commands taken (held resets, which nothing triggers), a further held command is
// dropped, but the window is answered and the frames prepared after it carry it.
TEST_P(CaptureStream, TheFrontEndScalersWindowIsServedAtOnceWhateverTheCaptureHolds) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    constexpr size_t kHeldAtMost = 8;
    for (size_t i = 0; i < kHeldAtMost; i++)
        ASSERT_EQ(capture->Reset(0, false), 0) << i;
    EXPECT_NE(capture->Reset(0, false), 0) << "no place left to hold it";
    sBTRect crop{160, 90, 1600, 900};
    ASSERT_EQ(capture->FSCLSizeSet(0, &crop, 960, 540), 0);
    const int32_t asked = capture->OutputFrameCounter();
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t taken = 0;
    for (const auto& frame : sink->frames) {
        if (static_cast<int32_t>(frame.number) <= asked + 1)
            continue;
        taken++;
        EXPECT_EQ(frame.frontEndCrop, crop) << frame.number;
        EXPECT_EQ(frame.frontEndSize, (sCIspSize16{960, 540})) << frame.number;
    }
    EXPECT_GE(taken, 2u);
}

TEST_P(CaptureStream, AStopForgetsTheFrontEndCropThatTheStreamApplied) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sBTRect crop{200, 100, 1600, 900};
    ASSERT_EQ(capture->FSCLSizeSet(0, &crop, 800, 450), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().frontEndCrop, crop);
    EXPECT_EQ(sink->frames.back().frontEndSize, (sCIspSize16{800, 450}));

    // A taller configuration: its frames are cropped to their own picture, not the last stream's
    // crop.
    constexpr int kTallConfig = 6;
    constexpr uint16_t kTallHeight = 1588;
    sink->frames.clear();
    RawPoolReplace(size_t{kStride} * kTallHeight, 2);
    ASSERT_EQ(capture->ConfigurationSet(0, kTallConfig, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GE(sink->frames.size(), 2u);
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.ispCrop.height, kTallHeight);
        EXPECT_EQ(frame.frontEndCrop.x, 0);
        EXPECT_EQ(frame.frontEndCrop.y, 0);
        EXPECT_EQ(frame.frontEndCrop.height, kTallHeight);
        EXPECT_GT(frame.frontEndCrop.width, 0u);
        EXPECT_EQ(frame.frontEndSize,
                  (sCIspSize16{static_cast<uint16_t>(frame.frontEndCrop.width), kTallHeight}));
    }
}

TEST_P(CaptureStream, AProcessingWindowSizeReachesTheFramesPreparedAfterIt) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const sBTRect crop{96, 54, 1728, 972};
    const sRectSize size{1600, 900};
    ASSERT_EQ(capture->ProcWindowSizeSet(0, static_cast<eProcWindow>(3), &crop, &size), 0);
    // The fourth window takes only its rectangle; a window the chain has not is refused.
    const sBTRect fourth{8, 8, 640, 480};
    ASSERT_EQ(capture->ProcWindowSizeSet(0, kProcWindowFourth, &fourth, &size), 0);
    for (const uint32_t window : {0u, 7u})
        EXPECT_NE(capture->ProcWindowSizeSet(0, static_cast<eProcWindow>(window), &crop, &size), 0)
            << window;
    const int32_t asked = capture->OutputFrameCounter();
    // A size alone keeps the crop it has.
    const sRectSize smaller{800, 450};
    ASSERT_EQ(capture->ProcWindowSizeSet(0, static_cast<eProcWindow>(3), nullptr, &smaller), 0);
    const int32_t resized = capture->OutputFrameCounter();
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    size_t taken = 0;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        if (static_cast<int32_t>(frame.number) <= asked) {
            EXPECT_EQ(frame.stillSize, (sBTSize{kWidth, kHeight})) << "the whole frame at first";
            continue;
        }
        if (static_cast<int32_t>(frame.number) <= resized)
            continue;
        taken++;
        EXPECT_EQ(frame.stillCrop, crop);
        EXPECT_EQ(frame.stillSize, (sBTSize{800, 450}));
        EXPECT_EQ(frame.stillWindow, (sBTRect{0, 0, 800, 450}));
        EXPECT_EQ(frame.visionCrop, fourth);
    }
    EXPECT_GE(taken, 2u);
}

// On the fly the frame streams into the front end: its record goes out, to the statistics and
// to processing, when it is armed, and the next frame is armed once the statistics have taken
// it. With memory as well the frame also has its raw buffer when one is free.
// A frame written to memory, by either DMA, leaves as one of the memory kind, which asks its
// readers to read its raw buffer, in the pixel format and compand type of the capture
// configuration.
TEST_P(CaptureStream, AFrameWrittenToMemoryAsksForARawReadInTheConfiguredFormat) {
    for (const eStreamingMode mode : {eStreamingMode::SifDma, eStreamingMode::Dma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        sink->sent.clear();
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(capture->SensorInterfaceConfig(0, eFEPixelFormat::Raw12,
                                                 eFEPixelPackType::Unpacked, false, true),
                  0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        ASSERT_GE(sink->sent.size(), 2u);
        for (const auto& sent : sink->sent) {
            SCOPED_TRACE(sent.number);
            EXPECT_EQ(sent.mode, eStreamingMode::Dma);
            EXPECT_EQ(sent.format, eFEPixelFormat::Raw12);
            EXPECT_EQ(sent.compand, eDMACompandExpandType::Expand);
        }
    }
}

TEST_P(CaptureStream, OnTheFlyEveryFrameGoesOutAtItsArmAndTheNextIsArmedOnItsAnswer) {
    for (const eStreamingMode mode : {eStreamingMode::OnTheFly, eStreamingMode::DmaAndOnTheFly})
        for (const bool withStatistics : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(mode) << " statistics " << withStatistics);
            sink->sent.clear();
            stats->messages.clear();
            ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, withStatistics ? statOut : nullptr),
                      0);
            ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
            const size_t framesBefore = front->frames(0).size();
            ASSERT_EQ(StartStreaming(), 0);
            Frames(10);
            ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
            ExpectAllBuffersBack();
            EXPECT_EQ(capture->StatsAckTimeouts(), 0u);
            const auto& sent = sink->sent;
            ASSERT_GE(sent.size(), 8u);
            // The interface takes every frame: the answers that came within their waits, or
            // no reader at all, armed each next one.
            const auto& frames = front->frames(0);
            const auto captured =
                std::count_if(frames.begin() + static_cast<std::ptrdiff_t>(framesBefore),
                              frames.end(), [](const auto& f) { return f.captured; });
            EXPECT_GE(static_cast<size_t>(captured) + 1, sent.size())
                << "every frame is armed again";
            for (size_t i = 0; i < sent.size(); i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(sent[i].number, sent[0].number + i) << "no frame left out";
                EXPECT_EQ(sent[i].mode, mode);
                EXPECT_EQ(sent[i].raw, mode == eStreamingMode::DmaAndOnTheFly);
            }
            if (withStatistics) {
                ASSERT_GE(stats->messages.size(), sent.size());
                for (size_t i = 0; i < sent.size(); i++)
                    EXPECT_EQ(stats->messages[i].frameNumber, sent[i].number);
            } else {
                EXPECT_TRUE(stats->messages.empty());
            }
        }
}

// Statistics that answer after the capture's wait of 10 ms: the frame went out at its arm, and
// the late answer arms the next, so the stream goes on. The interface captures a frame only after
// an answer, each the frame that starts next after it.
TEST_P(CaptureStream, OnTheFlyALateStatisticsAnswerArmsTheNextFrame) {
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    for (const eStreamingMode mode : {eStreamingMode::OnTheFly, eStreamingMode::DmaAndOnTheFly}) {
        SCOPED_TRACE(static_cast<int>(mode));
        stats->lateMs = 0;
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        // Frames eight times as long, some 30 a second: an answer 12 ms after its message then
        // comes before the next frame ends, while the filter waits no more.
        const uint32_t lines = sensor->TotalVGet() * 8;
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
            r.vFrameSize = lines;
            r.exposure = Ticks(2000);
            r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
        });
        Wait(150);
        ASSERT_GT(Period(), sim::Milliseconds(25));
        stats->lateMs = 12;
        stats->messages.clear();
        stats->answered.clear();
        const uint32_t timeoutsBefore = capture->StatsAckTimeouts();
        const size_t framesBefore = front->frames(0).size();
        Wait(400);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        Wait(100);  // the statistics filter is done with what it holds
        ExpectAllBuffersBack();
        const auto answers = stats->answered;
        ASSERT_GE(answers.size(), 4u);
        EXPECT_GE(capture->StatsAckTimeouts() - timeoutsBefore, answers.size() - 1)
            << "the answers came after the wait";
        // The interface's frames, with the first, which the start armed.
        std::vector<const SensorInterfaces::Frame*> frames;
        for (size_t i = framesBefore; i < front->frames(0).size(); i++)
            frames.push_back(&front->frames(0)[i]);
        const auto start = [](const SensorInterfaces::Frame& f) {
            return static_cast<sim::Time>(f.timeCode * 1000 / 6);
        };
        size_t captured = 0;
        for (size_t i = 0; i < frames.size(); i++) {
            if (!frames[i]->captured)
                continue;
            captured++;
            if (captured == 1)
                continue;
            SCOPED_TRACE(i);
            // The answer that armed it: the last one before its start, after the frame before.
            ASSERT_GT(i, 0u);
            const sim::Time before = start(*frames[i - 1]), at = start(*frames[i]);
            EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [&](sim::Time a) {
                return a <= at && a + Period() + sim::Milliseconds(1) >= before;
            })) << "captured only as the next frame after an answer";
        }
        EXPECT_GE(captured, 4u) << "the stream goes on after a late answer";
        EXPECT_LE(captured, answers.size() + 1) << "one capture for each answer";
    }
}

// The white balance's second buffer, the HR tone-mapping settings, is held in place of the one
// before and goes to statistics with every frame after it; the stream's stop gives it back.
TEST_P(CaptureStream, TheHrToneSettingsGoToStatisticsUntilTheNextOrTheStop) {
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic settings("HRLTM", nullptr, 3, 1, size, align, nullptr);
    CPipe whiteBalance("AWB2IC", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 2, &whiteBalance), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    const auto send = [&]() -> CBuffer* {
        CBuffer* awb = settings.Get(kfx::os::kNoWait);
        CBuffer* hr = settings.Get(kfx::os::kNoWait);
        if (!awb || !hr)
            return nullptr;
        std::memset(awb->PlaneAddress(0), 0, sizeof(sAWBMetaData));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = awb;
        message.body.list.buffers[1] = hr;
        if (whiteBalance.Post(&message, kfx::os::kWaitForever) != 0)
            return nullptr;
        awb->Release();  // the pipe holds its own references
        hr->Release();
        return hr;
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(stats->messages.back().hrSettings, nullptr) << "none held yet";
    const CBuffer* first = send();
    ASSERT_NE(first, nullptr);
    Frames(3);
    EXPECT_EQ(stats->messages.back().hrSettings, first);
    EXPECT_EQ(settings.BufferInPoolGet(), 2u) << "the white balance went back, the settings held";
    const CBuffer* second = send();
    ASSERT_NE(second, nullptr);
    Frames(3);
    EXPECT_EQ(stats->messages.back().hrSettings, second);
    EXPECT_EQ(settings.BufferInPoolGet(), 2u) << "the first settings went back";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    Wait(5);
    EXPECT_EQ(settings.BufferInPoolGet(), 3u);
    ASSERT_EQ(capture->BindInput(0, 0, 2, nullptr), 0);
    ExpectAllBuffersBack();
}

// Each frame takes a second host block, laid out as the first, and a side buffer for each
// statistics output; they travel with the frame and go back at the next frame and at the stop. A
// pool that is missing leaves its slot empty. The frame's record says its own length, the first
// record of the stream as each after it.
TEST_P(CaptureStream, EachFrameTakesASecondHostBlockAndSideBuffersAndGivesThemBack) {
    CHostMetaSections layout;
    layout.Init({});
    const size_t hostSize[] = {layout.TotalSize()}, sideSize[] = {512}, align[] = {0};
    CBufferPoolStatic second("ICHostMeta2", nullptr, 3, 1, hostSize, align, nullptr);
    CBufferPoolStatic side0("ICStatSide0", nullptr, 3, 1, sideSize, align, nullptr);
    CBufferPoolStatic side1("ICStatSide1", nullptr, 3, 1, sideSize, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolSecondHostMeta, &second), 0);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolStatSide0, &side0), 0);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolStatSide1, &side1), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(5);
    ASSERT_GE(sink->frames.size(), 3u);
    for (const CSink::sFrame& f : sink->frames) {
        EXPECT_EQ(f.recordPayload, sizeof(sMetaData)) << "frame " << f.number;
        ASSERT_NE(f.secondHostBuffer, nullptr) << "frame " << f.number;
        EXPECT_EQ(f.secondHostBuffer->Pool(), &second);
        EXPECT_EQ(f.secondHost.sectionCount, f.host.sectionCount);
        EXPECT_EQ(f.secondHost.sectionCount, kHostSectionCount);
        EXPECT_EQ(0, std::memcmp(f.secondHost.sectionOffset, f.host.sectionOffset,
                                 sizeof f.host.sectionOffset));
        EXPECT_EQ(f.secondHostBuffer->Payload(0), layout.TotalSize());
        ASSERT_NE(f.side[0], nullptr);
        ASSERT_NE(f.side[1], nullptr);
        EXPECT_EQ(f.side[0]->Pool(), &side0);
        EXPECT_EQ(f.side[1]->Pool(), &side1);
        EXPECT_EQ(f.side[0]->Payload(0), 512u);
    }
    // The statistics output takes the first side buffer of the frame it programs.
    ASSERT_FALSE(stats->messages.empty());
    for (const CStatTaker::sMessage& m : stats->messages)
        if (!m.empty) {
            ASSERT_NE(m.side, nullptr);
            EXPECT_EQ(m.side->Pool(), &side0);
        }
    // Without its pool the second block is simply not taken.
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolSecondHostMeta, nullptr), 0);
    const size_t before = sink->frames.size();
    Frames(3);
    ASSERT_GT(sink->frames.size(), before + 1);
    EXPECT_EQ(sink->frames.back().secondHostBuffer, nullptr);
    EXPECT_NE(sink->frames.back().side[0], nullptr);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    Wait(5);
    EXPECT_EQ(second.BufferInPoolGet(), 3u);
    EXPECT_EQ(side0.BufferInPoolGet(), 3u);
    EXPECT_EQ(side1.BufferInPoolGet(), 3u);
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolStatSide0, nullptr), 0);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolStatSide1, nullptr), 0);
}

TEST_P(CaptureStream, ThroughTheFrontEndEachFrameIsProgrammedForStatisticsBeforeItIsArmed) {
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_NE(capture->DataPathFlags() & kDataPathFirstStream, 0u);
    Frames(10);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    EXPECT_EQ(capture->StatsAckTimeouts(), 0u);
    EXPECT_EQ(capture->DroppedFrames(), 0u);
    ASSERT_GE(sink->frames.size(), 6u);
    ASSERT_GE(stats->messages.size(), sink->frames.size());
    for (size_t i = 0; i < sink->frames.size(); i++) {
        SCOPED_TRACE(i);
        const CStatTaker::sMessage& m = stats->messages[i];
        EXPECT_FALSE(m.empty);
        EXPECT_TRUE(m.hostMeta);
        EXPECT_EQ(m.frameNumber, sink->frames[i].number) << "one statistics frame a frame";
        EXPECT_EQ(m.record.frameNumber, m.frameNumber);
        EXPECT_EQ(m.record.srcWidth, kWidth);
        EXPECT_EQ(m.record.srcHeight, kHeight);
        EXPECT_NE(m.record.doneSignal, 0u);
        // The frame's start, in time-code ticks of 1/6 microsecond, came after its programming.
        EXPECT_LT(m.at, static_cast<sim::Time>(sink->frames[i].timestamp * 1000 / 6));
    }
}

TEST_P(CaptureStream,
       TheFrontEndProcessingTakesEachFrameBeforeItIsArmedAndASilentOneIsNotWaitedFor) {
    CPipe toAfe("IC2AFEProc", nullptr, 8);
    CStatTaker afe(clock);
    ASSERT_EQ(afe.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(afe.BindInput(0, &toAfe), 0);
    ASSERT_EQ(afe.Start(), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputAFEProc, &toAfe), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(10);
    EXPECT_EQ(capture->AFEProcAckTimeouts(), 0u);
    ASSERT_GE(sink->frames.size(), 6u);
    ASSERT_GE(afe.messages.size(), sink->frames.size());
    for (size_t i = 0; i < sink->frames.size(); i++) {
        EXPECT_EQ(afe.messages[i].record.frameNumber, sink->frames[i].number) << i;
        EXPECT_LT(afe.messages[i].at, static_cast<sim::Time>(sink->frames[i].timestamp * 1000 / 6))
            << i;
    }
    // Silent, each frame waits its three milliseconds and goes on.
    afe.silent = true;
    const size_t sent = sink->frames.size();
    Frames(10);
    EXPECT_GT(capture->AFEProcAckTimeouts(), 0u);
    EXPECT_GT(sink->frames.size(), sent);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputAFEProc, nullptr), 0);
    afe.Stop();
    ExpectAllBuffersBack();
}

// The AFE processing names the unit that takes the frame: the sensor interface's data source feeds
// it while the processing keeps the route on, and no longer once it turns the route off.
TEST_P(CaptureStream, TheFrameFeedsTheAFEUnitThatItsRecordNamesWhileTheRouteIsOn) {
    constexpr uint32_t kSourceGo = 0x2D4;         // data source 0's routing and go
    constexpr uint32_t kUnit = 544;               // the first AFE processing unit
    constexpr uint32_t kUnitBit = 1u << (9 + 4);  // its destination bit in the routing
    CPipe toAfe("IC2AFEProc", nullptr, 8);
    CStatTaker afe(clock);
    afe.afeUnit = kUnit;
    afe.afeRouteOn = true;
    ASSERT_EQ(afe.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(afe.BindInput(0, &toAfe), 0);
    ASSERT_EQ(afe.Start(), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputAFEProc, &toAfe), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_NE(isp->bank(0).Get(kSourceGo) & kUnitBit, 0u);
    afe.afeRouteOn = false;
    Frames(3);
    EXPECT_EQ(isp->bank(0).Get(kSourceGo) & kUnitBit, 0u);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputAFEProc, nullptr), 0);
    afe.Stop();
    ExpectAllBuffersBack();
}

// The vision resizer's side: each message's buffers, and an answer on the handshake's signal.
class CVisionTaker : public CFilter {
public:
    CVisionTaker() : CFilter("VisionRes", nullptr, 55, 1, 0, 0) {}
    struct sMessage {
        size_t count;
        uint32_t frameNumber;  // of its sMetaData
        bool hostMeta, raw;
    };
    std::vector<sMessage> messages;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override {
        sMessage m{count, 0, false, false};
        if (count == 3 && buffers[0]) {
            m.frameNumber = static_cast<const sMetaData*>(buffers[0]->PlaneAddress(0))->frameNumber;
            m.hostMeta = buffers[1] != nullptr;
            m.raw = buffers[2] != nullptr;
        }
        messages.push_back(m);
        sFrameExtraInfo record{};
        if (extra)
            std::memcpy(&record, extra, std::min(extraBytes, sizeof(record)));
        if (record.doneSignal)
            kfx::os::SemaphoreSignal(static_cast<kfx::os::SemaphoreId>(record.doneSignal));
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

TEST_P(CaptureStream, WhenAskedTheVisionResizerTakesEachFrameWithItsRecordsAndRawBuffer) {
    CPipe toVision("ICVisionRes", nullptr, 8);
    CVisionTaker vision;
    ASSERT_EQ(vision.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(vision.BindInput(0, &toVision), 0);
    ASSERT_EQ(vision.Start(), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputVisionRes, &toVision), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    EXPECT_TRUE(vision.messages.empty()) << "not asked for";
    ASSERT_EQ(capture->VisionRawResizeEnable(0, true), 0);
    const size_t before = sink->frames.size();
    Frames(10);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), before + 6);
    ASSERT_GE(vision.messages.size(), sink->frames.size() - before - 1);
    for (const auto& m : vision.messages) {
        SCOPED_TRACE(m.frameNumber);
        EXPECT_EQ(m.count, 3u);
        EXPECT_TRUE(m.hostMeta);
        EXPECT_TRUE(m.raw);
    }
    // Each frame sent on after the option was set had been to the resizer first.
    for (size_t i = before + 1; i < sink->frames.size(); i++)
        EXPECT_TRUE(std::any_of(vision.messages.begin(), vision.messages.end(), [&](const auto& m) {
            return m.frameNumber == sink->frames[i].number;
        })) << sink->frames[i].number;
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputVisionRes, nullptr), 0);
    vision.Stop();
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, UnansweredStatisticsAreReportedAndARestartStreamsInStep) {
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    stats->silent = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    const uint32_t timeouts = capture->StatsAckTimeouts();
    EXPECT_GE(timeouts, 2u);
    // Each unanswered frame is followed by an empty message that asks for no answer.
    size_t empties = 0;
    for (size_t i = 0; i < stats->messages.size(); i++) {
        if (!stats->messages[i].empty)
            continue;
        empties++;
        ASSERT_GT(i, 0u);
        EXPECT_FALSE(stats->messages[i - 1].empty);
        EXPECT_EQ(stats->messages[i].record.doneSignal, 0u);
        EXPECT_EQ(stats->messages[i].record.frameNumber, stats->messages[i - 1].frameNumber);
    }
    EXPECT_EQ(empties, timeouts);

    stats->silent = false;
    stats->messages.clear();
    const size_t sent = sink->frames.size();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(capture->StatsAckTimeouts(), timeouts) << "answered in time again";
    ASSERT_GT(sink->frames.size(), sent + 3);
    for (size_t i = sent; i < sink->frames.size(); i++)
        EXPECT_EQ(stats->messages[i - sent].frameNumber, sink->frames[i].number);
}

TEST_P(CaptureStream, TheSensorInterfacesOwnDmaSendsNothingToStatistics) {
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(sink->frames.empty());
    EXPECT_TRUE(stats->messages.empty());
}

// A stream that starts with every record of the metadata pool held elsewhere says so.
TEST_P(CaptureStream, AStartWithoutAMetadataRecordIsLogged) {
    std::vector<CBuffer*> held;
    while (CBuffer* buffer = metaPool->Get(kfx::os::kNoWait))
        held.push_back(buffer);
    ASSERT_FALSE(held.empty());
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors);
        ASSERT_EQ(StartStreaming(), 0);
        EXPECT_NE(logged.Text().find("IC00: Meta data buffer unavailable!\n"), std::string::npos)
            << logged.Text();
    }
    for (CBuffer* buffer : held)
        buffer->Release();
    Frames(2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A frame whose raw pool is empty is armed without a buffer, and says so; one with a buffer does
// not.
TEST_P(CaptureStream, AFrameWithoutARawBufferIsLoggedAndOneWithABufferIsNot) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "raw pool held" : "raw pool free");
        std::vector<CBuffer*> held;
        while (empty && rawPool->BufferInPoolGet() != 0)
            held.push_back(rawPool->Get(kfx::os::kNoWait));
        {
            kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kErrors);
            ASSERT_EQ(StartStreaming(), 0);
            Frames(3);
            const bool said = std::regex_search(
                logged.Text(), std::regex("IC00: Raw output buffer unavailable frame=[0-9]+\\."));
            EXPECT_EQ(said, empty) << logged.Text();
        }
        for (CBuffer* buffer : held)
            buffer->Release();
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
    }
}

// A frame that ends without a raw buffer goes nowhere, and its host block was never the host's
// frame: the next frame takes it again rather than the pool (a pool the host fills would get it
// back unwritten). Frames go on once raw buffers come back, and every block is back at the stop.
TEST_P(CaptureStream, AFrameDroppedWithoutARawBufferKeepsItsHostBlockForTheNext) {
    std::vector<CBuffer*> held;
    while (rawPool->BufferInPoolGet() != 0)
        held.push_back(rawPool->Get(kfx::os::kNoWait));
    const size_t returned = hostPool->Exchanged();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(5);
    EXPECT_EQ(sink->frames.size(), 0u) << "no frame goes on without a raw buffer";
    EXPECT_EQ(hostPool->Exchanged(), returned) << "a dropped frame's block went back";
    EXPECT_EQ(hostPool->BufferInPoolGet(), kMetaBuffers - 1) << "one block serves them all";
    for (CBuffer* buffer : held)
        buffer->Release();
    Frames(3);
    EXPECT_GT(sink->frames.size(), 0u) << "frames go on with raw buffers again";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, PropertiesStoreWhatTheirReadersExpect) {
    struct Case {
        const char* what;
        uint32_t property;
        uint32_t written;
        uint32_t read;
    };
    const Case cases[] = {
        {"a statistics interval of 0 is 1", 0x0530, 0, 1},
        {"a statistics interval", 0x0530, 3, 3},
        {"stored with an offset, read without", 0x05A3, 77, 77},
        {"a flag", 0x0507, 0x100, 1},
        {"the torch bit needs a projector", 0x05A2, (1u << 19) | 5, 5},
        {"the slave ratio", 0x0509, 3, 3},
        {"a property of the wrapper", 0x0533, 3, 0},
        {"an unknown property", 0x0777, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(capture->PropertyWrite(0, c.property, c.written), 0);
        uint32_t value = 0xDEAD;
        ASSERT_EQ(capture->PropertyRead(0, c.property, &value), 0);
        EXPECT_EQ(value, c.read);
    }
    // Some act on a read too, with the value the read brings.
    uint32_t value = 1;
    ASSERT_EQ(capture->PropertyRead(0, 0x050C, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(capture->Settings().debugHalt, 1u);
    value = 0x1234;
    ASSERT_EQ(capture->PropertyRead(0, 0x0537, &value), 0);
    EXPECT_EQ(sensor->OptionWord(), 0x1234u) << "a read sets the sensor's option word too";
    ASSERT_EQ(capture->PropertyWrite(0, 0x0539, 1), 0);
    EXPECT_TRUE(sensor->OptionFlag());
    ASSERT_EQ(capture->PropertyRead(0, 0x0501, &value), 0);
    Wait(1);
    EXPECT_EQ(capture->MipiErrors(), 1u) << "a receiver error, as the receiver would raise it";
    EXPECT_EQ(capture->ErrorFlags() & 1, 1);

    // 0 to 3: a non-zero value gives 3 unless it is 2, 0 gives 1 unless it is 0.
    for (const auto& [written, state] :
         {std::pair{0u, 0u}, {5u, 3u}, {0u, 1u}, {0u, 1u}, {1u, 3u}}) {
        ASSERT_EQ(capture->PropertyWrite(0, 0x0580, written), 0);
        EXPECT_EQ(capture->Settings().stateOption580, state) << written;
    }
}

// The device-reset property resets the receiver or the bus it names, when the capture holds it,
// and an LPDP receiver takes the external-filter switch.
TEST_P(CaptureStream, PropertiesResetTheReceiversAndSwitchTheLpdpFilter) {
    // The module's bus is not the sensor's: the reset goes to the module's.
    struct CModuleBus : CSMBusController {
        CModuleBus() : CSMBusController("ModuleBus", nullptr, RegisterBlock{}) {}
        int Reset() override { return ++resets, 0; }
        int resets = 0;
    };
    struct CMipi : CMipiCsi2 {
        using CMipiCsi2::CMipiCsi2;
        int Reset() override { return ++resets, 0; }
        int resets = 0;
    };
    struct CLpdp : CLPDP {
        CLpdp() : CLPDP("CH0Lpdp", nullptr, RegisterBlock(0)) {}
        int Reset() override { return ++resets, 0; }
        bool Filtered() const { return m_externalFilter; }
        uint8_t SidebandSetting() const { return m_sidebandSetting; }
        int LinkTraining(int) override { return 0; }
        int PowerOnOff(bool, int) override { return 0; }
        void ResolSet(uint32_t, uint32_t) override {}
        void LinkRateSet(uint64_t) override {}
        uint32_t ErrorCheck(int) override { return 0; }
        void InterruptEnable(eCLPDPIntSrc) override {}
        void InterruptDisable(eCLPDPIntSrc) override {}
        void PHYAdaptiveEqualization(const sLPDPEqualization&) override {}
        const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const override {
            return coefficients;
        }
        void PHYCheckEqualizationBypass(int) override {}
        void SidebandDataConfigure(size_t, eImageSensorSideBandDataType, uint16_t, bool,
                                   const sSidebandTraffic&) override {}
        void SidebandDataConfigure(size_t, bool, eImageSensorSideBandDataType,
                                   std::span<const sStreamIDSel>,
                                   const sSidebandTraffic&) override {}
        int SidebandDMAConfig(size_t, eImageSensorSideBandDataType, size_t, void*) override {
            return -1;
        }
        void SidebandDMAEnable(size_t, bool, eImageSensorSideBandDataType) override {}
        void SidebandDataGo(size_t) override {}
        LPDPCoefficients coefficients{};
        int resets = 0;
    };
    constexpr uint32_t kDeviceReset = 0x0541, kLpdpFilter = 0x050A;
    CMipi mipi("CH0Mipi", nullptr, RegisterBlock(0), 100);
    CLpdp lpdp;
    CModuleBus moduleBus;
    // Without the receivers and the bus the resets do nothing.
    for (const uint32_t value : {0u, 1u, 8u})
        ASSERT_EQ(capture->PropertyWrite(0, kDeviceReset, value), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, &mipi), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &lpdp), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController, &moduleBus), 0);
    const struct {
        uint32_t value;
        int mipiResets, lpdpResets, busResets;
    } kResets[] = {{1, 1, 0, 0}, {8, 1, 1, 0}, {0, 1, 1, 1}, {2, 1, 1, 1}, {9, 1, 1, 1}};
    for (const auto& c : kResets) {
        ASSERT_EQ(capture->PropertyWrite(0, kDeviceReset, c.value), 0);
        EXPECT_EQ(mipi.resets, c.mipiResets) << c.value;
        EXPECT_EQ(lpdp.resets, c.lpdpResets) << c.value;
        EXPECT_EQ(moduleBus.resets, c.busResets) << c.value;
    }
    uint32_t read = 1;
    ASSERT_EQ(capture->PropertyRead(0, kDeviceReset, &read), 0);
    EXPECT_EQ(mipi.resets + lpdp.resets + moduleBus.resets, 3) << "a read resets nothing";
    ASSERT_EQ(capture->PropertyWrite(0, kLpdpFilter, 5), 0);
    EXPECT_TRUE(lpdp.Filtered());
    ASSERT_EQ(capture->PropertyWrite(0, kLpdpFilter, 0), 0);
    EXPECT_FALSE(lpdp.Filtered());
    // The receiver's side-band byte takes a write as a bool; a read leaves it and answers 0.
    constexpr uint32_t kLpdpSideband = 0x050D;
    ASSERT_EQ(capture->PropertyWrite(0, kLpdpSideband, 6), 0);
    EXPECT_EQ(lpdp.SidebandSetting(), 1);
    read = 0;
    ASSERT_EQ(capture->PropertyRead(0, kLpdpSideband, &read), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(lpdp.SidebandSetting(), 1);
    ASSERT_EQ(capture->PropertyWrite(0, kLpdpSideband, 0), 0);
    EXPECT_EQ(lpdp.SidebandSetting(), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceMIPIDriver, nullptr), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, nullptr), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceI2CController, nullptr), 0);
}

// A channel reset puts the stream's settings back as a new channel has them.
TEST_P(CaptureStream, AResetPutsTheStreamsSettingsBack) {
    const struct {
        uint32_t property, written, afterReset;
    } kCases[] = {{0x0530, 5, 1}, {0x0571, 1, 0}, {0x0572, 0, 1}};
    for (const auto& c : kCases)
        ASSERT_EQ(capture->PropertyWrite(0, c.property, c.written), 0);
    ASSERT_EQ(capture->Reset(0, true), 0);
    for (const auto& c : kCases) {
        uint32_t value = 0xDEAD;
        ASSERT_EQ(capture->PropertyRead(0, c.property, &value), 0);
        EXPECT_EQ(value, c.afterReset) << std::hex << c.property;
    }
}

// On chip 9 a side-by-side picture takes the front end past its scaler: the front end puts out the
// zoom crop's size, the host hears that size for the reported crop, and the processing windows
// are stored as bypassed. Without it the host's front-end crop and size stand.
TEST_P(CaptureStream, OnChipNineASideBySidePictureBypassesTheFrontEndScaler) {
    // The store hears whether each frame's windows bypass the scaler.
    struct CWindows final : IProcWindows {
        int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                          const sProcWindowSetArgs& args) override {
            bypassed.insert(args.bypass);
            return 0;
        }
        const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t,
                                                            uint32_t) const override {
            return nullptr;
        }
        const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
            return nullptr;
        }
        int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect&, sBTRect*, uint32_t,
                            bool) const override {
            return -1;
        }
        int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
            return -1;
        }
        void ISPInputCropSet(size_t, const sBTRect&) override {}
        std::set<bool> bypassed;
    } windows;
    ASSERT_EQ(ChipIDGet(), kChipId9);
    IProcWindows::instance = &windows;
    const struct CLeave {
        ~CLeave() { IProcWindows::instance = nullptr; }
    } leave;
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 297, 1056, 594};
    zoom.fsclValid = true;
    zoom.fsclInRect = {264, 148, 1584, 892};
    zoom.fsclOutSize = {1280, 720};
    const struct {
        bool sideBySide;
        sCIspSize16 frontEndSize;
    } kCases[] = {{false, {1280, 720}}, {true, {1056, 594}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sideBySide);
        ASSERT_EQ(capture->SBSEnable(0, c.sideBySide), 0);
        sink->frames.clear();
        windows.bypassed.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
        Frames(4);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        ASSERT_FALSE(sink->frames.empty());
        const auto& f = sink->frames.back();
        ASSERT_EQ(f.input.binningShift, 0);
        EXPECT_EQ(f.frontEndSize, c.frontEndSize);
        // The front end's corner, offset by the zoom crop's.
        const sCIspRect16 reported{792, 445, c.sideBySide ? uint16_t{1056} : uint16_t{1584},
                                   c.sideBySide ? uint16_t{594} : uint16_t{892}};
        EXPECT_EQ(f.input.frontEndCrop, reported);
        EXPECT_EQ(f.input.frontEndOutputSize, c.frontEndSize);
        EXPECT_EQ(windows.bypassed, std::set<bool>{c.sideBySide}) << "every frame's windows";
    }
}

// A reset starts the next stream over: unit gains and no rate from an earlier manual command,
// no earlier zoom update's sequence, and the configuration to be chosen again.
TEST_P(CaptureStream, AResetForgetsTheStartGainsTheLastZoomSequenceAndTheConfiguration) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 297, 1056, 594};
    zoom.sequence = 41;
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_EQ(sink->frames.back().zoomSequence, 41u);
    ASSERT_EQ(capture->ManualExposureGainSet(0, 2500, 768, 384, 512, 7680, 0, true), 0);
    ASSERT_EQ(capture->Reset(0, true), 0);
    uint32_t config = 99;
    ASSERT_EQ(capture->ConfigurationCurrentGet(0, &config), 0);
    EXPECT_EQ(config, 0u);
    ASSERT_EQ(capture->ConfigurationSet(0, kConfig, true), 0);
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 2u);
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.digitalGain, 256) << "no ISP share from before the reset";
        EXPECT_EQ(frame.zoomSequence, 0u);
    }
    ExpectAllBuffersBack();
}

// Reset from outside, a channel also leaves its synchronised mode.
TEST_P(CaptureStream, AChannelResetFromOutsideTurnsTheSensorsSyncOffAndResetsTheChannel) {
    ASSERT_EQ(capture->PropertyWrite(0, 0x0530, 5), 0);
    sensor->SetSyncMode(kSensorSyncSlave);
    capture->ChannelReset();
    EXPECT_EQ(sensor->SyncModeGet(), kSensorSyncOff);
    EXPECT_EQ(capture->StatisticsInterval(), 1u) << "the channel was reset";
}

TEST_P(CaptureStream, ASectionToggledTwiceGivesTheHostLayoutBack) {
    const uint32_t total = capture->HostSections().TotalSize();
    const uint32_t offset3 = capture->HostSections().Offset(3);
    uint32_t on = 0;
    ASSERT_EQ(capture->PropertyRead(0, 0x0502, &on), 0);
    ASSERT_EQ(on, 1u) << "section 0 is on";
    ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 1), 0);
    EXPECT_EQ(capture->HostSections().Offset(1), 0u) << "off: no offset";
    EXPECT_LT(capture->HostSections().TotalSize(), total);
    EXPECT_LT(capture->HostSections().Offset(3), offset3) << "the sections behind move up";
    ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 1), 0);
    EXPECT_EQ(capture->HostSections().TotalSize(), total);
    EXPECT_EQ(capture->HostSections().Offset(3), offset3);
    ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 62), 0) << "beyond the last section: nothing";
    EXPECT_EQ(capture->HostSections().TotalSize(), total);
}

// A board's supply, which reports four temperatures and four voltages when it has them.
class CReadingSupply final : public CPowerSupply {
public:
    CReadingSupply() : CPowerSupply("ReadingSupply", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    bool reports = false;
    static constexpr float kReadings[8] = {25.5f, 30.0f, -5.0f, 41.25f, 1.8f, 3.3f, 0.75f, 5.0f};

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t) override { return true; }
    bool CmdTurnOffDevicePower(uint32_t) override { return true; }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }
    bool MeasurementsReadGet(sPowerSupplyMeasurements* record) override {
        if (!reports)
            return false;
        for (size_t i = 0; i < 8; i++)
            record->values[i] = std::bit_cast<uint32_t>(kReadings[i]);
        return true;
    }
};

// The host's block is laid out from the board as well as from the host's wishes: a supply gives
// it the power section after section 29, and section 23 moves both of them up.
TEST_P(CaptureStream, TheHostLayoutHasThePowerSectionWhereTheBoardHasASupply) {
    struct sCase {
        bool supply;
        bool dmaSection;
        uint32_t offset23, offset29, offset33, total;
    };
    constexpr sCase kCases[] = {
        {false, false, 0, 16504, 0, 16960},
        {true, false, 0, 16504, 16960, 17004},
        {false, true, 16504, 17148, 0, 17604},
        {true, true, 16504, 17148, 17604, 17648},
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "supply " << c.supply << ", section 23 " << c.dmaSection);
        std::unique_ptr<CReadingSupply> supply(c.supply ? new CReadingSupply : nullptr);
        ASSERT_EQ(capture->PropertyWrite(0, 0x050E, 0), 0) << "the table is built afresh";
        if (c.dmaSection)
            ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 23), 0);
        const CHostMetaSections& layout = capture->HostSections();
        EXPECT_EQ(layout.Offset(23), c.offset23);
        EXPECT_EQ(layout.Offset(29), c.offset29);
        EXPECT_EQ(layout.Offset(33), c.offset33);
        EXPECT_EQ(layout.TotalSize(), c.total);
        EXPECT_EQ(layout.Offset(11), 0u) << "no boot argument asks for the statistics";
        EXPECT_EQ(capture->MetaDataSizeGet(0), static_cast<int>(c.total));
    }
}

// With the host's sections on, a streamed frame's block holds what the capture writes into
// them: the black-level gain, constant, switch and readings, the phase-detection section's version,
// the supply's readings, a cleared slave section and the second exposure.
TEST_P(CaptureStream, AStreamedFrameCarriesTheCapturesOwnHostSections) {
    CReadingSupply supply;
    supply.reports = true;
    ASSERT_EQ(capture->PropertyWrite(0, 0x050E, 0), 0);
    for (uint32_t section : {30u, 34u, 54u, 59u})
        ASSERT_EQ(capture->PropertyWrite(0, 0x0502, section), 0) << section;
    // Blocks of the new layout's size.
    const size_t hostSize[] = {capture->HostSections().TotalSize()};
    const size_t align[] = {0};
    auto* pool =
        new CBufferPoolStatic("ICHostMetaAll", nullptr, kMetaBuffers, 1, hostSize, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, pool), 0);
    delete hostPool;
    hostPool = pool;
    sink->keepHostBlocks = true;
    sink->scribbleSlaves = true;
    ASSERT_EQ(capture->DynamicBLCEnable(0, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(8);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    const auto& frames = sink->frames;
    ASSERT_GE(frames.size(), 5u) << "more frames than blocks: the blocks come round again";
    for (const auto& f : frames) {
        SCOPED_TRACE(f.number);
        const std::span<const uint8_t> block(f.hostBlock);
        const auto* raw = HostSectionGet<sCIspMetaDataSharedRawProc>(block);
        ASSERT_NE(raw, nullptr);
        // The gain is the one the frame's record carries from the frame before it.
        if (&f != &frames.front())
            EXPECT_EQ(raw->blcNormGain, f.blcNormGain);
        EXPECT_EQ(raw->blcConstant, 2112);
        EXPECT_EQ(raw->dynamicBlackLevel, 1);
        // The sensor reads a black level of 0 on every channel, with no second exposure.
        for (size_t v = 0; v < 5; v++) {
            EXPECT_EQ(raw->blackReading[v], 0) << v;
            EXPECT_EQ(raw->auxiliaryReading[v], 0) << v;
            EXPECT_EQ(raw->sifrReading[v], 0) << v;
        }
        const auto* pde = HostSectionGet<sCIspMetaDataSharedPDE>(block);
        ASSERT_NE(pde, nullptr);
        EXPECT_EQ(pde->version, 4103);
        sCIspMetaDataSharedPower power;
        ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedPower>(block));
        std::memcpy(&power, HostSectionGet<sCIspMetaDataSharedPower>(block), sizeof power);
        EXPECT_EQ(power.version, 0x1000);
        EXPECT_EQ(power.valid, 1);
        EXPECT_EQ(power.timestamp, static_cast<uint32_t>(f.host.timestamp));
        EXPECT_EQ(power.temperatures[0], 816) << "25.5 degrees, times 32";
        EXPECT_EQ(power.temperatures[2], -160);
        EXPECT_EQ(power.temperatures[4], -32000) << "no reading: -1000 degrees";
        EXPECT_EQ(power.voltages[0], 18000) << "1.8 V, times 10000";
        EXPECT_EQ(power.voltages[3], 50000);
        const auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(block);
        ASSERT_NE(slaves, nullptr);
        EXPECT_EQ(slaves->count, 0u);
        EXPECT_EQ(slaves->slaves[0].valid, 0);
        const auto* sifr = HostSectionGet<sCIspMetaDataSharedSIFR>(block);
        ASSERT_NE(sifr, nullptr);
        EXPECT_EQ(sifr->present, 0) << "a sensor without a second exposure";
        EXPECT_EQ(sifr->hrDigitalGain, 4096);
        const auto* split = HostSectionGet<sCIspMetaDataSharedSplitPD>(block);
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->valid, 0) << "a sensor without split phase detection";
    }
    // Without readings the section says so.
    supply.reports = false;
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    const std::span<const uint8_t> last(sink->frames.back().hostBlock);
    ASSERT_TRUE(HostSectionGet<sCIspMetaDataSharedPower>(last));
    uint16_t valid = 1;
    std::memcpy(
        &valid,
        reinterpret_cast<const uint8_t*>(HostSectionGet<sCIspMetaDataSharedPower>(last)) + 2, 2);
    EXPECT_EQ(valid, 0);
    ExpectAllBuffersBack();
}

// Each streamed frame's motion section is of the first format, and starts with no samples
// whatever the block held when it came back.
TEST_P(CaptureStream, AStreamedFramesMotionSectionIsOfTheFirstFormatAndStartsEmpty) {
    ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 21), 0);
    const size_t hostSize[] = {capture->HostSections().TotalSize()};
    const size_t align[] = {0};
    auto* pool =
        new CBufferPoolStatic("ICHostMetaMot", nullptr, kMetaBuffers, 1, hostSize, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, pool), 0);
    delete hostPool;
    hostPool = pool;
    sink->keepHostBlocks = true;
    sink->scribbleSlaves = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2 * kMetaBuffers + 2);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    ASSERT_GT(sink->frames.size(), kMetaBuffers);
    for (const auto& f : sink->frames) {
        SCOPED_TRACE(f.number);
        const auto* motion =
            HostSectionGet<sCIspMetaDataSharedMotion>(std::span<const uint8_t>(f.hostBlock));
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->version, 1);
        EXPECT_EQ(motion->count, 0);
    }
}

// The motion samples that reach the capture go into the frame's motion section in the host's
// form, as many as the section holds, and each gives the capture its last motion time; every
// sample goes back to its pool.
TEST_P(CaptureStream, TheMotionSamplesTakenGoIntoTheFramesMotionSection) {
    ASSERT_EQ(capture->PropertyWrite(0, 0x0502, 21), 0);
    const size_t hostSize[] = {capture->HostSections().TotalSize()};
    const size_t align[] = {0};
    auto* pool =
        new CBufferPoolStatic("ICHostMetaMot", nullptr, kMetaBuffers, 1, hostSize, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolHostMeta, pool), 0);
    delete hostPool;
    hostPool = pool;
    sink->keepHostBlocks = true;
    motionIn = std::make_unique<CPipe>("MotionIn", nullptr, 128);
    ASSERT_EQ(capture->BindInput(0, 0, 7, motionIn.get()), 0);
    constexpr size_t kSamples = 115;
    const size_t size[] = {sizeof(sMotionDataMeta)};
    const size_t sampleAlign[] = {0};
    CBufferPoolStatic samples("Motion", nullptr, kSamples, 1, size, sampleAlign, nullptr);
    const auto send = [&](size_t n, uint64_t first) {
        for (size_t i = 0; i < n; i++) {
            CBuffer* buffer = samples.Get(kfx::os::kNoWait);
            ASSERT_NE(buffer, nullptr);
            auto* m = static_cast<sMotionDataMeta*>(buffer->PlaneAddress(0));
            *m = {};
            m->timestamp = first + i;
            m->kind = sMotionDataMeta::kKindDecoded;
            m->attitude.w = 0.5;
            m->gravity.z = -1.0;
            m->packetErrors = static_cast<uint32_t>(1000 + first + i);  // not a time
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            message.body.list.count = 1;
            message.body.list.buffers[0] = buffer;
            ASSERT_EQ(motionIn->Post(&message, kfx::os::kWaitForever), 0);
            buffer->Release();  // the pipe holds its own reference
        }
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    send(3, 100);
    Frames(2);
    EXPECT_EQ(capture->LastMotionTime(), 102u);
    send(kSamples, 200);
    Frames(2);
    EXPECT_EQ(capture->LastMotionTime(), 200u + kSamples - 1) << "kept past a full section";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(samples.BufferInPoolGet(), kSamples) << "every sample went back";
    std::vector<const sCIspMetaDataSharedMotion*> filled;
    for (const auto& f : sink->frames) {
        const auto* motion =
            HostSectionGet<sCIspMetaDataSharedMotion>(std::span<const uint8_t>(f.hostBlock));
        ASSERT_NE(motion, nullptr);
        if (motion->count)
            filled.push_back(motion);
    }
    ASSERT_EQ(filled.size(), 2u) << "each batch in the frame it came in";
    EXPECT_EQ(filled[0]->count, 3);
    EXPECT_EQ(filled[1]->count, 110) << "as many as the section holds";
    for (size_t i = 0; i < 3; i++) {
        sCIspMotionDataSample e;  // the host's entries are packed
        std::memcpy(&e, &filled[0]->samples[i], sizeof e);
        const uint64_t time = e.timestamp;
        const uint16_t type = e.type;
        const int32_t w = e.quaternion[0], z = e.gravity[2];
        EXPECT_EQ(time, 100 + i);
        EXPECT_EQ(type, sMotionDataMeta::kKindDecoded);
        EXPECT_EQ(w, 1 << 29) << "0.5 in Q30";
        EXPECT_EQ(z, -(1 << 16)) << "-1 in Q16";
    }
    sCIspMotionDataSample last;
    std::memcpy(&last, &filled[1]->samples[109], sizeof last);
    const uint64_t lastTime = last.timestamp;
    EXPECT_EQ(lastTime, 309u);
}

// A defect-correction table is held until the next one comes, which gives the one before back;
// the last goes back with the stream.
TEST_P(CaptureStream, ADefectTableIsHeldUntilTheNextAndGoesBackWithTheStream) {
    defectIn = std::make_unique<CPipe>("DpcIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 6, defectIn.get()), 0);
    const size_t size[] = {256};
    const size_t align[] = {0};
    CBufferPoolStatic tables("Dpc", nullptr, 2, 1, size, align, nullptr);
    const auto send = [&] {
        CBuffer* table = tables.Get(kfx::os::kNoWait);
        ASSERT_NE(table, nullptr);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = table;
        ASSERT_EQ(defectIn->Post(&message, kfx::os::kWaitForever), 0);
        table->Release();  // the pipe holds its own reference
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    send();
    Frames(1);
    EXPECT_EQ(tables.BufferInPoolGet(), 1u) << "the first is held";
    send();
    Frames(1);
    EXPECT_EQ(tables.BufferInPoolGet(), 1u) << "the second in its place";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    Frames(1);
    EXPECT_EQ(tables.BufferInPoolGet(), 2u) << "the stream gave the last back";
    ExpectAllBuffersBack();
}

// The second exposure's section: its read-out starts the frame's time code plus its read-out
// offset in lines, summed in single precision, and its share of the first exposure is in Q10,
// truncated, saturated, and 0xFFFF when the first has no exposure or no gain.
TEST(CaptureHostSections, TheSecondExposuresSectionTakesItsReadOutTimeAndItsShare) {
    sMetaData meta{};
    meta.sifrPresent = 1;
    // 100000001 is no single-precision value: the sum starts from 100000000.
    meta.timestamp = 100'000'001;
    meta.ae.sifrReadoutOffset = 1500;
    struct sCase {
        uint32_t secondTicks;
        uint16_t secondGain;
        uint32_t ticks;
        uint16_t gain;
        uint16_t ratio;
    };
    constexpr sCase kCases[] = {
        {500, 512, 2000, 256, 512},     // a quarter of the time at twice the gain: 0.5
        {333, 256, 1000, 256, 340},     // 340.99 truncated
        {4000, 1024, 10, 256, 0xFFFF},  // past 64
        {500, 512, 0, 256, 0xFFFF},     // no first exposure
        {500, 512, 2000, 0, 0xFFFF},    // no first gain
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(c.ratio);
        meta.ae.sifrExposure = c.secondTicks;
        meta.ae.sifrAnalogGain = c.secondGain;
        meta.ae.exposure = c.ticks;
        meta.ae.analogGain = c.gain;
        sCIspMetaDataSharedSIFR sifr{};
        CImageCaptureCore::SecondExposureValuesUpdate(sifr, meta, 256, 10.0f);
        const uint16_t ratio = sifr.exposureRatio;
        const uint64_t readout = sifr.timestamp;  // bytes 4 to 11, unaligned
        EXPECT_EQ(ratio, c.ratio);
        EXPECT_EQ(readout, 100'015'000u) << "100000000 + 10 x 1500";
    }
}

// The stabiliser's calibration reaches the host's section: its gains as 16-bit values, in whole
// units when the record says its cross-coupling is swapped, the angle factors in 8.24.
TEST(CaptureHostSections, TheStabilisersCalibrationFillsItsSection) {
    sOisCalData cal{};
    cal.hToMicrons[0] = 1000;
    cal.hToMicrons[1] = -1000;
    cal.emCoupling[0] = 513;
    cal.emCoupling[1] = -513;
    cal.neutralHallPosition[0] = 0x12345;
    cal.neutralHallPosition[1] = -2;
    cal.micronsToB[0] = 300;
    cal.micronsToB[1] = -300;
    cal.hallOffsetTrim[0] = 7;
    cal.hallOffsetTrim[1] = 8;
    cal.radiansFromXtoH[0] = 0.5f;
    cal.radiansFromXtoH[1] = 1.25f;
    cal.radiansFromXtoB[0] = 2.0f;
    cal.radiansFromXtoB[1] = 0.0f;
    cal.vcmSensitivity = 3.0f;
    cal.vcmStartStepDAC = 99;
    cal.autofocusDampingGel = 1;
    cal.torvexDampingGel = 2;
    cal.vcmStartStepDACValid = 1;
    struct sCase {
        uint8_t flags;
        int16_t values[4];
    };
    constexpr sCase kCases[] = {
        {0, {1000, -1000, 513, -513}},
        {kOisCrossCouplingSwap, {3, -3, 2, -2}},  // divided by 256, toward zero
    };
    for (const sCase& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        cal.oisFlags = c.flags;
        sCIspMetaDataSharedOisCalibration host{};
        CImageCaptureCore::OisCalibrationValuesUpdate(host, cal);
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(host.values[i], c.values[i]) << i;
        EXPECT_EQ(host.words[0], 0x2345) << "the low half";
        EXPECT_EQ(host.words[1], 0xFFFE);
        EXPECT_EQ(host.words[3], static_cast<uint16_t>(-300));
        EXPECT_EQ(host.words[5], 8);
        EXPECT_EQ(host.factors[0], 1u << 23);
        EXPECT_EQ(host.factors[1], 5u << 22);
        EXPECT_EQ(host.factors[2], 2u << 24);
        EXPECT_EQ(host.factors[4], 3u << 24);
        EXPECT_EQ(host.lastWord, 99);
        EXPECT_EQ(host.flags[0], 1);
        EXPECT_EQ(host.flags[1], 2);
        EXPECT_EQ(host.flags[2], 1);
    }
}

TEST_P(CaptureStream, StatisticsGoOutOnEveryThirdFrameWithAnIntervalOfThree) {
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputStat0, statOut), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
    ASSERT_EQ(capture->PropertyWrite(0, 0x0530, 3), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(10);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 9u);
    std::vector<uint32_t> numbers;
    for (const auto& m : stats->messages)
        numbers.push_back(m.frameNumber);
    const uint32_t last = sink->frames.back().number;
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n <= last; n += 3)
        expected.push_back(n);
    EXPECT_EQ(numbers, expected);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, EveryCommandIsServedRefusedOrAnsweredDoingNothing) {
    struct Case {
        const char* what;
        std::function<int()> post;
        int status;
    };
    uint32_t config = 99;
    eStreamingMode mode = eStreamingMode::None;
    sCICInfo info{};
    sCICSensorTemp temperature{};
    sCICSensorInfo sensorInfo{};
    sCICSensorFrameCnt frames{};
    const sSensorNoiseModel noise{};
    auto replayFormat = static_cast<eFEPixelFormat>(99);
    sCImageSensorStaticDefecTableInfo defects{};
    sCICNVStorageInfo storages;
    std::memset(&storages, 0xFF, sizeof(storages));
    sCICPowerSupplyInfo supply{};
    sCICHwInfo hardware;
    std::memset(&hardware, 0xFF, sizeof(hardware));
    uint32_t defectCount = 99;
    bool recordFree = false;
    const Case cases[] = {
        {"the configuration in force", [&] { return capture->ConfigurationCurrentGet(0, &config); },
         0},
        {"the streaming mode", [&] { return capture->StreamingModeGet(0, &mode, true); }, 0},
        {"whether a record is free",
         [&] { return capture->RecordPoolAvailableGet(0, &recordFree); }, 0},
        {"the frame and exposure summary", [&] { return capture->InfoGet(0, &info); }, 0},
        {"the sensor's temperature", [&] { return capture->SensorTemperatureGet(0, &temperature); },
         0},
        {"the sensor", [&] { return capture->SensorInfoGet(0, &sensorInfo); }, 0},
        {"the sensor's frame count", [&] { return capture->SensorFrameCntGet(0, &frames); }, 0},
        {"a noise-model row", [&] { return capture->SensorChareterizationSet(0, 12, &noise); }, 0},
        {"a noise-model row beyond the table",
         [&] { return capture->SensorChareterizationSet(0, 13, &noise); }, -1},
        {"an ISO row beyond the table", [&] { return capture->ISOChareterizationSet(0, 13, 1, 1); },
         -1},
        {"a frame rate of 0",
         [&] {
             return capture->ManualFrameRateSet(0, 0, static_cast<eCICManualFrameRateMode>(1),
                                                true);
         },
         -1},
        {"a frame rate before any frame, which would set nothing",
         [&] {
             return capture->ManualFrameRateSet(0, 7680, static_cast<eCICManualFrameRateMode>(1),
                                                true);
         },
         -1},
        {"the torch, without a strobe, does nothing", [&] { return capture->LEDTorchSet(0, 1); },
         0},
        {"a command that does nothing", [&] { return capture->HighFPSAFConfig(0, true); }, 0},
        {"a command of the host's ISP set-up", [&] { return capture->ISPConfigured(0, true); }, -1},
        {"a replay request, kept for the stream",
         [&] {
             return capture->Replay(0, "shot", 1, false, static_cast<eReplayInputOption>(0),
                                    nullptr, nullptr, nullptr);
         },
         0},
        {"the defect table, binned",
         [&] {
             return capture->SensorDefectTableGet(0, kConfig, &defects, &defectCount, nullptr,
                                                  true);
         },
         0},
        {"the module's storages", [&] { return capture->NVStorageInfoGet(0, &storages); }, 0},
        {"the camera module", [&] { return capture->HwInfoGet(0, &hardware, true); }, 0},
        {"the power supply's measurements, without a supply",
         [&] { return capture->PowerSupplyInfoGet(0, &supply); }, 0},
        {"replayed images kept out of the sensor interface",
         [&] { return capture->ReplaySifDMAEn(0, false); }, 0},
        {"the replay's pixel format, one result asked for",
         [&] { return capture->ReplayPixelFormatGet(0, &replayFormat, nullptr, nullptr, nullptr); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.post(), c.status);
    }
    EXPECT_EQ(capture->MetaDataSizeGet(0), static_cast<int>(capture->HostSections().TotalSize()));
    // A configuration as the host reads it; one the sensor lacks is refused.
    sCICConfigurationGet configuration{};
    const auto noContext = static_cast<eContextSwitchConfiguration>(0);
    ASSERT_EQ(capture->ConfigurationGet(0, kConfig, &configuration, noContext), 0);
    const sCImageSensorConfig* expected = sensor->ConfigGet(kConfig);
    EXPECT_EQ(configuration.width, expected->width);
    EXPECT_EQ(configuration.height, expected->height);
    EXPECT_EQ(configuration.frameLength, expected->frameLength);
    EXPECT_EQ(configuration.clock, expected->pixelClock);
    EXPECT_EQ(configuration.imageRegion[2], configuration.imageRegionFirst[2]);
    EXPECT_EQ(capture->ConfigurationGet(0, 99, &configuration, noContext), -1);
    EXPECT_EQ(config, static_cast<uint32_t>(kConfig));
    EXPECT_EQ(mode, eStreamingMode::SifDma);
    EXPECT_TRUE(recordFree) << "no frame takes a record";
    EXPECT_EQ(info.frameCount, -1) << "before the first frame";
    EXPECT_EQ(info.clock, sensor->ConfigGet(kConfig)->pixelClock);
    EXPECT_EQ(sensorInfo.present, 1);
    EXPECT_EQ(sensorInfo.sensorId, sensor->IDGet());
    const float degrees = sensor->SensorTemperatureReadGet();
    EXPECT_EQ(temperature.degrees, static_cast<int16_t>(degrees));
    EXPECT_FALSE(capture->ReplayControl()->sifDmaEnable);
    EXPECT_EQ(defectCount, 0u) << "this module lists no defects";
    EXPECT_EQ(storages.entries[0].size, 0u) << "no storage besides the sensor's is attached";
    EXPECT_EQ(storages.entries[5].identity[0], 0u);
    const auto word = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(&hardware) + at, sizeof(value));
        return value;
    };
    EXPECT_EQ(hardware.sensorPresent, 1u);
    EXPECT_EQ(word(20), sensor->IDGet());
    EXPECT_EQ(word(64), sensor->NVMDataSizeGet());
    EXPECT_EQ(word(152), sensor->ConfigCountGet());
    EXPECT_EQ(word(84), 0u) << "no strobe";
    EXPECT_EQ(replayFormat, eFEPixelFormat{}) << "no replay has set it";
}

TEST_P(CaptureStream, SettingCommandsKeepWhatTheStreamReadsAndRefuseAZeroFieldOfView) {
    struct Case {
        const char* what;
        std::function<int()> post;
        int status;
        std::function<bool(const sICSettings&)> kept;
    };
    const Case cases[] = {
        {"the start exposure", [&] { return capture->InitExposureTimeSet(0, 5000, true); }, 0,
         [](const sICSettings& s) { return s.initExposureUs == 5000; }},
        {"a warm start", [&] { return capture->WarmStartupSet(0, true, true); }, 0,
         [](const sICSettings& s) { return s.warmStart; }},
        {"the tuning file's versions", [&] { return capture->SetfileInfoSet(0, 3, 7); }, 0,
         [](const sICSettings& s) { return s.setfileVersion[0] == 3 && s.setfileVersion[1] == 7; }},
        {"the shading table's source", [&] { return capture->LSCTableSourceSet(0, 2); }, 0,
         [](const sICSettings& s) { return s.lscTableSource == 2; }},
        {"the start frame rate", [&] { return capture->InitFrameRateSet(0, 7680); }, 0,
         [](const sICSettings& s) { return s.initFrameRate == 7680; }},
        {"a test pattern", [&] { return capture->TestPatternConfig(0, 1, 3, true); }, 0,
         [](const sICSettings& s) { return s.testPattern == 3; }},
        {"no test pattern", [&] { return capture->TestPatternConfig(0, 0, 3, true); }, 0,
         [](const sICSettings& s) { return s.testPattern == -1; }},
        {"the field-of-view pair", [&] { return capture->MultiCamFOVDeltaSet(0, 2048, 512); }, 0,
         [](const sICSettings& s) { return s.fovDelta[0] == 2.0f && s.fovDelta[3] == 2.0f; }},
        {"a zero field of view, which would be divided by",
         [&] { return capture->MultiCamFOVDeltaSet(0, 0, 512); }, -1,
         [](const sICSettings& s) { return s.fovDelta[0] == 2.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.post(), c.status);
        EXPECT_TRUE(c.kept(capture->Settings()));
    }
}

// The host's initial frame rate paces the next stream: half the rate the sensor streams at
// without it, twice the frame period. The front end's start is marked in the host's trace, its
// sensor's part inside it, before the channel's start.
TEST_P(CaptureStream, TheHostsInitialFrameRatePacesTheNextStream) {
    hostTrace.records.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const sim::Time free = model->FramePeriod();
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    std::vector<uint64_t> marks;
    for (const auto& r : hostTrace.records)
        if (r.event == FWMARK_EVENT_CaptureDataStartExecute ||
            r.event == FWMARK_EVENT_INIT_SENSOR ||
            r.event == FWMARK_EVENT_CaptureDataStartExecuteDone ||
            r.event == FWMARK_EVENT_CH_STARTED)
            marks.push_back(r.event);
    EXPECT_EQ(marks, (std::vector<uint64_t>{
                         FWMARK_EVENT_CaptureDataStartExecute, FWMARK_EVENT_INIT_SENSOR,
                         FWMARK_EVENT_CaptureDataStartExecuteDone, FWMARK_EVENT_CH_STARTED}));

    const uint32_t rate = static_cast<uint32_t>(256.0 * sim::Seconds(1) / free / 2);
    ASSERT_EQ(capture->InitFrameRateSet(0, rate), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    const sim::Time paced = model->FramePeriod();
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_NEAR(static_cast<double>(paced) / free, 2.0, 0.02);
    EXPECT_NEAR(capture->Settings().initFrameRate, rate, rate / 50.0)
        << "what the sensor made of it";
    ExpectAllBuffersBack();
}

// The sensor-interface configuration books the channel's real-time traffic with the board, on the
// sensor interface the board wires it to: lines of the capture width, at the bits a pixel takes
// in memory, one each sensor line time. A channel wired to no sensor interface books nothing.
TEST_P(CaptureStream, TheSensorInterfaceConfigurationBooksTheChannelsTrafficWithTheBoard) {
    const sBTRect crop{0, 0, kWidth, kHeight};
    ASSERT_EQ(capture->CaptureConfig(0, kWidth, kHeight, &crop, 0, 0, true), 0);
    sVirtualChannel wiring[1]{};
    wiring[0].multiC = -1;
    // The rig's configuration driver and channel list come back whatever the case ends on.
    struct Restore {
        CConfigDrv* config;
        ~Restore() {
            CConfigDrv::instance = config;
            CSystemConfigurator::vcList = nullptr;
            CSystemConfigurator::totVCs = 0;
        }
    } restore{CConfigDrv::instance};
    ASSERT_EQ(TunableManager::GetInstance(), nullptr) << "the board makes its own";
    // The board's own I2C controllers, which it sets up.
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> controllers;
    for (unsigned n = 0; n < 4; n++) {
        wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
        controllers.push_back(
            std::make_unique<sim::camera::I2cController>("i2c", clock, *wires[n]));
        IspBench::bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize,
                          *controllers[n]);
    }
    struct CBoard final : CSystemConfigurator {
        CBoard()
            : CSystemConfigurator("SysConfig", nullptr, false,
                                  BoardDescribe({kPlatformV93, 0, 0, 0})) {}
    } board;
    // The configuration driver is the rig's: the board leaves it.
    struct Leave {
        ~Leave() { CConfigDrv::instance = nullptr; }
    } leave;
    // The channel's wiring is the case's, over the board's.
    CSystemConfigurator::vcList = wiring;
    CSystemConfigurator::totVCs = 1;
    ASSERT_NE(TunableManager::GetInstance(), nullptr);
    const auto& tunables = static_cast<const FennelTunableManager&>(*TunableManager::GetInstance());
    const float lineTime = sensor->LineTimeGet();
    ASSERT_GT(lineTime, 0.0f);
    struct Case {
        eFEPixelFormat format;
        eFEPixelPackType pack;
        int32_t sif;
        uint32_t bits;  // 0: nothing booked
    };
    const Case cases[] = {
        {eFEPixelFormat::Raw10, eFEPixelPackType::Packed, 2, 10},
        {eFEPixelFormat::Raw10, eFEPixelPackType::Unpacked, 3, 16},
        {eFEPixelFormat::Raw8, eFEPixelPackType::Unpacked, 4, 8},
        {eFEPixelFormat::Raw14, eFEPixelPackType::Packed, 5, 14},
        {static_cast<eFEPixelFormat>(4), eFEPixelPackType::Packed, 6, 14},
        {eFEPixelFormat::Raw16, eFEPixelPackType::Packed, kNotWired, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sif);
        wiring[0].connectivity.SIF = c.sif;
        const RTDmaTable before = tunables.LiveRTDma();
        ASSERT_EQ(capture->SensorInterfaceConfig(0, c.format, c.pack, false, false), 0);
        Wait(2);  // the command waits its turn in the filter's queue
        const RTDmaTable& after = tunables.LiveRTDma();
        if (c.bits == 0) {
            for (size_t i = 0; i < kRTDmaCount; i++)
                EXPECT_EQ(after[i].bandwidth, before[i].bandwidth) << i;
            continue;
        }
        const sRTDmaEntry& entry = after[static_cast<size_t>(c.sif)];
        EXPECT_TRUE(entry.enabled);
        EXPECT_EQ(entry.channel, 0u);
        EXPECT_EQ(
            entry.bandwidth,
            static_cast<uint32_t>(static_cast<float>(kWidth * c.bits >> 3) / lineTime + 0.99f));
    }
    // A channel the board does not list books nothing either.
    CSystemConfigurator::totVCs = 0;
    const RTDmaTable before = tunables.LiveRTDma();
    ASSERT_EQ(capture->SensorInterfaceConfig(0, eFEPixelFormat::Raw16, eFEPixelPackType::Packed,
                                             false, false),
              0);
    Wait(2);
    for (size_t i = 0; i < kRTDmaCount; i++)
        EXPECT_EQ(tunables.LiveRTDma()[i].bandwidth, before[i].bandwidth) << i;
}

// Each stream starts with no zoom of its own: a zoom of the last stream is not carried into the
// next one, which crops the whole of the ISP's input until it is asked again.
TEST_P(CaptureStream, AStreamStartsWithoutTheLastStreamsZoom) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 297, 1056, 594};
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    ASSERT_EQ(sink->frames.back().zoomCrop, zoom.zoomCrop) << "the first stream zoomed";
    sink->frames.clear();
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.zoomCrop, (sBTRect{0, 0, kWidth, kHeight}));
        EXPECT_EQ(frame.sensorRegion, (sBTRect{0, 0, kWidth, kHeight}));
    }
    ExpectAllBuffersBack();
}

// The exposure's crop is in thousandths of the frame the sensor delivers; the finger-occlusion
// check places the tele camera's view inside the wide one's by the host's field-of-view ratio.
TEST_P(CaptureStream, EachFrameCarriesItsActiveSizeAndThePairsFieldOfViewShare) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(capture->MultiCamFOVDeltaSet(0, 400, 1024), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 4u);
    EXPECT_EQ(sink->frames.front().fovScale, 1.0f) << "a camera on its own";
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.activeWidth, kWidth);
        EXPECT_EQ(frame.activeHeight, kHeight);
    }
    EXPECT_EQ(sink->frames.back().fovScale, 400.0f / 1024);
    ExpectAllBuffersBack();
}

// The host learns a compressed raw frame's size from the raw DMA's compressed tile offset; a plain
// frame's is 0 whatever the register holds.
TEST_P(CaptureStream, ACompressedRawFramesSizeReachesTheHostBlock) {
    const auto tileOffset = static_cast<uint32_t>(CSensorInterfaceFennel::OutputDMAAddress(0) -
                                                  CSensorInterfaceFennel::kWindow0 + 0x58);
    isp->bank(0).Set(tileOffset, 0x12340);
    // A compressed frame goes into the flow's raw pool, the host's holding plain frames only.
    size_t bytes = 0;
    ASSERT_FALSE(CompressedRawPoolBind(bytes).empty());
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        sink->frames.clear();
        ASSERT_EQ(capture->SensorInterfaceConfig(0, eFEPixelFormat::Raw16,
                                                 eFEPixelPackType::Unpacked, compressed, false),
                  0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_GE(sink->frames.size(), 2u);
        for (const auto& frame : sink->frames)
            EXPECT_EQ(frame.rawCompressedSize, compressed ? 0x12340u : 0u) << frame.number;
    }
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, SecondExposureViewsTakeTheRawPoolsCompressionUntilTheStreamStops) {
    // The flow's raw pool of a compressed capture, with its description: eight words of type 1.
    const size_t none[] = {0};
    sCompressBufferConfig description[kBufferMaxPlanes] = {};
    description[0] = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 1, 0};
    CBufferPoolProxy localRaw("LocalRaw", nullptr, 1, 1, none, none, none);
    localRaw.Configure(1, none, none, none, description);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolLocalRaw, &localRaw), 0);
    const auto proxies = [&] { return capture->RawProxyGet()->Compression(); };

    ASSERT_EQ(capture->InitSifrBufferConfig(0), 0);
    EXPECT_EQ(proxies(), nullptr) << "a plain capture lends plain views";

    ASSERT_EQ(capture->SensorInterfaceConfig(0, eFEPixelFormat::Raw16, eFEPixelPackType::Unpacked,
                                             true, false),
              0);
    ASSERT_EQ(capture->InitSifrBufferConfig(0), 0);
    ASSERT_NE(proxies(), nullptr);
    EXPECT_EQ(std::memcmp(proxies(), &description[0], sizeof description[0]), 0);

    // A description of another type gives its words as 0.
    description[0].compressType = 2;
    localRaw.Configure(1, none, none, none, description);
    ASSERT_EQ(capture->InitSifrBufferConfig(0), 0);
    ASSERT_NE(proxies(), nullptr);
    const sCompressBufferConfig zeros{.compressType = 1};
    EXPECT_EQ(std::memcmp(proxies(), &zeros, sizeof zeros), 0);

    // The stream's stop empties the views' configuration.
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolLocalRaw, nullptr), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(proxies(), nullptr);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, TheHostsFrameInformationNamesTheSensorTheFrameAndTheHostsSettings) {
    ASSERT_EQ(capture->LSCTableSourceSet(0, 2), 0);
    ASSERT_EQ(capture->SetImageOrientation(0, 3), 0);
    ASSERT_EQ(capture->SetfileInfoSet(0, 0x0102, 0x0304), 0);
    // The host's characterisation of mode 0, which every mode without its own takes.
    const sSensorNoiseModel noise{{1.5f, 2.5f, 3.5f, 4.5f}};
    ASSERT_EQ(capture->SensorChareterizationSet(0, 0, &noise), 0);
    ASSERT_EQ(capture->ISOChareterizationSet(0, 0, 100, 50), 0);
    uint32_t isoBase = 0;
    ASSERT_EQ(capture->ISOBaseGet(0, kConfig, &isoBase), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 2u);
    const sCImageSensorConfig* config = sensor->ConfigGet(kConfig);
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        const sCIspMetaDataSharedInput& info = frame.input;
        EXPECT_EQ(info.sensorId, sensor->IDGet());
        EXPECT_EQ(info.captureSize.width, kWidth);
        EXPECT_EQ(info.captureSize.height, kHeight);
        EXPECT_EQ(info.configIndex, kConfig);
        EXPECT_EQ(info.bitsPerPixel, 10u) << "the IMX403 streams 10-bit raw";
        EXPECT_EQ(info.lscTableSource, 2u);
        EXPECT_EQ(info.imageOrientation, 3u);
        EXPECT_EQ(info.setfileMainVersion, 0x0102u);
        EXPECT_EQ(info.setfileSubVersion, 0x0304u);
        // The rig has no firmware image header, so the firmware's own texts stay empty (the image
        // scenarios see the release text); nothing of an earlier block is left in them.
        EXPECT_EQ(strnlen(info.fwVersion, sizeof info.fwVersion), 0u);
        EXPECT_EQ(strnlen(info.fwRepositories, sizeof info.fwRepositories), 0u);
        // The configuration's mode row: noise words 0, 1, 3 and 2, the ISO base that the host
        // reads back for the configuration, and the other ISO value.
        EXPECT_EQ(info.noiseModel[0], std::bit_cast<uint32_t>(1.5f));
        EXPECT_EQ(info.noiseModel[1], std::bit_cast<uint32_t>(2.5f));
        EXPECT_EQ(info.noiseModel[2], std::bit_cast<uint32_t>(4.5f));
        EXPECT_EQ(info.noiseModel[3], std::bit_cast<uint32_t>(3.5f));
        EXPECT_EQ(info.isoBase, isoBase);
        EXPECT_EQ(info.isoBase, 50u);
        // The frame record has it too: the first record's, carried on.
        EXPECT_EQ(frame.record.isoBase, isoBase);
        EXPECT_EQ(info.isoSecond, 100u);
        EXPECT_EQ(info.fullSensorSize.width, sensor->ConfigGet(0)->width);
        EXPECT_EQ(info.fullSensorSize.height, sensor->ConfigGet(0)->height);
        EXPECT_EQ(info.pedestal, config->blackLevel);
        // What a replay of the frame takes back as its binning gain.
        EXPECT_EQ(info.binningGain, sensor->InverseBinningGainFactorGet());
        EXPECT_GE(info.binningGain, 256);
        EXPECT_EQ(info.sensorRegion.width, frame.sensorRegion.width);
        EXPECT_EQ(info.sensorRegion.height, frame.sensorRegion.height);
        EXPECT_EQ(info.ispCrop, frame.ispCrop);
        EXPECT_EQ(info.rangeGain, frame.rangeGain);
        EXPECT_EQ(info.frameSource, eHostFrameSource::Sensor);
        EXPECT_EQ(info.rawFormatCode, 5);
        // 1188 lines at the sensor's line time.
        EXPECT_NEAR(info.readoutTimeUs, sensor->LineTimeGet() * kHeight, 1.0);
        // The exposure the sensor used reaches the host's exposure section.
        EXPECT_EQ(frame.ae.exposureUs, frame.exposureUs);
        EXPECT_GT(frame.ae.analogGain, 0u);
        EXPECT_EQ(frame.ae.analogGain, frame.analogGain);
        EXPECT_EQ(frame.ae.digitalGain, (uint32_t{frame.digitalGain} * info.rangeGain) >> 8);
    }
}

// The host's two tags reach the frames with the exposure that carries them, in the frame's record
// and in the host's exposure section: the bias tag from every result, the manual tag only from a
// manual one, any other result keeping the manual tag in force.
TEST_P(CaptureStream, TheHostsTagsReachTheFramesWithTheExposureThatCarriesThem) {
    struct sStep {
        eAESequenceType type;
        uint16_t number;
        uint32_t bias, manual, framesManual;
    };
    constexpr sStep kSteps[] = {
        {eAESequenceType::Regular, 50, 0x1111, 0x2222, kTagNotSet},
        {eAESequenceType::Manual, 51, 0x3333, 0x4444, 0x4444},
        {eAESequenceType::Regular, 52, 0x5555, 0x6666, 0x4444},
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    for (const sStep& s : kSteps) {
        ExposureSend(2000, 256, s.type, 256, [&](sAEMetaData& r) {
            r.updateNumber = s.number;
            r.biasAux = s.bias;
            r.manualAux = s.manual;
        });
        Frames(5);
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    for (const sStep& s : kSteps) {
        SCOPED_TRACE(s.number);
        const auto f = std::find_if(sink->frames.begin(), sink->frames.end(), [&](const auto& f) {
            return f.record.updateNumber == s.number;
        });
        ASSERT_NE(f, sink->frames.end());
        EXPECT_EQ(f->record.biasAux, s.bias);
        EXPECT_EQ(f->record.manualAux, s.framesManual);
        EXPECT_EQ(f->ae.biasAux, s.bias);
        EXPECT_EQ(f->ae.manualAux, s.framesManual);
    }
}

TEST_P(CaptureStream, TheISOBaseIsTheOneOfTheConfigurationsNoiseModelRow) {
    for (uint32_t row = 0; row < 13; row++)
        ASSERT_EQ(capture->ISOChareterizationSet(0, static_cast<uint8_t>(row), 100, 1000 + row), 0);
    int full = -1, binned = -1;
    for (size_t i = 0; i < sensor->ConfigCountGet(); i++) {
        const sCImageSensorConfig* c = sensor->ConfigGet(static_cast<int>(i));
        (c->IsBinned() ? binned : full) = static_cast<int>(i);
    }
    ASSERT_GE(full, 0);
    uint32_t base = 0;
    ASSERT_EQ(capture->ISOBaseGet(0, static_cast<uint32_t>(full), &base), 0);
    EXPECT_EQ(base, 1000u) << "a configuration without binning reads row 0";
    if (binned >= 0) {
        ASSERT_EQ(capture->ISOBaseGet(0, static_cast<uint32_t>(binned), &base), 0);
        EXPECT_GT(base, 1000u) << "a binned configuration reads a binned row";
    }
    EXPECT_EQ(capture->ISOBaseGet(0, 99, &base), -1);
    EXPECT_EQ(base, 0u);
}

TEST_P(CaptureStream, ModuleStorageIsReadFromTheSensorWithinItsSize) {
    const auto device = [](uint32_t d) { return static_cast<eCICDevice>(d); };
    const uint32_t stored = sensor->NVMDataSizeGet();
    ASSERT_GT(stored, 64u);
    std::vector<uint8_t> expected(32), got(32, 0xAA);
    ASSERT_EQ(sensor->NVMDataGet(stored - 16, expected.data(), 32, false), 16u);
    uint32_t size = 32;
    ASSERT_EQ(capture->DeviceNVMGet(0, device(0), got.data(), stored - 16, &size), 0);
    EXPECT_EQ(size, 16u) << "cut at the storage's end";
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, expected.begin()));
    EXPECT_EQ(got[16], 0xAA) << "nothing written past what was read";
    struct Case {
        const char* what;
        uint32_t device;
        uint32_t offset;
    };
    for (const Case& c :
         {Case{"an offset past the storage", 0, stored}, Case{"a device without storage", 2, 0},
          Case{"the serial-number storage, not attached", 5, 0},
          Case{"the strobe's storage, without a strobe", 10, 0}}) {
        SCOPED_TRACE(c.what);
        size = 32;
        EXPECT_EQ(capture->DeviceNVMGet(0, device(c.device), got.data(), c.offset, &size), 0);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(capture->DeviceNVMReload(0, device(0), 0, 64), 0);
    size = 32;
    ASSERT_EQ(capture->DeviceNVMGet(0, device(0), got.data(), stored - 16, &size), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16, expected.begin())) << "after a reload";
}

TEST_P(CaptureStream, TheSensorPowerCommandsKeepThePoweredFlag) {
    ASSERT_EQ(capture->SensorPowerOffCmd(0), 0);
    EXPECT_FALSE(capture->SensorPowered());
    ASSERT_EQ(capture->SensorPowerOnCmd(0), 0);
    EXPECT_TRUE(capture->SensorPowered());
}

TEST_P(CaptureStream, WaitingForTheSensorIsAnsweredOnceTheCaptureStartIsDone) {
    ASSERT_EQ(capture->CaptureStart(0), 0);
    EXPECT_EQ(capture->WaitDeviceReady(0, static_cast<eCICDevice>(0)), 0);
    EXPECT_EQ(capture->StreamingStart(0), 0) << "no start is left waiting";
    Frames(2);
    EXPECT_GT(sink->frames.size(), 0u);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

TEST_P(CaptureStream, AManualResultKeepsItsGainsWhereItPutThem) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ExposureSend(2000, 512, eAESequenceType::Manual, 384);
    Frames(5);
    ExposureSend(3000, 1024, eAESequenceType::Sequence, 256);  // refused: nothing changes
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t manual = 0;
    for (const auto& frame : sink->frames) {
        EXPECT_NE(frame.analogGain, 1024) << "the sequence was not applied";
        if (frame.analogGain == 512) {
            manual++;
            EXPECT_EQ(frame.digitalGain, 384) << "the ISP keeps its digital gain";
        }
    }
    EXPECT_GE(manual, 3u);
}

TEST_P(CaptureStream, AManualDigitalGainReachesTheFramesThatFollow) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(capture->ManualDigitalGainSet(0, 640, true), 0);
    const int32_t asked = capture->OutputFrameCounter();
    Frames(5);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t after = 0;
    for (const auto& frame : sink->frames) {
        if (static_cast<int32_t>(frame.number) <= asked + 2)
            continue;  // armed before the gain was queued, or before it was due
        after++;
        EXPECT_EQ(frame.digitalGain, 640) << frame.number;
    }
    EXPECT_GE(after, 2u);
}

TEST_P(CaptureStream, EachFrameCarriesTheRangeGainOverTheSensorsPedestal) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const sCImageSensorConfig* c = sensor->ConfigGet(kConfig);
    const uint32_t bits = RawPixelCountGet(c->pixelFormat);
    const int64_t pedestal = int64_t{c->blackLevel} << (16 - bits);
    ASSERT_FALSE(sink->frames.empty());
    const int64_t full = int64_t{1} << bits;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.blcNormGain, 0xDEFF00 / (65535 - pedestal));
        EXPECT_EQ(frame.pedestal, pedestal);
        EXPECT_EQ(frame.rangeGain, full * 256 / (full - c->blackLevel));
    }
}

TEST_P(CaptureStream, UnderTheWrapperEachFrameCarriesARisingSyncCounterToTheHost) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GE(sink->frames.size(), 4u);
    for (size_t i = 0; i < sink->frames.size(); i++) {
        SCOPED_TRACE(i);
        const auto& f = sink->frames[i];
        EXPECT_EQ(f.hostSyncWord, f.syncWord) << "section 0 carries the frame's word";
        if (!GetParam()) {
            EXPECT_EQ(f.syncWord, 0u) << "a camera on its own is in no group";
            continue;
        }
        EXPECT_EQ(f.syncWord >> 24, 0u) << "free-running: the counter alone";
        if (i > 0)
            EXPECT_GT(f.syncWord, sink->frames[i - 1].syncWord);
    }
}

// With a stabiliser and a request in its still or video mode, the lens controller hears that the
// flash is on once the pre-flash is done and that it is over after the lit frame, and the main
// flash waits at least 50 ms; another mode tells it nothing and keeps the delay asked for.
TEST_P(CaptureStream, AFlashForTheStabiliserTellsTheLensControllerAndWaitsForIt) {
    using C = CImageCaptureCore;
    CPipe lensPipe("IC2LC", nullptr, 8);
    CLensListener lens;
    ASSERT_EQ(lens.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(lens.BindInput(0, &lensPipe), 0);
    ASSERT_EQ(lens.Start(), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, &lensPipe), 0);
    static_cast<CCountingCapture*>(capture)->StabiliserAttach(new CStillStabiliser);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    struct Case {
        uint32_t lensMode;
        bool tells;
    };
    for (const Case c :
         {Case{kFlashLensModeStill, true}, Case{kFlashLensModeVideo, true}, Case{2, false}}) {
        SCOPED_TRACE(c.lensMode);
        lens.words.clear();
        sCICFlashParam request{};
        request.flashType = 3;
        request.lensMode = c.lensMode;
        request.delayMs = 10;
        ASSERT_EQ(capture->DoFlash(0, &request), 0);
        Frames(1);
        ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
        FlashStepSend();
        Wait(1);
        capture->SignalFlashAWBDone(true);
        ASSERT_EQ(capture->FlashState(), C::kFlashPreflashDone);
        Wait(12);
        if (c.tells) {
            EXPECT_EQ(capture->FlashState(), C::kFlashPreflashDone) << "the delay is raised";
            Wait(40);
        }
        ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
        FlashStepSend();
        Frames(6);
        ASSERT_EQ(capture->FlashState(), C::kFlashOff);
        if (!c.tells) {
            EXPECT_TRUE(lens.words.empty());
            continue;
        }
        ASSERT_EQ(lens.words.size(), 2u);
        EXPECT_EQ(lens.words[0].lensMode, c.lensMode);
        EXPECT_EQ(lens.words[0].flashOn, 1);
        EXPECT_EQ(lens.words[1].lensMode, c.lensMode);
        EXPECT_EQ(lens.words[1].flashOn, 0);
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, nullptr), 0);
    lens.Stop();
    ExpectAllBuffersBack();
    // The stream's first record takes its focus base from the actuator's configuration word.
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.front().focusBase[0], 0x0107);
    EXPECT_EQ(sink->frames.front().focusBase[1], 0x0107);
}

TEST_P(CaptureStream, AFlashRequestRunsThroughEveryStepAndEndsWithoutAStrobe) {
    using C = CImageCaptureCore;
    ASSERT_EQ(capture->FlashState(), C::kFlashOff);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sCICFlashParam request{};
    request.flashType = 3;
    request.delayMs = 10;
    request.flashValue = 77;
    ASSERT_EQ(capture->DoFlash(0, &request), 0);
    EXPECT_TRUE(capture->FlashRequestActive());
    EXPECT_EQ(capture->DoFlash(0, &request), -1) << "a sequence runs";
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1) << "at the first frame end";
    FlashStepSend();  // the pre-flash exposure is measured
    Wait(1);
    capture->SignalFlashAWBDone(true);  // and its white balance
    EXPECT_EQ(capture->FlashState(), C::kFlashPreflashDone) << "no focus stage without a lens";
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone) << "after the main-flash delay";
    FlashStepSend();  // the main-flash exposure
    Frames(6);
    EXPECT_EQ(capture->FlashState(), C::kFlashOff) << "no strobe: no cool-down";
    EXPECT_FALSE(capture->FlashRequestActive());
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    // The frames carry the phases from the pre-flash to the lit frame, and hold them between
    // the steps; the frames after the sequence are off.
    size_t first = sink->frames.size(), litAt = sink->frames.size();
    for (size_t i = 0; i < sink->frames.size(); i++) {
        const sFlashMetaData& f = sink->frames[i].flash;
        if (f.sequenceActive && first == sink->frames.size()) {
            first = i;
            EXPECT_EQ(f.flashType, 3);
            EXPECT_EQ(f.preflashGain, 256) << "neutral without a strobe";
            EXPECT_GE(f.aePhase, eFlashPhase::Preflash1);
        }
        if (f.flashValue == 77 && litAt == sink->frames.size()) {
            litAt = i;
            EXPECT_EQ(f.awbPhase, eFlashPhase::MainFlash);
            EXPECT_EQ(f.frameValues[0], 0x1234u) << "from the pre-flash result";
        }
    }
    ASSERT_LT(first, litAt);
    ASSERT_LT(litAt, sink->frames.size());
    for (size_t i = first; i <= litAt; i++)
        EXPECT_TRUE(sink->frames[i].flash.sequenceActive) << "held on frame " << i;
    const sFlashMetaData& after = sink->frames.back().flash;
    EXPECT_FALSE(after.sequenceActive);
    EXPECT_EQ(after.aePhase, eFlashPhase::Off);
    EXPECT_EQ(after.flashValue, 0u);

    // Each step is marked in the host's trace, in the order it ran. Without a strobe the
    // pre-flash is never switched on or off, and a strobe lit for no frames has no final frame.
    const std::vector<unsigned int> expected = {
        FWMARK_EVENT_PREFLASH1_START,       FWMARK_EVENT_PREFLASH1_AE_DONE,
        FWMARK_EVENT_PREFLASH1_AWB_DONE,    FWMARK_EVENT_PREFLASH_DONE,
        FWMARK_EVENT_MAINFLASH_DELAY_DONE,  FWMARK_EVENT_MAIN_FLASH_AE,
        FWMARK_EVENT_MAIN_FLASH_AE_DONE,    FWMARK_EVENT_MAIN_FLASH_ON,
        FWMARK_EVENT_MAIN_FLASH_AE_APPLIED, FWMARK_EVENT_MAIN_FLASH_AWB,
        FWMARK_EVENT_MAIN_FLASH_STOP,       FWMARK_EVENT_MAIN_FLASH_OFF,
        FWMARK_EVENT_FLASH_CAPTURE_DONE};
    EXPECT_EQ(hostTrace.Events(FWMARK_EVENT_PREFLASH_ON, FWMARK_EVENT_FLASH_CAPTURE_DONE),
              expected);
}

TEST_P(CaptureStream, AStreamsStartIsMarkedInTheHostsTraceByItsCallerAndThenByTheChannel) {
    if (GetParam()) {
        const std::vector<unsigned int> wrapper = {FWMARK_EVENT_IC_SETUP,
                                                   FWMARK_EVENT_ICWRAPPER_CH_STARTED};
        EXPECT_EQ(hostTrace.Events(FWMARK_EVENT_IC_SETUP, FWMARK_EVENT_ICWRAPPER_CH_STARTED),
                  wrapper)
            << "the wrapper's set-up, then its channel's start";
    }
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    hostTrace.records.clear();
    ASSERT_EQ(StartStreaming(), 0);
    const int next = profiler.Next();
    profiler.Profiling("AFTER");
    EXPECT_EQ(profiler.Next(), next) << "the channel's start ends the profile";
    const auto at = [&](uint64_t event) {
        return std::find_if(hostTrace.records.begin(), hostTrace.records.end(),
                            [&](const CHostTrace::sRecord& r) { return r.event == event; });
    };
    const auto posted = at(FWMARK_EVENT_CICBase_StreamingStart);
    const auto started = at(FWMARK_EVENT_CH_STARTED);
    ASSERT_NE(posted, hostTrace.records.end());
    ASSERT_NE(started, hostTrace.records.end());
    EXPECT_LT(posted, started);
    EXPECT_EQ(posted->task, static_cast<unsigned>(kfx::os::TaskSelf())) << "in the caller's task";
    EXPECT_NE(started->task, posted->task) << "in the channel's";
    for (const auto& r : {*posted, *started}) {
        EXPECT_EQ(r.kind, 8u);
        EXPECT_EQ(r.classBit, 8);
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

// Each frame's start, its end and the preparation of the next are marked in the profile, the
// preparation also in the host's trace, opened and closed once a frame.
TEST_P(CaptureStream, EachFramesStartEndAndPreparationAreMarkedInTheProfile) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    CTimeProfiler profiler("Profiler", nullptr, 256, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    hostTrace.records.clear();
    Frames(3);
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 256) {
        const std::string name = profiler.Event(i).name;
        if (name == "\tRVSYNC" || name == "\tFVSYNC" || name == "ENTER_NFP" || name == "EXIT_NFP")
            marks.push_back(name);
    }
    profiler.ProfilingEnd();
    ASSERT_GE(marks.size(), 8u);
    // From the first frame end seen: end, preparation, start, and so on.
    const auto first = std::find(marks.begin(), marks.end(), "\tFVSYNC");
    ASSERT_NE(first, marks.end());
    const std::vector<std::string> cycle = {"\tFVSYNC", "ENTER_NFP", "EXIT_NFP", "\tRVSYNC"};
    for (auto it = first; it != marks.end(); ++it)
        EXPECT_EQ(*it, cycle[(it - first) % 4]) << "mark " << (it - marks.begin());
    const std::vector<unsigned int> events =
        hostTrace.Events(FWMARK_EVENT_ENTER_NFP, FWMARK_EVENT_EXIT_NFP);
    ASSERT_GE(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i], i % 2 ? FWMARK_EVENT_EXIT_NFP : FWMARK_EVENT_ENTER_NFP) << i;
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

// The channel's DMA report: the replay's input DMA, then the raw output DMA.
TEST_P(CaptureStream, TheDmaReportNamesTheInputAndThenTheOutput) {
    const InfoOutputter before = CObject::infoOutputterDefault;
    CObject::infoOutputterDefault = &ReportKeep;
    g_report.clear();
    capture->DMAInfo(0);
    CObject::infoOutputterDefault = before;
    const size_t input = g_report.find("OBJECT: SIFDMAIn");
    ASSERT_NE(input, std::string::npos) << g_report;
    EXPECT_NE(g_report.find("OBJECT: ", input + 1), std::string::npos) << g_report;
}

// Both arms of a frame, the second bank's as well, are marked in the profile.
TEST_P(CaptureStream, TheSecondBanksArmIsMarkedInTheProfile) {
    CTimeProfiler profiler("Profiler", nullptr, 64, nullptr, nullptr, nullptr);
    profiler.ProfilingBegin();
    const int next = profiler.Next();
    EXPECT_TRUE(capture->SensorInterfaceGo2(0));
    ASSERT_NE(profiler.Next(), next) << "the arm left a mark";
    EXPECT_STREQ(profiler.Event(next).name, "\tSIFGO");
    profiler.ProfilingEnd();
}

TEST_P(CaptureStream, AStopEndsAFlashSequence) {
    using C = CImageCaptureCore;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sCICFlashParam request{};
    request.delayMs = 10;
    ASSERT_EQ(capture->DoFlash(0, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->FlashState(), C::kFlashOff);
    EXPECT_FALSE(capture->FlashRequestActive());
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    EXPECT_EQ(capture->DoFlash(0, &request), 0) << "a new request is taken";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

// A stop while the main flash's exposure waits for the frame that applies it ends the sequence
// there too: the next stream takes a new request.
TEST_P(CaptureStream, AStopWhileTheMainFlashExposureWaitsForItsFrameEndsTheSequence) {
    using C = CImageCaptureCore;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sCICFlashParam request{};
    request.delayMs = 10;
    ASSERT_EQ(capture->DoFlash(0, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    FlashStepSend();  // the main-flash exposure, which no frame has applied yet
    Wait(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainAEReady);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->FlashState(), C::kFlashOff);
    EXPECT_FALSE(capture->FlashRequestActive());
    ASSERT_EQ(StartStreaming(), 0);
    Frames(1);
    EXPECT_EQ(capture->DoFlash(0, &request), 0) << "a new request is taken";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, AFlashWithAStrobeLightsTheFrameItAsksForAndThenCoolsDown) {
    using C = CImageCaptureCore;
    using sim::camera::Lm3566;
    Lm3566 chip;
    auto flashBus = std::make_unique<sensor_rig::DirectBus>();
    flashBus->Attach(Lm3566::kAddress, chip);
    chip.PowerChanged(true);
    CStrobeDriver* strobe = CStrobeLM3566::IsAttached(flashBus.get(), "CH0Strobe", nullptr, 0);
    ASSERT_NE(strobe, nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, strobe), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sCICFlashParam request{};
    request.delayMs = 10;
    request.current = 0xFFFF;
    request.flashValue = 77;
    request.maxLoad = 0x8000;  // half the main flash's current
    ASSERT_EQ(capture->DoFlash(0, &request), 0);
    Frames(1);
    ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
    EXPECT_TRUE(chip.TorchLit(1)) << "the pre-flash burns";
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    EXPECT_EQ(capture->FlashState(), C::kFlashPreflashDone);
    EXPECT_FALSE(chip.TorchLit(1)) << "and is out for the main flash's delay";
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    chip.ClearLog();
    FlashStepSend();
    Frames(6);
    // Armed once, at half its codes, then back to idle when the lit frame is over.
    const std::vector<Lm3566::RegisterWrite>& log = chip.log();
    const auto armed = std::find(log.begin(), log.end(), Lm3566::RegisterWrite{0x01, 0xB0});
    ASSERT_NE(armed, log.end());
    EXPECT_EQ(*(armed + 1), (Lm3566::RegisterWrite{0x01, 0x33}));
    EXPECT_EQ(chip[0x01], 0x20);
    auto* lm3566 = static_cast<CStrobeLM3566*>(strobe);
    const uint32_t full = lm3566->CurrentOf(kLEDMainFlash, strobe->GetCStrMax() >> 8);
    EXPECT_NEAR(chip[0x03], CStrobeLM3566::FlashCode(full / 2 / 1000.0), 1);
    uint16_t first = 0;
    uint16_t second = 0;
    strobe->StrobeCurrentGet(&first, &second);
    EXPECT_GT(first, 0);
    // The cool-down that the duty cycle asks for holds the next request.
    EXPECT_EQ(capture->FlashState(), C::kFlashCooldown);
    EXPECT_FALSE(capture->FlashRequestActive());
    EXPECT_EQ(capture->DoFlash(0, &request), 0);
    EXPECT_EQ(capture->FlashState(), C::kFlashCooldownRequested);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    // The frame that the main flash lit says so, with the strobe's white point.
    size_t lit = 0;
    for (const auto& frame : sink->frames)
        if (frame.flash.flashFrame == 1 && frame.flash.flashValue == 77) {
            lit++;
            EXPECT_FLOAT_EQ(frame.flash.fill, 1.0f);
            EXPECT_EQ(frame.flash.ledType, eFlashLEDType::Default);
            EXPECT_NE(frame.flash.mainToPreflashRatio, 256u) << "from the LEDs' luminance";
        }
    EXPECT_EQ(lit, 1u);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    delete strobe;
}

// A stream that ends puts out its flash LED, lit by a pre-flash under way or by the host's torch,
// and the torch, or the next stream's pre-flash, lights it again.
TEST_P(CaptureStream, AStopPutsOutTheFlashLedThatAPreFlashOrTheTorchLit) {
    using C = CImageCaptureCore;
    using sim::camera::Lm3566;
    Lm3566 chip;
    auto flashBus = std::make_unique<sensor_rig::DirectBus>();
    flashBus->Attach(Lm3566::kAddress, chip);
    chip.PowerChanged(true);
    std::unique_ptr<CStrobeDriver> strobe(
        CStrobeLM3566::IsAttached(flashBus.get(), "CH0Strobe", nullptr, 0));
    ASSERT_NE(strobe, nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, strobe.get()), 0);
    const auto lit = [&chip] { return chip.TorchLit(1) || chip.TorchLit(2); };
    const struct {
        const char* what;
        std::function<void()> light;
    } cases[] = {
        {"the first pre-flash",
         [&] {
             sCICFlashParam request{};
             request.delayMs = 10;
             request.current = 0xFFFF;
             ASSERT_EQ(capture->DoFlash(0, &request), 0);
             Frames(1);
             ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
         }},
        {"the host's torch", [&] { ASSERT_EQ(capture->LEDTorchSet(0, 10), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        ASSERT_NO_FATAL_FAILURE(c.light());
        ASSERT_TRUE(lit());
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_FALSE(lit()) << "put out by the stop";
        EXPECT_FALSE(strobe->TorchOnGet());
        EXPECT_EQ(capture->FlashState(), C::kFlashOff);
        ExpectAllBuffersBack();
        ASSERT_EQ(capture->LEDTorchSet(0, 10), 0);
        EXPECT_TRUE(lit()) << "lit again when the host asks";
        ASSERT_EQ(capture->LEDTurnOff(0), 0);
        EXPECT_FALSE(lit());
    }
    // The next stream's pre-flash lights the LED it powered off.
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_NO_FATAL_FAILURE(cases[0].light());
    EXPECT_TRUE(lit()) << "the next stream's pre-flash";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(lit());
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
}

// A strobe that keeps what each pre-flash step asked of it.
class CPreflashLM3566 : public CStrobeLM3566 {
public:
    using CStrobeLM3566::CStrobeLM3566;
    struct sAsked {
        uint8_t lens;
        uint32_t a, b, c;
        uint16_t d, e;
        uint32_t clock;
    };
    std::vector<sAsked> asked;
    uint32_t Fp2Cpre(uint8_t lens, uint32_t a, uint32_t b, uint32_t c, uint16_t d, uint16_t e,
                     uint32_t clock) override {
        asked.push_back({lens, a, b, c, d, e, clock});
        return CStrobeLM3566::Fp2Cpre(lens, a, b, c, d, e, clock);
    }
};

// With a focus actuator the strobe weighs the pre-flash from the actuator's word, the pre-flash
// exposure the exposure filter asked for and the frame's exposure; without one it is not asked.
// The focus stage under the second pre-flash ends with the focus filter's record of the scan's
// end, which a camera outside the multi-camera wrapper reads itself.
TEST_P(CaptureStream, APreFlashWithALensAsksTheStrobeWithTheLensAndTheExposure) {
    using C = CImageCaptureCore;
    using sim::camera::Lm3566;
    Lm3566 chip;
    auto flashBus = std::make_unique<sensor_rig::DirectBus>();
    flashBus->Attach(Lm3566::kAddress, chip);
    chip.PowerChanged(true);
    CPreflashLM3566 strobe("CH0Strobe", nullptr, 0, flashBus.get());
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, &strobe), 0);
    const uint32_t clock = sensor->ClockGet();
    const uint32_t twoMs = static_cast<uint32_t>(uint64_t{2000} * clock / 1000000);
    sAEFlashExposure block{};
    block.sceneBrightness = 4003;  // a quarter of each, rounded down, reaches the strobe
    block.mainFlashTarget = 0x4'0809;
    // The focus filter's records, whose byte 12 says that a pre-flash's scan has ended.
    const size_t focusSize[] = {sizeof(sAFMetaData)};
    const size_t focusAlign[] = {0};
    CBufferPoolStatic focusRecords("AFMeta", nullptr, 2, 1, focusSize, focusAlign, nullptr);
    CPipe focus("AF2IC", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 1, &focus), 0);
    const auto focusSend = [&](uint8_t preflashDone) {
        CBuffer* record = focusRecords.Get(kfx::os::kNoWait);
        ASSERT_NE(record, nullptr);
        auto* af = static_cast<sAFMetaData*>(record->PlaneAddress(0));
        std::memset(af, 0, sizeof(*af));
        af->bAFDonePreflash = preflashDone;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = record;
        ASSERT_EQ(focus.Post(&message, kfx::os::kWaitForever), 0);
        record->Release();
        Wait(1);
    };

    for (const bool lens : {false, true}) {
        SCOPED_TRACE(lens ? "with a lens" : "without a lens");
        if (lens)
            ASSERT_EQ(capture->AttachDevice(kDeviceFocus, new CStillLens(0x1A7)), 0);
        strobe.asked.clear();
        ASSERT_EQ(StartStreaming(), 0);
        FlashStepSend(&block);  // taken outside a sequence too
        Frames(4);
        ASSERT_EQ(capture->FlashState(), C::kFlashOff);
        sCICFlashParam request{};
        request.preflashWithFocus = 1;
        request.delayMs = 10;
        request.current = 0xFFFF;
        ASSERT_EQ(capture->DoFlash(0, &request), 0);
        Frames(1);
        ASSERT_EQ(capture->FlashState(), C::kFlashPreflash1);
        FlashStepSend(&block);
        Wait(1);
        capture->SignalFlashAWBDone(true);
        if (!lens) {
            EXPECT_EQ(capture->FlashState(), C::kFlashPreflashDone) << "no focus stage";
            ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
            EXPECT_TRUE(strobe.asked.empty());
            continue;
        }
        // The focus stage waits for the focus of the second pre-flash, weighed once more. No
        // wrapper here reads the focus filter's results: the camera takes their flash byte.
        ASSERT_EQ(capture->FlashState(), C::kFlashPreflash2);
        capture->SignalFlashAFDone(false);
        EXPECT_EQ(strobe.asked.size(), 1u) << "a focus not done is no step";
        focusSend(0);
        EXPECT_EQ(strobe.asked.size(), 1u) << "a focus record of a frame with the scan running";
        focusSend(1);
        EXPECT_EQ(strobe.asked.size(), 2u) << "the record that ends the pre-flash's scan";
        // The step took that focus: a later word without it weighs nothing more.
        capture->SignalFlashAFDone(false);
        EXPECT_EQ(strobe.asked.size(), 2u) << "weighed again for a focus already taken";
        EXPECT_FALSE(capture->FlashAFDone());
        capture->SignalFlashAWBDone(true);
        EXPECT_EQ(capture->FlashState(), C::kFlashPreflashDone);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_GE(strobe.asked.size(), 1u);
        const CPreflashLM3566::sAsked& asked = strobe.asked[0];
        EXPECT_EQ(asked.lens, 0xA7) << "the word's low byte";
        EXPECT_EQ(asked.a, 1000u);
        // The frame's exposure in clocks: the 2 ms applied, to whole lines.
        EXPECT_NEAR(asked.b, twoMs, twoMs / 100);
        EXPECT_TRUE(std::any_of(sink->frames.begin(), sink->frames.end(),
                                [&](const auto& f) { return f.exposure == asked.b; }));
        EXPECT_EQ(asked.c, clock / 60);
        EXPECT_EQ(asked.d, 256);
        EXPECT_EQ(asked.e, 0x0202) << "the low half of a quarter";
        EXPECT_EQ(asked.clock, clock);
    }
    ASSERT_EQ(capture->BindInput(0, 0, 1, nullptr), 0);
    EXPECT_EQ(focusRecords.BufferInPoolGet(), 2u) << "every focus record given back";
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
}

// The display as the strobe: the frames of its main flash say that the display lit them, and
// the frames before and after do not.
TEST_P(CaptureStream, TheDisplaysMainFlashMarksItsFramesAsDigital) {
    using C = CImageCaptureCore;
    CStrobeDriver* strobe = CStrobeDisplay::IsAttached(nullptr, "CH0Strobe", nullptr, 0);
    ASSERT_NE(strobe, nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, strobe), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    sCICFlashParam request{};
    request.delayMs = 10;
    request.current = 0xFFFF;
    request.flashValue = 77;
    ASSERT_EQ(capture->DoFlash(0, &request), 0);
    Frames(1);
    FlashStepSend();
    Wait(1);
    capture->SignalFlashAWBDone(true);
    Wait(12);
    ASSERT_EQ(capture->FlashState(), C::kFlashMainDelayDone);
    FlashStepSend();
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t digital = 0;
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        if (frame.flash.flashFrame == 1 && frame.flash.flashValue == 77)
            EXPECT_TRUE(frame.digitalFlash) << "the main flash's frame";
        digital += frame.digitalFlash;
    }
    EXPECT_GE(digital, 1u);
    EXPECT_FALSE(sink->frames.front().digitalFlash);
    EXPECT_FALSE(sink->frames.back().digitalFlash) << "over with the main flash";
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    delete strobe;
}

TEST(CaptureFlash, TheCoolDownFollowsTheStrobesDutyCycle) {
    struct Case {
        uint32_t limit, duty;
        uint16_t frames, rateQ8;
        uint32_t ms;
    } cases[] = {
        {0xFFFFFFFF, 10, 1, 30 * 256, 200},  // no duty cycle: a fixed wait
        {350, 10, 1, 30 * 256, 333},         // one frame at 30 fps, a tenth of the time lit
        {350, 10, 2, 30 * 256, 666},        {350, 0, 1, 30 * 256, 0}, {350, 10, 1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CImageCaptureCore::FlashCooldownMs(c.limit, c.duty, c.frames, c.rateQ8), c.ms)
            << c.limit << " " << c.duty << " " << c.frames << " " << c.rateQ8;
}

TEST(CaptureFlash, APulseTooLongForTheExposureStartsWithIt) {
    struct Case {
        uint32_t exposure, readout, margin, on;
        uint32_t start;
        bool tooLong;
    };
    for (const Case& c :
         {Case{10000, 2000, 500, 3000, 6500, false}, Case{10000, 2000, 500, 9000, 500, true},
          Case{10000, 2000, 500, 12000, 0, true}}) {
        SCOPED_TRACE(c.on);
        const auto pulse =
            CImageCaptureCore::FlashPulseTimed(c.exposure, c.readout, c.margin, c.on);
        EXPECT_EQ(pulse.start, c.start);
        EXPECT_EQ(pulse.length, c.on);
        EXPECT_EQ(pulse.tooLong, c.tooLong);
    }
}

// A request block as the replay command keeps it: the channel word and header, then the request.
std::array<uint8_t, replay::kRequestBytes> ReplayBlock(const char* name, uint64_t count,
                                                       uint32_t option) {
    std::array<uint8_t, replay::kRequestBytes> block{};
    const auto put = [&block](size_t at, auto value) {
        std::memcpy(block.data() + at, &value, sizeof value);
    };
    put(16, reinterpret_cast<uintptr_t>(name));
    put(24, count);
    put(36, option);
    return block;
}

TEST_P(CaptureStream, ReplayRequestsWaitForTheFrameBeforeThemAndAStopEndsTheReplay) {
    using C = CImageCaptureCore;
    ASSERT_EQ(capture->ReplayState(), C::kReplayIdle);
    ASSERT_EQ(capture->ReplayRequestPost(ReplayBlock("first", 2, replay::kNamesFormed), false), 0);
    EXPECT_EQ(capture->ReplayState(), C::kReplayReplaying);
    EXPECT_STREQ(capture->ReplayControl()->name, "first");
    EXPECT_EQ(capture->ReplayControl()->frameCount, 2u);
    EXPECT_EQ(capture->Settings().framePath, 0u) << "a replay takes the plain frame path";

    // A second request waits, and a third overwrites it, until the frame is replayed.
    capture->ReplayRequestPost(ReplayBlock("second", 1, replay::kNamesFormed), true);
    capture->ReplayRequestPost(ReplayBlock("third", 3, replay::kNamesFormed), true);
    EXPECT_EQ(capture->ReplayState(), C::kReplayPending);
    EXPECT_STREQ(capture->ReplayControl()->name, "first");
    capture->ReplayEventPost(C::kReplayEvFrameReplayed);
    EXPECT_EQ(capture->ReplayState(), C::kReplayReplaying);
    EXPECT_STREQ(capture->ReplayControl()->name, "third");
    EXPECT_EQ(capture->ReplayControl()->frameCount, 3u);
    EXPECT_TRUE(capture->ReplayControl()->acknowledgeLater);

    capture->ReplayEventPost(C::kReplayEvStop);
    EXPECT_EQ(capture->ReplayState(), C::kReplayIdle);
    capture->ReplayEventPost(C::kReplayEvFrameReplayed);
    EXPECT_EQ(capture->ReplayState(), C::kReplayIdle) << "a stray frame end is ignored";

    // Host buffers without the buffers: no replay, and the machine does not wait for a frame.
    capture->ReplayRequestPost(ReplayBlock("buffers", 1, replay::kHostBuffers), false);
    EXPECT_EQ(capture->ReplayState(), C::kReplayIdle);
    EXPECT_EQ(capture->ReplayControl()->frameCount, 0u);

    // A request of no frames ends the replays, alone or behind a running one, and the machine
    // takes the next request.
    capture->ReplayRequestPost(ReplayBlock("none", 0, replay::kNamesFormed), false);
    EXPECT_EQ(capture->ReplayState(), C::kReplayIdle);
    capture->ReplayRequestPost(ReplayBlock("first", 2, replay::kNamesFormed), false);
    capture->ReplayRequestPost(ReplayBlock("none", 0, replay::kNamesFormed), false);
    capture->ReplayEventPost(C::kReplayEvFrameReplayed);
    EXPECT_EQ(capture->ReplayState(), C::kReplayIdle);
    EXPECT_EQ(capture->ReplayControl()->frameCount, 0u);
    capture->ReplayRequestPost(ReplayBlock("second", 1, replay::kNamesFormed), false);
    EXPECT_EQ(capture->ReplayState(), C::kReplayReplaying);
    EXPECT_STREQ(capture->ReplayControl()->name, "second");
    capture->ReplayEventPost(C::kReplayEvStop);
}

TEST_P(CaptureStream, APropertyAsksTheReplayForTenFramesOfTheHostsRecording) {
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write);
        EXPECT_EQ(capture->PropertyAccess(0x053E, 7, write), 0u);
        EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayReplaying);
        const replay::sReplayControl& control = *capture->ReplayControl();
        EXPECT_STREQ(control.name, "/VuzUde");
        EXPECT_EQ(control.frameCount, 10u);
        EXPECT_FALSE(control.loopBack);
        EXPECT_EQ(control.inputOption, replay::kNamesFormed);
        EXPECT_TRUE(control.acknowledgeLater);
        capture->ReplayEventPost(CImageCaptureCore::kReplayEvStop);
    }
}

// A recorded frame that the host hands over in two buffers: its raw image (a pattern that no
// sensor gives) and its host metadata block, whose section 0 describes the image.
class ReplayedFrame {
public:
    static constexpr uint32_t kFrameRate = 60 * 256;  // paced 16 ms apart

    // A frame of a bracket, when `bracketIndex` is not negative, carries its index in its exposure
    // section. With `projectorByte`, the recording has a projector section of that byte.
    explicit ReplayedFrame(isp::testing::IspBench& bench, bool secondExposure = false,
                           int bracketIndex = -1, uint8_t projectorByte = 0) {
        const size_t rawSize[] = {size_t{kStride} * kHeight};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, align);
        raws = std::make_unique<CBufferPoolStatic>("ReplayRaw", nullptr, bench.TestMemory(length),
                                                   length, 1, 1, rawSize, align, nullptr);
        layout.Init({});
        if (secondExposure)
            layout.Enable(static_cast<size_t>(eCISPMetaDataField::SIFR), true);
        if (bracketIndex >= 0)
            layout.Enable(static_cast<size_t>(eCISPMetaDataField::AE), true);
        if (projectorByte)
            layout.Enable(static_cast<size_t>(eCISPMetaDataField::Projector), true);
        const size_t metaSize[] = {layout.TotalSize()};
        const size_t metaAlign[] = {0};
        metas = std::make_unique<CBufferPoolStatic>("ReplayMeta", nullptr, 1, 1, metaSize,
                                                    metaAlign, nullptr);
        raw = raws->Get(kfx::os::kNoWait);
        meta = metas->Get(kfx::os::kNoWait);
        auto* pixels = static_cast<uint8_t*>(raw->PlaneAddress(0));
        for (size_t y = 0; y < kHeight; y++)
            for (size_t x = 0; x < kStride; x++)
                pixels[y * kStride + x] = Byte(x, y);
        raw->PayloadSet(0, static_cast<uint32_t>(rawSize[0]));
        const std::span<uint8_t> block(static_cast<uint8_t*>(meta->PlaneAddress(0)),
                                       meta->PlaneSize(0));
        std::fill(block.begin(), block.end(), uint8_t{0});
        layout.HeaderWrite(block, true);
        uint8_t* input = block.data() + layout.Offset(0);
        const auto put = [input](size_t at, auto value) {
            std::memcpy(input + at, &value, sizeof value);
        };
        put(26, kHeight);
        put(94, static_cast<uint16_t>(kStride));
        put(68, static_cast<uint16_t>(eFEPixelFormat::Raw16));
        put(48, kFrameRate);
        if (secondExposure) {
            const uint16_t present = 1;
            std::memcpy(block.data() + layout.Offset(static_cast<size_t>(eCISPMetaDataField::SIFR)),
                        &present, sizeof present);
        }
        if (bracketIndex >= 0) {
            uint8_t* ae = block.data() + layout.Offset(static_cast<size_t>(eCISPMetaDataField::AE));
            ae[12] = 1;  // a bracket runs
            ae[13] = static_cast<uint8_t>(bracketIndex);
        }
        if (projectorByte)
            std::memset(
                block.data() + layout.Offset(static_cast<size_t>(eCISPMetaDataField::Projector)),
                projectorByte, sizeof(sCIspMetaDataSharedProjector));
        meta->PayloadSet(0, static_cast<uint32_t>(block.size()));
    }
    static uint8_t Byte(size_t x, size_t y) { return static_cast<uint8_t>(x * 7 + y * 13 + 5); }
    static std::vector<uint8_t> Line(size_t y, size_t bytes) {
        std::vector<uint8_t> line(bytes);
        for (size_t x = 0; x < bytes; x++)
            line[x] = Byte(x, y);
        return line;
    }
    bool AllBack() const { return raws->BufferInPoolGet() == 1 && metas->BufferInPoolGet() == 1; }

    CHostMetaSections layout;
    std::unique_ptr<CBufferPoolStatic> raws;
    std::unique_ptr<CBufferPoolStatic> metas;
    CBuffer* raw = nullptr;
    CBuffer* meta = nullptr;
};

TEST_P(CaptureStream, AReplayedFrameIsReadByTheDmaInputAndLeavesAsTheFramesRawImage) {
    // Replay talks to no sensor: none of its frames reach the interface.
    link.reset();
    CBandwidthTunables tunables;
    ReplayedFrame recorded(*this);
    ASSERT_EQ(
        capture->Replay(0, "", 2, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        recorded.raw, recorded.meta),
        0);
    ASSERT_EQ(StartStreaming(), 0);
    Wait(50);
    EXPECT_TRUE(front->reads(2).empty()) << "nothing is read before the start after streaming";
    EXPECT_TRUE(sink->frames.empty());
    capture->PostStreamingStart(0);
    Wait(100);

    // Channel 0 replays through input DMA 2, and the image passes through sensor interface 0
    // into the frame's raw buffer.
    ASSERT_EQ(front->reads(2).size(), 2u);
    const auto& read = front->reads(2)[0];
    EXPECT_EQ(read.width, kWidth);
    EXPECT_EQ(read.height, kHeight);
    ASSERT_EQ(read.bytes.size(), size_t{kStride} * kHeight);
    EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.begin() + kStride,
                           static_cast<const uint8_t*>(recorded.raw->PlaneAddress(0))));
    ASSERT_EQ(sink->frames.size(), 2u) << "both frames of the request, then nothing";
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink->frames[i].head, ReplayedFrame::Line(0, 64));
        EXPECT_EQ(sink->frames[i].line1, ReplayedFrame::Line(1, 64));
        EXPECT_EQ(sink->frames[i].number, i);
        EXPECT_EQ(sink->frames[i].replayIndex, i);
    }
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    EXPECT_TRUE(recorded.AllBack()) << "the host's buffers go back after the last frame";
    // The frames are read with the front end's bandwidth and latency limits lifted.
    for (const uint64_t overrides : {uint64_t{0x2'2BAE'5400}, uint64_t{0x2'2BAE'5500}})
        EXPECT_EQ(bus.Read(overrides, 4), 0x807F'807Fu) << std::hex << overrides;
    // A replayed frame's go leaves the bandwidth alone: its raw buffer's request sets it.
    EXPECT_EQ(isp->bank(0).Get(CBandwidthTunables::kRegister) & 0x7F7F,
              CBandwidthTunables::kProgrammed);

    // While streaming, a request is answered once its last frame has been replayed.
    CBuffer* raw = recorded.raws->Get(kfx::os::kNoWait);
    CBuffer* meta = recorded.metas->Get(kfx::os::kNoWait);
    raw->PayloadSet(0, raw->PlaneSize(0));
    meta->PayloadSet(0, meta->PlaneSize(0));
    ASSERT_EQ(capture->Replay(0, "", 1, false,
                              static_cast<eReplayInputOption>(replay::kHostBuffers), "", raw, meta),
              0);
    EXPECT_EQ(sink->frames.size(), 3u);
    EXPECT_TRUE(recorded.AllBack());
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The projector's section is the live stream's: a replayed frame keeps the section it was
// recorded with, whatever the projector is set to.
TEST_P(CaptureStream, AReplayedFrameKeepsTheProjectorSectionItWasRecordedWith) {
    if (GetParam())
        GTEST_SKIP() << "the projector is the channel's own, not the wrapper's";
    link.reset();
    ShrikeOnItsBus projector;
    ASSERT_NE(projector.Driver(), nullptr);
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, projector.shrike.get()), 0);
    auto* own = static_cast<CCountingCapture*>(capture);
    own->ProjectorCreate();
    ASSERT_NE(own->ProjectorControl(), nullptr);
    ProjectorSectionOn();
    sink->keepHostBlocks = true;

    CBandwidthTunables tunables;
    ReplayedFrame recorded(*this, false, -1, 0x5a);
    ASSERT_EQ(
        capture->Replay(0, "", 2, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        recorded.raw, recorded.meta),
        0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    Wait(100);
    ASSERT_EQ(sink->frames.size(), 2u);
    for (const auto& f : sink->frames) {
        SCOPED_TRACE(f.number);
        const auto* section =
            HostSectionGet<sCIspMetaDataSharedProjector>(std::span<const uint8_t>(f.hostBlock));
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->header, 0x5a5a);
        EXPECT_EQ(section->errorWord1, 0x5a5a5a5au) << "the frame's end writes no errors into it";
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    own->ProjectorDelete();
    ASSERT_EQ(capture->AttachDevice(kDeviceStrobe, nullptr), 0);
    ExpectAllBuffersBack();
}

// A recording that holds fewer lines than the DMA input reads (the mode's height at the recorded
// stride), or lines shorter than the mode's, is not replayed: nothing is read past its end, no
// frame goes out, the request is answered -1 and the host's buffers go back.
TEST_P(CaptureStream, AReplayShorterThanTheFramesLinesIsRefusedBeforeItsDmaReads) {
    link.reset();
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    const struct {
        uint32_t held;
        uint16_t stride;
    } cases[] = {{kStride * (kHeight / 2), kStride}, {kStride * kHeight, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stride);
        kfx::testing::LoggedLines errors(kfx::testing::LoggedLines::kErrors);
        ReplayedFrame recorded(*this);
        recorded.raw->PayloadSet(0, c.held);
        auto* block = static_cast<uint8_t*>(recorded.meta->PlaneAddress(0));
        std::memcpy(block + recorded.layout.Offset(0) + 94, &c.stride, sizeof c.stride);
        EXPECT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            -1);
        Wait(50);
        EXPECT_TRUE(front->reads(2).empty());
        EXPECT_TRUE(sink->frames.empty());
        EXPECT_NE(errors.Text().find("its image holds"), std::string::npos) << errors.Text();
        EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
        EXPECT_TRUE(recorded.AllBack());
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A replayed frame keeps the range gain that its block recorded, even while the live stream
// measures its black level every frame.
TEST_P(CaptureStream, AReplayedFrameKeepsTheRangeGainItWasRecordedWith) {
    link.reset();
    constexpr uint16_t kRecorded = 0x2345;
    ReplayedFrame recorded(*this);
    uint8_t* block = static_cast<uint8_t*>(recorded.meta->PlaneAddress(0));
    std::memcpy(
        block + recorded.layout.Offset(static_cast<size_t>(eCISPMetaDataField::RawProc)) + 216,
        &kRecorded, sizeof kRecorded);
    ASSERT_EQ(capture->DynamicBLCEnable(0, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    ASSERT_EQ(
        capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        recorded.raw, recorded.meta),
        0);
    Wait(50);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames.back().blcNormGain, kRecorded);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The second exposure's raw image goes to the vision resize only on a frame that has one, and
// only once the host asked for it.
TEST_P(CaptureStream, TheVisionResizeTakesTheSecondExposureWhenTheHostAsks) {
    link.reset();
    struct Case {
        bool secondExposure, asked, expected;
    };
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, true, false}};
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondExposure << c.asked);
        ReplayedFrame recorded(*this, c.secondExposure);
        ASSERT_EQ(capture->VHDREnable(0, c.asked), 0);
        const size_t before = sink->frames.size();
        ASSERT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            0);
        Wait(50);
        ASSERT_EQ(sink->frames.size(), before + 1);
        EXPECT_EQ(sink->frames.back().vhdr, c.expected);
        // These raw buffers hold one exposure of the full region: a view of a second one
        // behind it would leave the buffer, so none is lent.
        EXPECT_EQ(sink->frames.back().secondOffset, -1);
        ASSERT_TRUE(recorded.AllBack());
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// While the replay asks for it, a replayed frame's host block outlives the frame until the next
// exposure result is written into it; then it goes back to its pool.
TEST_P(CaptureStream, AHeldReplayBlockTakesTheNextExposureAndGoesBack) {
    link.reset();
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    const auto replayOne = [this](ReplayedFrame& recorded) {
        const size_t before = sink->frames.size();
        ASSERT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            0);
        Wait(50);
        ASSERT_EQ(sink->frames.size(), before + 1);
    };
    ReplayedFrame plain(*this);
    replayOne(plain);
    const size_t level = hostPool->BufferInPoolGet();

    ASSERT_EQ(capture->PropertyWrite(0, 0x053F, 1), 0);
    ReplayedFrame held(*this);
    replayOne(held);
    EXPECT_EQ(hostPool->BufferInPoolGet(), level - 1) << "the frame's block waits for its exposure";
    const CBuffer* block = sink->frames.back().hostBuffer;
    ASSERT_NE(block, nullptr);

    ExposureSend(3000, 1024, eAESequenceType::Regular, 512);
    Wait(20);
    EXPECT_EQ(hostPool->BufferInPoolGet(), level) << "written, the block goes back";
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(block->PlaneAddress(0)),
                                         block->PlaneSize(0));
    const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(bytes);
    ASSERT_NE(ae, nullptr);
    EXPECT_NEAR(static_cast<double>(ae->replayExposureUs), 3000.0, 30.0);
    EXPECT_EQ(ae->replayAnalogGain, 1024);
    EXPECT_EQ(ae->replayDigitalGain, 256) << "the ISP's gain went to the sensor";
    EXPECT_EQ(ae->replaySensorDigitalGain, 512);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The host's capture frame properties give each frame of a replayed bracket its white-balance
// reflow pair (the still takes its own frame's white balance, and waits for it); other frames ask
// for none. The frame at the count ends them: after it only a frame with index 0 takes its entry.
TEST_P(CaptureStream, AReplayedBracketFrameTakesItsReflowFromTheHostsFrameProperties) {
    link.reset();
    uint8_t properties[] = {0, 0};
    uint16_t reflow[] = {0x0101, 0x0001};  // the first waits for its white balance
    ASSERT_EQ(capture->UBCaptureFramePropertySet(
                  0, properties, reinterpret_cast<sAWBReflowParam*>(reflow), std::size(reflow)),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    const struct {
        int index;
        bool reflow, pending;
    } cases[] = {{0, true, true},   {1, true, false}, {-1, false, false},
                 {2, false, false}, {0, true, true},  {1, false, false}};
    ReplayedFrame bracket(*this, false, 0), plain(*this);
    uint8_t* const bracketIndex =
        static_cast<uint8_t*>(bracket.meta->PlaneAddress(0)) +
        bracket.layout.Offset(static_cast<size_t>(eCISPMetaDataField::AE)) + 13;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ReplayedFrame& recorded = c.index < 0 ? plain : bracket;
        if (c.index >= 0)
            *bracketIndex = static_cast<uint8_t>(c.index);
        const size_t before = sink->frames.size();
        ASSERT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            0);
        Wait(50);
        ASSERT_EQ(sink->frames.size(), before + 1);
        EXPECT_EQ(sink->frames.back().awbReflow, c.reflow);
        EXPECT_EQ(sink->frames.back().awbReflowPending, c.pending);
        ASSERT_TRUE(recorded.AllBack());
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A replayed frame keeps the route word it was recorded with, but goes out with the frame type
// (bits 24 to 27) of the channel that replays it: a camera on its own is in no group.
TEST_P(CaptureStream, AReplayedFrameTakesTheChannelsFrameTypeWhenItIsSent) {
    link.reset();
    ReplayedFrame recorded(*this);
    uint8_t* input =
        static_cast<uint8_t*>(recorded.meta->PlaneAddress(0)) + recorded.layout.Offset(0);
    const uint32_t recordedWord = 3u << 24 | 0x123;  // a group of three, tag 0x123
    std::memcpy(input + 504, &recordedWord, sizeof recordedWord);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    ASSERT_EQ(
        capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        recorded.raw, recorded.meta),
        0);
    Wait(50);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0].syncWord, 0x123u);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(recorded.AllBack());
    ExpectAllBuffersBack();
}

// A replayed frame with its second exposure and no HR lends that exposure, behind the first in its
// raw buffer, when its bracket entry wants the second exposure; otherwise it lends none.
TEST_P(CaptureStream, AReplayedBracketFrameLendsItsSecondExposureWhenItsBracketWantsIt) {
    link.reset();
    RawPoolReplace(size_t{kStride} * kHeight * 2, 1);
    ReplayedFrame recorded(*this, true, 0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    for (const uint8_t wanted : {uint8_t{2}, uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(int{wanted});
        uint8_t properties[] = {wanted};
        uint16_t reflow[] = {0};
        ASSERT_EQ(capture->UBCaptureFramePropertySet(0, properties,
                                                     reinterpret_cast<sAWBReflowParam*>(reflow), 1),
                  0);
        const size_t before = sink->frames.size();
        ASSERT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            0);
        Wait(50);
        ASSERT_EQ(sink->frames.size(), before + 1);
        const CSink::sFrame& f = sink->frames.back();
        EXPECT_FALSE(f.hrOn);
        if (wanted) {
            EXPECT_EQ(f.secondOffset, int64_t{f.sensorRegion.height} * kStride);
            EXPECT_EQ(f.secondSize, uint32_t{f.sensorRegion.height} * kStride);
        } else {
            EXPECT_EQ(f.secondOffset, -1);
        }
        ASSERT_TRUE(recorded.AllBack());
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A replayed frame is converted with what the channel was last told: the flash request gives a
// lit frame its value and type, a zoom update that waits for synchronised frames takes the
// frame's sensor region from its block, and the host's override drops its second exposure.
TEST_P(CaptureStream, AReplayedFrameTakesTheLastFlashZoomAndSecondExposureOverride) {
    link.reset();
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    sCICFlashParam flash{};
    flash.flashType = 3;
    flash.flashValue = 77;
    ASSERT_EQ(capture->DoFlash(0, &flash), 0);
    sZoomParam zoom{};
    zoom.synchronisedZoom = true;
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    ASSERT_EQ(capture->VHDREnable(0, true), 0);
    const struct {
        uint32_t override;
        bool secondExposure;
    } cases[] = {{0, true}, {0x80000000u, false}, {0xC0000000u, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override);
        ASSERT_EQ(capture->PropertyWrite(0, 0x0573, c.override), 0);
        ReplayedFrame recorded(*this, true);
        uint8_t* input =
            static_cast<uint8_t*>(recorded.meta->PlaneAddress(0)) + recorded.layout.Offset(0);
        input[42] = 1;  // the strobe fired
        const uint16_t region[4] = {16, 8, 320, 240};
        std::memcpy(input + 508, region, sizeof(region));
        const size_t before = sink->frames.size();
        ASSERT_EQ(
            capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers),
                            "", recorded.raw, recorded.meta),
            0);
        Wait(50);
        ASSERT_EQ(sink->frames.size(), before + 1);
        const auto& f = sink->frames.back();
        EXPECT_EQ(f.flash.flashValue, 77u);
        EXPECT_EQ(f.flash.flashType, 3u);
        EXPECT_EQ(f.sensorRegion.x, 16);
        EXPECT_EQ(f.sensorRegion.height, 240);
        EXPECT_EQ(f.vhdr, c.secondExposure);
        ASSERT_TRUE(recorded.AllBack());
    }
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, ALoopingReplayCopiedIntoTheRawBufferRunsUntilTheStop) {
    link.reset();
    ReplayedFrame recorded(*this);
    ASSERT_EQ(capture->ReplaySifDMAEn(0, false), 0);
    ASSERT_EQ(capture->Replay(0, "", 3, true, static_cast<eReplayInputOption>(replay::kHostBuffers),
                              "", recorded.raw, recorded.meta),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    Wait(150);
    ASSERT_GE(sink->frames.size(), 5u);
    // The raw buffer holds what the filter copied; the DMA input still feeds the front end.
    EXPECT_EQ(sink->frames[4].head, ReplayedFrame::Line(0, 64));
    EXPECT_EQ(sink->frames[4].line1, ReplayedFrame::Line(1, 64));
    EXPECT_GE(front->reads(2).size(), sink->frames.size());
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(sink->frames[i].replayIndex, i % 3) << "the indices wrap at the count";
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayReplaying);
    // A request while a loop runs is discarded: its buffers go back at once, and its sender
    // hears -1, none of its frames coming.
    ReplayedFrame another(*this);
    EXPECT_EQ(
        capture->Replay(0, "", 1, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        another.raw, another.meta),
        -1);
    EXPECT_TRUE(another.AllBack());
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    EXPECT_EQ(capture->StreamingState(), kICStreamStopped);
    EXPECT_TRUE(recorded.AllBack()) << "the stop gives the host's buffers back";
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream, AReplayWhoseFilesCannotBeReadEndsWithoutAFrame) {
    link.reset();
    // No file service answers here: the frame's metadata and image cannot be read.
    ASSERT_EQ(capture->Replay(0, "missing", 1, false, static_cast<eReplayInputOption>(0), nullptr,
                              nullptr, nullptr),
              0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    Wait(100);
    EXPECT_TRUE(sink->frames.empty()) << "no unwritten frame is sent";
    EXPECT_TRUE(front->reads(2).empty()) << "the DMA input never started";
    EXPECT_EQ(capture->ReplayState(), CImageCaptureCore::kReplayIdle);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

TEST_P(CaptureStream,
       ARawFrameFromTheHostGoesDownThePipelineWithItsBlockAsTheRecordAndTheToneTable) {
    link.reset();
    ReplayedFrame recorded(*this);
    auto* input = new CPipe("RawIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 3, input), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Reprocess, true), 0);
    // A tone-mapping table held before the frame goes out with it, once.
    const size_t toneSize[] = {CImageCaptureCore::kLtmCounterByte + 4};
    const size_t toneAlign[] = {0};
    CBufferPoolStatic tones("Tones", nullptr, 1, 1, toneSize, toneAlign, nullptr);
    CPipe toneIn("LtmIn", nullptr, 4), toneOut("LtmOut", nullptr, 4);
    CObject reader("Reader", nullptr);
    toneOut.AttachFilter(&reader);
    ASSERT_EQ(capture->BindInput(0, 0, 5, &toneIn), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputToneMapping, &toneOut), 0);
    // So does the shading table held before it, in its slot.
    const size_t shadingSize[] = {CImageCaptureCore::kLscCounterByte + 64};
    CBufferPoolStatic shadings("Shadings", nullptr, 1, 1, shadingSize, toneAlign, nullptr);
    CPipe shadingIn("LscIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 4, &shadingIn), 0);
    // And the white balance's settings, which come as its second buffer.
    CBufferPoolStatic settings("Settings", nullptr, 2, 1, toneSize, toneAlign, nullptr);
    CPipe whiteBalanceIn("AwbIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 2, &whiteBalanceIn), 0);
    ASSERT_EQ(StartStreaming(), 0);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    CBuffer* shading = shadings.Get(kfx::os::kNoWait);
    ASSERT_NE(shading, nullptr);
    std::memset(shading->PlaneAddress(0), 0, shadingSize[0]);
    message.body.list.buffers[0] = shading;
    ASSERT_EQ(shadingIn.Post(&message, kfx::os::kWaitForever), 0);
    shading->Release();
    CBuffer* noResult = settings.Get(kfx::os::kNoWait);  // too short for a white balance
    CBuffer* setting = settings.Get(kfx::os::kNoWait);
    ASSERT_NE(setting, nullptr);
    message.body.list.count = 2;
    message.body.list.buffers[0] = noResult;
    message.body.list.buffers[1] = setting;
    ASSERT_EQ(whiteBalanceIn.Post(&message, kfx::os::kWaitForever), 0);
    noResult->Release();
    setting->Release();
    message.body.list.count = 1;
    CBuffer* tone = tones.Get(kfx::os::kNoWait);
    ASSERT_NE(tone, nullptr);
    message.body.list.buffers[0] = tone;
    ASSERT_EQ(toneIn.Post(&message, kfx::os::kWaitForever), 0);
    tone->Release();
    Wait(5);
    message.body.list.count = 2;
    message.body.list.buffers[0] = recorded.raw;
    message.body.list.buffers[1] = recorded.meta;
    ASSERT_EQ(input->Post(&message, kfx::os::kWaitForever), 0);
    recorded.raw->Release();  // the pipe holds its own references
    recorded.meta->Release();
    Wait(20);
    ASSERT_EQ(sink->frames.size(), 1u);
    EXPECT_EQ(sink->frames[0].head, ReplayedFrame::Line(0, 64)) << "the host's own raw image";
    EXPECT_EQ(sink->frames[0].host.version, kHostMetaDataVersion);
    EXPECT_TRUE(front->reads(2).empty()) << "the frame is not read by the capture filter";
    EXPECT_EQ(sink->frames[0].shadingTable, shading);
    EXPECT_EQ(sink->frames[0].secondHostBuffer, setting);
    kfxMsg taken{};
    ASSERT_EQ(toneOut.Pend(&taken, kfx::os::kNoWait), 0) << "the held table goes on";
    EXPECT_EQ(taken.body.list.count, 1u);
    EXPECT_EQ(taken.body.list.buffers[0], tone);
    taken.body.list.buffers[0]->Release();
    EXPECT_NE(toneOut.Pend(&taken, kfx::os::kNoWait), 0) << "once";
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(recorded.AllBack());
    EXPECT_EQ(tones.BufferInPoolGet(), 1u) << "the filter keeps no reference to it";
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->BindInput(0, 0, 3, nullptr), 0);
    ASSERT_EQ(capture->BindInput(0, 0, 5, nullptr), 0);
    ASSERT_EQ(capture->BindInput(0, 0, 4, nullptr), 0);
    ASSERT_EQ(capture->BindInput(0, 0, 2, nullptr), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputToneMapping, nullptr), 0);
    delete input;
}

// A raw frame whose host block lacks its frame's description (section 0) describes no frame: it
// is refused, its buffers go back at once, and the next block is processed. A block without its
// colour section (8) is still taken.
TEST_P(CaptureStream, ARawFrameWhoseBlockLacksItsFrameSectionIsRefused) {
    link.reset();
    auto* input = new CPipe("RawIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 3, input), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Reprocess, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    const auto send = [&](ReplayedFrame& recorded) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 2;
        message.body.list.buffers[0] = recorded.raw;
        message.body.list.buffers[1] = recorded.meta;
        ASSERT_EQ(input->Post(&message, kfx::os::kWaitForever), 0);
        recorded.raw->Release();
        recorded.meta->Release();
        Wait(20);
    };
    // The host's buffers live until the stop: the filter may hold a frame's block until then.
    std::vector<std::unique_ptr<ReplayedFrame>> sent;
    for (const auto& [section, taken] : {std::pair{eCISPMetaDataField::Input, false},
                                         std::pair{eCISPMetaDataField::Color, true}}) {
        SCOPED_TRACE(static_cast<int>(section));
        ReplayedFrame& recorded = *sent.emplace_back(std::make_unique<ReplayedFrame>(*this));
        // The block is laid out without the section: neither its place nor its bytes.
        auto* block = static_cast<uint8_t*>(recorded.meta->PlaneAddress(0));
        const size_t n = static_cast<size_t>(section);
        std::memset(block + recorded.layout.Offset(n), 0, kHostSections[n].size);
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(block);
        header->sectionOffset[n] = 0;
        const size_t before = sink->frames.size();
        send(recorded);
        EXPECT_EQ(sink->frames.size(), before + (taken ? 1 : 0));
        if (!taken)
            EXPECT_TRUE(recorded.AllBack());
    }
    ReplayedFrame whole(*this);
    send(whole);
    ASSERT_EQ(sink->frames.size(), 2u);
    EXPECT_EQ(sink->frames[1].head, ReplayedFrame::Line(0, 64));
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_TRUE(whole.AllBack());
    for (const auto& recorded : sent)
        EXPECT_TRUE(recorded->AllBack());
    ExpectAllBuffersBack();
    ASSERT_EQ(capture->BindInput(0, 0, 3, nullptr), 0);
    delete input;
}

// A frame applies the pending shading table and sends it to the shading filter with the frame's
// record; the tone-mapping table goes on once.
TEST_P(CaptureStream, TheShadingAndToneTablesGoOnWithTheFramesThatApplyThem) {
    const size_t size[] = {CImageCaptureCore::kLscCounterByte + 64};
    const size_t align[] = {0};
    CBufferPoolStatic tables("Tables", nullptr, 3, 1, size, align, nullptr);
    const auto table = [&](uint32_t counter, size_t byte) {
        CBuffer* buffer = tables.Get(kfx::os::kNoWait);
        std::memset(buffer->PlaneAddress(0), 0, size[0]);
        std::memcpy(static_cast<uint8_t*>(buffer->PlaneAddress(0)) + byte, &counter,
                    sizeof counter);
        return buffer;
    };
    CPipe shading("LscIn", nullptr, 4), tone("LtmIn", nullptr, 4);
    CPipe shadingOut("LscOut", nullptr, 8), toneOut("LtmOut", nullptr, 8);
    // The test reads the two outputs itself.
    CObject reader("Reader", nullptr);
    shadingOut.AttachFilter(&reader);
    toneOut.AttachFilter(&reader);
    ASSERT_EQ(capture->BindInput(0, 0, 4, &shading), 0);
    ASSERT_EQ(capture->BindInput(0, 0, 5, &tone), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensShading, &shadingOut), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputToneMapping, &toneOut), 0);
    const auto post = [](CPipe& pipe, CBuffer* buffer) {
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = buffer ? 1 : 0;
        message.body.list.buffers[0] = buffer;
        ASSERT_EQ(pipe.Post(&message, kfx::os::kWaitForever), 0);
        if (buffer)
            buffer->Release();  // the pipe holds its own reference
    };
    // What reached a consumer: each message's buffers, given back.
    struct sTaken {
        size_t messages = 0;
        uint32_t counter = 0;  // of the last message's table
        bool withRecord = true;
    };
    const auto take = [](CPipe& pipe, size_t tableSlot, size_t counterByte) {
        sTaken t;
        kfxMsg m{};
        while (pipe.Pend(&m, kfx::os::kNoWait) == 0) {
            t.messages++;
            const CBuffer* tbl = m.body.list.buffers[tableSlot];
            const auto* bytes = static_cast<const uint8_t*>(tbl->PlaneAddress(0));
            std::memcpy(&t.counter, bytes + counterByte, 4);
            t.withRecord = t.withRecord && (tableSlot == 0 || m.body.list.buffers[0]);
            for (size_t i = 0; i < m.BufferSlots(); i++)
                if (m.body.list.buffers[i])
                    m.body.list.buffers[i]->Release();
        }
        return t;
    };
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    // The shading table carries the ambient-light and modulation state it was made with.
    CBuffer* shadingTable = table(7, CImageCaptureCore::kLscCounterByte);
    sLSCState state{};
    state.alsEnabled = 1;
    state.cct = 5000;
    state.modulationEnabled = 1;
    state.brightness = 0x10123;
    state.weight = 200;
    state.modulationSuspended = 1;
    state.als2History[3] = -7;
    state.als2Ages[15] = 9;
    state.alsMethod = 2;
    state.bSplitting = 1;
    state.normSelect = 3;
    std::memcpy(
        static_cast<uint8_t*>(shadingTable->PlaneAddress(0)) + offsetof(sLensShadingMeta, state),
        &state, sizeof state);
    // The gains its normalised profiles leave out: the adjusted profile's, the base profile's.
    const auto divisors = [](CBuffer* t, uint32_t adjusted, uint32_t base) {
        auto* bytes = static_cast<uint8_t*>(t->PlaneAddress(0));
        std::memcpy(bytes + CImageCaptureCore::kLscAdjustedDivisorByte, &adjusted, 4);
        std::memcpy(bytes + CImageCaptureCore::kLscBaseDivisorByte, &base, 4);
    };
    divisors(shadingTable, 9011, 8600);
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().shadingTable, nullptr) << "no table held yet";
    EXPECT_EQ(sink->frames.back().shadingGains[0], 8192u);
    EXPECT_EQ(sink->frames.back().shadingGains[1], 8192u);
    post(shading, shadingTable);
    post(tone, table(9, CImageCaptureCore::kLtmCounterByte));
    Wait(20);
    EXPECT_EQ(capture->LscCounter(), 7u);
    EXPECT_EQ(capture->LtmCounter(), 9u);
    EXPECT_FALSE(capture->LscPending()) << "a frame applied it";
    const sTaken toneSent = take(toneOut, 0, CImageCaptureCore::kLtmCounterByte);
    EXPECT_EQ(toneSent.messages, 1u) << "the tone table goes on once";
    EXPECT_EQ(toneSent.counter, 9u);
    const sTaken shadingSent = take(shadingOut, 1, CImageCaptureCore::kLscCounterByte);
    EXPECT_EQ(shadingSent.messages, 1u) << "sent when applied, not again while it holds";
    EXPECT_EQ(shadingSent.counter, 7u);
    EXPECT_TRUE(shadingSent.withRecord);
    EXPECT_EQ(tables.BufferInPoolGet(), 2u) << "the tone table went on, the shading one applies";
    // Every frame's host block shows the held table's state.
    const size_t before = sink->frames.size();
    Frames(2);
    ASSERT_GT(sink->frames.size(), before);
    const sCIspMetaDataSharedAWB& awb = sink->frames.back().awb;
    EXPECT_EQ(awb.alsEnabled, 1u);
    EXPECT_EQ(awb.alsCct, 5000u);
    EXPECT_EQ(awb.modulationEnabled, 1u);
    EXPECT_EQ(awb.modulationBrightness, 0x0123u) << "its low 16 bits";
    EXPECT_EQ(awb.modulationWeight, 200u);
    EXPECT_EQ(awb.modulationSuspended, 1u);
    EXPECT_EQ(static_cast<int16_t>(awb.als2State[0][3]), -7);
    EXPECT_EQ(awb.als2State[1][15], 9u);
    EXPECT_EQ(awb.alsMethod, 2u);
    EXPECT_EQ(awb.lscSplitting, 1u);
    EXPECT_EQ(awb.lscNormSelect, 3u);
    // Each frame goes out with the table it was taken with and the gains that table leaves out.
    EXPECT_EQ(sink->frames.back().shadingTable, shadingTable);
    EXPECT_EQ(sink->frames.back().shadingGains[0], 9011u);
    EXPECT_EQ(sink->frames.back().shadingGains[1], 8600u);

    // A newer shading table waits while no frame's slot applies it: frames still go out with the
    // applied one. Then it takes the applied one's place, which goes back; a message without a
    // table applies the held one again.
    CImageCaptureCore::SlotRunsSet([](uint32_t, size_t, uint32_t, float) { return false; });
    CBuffer* newer = table(8, CImageCaptureCore::kLscCounterByte);
    divisors(newer, 8192, 8192);
    post(shading, newer);
    Wait(20);
    const size_t waiting = sink->frames.size();
    Frames(2);
    EXPECT_TRUE(capture->LscPending());
    ASSERT_GT(sink->frames.size(), waiting);
    EXPECT_EQ(sink->frames.back().shadingTable, shadingTable) << "the applied one";
    EXPECT_EQ(sink->frames.back().shadingGains[0], 8192u) << "the held table's gains";
    CImageCaptureCore::SlotRunsSet(nullptr);
    Wait(20);
    EXPECT_FALSE(capture->LscPending());
    EXPECT_EQ(sink->frames.back().shadingTable, newer);
    EXPECT_EQ(capture->LscCounter(), 8u);
    EXPECT_EQ(take(shadingOut, 1, CImageCaptureCore::kLscCounterByte).counter, 8u);
    EXPECT_EQ(tables.BufferInPoolGet(), 2u);
    post(shading, nullptr);
    Wait(20);
    EXPECT_EQ(take(shadingOut, 1, CImageCaptureCore::kLscCounterByte).messages, 1u);

    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    take(shadingOut, 1, CImageCaptureCore::kLscCounterByte);
    EXPECT_EQ(tables.BufferInPoolGet(), 3u) << "the stop gives the tables back";
    EXPECT_FALSE(capture->LscPending());
    for (size_t pin : {4, 5})
        ASSERT_EQ(capture->BindInput(0, 0, pin, nullptr), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensShading, nullptr), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputToneMapping, nullptr), 0);
    ExpectAllBuffersBack();
}

// Tuning that bins the channel's frames by two in each direction.
class CBinningTuning final : public CSensorTuningParam, public CTuningParamRegistry {
public:
    CBinningTuning() : CSensorTuningParam("BinTuning", nullptr) {
        m_ispConfig.horizontalBinShift = 1;
        m_ispConfig.verticalBinShift = 1;
    }
    CSensorTuningParam* ByChannel(size_t channel) const override {
        return channel == 0 ? const_cast<CBinningTuning*>(this) : nullptr;
    }
    // The channel keeps this tuning whatever the capture filter registers.
    int TuningParamRegister(size_t, CSensorTuningParam*) override { return 0; }
    int TuningParamUnregister(size_t) override { return 0; }
};

// The interface's own DMA (a SIF-DMA stream) is binned as every other stream is.
TEST_P(CaptureStream, TheInterfaceBinsAsTheChannelsTuningSaysOrPassesTheFrameWhole) {
    // Front-end pipe 0's binned size: width in the low 14 bits, height from bit 16.
    constexpr uint32_t kBinnedSize = 0x10000 + 0xD8;
    const auto binnedSize = [this] { return isp->bank(0).Get(kBinnedSize); };
    for (const eStreamingMode mode : {eStreamingMode::Dma, eStreamingMode::SifDma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        EXPECT_EQ(binnedSize(), kWidth | uint32_t{kHeight} << 16) << "no tuning: the whole frame";
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        {
            CBinningTuning tuning;
            ASSERT_EQ(StartStreaming(), 0);
            EXPECT_EQ(binnedSize(), kWidth / 2 | uint32_t{kHeight / 2} << 16);
            ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        }
        ExpectAllBuffersBack();
    }
}

TEST_P(CaptureStream, AStreamsStartSetsThePipesSourceSizeAndCropToTheFrame) {
    // Front-end pipe 0's source size and crop corners: x or width in the low 14 bits, y or
    // height from bit 16.
    constexpr uint32_t kSourceSize = 0x10000 + 0x04;
    constexpr uint32_t kCropFirst = 0x10000 + 0x08;
    constexpr uint32_t kCropSecond = 0x10000 + 0x0C;
    const uint32_t frame = kWidth | uint32_t{kHeight} << 16;
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_EQ(isp->bank(0).Get(kSourceSize), frame);
    EXPECT_EQ(isp->bank(0).Get(kCropFirst), 0u);
    EXPECT_EQ(isp->bank(0).Get(kCropSecond), frame);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The streaming mode is stored as the host gives it, one byte; a source still busy is reported.
TEST_P(CaptureStream, TheStreamingModeIsKeptAsAByteAndABusySourceIsReported) {
    front->HoldBusy(0, true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(capture->StreamingModeSet(0, static_cast<eStreamingMode>(9), true), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    front->HoldBusy(0, false);
    EXPECT_NE(log.find("SIF for IC00 still busy!"), std::string::npos) << log;
    eStreamingMode mode = eStreamingMode::None;
    ASSERT_EQ(capture->StreamingModeGet(0, &mode, true), 0);
    EXPECT_EQ(static_cast<int>(mode), 9);
    testing::internal::CaptureStdout();
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::SifDma, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("still busy"), std::string::npos);
}

// The board declares the front-end path that a camera's real-time traffic goes by: each frame
// claims it at the tunable manager, real-time in the stream's mode; a camera that the board gives
// no path claims nothing. The stop un-arms the sensor interface as the stream ends, and once more
// as the capture path stops only for a camera with a path.
TEST_P(CaptureStream, EachFrameClaimsItsFrontEndPathAsRealTimeTraffic) {
    struct CRecordingTunables final : TunableManager {
        CRecordingTunables() : TunableManager("Tunables", nullptr, 0, 0) {}
        void LoadTunables(uint32_t, eTunableMode) override {}
        void ConfigRTDma(uint64_t channel, bool enabled, uint32_t index, uint32_t word) override {
            calls.push_back({static_cast<uint32_t>(channel), enabled ? 1u : 0u, index, word});
        }
        std::vector<std::array<uint32_t, 4>> calls;
    } tunables;
    sVirtualChannel wiring[1]{};
    wiring[0].multiC = -1;
    CSystemConfigurator::vcList = wiring;
    CSystemConfigurator::totVCs = 1;
    struct Unwire {
        ~Unwire() {
            CSystemConfigurator::vcList = nullptr;
            CSystemConfigurator::totVCs = 0;
        }
    } unwire;
    for (const int32_t type : {kNotWired, 2}) {
        SCOPED_TRACE(type);
        wiring[0].connectivity.connectivityType = type;
        tunables.calls.clear();
        ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Dma, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        auto& counted = static_cast<CCountingCapture&>(*capture);
        const size_t unArms = counted.unArms;
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_EQ(counted.unArms - unArms, type == kNotWired ? 1u : 2u);
        if (type == kNotWired) {
            EXPECT_TRUE(tunables.calls.empty());
            continue;
        }
        ASSERT_GE(tunables.calls.size(), 3u) << "one a frame";
        for (const auto& call : tunables.calls)
            EXPECT_EQ(call, (std::array<uint32_t, 4>{0, 1, 2, 0}));
    }
    ExpectAllBuffersBack();
}

// The board wires side-band output port 1 and input port 3 to channel 0. A packet on the output
// port reaches the task with its header; one without a header is marked as missing. A frame start
// on the port starts no frame while the sensor interface carries the image, and the ports' error
// events are taken and acknowledged while the stream goes on.
TEST_P(CaptureStream, SideBandPacketsAndEventsOfTheChannelsWiredPortsReachTheTask) {
    constexpr uint32_t kOutStatus1 = 0x654 + 8 * 1;
    constexpr uint32_t kInStatus3 = 0x62C + 8 * 3;
    constexpr uint32_t kSdp1 = 0x1C16C + 0xA4 * 1;
    sVirtualChannel wiring[1]{};
    wiring[0].multiC = -1;
    wiring[0].connectivity.sidebandA = 1;
    wiring[0].connectivity.sidebandIn = 3;
    CSystemConfigurator::vcList = wiring;
    CSystemConfigurator::totVCs = 1;
    struct Unwire {
        ~Unwire() {
            CSystemConfigurator::vcList = nullptr;
            CSystemConfigurator::totVCs = 0;
        }
    } unwire;

    EXPECT_TRUE(capture->SensorSideBandBufferGet().empty()) << "the sensor sends no embedded data";
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    isp->bank(0).Set(kSdp1, 0x12345678);
    isp->bank(0).Set(kSdp1 + 4, 0x9ABCDEF0);
    isp->RaiseStatus(kOutStatus1, 0x2);
    Frames(1);
    EXPECT_EQ(capture->SdpWord(), 0x12345678'9ABCDEF0ull);
    EXPECT_TRUE(capture->DataPathFlags() & kDataPathSdpReceived);
    EXPECT_EQ(isp->bank(0).Get(kOutStatus1) & 0x2, 0u) << "acknowledged";

    isp->bank(0).Set(kSdp1, 0);
    isp->bank(0).Set(kSdp1 + 4, 0);
    isp->RaiseStatus(kOutStatus1, 0x2);
    Frames(1);
    EXPECT_EQ(capture->SdpWord(), 0u);
    EXPECT_FALSE(capture->DataPathFlags() & kDataPathSdpReceived) << "a packet without a header";

    isp->RaiseStatus(kOutStatus1, 0x1);
    Wait(1);
    isp->RaiseStatus(kOutStatus1, 0x4);
    isp->RaiseStatus(kInStatus3, 0x10);
    Wait(1);
    EXPECT_EQ(capture->OutputFrameCounter() + 1, static_cast<int32_t>(front->frames(0).size()))
        << "only the interface's frame starts count";
    EXPECT_EQ(isp->bank(0).Get(kOutStatus1), 0u);
    EXPECT_EQ(isp->bank(0).Get(kInStatus3), 0u);
    const size_t sent = sink->frames.size();
    Frames(2);
    EXPECT_GT(sink->frames.size(), sent);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The board wires side-band output port 1 to channel 0, and the sensor sends its embedded data on
// stream 1: the filter keeps a buffer for it from its set-up on.
class CaptureStreamEmbedded : public CaptureStream {
protected:
    void SetUp() override {
        wiring[0].multiC = -1;
        wiring[0].connectivity.sidebandA = 1;
        CSystemConfigurator::vcList = wiring;
        CSystemConfigurator::totVCs = 1;
        embeddedSensor = true;
        CaptureStream::SetUp();
    }
    void TearDown() override {
        CaptureStream::TearDown();
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
    }
    sVirtualChannel wiring[1]{};
};

// A side-band packet's header counts its data in 16-byte units: the sensor reads that much of its
// buffer, and the temperature it finds there reaches the host block of every frame that starts
// after it. A header that claims more than the buffer holds is read only as far as the buffer.
TEST_P(CaptureStreamEmbedded, AnEmbeddedDataPacketReachesTheFramesRecord) {
    constexpr uint32_t kOutStatus1 = 0x654 + 8 * 1;
    constexpr uint32_t kSdp1 = 0x1C16C + 0xA4 * 1;
    const std::span<uint8_t> data = capture->SensorSideBandBufferGet();
    ASSERT_EQ(data.size(), CEmbeddedSensor::kBytes);
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_TRUE(capture->DataPathFlags() & kDataPathStream1);
    Frames(2);
    // What the receiver's side-band DMA writes: 35.25 degrees.
    data[0] = 0x02;
    data[1] = 0x34;
    const auto packet = [&](uint32_t units) {
        isp->bank(0).Set(kSdp1, 0x00010000);
        isp->bank(0).Set(kSdp1 + 4, units);
        isp->RaiseStatus(kOutStatus1, 0x2);
    };
    packet(CEmbeddedSensor::kBytes / 16);
    Frames(3);
    ASSERT_EQ(embedded->parsed.size(), 1u);
    EXPECT_EQ(embedded->parsed[0], CEmbeddedSensor::kBytes);
    ASSERT_FALSE(sink->frames.empty());
    const sCIspMetaDataSharedInput& input = sink->frames.back().input;
    EXPECT_EQ(input.sensorTemperature, 35u);
    EXPECT_EQ(input.sensorTemperatureFraction, 8192u) << "a quarter degree in Q15";

    packet(0x10000);
    Frames(1);
    ASSERT_EQ(embedded->parsed.size(), 2u);
    EXPECT_EQ(embedded->parsed[1], CEmbeddedSensor::kBytes) << "not past the buffer";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// Split phase detection switches at the end of the frame after the request: on as the sensor
// agreed, off again, and left off when the sensor refuses it.
TEST_P(CaptureStreamEmbedded, SplitPhaseDetectionSwitchesAtTheNextFramesEndAsAsked) {
    using State = CImageCaptureCore::eSplitPDState;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    EXPECT_TRUE(embedded->splitPD.empty());
    capture->SplitPDRequest(true);
    EXPECT_EQ(capture->SplitPDState(), State::kSplitPDEnableRequested);
    Frames(2);
    EXPECT_EQ(embedded->splitPD, std::vector<bool>{true});
    EXPECT_EQ(capture->SplitPDState(), State::kSplitPDOn);
    EXPECT_TRUE(capture->DataPathFlags() & kDataPathSplitPD);
    capture->SplitPDRequest(false);
    Frames(2);
    EXPECT_EQ(embedded->splitPD, (std::vector<bool>{true, false}));
    EXPECT_EQ(capture->SplitPDState(), State::kSplitPDOff);
    embedded->refuseSplitPD = true;
    capture->SplitPDRequest(true);
    Frames(2);
    EXPECT_EQ(embedded->splitPD, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(capture->SplitPDState(), State::kSplitPDOff);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The split phase-detection crop starts as the zoom crop and follows each zoom: the sensor is
// given the new crop and, with the read-out on, enabled again on the same frame, whose record then
// carries the read-out's geometry. Asked off while a frame is being set up, the read-out stays on
// until that frame's end switches it, once; the next stream gives the sensor its crop again on its
// first frame.
TEST_P(CaptureStreamEmbedded, TheSplitPhaseDetectionCropFollowsTheZoomIntoTheFrame) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(embedded->splitCrops.size(), 1u) << "set once, from the first frame's zoom crop";
    EXPECT_EQ(embedded->splitCrops[0], (sBTRect{0, 0, kWidth, kHeight}));
    EXPECT_TRUE(embedded->splitPD.empty()) << "not asked for";
    EXPECT_EQ(sink->frames.back().splitPD.valid, 0);
    capture->SplitPDRequest(true);
    Frames(3);
    ASSERT_EQ(embedded->splitPD, std::vector<bool>{true}) << "on once, the crop unchanged";
    sink->frames.clear();
    sZoomParam zoom{};
    zoom.zoomCropValid = true;
    zoom.zoomCrop = {528, 296, 1056, 594};
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    Frames(3);
    ASSERT_EQ(embedded->splitCrops.size(), 2u);
    EXPECT_EQ(embedded->splitCrops[1], zoom.zoomCrop);
    EXPECT_EQ(embedded->splitPD, (std::vector<bool>{true, true})) << "enabled again for the crop";
    ASSERT_FALSE(sink->frames.empty());
    const sSplitPDMetaData& split = sink->frames.back().splitPD;
    EXPECT_EQ(split.valid, 1);
    EXPECT_EQ(split.on, sink->frames.back().record.splitPDActive) << "the exposure's word";
    EXPECT_EQ(split.region, zoom.zoomCrop);
    EXPECT_EQ(split.mode, 2u);
    EXPECT_EQ(split.step, 4u) << "1 << shift";
    EXPECT_EQ(split.width, 132u);
    EXPECT_EQ(split.height, 297u);
    EXPECT_EQ(split.stride, 256u);
    EXPECT_EQ(split.size, 2u * 256u * 297u);
    EXPECT_GT(split.timeUs, 0u);
    embedded->onSplitCrop = [&] { capture->SplitPDRequest(false); };
    zoom.zoomCrop = {0, 0, 1056, 594};
    ASSERT_EQ(capture->ZoomUpdate(0, &zoom), 0);
    Frames(3);
    ASSERT_EQ(embedded->splitCrops.size(), 3u);
    EXPECT_EQ(embedded->splitPD, (std::vector<bool>{true, true, false})) << "switched off once";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();

    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    ASSERT_EQ(embedded->splitCrops.size(), 4u) << "the second stream's first frame";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// The sensor's event log holds each frame's start and end with their times and frame counts, each
// frame carries the configuration's phase-pixel preset, and a frame-done time-out is told to the
// sensor.
TEST_P(CaptureStreamEmbedded, TheSensorLogsEachFramesStartAndEndAndHearsOfATimeout) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    const CSensorEventLog& log = embedded->EventLogGet();
    std::vector<CSensorEventLog::Event> frames;
    // The ring holds the latest events, register writes among them.
    const uint32_t held = std::min(log.CountGet(), CSensorEventLog::kRingSize);
    for (uint32_t i = log.CountGet() - held; i < log.CountGet(); i++)
        if (log.At(i).type == kSensorEventRVSync || log.At(i).type == kSensorEventFVSync)
            frames.push_back(log.At(i));
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 1; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NE(frames[i].type, frames[i - 1].type) << "starts and ends alternate";
        EXPECT_GE(frames[i].subject, frames[i - 1].subject) << "in time order";
        EXPECT_GT(frames[i].subject, 0u);
    }
    EXPECT_GT(frames.back().detail, frames.front().detail) << "the output frame counter";
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(sink->frames.back().pdpPreset, CEmbeddedSensor::kPdpPreset) << "in each frame";
    EXPECT_TRUE(embedded->specialFns.empty());
    front->Stop(0);
    Frames(8);
    EXPECT_EQ(capture->FrameDoneTimeouts(), 1u);
    EXPECT_EQ(embedded->specialFns, std::vector<uint64_t>{961034});
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

// An LPDP receiver that records what the capture asks of its side-band outputs.
class CSidebandReceiver final : public CLPDP {
public:
    CSidebandReceiver() : CLPDP("CH0Lpdp", nullptr, RegisterBlock(0)) {}
    int Reset() override { return 0; }
    int LinkTraining(int) override { return 0; }
    int PowerOnOff(bool, int) override { return 0; }
    void ResolSet(uint32_t, uint32_t) override {}
    void LinkRateSet(uint64_t) override {}
    uint32_t ErrorCheck(int channel) override {
        checked.push_back(channel);
        return errors;
    }
    bool StreamSizeGet(int, uint32_t* width, uint32_t* height) override {
        *width = kWidth;
        *height = kHeight;
        return true;
    }
    void InterruptEnable(eCLPDPIntSrc) override {}
    void InterruptDisable(eCLPDPIntSrc) override {}
    void PHYAdaptiveEqualization(const sLPDPEqualization&) override {}
    const LPDPCoefficients& GetAdaptiveEqualizationCoefficients() const override {
        return m_coefficients;
    }
    void PHYCheckEqualizationBypass(int) override {}
    void SidebandDataConfigure(size_t, eImageSensorSideBandDataType, uint16_t streamId, bool enable,
                               const sSidebandTraffic& traffic) override {
        configured.push_back({streamId, enable, traffic.qChain});
    }
    void SidebandDataConfigure(size_t, bool, eImageSensorSideBandDataType,
                               std::span<const sStreamIDSel>, const sSidebandTraffic&) override {}
    int SidebandDMAConfig(size_t, eImageSensorSideBandDataType, size_t size,
                          void* target) override {
        received.push_back({size, target});
        return 0;
    }
    void SidebandDMAEnable(size_t, bool enable, eImageSensorSideBandDataType) override {
        dmaEnables.push_back(enable);
    }
    // Where each frame's side band was to be written, and how much of it.
    std::vector<std::pair<size_t, void*>> received;
    void SidebandDataGo(size_t) override {}
    struct sConfigured {
        uint16_t streamId;
        bool enable;
        uint32_t queue;
        bool operator==(const sConfigured&) const = default;
    };
    std::vector<sConfigured> configured;
    std::vector<bool> dmaEnables;
    // The count on the lanes that the error check answers, and the channels it was asked for.
    uint32_t errors = 0;
    std::vector<int> checked;

private:
    LPDPCoefficients m_coefficients{};
};

// A sensor-interface error logs the frame size the interface received beside the one the link's
// back end takes.
TEST_P(CaptureStreamEmbedded, ASensorInterfaceErrorLogsTheSizesTheInterfaceAndTheLinkTake) {
    CSidebandReceiver receiver;
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    const int level = capture->DbgLevelGet();
    capture->DbgLevelSet(kDbgLevelError);
    {
        kfx::testing::LoggedLines logged;
        front->RaiseError(0, SensorInterfaces::kErrors);
        Frames(2);
        EXPECT_NE(logged.Text().find("#0: LPDP vs SIF Rcvd wd=[0x840 - 0x"), std::string::npos)
            << logged.Text();
        EXPECT_NE(logged.Text().find("ht=[0x4a4 - 0x"), std::string::npos);
    }
    capture->DbgLevelSet(level);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, nullptr), 0);
}

// The motion link's packet errors join the reset's check in the line's second place.
TEST_P(CaptureStreamEmbedded, TheResetReportsTheMotionLinksPacketErrors) {
    struct Link final : CMotionLink {
        uint32_t MotionPacketErrors() const override { return 5; }
        int ProjectorStateSend(uint8_t, uint8_t, uint32_t) override { return 0; }
        int ProjectorLinkCommand(uint32_t) override { return 0; }
        int TambourStateGet(uint64_t*, uint8_t*) override { return -1; }
    } link;
    capture->MotionLinkSet(&link);
    const int level = capture->DbgLevelGet();
    capture->DbgLevelSet(kDbgLevelWarning);
    {
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        capture->ChannelReset();
        EXPECT_NE(printed.Text().find("motionPktErrorCount: 5, lpdpErrorCount 0"),
                  std::string::npos)
            << printed.Text();
    }
    capture->DbgLevelSet(level);
    capture->MotionLinkSet(nullptr);
}

// Each frame start takes the receiver's error count on this camera's lanes; the channel reset
// reports it with the stream's other error counters and starts it again from 0.
TEST_P(CaptureStreamEmbedded, TheLpdpErrorCountIsTakenEachFrameAndTheResetReportsAndClearsIt) {
    CSidebandReceiver receiver;
    receiver.errors = 7;
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    EXPECT_EQ(capture->LpdpErrorCount(), 7u);
    ASSERT_FALSE(receiver.checked.empty());
    for (const int channel : receiver.checked)
        EXPECT_EQ(channel, static_cast<int>(capture->Channel()));
    receiver.errors = 9;
    Frames(1);
    EXPECT_EQ(capture->LpdpErrorCount(), 9u) << "the receiver's count as it stands";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    const int level = capture->DbgLevelGet();
    capture->DbgLevelSet(kDbgLevelWarning);
    {
        kfx::testing::LoggedLines printed(kfx::testing::LoggedLines::kPrints);
        capture->ChannelReset();
        EXPECT_NE(printed.Text().find("lpdpErrorCount 9, missedArmCount 0"), std::string::npos)
            << printed.Text();
    }
    capture->DbgLevelSet(level);
    EXPECT_EQ(capture->LpdpErrorCount(), 0u);
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, nullptr), 0);
    ExpectAllBuffersBack();
}

// The stop takes down the side-band stream that the start set up at the receiver, and, when that
// is the split phase-detection stream, ends split phase detection with it.
TEST_P(CaptureStreamEmbedded, TheStopTakesDownTheSideBandStreamTheStartSetUp) {
    using State = CImageCaptureCore::eSplitPDState;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split);
        CSidebandReceiver receiver;
        ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
        embedded->splitPDStream = split;
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        const uint16_t stream = split ? CEmbeddedSensor::kSplitPDDataType : 0;
        ASSERT_EQ(receiver.configured.size(), split ? 1u : 0u)
            << "a stream of its own data type is configured by it";
        EXPECT_EQ(receiver.dmaEnables, std::vector<bool>{true});
        capture->SplitPDRequest(true);
        Frames(2);
        ASSERT_EQ(capture->SplitPDState(), State::kSplitPDOn);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_EQ(receiver.dmaEnables, (std::vector<bool>{true, false}));
        if (split) {
            const std::vector<CSidebandReceiver::sConfigured> both = {{stream, true, 0x20},
                                                                      {stream, false, 0x20}};
            EXPECT_EQ(receiver.configured, both) << "the same stream, now off";
            EXPECT_EQ(capture->SplitPDState(), State::kSplitPDOff);
        } else {
            EXPECT_EQ(capture->SplitPDState(), State::kSplitPDOn) << "its stream is not stopped";
        }
        ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, nullptr), 0);
        ExpectAllBuffersBack();
        capture->SplitPDRequest(false);
        sink->frames.clear();
    }
}

// A sensor that sends only its split phase-detection data beside the image: while exposure
// control reads the split lines out, each frame's stream is received into a buffer of the flow's
// split pool, never more than the buffer holds, with the sensor's luminance output on. Once the
// stream's packet came, the frame goes out with the buffer in slot 8 and asks for it to go on to
// the depth engine; a frame with no packet carries nothing there. With no buffer free nothing is
// received, and every buffer comes back at the stop.
TEST_P(CaptureStreamEmbedded, TheSplitPhaseDetectionStreamGoesOutWithItsFrame) {
    constexpr uint32_t kOutStatus1 = 0x654 + 8 * 1;
    constexpr uint32_t kSdp1 = 0x1C16C + 0xA4 * 1;
    constexpr size_t kBuffers = 3, kBufferBytes = 4096;
    static_assert(kBufferBytes < CEmbeddedSensor::kSplitPDBytes);
    const size_t size[] = {kBufferBytes};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kBuffers, 1, size, align);
    auto* memory = static_cast<uint8_t*>(TestMemory(length));
    CBufferPoolStatic split("SplitPDLocal", nullptr, memory, length, kBuffers, 1, size, align,
                            nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolSplitPDLocal, &split), 0);
    CSidebandReceiver receiver;
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
    // The filter lets go of the pool and the receiver, on this stack, however the test ends.
    const std::shared_ptr<void> detach(nullptr, [&](void*) {
        capture->CaptureStop(0, kfx::os::kWaitForever);
        capture->AttachDevice(kDeviceLPDPDriver, nullptr);
        capture->BindBufferPool(0, 0, kICPoolSplitPDLocal, nullptr);
    });
    embedded->embeddedStream = false;
    embedded->splitPDStream = true;
    const auto inPool = [&](const void* p) { return p >= memory && p < memory + length; };
    const auto splitTargets = [&] {
        size_t n = 0;
        for (const auto& [bytes, target] : receiver.received)
            if (inPool(target)) {
                EXPECT_EQ(bytes, kBufferBytes) << "no more than the buffer holds";
                n++;
            }
        return n;
    };
    ASSERT_EQ(StartStreaming(), 0);
    EXPECT_TRUE(capture->DataPathFlags() & kDataPathStream3);
    Frames(2);
    EXPECT_EQ(splitTargets(), 0u) << "exposure control reads no split lines yet";
    EXPECT_EQ(split.BufferInPoolGet(), kBuffers);

    const uint32_t frameLength = sensor->TotalVGet();
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
        r.vFrameSize = frameLength;
        r.exposure = sensor->ConfigGet(kConfig)->lineLength * 100u;
        r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
        r.splitPDActive = 1;
    });
    Frames(4);
    capture->SplitPDRequest(true);
    Frames(3);
    ASSERT_GT(splitTargets(), 0u);
    ASSERT_FALSE(embedded->lumiOut.empty());
    EXPECT_TRUE(embedded->lumiOut.back());
    ASSERT_FALSE(sink->frames.empty());
    for (const CSink::sFrame& f : sink->frames) {
        EXPECT_EQ(f.slot8, nullptr) << "frame " << f.number << ": no packet came";
        EXPECT_EQ(f.spdOutput, 0u);
    }

    sink->frames.clear();
    isp->bank(0).Set(kSdp1, 0x00010000);
    isp->bank(0).Set(kSdp1 + 4, kBufferBytes / 16);
    isp->RaiseStatus(kOutStatus1, 0x2);
    Frames(2);
    size_t carried = 0;
    for (const CSink::sFrame& f : sink->frames) {
        if (!f.slot8)
            continue;
        carried++;
        EXPECT_TRUE(inPool(f.slot8->PlaneAddress(0)));
        EXPECT_EQ(f.spdOutput, 1u);
        EXPECT_EQ(f.splitPD.on, 1u);
    }
    EXPECT_EQ(carried, 1u) << "the one frame whose packet came";

    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(split.BufferInPoolGet(), kBuffers);
}

// The host's split phase-detection buffers are taken before the flow's own: while the host holds
// its one buffer each frame's stream goes into the flow's, and once it is free, into it.
TEST_P(CaptureStreamEmbedded, TheHostsSplitPhaseDetectionBuffersComeFirst) {
    constexpr size_t kBytes = 8192;
    const size_t size[] = {kBytes};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, size, align);
    auto* hostMemory = static_cast<uint8_t*>(TestMemory(length));
    auto* localMemory = static_cast<uint8_t*>(TestMemory(length));
    CBufferPoolStatic host("HostSplitPD", nullptr, hostMemory, length, 1, 1, size, align, nullptr);
    CBufferPoolStatic local("SplitPDLocal", nullptr, localMemory, length, 1, 1, size, align,
                            nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolSplitPDHost, &host), 0);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolSplitPDLocal, &local), 0);
    CSidebandReceiver receiver;
    ASSERT_EQ(capture->AttachDevice(kDeviceLPDPDriver, &receiver), 0);
    const std::shared_ptr<void> detach(nullptr, [&](void*) {
        capture->CaptureStop(0, kfx::os::kWaitForever);
        capture->AttachDevice(kDeviceLPDPDriver, nullptr);
        capture->BindBufferPool(0, 0, kICPoolSplitPDHost, nullptr);
        capture->BindBufferPool(0, 0, kICPoolSplitPDLocal, nullptr);
    });
    embedded->embeddedStream = false;
    embedded->splitPDStream = true;
    // Which pool the last frame's stream went into: 'h', 'l' or '-'.
    const auto last = [&] {
        if (receiver.received.empty())
            return '-';
        const auto* target = static_cast<const uint8_t*>(receiver.received.back().second);
        if (target >= hostMemory && target < hostMemory + length)
            return 'h';
        return target >= localMemory && target < localMemory + length ? 'l' : '-';
    };
    CBuffer* held = host.Get(kfx::os::kNoWait);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(StartStreaming(), 0);
    const uint32_t frameLength = sensor->TotalVGet();
    FullResultSend([&](sAEMetaDataExt& r) {
        r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
        r.vFrameSize = frameLength;
        r.exposure = sensor->ConfigGet(kConfig)->lineLength * 100u;
        r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
        r.splitPDActive = 1;
    });
    Frames(4);
    EXPECT_EQ(last(), 'l');
    held->Release();
    Frames(3);
    EXPECT_EQ(last(), 'h');
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(host.BufferInPoolGet(), 1u);
    EXPECT_EQ(local.BufferInPoolGet(), 1u);
}

// The sensor's hardware word and its configurations' flags reach the host's records.
TEST_P(CaptureStreamEmbedded, TheSensorsHardwareWordAndConfigurationFlagReachTheHost) {
    sCICHwInfo hardware{};
    ASSERT_EQ(capture->HwInfoGet(0, &hardware, true), 0);
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&hardware) + 60, sizeof(word));
    EXPECT_EQ(word, CEmbeddedSensor::kHwWord);
    sCICConfigurationGet configuration{};
    ASSERT_EQ(capture->ConfigurationGet(0, kConfig, &configuration,
                                        static_cast<eContextSwitchConfiguration>(0)),
              0);
    EXPECT_EQ(configuration.configFlag, 0x40 + kConfig);
}

// The host's hardware information takes the booted sensor's information record where the host
// reads each field: a module of distinct bytes shows a field taken from the wrong place.
class CaptureStreamPatternedModule : public CaptureStreamEmbedded {
protected:
    void SetUp() override {
        CEmbeddedSensor::patternModule = true;
        CaptureStreamEmbedded::SetUp();
    }
    void TearDown() override {
        CaptureStreamEmbedded::TearDown();
        CEmbeddedSensor::patternModule = false;
    }
};

TEST_P(CaptureStreamPatternedModule,
       TheHardwareInformationTakesEachFieldFromItsPlaceInTheSensorsRecord) {
    sCICHwInfo hardware{};
    ASSERT_EQ(capture->HwInfoGet(0, &hardware, true), 0);
    sCImageSensorInfo info{};
    capture->ImageSensorGet()->InfoGet(&info);
    // {the host's offset, the information record's, bytes}, as the host reads them.
    const struct {
        size_t to, from, bytes;
    } fields[] = {
        {2, 24, 2},    {4, 26, 2},    {6, 28, 2},    {8, 30, 2},    {10, 42, 2},   {12, 38, 2},
        {14, 76, 1},   {15, 34, 1},   {17, 0, 1},    {18, 176, 2},  {24, 52, 4},   {28, 56, 4},
        {32, 60, 2},   {34, 62, 2},   {36, 64, 2},   {38, 66, 2},   {40, 68, 1},   {42, 70, 2},
        {44, 72, 4},   {48, 12, 4},   {52, 16, 2},   {56, 20, 4},   {112, 180, 4}, {164, 78, 8},
        {172, 88, 2},  {174, 90, 18}, {192, 110, 2}, {196, 112, 4}, {200, 178, 2}, {204, 128, 20},
        {224, 157, 1},
    };
    const auto* to = reinterpret_cast<const uint8_t*>(&hardware);
    const auto* from = reinterpret_cast<const uint8_t*>(&info);
    std::set<std::vector<uint8_t>> distinct;
    for (const auto& f : fields) {
        EXPECT_EQ(std::memcmp(to + f.to, from + f.from, f.bytes), 0) << "at " << f.to;
        distinct.insert(std::vector<uint8_t>(from + f.from, from + f.from + f.bytes));
    }
    EXPECT_EQ(distinct.size(), std::size(fields)) << "values that tell the fields apart";
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamPatternedModule, ::testing::Values(false));

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamEmbedded, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamEmbedded, ::testing::Values(true));

class CaptureStreamHdr : public CaptureStream {
protected:
    void SetUp() override {
        hdrSensor = true;
        CaptureStream::SetUp();
    }
};

// Each white balance taken gives the sensor its red and blue final gains for its HDR white
// balance.
TEST_P(CaptureStreamHdr, EachWhiteBalanceGivesTheSensorItsRedAndBlueGains) {
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AWB", nullptr, 2, 1, size, align, nullptr);
    CPipe whiteBalance("AWB2IC", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 2, &whiteBalance), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    CBuffer* awb = results.Get(kfx::os::kNoWait);
    ASSERT_NE(awb, nullptr);
    sAWBMetaData wb{};
    wb.finalGains = {600, 256, 256, 700};
    std::memcpy(awb->PlaneAddress(0), &wb, sizeof wb);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = awb;
    ASSERT_EQ(whiteBalance.Post(&message, kfx::os::kWaitForever), 0);
    awb->Release();  // the pipe holds its own reference
    Frames(2);
    ASSERT_EQ(hdr->whiteBalances.size(), 1u);
    EXPECT_EQ(hdr->whiteBalances[0], (std::pair<uint16_t, uint16_t>{600, 700}));
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    EXPECT_EQ(results.BufferInPoolGet(), 2u) << "the white balance went back";
    ASSERT_EQ(capture->BindInput(0, 0, 2, nullptr), 0);
    ExpectAllBuffersBack();
}

// A white balance enters the current record unless a bracket is running there; the record's
// adjusted gains follow its final ones, and the first bytes of the white balances gather.
TEST_P(CaptureStream, AWhiteBalanceIsTakenOutsideABracketAndItsFlagsGather) {
    const size_t size[] = {sizeof(sAWBMetaData)};
    const size_t align[] = {0};
    CBufferPoolStatic results("AWB", nullptr, 2, 1, size, align, nullptr);
    CPipe whiteBalance("AWB2IC", nullptr, 4);
    const auto send = [&](sBTRGGB16 gains, uint8_t done) {
        CBuffer* awb = results.Get(kfx::os::kNoWait);
        ASSERT_NE(awb, nullptr);
        sAWBMetaData wb{};
        wb.done = done;
        wb.finalGains = gains;
        std::memcpy(awb->PlaneAddress(0), &wb, sizeof wb);
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = awb;
        ASSERT_EQ(whiteBalance.Post(&message, kfx::os::kWaitForever), 0);
        awb->Release();  // the pipe holds its own reference
    };
    // Each case its own gains, so that a stream does not see the last one's.
    const struct {
        const char* name;
        bool inBracket;  // the second white balance comes while a bracket runs
        sBTRGGB16 first, second;
    } cases[] = {
        {"outside a bracket", false, {600, 256, 256, 700}, {500, 260, 260, 800}},
        {"during a bracket", true, {610, 256, 256, 710}, {510, 260, 260, 810}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(capture->BindInput(0, 0, 2, &whiteBalance), 0);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        send(c.first, 1);
        Frames(2);
        if (c.inBracket) {
            FullResultSend([&](sAEMetaDataExt& result) {
                result.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                result.bracketingActive = 1;
                result.bracketCount = kAEMaxBrackets;
                for (size_t i = 0; i < kAEMaxBrackets; i++) {
                    EITUpdateParams& entry = result.table.single.brackets[i];
                    entry.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                    entry.exposure = Ticks(2000);
                    entry.analogGain = 256;
                    entry.digitalGain = 256;
                    entry.bracketMode = eAEBracketingMode{2};
                    entry.bracketIndex = static_cast<uint8_t>(i);
                }
                result.table.single.brackets[0].isFirstBracket = 1;
                result.table.single.brackets[kAEMaxBrackets - 1].isLastBracket = 1;
            });
            Frames(5);
        }
        send(c.second, 4);
        Frames(c.inBracket ? 12 : 3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_EQ(capture->WhiteBalanceFlags(), 1 | 4);
        ASSERT_FALSE(sink->frames.empty());
        EXPECT_TRUE(std::any_of(sink->frames.begin(), sink->frames.end(),
                                [&](const auto& f) { return f.finalGains == c.first; }));
        EXPECT_EQ(std::any_of(sink->frames.begin(), sink->frames.end(),
                              [&](const auto& f) { return f.finalGains == c.second; }),
                  !c.inBracket);
        if (c.inBracket)
            EXPECT_TRUE(std::any_of(sink->frames.begin(), sink->frames.end(),
                                    [](const auto& f) { return f.record.bracketingActive; }));
        for (const auto& f : sink->frames)
            if (f.finalGains == c.first || f.finalGains == c.second)
                EXPECT_TRUE(f.wbGainAdj == f.finalGains) << f.number;
        EXPECT_EQ(results.BufferInPoolGet(), 2u) << "the white balances went back";
        ASSERT_EQ(capture->BindInput(0, 0, 2, nullptr), 0);
    }
    ExpectAllBuffersBack();
}

// A new HDR ratio is written as many frames before the exposure it comes with as the sensor
// takes longer for it; an unchanged ratio goes with the exposure.
TEST_P(CaptureStreamHdr, ANewHdrRatioIsWrittenTheSensorsHdrDelayBeforeItsExposure) {
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const auto send = [&](uint32_t microseconds, uint16_t ratio) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
            r.vFrameSize = sensor->TotalVGet();
            r.exposure = Ticks(microseconds);
            r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
            r.hdrRatio = ratio;
        });
        Frames(5);
    };
    send(3000, 1024);
    send(4000, 1024);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);

    // The exposures as written, each within a few lines of the one sent.
    const auto written = [&](uint32_t microseconds) -> std::optional<size_t> {
        for (const auto& [frame, ticks] : hdr->exposures)
            if (ticks > Ticks(microseconds - 500) && ticks <= Ticks(microseconds))
                return frame;
        return std::nullopt;
    };
    ASSERT_EQ(hdr->ratios.size(), 2u);
    const auto first = written(3000);
    const auto second = written(4000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(hdr->ratios[0], std::pair(*first - 1, uint32_t{1024}));
    EXPECT_EQ(hdr->ratios[1], std::pair(*second, uint32_t{1024}));
    ExpectAllBuffersBack();
}

// Through the sensor interface's DMA a frame's HDR curves are made for the ratio its record
// carries, not for the one the sensor reports now; through the front end's, for the sensor's.
TEST_P(CaptureStreamHdr, AFramesHdrCurvesFollowTheRatioOfItsPath) {
    for (const eStreamingMode mode : {eStreamingMode::SifDma, eStreamingMode::Dma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        hdr->reportedRatio = 0;
        sink->frames.clear();
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        hdr->reportedRatio = 777;
        hdr->levels.clear();
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        const uint32_t carried = sink->frames.back().record.hdrRatio;
        ASSERT_NE(carried, 777u);
        ASSERT_FALSE(hdr->levels.empty());
        for (const uint32_t level : hdr->levels)
            EXPECT_EQ(level, mode == eStreamingMode::SifDma ? carried : 777u);
    }
    ExpectAllBuffersBack();
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamHdr, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamHdr, ::testing::Values(true));

class CaptureStreamPreset : public CaptureStream {
protected:
    void SetUp() override {
        presetSensor = true;
        CaptureStream::SetUp();
    }
};

// A raw frame from the host carries the phase-pixel preset of the configuration its block names,
// as a streamed frame carries its own; the shading table's source beside the number is not part
// of it.
TEST_P(CaptureStreamPreset, AFrameFromTheHostCarriesItsConfigurationsPhasePixelPreset) {
    link.reset();
    ReplayedFrame recorded(*this);
    // The host names a configuration other than the channel's.
    const std::span<uint8_t> block(static_cast<uint8_t*>(recorded.meta->PlaneAddress(0)),
                                   recorded.meta->PlaneSize(0));
    auto* named = HostSectionGet<sCIspMetaDataSharedInput>(block);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(kConfig, 2);
    named->configIndex = 2;
    named->lscTableSource = 1;
    CPipe input("RawIn", nullptr, 4);
    ASSERT_EQ(capture->BindInput(0, 0, 3, &input), 0);
    ASSERT_EQ(capture->StreamingModeSet(0, eStreamingMode::Reprocess, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 2;
    message.body.list.buffers[0] = recorded.raw;
    message.body.list.buffers[1] = recorded.meta;
    ASSERT_EQ(input.Post(&message, kfx::os::kWaitForever), 0);
    recorded.raw->Release();  // the pipe holds its own references
    recorded.meta->Release();
    Wait(20);
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindInput(0, 0, 3, nullptr), 0);
    EXPECT_TRUE(recorded.AllBack());
    ExpectAllBuffersBack();
    ASSERT_EQ(sink->frames.size(), 1u);
    const CSink::sFrame& frame = sink->frames[0];
    EXPECT_EQ(frame.pdpPreset, sensor->PDPPresetGet(2));
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamPreset, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamPreset, ::testing::Values(true));

class CaptureStreamFixedFocus : public CaptureStream {
protected:
    void SetUp() override {
        fixedFocusSensor = true;
        CaptureStream::SetUp();
    }
};

// Without a focus device each frame's information carries the sensor's fixed focal length, 16.16,
// and its valid flag; with one the sensor is not asked.
TEST_P(CaptureStreamFixedFocus, EachFrameCarriesTheSensorsFixedFocalLengthWithoutAFocusDevice) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        EXPECT_EQ(frame.input.focalLength, 4 * 65536 + 65536 / 4) << frame.number;
        EXPECT_EQ(frame.input.focalLengthValid, 1u) << frame.number;
    }
    auto* fixed = static_cast<CFixedFocusSensor*>(sensor);
    const int asked = fixed->asked;
    EXPECT_GT(asked, 0);
    const size_t before = sink->frames.size();
    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, new CStillLens), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_GT(sink->frames.size(), before);
    EXPECT_EQ(fixed->asked, asked);
    ExpectAllBuffersBack();
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamFixedFocus, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamFixedFocus, ::testing::Values(true));

class CaptureStreamSplitLine : public CaptureStream {
protected:
    void SetUp() override {
        splitLineSensor = true;
        CaptureStream::SetUp();
    }
};

// An integration time is cut to the frame in lines of the kind the result reads out: the
// configuration's, or the split phase-detection line, whichever the sensor runs now.
// With no rate asked for, a stream runs at its configuration's own: the clock over the line in
// force (here twice the configuration's) and the configuration's frame length.
TEST_P(CaptureStreamSplitLine, AStreamWithoutARateAskedForRunsAtItsConfigurationsRate) {
    ASSERT_EQ(capture->Settings().initFrameRate, 0u);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const sCImageSensorConfig* config = sensor->ConfigGet(sensor->ConfigIndexGet());
    ASSERT_NE(config, nullptr);
    const auto expected =
        static_cast<uint16_t>((uint64_t{config->pixelClock} << 8) /
                              (uint64_t{sensor->TotalHGet()} * config->frameLength));
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_EQ(frame.frameRateQ8, expected);
    }
    ExpectAllBuffersBack();
}

TEST_P(CaptureStreamSplitLine, AnExposureIsCutToTheFrameInTheLinesItsResultReadsOut) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const uint32_t frameLength = sensor->TotalVGet();
    const uint32_t configLine = sensor->ConfigGet(kConfig)->lineLength;
    const uint32_t lines = frameLength - sensor->ExposureMarginLinesGet();
    const uint32_t asked = lines * configLine * 3 / 2;
    struct Case {
        bool splitPD;
        uint32_t lineLength;  // of the frame that bounds the time
    };
    for (const Case c : {Case{false, configLine}, Case{true, 2 * configLine}}) {
        SCOPED_TRACE(c.splitPD);
        splitLine->exposures.clear();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
            r.vFrameSize = frameLength;
            r.exposure = asked;
            r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
            r.splitPDActive = c.splitPD;
        });
        Frames(4);
        // A set whose split read-out differs from the sensor's changes the sensor's line time.
        EXPECT_EQ(splitLine->lineTimes, std::vector<bool>(c.splitPD ? 1 : 0, true));
        splitLine->lineTimes.clear();
        ASSERT_FALSE(splitLine->exposures.empty());
        const uint32_t expected = std::min(asked, lines * c.lineLength);
        EXPECT_LE(splitLine->exposures.back(), expected);
        EXPECT_GE(splitLine->exposures.back(), expected - 4 * c.lineLength)
            << "within a shutter step";
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamSplitLine, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamSplitLine, ::testing::Values(true));

class CaptureStreamSifr : public CaptureStream {
protected:
    void SetUp() override {
        sifrSensor = true;
        CaptureStream::SetUp();
    }
    // Holds a shading table on the channel's shading input whose HR flag is `hr`. A stopped
    // channel takes no table, and a stop gives it back.
    void ShadingTableHold(bool hr) {
        if (!shadingIn) {
            shadingIn = std::make_unique<CPipe>("LscIn", nullptr, 4);
            const size_t size[] = {sizeof(sLensShadingMeta)};
            const size_t align[] = {0};
            shadingTables =
                std::make_unique<CBufferPoolStatic>("Lsc", nullptr, 2, 1, size, align, nullptr);
            ASSERT_EQ(capture->BindInput(0, 0, 4, shadingIn.get()), 0);
        }
        CBuffer* table = shadingTables->Get(kfx::os::kNoWait);
        ASSERT_NE(table, nullptr);
        auto* bytes = static_cast<uint8_t*>(table->PlaneAddress(0));
        std::memset(bytes, 0, sizeof(sLensShadingMeta));
        bytes[CImageCaptureCore::kLscHrFlagByte] = hr ? 1 : 0;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = table;
        ASSERT_EQ(shadingIn->Post(&message, kfx::os::kWaitForever), 0);
        table->Release();  // the pipe holds its own reference
    }
    // Starts the stream with a shading table whose HR flag is `hr` and leaves out the frames
    // prepared before the table came.
    int StartWithShadingTable(bool hr = true) {
        if (const int started = StartStreaming(); started != 0)
            return started;
        ShadingTableHold(hr);
        Frames(2);
        sink->frames.clear();
        return 0;
    }

    // A result that changes the gain and asks for the second exposure's skip ratio `ratio`.
    void SkipRatioSend(uint32_t ratio) {
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateAnalogGain;
            r.analogGain = static_cast<uint16_t>(512 + ratio);
            r.digitalGain = r.sensorDigitalGain = 256;
            r.sifrEnabled = ratio;
        });
    }
};

// A new skip ratio reaches the sensor with the gain it came with; while the sensor waits for the
// readout window to follow, the frame that the new ratio starts programs the window again. A
// sensor that waits for nothing, or a result that keeps the ratio, leaves the window alone.
TEST_P(CaptureStreamSifr, ANewSkipRatioProgramsTheReadoutWindowWhenTheSensorWaitsForIt) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    ASSERT_EQ(sensor->SifrSkipRatioGet(), 1u) << "the configuration reads the second exposure";
    const size_t before = sifr->windows.size();  // the configuration's and the first frame's
    const size_t sent = model->frames().size();
    SkipRatioSend(0);
    Frames(3);
    EXPECT_EQ(sensor->SifrSkipRatioGet(), 0u);
    ASSERT_EQ(sifr->windows.size(), before + 1);
    EXPECT_LE(sifr->windows.back(), sent + 2) << "the window follows within a frame";
    SkipRatioSend(0);
    Frames(3);
    EXPECT_EQ(sifr->windows.size(), before + 1) << "the ratio did not change";
    sifr->pending = 0;
    SkipRatioSend(1);
    Frames(3);
    EXPECT_EQ(sensor->SifrSkipRatioGet(), 1u);
    EXPECT_EQ(sifr->windows.size(), before + 1) << "the sensor waits for no window";
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A live result's second exposure reads out within the sensor's read-out offset and its first
// within the rest of the frame, each on the sensor's shutter steps. A result that asks for neither
// a skip ratio nor the second exposure on reads none: its second time and offset go, and its first
// has the whole frame, whatever its own flag says: the frame in force reads the second exposure.
TEST_P(CaptureStreamSifr, ALiveResultsExposuresFitTheSecondReadOutAndTheRestOfTheFrame) {
    sifr->readoutOffset = 300;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(3);
    const sCImageSensorConfig* config = sensor->ConfigGet(sensor->CurrentConfigGet());
    ASSERT_NE(config, nullptr);
    const uint32_t line = config->lineLength;
    const uint32_t margin = sensor->ExposureMarginLinesGet();
    const uint32_t lines = sensor->TotalVGet();
    ASSERT_GT(lines, 300 + margin);
    const struct {
        uint32_t skipRatio;
        uint8_t secondOn, capable;
        uint32_t maxTime, maxSecondTime, offset;
    } cases[] = {
        {1, 0, 0, (lines - 300 - margin) * line, (300 - margin) * line, 300},
        {0, 1, 0, (lines - 300 - margin) * line, (300 - margin) * line, 300},
        {0, 0, 0, (lines - margin) * line, 0, 0},
        {0, 0, 1, (lines - margin) * line, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skipRatio * 4 + c.secondOn * 2 + c.capable);
        // Each case starts from a short exposure: an exposure the frame already has is not
        // written again.
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
            r.vFrameSize = lines;
            r.exposure = 100 * line;
            r.analogGain = r.digitalGain = r.sensorDigitalGain = 256;
        });
        Frames(3);
        sifr->writes.clear();
        FullResultSend([&](sAEMetaDataExt& r) {
            r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            r.vFrameSize = lines;
            r.exposure = lines * line;  // longer than any frame allows
            r.analogGain = r.sifrAnalogGain = 256;
            r.digitalGain = r.sensorDigitalGain = 256;
            r.sifrDigitalGain = r.sifrSensorDigitalGain = 256;
            r.sifrExposure = 1000 * line;
            r.sifrReadoutOffset = 40;
            r.sifrEnabled = c.skipRatio;
            r.sifrTurningOff = c.secondOn;
            r.sifrCapable = c.capable;
        });
        Frames(3);
        ASSERT_FALSE(sifr->writes.empty());
        const CSifrSensor::sWrite& w = sifr->writes.back();
        EXPECT_EQ(w.lines, lines);
        EXPECT_EQ(w.offset, c.offset);
        EXPECT_LE(w.time, c.maxTime);
        EXPECT_GT(w.time + 4 * line, c.maxTime) << "within a shutter step";
        EXPECT_LE(w.secondTime, c.maxSecondTime);
        if (c.maxSecondTime)
            EXPECT_GT(w.secondTime + 4 * line, c.maxSecondTime) << "within a shutter step";
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A stream starts with its second exposure read out a fixed time into the frame, 7.8 ms above 58
// frames a second and 16.086 ms at or below, told to the sensor in lines.
TEST_P(CaptureStreamSifr, AStreamReadsItsSecondExposureOutAFixedTimeIntoTheFrame) {
    const struct {
        uint32_t rate;  // 8.8; 0 for the configuration's own
        double after;   // seconds
    } cases[] = {{0, 0.0078}, {30 * 256, 0.016086}};
    ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        if (c.rate)
            ASSERT_EQ(capture->InitFrameRateSet(0, c.rate), 0);
        sifr->writes.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(1);
        const double rate = 1e6 / sensor->FrameTimeGet();
        const double line = static_cast<double>(sensor->TotalHGet()) / sensor->ClockGet();
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_EQ(rate > 58, c.after < 0.01) << rate;
        ASSERT_FALSE(sifr->writes.empty());
        EXPECT_NEAR(sifr->writes.front().offset * line, c.after, line);
    }
    ExpectAllBuffersBack();
}

// A configuration that writes its second exposure through the front end's second register bank:
// each frame's record says so, the first exposure lands at the raw buffer's start through bank 0
// and the second right behind it through bank 1, lent as its own view, the stream's bytes going
// on from the first. A frame that carries the second exposure owes bank 1 its arm.
TEST_P(CaptureStreamSifr, ASecondExposureThroughTheSecondBankLandsBehindTheFirst) {
    sifr->dualBank = true;
    sifr->pending = 0;
    RawPoolReplace(size_t{kStride} * kHeight * 2, 1);
    const auto* fennel = static_cast<CImageCaptureCoreFennel*>(capture);
    EXPECT_FALSE(fennel->SecondBankArmed());
    ASSERT_EQ(StartStreaming(), 0);
    Frames(7);
    ASSERT_EQ(sensor->SifrSkipRatioGet(), 1u) << "the configuration reads the second exposure";
    EXPECT_TRUE(fennel->SecondBankArmed());
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    size_t checked = 0;
    for (const auto& frame : sink->frames) {
        EXPECT_TRUE(frame.dualBank) << frame.number;
        if (frame.secondHead.empty())
            continue;
        const uint32_t lines = frame.sensorRegion.height;
        ASSERT_GT(lines, 0u);
        EXPECT_EQ(frame.secondOffset, int64_t{lines} * kStride);
        const SensorInterfaces::Frame* written = InterfaceFrame(frame.timestamp);
        ASSERT_NE(written, nullptr);
        for (size_t b = 0; b < 64; b++) {
            ASSERT_EQ(frame.head[b], SensorInterfaces::PatternByte(0, written->number, b));
            ASSERT_EQ(frame.secondHead[b],
                      SensorInterfaces::PatternByte(0, written->number,
                                                    uint64_t{lines} * kWidth * 2 + b));
        }
        checked++;
    }
    EXPECT_GE(checked, 3u);
    ExpectAllBuffersBack();
}

// A frame written through both banks ends with the output off in both: a next frame without a
// raw buffer to write into finds neither bank's output still pointed at the last one.
TEST_P(CaptureStreamSifr, AFrameThroughBothBanksSwitchesBothOutputsOffAtItsEnd) {
    sifr->dualBank = true;
    sifr->pending = 0;
    RawPoolReplace(size_t{kStride} * kHeight * 2, 1);
    sink->hold = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(sink->held.size(), 1u) << "the raw buffer is held: the frames find none";
    EXPECT_GT(capture->DroppedFrames(), 0u);
    EXPECT_EQ(isp->bank(0).Get(kRawOutputDma) & 1, 0u);
    EXPECT_EQ(isp->bank(1).Get(kRawOutputDma) & 1, 0u) << "the second bank's output";
    sink->hold = false;
    sink->ReleaseHeld();
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
}

// A configuration that reads a second exposure writes each frame at its read-out window too: the
// window's width, and its lines of both exposures one behind the other, or through both banks one
// exposure a bank, each frame's bytes at the buffer's stride; the whole picture comes back with
// the whole window. A window is one exposure's: one reaching past the picture's lines (half the
// configuration's), by its height or by where it starts, or one starting above the frame, is
// refused and the frames keep the window they had, through one bank or two.
TEST_P(CaptureStreamSifr, ASecondExposuresFramesAreWrittenAtTheirReadOutWindow) {
    constexpr uint32_t kOutputDma = kRawOutputDma;
    constexpr uint32_t kDmaSize = kOutputDma + 0x20;
    constexpr uint32_t kDmaStride = kOutputDma + 0x18;
    constexpr uint16_t kPicture = kHeight / 2;  // the first exposure's lines
    const sBTRect full{0, 0, kWidth, kPicture};
    const sBTRect zoomed{528, 148, 1056, 298};
    // A little narrower than the picture, so that the frames' bytes tell the second exposure's
    // lines from the first's at the same place in the pattern.
    const sBTRect tall{0, 0, kWidth - 8, kHeight};
    const sBTRect lower{0, 1, kWidth, kPicture};  // one line past the picture
    // Above the frame: each ends within the picture, yet the sensor would read its whole height.
    const sBTRect above{0, -1, kWidth, kPicture + 1};
    const sBTRect both{0, -kPicture, kWidth, kHeight};
    const sBTRect* windows[] = {&zoomed, &full};
    const size_t plane = size_t{kStride} * kHeight;
    sifr->pending = 0;
    for (const bool dualBank : {false, true}) {
        SCOPED_TRACE(dualBank ? "both banks" : "one bank");
        sifr->dualBank = dualBank;
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        const sBTRect* applied = &full;
        for (const sBTRect* window :
             {&zoomed, &full, &tall, &zoomed, &lower, &above, &both, &full}) {
            SCOPED_TRACE(testing::Message() << window->y << " " << window->height);
            const bool refused =
                window == &tall || window == &lower || window == &above || window == &both;
            sZoomParam zoom{};
            zoom.sensorRegionValid = true;
            zoom.sensorRegion = *window;
            ASSERT_EQ(capture->ZoomUpdate(0, &zoom), refused ? -1 : 0);
            if (!refused)
                applied = window;
            Frames(4);
            if (dualBank) {
                for (unsigned b : {0u, 1u}) {
                    ASSERT_TRUE(isp->bank(b).Get(kOutputDma) & 1) << b;
                    EXPECT_EQ(isp->bank(b).Get(kDmaSize) & 0x3FFF3FFF,
                              applied->width | applied->height << 16)
                        << b;
                    EXPECT_EQ(isp->bank(b).Get(kDmaStride) & 0xFFC0, kStride) << b;
                }
                continue;
            }
            const unsigned bank = isp->bank(0).Get(kOutputDma) & 1 ? 0 : 1;
            ASSERT_TRUE(isp->bank(bank).Get(kOutputDma) & 1) << "the bank the frames go through";
            EXPECT_EQ(isp->bank(bank).Get(kDmaSize) & 0x3FFF3FFF,
                      applied->width | 2 * applied->height << 16);
            EXPECT_EQ(isp->bank(bank).Get(kDmaStride) & 0xFFC0, kStride);
        }
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ExpectAllBuffersBack();
        for (const SensorInterfaces::Frame& raw : front->frames(0))
            EXPECT_LE(raw.bytes, plane) << raw.number;
        size_t seen[std::size(windows)] = {};
        size_t secondsLent = 0;
        for (const CSink::sFrame& frame : sink->frames) {
            SCOPED_TRACE(frame.number);
            const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
            ASSERT_NE(raw, nullptr);
            const auto found =
                std::find_if(std::begin(windows), std::end(windows),
                             [&](const sBTRect* w) { return frame.sensorRegion == *w; });
            ASSERT_NE(found, std::end(windows));
            ASSERT_TRUE(raw->written);
            seen[found - std::begin(windows)]++;
            const uint32_t n = (*found)->height, line = (*found)->width * 2u;
            const uint32_t bytes =
                dualBank ? 2 * (kStride * (n - 1) + line) : kStride * (2 * n - 1) + line;
            EXPECT_EQ(raw->bytes, bytes);
            for (size_t b = 0; b < 64; b++)
                ASSERT_EQ(frame.head[b], SensorInterfaces::PatternByte(0, raw->number, b)) << b;
            if (!dualBank || frame.secondHead.empty())
                continue;
            // Bank 1 holds the second exposure's first lines, behind bank 0's.
            secondsLent++;
            EXPECT_EQ(frame.secondOffset, int64_t{n} * kStride);
            for (size_t b = 0; b < 64; b++)
                ASSERT_EQ(frame.secondHead[b],
                          SensorInterfaces::PatternByte(0, raw->number, uint64_t{n} * line + b))
                    << b;
        }
        EXPECT_GE(seen[0], 4u);
        EXPECT_GE(seen[1], 4u);
        if (dualBank)
            EXPECT_GE(secondsLent, 4u);
        ASSERT_FALSE(sink->frames.empty());
        EXPECT_EQ(sink->frames.back().sensorRegion, full) << "the whole picture came back";
    }
}

// The second exposure that a frame through one bank lends with it (here for its HR thumbnail) is
// the window's, behind the window's first-exposure lines, a buffer larger than the frame
// notwithstanding. A window whose two exposures the configuration's lines cannot hold is refused,
// and the frames keep lending the window they had.
TEST_P(CaptureStreamSifr, TheSecondExposureLentIsTheWindowsAndOnlyWhereItWasWritten) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    RawPoolReplace(size_t{kStride} * kHeight * 2, 1);
    constexpr uint16_t kPicture = kHeight / 2;
    const sBTRect full{0, 0, kWidth, kPicture};
    const sBTRect zoomed{528, 148, 1056, 298};
    const sBTRect tall{0, 0, kWidth, kHeight};
    ASSERT_EQ(StartWithShadingTable(), 0);
    for (const sBTRect* window : {&zoomed, &tall, &full}) {
        sZoomParam zoom{};
        zoom.sensorRegionValid = true;
        zoom.sensorRegion = *window;
        ASSERT_EQ(capture->ZoomUpdate(0, &zoom), window == &tall ? -1 : 0);
        Frames(4);
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t lent = 0;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        ASSERT_TRUE(frame.hrOn);
        const SensorInterfaces::Frame* raw = InterfaceFrame(frame.timestamp);
        ASSERT_NE(raw, nullptr);
        EXPECT_NE(frame.sensorRegion, tall);
        ASSERT_FALSE(frame.secondHead.empty());
        lent++;
        const uint32_t lines = frame.sensorRegion.height, line = frame.sensorRegion.width * 2u;
        EXPECT_EQ(frame.secondOffset, int64_t{lines} * kStride);
        // The stream goes on behind the first exposure's lines, each at the buffer's stride.
        for (size_t b = 0; b < 64; b++)
            ASSERT_EQ(frame.secondHead[b],
                      SensorInterfaces::PatternByte(0, raw->number, uint64_t{lines} * line + b))
                << b;
    }
    EXPECT_GE(lent, 5u);
}

// With the raw buffers halved (property 0x571) a frame's second exposure is not written behind its
// first: a frame that would lend it to the vision resize lends none, the buffer's lines past the
// first exposure not being the frame's, however large the buffer.
TEST_P(CaptureStreamSifr, AFrameWhoseSecondExposureIsNotWrittenLendsNone) {
    ASSERT_EQ(capture->PropertyWrite(0, 0x0571, 1), 0);
    ASSERT_EQ(capture->VHDREnable(0, true), 0);
    ASSERT_EQ(StartStreaming(), 0);
    Frames(5);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    size_t resized = 0;
    for (const CSink::sFrame& frame : sink->frames) {
        SCOPED_TRACE(frame.number);
        if (frame.vhdr)
            resized++;
        EXPECT_EQ(frame.secondOffset, -1);
    }
    EXPECT_GE(resized, 3u) << "the frames that would lend their second exposure";
}

// Through both banks each bank's thumbnail is as long as the lines that bank writes: a frame
// whose record brings a taller region (a replayed frame takes its recording's) is bounded as the
// banks are, so a thumbnail buffer for both banks' lines holds it.
TEST_P(CaptureStreamSifr, ATwoBankThumbnailHasTheLinesEachBankWrites) {
    constexpr uint16_t kPicture = kHeight / 2;  // one exposure's lines, what each bank writes
    constexpr uint32_t kDown = 8;               // the sensor's thumbnail steps
    const uint32_t stride = hr_thumbnail::ThumbnailStride(0, kWidth / kDown);
    const size_t size[] = {size_t{stride} * (kPicture / kDown) * 2};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, 1, 1, size,
                                 align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    auto& counting = *static_cast<CCountingCapture*>(capture);
    // The thumbnail path is the stream's. Without a shading table HR is off, and the stream's own
    // frames take no thumbnail.
    sifr->dualBank = true;
    ASSERT_EQ(StartStreaming(), 0);
    Frames(2);
    auto meta = std::make_unique<sMetaData>();
    for (const uint16_t lines : {kPicture, kHeight}) {
        SCOPED_TRACE(lines);
        *meta = {};
        meta->sensorRegion = {0, 0, kWidth, lines};
        meta->dualBankWrite = 1;
        counting.NonImageBufferRequest(*meta);
        EXPECT_NE(counting.ThumbnailHeld(), nullptr) << "the buffer holds both banks' thumbnails";
        counting.ThumbnailDrop();
    }
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(thumbnails.BufferInPoolGet(), 1u);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, nullptr), 0);
}

// A frame on HR stalls while the stop waits for its end: the frame-done watch ends the stop and the
// thumbnail goes back with the raw buffers while the frame is still under way. Its end, once the
// stall is taken back, writes no thumbnail into the buffer its pool has taken back.
TEST_P(CaptureStreamSifr, AFrameUnderWayWhenTheTimeOutEndsTheStopWritesNoThumbnail) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    ASSERT_EQ(StartWithShadingTable(), 0);
    Frames(3);
    front->HoldFrameEnd(0, true);
    for (int i = 0; i < 2 * 33 && !front->frameEndHeld(0); i++)
        Wait(1);
    ASSERT_TRUE(front->frameEndHeld(0));
    sWaitingStop stop{capture};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stack.data(), stack.size(), PostWaitingStop, &stop, false}));
    bool back = false;
    for (int i = 0; i < 16 * 33 && !back; i++) {
        Wait(1);
        back = rawPool->BufferInPoolGet() == rawPool->BufferCount() &&
               thumbnails.BufferInPoolGet() == kMetaBuffers;
    }
    ASSERT_TRUE(back) << "the frame-done watch ends the stop";
    EXPECT_FALSE(stop.done) << "the stop polls the busy source";
    const size_t written = front->thumbnails().size();
    ASSERT_GT(written, 0u) << "the frames before the stall went on HR";
    front->HoldFrameEnd(0, false);
    for (int k = 0; k < 4 && !stop.done; k++)
        Frames(1);
    ASSERT_TRUE(stop.done) << "the stop never ended";
    EXPECT_EQ(stop.answer, 0);
    EXPECT_EQ(front->thumbnails().size(), written)
        << "a thumbnail written at " << std::hex << front->thumbnails().back().address;
    ExpectAllBuffersBack();
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, nullptr), 0);
}

// A frame with its second exposure and HR on takes an HR thumbnail from the thumbnail pool: the
// record carries the thumbnail's sizes and the recovery's parameters from the two exposures and
// the white balance, and the frame goes out with the thumbnail. Without a thumbnail buffer the
// frame goes without HR.
TEST_P(CaptureStreamSifr, AFrameWithHrOnTakesItsThumbnailAndTheRecoveryParameters) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    // A packed capture, for the thumbnail DMA's packing below.
    const auto format = static_cast<eFEPixelFormat>(capture->Settings().sifFormatWord >> 16 & 0xFF);
    ASSERT_EQ(capture->SensorInterfaceConfig(0, format, eFEPixelPackType::Packed, false, false), 0);
    ASSERT_EQ(StartWithShadingTable(), 0);
    Frames(4);
    ASSERT_GE(sink->frames.size(), 3u);
    for (const CSink::sFrame& f : sink->frames) {
        SCOPED_TRACE(f.number);
        ASSERT_TRUE(f.hrOn) << "the configuration's skip ratio is 1, the table's HR flag is set";
        EXPECT_NE(f.thumbnail, nullptr);
        const sHRMetaData& hr = f.hr;
        EXPECT_EQ(hr.hrDownX, 8u);
        EXPECT_EQ(hr.hrDownY, 8u);
        EXPECT_EQ(hr.thumbSourceWidth, kWidth);
        EXPECT_EQ(hr.thumbWidth, kWidth / 8);
        EXPECT_EQ(hr.thumbHeight, hr.thumbSourceHeight / 8);
        EXPECT_EQ(hr.hrLevel, 0xDEFF);
        EXPECT_EQ(hr.hueShift, f.pedestal);
        const sAEMetaData& ae = f.record;
        const float slope = ae.sifrExposure && ae.sifrAnalogGain
                                ? float(uint64_t{ae.exposure} * ae.analogGain) /
                                      float(uint64_t{ae.sifrExposure} * ae.sifrAnalogGain)
                                : 63.0f;
        EXPECT_FLOAT_EQ(hr.hrSlope, slope);
        // The rig's frames have no white balance yet: nothing to recover.
        if (hr.digitalGain) {
            EXPECT_FLOAT_EQ(hr.hrCoeff[0], float(f.finalGains.r) / hr.digitalGain);
            EXPECT_FLOAT_EQ(hr.hrCoeff[2], float(f.finalGains.b) / hr.digitalGain);
        } else {
            EXPECT_EQ(hr.hrCoeff[0], 0.0f);
        }
        EXPECT_GE(hr.hrLutParam, 0.6f);
        EXPECT_LE(hr.hrLutParam, 0.999f);
    }
    // The thumbnail DMA packs as the capture does.
    constexpr uint64_t kThumbnailFormat = 0x90680 + 0x10;  // pipe f's at 0xE0 f further
    const uint32_t pack = static_cast<uint32_t>(eFEPixelPackType::Packed);
    bool programmed = false;
    for (uint64_t f = 0; f < 4; f++) {
        const uint32_t format = isp->bank(0).Get(kThumbnailFormat + 0xE0 * f);
        if ((format >> 8 & 0xFF) != static_cast<uint32_t>(eDMAPixelFormat::Raw16))
            continue;
        programmed = true;
        EXPECT_EQ(format >> 16 & 1, pack) << "pipe " << f;
    }
    EXPECT_TRUE(programmed);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ExpectAllBuffersBack();
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers) << "every thumbnail came back";

    // Every thumbnail is held elsewhere: the next stream's frames go without HR.
    std::vector<CBuffer*> taken;
    while (CBuffer* b = thumbnails.Get(kfx::os::kNoWait))
        taken.push_back(b);
    ASSERT_EQ(StartWithShadingTable(), 0);
    Frames(3);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const CSink::sFrame& f : sink->frames) {
        EXPECT_FALSE(f.hrOn);
        EXPECT_EQ(f.thumbnail, nullptr);
    }
    for (CBuffer* b : taken)
        b->Release();

    // A shading table without the HR flag, or none at all, leaves HR off with thumbnails to
    // hand.
    for (const bool table : {true, false}) {
        SCOPED_TRACE(table);
        if (table) {
            ASSERT_EQ(StartWithShadingTable(false), 0);
        } else {
            ASSERT_EQ(StartStreaming(), 0);
            sink->frames.clear();
        }
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        for (const CSink::sFrame& f : sink->frames) {
            EXPECT_FALSE(f.hrOn);
            EXPECT_EQ(f.thumbnail, nullptr);
        }
    }
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, nullptr), 0);
}

// The buffer-release signal gives the held HR thumbnail back to its pool and forgets it; with none
// held it does nothing.
TEST_P(CaptureStreamSifr, TheBufferReleaseSignalGivesTheHeldThumbnailBack) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    auto* camera = static_cast<CCountingCapture*>(capture);
    const long release = camera->Signal(kICSignalBufferRelease);
    ASSERT_NE(release, 0);
    CBuffer* held = thumbnails.Get(kfx::os::kNoWait);
    ASSERT_NE(held, nullptr);
    camera->ThumbnailHold(held);
    EXPECT_EQ(camera->SignalProcessor(release), 0);
    EXPECT_EQ(camera->ThumbnailHeld(), nullptr);
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers) << "the thumbnail went back";
    if (camera->ThumbnailHeld()) {
        // The pool goes before the capture: it must not keep the buffer.
        camera->ThumbnailHold(nullptr);
        held->Release();
    }
    EXPECT_EQ(camera->SignalProcessor(release), 0);
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers);
    ExpectAllBuffersBack();
}

// The front-end pipe writes an HR frame's thumbnail at the frame's end, and the frame's raw DMA is
// done only once the pipe says so: while the pipe's done bit is withheld, no HR frame completes,
// though the frames go on. A frame without HR waits for no thumbnail.
TEST_P(CaptureStreamSifr, AnHrFrameCompletesOnlyOnceItsThumbnailIsWritten) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    const CSensorEventLog& events = sensor->EventLogGet();
    const auto rawDone = [&] {
        size_t n = 0;
        for (uint32_t i = 0; i < std::min(events.CountGet(), CSensorEventLog::kRingSize); i++)
            n += events.At(i).type == kSensorEventDmaDone;
        return n;
    };
    const auto stream = [&](int frames) {
        EXPECT_EQ(StartWithShadingTable(), 0);
        const size_t done = rawDone();
        Frames(frames);
        EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        return rawDone() - done;
    };

    // Each HR frame goes out with the thumbnail that the pipe wrote for it, and completes.
    size_t done = stream(5);
    ASSERT_GE(sink->frames.size(), 3u);
    size_t checked = 0;
    for (const CSink::sFrame& f : sink->frames) {
        SCOPED_TRACE(f.number);
        ASSERT_TRUE(f.hrOn);
        ASSERT_EQ(f.thumbnailHead.size(), 64u);
        const SensorInterfaces::Frame* written = InterfaceFrame(f.timestamp);
        ASSERT_NE(written, nullptr);
        for (size_t b = 0; b < 64; b++)
            ASSERT_EQ(f.thumbnailHead[b], SensorInterfaces::ThumbnailByte(0, written->number, b));
        checked++;
    }
    EXPECT_GE(checked, 3u);
    ASSERT_FALSE(front->thumbnails().empty());
    const SensorInterfaces::Thumbnail& last = front->thumbnails().back();
    // The frame's lines, both exposures', and its width, an eighth each way at 16 bits a point;
    // the pool names no stride, so a line takes whole 64-byte steps.
    constexpr uint32_t kThumbLine = kWidth / 8 * 2;
    EXPECT_EQ(last.bytes, (kHeight / 8 - 1) * ((kThumbLine + 63) / 64 * 64) + kThumbLine);
    EXPECT_EQ(sink->frames.back().hr.thumbHeight, kHeight / 8);
    EXPECT_GE(done, sink->frames.size());

    // The pipe writes the thumbnails but raises no done bit: the frames go on, none completes.
    front->ThumbnailWriteBack(0, 0, true);
    const size_t written = front->thumbnails().size();
    done = stream(5);
    EXPECT_GE(sink->frames.size(), 3u) << "the frames go on";
    EXPECT_GE(front->thumbnails().size(), written + 3);
    EXPECT_EQ(done, 0u) << "no HR frame completed without its thumbnail";
    ExpectAllBuffersBack();
    EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers);

    // Without the thumbnail pool the frames go without HR and complete as before.
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, nullptr), 0);
    done = stream(5);
    ASSERT_GE(sink->frames.size(), 3u);
    for (const CSink::sFrame& f : sink->frames)
        EXPECT_FALSE(f.hrOn);
    EXPECT_GE(done, sink->frames.size());
    ExpectAllBuffersBack();
}

// An HR frame's thumbnail done, alone or with its raw DMA's, may come after the next frame has
// been armed and has started: it completes the frame it belongs to. The frame after it still owes
// its own thumbnail at its end, each frame completes once, and every buffer comes back.
TEST_P(CaptureStreamSifr, ALateThumbnailDoneIsItsFramesAndTheNextFrameWaitsForItsOwn) {
    const size_t size[] = {size_t{kStride} * kHeight / 16};
    const size_t align[] = {64};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kMetaBuffers, 1, size, align);
    CBufferPoolStatic thumbnails("ICThumbnail", nullptr, TestMemory(length), length, kMetaBuffers,
                                 1, size, align, nullptr);
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, &thumbnails), 0);
    struct Case {
        const char* name;
        bool rawLate;
    };
    for (const Case c : {Case{"the thumbnail late", false}, Case{"both dones late", true}}) {
        SCOPED_TRACE(c.name);
        // The blanking is a tenth of the period: the dones come after the next frame's start.
        front->ThumbnailWriteBack(0, Period() * 3 / 20, false);
        front->DmaDoneDelay(0, c.rawLate ? Period() * 3 / 20 : 0);
        const uint32_t lost = capture->LostDmaDones();
        const CSensorEventLog& events = sensor->EventLogGet();
        const uint32_t eventsBefore = events.CountGet();
        ASSERT_EQ(StartWithShadingTable(), 0);
        // What each HR frame still owes just after its end, before the next frame is armed.
        std::mutex mutex;
        std::vector<uint32_t> owed;
        front->onFrameEnd = [&](unsigned n, uint32_t, bool) {
            if (n != 0 || !front->frames(0).back().written)
                return;
            clock.After(sim::Microseconds(2), [&] {
                if (front->armed(0))
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                owed.push_back(capture->ExpectedCompletions());
            });
        };
        Frames(8);
        front->onFrameEnd = nullptr;
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        front->ThumbnailWriteBack(0, 0, false);
        front->DmaDoneDelay(0, 0);
        ASSERT_GE(sink->frames.size(), 5u);
        EXPECT_TRUE(sink->frames.back().hrOn);
        // The sensor's event log names each raw DMA done by its own frame, which had ended by
        // then, not by the frame under way when the done came.
        std::map<uint32_t, uint64_t> endedAt;
        size_t named = 0;
        const uint32_t count = events.CountGet();
        for (uint32_t i =
                 std::max(eventsBefore, count - std::min(count, CSensorEventLog::kRingSize));
             i < count; i++) {
            const auto& e = events.At(i);
            if (e.type == kSensorEventFVSync) {
                endedAt[e.detail] = e.subject;
            } else if (const auto end = endedAt.find(e.detail);
                       e.type == kSensorEventDmaDone && end != endedAt.end()) {
                EXPECT_LE(end->second, e.subject) << "the done of frame " << e.detail;
                named++;
            } else if (e.type == kSensorEventDmaDone) {
                ADD_FAILURE() << "a done names frame " << e.detail << ", which has not ended";
            }
        }
        EXPECT_GE(named, 4u);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_GE(owed.size(), 5u);
        for (size_t i = 0; i < owed.size(); i++)
            EXPECT_NE(owed[i] & 0x200u, 0u) << "frame " << i << " is not done before its thumbnail";
        EXPECT_EQ(capture->LostDmaDones(), lost);
        EXPECT_EQ(capture->DroppedFrames(), 0u);
        ExpectAllBuffersBack();
        EXPECT_EQ(thumbnails.BufferInPoolGet(), kMetaBuffers);
    }
    ASSERT_EQ(capture->BindBufferPool(0, 0, kICPoolThumbnail, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamSifr, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamSifr, ::testing::Values(true));

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStream, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStream, ::testing::Values(true));

}  // namespace

TEST_P(CaptureStream, ACompressedCaptureWritesItsFramesCompressedIntoTheFlowsRawPool) {
    const uint64_t headerStride = raw_layout::LineHeaderStride(kWidth);
    const uint64_t headers = headerStride * kHeight;
    const uint64_t payload = uint64_t{kStride} * kHeight;
    size_t one = 0;
    const std::vector<uint64_t> blocks = CompressedRawPoolBind(one);
    ASSERT_EQ(blocks.size(), kRawBuffers);
    const CBufferPoolDiscrete& local = *localRaw;
    CIOObject& owner = wrapper ? static_cast<CIOObject&>(*wrapper) : *capture;
    ASSERT_EQ(ICCmdPost<kICCmdSensorInterfaceConfig>(owner, 0, {15, 1, 0, 1, {}}), 0);

    ASSERT_EQ(StartStreaming(), 0);
    Frames(6);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    size_t written = 0;
    std::map<uint64_t, uint64_t> lastFrameAt;  // each buffer's last frame
    for (const SensorInterfaces::Frame& frame : front->frames(0)) {
        if (!frame.written)
            continue;
        SCOPED_TRACE(frame.number);
        written++;
        EXPECT_TRUE(frame.compressed);
        EXPECT_EQ(frame.bytes, headers + payload) << "every line's header and its pixels";
        // The host's own raw buffers hold plain frames only: the flow's pool takes the frame.
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](uint64_t b) {
            return frame.address >= b && frame.address + frame.bytes <= b + one;
        }));
        lastFrameAt[frame.address] = frame.number;
    }
    for (const auto& [address, number] : lastFrameAt) {
        const auto* at = static_cast<const uint8_t*>(bus.Find(address, headers + payload));
        ASSERT_NE(at, nullptr);
        uint32_t first = 0, last = 0;
        std::memcpy(&first, at, sizeof first);
        std::memcpy(&last, at + 4 * (kWidth / 128), sizeof last);
        EXPECT_EQ(first, 256u) << "a whole block of 16-bit pixels";
        EXPECT_EQ(last, (kWidth % 128) * 2u) << "the line's last, shorter block";
        EXPECT_EQ(at[headerStride * kHeight], SensorInterfaces::PatternByte(0, number, 0))
            << "the pixels begin behind the headers";
    }
    EXPECT_GE(written, 3u);
    EXPECT_EQ(rawPool->BufferInPoolGet(), rawPool->BufferCount());
    EXPECT_EQ(local.BufferInPoolGet(), kRawBuffers);
    // The stop switches the compression off with the output.
    EXPECT_EQ(isp->bank(0).Get(kRawOutputDma + 0x34) & 1, 0u);
    EXPECT_EQ(isp->bank(0).Get(kRawOutputDma) & 1, 0u);
}

// The raw output writes the capture format word's pixel format, pack type and compand: after a
// reset 14-bit pixels unpacked, without compand; what the host's sensor-interface configuration
// gives otherwise. The frames' records and the host's section 0 say the same.
TEST_P(CaptureStream, TheRawOutputWritesTheCaptureFormatWordsPixels) {
    struct Case {
        const char* what;
        bool configure;
        uint32_t format, pack, compand;  // as the host sends them
        uint32_t dmaFormat;              // the DMA's format code
        uint32_t stride;
    } const cases[] = {
        {"reset", false, 0, 0, 0, 3, kStride},
        {"10-bit packed, companded", true, 1, 0, 1, 1, (kWidth + 15) / 16 * 20 + 63 & ~63u},
        {"16-bit unpacked", true, 15, 1, 0, 4, kStride},
    };
    CIOObject& owner = wrapper ? static_cast<CIOObject&>(*wrapper) : *capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.configure)
            ASSERT_EQ(ICCmdPost<kICCmdSensorInterfaceConfig>(owner, 0,
                                                             {c.format, c.pack, c.compand, 0, {}}),
                      0);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(4);
        const uint32_t word = isp->bank(0).Get(kRawOutputDma + 0x10);
        const uint32_t stride = isp->bank(0).Get(kRawOutputDma + 0x18) & 0xFFC0;
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        EXPECT_EQ(word >> 8 & 0xFF, c.dmaFormat);
        EXPECT_EQ(word >> 16 & 1, c.configure ? c.pack : 1u) << "unpacked";
        EXPECT_EQ(stride, c.stride);
        ASSERT_FALSE(sink->frames.empty());
        for (const auto& frame : sink->frames) {
            EXPECT_EQ(static_cast<uint32_t>(frame.rawFormat.pixelFormat),
                      c.configure ? c.format : 3u);
            EXPECT_EQ(static_cast<uint32_t>(frame.rawFormat.compandType), c.compand);
            EXPECT_EQ(frame.input.packType, c.configure ? c.pack : 1u);
        }
        ExpectAllBuffersBack();
    }
}

TEST_P(CaptureStream, AKeptExposureIsWhatTheNextStartStreamsWith) {
    constexpr uint32_t kKeepExposure = 0x053C;
    const uint32_t streamed = Ticks(3000);
    struct Case {
        const char* what;
        uint32_t keep;
        uint32_t exposure;  // pixel clocks, as the restarted stream's first frames carry it
        uint16_t gain;
    } const cases[] = {
        {"kept: the last stream's exposure", 1, streamed, 0},
        {"not kept: the start exposure asked for", 0, Ticks(500), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(capture->PropertyWrite(0, kKeepExposure, c.keep), 0);
        ASSERT_EQ(capture->ManualExposureTimeSet(0, 2000, true), 0);
        ASSERT_EQ(capture->ManualAnalogGainSet(0, 1000, true), 0);
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        ExposureSend(3000, 700);
        Frames(6);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        const CSink::sFrame& last = sink->frames.back();
        EXPECT_NEAR(last.exposure, streamed, 4.0 * 2476) << "the stream took it";
        EXPECT_NEAR(last.analogGain, 700, 8);
        const double keptProduct = static_cast<double>(last.exposure) * last.analogGain;
        const uint32_t kept = last.exposure;
        // The host asks the next start for another exposure; a kept one wins.
        ASSERT_EQ(capture->ManualExposureTimeSet(0, 500, true), 0);
        ASSERT_EQ(capture->ManualAnalogGainSet(0, 256, true), 0);
        sink->frames.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        const CSink::sFrame& first = sink->frames.front();
        if (c.keep) {
            // Within the sensor's step of the kept time, the gain making up for the step.
            EXPECT_NEAR(first.exposure, kept, 4.0 * 2476);
            EXPECT_NEAR(static_cast<double>(first.exposure) * first.analogGain, keptProduct,
                        keptProduct * 0.01);
        } else {
            EXPECT_NEAR(first.exposure, c.exposure, 4.0 * 2476);
            EXPECT_EQ(first.analogGain, c.gain);
        }
        sink->frames.clear();
    }
}

// The lens controller's messages as they come: whether each carried the frame's own record, and
// the validity of the record it names as current.
class CLensMessages : public CFilter {
public:
    CLensMessages() : CFilter("LensMessages", nullptr, 55, 1, 0, 0) {}
    struct sMessage {
        bool frameRecord;
        bool currentValid;
    };
    std::vector<sMessage> messages;  // the frames'
    // Every message's count and the slots it filled, one bit each.
    struct sList {
        size_t count;
        uint32_t filled;
    };
    std::vector<sList> lists;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        uint32_t filled = 0;
        for (size_t i = 0; i < count; i++)
            filled |= buffers[i] ? 1u << i : 0u;
        lists.push_back({count, filled});
        if (count > 3 && buffers[3])
            messages.push_back(
                {buffers[1] != nullptr,
                 static_cast<const sMetaData*>(buffers[3]->PlaneAddress(0))->frameValid});
        for (size_t i = 0; i < count; i++)
            if (buffers[i])
                buffers[i]->Release();
    }
};

TEST_P(CaptureStream,
       TheLensControllerHearsOfFramesOnlyWithALensAndWithoutARecordOnceAnArmIsMissed) {
    CPipe lensPipe("IC2LC", nullptr, 16);
    CLensMessages lens;
    ASSERT_EQ(capture_rig::StartSink(lens, lensPipe), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, &lensPipe), 0);
    const auto stream = [&] {
        ASSERT_EQ(StartStreaming(), 0);
        Frames(3);
        front->RefuseGo(0, true);
        Frames(1);
        front->RefuseGo(0, false);
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        Wait(1);
    };
    stream();
    EXPECT_TRUE(lens.messages.empty()) << "no lens to move";

    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, new CStillLens), 0);
    stream();
    ASSERT_GE(front->refusedGoes(0), 1u);
    // The frame during which an arm was missed goes without its record, as would one armed late.
    size_t without = 0, with = 0;
    for (const auto& m : lens.messages) {
        (m.frameRecord ? with : without)++;
        if (m.frameRecord)
            EXPECT_TRUE(m.currentValid);
    }
    EXPECT_GE(without, 1u);
    EXPECT_GE(with, 3u);
    // The start tells the lens controller first, with the current record alone; each frame's
    // message has seven slots, the last empty.
    ASSERT_GE(lens.lists.size(), lens.messages.size() + 1);
    EXPECT_EQ(lens.lists.front().count, 7u);
    EXPECT_EQ(lens.lists.front().filled, 1u << 1);
    for (size_t i = 1; i < lens.lists.size(); i++) {
        EXPECT_EQ(lens.lists[i].count, 7u) << i;
        EXPECT_EQ(lens.lists[i].filled & (1u << 6 | 1u), 0u) << i;
        EXPECT_NE(lens.lists[i].filled & 1u << 3, 0u) << i;
    }
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, nullptr), 0);
    lens.Stop();
    ExpectAllBuffersBack();
}

// The lens controller hears of no replayed frame, so a replayed frame's record names no done
// signal of the controller's, although a focus device is attached: a still of the frame would
// otherwise wait for a signal that nobody gives.
TEST_P(CaptureStream, AReplayedFramesRecordNamesNoLensDoneSignal) {
    link.reset();
    CPipe lensPipe("IC2LC", nullptr, 16);
    CLensMessages lens;
    ASSERT_EQ(capture_rig::StartSink(lens, lensPipe), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, &lensPipe), 0);
    ASSERT_EQ(capture->AttachDevice(kDeviceFocus, new CStillLens), 0);
    CBandwidthTunables tunables;
    ReplayedFrame recorded(*this);
    ASSERT_EQ(
        capture->Replay(0, "", 2, false, static_cast<eReplayInputOption>(replay::kHostBuffers), "",
                        recorded.raw, recorded.meta),
        0);
    ASSERT_EQ(StartStreaming(), 0);
    capture->PostStreamingStart(0);
    Wait(100);
    ASSERT_EQ(sink->frames.size(), 2u);
    for (const auto& f : sink->frames)
        EXPECT_EQ(f.lensDone, 0u) << f.number;
    EXPECT_TRUE(lens.messages.empty()) << "the controller heard of a replayed frame";
    EXPECT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_EQ(capture->BindOutput(0, 0, kICOutputLensController, nullptr), 0);
    lens.Stop();
    ExpectAllBuffersBack();
    EXPECT_TRUE(recorded.AllBack());
}

class CaptureStreamStartLog : public CaptureStream {
protected:
    void SetUp() override {
        startLogSensor = true;
        CaptureStream::SetUp();
    }
};

// Each start gives the sensor its port's input clock, its configuration, the host's test pattern
// (or none), the module's own settings and the configuration's output size, in that order.
TEST_P(CaptureStreamStartLog, AStartPreparesTheSensorInItsOrder) {
    const std::string clock = "clock " + std::to_string(SensorInputClockGet(0));
    const std::string size = "size " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string config = "config " + std::to_string(kConfig);
    struct Case {
        int32_t pattern;  // -1: none asked for
        const char* expected;
    } const cases[] = {{-1, "pattern 0 off"}, {3, "pattern 3 on"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        if (c.pattern >= 0)
            ASSERT_EQ(capture->TestPatternConfig(0, 1, static_cast<uint16_t>(c.pattern), true), 0);
        startLog->calls.clear();
        ASSERT_EQ(StartStreaming(), 0);
        Frames(2);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        const std::vector<std::string> expected = {clock, config, c.expected, "custom", size};
        std::vector<std::string> calls = startLog->calls;
        // The command's own pattern call, before the start, is not the start's.
        ASSERT_GE(calls.size(), expected.size());
        calls.resize(expected.size());
        EXPECT_EQ(calls, expected);
    }
    ExpectAllBuffersBack();
}

INSTANTIATE_TEST_SUITE_P(Alone, CaptureStreamStartLog, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(InWrapper, CaptureStreamStartLog, ::testing::Values(true));

TEST_P(CaptureStream, EachFrameTellsTheHostWhetherItsCameraLedTheExposure) {
    ASSERT_EQ(StartStreaming(), 0);
    Frames(4);
    ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
    ASSERT_FALSE(sink->frames.empty());
    for (const auto& f : sink->frames) {
        SCOPED_TRACE(f.number);
        EXPECT_TRUE(f.isMaster) << "a camera on its own leads";
        EXPECT_EQ(f.hostIsMaster, 1);
    }
}

// A frame of the sensor interface's own DMA carries the shading table held in its last slot as
// well; a frame written through the front end's DMA does not.
TEST_P(CaptureStreamSifr, AFrameOfTheInterfacesOwnDmaCarriesTheHeldShadingTableInItsLastSlot) {
    for (const eStreamingMode mode : {eStreamingMode::SifDma, eStreamingMode::Dma}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(capture->StreamingModeSet(0, mode, true), 0);
        ASSERT_EQ(StartWithShadingTable(), 0);
        Frames(3);
        ASSERT_EQ(capture->CaptureStop(0, kfx::os::kWaitForever), 0);
        ASSERT_FALSE(sink->frames.empty());
        for (const auto& f : sink->frames) {
            SCOPED_TRACE(f.number);
            ASSERT_NE(f.shadingTable, nullptr);
            EXPECT_EQ(f.heldShadingTable,
                      mode == eStreamingMode::SifDma ? f.shadingTable : nullptr);
        }
        sink->frames.clear();
    }
    ExpectAllBuffersBack();
}
