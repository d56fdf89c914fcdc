/*
 * Takes calibration records out of a camera module's memory image and any further images, then
 * answers queries about colour, focus, shading, stabilization, distortion and extrinsics.
 * ParseData passes the record types to Adopt in a fixed order; Adopt has Lookup match a parser row
 * by module, generation and revision, then stores record and row in that type's slot. The getters
 * take a non-null row as the sign that a slot is usable and mostly decode fields at the moment of
 * the call. Build information is adopted first, because shading lengths, the extrinsic check and
 * the focus offsets depend on it. Distortion and extrinsic data are instead decoded on adoption
 * into m_distortion and m_extrinsic.
 */
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/drivers/NVMParser/ApsCommonCal.h"
#include "camera/drivers/NVMParser/CNVMParserTorvexReCal.h"
#include "camera/drivers/NVMParser/CalibrationDump.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/drivers/NVMParser/ParserHelpers.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

namespace {

using enum eCalRecord;

// Sensors in this list pass whatever the board is. Those in the next list need a board from the
// third one as well.
constexpr uint16_t kAlwaysSupported[] = {0x337, 0x403, 0x503, 0x505};
constexpr uint16_t kSupportedOnSomeBoards[] = {0x353, 0x356, 0x372};
constexpr uint16_t kBoardsWithRecordFormat[] = {0xA4, 0xAC, 0xAD, 0xAF, 0xC2, 0xC3};

// Taking the array by reference lets the compiler deduce N, so a list can grow without a separate
// count to maintain. The search is linear, so the lists need not be sorted.
template <size_t N>
bool Contains(const uint16_t (&list)[N], uint16_t value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Projects whose focus codes are stored 0x400 below the actuator's.
constexpr uint16_t kAFOffsetProjectsGeneration1[] = {0x17, 0x18, 0x19, 0x23, 0x24, 0x2C};
// Project 0x2C stands in both lists. The record's layout variant, not the project, decides which
// list is consulted.
constexpr uint16_t kAFOffsetProjectsGeneration2[] = {0x2C, 0x36};
// Added to a stored code on output: a stored 0x0064 is returned as 0x0464.
constexpr uint16_t kAFOffset = 0x400;
// With the generation 1 layout this project gets its stored peak codes back unchanged, whereas
// projects outside both this constant and the generation 1 list get no peaks at all.
constexpr uint16_t kPeaksUnoffsetProject = 0x1A;

// The name of each record type's parser slot, as the messages give it.
constexpr const char* kSlotNames[kCalRecordCount] = {
    "BuildInfo",  "ColorAFCal", "OverrideCal",    "ColorShading",    "OisZCal",
    "TorvexCal",  "APSComCal",  "ExtCal",         "DistCal",         "TorvexReCal",
    "ColorReCal", "FPDC",       "MultiBuildInfo", "MultiDPCTagging",
};

// The enum value is the index, so kSlotNames must keep the order of eCalRecord, and
// kCalRecordCount itself is not a valid argument.
const char* SlotName(eCalRecord type) {
    return kSlotNames[static_cast<size_t>(type)];
}

// The layout that each row of the record tables stands for, by the name its messages give it.
struct sLayoutName {
    // Type, generation and revision together form the key; the same revision number stands for
    // different layouts in different generations.
    eCalRecord type;
    uint8_t generation;
    uint8_t revision;
    const char* name;
};
// Record types without a row here, such as kTvxCal, kAFCal, kExt and kDistCal, make LayoutName
// return null, and PrintCreation then stays silent about them.
constexpr sLayoutName kLayoutNames[] = {
    {kBldInfo, 1, 0x02, "CNVMParserBuildInfoV2"},
    {kBldInfo, 2, 0x01, "CNVMParserBuildInfo_H2V1"},
    {kBldInfo, 2, 0x02, "CNVMParserBuildInfo_H2V2"},
    {kClrAFCal, 1, 0x03, "CNVMParserColorAFCalV3"},
    {kClrAFCal, 1, 0x04, "CNVMParserColorAFCalV4"},
    {kClrAFCal, 1, 0x05, "CNVMParserColorAFCalV5"},
    {kClrAFCal, 2, 0x01, "CNVMParserColorAFCal_H2V1"},
    {kClrAFCal, 2, 0x02, "CNVMParserColorAFCal_H2V2"},
    {kClrShade, 1, 0x21, "CNVMParserColorShadingV1"},
    {kClrShade, 1, 0x22, "CNVMParserColorShadingV2"},
    {kClrShade, 2, 0x01, "CNVMParserColorShading_H2V1"},
    {kClrShade, 2, 0x02, "CNVMParserColorShading_H2V2"},
    {kClrShade, 2, 0x03, "CNVMParserColorShading_H2V3"},
    {kOvrdCal, 1, 0x02, "CNVMParserOverrideCalV2"},
    {kOvrdCal, 2, 0x01, "CNVMParserOverrideCal_H2V1"},
    {kClrReCal, 1, 0x03, "CNVMParserColorReCalV3"},
    {kClrReCal, 2, 0x01, "CNVMParserColorReCal_H2V1"},
    {kFPDCInfo, 1, 0x01, "CNVMParserFPDCV1"},
    {kFPDCInfo, 2, 0x01, "CNVMParserFPDC_H3V1"},
    {kMultiBld, 1, 0x01, "CNVMParserDualBuildInfoV1"},
    {kMultiBld, 2, 0x01, "CNVMParserMultiBuildInfo_H2V1"},
    {kMultiBld, 2, 0x02, "CNVMParserMultiBuildInfo_H2V2"},
    {kMultiBld, 2, 0x03, "CNVMParserMultiBuildInfo_H2V3"},
    {kMultiBld, 2, 0x04, "CNVMParserMultiBuildInfo_H2V4"},
    {kMultiDPCTag, 2, 0x01, "CNVMParserMultiDPCTagging_H2V1"},
    {kMultiDPCTag, 2, 0x02, "CNVMParserMultiDPCTagging_H2V2"},
};

// Scans for an exact match of all three keys. For example, kClrShade with generation 1 and
// revision 0x22 gives CNVMParserColorShadingV2, while generation 2 with 0x22 gives null.
const char* LayoutName(eCalRecord type, uint8_t generation, uint8_t revision) {
    for (const sLayoutName& n : kLayoutNames) {
        if (n.type == type && n.generation == generation && n.revision == revision)
            return n.name;
    }
    // Null is an ordinary answer, which PrintCreation tests before it formats a message.
    return nullptr;
}

// Where the record of the first generation's multi-camera build keeps its configuration byte,
// and where the later ones do.
constexpr size_t kDualCameraConfigOffset = 8;
// Applies to slots of a generation other than 1.
constexpr size_t kMultiCameraConfigOffset = 9;
// The Torvex sensor's first byte in each generation's build information; its top three bits are
// the sensor's code.
constexpr size_t kTorvexSensorOffset[2] = {24, 31};

// Generations 10-35 print as letters, 1-3 as digits.
char GenerationChar(uint8_t generation) {
    // Generation 10 becomes 'A', 12 becomes 'C' and 35 becomes 'Z'.
    if (generation >= 10 && generation <= 35)
        return static_cast<char>('A' + generation - 10);
    if (generation >= 1 && generation <= 3)
        return static_cast<char>('0' + generation);
    // Generations 0, 4 to 9 and above 35 have no character of their own and share the dash.
    return '-';
}

// A null pointer means that the caller does not want this value. T is deduced from both arguments
// and must agree, which is why callers cast to uint16_t or write uint16_t{0}: a plain 0 would
// deduce int and fail to compile.
template <typename T>
void Put(T* out, T value) {
    if (out != nullptr)
        *out = value;
}

}  // namespace

bool CNVMParserDualCamera::IsSupported(uint16_t sensorId, uint16_t boardId) {
    CLogger::Print("\n");
    CLogger::Print("CNVMParserDualCamera::IsSupported()\n");
    CLogger::Print("IsSupported() sensorID = %04x\n", sensorId);
    // Sensor 0x337 passes on any board. Sensor 0x353 passes on board 0xA4 but not on board 0xA5.
    const bool supported =
        Contains(kAlwaysSupported, sensorId) ||
        (Contains(kSupportedOnSomeBoards, sensorId) && Contains(kBoardsWithRecordFormat, boardId));
    return supported;
}

// Parses at once and drops the result, so a caller learns of an unusable image from
// ModuleImageValid or from getters that have nothing to give.
CNVMParserDualCamera::CNVMParserDualCamera(std::span<const uint8_t> moduleImage, const char* name,
                                           uint32_t boardId)
    : m_moduleImage(moduleImage), m_boardId(boardId) {
    // A null name becomes an empty one. strncpy writes no terminator when the name has kNameSize -
    // 1 characters or more, so the last byte of m_name must already be zero.
    std::strncpy(m_name, name != nullptr ? name : "", kNameSize - 1);
    // Shortens the name in place and drops whatever followed the match: "FrontSensorNVM" becomes
    // "FrontNVM". The replacement is shorter than the text it overwrites, so it fits.
    if (char* suffix = std::strstr(m_name, "SensorNVM"); suffix != nullptr)
        std::strcpy(suffix, "NVM");
    ParseNVMData(moduleImage);
}

// Cuts the payload out of a faccfg block: a header of fixed size, then as many bytes as the
// header's length field says. The result is a view, so the memory behind block has to outlive it.
std::span<const uint8_t> CNVMParserDualCamera::FaccfgImage(std::span<const uint8_t> block) {
    constexpr size_t kLengthOffset = 32;
    const CalibrationBlock header{block};
    // Must come before the length is read; a block shorter than the header gives an empty span.
    if (!header.Holds(0, kFaccfgHeaderLength))
        return {};
    // The length counts the payload alone, since the bytes are taken from the end of the header
    // onwards.
    const uint32_t length = header.U32(kLengthOffset);
    return header.Bytes(kFaccfgHeaderLength, length);
}

// Judges the image given to the constructor. Images parsed later have no influence on the answer.
bool CNVMParserDualCamera::ModuleImageValid() const {
    return CRecordFormatMemory(m_moduleImage).Valid();
}

// Files the module's own image under its header revision and then parses the image passed in. In
// the constructor both are the same bytes.
int CNVMParserDualCamera::ParseNVMData(std::span<const uint8_t> image) {
    const CRecordFormatMemory own(m_moduleImage);
    // Header revisions count from 1, so revision 1 goes to m_filed[0], the entry that Info and
    // GetPhasePixelXtalkAddress read. The validity test has to come first, because the revision is
    // used as an index.
    if (own.Valid())
        m_filed[own.HeaderRevision() - 1] = m_moduleImage;
    else
        CLogger::Print("NVM header revision invalid\n");
    // Reached after an invalid module header too; ParseData tests the image it is given for
    // itself.
    return ParseData(image);
}

// Merges a further image into the slots already filled. The image is not entered in m_filed, and a
// header problem found here is logged without stopping the parse.
int CNVMParserDualCamera::ParseFaccfgData(std::span<const uint8_t> image) {
    // A faccfg image of another header revision than the module's is still read.
    const CRecordFormatMemory faccfg(image);
    // Validity is tested first because the next branch turns the header revision into an index. An
    // empty entry there means that the module's header has a different revision.
    if (!faccfg.Valid())
        CLogger::Print("faccfg header revision invalid\n");
    else if (m_filed[faccfg.HeaderRevision() - 1].empty())
        CLogger::Print("NVM header and faccfg header V%u miss match\n", faccfg.HeaderRevision());
    return ParseData(image);
}

// Can run once per image, with the results accumulating: kKeepFirst types stay with the first
// usable record, kReplace types move to the latest usable one. It returns 0 for an invalid image
// as well, so the result does not tell whether anything was adopted.
int CNVMParserDualCamera::ParseData(std::span<const uint8_t> image) {
    // Not const, since DropDualHeader may alter it below.
    CRecordFormatMemory memory(image);
    if (!memory.Valid())
        return 0;
    // Has to stay first. Lookup, ExtBuild and DistBuild read the build slot while the other
    // records are adopted, so those are judged against the build information of this image if it
    // carries a usable record.
    Adopt(memory, kBldInfo, eRule::kReplace);
    Adopt(memory, kClrAFCal, eRule::kKeepFirst);
    // The first image with a dual header is the one whose dual header is used. For later images it
    // is dropped here, before the records below are adopted but after the two above.
    if (m_dualHeaderSeen)
        memory.DropDualHeader();
    else if (memory.HasDualHeader())
        m_dualHeaderSeen = true;
    Adopt(memory, kOvrdCal, eRule::kKeepFirst);
    Adopt(memory, kClrShade, eRule::kKeepFirst);
    Adopt(memory, kTvxZCal, eRule::kKeepFirst);  // no layout is known: reported only
    Adopt(memory, kTvxCal, eRule::kKeepFirst);
    Adopt(memory, kAFCal, eRule::kReplace);
    // Must precede kDistCal, because AdoptDistCal takes the lens model number from the extrinsic
    // parser.
    Adopt(memory, kExt, eRule::kReplace);
    Adopt(memory, kDistCal, eRule::kReplace);
    Adopt(memory, kTvxReCal, eRule::kReplace);
    Adopt(memory, kClrReCal, eRule::kReplace);
    // The first image that has a phase-pixel table keeps it.
    if (const CalibrationBlock gain = memory.PhasePixelGain(); gain) {
        if (m_phasePixelGain)
            CLogger::Print("pFPCGainTable address already assigned\n");
        else
            m_phasePixelGain = gain;
    }
    // Decided separately from the gain table, so the two may come from different images.
    if (const CalibrationBlock xtalk = memory.PhasePixelXtalk(); xtalk) {
        if (m_phasePixelXtalk)
            CLogger::Print("pFPCXTalkMap address already assigned\n");
        else
            m_phasePixelXtalk = xtalk;
    }
    Adopt(memory, kFPDCInfo, eRule::kKeepFirst);
    Adopt(memory, kMultiBld, eRule::kReplace);
    Adopt(memory, kMultiDPCTag, eRule::kReplace);
    // Runs after the build information has been adopted, as the check compares several of its
    // fields.
    ReportSensorCalAddress(memory);
    return 0;
}

void CNVMParserDualCamera::ReportSensorCalAddress(const CRecordFormatMemory& memory) const {
    // One module build stores its sensor calibration at a moved address; only reported.
    constexpr uint16_t kStoredAddress = 0x0C10;
    using F = eBuildInfoField;
    // Compared with character codes below: 'a' is 0x61 and 'r' is 0x72. Without a build record
    // GetBuildInfo gives 0, so the condition cannot hold.
    const uint32_t config = GetBuildInfo(F::kConfigNumber);
    if (memory.SensorCalAddress() == kStoredAddress && GetBuildInfo(F::kCameraProject) == 0x2C &&
        GetBuildInfo(F::kProjectVersion) == 0x10 && GetBuildInfo(F::kCameraBuild) == 0x30 &&
        (config == 'a' || config == 'r') && GetBuildInfo(F::kIntegratorPlantCode) == 11)
        CLogger::Print("Overwrite SENSOR CAL address from 0x0C10 to 0x0CC0\n");
}

// Finds the row for a record in three steps: the table for its type, the row for its module,
// generation and revision, and a check that the record fits in the image. Null means the record
// must not be used, whichever step failed. No slot is changed here; that is left to Adopt.
const sRecordParserRow* CNVMParserDualCamera::Lookup(const CRecordFormatMemory& memory,
                                                     eCalRecord type) const {
    const CalibrationBlock record = memory.Record(type);
    const std::span<const sRecordParserRow> table = RecordParserTable(type);
    const char* tag = CalRecordTag(type);
    CLogger::Print("%s module %#x:%c rev %#02x\n", tag, memory.ModuleId(),
                   GenerationChar(memory.Generation()), memory.RecordRevision(type));
    // Handled apart from a failed search so that the log tells a type with no known layouts from
    // one whose revision is unknown.
    if (table.empty()) {
        CLogger::Print("%s: Parser list empty %u\n", tag, 0u);
        ReportNoParser(type);
        return nullptr;
    }
    const sRecordParserRow* row = FindRecordParser(table, memory.ModuleId(), memory.Generation(),
                                                   memory.RecordRevision(type));
    if (row == nullptr) {
        CLogger::Print("%s: Could not find a matching parser\n", tag);
        ReportNoParser(type);
        return nullptr;
    }
    // The build a shading span depends on is the one already known, as the getters see it.
    const size_t length = RecordLength(type, row->variant, record, GetBuildInfoCameraProject(),
                                       GetBuildInfoCameraBuild());
    // A length of 0 counts as a failure too. A row reaches a slot only after passing this test,
    // and the getters rely on that when they read at fixed offsets without asking for the length
    // again.
    if (length == 0 || !record.Holds(0, length)) {
        CLogger::Print("%s: record of %zu bytes runs past the image\n", tag, length);
        return nullptr;
    }
    return row;
}

void CNVMParserDualCamera::ReportNoParser(eCalRecord type) const {
    // Differs from kSlotNames in one entry: kAFCal is AFCal here and APSComCal there. The order
    // must follow eCalRecord, as the type is the index.
    static constexpr const char* kParserNames[kCalRecordCount] = {
        "BuildInfo",  "ColorAFCal", "OverrideCal",    "ColorShading",    "OisZCal",
        "TorvexCal",  "AFCal",      "ExtCal",         "DistCal",         "TorvexReCal",
        "ColorReCal", "FPDC",       "MultiBuildInfo", "MultiDPCTagging",
    };
    // Tied to the debug level, unlike the plain prints in Lookup that come before it.
    if (m_debugLevel >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: No matching %s parser", m_name,
                       "ParseData", kParserNames[static_cast<size_t>(type)]);
}

// Applies one of two rules to a record found in an image. kKeepFirst fills a slot that has no
// usable record yet; kReplace takes over whenever the new record has a parser. A type missing from
// the image leaves its slot as it was.
void CNVMParserDualCamera::Adopt(const CRecordFormatMemory& memory, eCalRecord type, eRule rule) {
    const CalibrationBlock record = memory.Record(type);
    if (!record)
        return;
    sSlot& slot = Slot(type);
    if (rule == eRule::kKeepFirst) {
        // What counts is a row, not a record: if the first image held a record without a matching
        // parser, a later image can still fill the slot.
        if (slot.row != nullptr) {
            CLogger::Print("pNVMParser%s class already created\n", SlotName(type));
            return;
        }
        // The record and generation are stored even when Lookup returns null, so code using a slot
        // has to test row and not the record.
        slot = {record, memory.Generation(), Lookup(memory, type)};
        if (slot.row != nullptr)
            PrintCreation(type, *slot.row, record);
        // Built from the same record as the slot, so m_torvexCal exists exactly when the kTvxCal
        // slot has a row. The getters test whichever of the two is handier.
        if (type == kTvxCal && slot.row != nullptr)
            m_torvexCal.emplace(record, slot.row->variant);
        return;
    }
    const sRecordParserRow* row = Lookup(memory, type);
    // An unusable replacement leaves the earlier record in force.
    if (row == nullptr)
        return;
    PrintCreation(type, *row, record);
    // Extrinsic and distortion records go to functions of their own, because adopting them also
    // rebuilds a parser object and the decoded data. An extrinsic record can still be refused
    // there.
    if (type == kExt) {
        AdoptExtCal(record, memory.Generation(), row);
        return;
    }
    if (type == kDistCal) {
        AdoptDistCal(record, memory.Generation(), row);
        return;
    }
    // The other record parsers judge every replacement valid.
    if (slot.row != nullptr)
        CLogger::Log("%s: pNVMParser%s override existing instance\n", m_name, SlotName(type));
    slot = {record, memory.Generation(), row};
    // These two types have no row in kLayoutNames, so the PrintCreation call above printed nothing
    // and their own printers do the work.
    if (type == kAFCal)
        PrintApsCommonCalCreation(slot.generation, record);
    else if (type == kTvxReCal)
        CNVMParserTorvexReCalBase::PrintCreation(slot.generation, record);
}

void CNVMParserDualCamera::PrintCreation(eCalRecord type, const sRecordParserRow& row,
                                         const CalibrationBlock& record) const {
    const char* name = LayoutName(type, row.generation, row.revision);
    if (name == nullptr)
        return;
    const void* at = record.Address();
    // The raw first byte of the record, which may carry more than the revision; it need not equal
    // row.revision.
    const uint32_t version = record.U8(0);
    switch (type) {
    case kBldInfo:
        CLogger::Print("%s pBuildInfo = %p version = 0x%x\n", name, at, version);
        break;
    case kClrAFCal:
        // A later revision is built on the earlier ones and names each of them first.
        if (row.generation == 1) {
            CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCalV3", at,
                           version);
            // Revision 5 prints three lines: V3, then V4 noting version 0x3, then V5 noting
            // version 0x4. Each revision from 4 up to the row's needs an entry in kLayoutNames, or
            // a null name would be formatted.
            for (uint8_t r = 4; r <= row.revision; r++)
                CLogger::Print(
                    "%s pColorAFCal = %p version = 0x%x, NOTE only name change to "
                    "version 0x%x\n",
                    LayoutName(type, 1, r), at, version, r - 1u);
        } else {
            CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", "CNVMParserColorAFCal_H2V1", at,
                           version);
            // Revision 2 adds a second line after that of revision 1; revision 1 prints the base
            // line alone.
            if (row.revision == 2)
                CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE based on version 0x%x\n",
                               name, at, version, 1u);
        }
        break;
    case kClrShade:
        // Revision 0x22 of generation 1 puts its class name in front as a scope, so that name
        // appears twice in the line.
        CLogger::Print(
            "%s%s pColorShading = %p version = 0x%x\n",
            row.generation == 1 && row.revision == 0x22 ? "CNVMParserColorShadingV2::" : "", name,
            at, version);
        break;
    case kOvrdCal:
        CLogger::Print("%s pOverrideCal = %p version = 0x%x\n", name, at, version);
        break;
    case kClrReCal:
        CLogger::Print("%s pDualColorReCal = %p version = 0x%x\n", name, at, version);
        break;
    case kMultiBld:
        // Both formats take the same three arguments in the same order; a change to one has to be
        // made in the other.
        CLogger::Print(row.generation == 1 ? "%s pDualBuildInfo = %p version = 0x%x\n"
                                           : "%s pMultiBuildInfo = %p version = 0x%x\n",
                       name, at, version);
        break;
    case kMultiDPCTag:
        CLogger::Print("%s pMultiDPCTagging = %p version = 0x%x\n", name, at, version);
        break;
    default:  // the defect-correction coefficients announce nothing; the others themselves
        break;
    }
}

