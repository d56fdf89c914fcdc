#include "sim/core/backtrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

// Present in the sanitizer runtimes; absent from a plain build.
extern "C" [[gnu::weak]] void __sanitizer_symbolize_pc(void* pc, const char* format, char* out,
                                                       size_t size);

namespace sim {
namespace {

std::string Describe(void* pc) {
    // A return address points past its call; look up the call itself.
    void* call = static_cast<char*>(pc) - 1;
    if (__sanitizer_symbolize_pc != nullptr) {
        char text[512];
        __sanitizer_symbolize_pc(call, "%f %L", text, sizeof text);
        if (text[0] != '\0' && std::string_view(text).find("??") == std::string_view::npos) {
            return text;
        }
    }
    Dl_info info{};
    char address[32];
    std::snprintf(address, sizeof address, "%p", pc);
    if (dladdr(call, &info) != 0 && info.dli_sname != nullptr) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
        return name + " " + address;
    }
    return address;
}

}  // namespace

std::vector<std::string> CaptureBacktrace(int skip) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::vector<std::string> result;
    for (int i = skip + 1; i < count; i++) {
        result.push_back(Describe(frames[i]));
    }
    return result;
}

}  // namespace sim
