// The chip's channel parameter blocks, byte by byte where the sequencer reads them.

#include <gtest/gtest.h>

#include <cstring>

#include "sensorhub/proximity/ranging/MistralSnxScm.h"

namespace {

// Copies the bytes out rather than casting to a word pointer, which avoids alignment and aliasing
// trouble. The offset is not checked, so it must leave four bytes inside the block.
uint32_t Word(const PLX_scm_channel_parameters& p, size_t offset) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, 4);
    return v;
}

// Builds two blocks from different templates and expects the same bus settings in both, then
// checks the trigger fields where they must differ.
TEST(MistralWire, ChannelBlocksCarryBusSelectClockWidthAndTheDownloadsRepeatCount) {
    const PLX_scm_channel_parameters registers =
        MistralChannelParameters(kScmDefaultParameters, 2, 3, 0);
    // With 3 as both second and third argument the block is self-triggered, so the last argument
    // is expected at offset 20: 44 stands for a chunk of 45 frames.
    const PLX_scm_channel_parameters download =
        MistralChannelParameters(kScmRadioParameters, 3, 3, 44);
    for (const PLX_scm_channel_parameters* p : {&registers, &download}) {
        EXPECT_EQ(Word(*p, 40), 3u) << "bus select";
        EXPECT_EQ(Word(*p, 92), 12000000u) << "bus clock";
        EXPECT_EQ(Word(*p, 96), 0u);
        EXPECT_EQ(Word(*p, 100), 0u);
        EXPECT_EQ(Word(*p, 104), 32u) << "word width";
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(p)[108], 1);
    }
    EXPECT_EQ(Word(registers, 12), 2u);
    EXPECT_EQ(Word(download, 12), 3u) << "the download channel triggers itself";
    EXPECT_EQ(Word(download, 20), 44u) << "runs after the kick: the chunk's frames less one";
    EXPECT_EQ(Word(registers, 20), kScmDefaultParameters.own_trigger_value)
        << "a channel that is not self-triggered keeps its template's count";
}

}  // namespace