void CNVMParserDualCamera::InfoBuildInfo(const sSlot& slot) const {
    using F = eBuildInfoField;
    CLogger::Print("\n");
    CLogger::Print("  pBuildInfo          %p / %3d\n", slot.record.Address(),
                   slot.record.RevisionOrNone());
    CLogger::Print("    Camera Project                         0x%02X\n",
                   GetBuildInfo(F::kCameraProject));
    CLogger::Print("    Camera Version                         0x%02X\n",
                   GetBuildInfo(F::kProjectVersion));
    CLogger::Print("    Camera Build                           0x%02X\n",
                   GetBuildInfo(F::kCameraBuild));
    CLogger::Print("    Camera Config                          0x%02X\n",
                   GetBuildInfo(F::kConfigNumber));
    // Byte 24 in generation 1, byte 31 in any other.
    const size_t torvex = kTorvexSensorOffset[slot.generation == 1 ? 0 : 1];
    // The shift binds tighter than the mask, so this keeps the top three bits: 0xA0 prints as
    // 0x05.
    CLogger::Print("    Torvex Sensor                          0x%02X\n",
                   uint32_t{slot.record.U8(torvex)} >> 5 & 7);
}

void CNVMParserDualCamera::InfoMultiBuildInfo(const sSlot& slot) const {
    CLogger::Print("\n");
    // The generation selects both the wording and the byte that is read: 8 for generation 1,
    // otherwise 9.
    if (slot.generation == 1) {
        CLogger::Print("  pDualBuildInfo      %p / %3d\n", slot.record.Address(),
                       slot.record.RevisionOrNone());
        CLogger::Print("    Dual Camera Config                          0x%02X\n",
                       slot.record.U8(kDualCameraConfigOffset));
    } else {
        CLogger::Print("  pMultiBuildInfo      %p / %3d\n", slot.record.Address(),
                       slot.record.RevisionOrNone());
        CLogger::Print("    Multi Camera Config                          0x%02X\n",
                       slot.record.U8(kMultiCameraConfigOffset));
    }
}

