/*
 * Runs state machines described by tables in which each state row is followed by its transition
 * rows. Create checks the table and builds a machine, PostCallback queues events and drains them,
 * RunEvent finds the matching transition and RunTransition calls the callbacks and changes the
 * state. Handles are machine pointers recognised by a marker. The rows are pointed to, not copied,
 * so a table must outlive its machines. The lock covers changes to the list of machines, not a
 * machine's own queue and state, so calls on one machine must not overlap.
 */
#include "kfx/core/CFSM.h"

#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/checks.h"
#include "kfx/os/primitives.h"

using namespace kfx::os;

constinit CFSM* CFSM::instance = nullptr;

// One machine and its ring of pending events. `states` is a null-ended list of the table's state
// rows, and `current` is always one of them, so the transitions of the current state are the rows
// right behind it.
struct CFSM::sMachine : CHeapAllocated {
    char name[32];
    uint32_t marker;
    int debugLevel;
    const sCFSMElem* table;
    const sCFSMElem** states;
    const sCFSMElem* current;
    int initial;
    void* context;
    int32_t capacity;
    int32_t mask;
    int32_t read;
    int32_t write;
    // Counts the slots not in use. An event being run still holds its slot.
    int32_t free;
    // Set while the queue is being drained, so that a post from a callback does not start a second
    // drain.
    int32_t busy;
    struct sEvent {
        int32_t event;
        FsmEventCallback callback;
    }* events;
    // How often in a row the machine has gone from a state to itself; any other transition sets it
    // to 0.
    int64_t repeat;
};

struct CFSM::sLink : CHeapAllocated {
    sMachine* machine;
    sLink* next;
};

namespace {

const char* Text(const char* label) {
    return label ? label : "";
}

// The smallest power of two that holds `depth` events; 2 for a depth of 0.
int32_t QueueCapacity(size_t depth) {
    // The limit is applied before the cast, so a huge depth cannot overflow an int. A depth of 5
    // gives 8 slots.
    return static_cast<int32_t>(_MGB2(depth > (1u << 20) ? 1 << 20 : static_cast<int>(depth)));
}

}  // namespace

CFSM::CFSM(const char* name, CObject* parent) : CObject(name, parent) {
    if (CResourcePool::instance)
        m_lock = CResourcePool::instance->ObjectAcquire();
    if (m_lock)
        ResourceDefine(m_lock, true);
    instance = this;
}

CFSM::~CFSM() {
    // Delete unlinks the machine at the head, so the list shrinks until it is empty.
    while (m_machines)
        Delete(m_machines->machine);
    // The lock goes back only after the last Delete, which still takes it.
    if (m_lock && CResourcePool::instance)
        CResourcePool::instance->Return(m_lock);
    if (instance == this)
        instance = nullptr;
}

