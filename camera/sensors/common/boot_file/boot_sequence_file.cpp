#include "camera/sensors/common/boot_file/boot_sequence_file.h"

#include <cstring>

namespace {

constexpr size_t kRecordBytes = 3;

// Appends a section's records and, unless its last record is already a boot command, `end`.
size_t SectionConvert(std::span<const uint8_t> section, uint16_t commandRegister, uint8_t end,
                      bool closeEmpty, sSensorRegister* out) {
    const size_t records = section.size() / kRecordBytes;
    size_t n = 0;
    for (; n < records; n++) {
        const uint8_t* record = &section[n * kRecordBytes];
        out[n] = {static_cast<uint16_t>(record[0] << 8 | record[1]), record[2]};
    }
    const bool closed = n != 0 && out[n - 1].address == commandRegister;
    if (!closed && (n != 0 || closeEmpty)) {
        out[n++] = {commandRegister, end};
    }
    return n;
}

}  // namespace

bool BootSequenceSectionsGet(std::span<const uint8_t> file, sBootSequenceSections* sections) {
    sBootSequenceFileHeader header;
    if (file.size() < sizeof(header)) {
        return false;
    }
    std::memcpy(&header, file.data(), sizeof(header));
    size_t at = sizeof(header);
    for (size_t i = 0; i < 3; i++) {
        const uint32_t length = header.sectionLength[i];
        if (length > file.size() - at) {
            return false;
        }
        sections->section[i] = file.subspan(at, length);
        at += length;
    }
    return true;
}

eBootFileStatus BootSequenceFileConvert(std::span<const uint8_t> file,
                                        const sBootSequenceCommands& commands,
                                        sBootSequenceLists* lists) {
    sBootSequenceFileHeader header;
    if (file.size() < sizeof(header)) {
        return eBootFileStatus::kTooShort;
    }
    std::memcpy(&header, file.data(), sizeof(header));
    size_t entries = 0;
    for (const uint32_t length : header.sectionLength) {
        if (length / kRecordBytes + 1 > kBootListMaxEntries) {
            return eBootFileStatus::kOversized;
        }
        entries += length / kRecordBytes + 1;
    }
    sBootSequenceSections sections;
    if (!BootSequenceSectionsGet(file, &sections)) {
        return eBootFileStatus::kTruncated;
    }
    HeapArray<sSensorRegister> buffer(entries);
    if (buffer.empty()) {
        return eBootFileStatus::kNoMemory;
    }
    const auto section = [&](size_t index) { return sections.section[index]; };
    sSensorRegister* out = buffer.data();
    lists->certificateCount =
        SectionConvert(section(0), commands.reg, commands.certificateEnd, true, out);
    lists->patchCount = SectionConvert(section(1), commands.reg, commands.patchEnd, true,
                                       out + lists->certificateCount);
    lists->extraCount = SectionConvert(section(2), commands.reg, commands.extraEnd, false,
                                       out + lists->certificateCount + lists->patchCount);
    lists->entries = std::move(buffer);
    return eBootFileStatus::kConverted;
}
