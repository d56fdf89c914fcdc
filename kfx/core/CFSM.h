#pragma once

// State machines described by tables of states and transitions. The manager checks a table,
// makes a running machine from it, keeps the list of all machines, and runs transitions:
// leaving the current state, the transition's action, entering the new state. Events are queued
// per machine, so a callback may post further events without recursion.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

enum eCFSMElemType : uint32_t { kFsmBegin = 0, kFsmState = 1, kFsmTransition = 2, kFsmEnd = 3 };

using FsmStateCallback = int (*)(void* context, int repeat);
using FsmActionCallback = int (*)(void* context);
using FsmEventCallback = void (*)(void* context, int status);

// One row of a state table: a begin row, each state row followed by its transitions, an end row.
struct sCFSMElem {
    uint32_t type;
    uint32_t reserved;
    union {
        const char* tableName;  // begin
        uint64_t id;            // state id (state), event id (transition)
    };
    const char* label;  // state or transition label, may be null
    union {
        FsmStateCallback entering;  // state
        uint64_t destination;       // transition
    };
    union {
        FsmStateCallback leaving;      // state
        const char* destinationLabel;  // transition
    };
    FsmActionCallback action;  // transition

    static constexpr sCFSMElem Begin(const char* name) {
        sCFSMElem row{};
        row.type = kFsmBegin;
        row.tableName = name;
        return row;
    }
    static constexpr sCFSMElem State(uint32_t id, const char* label, FsmStateCallback entering,
                                     FsmStateCallback leaving) {
        sCFSMElem row{};
        row.type = kFsmState;
        row.id = id;
        row.label = label;
        row.entering = entering;
        row.leaving = leaving;
        return row;
    }
    static constexpr sCFSMElem Transition(uint32_t event, const char* label, uint32_t destination,
                                          const char* destinationLabel, FsmActionCallback action) {
        sCFSMElem row{};
        row.type = kFsmTransition;
        row.id = event;
        row.label = label;
        row.destination = destination;
        row.destinationLabel = destinationLabel;
        row.action = action;
        return row;
    }
    static constexpr sCFSMElem End() {
        sCFSMElem row{};
        row.type = kFsmEnd;
        return row;
    }
};
static_assert(sizeof(sCFSMElem) == 48);

class CFSM : public CObject {
public:
    static constexpr uint32_t kMachineMarker = 0x12483579;
    // Statuses of a transition, besides 0.
    static constexpr int kNoTransition = 1;
    static constexpr int kLeavingFailed = 2;
    static constexpr int kActionFailed = 3;
    static constexpr int kEnteringFailed = 4;

    CFSM(const char* name, CObject* parent);
    ~CFSM() override;
    void Info() const override;

    // A machine in its initial state, or null: a bad table, an initial state that is not in it,
    // or no memory. The queue holds the smallest power of two of at least `depth` events.
    void* Create(const sCFSMElem* table, const char* name, void* context, int initialState,
                 size_t depth, size_t unused, int debugLevel);
    void* Create(const sCFSMElem* table, void* context, int initialState, size_t depth,
                 size_t unused, int debugLevel);
    void Delete(void* machine);

    // 0 when queued, -1 when the queue was full (the event is dropped).
    int PostCallback(void* machine, int event, FsmEventCallback callback);
    int Post(void* machine, int event) { return PostCallback(machine, event, nullptr); }
    // Runs the current state's first transition to `destination` at once; its status, or 1.
    int Set(void* machine, int destination);
    int Get(void* machine) const;
    const char* GetLabel(void* machine) const;
    int DebugLevelGet(void* machine) const;
    int DebugLevelSet(void* machine, int level);
    void* Log(void*, InfoOutputter) { return nullptr; }

    size_t TotGet() const;
    void* FSMByIndexGet(int i) const;
    void* FSMByNameGet(const char* name) const;
    static const char* NameGet(void* machine) { return static_cast<const char*>(machine); }
    static bool IsFSM(const void* pointer);

    static constinit CFSM* instance;

private:
    struct sMachine;
    struct sLink;

    bool Check(const sCFSMElem* table, const sCFSMElem** states) const;
    int RunTransition(sMachine& machine, const sCFSMElem& transition);
    void RunEvent(sMachine& machine, int event, FsmEventCallback callback);
    const sCFSMElem* StateRow(const sMachine& machine, uint64_t id) const;

    sLink* m_machines = nullptr;
    kfx::os::ResourceId m_lock = 0;
};
