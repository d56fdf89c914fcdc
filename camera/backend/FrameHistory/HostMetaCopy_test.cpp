#include "camera/backend/FrameHistory/HostMetaCopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/records/sMetaData.h"

namespace {

using F = eCISPMetaDataField;

// A block with the listed sections laid out one after another, each filled with its own byte.
std::vector<uint8_t> Block(std::initializer_list<F> fields) {
    size_t size = sizeof(sCIspMetaDataShared);
    for (F f : fields)
        size += kHostSections[static_cast<size_t>(f)].size;
    std::vector<uint8_t> block(size, 0);
    sCIspMetaDataShared header{};
    header.frameNumber = 77;
    header.timestamp = 123456;
    header.sectionCount = kHostSectionCount;
    size_t at = sizeof header;
    for (F f : fields) {
        header.sectionOffset[static_cast<size_t>(f)] = static_cast<uint32_t>(at);
        std::memset(block.data() + at, 0x10 + static_cast<int>(f),
                    kHostSections[static_cast<size_t>(f)].size);
        at += kHostSections[static_cast<size_t>(f)].size;
    }
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

std::span<uint8_t> Section(std::vector<uint8_t>& block, F field) {
    return HostSectionBytesGet(std::span<uint8_t>(block), field);
}

// A new block is the capture's, section by section, with the input section marking a still from
// the frame history; what the target has no room for, and the lists a reused block does not
// take, stay as they were.
TEST(HostMetaCopy, NewBlockTakesTheSectionsAndDescribesAStill) {
    std::vector<uint8_t> source = Block({F::Input, F::AE, F::Aps, F::LocalHistogram, F::PDE});
    // Two entries of the list; the local histogram's first word is 0, so it is not copied.
    const uint32_t two = 2;
    std::memcpy(Section(source, F::Aps).data(), &two, sizeof two);
    std::memset(Section(source, F::LocalHistogram).data(), 0, 2);
    auto* in = HostSectionGet<sCIspMetaDataSharedInput>(std::span<uint8_t>(source));
    in->captureSize = {2112, 1188};
    in->captureKind = 0;

    sMetaData meta{};
    meta.channel = 0;
    meta.syncWord.syncTag = 0x1234;
    meta.processing.captureFrameType = eCaptureFrameType::Sifr;
    meta.stillCapture.still = 1;
    meta.stillCapture.secondOutput = 1;

    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh);
        std::vector<uint8_t> target(source.size(), 0xEE);
        GenerateHostMetaData(meta, target, source, {.stillMarker = 3, .fresh = fresh});
        sCIspMetaDataShared header{};
        std::memcpy(&header, target.data(), sizeof header);
        EXPECT_EQ(header.frameNumber, 77u);
        EXPECT_EQ(uint64_t{header.timestamp}, 123456u);
        const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(std::span<uint8_t>(target));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->captureKind, 1) << "a still from the frame history";
        EXPECT_EQ(input->syncWord, 0x03001234u);
        EXPECT_EQ(input->frontEndCrop.width, 2112);
        EXPECT_EQ(input->frontEndOutputSize.height, 1188);
        EXPECT_EQ(input->captureFrameType, 1);
        const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(std::span<uint8_t>(target));
        ASSERT_NE(ae, nullptr);
        EXPECT_EQ(ae->valid, 1);
        EXPECT_EQ(ae->stillOutputCount, 2u);
        EXPECT_EQ(ae->stillOutputIndex, 1u);
        // The list: its count word and two entries on a new block, nothing on a reused one.
        const auto aps = Section(target, F::Aps);
        const size_t listed = 4 + 2 * 120;
        EXPECT_EQ(aps[listed - 1], fresh ? 0x10 + static_cast<int>(F::Aps) : 0xEE);
        EXPECT_EQ(aps[listed], 0xEE);
        EXPECT_EQ(Section(target, F::LocalHistogram)[2], 0xEE);
        // The PDE section is none that a still carries over.
        EXPECT_EQ(Section(target, F::PDE)[0], 0xEE);
    }
}

// A reused block takes the scalar fields of the capture's input and focus sections and keeps its
// own strings and tables there; a new block takes the sections whole.
TEST(HostMetaCopy, AReusedBlockTakesOnlyTheScalarFieldsOfInputAndFocus) {
    std::vector<uint8_t> source = Block({F::Input, F::AF});
    sCIspMetaDataSharedInput in{};
    std::memcpy(&in, Section(source, F::Input).data(), sizeof in);
    in.sensorId = 0x503;
    in.captureSize = {2112, 1188};
    in.compandType = 2;  // the section's last field
    std::memcpy(Section(source, F::Input).data(), &in, sizeof in);
    sCIspMetaDataSharedAF af{};
    std::memcpy(&af, Section(source, F::AF).data(), sizeof af);
    af.weightedScore = 0x1234567890;
    af.faceRect = {1, 2, 3, 4};
    af.thermalShutdown = 1;
    std::memcpy(Section(source, F::AF).data(), &af, sizeof af);
    const sMetaData meta{};
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh);
        std::vector<uint8_t> target(source.size(), 0xEE);
        std::memcpy(target.data(), source.data(), sizeof(sCIspMetaDataShared));
        GenerateHostMetaData(meta, target, source, {.stillMarker = 1, .fresh = fresh});
        // Copied out: the sections lie where the block's offsets put them.
        sCIspMetaDataSharedInput input{};
        sCIspMetaDataSharedAF focus{};
        std::memcpy(&input, Section(target, F::Input).data(), sizeof input);
        std::memcpy(&focus, Section(target, F::AF).data(), sizeof focus);
        EXPECT_EQ(input.sensorId, 0x503u);
        EXPECT_EQ(input.captureSize.width, 2112);
        EXPECT_EQ(input.compandType, 2);
        EXPECT_EQ(uint64_t{focus.weightedScore}, 0x1234567890u);
        EXPECT_EQ(focus.faceRect.height, 4);
        EXPECT_EQ(focus.thermalShutdown, 1);
        const uint8_t inputByte = 0x10 + static_cast<int>(F::Input);
        const uint8_t focusByte = 0x10 + static_cast<int>(F::AF);
        EXPECT_EQ(static_cast<uint8_t>(input.fwVersion[0]), fresh ? inputByte : 0xEE);
        EXPECT_EQ(input.lensWords[6], fresh ? 0x01010101u * inputByte : 0xEEEEEEEEu);
        EXPECT_EQ(uint64_t{focus.afWindowScoreHost[15]},
                  fresh ? 0x0101010101010101u * focusByte : 0xEEEEEEEEEEEEEEEEu);
    }
}