// Prints the stored check byte beside the computed one and leaves the comparison to the reader;
// GetFPDCCoeffs is where the two are compared.
void CNVMParserDualCamera::InfoFPDC(const sSlot& slot) const {
    const CalibrationBlock& r = slot.record;
    CLogger::Print("\n");
    CLogger::Print(slot.generation == 1 ? "  pFPDCInfo           %p / %3d\n"
                                        : "  pFPDCInfo_H3V1      %p / %3d\n",
                   r.Address(), r.RevisionOrNone());
    // The check byte at offset 1 lies outside the covered range, whose first byte is also the
    // first byte of the first coefficient.
    const std::span<const uint8_t> covered = r.Bytes(kFPDCCrcStart, kFPDCCrcLength);
    CLogger::Print("  crc                 read 0x%02x expected 0x%02x\n", r.U8(1),
                   ComputeCRC8(covered, kCalibrationCrcPolynomial));
    // Ten 4-byte floats are followed directly by four residual errors. The second residual error
    // therefore starts 4 * 11 = 44 bytes after kFPDCCrcStart.
    constexpr size_t kCoefficients = 10;
    constexpr size_t kResidualErrors = 4;
    for (size_t i = 0; i < kCoefficients; i++)
        CLogger::Print("  coeff%02zu             %10.6f\n", i + 1,
                       static_cast<double>(r.F32(kFPDCCrcStart + 4 * i)));
    for (size_t i = 0; i < kResidualErrors; i++)
        CLogger::Print("  coeffResErr%02zu       %10.6f\n", i + 1,
                       static_cast<double>(r.F32(kFPDCCrcStart + 4 * (kCoefficients + i))));
}

