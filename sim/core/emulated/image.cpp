/*
 * Turns a raw firmware binary and the ELF file beside it into one checked, patched image in
 * memory. The binary supplies the bytes; the ELF's sections and segments tell where those bytes
 * load and link, and how many there must be. Loading then swaps each listed register access for a
 * numbered hvc and gathers symbols, and only afterwards is the header checked. The later queries
 * work on that result: versions and patch bay are decoded from the held bytes on each call, and
 * address lookups rely on the symbol order that loading leaves behind. Bad input goes to Fail with
 * the file's name in the message.
 */
#include "sim/core/emulated/image.h"

#include <cxxabi.h>
#include <elf.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "kit/abi/image.h"
#include "sim/core/failure.h"

namespace sim::emulated {
namespace {

// The section in which the register accessors list their own addresses; it is not loaded.
constexpr std::string_view kSitesSection = ".plx_sysreg_sites";

std::vector<uint8_t> ReadFile(const std::filesystem::path& path, const char* what) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        Fail(fmt::format("{} {} is missing (build the aarch64 preset)", what, path.string()));
    }
    // In one read: an image's symbols run to tens of megabytes, and every boot reads them.
    std::ifstream in(path, std::ios::binary);
    // On an error file_size returns the largest uintmax_t, so the buffer below is sized only after
    // looking at the error code.
    const auto size = std::filesystem::file_size(path, error);
    std::vector<uint8_t> bytes(error ? 0 : size);
    if (error ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        Fail(fmt::format("cannot read {}", path.string()));
    return bytes;
}

// Copies a record out with memcpy because file offsets need not be aligned for T. The bounds test
// subtracts instead of adding, so a huge offset from a corrupt file cannot wrap around and pass:
// with 10 bytes, a 4-byte read at 8 leaves 2 and fails.
template <typename T>
T Get(std::span<const uint8_t> bytes, uint64_t offset, const std::string& file) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        Fail(fmt::format("{} is truncated: {} bytes, a record at {:#x} needs {}", file,
                         bytes.size(), offset, sizeof(T)));
    }
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// mrs or msr with op0 = 2 or 3: a system register move.
bool IsSystemRegisterMove(uint32_t instruction) {
    // The mask leaves out bit 21, which tells mrs from msr, and bit 19, the low bit of op0. So
    // 0xD5384240 (an mrs) reduces to 0xD5100000 and matches, while a nop, 0xD503201F, has bit 20
    // clear and does not.
    return (instruction & 0xFFD00000u) == 0xD5100000u;
}

}  // namespace

// The order matters: ReadElf compares the size of bytes_ with the ELF's sections and patches
// bytes_ in place, so the binary must be read first. The ELF path is the binary's with its
// extension replaced.
Image Image::Load(const std::filesystem::path& binary) {
    Image image;
    image.path_ = binary;
    image.bytes_ = ReadFile(binary, "image");
    std::filesystem::path elf = binary;
    elf.replace_extension(".elf");
    image.ReadElf(elf);
    image.CheckHeader();
    return image;
}

// Takes an offset into the image, not an address; callers subtract the link address first.
uint32_t Image::Word(uint64_t offset) const {
    return Get<uint32_t>(bytes_, offset, path_.string());
}

std::string Image::StringAt(uint64_t offset) const {
    if (offset >= bytes_.size())
        return {};
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    // The length is capped at the end of the image, so a string without a terminator ends there
    // instead of running past the buffer.
    return std::string(start, strnlen(start, bytes_.size() - offset));
}

// The camera firmware's images carry the framework's banner at 0x800 and their own header at
// 0x4010 instead of the kit's: nothing for the loader to patch.
bool Image::IsFrameworkImage() const {
    // sizeof counts the terminating zero, so 16 bytes are compared and the banner must end in a
    // zero byte too.
    static constexpr char kBanner[] = "KFX Application";
    return bytes_.size() >= 0x800 + sizeof(kBanner) &&
           std::memcmp(bytes_.data() + 0x800, kBanner, sizeof(kBanner)) == 0;
}

