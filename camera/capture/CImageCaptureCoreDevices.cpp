// How a capture channel finds the devices of its camera module: the image sensor through the
// probe list that the board wiring names, a sensor that the host asks for by id, and the
// placeholder sensor.

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/capture_trace.h"
#include "camera/capture/disp_als_cal.h"
#include "camera/capture/module_data.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/memory.h"

using namespace camera_probe;

namespace {

// The boot argument that carries each channel's module description.
constexpr size_t kModuleDataBootArg[CImageCaptureCore::kCameras] = {3, 4, 6, 7, 8, 9};
// InstallFakeSensor puts the placeholder object in place for this id, without running the fake
// sensors' probes.
constexpr unsigned int kPlaceholderId = CImageSensorWithoutHardware::kId;

// Copies the object's name with `suffix` into `out`, cut to the 31 characters a name may have.
void NameWithSuffix(char (&out)[32], const char* name, const char* suffix) {
    // snprintf counts the closing zero in the 32 bytes, so a name of 28 characters with "Sensor"
    // keeps just "Sen" of the suffix.
    std::snprintf(out, sizeof out, "%s%s", name, suffix);
}

}  // namespace

// Finds the channel's module description through its boot argument, checks its extent and hands
// out the filter's copy. The result is null when there is no environment, the argument fails or is
// zero, or the data cannot be wired; SensorDiscover passes that null on to the probes.
const sSensorModuleDeviceData* CImageCaptureCore::ModuleDeviceData() {
    uint32_t address = 0;
    if (!CEnvironment::instance ||
        CEnvironment::instance->BootArg(kModuleDataBootArg[m_channel], &address) != 0 || !address)
        return nullptr;
    constexpr size_t kHeaderBytes = sizeof(sSensorModuleDeviceData);
    const auto* at = reinterpret_cast<const void*>(uintptr_t{address});
    // Logs and returns true when the range leaves the window. The size is 64 bits wide because the
    // length is read from shared memory: a value near the 32-bit limit plus the header would wrap
    // a 32-bit sum and look small.
    const auto outside = [&](uint64_t bytes) {
        if (CMMU::InHostWindow(address, bytes))
            return false;
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: module data [%#x, %llu bytes] outside shared memory", Name(), address,
                       static_cast<unsigned long long>(bytes));
        return true;
    };
    // Zero means that the length is not known yet. A failure below leaves it zero, so the next
    // call starts over. Once it is set, later calls skip the checks and the wiring and copy the
    // same number of bytes, even if the length in the header has changed since.
    if (m_moduleDataBytes == 0) {
        // The header first, for the length of the data after it; then header and data.
        if (outside(kHeaderBytes))
            return nullptr;
        CMMU* mmu = CMMU::instance;
        if (mmu && mmu->WireShared(at, kHeaderBytes, CMMU::kOwnRegion, __LINE__) != 0)
            return nullptr;
        const auto* header = static_cast<const sSensorModuleDeviceData*>(
            platform::BusPointer(uint64_t{address}, kHeaderBytes));
        // The length is taken while the header is still wired; after the unwire below the header
        // is not read again.
        const uint64_t bytes = kHeaderBytes + uint64_t{header->length};
        if (mmu)
            mmu->UnwireShared(at, kHeaderBytes, CMMU::kOwnRegion, __LINE__);
        // The header's own wiring is gone by now, so this one covers header and data as one range.
        // It is kept: the copy below and those of later calls rely on it.
        if (outside(bytes) || (mmu && mmu->WireShared(at, static_cast<size_t>(bytes),
                                                      CMMU::kOwnRegion, __LINE__) != 0))
            return nullptr;
        m_moduleDataBytes = static_cast<size_t>(bytes);
    }
    // The sensors read the filter's copy of the wired bytes, with the length that was checked.
    return capture_module_data::Copy(platform::BusPointer(uint64_t{address}, m_moduleDataBytes),
                                     m_moduleDataBytes, m_moduleDataCopy);
}