void CNVMParserDualCamera::AdoptExtCal(const CalibrationBlock& record, uint8_t generation,
                                       const sRecordParserRow* row) {
    sSlot& slot = Slot(kExt);
    // Built as a local object so that a refused record touches neither the slot nor m_extCal nor
    // m_extrinsic.
    CNVMParserExtCal parser(record, generation);
    // A record that names another module is not used, not even as the first.
    if (!parser.Valid(ExtBuild())) {
        // slot.row tells whether an earlier record remains in use. The last argument serves only
        // the second format.
        CLogger::Log(slot.row != nullptr ? "%s: pNVMParserExtCal override inval keep original\n"
                                         : "%s: %s: Calibration invalid\n",
                     m_name, "ParseExtBaseCalData");
        return;
    }
    if (slot.row != nullptr)
        CLogger::Log("%s: pNVMParserExtCal override existing instance\n", m_name);
    // Slot, parser and decoded data are renewed together, so GetExtBaseCalData and Info describe
    // the same record.
    slot = {record, generation, row};
    m_extCal.emplace(parser);
    m_extCal->ParseExtBaseCalData(&m_extrinsic, ExtBuild());
}

// Unlike AdoptExtCal this has no validity test of its own: once Lookup has found a row, the new
// record replaces the old one.
void CNVMParserDualCamera::AdoptDistCal(const CalibrationBlock& record, uint8_t generation,
                                        const sRecordParserRow* row) {
    sSlot& slot = Slot(kDistCal);
    if (slot.row != nullptr)
        CLogger::Log("%s: pNVMParserDistCal override existing instance\n", m_name);
    slot = {record, generation, row};
    m_distCal.emplace(record, generation);
    // The model number is set before the parse below so that it is in place when the parser runs.
    // Without extrinsic data the parse still goes ahead, and the gap is at most logged.
    if (m_extCal)
        m_distCal->ModelNumberSet(m_extCal->GetModelNumber());
    else if (m_debugLevel >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: Unknown ExtCal model number",
                       m_name, "ParseData");
    m_distCal->ParseDistCalData(&m_distortion, DistBuild());
    const sSlot& multi = Slot(kMultiBld);
    // Written after ParseDistCalData, on top of whatever that call left in the field. Without an
    // adopted multi-build record the field is not touched here.
    if (multi.row != nullptr)
        m_distortion.dual_info_CalibrationPosture =
            MultiBuildCalibrationPosture(multi.record, multi.row->variant);
}

// Gathers the build fields for the extrinsic parser from the current build slot on each call, so a
// replaced build record takes effect at once. The values are positional and must follow the member
// order of sExtModuleBuild. With no build record the fields read from it are 0.
sExtModuleBuild CNVMParserDualCamera::ExtBuild() const {
    using F = eBuildInfoField;
    const auto byte = [this](F field) { return static_cast<uint8_t>(GetBuildInfo(field)); };
    return {byte(F::kCameraProject),  byte(F::kProjectVersion),
            byte(F::kCameraBuild),    byte(F::kLens),
            GetBuildInfo(F::kPPPYWW), GetBuildInfo(F::kDSSSS),
            GetBuildInfo(F::kEEEERX), m_debugLevel};
}

// The board id comes from the constructor, while project and build come from the record.
sDistModuleBuild CNVMParserDualCamera::DistBuild() const {
    return {static_cast<uint8_t>(GetBuildInfoCameraProject()),
            static_cast<uint8_t>(GetBuildInfoCameraBuild()), m_boardId, m_debugLevel};
}

