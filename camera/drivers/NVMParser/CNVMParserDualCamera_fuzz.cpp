// A module memory is outside input: whatever its bytes, every answer must come from inside them.
// The first byte splits the input into a module image and a second image; the module image is
// also read as each fixed layout that the sensor drivers build.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"

namespace {

// A heap block of exactly the image's size, so that reading past it is a sanitizer report.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t size) {
    // An empty image gets a one-byte block and no copy, so a split of zero still yields an address
    // for the range checks on the returned tables.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

// The dumps format every byte of the records, which is slow: one input in eight asks for them.
template <typename Parser>
void AskEverything(std::span<const uint8_t> image, bool dumps) {
    // The answers and return codes are dropped. What counts is which bytes the parser touches
    // while it works them out, and a bad read stops the run by itself.
    Parser parser(image);
    uint16_t a, b, c, d;
    parser.GetABSColorCal(&a, &b, &c, &d);
    parser.GetAFLimits(&a, &b);
    parser.GetAFPeakLimits(&a, &b);
    sDualColorReCalData recal;
    parser.GetDualColorReCalData(&recal);
    std::vector<uint8_t> lsc(CNVMParserV1::kShadingTableLength);
    parser.GetLSC(lsc);
    sOisCalData ois{};
    parser.GetOISCalData(&ois);
    sApsCalData aps{};
    parser.GetAPSCalData(&aps);
    sDistortionCalData distortion;
    parser.GetDistortionCalData(&distortion);
    sExtBaseCalData extrinsic;
    parser.GetExtBaseCalData(&extrinsic);
    uint32_t version, crcValid;
    uCIspFPDCCoeff coeffs;
    parser.GetFPDCCoeffs(&version, &coeffs, &crcValid);
    sCImageSensorModuleInfo info{};
    parser.UpdateModuleBuildInfo(&info);
    if (!dumps)
        return;
    parser.Info();
    parser.SpecialFn(0, 0, kCalibrationDumpKey, 0);
    parser.SpecialFn(0, 1, kCalibrationDumpKey, 0);
}

void FixedLayouts(std::span<const uint8_t> image, bool dumps) {
    AskEverything<CNVMParserV6>(image, dumps);
    AskEverything<CNVMParserV7>(image, dumps);
    AskEverything<CNVMParserU47V1>(image, dumps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte counts in steps of 16 and the result is capped by what is left. A first byte
    // of 0x40 asks for 1024 module bytes; an input of 500 bytes then gives 499 to the module and
    // none to the second image. A first byte of 0 leaves the module empty.
    const size_t split = std::min<size_t>(size - 1, size_t{data[0]} * 16);
    // Two separate blocks, because in one shared block a read past the module's end would land
    // quietly in the second image.
    const auto module = Exact(data + 1, split);
    const auto second = Exact(data + 1 + split, size - 1 - split);
    CNVMParserDualCamera parser({module.get(), split});
    parser.ParseFaccfgData({second.get(), size - 1 - split});

    // Walking the numbers up to kCount also covers a field that is added to the enumeration later.
    for (size_t f = 0; f < static_cast<size_t>(eBuildInfoField::kCount); f++)
        (void)parser.GetBuildInfo(static_cast<eBuildInfoField>(f));
    sCImageSensorModuleInfo info{};
    parser.UpdateModuleBuildInfo(&info);
    uint16_t a, b, c, d;
    parser.GetABSColorCal(&a, &b, &c, &d);
    parser.GetAFLimits(&a, &b);
    parser.GetAFPeakLimits(&a, &b, &c);
    sDualColorReCalData recal;
    parser.GetDualColorReCalData(&recal);
    // The buffer is as long as the parser itself announces, so a copy longer than that length
    // writes past the vector's storage.
    std::vector<uint8_t> lsc(parser.LSCTableLength());
    parser.GetLSC(lsc);
    uint8_t revision;
    parser.GetLSCRevision(&revision);
    uint32_t version, crcValid;
    uCIspFPDCCoeff coeffs;
    parser.GetFPDCCoeffs(&version, &coeffs, &crcValid);
    uint8_t list[kHermitDefectListSize];
    parser.GetD50HermitDefecList(list);
    parser.GetDarkHermitDefecList(list);
    sDistortionCalData distortion{};
    parser.GetDistortionCalData(&distortion);
    sExtBaseCalData extrinsic{};
    parser.GetExtBaseCalData(&extrinsic);
    sOisCalData ois{};
    parser.GetOISCalData(&ois);
    for (const auto source : {kApsCalSourceAutomatic, kApsCalSourceSingle, kApsCalSourceBracket}) {
        sApsCalData aps{};
        parser.GetAPSCalData(&aps, source);
    }
    // The length of the whole input decides, first byte included: 2048 bytes ask for the dumps,
    // 2049 do not.
    const bool dumps = size % 8 == 0;
    if (dumps) {
        parser.Info();
        parser.SpecialFn(0, 0, kCalibrationDumpKey, 0);
        parser.SpecialFn(0, 1, kCalibrationDumpKey, 0);
    }
    (void)parser.GetCalibrationPosture();
    (void)parser.GetMultiCameraConfig();
    (void)parser.GetPhasePixelXtalkAddress();
    // These tables come back as views rather than copies, and nothing here reads their bytes, so a
    // sanitizer would not notice a bad one. The bounds are therefore compared by hand: a table
    // that isn't empty must lie wholly within one of the two blocks, and may end exactly where its
    // block ends. The trap turns a stray view into a crash that the fuzzer records.
    for (const auto table : {parser.GetPhasePixelGainMap(), parser.GetPhasePixelXtalk()}) {
        const bool inModule =
            table.data() >= module.get() && table.data() + table.size() <= module.get() + split;
        const bool inSecond = table.data() >= second.get() &&
                              table.data() + table.size() <= second.get() + (size - 1 - split);
        if (!table.empty() && !inModule && !inSecond)
            __builtin_trap();
    }
    FixedLayouts({module.get(), split}, dumps);
    return 0;
}