void Image::CheckHeader() const {
    const std::string file = path_.string();
    if (IsFrameworkImage())
        return;
    const auto header = Get<PLX_image_header>(bytes_, PLX_IMAGE_HEADER_OFFSET, file);
    if (header.tag != PLX_IMAGE_HEADER_TAG) {
        Fail(fmt::format("{} is not a firmware image: no header at {:#x}", file,
                         PLX_IMAGE_HEADER_OFFSET));
    }
    if (header.version != PLX_IMAGE_HEADER_VERSION) {
        Fail(fmt::format("{}: image header version {}, expected {}", file, header.version,
                         PLX_IMAGE_HEADER_VERSION));
    }
    // b over the header, to the code just after it.
    constexpr uint32_t kBranchOverHeader = 0x14000000u | (sizeof(PLX_image_header) / 4);
    // The branch immediate counts 4-byte instructions, hence the division: a 64-byte header would
    // need 0x14000010.
    if (header.branch != kBranchOverHeader) {
        Fail(fmt::format("{}: the header does not start with a branch over it", file));
    }
    // A zero length is accepted even at the very end of the image, so an empty patch bay may sit
    // there. The version strings ask for one byte and therefore must start inside.
    const auto inside = [&](uint64_t offset, uint64_t length) {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    };
    if (!inside(header.patchbay_offset, header.patchbay_length) ||
        !inside(header.kit_version_offset, 1) || !inside(header.client_version_offset, 1)) {
        Fail(fmt::format("{} is truncated: its header points past its {} bytes", file,
                         bytes_.size()));
    }
}

std::string Image::kitVersion() const {
    if (IsFrameworkImage())
        return {};
    return StringAt(
        Get<PLX_image_header>(bytes_, PLX_IMAGE_HEADER_OFFSET, path_.string()).kit_version_offset);
}
std::string Image::firmwareVersion() const {
    if (IsFrameworkImage())
        return {};
    return StringAt(Get<PLX_image_header>(bytes_, PLX_IMAGE_HEADER_OFFSET, path_.string())
                        .client_version_offset);
}

// Built on loadAddress_, so it follows LoadAt. A framework image gives its load address with a
// length of 0, an empty range.
uint64_t Image::patchBayAddress() const {
    if (IsFrameworkImage())
        return loadAddress_;
    return loadAddress_ +
           Get<PLX_image_header>(bytes_, PLX_IMAGE_HEADER_OFFSET, path_.string()).patchbay_offset;
}
uint64_t Image::patchBayLength() const {
    if (IsFrameworkImage())
        return 0;
    return Get<PLX_image_header>(bytes_, PLX_IMAGE_HEADER_OFFSET, path_.string()).patchbay_length;
}