// The raw blocks' section brings the capture's black levels and what the phase-pixel unit was
// given, with the frame's normalising gain; the noise and defect settings stay the target's. A
// frame that asks for it keeps the exposure section's valid word as it came.
TEST(HostMetaCopy, RawProcTakesItsSelectedFieldsAndTheExposureValidWordCanBeKept) {
    std::vector<uint8_t> source = Block({F::AE, F::RawProc});
    sCIspMetaDataSharedRawProc raw{};
    std::memcpy(&raw, Section(source, F::RawProc).data(), sizeof raw);
    raw.blackReading[4] = 64;
    raw.blackCurrentSifr[3] = -5;
    raw.pdpModelIndex = 3;
    raw.blcNormGain = 100;
    std::memcpy(Section(source, F::RawProc).data(), &raw, sizeof raw);
    sCIspMetaDataSharedAE ae{};
    std::memcpy(&ae, Section(source, F::AE).data(), sizeof ae);
    ae.valid = 0;
    std::memcpy(Section(source, F::AE).data(), &ae, sizeof ae);
    sMetaData meta{};
    meta.blcNormGain = 300;

    for (const uint8_t suppress : {0, 1}) {
        SCOPED_TRACE(int{suppress});
        meta.aeValidSuppress = suppress;
        std::vector<uint8_t> target(source.size(), 0xEE);
        GenerateHostMetaData(meta, target, source, {.stillMarker = 1, .fresh = true});
        sCIspMetaDataSharedRawProc got{};
        std::memcpy(&got, Section(target, F::RawProc).data(), sizeof got);
        EXPECT_EQ(got.blackReading[4], 64);
        EXPECT_EQ(got.blackCurrentSifr[3], -5);
        EXPECT_EQ(got.pdpModelIndex, 3);
        EXPECT_EQ(got.blcNormGain, 300) << "the frame's gain, not the block's";
        EXPECT_EQ(got.blcConstant, 2112);
        EXPECT_EQ(got.rnfOn, 0xEE) << "not among the fields a still takes";
        EXPECT_EQ(got.mbnr[0].enable, 0xEE);
        sCIspMetaDataSharedAE gotAe{};
        std::memcpy(&gotAe, Section(target, F::AE).data(), sizeof gotAe);
        EXPECT_EQ(gotAe.valid, suppress ? 0 : 1);
    }
}

// A block too small for a section, or one with no header, takes nothing beyond what fits.
TEST(HostMetaCopy, SectionsThatDoNotFitAreLeftOut) {
    std::vector<uint8_t> source = Block({F::Input, F::AE});
    std::vector<uint8_t> small(source.size() - 8, 0xEE);
    const sMetaData meta{};
    GenerateHostMetaData(meta, small, source, {.stillMarker = 1, .fresh = true});
    EXPECT_EQ(HostSectionGet<sCIspMetaDataSharedAE>(std::span<uint8_t>(small)), nullptr);
    EXPECT_NE(HostSectionGet<sCIspMetaDataSharedInput>(std::span<uint8_t>(small)), nullptr);
    std::vector<uint8_t> tiny(16, 0xEE);
    GenerateHostMetaData(meta, tiny, source, {.stillMarker = 1, .fresh = true});
    EXPECT_EQ(tiny, std::vector<uint8_t>(16, 0xEE));
}

// A SIFR still's block describes the second exposure: its exposure section and its time are the
// SIFR section's; a block without one is left as it is.
TEST(HostMetaCopy, SifrStillTakesTheSecondExposure) {
    std::vector<uint8_t> block = Block({F::AE, F::SIFR});
    sCIspMetaDataSharedSIFR sifr{};
    sifr.present = 1;
    sifr.timestamp = 987654;
    sifr.exposureUs = 1250;
    sifr.analogGain = 512;
    std::memcpy(Section(block, F::SIFR).data(), &sifr, sizeof sifr);
    ASSERT_TRUE(HostMetaSifrExposureSet(block));
    sCIspMetaDataSharedAE ae{};
    std::memcpy(&ae, Section(block, F::AE).data(), sizeof ae);
    EXPECT_EQ(ae.exposureUs, 1250u);
    EXPECT_EQ(ae.analogGain, 512);
    sCIspMetaDataShared header{};
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(uint64_t{header.timestamp}, 987654u);
    std::vector<uint8_t> plain = Block({F::AE});
    const std::vector<uint8_t> before = plain;
    EXPECT_FALSE(HostMetaSifrExposureSet(plain));
    EXPECT_EQ(plain, before);
}

}  // namespace
