#include "platform/native/fibre.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_ASAN 1
#endif
#endif

#ifdef PLATFORM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform::native {

namespace ctx = boost::context::detail;

namespace {
thread_local Fibre* running = nullptr;

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "fibre: %s\n", what);
    std::abort();
}
}  // namespace

// The steps of a switch, around Boost.Context's jump, with AddressSanitizer told of each.
struct FibreSwitch {
    // Before leaving `from` for `to`. A fibre that will never run again gives up its fake stack.
    static void Leave(Fibre& from, Fibre& to) {
#ifdef PLATFORM_ASAN
        __sanitizer_start_switch_fiber(from.finished_ ? nullptr : &from.fakeStack_, to.stackBottom_,
                                       to.stackBytes_);
#endif
        running = &to;
    }

    // On arriving in `self` from the fibre `from`, which was suspended at `context`.
    static void Arrive(Fibre& self, Fibre* from, ctx::fcontext_t context) {
        const void* bottom = nullptr;
        size_t bytes = 0;
#ifdef PLATFORM_ASAN
        __sanitizer_finish_switch_fiber(self.fakeStack_, &bottom, &bytes);
#endif
        self.fakeStack_ = nullptr;
        from->context_ = context;
        // The thread's own stack is learnt here, the first time something leaves it.
        if (from->mapping_ == nullptr && bottom != nullptr) {
            from->stackBottom_ = bottom;
            from->stackBytes_ = bytes;
        }
    }

    static void Start(ctx::transfer_t transfer) {
        Fibre& self = *running;
        Arrive(self, static_cast<Fibre*>(transfer.data), transfer.fctx);
        self.entry_(self.argument_);
        self.finished_ = true;
        Fibre& to = *self.returnTo_;
        Leave(self, to);
        ctx::jump_fcontext(to.context_, &self);
        Die("an ended fibre was resumed");
    }
};

Fibre::Fibre(Adopt) {}

Fibre::Fibre(Entry entry, void* argument, size_t stackBytes) : entry_(entry), argument_(argument) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    stackBytes = (stackBytes + page - 1) / page * page;
    mappingBytes_ = stackBytes + page;
    mapping_ =
        mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        Die("no memory for a stack");
    }
    // The lowest page stays inaccessible, so that an overflow faults instead of corrupting.
    mprotect(mapping_, page, PROT_NONE);
    stackBottom_ = static_cast<char*>(mapping_) + page;
    stackBytes_ = stackBytes;
    context_ = ctx::make_fcontext(static_cast<char*>(mapping_) + mappingBytes_, stackBytes,
                                  &FibreSwitch::Start);
}

Fibre::~Fibre() {
    if (running == this) {
        if (mapping_ == nullptr) {
            running = nullptr;  // The thread itself ends.
            return;
        }
        Die("the running fibre was destroyed");
    }
    if (mapping_ != nullptr) {
#ifdef PLATFORM_ASAN
        // Frames left on an abandoned stack keep their poison; the pages may come back later.
        __asan_unpoison_memory_region(stackBottom_, stackBytes_);
#endif
        munmap(mapping_, mappingBytes_);
    }
}

Fibre& Fibre::Current() {
    if (running == nullptr) {
        static thread_local Fibre thread(Adopt{});
        running = &thread;
    }
    return *running;
}

void Fibre::SwitchTo() {
    Fibre& from = Current();
    if (&from == this) {
        return;
    }
    if (finished_) {
        Die("switch to an ended fibre");
    }
    if (!started_) {
        started_ = true;
        returnTo_ = &from;
    }
    FibreSwitch::Leave(from, *this);
    ctx::transfer_t back = ctx::jump_fcontext(context_, &from);
    FibreSwitch::Arrive(from, static_cast<Fibre*>(back.data), back.fctx);
}

}  // namespace platform::native