// Works in two passes over the sections. The first finds the load and link addresses and checks
// the binary's size; the second patches sites and collects symbols, and needs linkAddress_ from
// the first.
void Image::ReadElf(const std::filesystem::path& elfPath) {
    const std::vector<uint8_t> elf = ReadFile(elfPath, "image");
    const std::string file = elfPath.string();
    const auto ehdr = Get<Elf64_Ehdr>(elf, 0, file);
    if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64 ||
        ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_machine != EM_AARCH64) {
        Fail(fmt::format("{} is not a 64-bit AArch64 ELF file", file));
    }

    // Sections: the register sites and the symbols.
    const auto section = [&](unsigned i) {
        return Get<Elf64_Shdr>(elf, ehdr.e_shoff + uint64_t{i} * ehdr.e_shentsize, file);
    };
    if (ehdr.e_shnum == 0)
        Fail(fmt::format("{} has no section headers", file));
    const auto names = section(ehdr.e_shstrndx);
    const auto bytesOf = [&](const Elf64_Shdr& s) {
        if (s.sh_offset > elf.size() || s.sh_size > elf.size() - s.sh_offset) {
            Fail(fmt::format("{} is truncated", file));
        }
        return std::span<const uint8_t>(elf.data() + s.sh_offset, s.sh_size);
    };
    const auto name = [&](uint32_t offset) {
        const auto table = bytesOf(names);
        if (offset >= table.size())
            return std::string_view{};
        const auto* start = reinterpret_cast<const char*>(table.data() + offset);
        return std::string_view(start, strnlen(start, table.size() - offset));
    };
    // The loaded bytes: the binary runs from the first byte of the lowest section with contents
    // to the last byte of the highest, at their load addresses.
    uint64_t low = std::numeric_limits<uint64_t>::max();
    uint64_t high = 0;
    for (unsigned i = 0; i < ehdr.e_shnum; ++i) {
        const auto s = section(i);
        // Debug data is not loaded, and NOBITS sections such as .bss take no bytes in the file, so
        // neither may stretch the expected size.
        if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS || s.sh_size == 0)
            continue;
        for (unsigned j = 0; j < ehdr.e_phnum; ++j) {
            const auto p =
                Get<Elf64_Phdr>(elf, ehdr.e_phoff + uint64_t{j} * ehdr.e_phentsize, file);
            // A section header holds no physical address, so the section is matched by file offset
            // to the segment that contains it. With p_offset 0x10000 and p_paddr 0x80000000, a
            // section at file offset 0x14000 loads at 0x80004000.
            if (p.p_type != PT_LOAD || s.sh_offset < p.p_offset ||
                s.sh_offset >= p.p_offset + p.p_filesz) {
                continue;
            }
            const uint64_t start = p.p_paddr + (s.sh_offset - p.p_offset);
            // Both addresses come from the same lowest section, so they name the same byte: the
            // first one of the binary.
            if (start < low) {
                low = start;
                linkAddress_ = p.p_vaddr + (s.sh_offset - p.p_offset);
            }
            high = std::max(high, start + s.sh_size);
        }
    }
    // Still zero when no section with contents fell in a loadable segment; low would then be
    // meaningless.
    if (high == 0)
        Fail(fmt::format("{} has nothing to load", file));
    loadAddress_ = low;
    const uint64_t expected = high - low;
    if (bytes_.size() < expected) {
        Fail(fmt::format("{} is truncated: {} bytes of {}", path_.string(), bytes_.size(),
                         expected));
    }
    if (bytes_.size() != expected) {
        Fail(fmt::format("{} does not match {}: {} bytes, expected {}", path_.string(), file,
                         bytes_.size(), expected));
    }

    for (unsigned i = 0; i < ehdr.e_shnum; ++i) {
        const auto s = section(i);
        if (name(s.sh_name) == kSitesSection)
            PatchSystemRegisterSites(bytesOf(s), file);
        if (s.sh_type == SHT_SYMTAB && s.sh_link < ehdr.e_shnum) {
            const auto symbols = bytesOf(s);
            const auto strings = bytesOf(section(s.sh_link));
            for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size();
                 at += sizeof(Elf64_Sym)) {
                const auto sym = Get<Elf64_Sym>(symbols, at, file);
                if (sym.st_name >= strings.size())
                    continue;
                const auto* start = reinterpret_cast<const char*>(strings.data() + sym.st_name);
                std::string symbolName(start, strnlen(start, strings.size() - sym.st_name));
                // emplace keeps the first address when a name occurs twice. It copies the name, so
                // it has to come before the moves below.
                if (sym.st_shndx != SHN_UNDEF && !symbolName.empty())
                    addresses_.emplace(symbolName, sym.st_value);
                // Names starting with $ are mapping symbols such as $x and $d, which mark runs of
                // code or data, and .L names are assembler-local; neither names a routine.
                if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC) {
                    symbols_.push_back({sym.st_value, sym.st_size, std::move(symbolName)});
                } else if (ELF64_ST_TYPE(sym.st_info) == STT_NOTYPE && sym.st_shndx != SHN_UNDEF &&
                           sym.st_shndx < ehdr.e_shnum &&
                           (section(sym.st_shndx).sh_flags & SHF_EXECINSTR) &&
                           !symbolName.empty() && symbolName[0] != '$' &&
                           !symbolName.starts_with(".L")) {
                    // An assembly label, such as the exception vectors: the profile names the
                    // code up to the next symbol after it.
                    labels_.push_back({sym.st_value, 0, std::move(symbolName)});
                }
            }
        }
    }
    // Symbolise searches symbols_ by bisection and needs this order. labels_ stays in table order,
    // which Functions depends on.
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
}