// Takes ownership of `tuning`. Null is allowed and leaves the channel without parameters and
// without registering any. It must not be the object already installed, which is deleted here.
void CImageCaptureCore::TuningReplace(CSensorTuningParam* tuning) {
    // The filter owns its tuning parameters and registers them for its channel, so that the
    // blocks that look a frame's sensor up by its id find them; the old ones leave the registry
    // before they are deleted.
    CTuningParamRegistry* registry = CTuningParamRegistry::Provider();
    // The channel's entry is removed just when it is this filter's own object; another one
    // registered there stays.
    if (registry && m_tuning && registry->ByChannel(m_channel) == m_tuning)
        registry->TuningParamUnregister(m_channel);
    delete m_tuning;
    m_tuning = tuning;
    if (registry && m_tuning)
        registry->TuningParamRegister(m_channel, m_tuning);
}

void CImageCaptureCore::GenericTuningInstall() {
    TuningReplace(CSensorTuningParam::Create("SensorTuning", this));
}

// Deletes the sensor that the channel owns, after withdrawing it from what still refers to it:
// m_sensor, the tuning parameters, the LED driver and the power supply. The placeholder is spared
// even when m_ownSensor names it, since m_dummySensor keeps it for reuse.
void CImageCaptureCore::OwnedSensorDelete() {
    if (m_ownSensor && m_ownSensor != m_dummySensor) {
        // m_sensor may name another sensor, such as the placeholder that InstallFakeSensor put in
        // front of the owned one, and then it stays.
        if (m_sensor == m_ownSensor)
            m_sensor = nullptr;
        if (m_tuning)
            m_tuning->SetImageSensorHandle(nullptr);
        // The LED driver is the sensor's.
        m_ledDriver = nullptr;
        // The supply switches the discovered sensor's rail through it.
        if (CPowerSupply::instance)
            CPowerSupply::instance->UnregisterDevice(m_ownSensor, m_channel, POWER_RAIL_SENSOR);
        delete m_ownSensor;
    }
    m_ownSensor = nullptr;
}

// Walks the probe list from the place remembered for this channel and makes the sensor that
// answers the current one. If none answers, an earlier m_sensor and its tuning stay in use;
// generic tuning is installed when there is no sensor at all.
unsigned long CImageCaptureCore::SensorDiscover() {
    // The channel number indexes fixed tables, among them the boot arguments that ModuleDeviceData
    // reads, so it has to stay below kCameras.
    KFX_ASSERT(m_channel < kCameras);
    CLogger::Print("CImageCaptureCore::SensorDiscover\n");
    // Without a working bus no probe runs, and both the remembered hint and the present sensor are
    // left alone.
    if (!m_i2c || !m_i2c->SmbHwOK()) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: SMB HW not ok!", Name());
        GenericTuningInstall();
        return 0;
    }
    const sSensorModuleDeviceData* moduleData = ModuleDeviceData();
    // The storage is found when the channel brings its devices up, after the first discovery:
    // until then every module is module 0.
    const uint8_t moduleId = StorageModuleIdGet();
    const sSensorListEntry* list =
        SensorProbeList(CSystemConfigurator::ConnectivitiesGet(m_channel)->probeList);
    const std::span<const sSensorListEntry> entries = Entries(list);
    char name[32];
    NameWithSuffix(name, Name(), "Sensor");
    CImageSensor* found = nullptr;
    const sSensorListEntry* answered = nullptr;
    const size_t hint = ProbeWalk(
        entries, s_probeHints[m_channel][kHintSensor], [&](const sSensorListEntry& entry) {
            // An entry without a probe counts as no answer.
            if (!entry.probe)
                return false;
            found = entry.probe(m_i2c, name, this, moduleData, moduleId, m_channel);
            // Kept in step with `found`, so that the tuning below comes from the same entry as the
            // sensor.
            answered = found ? &entry : nullptr;
            return found != nullptr;
        });
    if (found) {
        // The old sensor leaves the power supply before the new one is registered for the same
        // channel and rail.
        OwnedSensorDelete();
        m_ownSensor = found;
        m_sensor = found;
        if (CPowerSupply::instance)
            CPowerSupply::instance->RegisterDevice(found, m_channel, POWER_RAIL_SENSOR);
        TuningReplace(answered->tuning ? answered->tuning("SensorTuning", this)
                                       : CSensorTuningParam::Create("SensorTuning", this));
        // TuningReplace has just swapped the tuning object, so the handle has to be set after it.
        if (m_tuning)
            m_tuning->SetImageSensorHandle(found);
        // A discovery that follows the reading of the EEPROM gives the new sensor the sections
        // already loaded.
        if (m_storageSections)
            found->NVStorageInit(m_storageSections->serial, m_storageSections->color,
                                 m_storageSections->lsc, m_storageSections->dpc);
    }
    // An earlier sensor counts here too, so the type and the flags are refreshed even when this
    // walk found nothing.
    if (m_sensor) {
        eSensorType type{};
        m_sensor->GetBasicModuleInfo(&m_moduleFlags[0], &m_moduleFlags[1], &type,
                                     &m_moduleFlags[2]);
        m_sensorType = type;
    } else {
        CLogger::Print("No sensor found on channel %zu !\n", static_cast<size_t>(m_channel));
        GenericTuningInstall();
    }
    s_probeHints[m_channel][kHintSensor] = hint;
    CaptureTraceMark(FWMARK_EVENT_IC_SensorDiscover);
    return hint;
}

