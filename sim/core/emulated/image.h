#pragma once

// The loader's view of a firmware image: build/images/<name>.bin, the bytes that the host loads,
// and the .elf beside it, which says where they go and holds what the emulated core needs beyond
// them (the sites of implementation-defined register accesses, the symbols).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::emulated {

class Image {
public:
    // Reads and checks both files. Fails the run, naming the file and what is wrong with it.
    static Image Load(const std::filesystem::path& binary);

    const std::filesystem::path& path() const { return path_; }
    // Where the first byte goes (physical) and where it runs once the MMU is on (virtual).
    uint64_t loadAddress() const { return loadAddress_; }
    // Loads the image elsewhere than the ELF file says, as a loader that places it may.
    void LoadAt(uint64_t address) { loadAddress_ = address; }
    uint64_t linkAddress() const { return linkAddress_; }
    std::span<const uint8_t> bytes() const { return bytes_; }

    // The image header's fields.
    std::string kitVersion() const;
    std::string firmwareVersion() const;

    // Where the patch bay lies once loaded, and its length: the host overwrites its values in RAM
    // after loading and before the core runs.
    uint64_t patchBayAddress() const;
    uint64_t patchBayLength() const;

    // An implementation-defined register access that the emulator cannot execute at EL1. The
    // loaded copy has `hvc #index` in its place; `instruction` is what stood there.
    struct SystemRegisterSite {
        uint64_t offset;
        uint32_t instruction;
    };
    const std::vector<SystemRegisterSite>& systemRegisterSites() const { return sites_; }

    // "name+0x1c" for a link address inside a function of the image; empty when none holds it.
    std::string Symbolise(uint64_t address) const;

    struct Symbol {
        uint64_t address;
        uint64_t size;
        std::string name;
    };
    // The image's functions by link address, with their names readable.
    std::vector<Symbol> Functions() const;
    // The link address of a symbol that the image defines, such as a linker script's; nothing when
    // it defines none of that name.
    std::optional<uint64_t> SymbolAddress(std::string_view name) const;

private:
    void CheckHeader() const;
    bool IsFrameworkImage() const;
    void ReadElf(const std::filesystem::path& elf);
    void PatchSystemRegisterSites(std::span<const uint8_t> sites, const std::string& elfName);
    uint32_t Word(uint64_t offset) const;
    std::string StringAt(uint64_t offset) const;

    std::filesystem::path path_;
    std::vector<uint8_t> bytes_;
    uint64_t loadAddress_ = 0;
    uint64_t linkAddress_ = 0;
    std::vector<SystemRegisterSite> sites_;
    std::vector<Symbol> symbols_;                             // Functions, by address.
    std::vector<Symbol> labels_;                              // Untyped code labels, of assembly.
    std::map<std::string, uint64_t, std::less<>> addresses_;  // Every defined symbol.
};

// The hvc that stands for site `index`, and the index an hvc's syndrome names.
constexpr uint32_t HvcInstruction(uint32_t index) {
    return 0xD4000002u | (index & 0xFFFF) << 5;
}

}  // namespace sim::emulated
