// An EEPROM's banks are outside input: sections of any bytes must validate or not, with every
// answer read from inside them.

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/drivers/EEPROM/CNVStorageSection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap block of exactly the input's size lets a memory checker notice a read past its end.
    std::unique_ptr<uint8_t[]> eeprom(new uint8_t[size ? size : 1]);
    if (size != 0)
        std::memcpy(eeprom.get(), data, size);
    auto sections = std::make_unique<sNVStorageSections>();
    // Only inputs whose first byte is 1 to 4 get beyond this point; the getters then run whether
    // or not their sections validated.
    if (!NVStorageLoadBanks(sections.get(), {eeprom.get(), size}))
        return 0;
    (void)sections->serial.GetNVMRevision();
    (void)sections->serial.GetSerialNumString();
    (void)sections->serial.GetModuleID();
    stDate date;
    sections->serial.GetDate(&date);
    stModuleConfig config;
    sections->serial.GetModuleConfig(&config);
    (void)sections->color.GetIndicatorLEDCorrectionFactor();
    (void)sections->color.GetRgA();
    (void)sections->dpc.GetCount();
    // Being volatile, the sink forces each byte of both spans to be really read.
    volatile uint8_t sink = 0;
    for (const uint8_t b : sections->dpc.GetPixelArray())
        sink = sink ^ b;
    for (const uint8_t b : sections->lsc.GetDataPointer())
        sink = sink ^ b;
    return 0;
}