// Fills `states` with the state rows and a closing null, or returns false at the first error. Each
// round of the loop handles one state and its transitions. The caller must have checked that the
// first row is the begin row, and given room for all states and the null.
bool CFSM::Check(const sCFSMElem* table, const sCFSMElem** states) const {
    const bool log = DbgLevelGet() >= kDbgLevelError;
    size_t n = 0;
    const sCFSMElem* row = table + 1;
    while (row->type == kFsmState) {
        states[n++] = row;
        // Looking only at later rows is enough, since earlier pairs were compared in earlier
        // rounds.
        for (const sCFSMElem* later = row + 1;
             later->type == kFsmState || later->type == kFsmTransition; later++)
            if (later->type == kFsmState && later->id == row->id) {
                if (log)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "The  [%d, %s] is duplicated.",
                                   static_cast<int>(row->id), Text(row->label));
                return false;
            }
        const sCFSMElem* transition = row + 1;
        for (; transition->type == kFsmTransition; transition++) {
            // Only the same event with the same destination counts as a duplicate. One event with
            // two destinations passes, and RunEvent then takes the row that comes first.
            for (const sCFSMElem* later = transition + 1; later->type == kFsmTransition; later++)
                if (later->destination == transition->destination && later->id == transition->id) {
                    if (log)
                        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                       "The  [%d, %s] -> [%d, %s] transition is duplicated.",
                                       static_cast<int>(row->id), Text(row->label),
                                       static_cast<int>(transition->destination),
                                       Text(transition->destinationLabel));
                    return false;
                }
            bool found = false;
            // The destination may stand before or after this state, so the whole table is
            // searched. RunTransition relies on this check when it uses the destination row
            // without testing it for null.
            for (const sCFSMElem* s = table + 1; s->type == kFsmState || s->type == kFsmTransition;
                 s++)
                found = found || (s->type == kFsmState && s->id == transition->destination);
            if (!found) {
                if (log)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "The transition's destination [%d, %s] -> [%d, %s] is invalid.",
                                   static_cast<int>(row->id), Text(row->label),
                                   static_cast<int>(transition->destination),
                                   Text(transition->destinationLabel));
                return false;
            }
        }
        // The inner loop stopped at the first row that is not a transition, which is the next
        // state or the end.
        row = transition;
    }
    // Also catches a transition placed right after the begin row, as it belongs to no state.
    if (row->type != kFsmEnd) {
        if (log)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid entry type [%d].",
                           static_cast<int>(row->type));
        return false;
    }
    states[n] = nullptr;
    return true;
}

// Builds everything before the machine joins the list, and returns null with all memory freed if
// the table is bad, the initial state is unknown or memory runs out.
void* CFSM::Create(const sCFSMElem* table, const char* name, void* context, int initialState,
                   size_t depth, size_t, int debugLevel) {
    if (!table || table->type != kFsmBegin)
        return nullptr;
    size_t count = 0;
    const sCFSMElem* row = table + 1;
    for (; row->type == kFsmState || row->type == kFsmTransition; row++)
        count += row->type == kFsmState;
    auto** states = static_cast<const sCFSMElem**>(_kfxCalloc(count + 1, sizeof(sCFSMElem*)));
    if (!states)
        return nullptr;
    // Stays null when Check fails or no state has the wanted id, and then no machine is made. The
    // int id goes through uint32_t to avoid sign extension: -1 matches a row with id 0xffffffff.
    const sCFSMElem* initial = nullptr;
    if (Check(table, states))
        for (size_t i = 0; i < count; i++)
            if (states[i]->id == static_cast<uint64_t>(static_cast<uint32_t>(initialState)))
                initial = states[i];
    auto* machine = initial ? new sMachine{} : nullptr;
    const int32_t capacity = QueueCapacity(depth);
    if (machine)
        machine->events = static_cast<sMachine::sEvent*>(
            _kfxCalloc(static_cast<size_t>(capacity), sizeof(sMachine::sEvent)));
    // One exit serves both failures, as deleting or freeing a null pointer does nothing.
    if (!machine || !machine->events) {
        delete machine;
        _kfxFree(states);
        return nullptr;
    }
    std::strncpy(machine->name, name ? name : "", sizeof(machine->name));
    machine->marker = kMachineMarker;
    machine->debugLevel = debugLevel;
    machine->table = table;
    machine->states = states;
    machine->current = initial;
    machine->initial = initialState;
    machine->context = context;
    machine->capacity = capacity;
    // Works because the capacity is a power of two: with 8 slots the mask is 7, and index 7 + 1
    // wraps to 0.
    machine->mask = capacity - 1;
    machine->free = capacity;
    auto* link = new sLink{};
    if (!link) {
        _kfxFree(machine->events);
        delete machine;
        _kfxFree(states);
        return nullptr;
    }
    link->machine = machine;
    CScopedLock lock(m_lock);
    // New machines go to the front, so index 0 in FSMByIndexGet is the newest.
    link->next = m_machines;
    m_machines = link;
    return machine;
}