// Hands out a copy of the data decoded by AdoptDistCal. On failure the caller's structure stays
// untouched.
int CNVMParserDualCamera::GetDistortionCalData(sDistortionCalData* cal) const {
    if (cal == nullptr || !m_distCal)
        return kCalNotAvailable;
    *cal = m_distortion;
    return kCalOk;
}

// Available once AdoptExtCal has accepted a record; a later refused one does not take the data
// away.
int CNVMParserDualCamera::GetExtBaseCalData(sExtBaseCalData* cal) const {
    if (cal == nullptr || !m_extCal)
        return kCalNotAvailable;
    *cal = m_extrinsic;
    return kCalOk;
}

// Decodes the field from the record on each call. The answer is 0 without a record, which a caller
// cannot tell from a stored 0.
uint32_t CNVMParserDualCamera::GetBuildInfo(eBuildInfoField field) const {
    const sSlot& slot = Slot(kBldInfo);
    return slot.row != nullptr ? BuildInfoField(slot.record, slot.row->variant, field) : 0;
}

// Expects a non-null info. The six fields are overwritten in any case, with zeros if there is no
// build record, and the result is 0 either way.
int CNVMParserDualCamera::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) const {
    using F = eBuildInfoField;
    const auto word = [this](F field) { return static_cast<uint16_t>(GetBuildInfo(field)); };
    info->moduleIntegrator = word(F::kIntegratorPlantCode);
    info->actuatorId = word(F::kActuator);
    info->moduleLensID = word(F::kLens);
    info->moduleIRFilterID = word(F::kIRCF);
    info->actuatorDriverId = word(F::kDriver);
    info->moduleBuild = word(F::kCameraBuild);
    return 0;
}

uint8_t CNVMParserDualCamera::GetMultiCameraConfig() const {
    const sSlot& slot = Slot(kMultiBld);
    return slot.row != nullptr ? MultiBuildCameraConfig(slot.record, slot.row->variant) : 0;
}

// Without a record the answer is 0xFF, whereas GetMultiCameraConfig answers 0.
uint8_t CNVMParserDualCamera::GetCalibrationPosture() const {
    const sSlot& slot = Slot(kMultiBld);
    return slot.row != nullptr ? MultiBuildCalibrationPosture(slot.record, slot.row->variant)
                               : 0xFF;
}

// Supplies the white-point ratios from the override record in place of those in ColorAFCal. When
// it returns false the outputs have not been written, so the caller can go on to its own source.
bool CNVMParserDualCamera::GetColorCalOverride(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA,
                                               uint16_t* rgD50) const {
    const sSlot& slot = Slot(kOvrdCal);
    // A set bit 0 in the first byte switches the override off: 0x08 lets it through, 0x09 does
    // not.
    if (slot.row == nullptr || (slot.record.U8(0) & 1) != 0)
        return false;
    const CalibrationBlock& r = slot.record;
    // Ratios are stored without their low three bits: 0x0200 comes out as 0x1000. The cast keeps
    // 16 bits, so stored values up to 0x1FFF survive the shift whole. The record's order is rgA,
    // bgA, rgD50, bgD50, which differs from the parameter order.
    Put(bgA, static_cast<uint16_t>(r.U16(4) << 3));
    Put(bgD50, static_cast<uint16_t>(r.U16(8) << 3));
    Put(rgA, static_cast<uint16_t>(r.U16(2) << 3));
    Put(rgD50, static_cast<uint16_t>(r.U16(6) << 3));
    CLogger::Print("%s line %d Overriding color cal\n", "GetColorCalOverride", __LINE__);
    return true;
}

int CNVMParserDualCamera::GetABSColorCal(uint16_t* bgA, uint16_t* bgD50, uint16_t* rgA,
                                         uint16_t* rgD50) const {
    const sSlot& slot = Slot(kClrAFCal);
    // Tested before the override, so an override record alone, without a ColorAFCal record, gives
    // no colour calibration.
    if (slot.row == nullptr)
        return kCalNotAvailable;
    if (GetColorCalOverride(bgA, bgD50, rgA, rgD50))
        return kCalOk;
    const CalibrationBlock& r = slot.record;
    const sColorAFCalOffsets& at = ColorAFCalOffsets(slot.row->variant);
    // The colour offsets run rgA, bgA, rgD50, bgD50, hence the indices 1, 3, 0, 2 for the
    // parameter order.
    Put(bgA, static_cast<uint16_t>(r.U16(at.colour[1]) << 3));
    Put(bgD50, static_cast<uint16_t>(r.U16(at.colour[3]) << 3));
    Put(rgA, static_cast<uint16_t>(r.U16(at.colour[0]) << 3));
    Put(rgD50, static_cast<uint16_t>(r.U16(at.colour[2]) << 3));
    return kCalOk;
}

int CNVMParserDualCamera::GetAFLimits(uint16_t* first, uint16_t* second) const {
    const sSlot& slot = Slot(kClrAFCal);
    if (slot.row == nullptr)
        return kCalNotAvailable;
    // This layout answers zeros with success, so kCalOk alone does not mean that there are limits
    // to apply.
    if (slot.row->variant == kColorAFCalH2V2) {
        Put(first, uint16_t{0});
        Put(second, uint16_t{0});
        return kCalOk;
    }
    const uint32_t project = GetBuildInfoCameraProject();
    // Project 0x17 is offset under the generation 1 layout only, and project 0x36 under the other
    // one only.
    const bool offset =
        slot.row->variant == kColorAFCalGeneration1
            ? Contains(kAFOffsetProjectsGeneration1, static_cast<uint16_t>(project))
            : Contains(kAFOffsetProjectsGeneration2, static_cast<uint16_t>(project));
    const uint16_t add = offset ? kAFOffset : 0;
    const sColorAFCalOffsets& at = ColorAFCalOffsets(slot.row->variant);
    // The sum is formed as int and cut back to 16 bits.
    Put(first, static_cast<uint16_t>(slot.record.U16(at.afLimit[0]) + add));
    Put(second, static_cast<uint16_t>(slot.record.U16(at.afLimit[1]) + add));
    return kCalOk;
}

// Has two kinds of failure. Without a ColorAFCal record the outputs are left alone; with a record
// but an unlisted project they are set to zero. GetAPSCalData depends on this difference.
int CNVMParserDualCamera::GetAFPeakLimits(uint16_t* first, uint16_t* second,
                                          uint16_t* third) const {
    const sSlot& slot = Slot(kClrAFCal);
    if (slot.row == nullptr)
        return kCalNotAvailable;
    const uint16_t project = static_cast<uint16_t>(GetBuildInfoCameraProject());
    const sColorAFCalOffsets& at = ColorAFCalOffsets(slot.row->variant);
    const CalibrationBlock& r = slot.record;
    // Generation 1 fills two entries, so its third peak is reported as 0.
    uint16_t peaks[3] = {};
    int result = kCalOk;
    if (slot.row->variant == kColorAFCalGeneration1) {
        if (Contains(kAFOffsetProjectsGeneration1, project)) {
            peaks[0] = static_cast<uint16_t>(r.U16(at.afPeak[0]) + kAFOffset);
            peaks[1] = static_cast<uint16_t>(r.U16(at.afPeak[1]) + kAFOffset);
        } else if (project == kPeaksUnoffsetProject) {
            peaks[0] = r.U16(at.afPeak[0]);
            peaks[1] = r.U16(at.afPeak[1]);
        } else {
            result = kCalNotAvailable;
        }
    } else if (Contains(kAFOffsetProjectsGeneration2, project)) {
        // Layouts other than generation 1 hold three peaks, each stored with the offset taken off.
        for (size_t i = 0; i < 3; i++)
            peaks[i] = static_cast<uint16_t>(r.U16(at.afPeak[i]) + kAFOffset);
    } else {
        result = kCalNotAvailable;
    }
    // Reached after an unlisted project too, which is how the zeros get to the caller.
    Put(first, peaks[0]);
    Put(second, peaks[1]);
    Put(third, peaks[2]);
    return result;
}

