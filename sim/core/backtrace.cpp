#include "sim/core/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Present in the sanitizer runtimes; absent from a plain build.
extern "C" [[gnu::weak]] void __sanitizer_symbolize_pc(void* pc, const char* format, char* out,
                                                       size_t size);

namespace sim {
namespace {

// The frames of one return address: the functions inlined at the call, innermost first, then
// the function that holds it. The sanitizers' symbolizer writes one string for each, one after
// another, and an empty one after the last.
std::vector<std::string> Describe(void* pc) {
    // A return address points past its call; look up the call itself.
    void* call = static_cast<char*>(pc) - 1;
    if (__sanitizer_symbolize_pc != nullptr) {
        char text[2048] = {};
        __sanitizer_symbolize_pc(call, "%f %L", text, sizeof text - 1);
        std::vector<std::string> frames;
        for (const char* p = text; *p != '\0' && p < text + sizeof text; p += std::strlen(p) + 1)
            frames.emplace_back(p);
        if (!frames.empty() && frames.front().find("??") == std::string::npos)
            return frames;
    }
    Dl_info info{};
    char address[32];
    std::snprintf(address, sizeof address, "%p", pc);
    if (dladdr(call, &info) != 0 && info.dli_sname != nullptr) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
        return {name + " " + address};
    }
    return {address};
}

}  // namespace

std::vector<std::string> CaptureBacktrace(int skip) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::vector<std::string> result;
    for (int i = skip + 1; i < count; i++) {
        for (std::string& frame : Describe(frames[i]))
            result.push_back(std::move(frame));
    }
    return result;
}

}  // namespace sim