// Runs the fake sensors' probes with module data made up here in place of the host's. The sensor
// that answers becomes m_sensor but not m_ownSensor: the caller, InstallFakeSensor, takes the
// ownership. Without an answer m_sensor and the tuning stay as they were.
unsigned long CImageCaptureCore::FakeSensorDiscover(unsigned long hint, const char* name,
                                                    const fakeSensorDetection* list,
                                                    unsigned int fakeId) {
    size_t count = 0;
    // The list ends at an entry with neither probe nor tuning; a null list counts as empty.
    while (list && (list[count].probe || list[count].tuning))
        count++;
    const std::span<const fakeSensorDetection> entries(list, count);
    // The placeholder bus answers for a fake sensor; the module data only carries the id. The
    // record ends with its nine words: the module data has no place for the camera's boot-argument
    // address after them (its image follows its length), and no fake probe reads one.
    sSensorModuleDeviceData& moduleData = m_fakeModuleData;
    moduleData = {};
    moduleData.sensorId = fakeId;
    moduleData.fakeEnable = 1;
    CSMBusController* bus =
        CSystemConfigurator::instance ? CSystemConfigurator::instance->DummyInstanceGet() : m_i2c;
    CImageSensor* found = nullptr;
    const fakeSensorDetection* answered = nullptr;
    const size_t next = ProbeWalk(entries, hint, [&](const fakeSensorDetection& entry) {
        if (!entry.probe)
            return false;
        found = entry.probe(bus, name, this, &moduleData, StorageModuleIdGet(), m_channel, fakeId);
        answered = found ? &entry : nullptr;
        return found != nullptr;
    });
    if (found) {
        m_sensor = found;
        TuningReplace(answered->tuning ? answered->tuning("SensorTuning", this)
                                       : CSensorTuningParam::Create("SensorTuning", this));
        if (m_storageSections)
            found->NVStorageInit(m_storageSections->serial, m_storageSections->color,
                                 m_storageSections->lsc, m_storageSections->dpc);
    }
    return next;
}

// Makes the placeholder once; later calls keep the first object and its name.
void CImageCaptureCore::PlaceholderSensorMake(const char* name) {
    if (!m_dummySensor)
        m_dummySensor = new CImageSensorDummy(name, this);
}