// The values are positional and must follow the member order of sTorvexModuleBuild.
sTorvexModuleBuild CNVMParserDualCamera::TorvexBuild() const {
    using F = eBuildInfoField;
    const auto byte = [this](F field) { return static_cast<uint8_t>(GetBuildInfo(field)); };
    return {byte(F::kCameraProject),
            byte(F::kProjectVersion),
            byte(F::kCameraBuild),
            byte(F::kActuator),
            m_boardId,
            m_debugLevel};
}

// Builds the result in layers: the Torvex calibration fills the structure, the re-calibration
// works on that, and the ColorAFCal record supplies the resonance figures last. Changing the order
// would let an earlier layer overwrite a later one.
int CNVMParserDualCamera::GetOISCalData(sOisCalData* cal) const {
    if (cal == nullptr)
        return kCalNotAvailable;
    const sSlot& recal = Slot(kTvxReCal);
    // The factor is read from the re-calibration record but passed to the base calculation; -1.0
    // says that there is no such record.
    const float fudge =
        recal.row != nullptr ? CNVMParserTorvexReCalBase(recal.record).GetFudgeFactor() : -1.0f;
    // Without the calibration record there is nothing a re-calibration could correct.
    if (!m_torvexCal || m_torvexCal->GetOISCalData(cal, fudge, TorvexBuild()) != kCalOk)
        return kCalNotAvailable;
    // Its result is not looked at, so a re-calibration never turns a good base calibration into a
    // failure.
    if (recal.row != nullptr)
        CNVMParserTorvexReCalBase(recal.record).GetOISCalData(cal, &*m_torvexCal);
    const sSlot& colour = Slot(kClrAFCal);
    // Optional: without this record the four resonance values stay as the steps above left them.
    if (colour.row != nullptr) {
        const sColorAFCalOffsets& at = ColorAFCalOffsets(colour.row->variant);
        cal->apsXResFreq = colour.record.F16(at.oisXFreq);
        cal->apsXResQ = colour.record.F16(at.oisXQ);
        cal->apsYResFreq = colour.record.F16(at.oisYFreq);
        cal->apsYResQ = colour.record.F16(at.oisYQ);
    }
    return kCalOk;
}

// Fills the structure from up to five sources, but the return value speaks for the AFCal record
// alone. The Torvex and distortion parts are added even when that record is absent or fails to
// load.
int CNVMParserDualCamera::GetAPSCalData(sApsCalData* cal, eLensApsCalibrationSource source) const {
    if (source > kApsCalSourceBracket) {
        CLogger::Print("%s: %s: Unhandled source: %d\n", m_name, "GetAPSCalData",
                       static_cast<int>(source));
        return kCalNotAvailable;
    }
    if (cal == nullptr)
        return kCalNotAvailable;
    // The single calibration has no record of its own.
    const sSlot& slot = Slot(kAFCal);
    // False for the single source, which therefore ends with kCalNotAvailable even though the
    // Torvex and distortion steps below still run.
    const bool fromRecord = source != kApsCalSourceSingle && slot.row != nullptr;
    int result = kCalNotAvailable;
    if (fromRecord) {
        using F = eBuildInfoField;
        const auto byte = [this](F field) { return static_cast<uint8_t>(GetBuildInfo(field)); };
        const sApsModuleBuild build{byte(F::kCameraProject),
                                    byte(F::kProjectVersion),
                                    byte(F::kCameraBuild),
                                    byte(F::kIntegratorPlantCode),
                                    byte(F::kConfigNumber),
                                    byte(F::kActuator),
                                    m_debugLevel};
        // Copied whatever the peak limits answer: without a ClrAFCal record they keep the
        // caller's values, a record of an unknown project gives zeros.
        uint16_t peaks[3] = {cal->infdPeak, cal->mcupPeak, cal->afPeakLimit};
        GetAFPeakLimits(&peaks[0], &peaks[1], &peaks[2]);
        // Gets the module's own image as well as the record, which may have come from a later
        // image.
        result = GetApsCommonCal(slot.record, CalibrationBlock{m_moduleImage}, slot.generation,
                                 build, peaks, cal);
        if (result == kCalOk) {
            CLogger::Print("%s: %s: Loading bracket cal\n", m_name, "GetAPSCalData");
        } else {
            // Folds the other error codes into one and carries on, so the remaining sources are
            // still applied.
            result = kCalNotAvailable;
            if (m_debugLevel >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s: APSComCal load failed",
                               m_name, "GetAPSCalData");
        }
    }
    if (m_torvexCal)
        m_torvexCal->GetAPSCalData(cal);
    if (m_distCal)
        m_distCal->GetAPSCalData(cal, DistBuild());
    else
        CLogger::Print(
            "Some APS data not updated due to distortion calibration data not "
            "available.\n");
    // Stays behind the steps above, since ApsFromColorAFCal computes from values already present
    // in cal.
    if (fromRecord) {
        ApsFromColorAFCal(cal);
        if (m_extCal)
            m_extCal->GetAPSCalData(cal, ExtBuild());
    }
    return result;
}

// Refines the sag values and peak limits in a structure that the earlier steps have filled; it
// reads apsCalFlags and pAps_B_zPos from it.
void CNVMParserDualCamera::ApsFromColorAFCal(sApsCalData* cal) const {
    const sSlot& slot = Slot(kClrAFCal);
    if (slot.row == nullptr)
        return;
    // Best focus against the DAC code on the charts other than the fourth; the line's value at
    // code 0 against the neutral height gives the sag.
    const bool generation1Project1A =
        slot.row->variant == kColorAFCalGeneration1 && GetBuildInfoCameraProject() == 0x1A;
    // Without distinct DAC codes there is no line, and the stereo sag keeps its value.
    float intercept = 0;
    // The offset is passed for project 0x1A with the generation 1 layout; other modules pass 0.
    const bool line = FocusLineIntercept(*cal, generation1Project1A ? kAFOffset : 0, &intercept);
    // Twice the distance from the neutral height: an intercept of 12.5 against a height of 12.0
    // gives 1.0.
    if (line)
        cal->vcmSagStereo = 2.0f * (intercept - cal->pAps_B_zPos);
    // The stored sag is used except for generation 1 project 0x1A with flag bit 2 clear. With
    // flags 0x04 that project takes the stored value, with 0x03 the one from the line, and with no
    // line vcmSag keeps its value.
    if (!generation1Project1A || (cal->apsCalFlags & (1 << 2)) != 0)
        cal->vcmSag = slot.record.F16(ColorAFCalOffsets(slot.row->variant).vcmSag);
    else if (line)
        cal->vcmSag = cal->vcmSagStereo;
    // Writes straight into the structure. The record exists at this point, so an unlisted project
    // sets all three limits to zero.
    GetAFPeakLimits(&cal->infdPeak, &cal->mcupPeak, &cal->afPeakLimit);
}

