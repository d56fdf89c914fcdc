// A sensor driver's module information from the module's EEPROM sections. The drivers read their
// own module memory later, in ModuleInfoGet, and what it holds takes the place of these values.

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/drivers/EEPROM/CNVStorageSection.h"

int CImageSensor::NVStorageInit(CNVStorageSerialNumber& serial, CNVStorageColorCal& color,
                                CNVStorageLscCal& lsc, CNVStorageDpc& dpc) {
    sCImageSensorModuleInfo& info = m_moduleInfo;
    if (serial.Valid()) {
        const auto moduleId = static_cast<int32_t>(serial.GetModuleID());
        if (moduleId > 0) {
            info.moduleId = moduleId;
        }
        if (const char* text = serial.GetSerialNumString()) {
            const size_t length = std::min<size_t>(std::strlen(text), 17);
            std::memcpy(info.moduleSerialNumString, text, length);
            info.moduleSerialNumString[length] = '\0';
        }
        stDate date{};
        if (serial.GetDate(&date)) {
            info.moduleYear = date.year;
            info.moduleWorkWeek = date.week;
            info.moduleDayofWeek = date.day;
        }
        stModuleConfig config{};
        if (serial.GetModuleConfig(&config)) {
            info.moduleLensID = config.lens;
            info.lensPresent = 1;
            info.moduleIntegrator = config.integrator;
            info.moduleBuild = config.build;
            info.moduleConfig0 = config.moduleId;
            info.moduleIRFilterID = config.ircf;
        }
        if (serial.GetNVMRevision() > 0) {
            info.nvmRevision = serial.GetNVMRevision();
        }
    }
    if (color.Valid()) {
        // Kind 0 is relative, 1 absolute; values are stored shifted by the section's scale.
        const int kind = color.GetMode();
        const int shift = color.GetScaleFactor();
        if (kind == 0 || kind == 1) {
            info.colorCalKind = static_cast<uint8_t>(kind);
            sModuleColorCal& cal = info.colorCal[kind];
            const auto put = [shift](uint16_t& word, int value) {
                if (value > 0) {
                    word = static_cast<uint16_t>(value << shift);
                }
            };
            put(cal.rgA, color.GetRgA());
            put(cal.bgA, color.GetBgA());
            put(cal.rgD50, color.GetRgD50());
            put(cal.bgD50, color.GetBgD50());
        }
    }
    if (lsc.Valid()) {
        m_lscCal = &lsc;
    }
    // The defect section is not kept: the drivers here decode their defects from their own
    // module memory.
    (void)dpc;
    return 0;
}