// Replaces the channel's sensor and returns 0, or -1 when `fakeId` is 0 or no fake sensor answers.
// In the second case the owned sensor is already deleted and m_sensor stays null.
int CImageCaptureCore::InstallFakeSensor(unsigned int fakeId) {
    if (fakeId == 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "restore sensor back is NOT supported yet\n");
        return -1;
    }
    if (fakeId == kPlaceholderId) {
        if (!m_dummySensor) {
            char name[32];
            NameWithSuffix(name, Name(), "Dummy");
            PlaceholderSensorMake(name);
        }
        // m_ownSensor is not touched, so the discovered sensor lives on behind the placeholder
        // until a request for another fake id deletes it.
        m_sensor = m_dummySensor;
        std::memset(&m_sensorInfo, 0, sizeof m_sensorInfo);
        m_sensor->InfoGet(&m_sensorInfo);
        GenericTuningInstall();
        m_sensor->AttachSema(m_signals[kICSignalRVSync], m_signals[kICSignalFrameDone],
                             m_signals[kICSignalRawDmaDone]);
    } else {
        // OwnedSensorDelete clears m_sensor when the owned sensor was the current one; the
        // assignment also takes away a placeholder that stood in front of it.
        if (m_ownSensor) {
            OwnedSensorDelete();
            m_sensor = nullptr;
        }
        // The placeholder goes out of use without being deleted, as m_dummySensor still holds it.
        if (m_sensor == m_dummySensor)
            m_sensor = nullptr;
        if (!m_sensor) {
            char name[32];
            NameWithSuffix(name, Name(), "FakeSensor");
            // The walk starts at 0 and not at the stored hint, which may come from a different
            // `fakeId`.
            s_probeHints[m_channel][kHintFakeSensor] =
                FakeSensorDiscover(0, name, _fakeSensorArray, fakeId);
        }
        // Ownership passes to m_ownSensor here, so that the next OwnedSensorDelete frees the fake
        // sensor.
        if (m_sensor != m_dummySensor)
            m_ownSensor = m_sensor;
        if (!m_sensor)
            return -1;
        std::memset(&m_sensorInfo, 0, sizeof m_sensorInfo);
        m_sensor->InfoGet(&m_sensorInfo);
        LensModuleRegister();
        // Read once more, so that m_sensorInfo holds what the sensor reports after the lens is
        // registered.
        m_sensor->InfoGet(&m_sensorInfo);
    }
    CaptureDataReset();
    return 0;
}

void CImageCaptureCore::CaptureDataReset() {
    m_configIndex = 0;
    m_settings.sifFormatWord = kCaptureFormatReset;
    InitProcWindow();
    ComputeCameraCalData();
}

// The sections go first: m_dispAlsCal was made with m_storage, so it has to be gone before the
// storage is deleted.
void CImageCaptureCore::StorageRelease() {
    StorageSectionsForget();
    delete m_storage;
    m_storage = nullptr;
}

// ProcessNVStorage makes m_dispAlsCal before it loads any section, so it can exist without them
// and is deleted ahead of the early return.
void CImageCaptureCore::StorageSectionsForget() {
    delete m_dispAlsCal;
    m_dispAlsCal = nullptr;
    if (!m_storageSections)
        return;
    // Both sensors may have been given these sections by NVStorageInit and have to drop them
    // before the delete. When the two pointers name one sensor, it is told twice.
    for (CImageSensor* sensor : {m_sensor, m_ownSensor})
        if (sensor)
            sensor->NVStorageRelease();
    delete m_storageSections;
    m_storageSections = nullptr;
}

// Drops the sections but keeps m_storage. The flag records that there was something to lose, which
// is what lets StorageSectionsRestore read it again.
void CImageCaptureCore::ProcessTearDown() {
    m_storageForgotten = m_storageSections != nullptr;
    StorageSectionsForget();
}

