#include "camera/algorithms/filter/deferred_commands.h"

namespace {

// An entry: its head, up to 160 bytes of parameters and the runner (CMsgQueue's layout).
constexpr size_t kEntryBytes = 200;

}  // namespace

CDeferredCommands::CDeferredCommands(void* owner) {
    entries = new CPool(kCapacity, kEntryBytes, 8);
    waiting = new CMsgQueue(entries, owner, kCapacity);
    ready = new CMsgQueue(entries, owner, kCapacity);
}

CDeferredCommands::~CDeferredCommands() {
    delete waiting;
    delete ready;
    delete entries;
}

bool CDeferredCommands::Defer(unsigned long id, unsigned long bytes, const void* params,
                              Runner run) {
    if (!waiting || bytes > CMsgQueue::kMaxData)
        return false;
    return waiting->Put(id, bytes, params, run) == 0;
}

void CDeferredCommands::RunAll() {
    if (!waiting || !ready)
        return;
    while (CMsgQueue::sEntry* entry = waiting->GetCmd()) {
        if (ready->Put(entry) != 0) {
            ready->Recycle(entry);
            break;
        }
    }
    ready->ProcessCmd();
}