void* CFSM::Create(const sCFSMElem* table, void* context, int initialState, size_t depth,
                   size_t unused, int debugLevel) {
    // The name is read only from a proper begin row; any other table gives null here and is then
    // refused by the other Create.
    const char* name = table && table->type == kFsmBegin ? table->tableName : nullptr;
    return Create(table, name, context, initialState, depth, unused, debugLevel);
}

void CFSM::Delete(void* handle) {
    if (!IsFSM(handle))
        return;
    auto* machine = static_cast<sMachine*>(handle);
    {
        CScopedLock lock(m_lock);
        // Walking the pointers to the links lets the head be removed in the same way as any later
        // link.
        for (sLink** at = &m_machines; *at; at = &(*at)->next)
            if ((*at)->machine == machine) {
                sLink* link = *at;
                *at = link->next;
                delete link;
                break;
            }
    }
    _kfxFree(machine->states);
    _kfxFree(machine->events);
    machine->marker = 0;
    delete machine;
}

const sCFSMElem* CFSM::StateRow(const sMachine& machine, uint64_t id) const {
    for (const sCFSMElem** s = machine.states; *s; s++)
        if ((*s)->id == id)
            return *s;
    return nullptr;
}

// Runs leaving, action and entering in that order. The first one to return nonzero stops the rest
// and the machine stays in its old state, though callbacks that already ran are not undone.
int CFSM::RunTransition(sMachine& machine, const sCFSMElem& transition) {
    const sCFSMElem* destination = StateRow(machine, transition.destination);
    const sCFSMElem* current = machine.current;
    // The callbacks receive the new count: a first transition from a state to itself passes 1, the
    // next 2, and a move to another state 0. It is stored even when a callback fails.
    const int64_t repeat = destination == current ? machine.repeat + 1 : 0;
    int status = 0;
    // The three texts share one argument order, as a single call below prints whichever was
    // chosen.
    const char* failure = nullptr;
    if (current->leaving && current->leaving(machine.context, static_cast<int>(repeat)) != 0) {
        status = kLeavingFailed;
        failure = "%s: STATUS EXITING FAILED (%d, %s): [%d, %s]->[%d, %s]";
    } else if (transition.action && transition.action(machine.context) != 0) {
        status = kActionFailed;
        failure = "%s: ACTION FAILED (%d, %s): [%d, %s]->[%d, %s]";
    } else if (destination->entering &&
               destination->entering(machine.context, static_cast<int>(repeat)) != 0) {
        status = kEnteringFailed;
        failure = "%s: STATUS ENTERING FAILED (%d, %s): [%d, %s]->[%d, %s]";
    } else {
        // The state changes only after entering has succeeded, so Get called from within these
        // callbacks still reports the old state.
        machine.current = destination;
    }
    machine.repeat = repeat;
    if (failure && machine.debugLevel >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, failure, machine.name,
                       static_cast<int>(transition.id), Text(transition.label),
                       static_cast<int>(current->id), Text(current->label),
                       static_cast<int>(destination->id), Text(destination->label));
    return status;
}

void CFSM::RunEvent(sMachine& machine, int event, FsmEventCallback callback) {
    int status = kNoTransition;
    const sCFSMElem* transition = nullptr;
    // The search ends at the next row that is not a transition, so only the current state's own
    // events are considered.
    for (const sCFSMElem* row = machine.current + 1; row->type == kFsmTransition; row++)
        if (row->id == static_cast<uint64_t>(static_cast<uint32_t>(event))) {
            transition = row;
            break;
        }
    if (transition)
        status = RunTransition(machine, *transition);
    else
        machine.repeat = 0;
    // Called for unmatched events too, with kNoTransition, and after any state change, so it can
    // read the new state or post again.
    if (callback)
        callback(machine.context, status);
}