// Reads the EEPROM again after ProcessTearDown and gives the sections to the current sensor. While
// the bus is not working the flag stays set, so a later call can still do it.
void CImageCaptureCore::StorageSectionsRestore() {
    CPeripheralBus* bus = m_i2c ? m_i2c : (m_sensor ? m_sensor->BusGet() : nullptr);
    if (!m_storageForgotten || !m_storage || !bus || !bus->SmbHwOK())
        return;
    m_storageForgotten = false;
    ProcessNVStorage();
    if (m_sensor && m_storageSections)
        m_sensor->NVStorageInit(m_storageSections->serial, m_storageSections->color,
                                m_storageSections->lsc, m_storageSections->dpc);
}

// Falls back to 0 without sections, without a valid first one or without a module configuration in
// it; a caller cannot tell this from a real module 0.
uint8_t CImageCaptureCore::StorageModuleIdGet() const {
    stModuleConfig config{};
    if (!m_storageSections || !m_storageSections->valid[0] ||
        !m_storageSections->serial.GetModuleConfig(&config))
        return 0;
    return config.moduleId;
}

// Gives back the old `hint` when no storage answers, so a failed walk does not lose the remembered
// place.
unsigned long CImageCaptureCore::NVStorageDiscover(unsigned long hint, const char* name) {
    // The channel's devices come up once, so no sensor holds a section of an earlier EEPROM.
    StorageRelease();
    size_t count = 0;
    while (_nvStorageArray[count])
        count++;
    char storageName[32];
    NameWithSuffix(storageName, name, "NVStorage");
    const size_t next = ProbeWalk(std::span(_nvStorageArray, count), hint, [&](StorageProbe probe) {
        m_storage = probe(m_i2c, storageName, this);
        return m_storage != nullptr;
    });
    if (!m_storage)
        return hint;
    ProcessNVStorage();
    return next;
}

// Loads m_storageSections from the EEPROM. The assignment at the end does not free an earlier set,
// so the old one must be forgotten first, as StorageRelease and ProcessTearDown do.
void CImageCaptureCore::ProcessNVStorage() {
    if (!m_storage)
        return;
    uint8_t head[64];
    if (!m_storage->Read(0, head, sizeof head))
        return;
    const uint8_t format = DetermineNVMFormat(head);
    if (format == 0 || format == 0xFF)
        return;
    delete m_dispAlsCal;
    char alsName[32];
    NameWithSuffix(alsName, Name(), "DispAlsCal");
    m_dispAlsCal = new CDispAlsCal(alsName, this, m_storage, NVStorageAmbientLightLength(format));
    // Up to four pages of the EEPROM, each a bank of the same sections; a page that cannot be
    // read ends the copy, and the sections validate from the pages before it. Each section takes
    // the first page it validates on, so the pages after the one on which all four have are not
    // read.
    constexpr size_t kPages = CNVStorageSection::kBankCount;
    auto* pages = new uint8_t[kPages * kNVStorageBankSize];
    sNVStorageSections* sections = nullptr;
    size_t read = 0;
    while (read < kPages &&
           m_storage->Read(static_cast<uint32_t>(read * kNVStorageBankSize),
                           pages + read * kNVStorageBankSize, kNVStorageBankSize)) {
        read++;
        // Each pass loads all pages read so far into a fresh set: after the second page the
        // sections are tried against banks 0 and 1 together.
        delete sections;
        sections = new sNVStorageSections;
        if (!NVStorageLoadBanks(sections, {pages, read * kNVStorageBankSize})) {
            delete sections;
            sections = nullptr;
            break;
        }
        if (std::all_of(std::begin(sections->valid), std::end(sections->valid),
                        [](bool valid) { return valid; }))
            break;
    }
    m_storageSections = sections;
    delete[] pages;
}

