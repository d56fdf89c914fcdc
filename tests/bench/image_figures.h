#pragma once

// What the benchmarks read of a firmware's linked image: the size of its code and the address of
// a symbol, through the tool chain's size and symbol listers, and where the images lie.

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace bench {

// The output of a shell command; empty when it cannot run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The image's code: its text sections and its boot code; -1 without the image.
inline long long TextBytes(const std::filesystem::path& elf) {
    if (!std::filesystem::exists(elf))
        return -1;
    const std::string table = CommandOutput("llvm-size-19 -A '" + elf.string() + "' 2>/dev/null");
    long long total = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        long long size;
        if (fields >> name >> size && (name.rfind(".text", 0) == 0 || name == ".plx_boot"))
            total += size;
    }
    return total;
}

// Everything that the size lister counts as text (code and read-only data); -1 without the image.
inline long long ReadOnlyBytes(const std::filesystem::path& elf) {
    if (!std::filesystem::exists(elf))
        return -1;
    long long total = -1;
    std::istringstream lines(
        CommandOutput("llvm-size-19 -t '" + elf.string() + "' 2>/dev/null | tail -1"));
    lines >> total;
    return lines ? total : -1;
}

// The low 32 bits of a symbol's address (a kit image lies in the upper region); -1 if the image
// has no such symbol.
inline long long Symbol(const std::filesystem::path& elf, const char* name) {
    std::istringstream lines(CommandOutput("llvm-nm-19 '" + elf.string() + "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, symbol;
        if (fields >> address >> kind >> symbol && symbol == name && address.size() >= 8)
            return std::stoll(address.substr(address.size() - 8), nullptr, 16);
    }
    return -1;
}

// The images' folder of the build that holds this benchmark (build/<preset>/bench/<name>).
inline std::filesystem::path ImagesFolder() {
    return std::filesystem::read_symlink("/proc/self/exe")
               .parent_path()
               .parent_path()
               .parent_path() /
           "images";
}

}  // namespace bench