// The result says only whether the event was queued; how the transition went is told to the
// callback. Unless a drain is already running, the event has been run by the time this returns.
int CFSM::PostCallback(void* handle, int event, FsmEventCallback callback) {
    if (!IsFSM(handle))
        return -1;
    auto& machine = *static_cast<sMachine*>(handle);
    int result = -1;
    // A full queue refuses the event with -1, but the code below still runs.
    if (machine.free > 0) {
        machine.events[machine.write] = {event, callback};
        machine.write = (machine.write + 1) & machine.mask;
        machine.free--;
        result = 0;
    }
    // A post from inside a callback finds the flag set and just queues. The outer loop runs that
    // event after the current one, so transitions from posts never nest.
    if (!machine.busy) {
        machine.busy = 1;
        // A full queue has read == write too: the free count tells the two apart.
        while (machine.free < machine.capacity) {
            // The entry is copied out, and its slot is freed only after the event has run. With 2
            // slots, callbacks of a running event can therefore queue one more.
            const auto entry = machine.events[machine.read];
            machine.read = (machine.read + 1) & machine.mask;
            RunEvent(machine, entry.event, entry.callback);
            machine.free++;
        }
        machine.busy = 0;
    }
    return result;
}

// Takes the current state's first transition to that destination at once, past the queue and
// without an event callback. A destination that the table does not link to the current state gives
// kNoTransition.
int CFSM::Set(void* handle, int destination) {
    if (!IsFSM(handle))
        return kNoTransition;
    auto& machine = *static_cast<sMachine*>(handle);
    for (const sCFSMElem* row = machine.current + 1; row->type == kFsmTransition; row++)
        if (row->destination == static_cast<uint64_t>(static_cast<uint32_t>(destination)))
            return RunTransition(machine, *row);
    return kNoTransition;
}

int CFSM::Get(void* handle) const {
    return IsFSM(handle) ? static_cast<int>(static_cast<sMachine*>(handle)->current->id) : -1;
}

const char* CFSM::GetLabel(void* handle) const {
    return IsFSM(handle) ? static_cast<sMachine*>(handle)->current->label : nullptr;
}

int CFSM::DebugLevelGet(void* handle) const {
    return IsFSM(handle) ? static_cast<sMachine*>(handle)->debugLevel : 0;
}

int CFSM::DebugLevelSet(void* handle, int level) {
    if (!IsFSM(handle))
        return 0;
    auto& machine = *static_cast<sMachine*>(handle);
    const int previous = machine.debugLevel;
    machine.debugLevel = level;
    // Handing back the old level lets a caller restore it later.
    return previous;
}

size_t CFSM::TotGet() const {
    size_t n = 0;
    for (const sLink* link = m_machines; link; link = link->next)
        n++;
    return n;
}

void* CFSM::FSMByIndexGet(int i) const {
    const sLink* link = m_machines;
    for (; link && i > 0; i--)
        link = link->next;
    // A negative index skips the loop and fails the test for 0; one past the end leaves no link.
    // Both give null.
    return i == 0 && link ? link->machine : nullptr;
}

void* CFSM::FSMByNameGet(const char* name) const {
    if (!name)
        return nullptr;
    // Compares the name in the table, not the one given to Create. Where several machines share a
    // table, the newest is found.
    for (const sLink* link = m_machines; link; link = link->next)
        if (link->machine->table->tableName &&
            std::strcmp(link->machine->table->tableName, name) == 0)
            return link->machine;
    return nullptr;
}

bool CFSM::IsFSM(const void* pointer) {
    // Reads the marker through the pointer, so anything but null must point to readable memory.
    return pointer && static_cast<const sMachine*>(pointer)->marker == kMachineMarker;
}

void CFSM::Info() const {
    CObject::Info();
    int index = 0;
    for (const sLink* link = m_machines; link; link = link->next, index++)
        InfoOut()("  [%03d] %p - %s - state: %s\n", index, static_cast<void*>(link->machine),
                  Text(link->machine->table->tableName), Text(link->machine->current->label));
}