// The structure is cleared only after both checks have passed, so a failed call leaves it as it
// was.
int CNVMParserDualCamera::GetDualColorReCalData(sDualColorReCalData* cal) const {
    const sSlot& slot = Slot(kClrReCal);
    if (slot.row == nullptr || cal == nullptr)
        return kCalNotAvailable;
    const CalibrationBlock& r = slot.record;
    *cal = {};
    cal->mode = 1;
    // Both ratios are stored without their low three bits, as in GetColorCalOverride.
    cal->ratioRG = static_cast<uint16_t>(r.U16(2) << 3);
    cal->ratioBG = static_cast<uint16_t>(r.U16(4) << 3);
    // The ratio lies at byte 6 in the kColorReCalV3 layout and at byte 10 in the other.
    cal->aeRatio = r.F16(slot.row->variant == kColorReCalV3 ? 6 : 10);
    return kCalOk;
}

// Worked out anew on each call from the current project and build. The extent can therefore differ
// from the one Lookup checked if a later image has replaced the build information, and GetLSC
// tests the sizes again.
sShadingExtent CNVMParserDualCamera::Shading() const {
    const sSlot& slot = Slot(kClrShade);
    if (slot.row == nullptr)
        return {};
    return ShadingExtent(slot.record, slot.row->variant, GetBuildInfoCameraProject(),
                         GetBuildInfoCameraBuild());
}

// The number of bytes a buffer must hold for GetLSC to copy the table.
size_t CNVMParserDualCamera::LSCTableLength() const {
    return Shading().tableLength;
}

// True means copied and confirmed by the check byte. The copy comes before the check, so after
// false the buffer may already hold the unconfirmed table.
bool CNVMParserDualCamera::GetLSC(std::span<uint8_t> buffer) const {
    const sSlot& slot = Slot(kClrShade);
    const sShadingExtent extent = Shading();
    const std::span<const uint8_t> table =
        slot.record.Bytes(kShadingTableOffset, extent.tableLength);
    const std::span<const uint8_t> covered = slot.record.Bytes(kShadingCrcStart, extent.crcLength);
    // A table the buffer cannot take, or one that a later build makes longer than its image,
    // is not copied.
    if (slot.row == nullptr || table.empty() || table.size() != extent.tableLength ||
        table.size() > buffer.size() || covered.size() != extent.crcLength)
        return false;
    std::memcpy(buffer.data(), table.data(), table.size());
    // With the low two bits of the first byte clear the record has no check value, and the answer
    // is false although the table was copied.
    const bool hasCrc = (slot.record.U8(0) & 0x03) != 0;
    return hasCrc && ComputeCRC8(covered, kCalibrationCrcPolynomial) == slot.record.U8(1);
}

int CNVMParserDualCamera::GetLSCRevision(uint8_t* revision) const {
    const sSlot& slot = Slot(kClrShade);
    if (slot.row == nullptr || revision == nullptr)
        return kCalNotAvailable;
    // The revision sits above the two low bits. A first byte of 0x85 gives 0x21 in generation 1;
    // other generations also drop the top bit, which gives 0x01.
    const uint8_t first = slot.record.U8(0);
    *revision = static_cast<uint8_t>(slot.generation == 1 ? first >> 2 : (first >> 2) & 0x1F);
    if (slot.generation != 1)
        CLogger::Print("%d,%s, 0x%x\n", __LINE__, "GetLSCRevision", *revision);
    return kCalOk;
}

// Looks in the module image filed under header revision 1. With another header revision that entry
// is empty.
uint16_t CNVMParserDualCamera::GetPhasePixelXtalkAddress() const {
    return CRecordFormatMemory(m_filed[0]).PhasePixelXtalkAddress();
}

// Each output may be null and the others are still written, but the result is kCalOk only when all
// three were given. It does not depend on a record: without one the outputs are 0, so callers have
// to look at crcValid.
int CNVMParserDualCamera::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coeffs,
                                        uint32_t* crcValid) const {
    const sSlot& slot = Slot(kFPDCInfo);
    const CalibrationBlock& r = slot.record;
    const bool held = slot.row != nullptr;
    Put(version, held ? uint32_t{r.U8(0)} : 0u);
    if (coeffs != nullptr) {
        // Copies raw 32-bit words, so the floats that InfoFPDC prints from the same bytes keep
        // their bit patterns.
        for (size_t i = 0; i < std::size(coeffs->words); i++)
            coeffs->words[i] = held ? r.U32(kFPDCCrcStart + 4 * i) : 0u;
    }
    const std::span<const uint8_t> covered = r.Bytes(kFPDCCrcStart, kFPDCCrcLength);
    // Testing held first skips the calculation when there is no usable record.
    Put(crcValid, uint32_t{held && ComputeCRC8(covered, kCalibrationCrcPolynomial) == r.U8(1)});
    return version != nullptr && coeffs != nullptr && crcValid != nullptr ? kCalOk
                                                                          : kCalNotAvailable;
}

// A count of 0 also stands for a missing record; GetD50HermitDefecList tells the two apart.
uint8_t CNVMParserDualCamera::GetD50HermitDefectCount() const {
    const sSlot& slot = Slot(kMultiDPCTag);
    return slot.row != nullptr ? slot.record.U8(kD50HermitCountOffset) : 0;
}

uint8_t CNVMParserDualCamera::GetDarkHermitDefectCount() const {
    const sSlot& slot = Slot(kMultiDPCTag);
    return slot.row != nullptr ? slot.record.U8(kDarkHermitCountOffset) : 0;
}

// Copies a list whole or not at all: a record too short for kHermitDefectListSize bytes gives
// false and leaves the caller's list unchanged.
bool CNVMParserDualCamera::HermitList(size_t offset,
                                      std::span<uint8_t, kHermitDefectListSize> list) const {
    const sSlot& slot = Slot(kMultiDPCTag);
    const std::span<const uint8_t> stored = slot.record.Bytes(offset, kHermitDefectListSize);
    if (slot.row == nullptr || stored.size() != kHermitDefectListSize)
        return false;
    std::memcpy(list.data(), stored.data(), kHermitDefectListSize);
    return true;
}

bool CNVMParserDualCamera::GetD50HermitDefecList(
    std::span<uint8_t, kHermitDefectListSize> list) const {
    // The D50 list begins right after its count byte, while the dark list has an offset constant
    // of its own.
    return HermitList(kD50HermitCountOffset + 1, list);
}

bool CNVMParserDualCamera::GetDarkHermitDefecList(
    std::span<uint8_t, kHermitDefectListSize> list) const {
    return HermitList(kDarkHermitListOffset, list);
}

// Decides by camera project. The numbers are decimal here and hexadecimal in the focus lists, so
// 44 is the 0x2C found there. Without build information the project is 0 and the module counts as
// not wide.
bool CNVMParserDualCamera::WideModule() const {
    static constexpr uint16_t kWideProjects[] = {13, 23, 25, 35, 44, 49, 57, 88};
    return Contains(kWideProjects, static_cast<uint16_t>(GetBuildInfoCameraProject()));
}