// Looks for the actuator in `list` and then, if the module information enables it, among the
// stabilisers. Needs m_sensor, whose information says whether there is a focus device and goes to
// the probes. The early returns give back `hint` and leave the present focus device in place.
unsigned long CImageCaptureCore::AutoFocusDiscover(unsigned long hint, const char* name,
                                                   const ActuatorProbe* list,
                                                   unsigned long channel) {
    if (!m_sensor || list == nullptr)
        return hint;
    sCImageSensorInfo info;
    std::memset(&info, 0, sizeof info);
    m_sensor->InfoGet(&info);
    if (info.module.focusPresent == 0)
        return hint;
    // A negative number ends the search quietly, while a number that no bus answers to is reported
    // below.
    const int32_t wiredBus = CSystemConfigurator::ConnectivitiesGet(m_channel)->focusBus;
    if (wiredBus < 0)
        return hint;
    CSMBusController* bus = BoardBusGet(static_cast<size_t>(wiredBus));
    if (!bus) {
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, "%s: no bus %d for the focus actuator",
                           Name(), static_cast<int>(wiredBus));
        return hint;
    }
    char focusName[32];
    NameWithSuffix(focusName, name, "AutoFocus");
    size_t count = 0;
    while (list[count])
        count++;
    CAutoFocusDevice* found = nullptr;
    const size_t next = ProbeWalk(std::span(list, count), hint, [&](ActuatorProbe probe) {
        found = probe(bus, focusName, this, &info, channel);
        return found != nullptr;
    });
    COisDevice* stabiliser = nullptr;
    if (!found && info.module.oisListEnable != 0) {
        for (size_t i = 0; !found && _oisArray[i]; i++)
            found = _oisArray[i](bus, focusName, this, &info, channel);
        // The cast relies on _oisArray holding probes that make COisDevice objects. If none
        // answered, `found` is null and so is the result.
        stabiliser = static_cast<COisDevice*>(found);
    }
    if (!found) {
        // The channel streams without a moving lens.
        if (DbgLevelGet() >= kDbgLevelWarning)
            CLogger::Error("WRN: ", __FILE_NAME__, __LINE__,
                           "%s: no focus actuator answers on bus %d", Name(),
                           static_cast<int>(wiredBus));
        return hint;
    }
    // The old device goes just now, when its successor is known. FocusDeviceDelete also clears
    // m_oisDevice, so both pointers are set after it.
    FocusDeviceDelete();
    m_focusDevice = found;
    m_oisDevice = stabiliser;
    CLogger::Print("%s: focus actuator 0x%x\n", Name(), static_cast<unsigned>(found->IDGet()));
    if (CPowerSupply::instance)
        CPowerSupply::instance->RegisterDevice(found, m_channel, POWER_RAIL_FOCUS);
    // `next` is a place in the actuator list. A stabiliser comes from the other list, so finding
    // one leaves the hint as it was.
    return stabiliser ? hint : next;
}

CSMBusController* CImageCaptureCore::BoardBusGet(size_t bus) const {
    return CSystemConfigurator::instance ? CSystemConfigurator::instance->SMBInstanceGet(bus)
                                         : nullptr;
}

// The supply has to forget the device while it still exists. m_oisDevice is cleared and not
// deleted, because it is either null or the same object as m_focusDevice.
void CImageCaptureCore::FocusDeviceDelete() {
    if (m_focusDevice && CPowerSupply::instance)
        CPowerSupply::instance->UnregisterDevice(m_focusDevice, m_channel, POWER_RAIL_FOCUS);
    delete m_focusDevice;
    m_focusDevice = nullptr;
    m_oisDevice = nullptr;
}

// Asks the sensor while there is no driver yet. OwnedSensorDelete clears m_ledDriver, so a new
// sensor is asked again. No list is walked, and the hint goes back unchanged.
unsigned long CImageCaptureCore::LEDDiscover(unsigned long hint, const char* name) {
    if (!m_ledDriver && m_sensor)
        m_ledDriver = m_sensor->LEDDeviceGet(m_channel, name);
    return hint;
}
