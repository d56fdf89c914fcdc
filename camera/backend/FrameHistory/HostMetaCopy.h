#pragma once

// The host-metadata block of a stored or still frame: a block of the history's own, made from the
// capture's block section by section, so that the capture's block can go back to the host with
// its preview frame while the stored frame keeps what the host is to see with its still.

#include <cstddef>
#include <cstdint>
#include <span>

struct sMetaData;
struct sCIspMetaDataSharedInput;
struct sCIspMetaDataSharedAF;

struct sHostMetaCopyFlags {
    uint8_t stillMarker;  // the still marker of the channel, into the route word's bits 24-27
    bool fresh;           // a new block: the lists and tables are copied too
};

// Copies the header and the sections present in both blocks. Sections that do not fit in the
// target are left out; into a block that is not fresh the input and focus sections bring only
// their scalar fields. The target's input section then describes a still from the history.
void GenerateHostMetaData(const sMetaData& meta, std::span<uint8_t> target,
                          std::span<const uint8_t> source, sHostMetaCopyFlags flags);

// The SIFR still's block: its exposure section and its time take the SIFR exposure's. False when
// the block has no SIFR section.
bool HostMetaSifrExposureSet(std::span<uint8_t> block);

// The input section of a still's block: its capture frame type, route word and request index.
void HostMetaStillInputSet(std::span<uint8_t> block, uint8_t captureFrameType, uint32_t routeWord,
                           uint8_t requestIndex);

// The scalar fields of the input and focus sections: every field of one value (a number, a code,
// a size or a rectangle); lists, tables, strings and reserved bytes stay as the target has them.
void GenerateHostMetaDataSharedInput(sCIspMetaDataSharedInput& target,
                                     const sCIspMetaDataSharedInput& source);
void GenerateHostMetaDataSharedAF(sCIspMetaDataSharedAF& target,
                                  const sCIspMetaDataSharedAF& source);