void CNVMParserDualCamera::Info() const {
    CLogger::Print("\n");
    CLogger::Print("CNVMParserDualCamera\n");
    CLogger::Print("\n");
    // The offsets are printed from an image with header revision 1. For another revision this part
    // is skipped, while the slots below are still listed.
    const CalibrationBlock header{m_filed[0]};
    CLogger::Print("pHeadr_V1 = %p \n", header.Address());
    if (header) {
        CLogger::Print("  NVM offsets\n");
        // Each entry pairs a label with the byte position of a 16-bit word in the header.
        struct {
            const char* label;
            size_t at;
        } const words[] = {
            {"BuildInfo", 6},   {"ColorAFCal", 8},    {"ColorCalSpec", 10}, {"ColorShading", 12},
            {"DefectMap", 16},  {"FPCGainTable", 18}, {"FPCXTalkMap", 20},  {"TorvexCal", 22},
            {"APSWideCal", 24}, {"DualHeader", 26},   {"FPDC", 28},
        };
        for (const auto& w : words)
            CLogger::Print("  %-19s %04x\n", w.label, header.U16(w.at));
        // Word 26 of the header holds the position of the 16-byte dual header.
        const CalibrationBlock dual = header.At(header.U16(26), 16);
        // The fallback prints as ffffffff, which no 16-bit word can produce, so a missing dual
        // header is recognizable.
        const auto word = [&dual](size_t at) { return dual ? dual.U16(at) : 0xFFFFFFFFu; };
        CLogger::Print("  DualBuildInfo       %04x\n", word(2));
        CLogger::Print("  DualOvrdColor       %04x\n", word(8));
        CLogger::Print("  TorvexReCal         %04x\n", word(10));
        CLogger::Print("  Distortion          %04x\n", word(14));
        CLogger::Print("  Extrinsic           %04x\n", word(12));
        CLogger::Print("  Override            %04x\n", word(8));
    }
    CLogger::Print("\n");
    CLogger::Print("  NVM pointer         addresses / Revision\n");
    // A null format marks a type that has a printing method of its own. The other formats are used
    // by the last branch of the loop.
    struct {
        eCalRecord type;
        const char* format;
    } const held[] = {
        {kBldInfo, nullptr},
        {kClrAFCal, "  pColorAFCal         %p / %3d\n"},
        {kClrShade, "  pColorShading       %p / %3d\n"},
        {kAFCal, "  pAPSCommonCal       %p / %3d\n"},
        {kTvxCal, "  pTorvexCal          %p / %3d\n"},
        {kMultiBld, nullptr},
        {kTvxReCal, "  pTorvexReCal         %p / %3d\n"},
        {kDistCal, "  pDistCal            %p / %3d\n"},
        {kExt, "  pExtCal             %p / %3d\n"},
        {kOvrdCal, "  pOverrideCal         %p / %3d\n"},
        {kFPDCInfo, nullptr},
    };
    for (const auto& h : held) {
        const sSlot& slot = Slot(h.type);
        if (slot.row == nullptr)
            continue;
        // The three types with a null format have to be caught by these branches, as the final
        // branch would pass the null on to the printer.
        if (h.type == kBldInfo) {
            InfoBuildInfo(slot);
        } else if (h.type == kMultiBld) {
            InfoMultiBuildInfo(slot);
        } else if (h.type == kFPDCInfo) {
            InfoFPDC(slot);
        } else if (h.type == kTvxCal && m_torvexCal) {
            m_torvexCal->Info();
        } else if (h.type == kDistCal && m_distCal) {
            m_distCal->Info();
        } else if (h.type == kExt && m_extCal) {
            m_extCal->Info();
        } else {
            CLogger::Print("\n");
            CLogger::Print(h.format, slot.record.Address(), slot.record.RevisionOrNone());
        }
    }
    CLogger::Print("\n");
    CLogger::Print("  pFPCGainTable       %p\n", m_phasePixelGain.Address());
    CLogger::Print("\n");
    CLogger::Print("  pFPCXTalkMap        %p\n", m_phasePixelXtalk.Address());
    CLogger::Print("\n");
    // Looked up again because the earlier block was local to the header branch; without a header
    // an empty block takes its place.
    const CalibrationBlock dual = header ? header.At(header.U16(26), 16) : CalibrationBlock{};
    CLogger::Print("  pDualHeader         %p / %3d\n", dual.Address(), dual.RevisionOrNone());
    CLogger::Print("\n");
}

// Tests for the parser and not m_extrinsic, because the structure exists even when no record was
// accepted.
void CNVMParserDualCamera::ShowExtBaseData() const {
    if (!m_extCal) {
        CLogger::Print("No extrinsic calibration data.\n");
        return;
    }
    ::ShowExtBaseData(m_extrinsic);
}

// Adds the lens type and dump style to the caller's data. The leading :: is needed: without it,
// name lookup would stop at this member, which takes other arguments.
void CNVMParserDualCamera::ShowDistortionData(const sDistortionCalData& cal, int chart) const {
    ::ShowDistortionData(cal, chart, WideModule(), kRecordFormatDump);
}

// Debug dump that returns 0 on every path. With a equal to 0, kind 1 prints the distortion data
// and kind 0 the extrinsic data; anything else prints nothing.
uint64_t CNVMParserDualCamera::SpecialFn(uint64_t a, uint64_t kind, uint64_t key, uint64_t) const {
    if (a != 0)
        return 0;
    const bool wide = WideModule();
    // The key adds byte dumps to the readable output; that output appears without it as well.
    const bool bytes = key == kCalibrationDumpKey;
    if (kind == 1) {
        const uint32_t version = m_distortion.version;
        // This version is printed by the distortion parser itself, under a name such as
        // "FrontNVMDistCal". snprintf shortens a name that would not fit.
        if (version == kDistortionCalH2) {
            if (m_distCal) {
                char name[kNameSize];
                std::snprintf(name, sizeof name, "%sDistCal", m_name);
                m_distCal->SpecialFn(name, 0, 0, 0, 1, DistBuild());
            }
            return 0;
        }
        const char* generation = version == kDistortionCalLayout2   ? "V2"
                                 : version == kDistortionCalLayout3 ? "V3"
                                                                    : "V1";
        CLogger::Print("U83 %s - %s Distortion Calibrateion Data:\n", generation,
                       wide ? "Wide" : "Tele");
        // Chart 0 comes first, followed by one call for each chart distance.
        ShowDistortionData(m_distortion, 0);
        for (const uint16_t distance : kDistortionChartDistanceMm)
            ShowDistortionData(m_distortion, distance);
        if (bytes) {
            const auto* raw = reinterpret_cast<const uint8_t*>(&m_distortion);
            // Skips the first 4 bytes and writes a fixed 1664, so a change to the layout of
            // sDistortionCalData has to be followed here.
            CStyleByteMapDump({raw + 4, 1664}, wide ? "unsigned char DistCalDataWide"
                                                    : "unsigned char DistCalDataTele");
            static constexpr const char* kCharts[] = {
                "unsigned char Chart400", "unsigned char Chart700", "unsigned char Chart1000",
                "unsigned char Chart1500", "unsigned char Chart2000"};
            // kCharts is indexed alongside the charts and needs a label for each of the
            // kDistortionChartCount entries.
            for (size_t k = 0; k < kDistortionChartCount; k++)
                CStyleByteMapDump({reinterpret_cast<const uint8_t*>(&m_distortion.classic.chart[k]),
                                   sizeof(sDistortionChartC3)},
                                  kCharts[k]);
        }
        return 0;
    }
    if (kind == 0) {
        // Without a parser this falls through to ShowExtBaseData, which reports that there is no
        // data.
        if (m_extrinsic.version == kExtCalTwoPairs && m_extCal) {
            char name[kNameSize];
            std::snprintf(name, sizeof name, "%sExt", m_name);
            m_extCal->SpecialFn(name, 0, 0, 0, 1, ExtBuild());
            return 0;
        }
        ShowExtBaseData();
        if (bytes) {
            const auto* raw = reinterpret_cast<const uint8_t*>(&m_extrinsic);
            // Like the distortion dump, this leaves out the first 4 bytes and relies on a fixed
            // size, here 296.
            CStyleByteMapDump({raw + 4, 296}, wide ? "unsigned char ExtrinsicCalDataWide"
                                                   : "unsigned char ExtrinsicCalDataTele");
        }
    }
    return 0;
}