void Image::PatchSystemRegisterSites(std::span<const uint8_t> sites, const std::string& elfName) {
    if (sites.size() % 8 != 0)
        Fail(fmt::format("{}: {} is not a list of addresses", elfName, kSitesSection));
    for (uint64_t at = 0; at < sites.size(); at += 8) {
        const auto address = Get<uint64_t>(sites, at, elfName);
        // This wraps when the address lies below linkAddress_; the first test of the next
        // condition catches that case.
        const uint64_t offset = address - linkAddress_;
        if (address < linkAddress_ || offset + 4 > bytes_.size() || offset % 4 != 0) {
            Fail(fmt::format("{}: register access site {:#x} lies outside the image", elfName,
                             address));
        }
        const uint32_t instruction = Word(offset);
        // Also rejects an address listed twice: by then the word there is an hvc, which is not a
        // register move.
        if (!IsSystemRegisterMove(instruction)) {
            Fail(fmt::format("{}: {:#x} is listed as a register access but holds {:#010x}", elfName,
                             address, instruction));
        }
        if (sites_.size() > 0xFFFF)
            Fail(fmt::format("{}: more register access sites than 65536", elfName));
        // The index is the site's position in sites_, so it is taken before the push_back. The
        // third site gets index 2 and becomes 0xD4000042. The immediate has 16 bits, hence the
        // limit above.
        const uint32_t hvc = HvcInstruction(static_cast<uint32_t>(sites_.size()));
        std::memcpy(bytes_.data() + offset, &hvc, 4);
        sites_.push_back({offset, instruction});
    }
}

// Steps back from the first symbol beyond the address to the last one starting at or before it,
// then checks its size, counting size 0 as one byte. For a function at 0x1000 of size 0x20, 0x101c
// gives +0x1c and 0x1020 gives an empty string.
std::string Image::Symbolise(uint64_t address) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](uint64_t a, const Symbol& s) { return a < s.address; });
    if (it == symbols_.begin())
        return {};
    --it;
    if (address >= it->address + std::max<uint64_t>(it->size, 1))
        return {};
    int status = -1;
    // Names that are not mangled, such as those of C functions, leave a nonzero status and are
    // used as they are. The buffer comes from malloc, so it is freed once the text has been
    // copied; freeing null does nothing.
    char* readable = abi::__cxa_demangle(it->name.c_str(), nullptr, nullptr, &status);
    std::string text =
        fmt::format("{}+{:#x}", status == 0 ? readable : it->name.c_str(), address - it->address);
    std::free(readable);
    return text;
}

std::optional<uint64_t> Image::SymbolAddress(std::string_view name) const {
    const auto it = addresses_.find(name);
    if (it == addresses_.end())
        return std::nullopt;
    return it->second;
}

std::vector<Image::Symbol> Image::Functions() const {
    std::vector<Symbol> functions;
    functions.reserve(symbols_.size() + labels_.size());
    for (const Symbol& s : symbols_) {
        int status = -1;
        char* readable = abi::__cxa_demangle(s.name.c_str(), nullptr, nullptr, &status);
        functions.push_back({s.address, s.size, status == 0 ? readable : s.name});
        std::free(readable);
    }
    // Labels outside every function, each reaching to the next symbol; of two at one address, a
    // global one (listed later in the table) names the code.
    for (auto label = labels_.rbegin(); label != labels_.rend(); ++label) {
        // The search covers labels already added as well as functions, so walking the table
        // backwards lets the later of two labels at one address win.
        const bool named = std::any_of(functions.begin(), functions.end(), [&](const Symbol& f) {
            return f.address == label->address;
        });
        if (named || !Symbolise(label->address).empty())
            continue;
        functions.push_back(*label);
    }
    std::sort(functions.begin(), functions.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    // Needs the sorted order. A label at 0x2000 followed by a symbol at 0x2080 gets size 0x80; an
    // unsized last entry has no successor and keeps 0.
    for (size_t i = 0; i < functions.size(); ++i) {
        if (functions[i].size == 0 && i + 1 < functions.size())
            functions[i].size = functions[i + 1].address - functions[i].address;
    }
    return functions;
}

}  // namespace sim::emulated
