#pragma once

// One loaded program of this hardware generation: its own copy of the load record, the sections
// wired for the engine, the tables of operations and procedures that calls read, and the pass
// that brings every neural-accelerator operation's TDs into the form the execution loop expects.

#include <cstddef>
#include <cstdint>

#include "kfx/os/kernel.h"
#include "neural/abi/program.h"
#include "neural/drivers/td/td_codec.h"
#include "neural/engine/program/CNxrProgram.h"
#include "neural/engine/program/section_view.h"

class CIndexPool;

class CNxrProgramEbony : public CNxrProgram {
public:
    static constexpr uint32_t kNoDbgEvent = 0xFFFFFFFF;
    static constexpr uint32_t kRegisterImages = 2;
    // Events that one TD counts in read-only mode without the check.
    static constexpr uint32_t kReadOnlyEventsPerTd = 14;

    CNxrProgramEbony(const char* name, CObject* parent);
    ~CNxrProgramEbony() override;

    int releaseRequestHook(void*, uint32_t) override { return 0; }
    bool SetProgram(const sCZneCmdProgramLoad* record, bool extended) override;
    sCZneCmdProgramLoad* linkPrograms(sCZneCmdProgramLoad* const* records, uint32_t count) override;
    bool UnSetProgram() override;
    void MapProgram() override;
    void UnMapProgram() override;
    void enableFullEvent(bool on) override { fullEvent = on; }
    void enableTDReadOnly(bool readOnly, bool check) override {
        tdReadOnly = readOnly;
        readOnlyCheck = check;
    }
    uint32_t getTotalDbgEvent() const override { return totalDbgEvent; }
    const uint8_t* getActionProperty(uint32_t procedure, uint32_t action) override;
    uint32_t getNbrOfAction(uint32_t procedure) override;
    // 0 or 2; all ones for a procedure that does not exist or has another type.
    uint32_t getProcedureCallType(uint32_t procedure) override;
    const sCZneCmdProgramOperationProperty* getOp(uint32_t operation) override;
    uint32_t getOpType(uint32_t operation) override;
    uint8_t getOpTaskType(uint32_t operation, uint32_t task) override;
    uint32_t getSoftOpTaskDesc(uint32_t operation, uint32_t task) override;
    uint32_t getTDSize(uint32_t td) override;
    bool BuildAProgramFromScratch(sCZneCmdProgramLoad* record, sCZneCmdProcedureCall* call,
                                  uint32_t scratch, uint32_t scratchSize, uint32_t count,
                                  const _sBufListScratch* tds, const _sBufListScratch* kernels,
                                  const _sBufListScratch* outputs, const _sBufListScratch* inputs,
                                  const _sBufListScratch* extras) override;

    // The task-descriptor pass (false: the TDs do not have the form the loop relies on).
    bool updateTdProp(const SectionView& tdProp, const SectionView& td, NXRRegs_t* image,
                      bool extended);
    bool updateTdPropOneOperation(const SectionView& tdProp, const SectionView& td,
                                  NXRRegs_t* image, uint32_t start, uint32_t end, bool extended);
    bool updateReadOnlyTdPropOneOperation(const SectionView& tdProp, const SectionView& td,
                                          NXRRegs_t* image, uint32_t start, uint32_t end,
                                          bool extended);

    // What the call path reads.
    const sCZneCmdProgramLoad* Record() const { return set ? prog : nullptr; }
    uint32_t ProcedureCount() const { return procedureNbr; }
    uint32_t OperationCount() const { return operationNbr; }
    uint32_t OperationOf(uint32_t procedure) const { return procInfo[procedure]; }
    const sCZneCmdProgramOperationProperty* Operation(uint32_t operation) const {
        return operation < operationNbr ? opTable[operation] : nullptr;
    }
    SectionView TdPropSection() const { return SectionView::Of(prog->tdPropSection); }
    SectionView TdSection() const { return SectionView::Of(prog->tdSection); }

    static size_t Alive() { return refCount; }

private:
    bool ParseOperations();
    bool ParseProcedures();
    SectionView ProcedureItem(uint32_t procedure) const;

    sCZneCmdProgramLoad* prog = nullptr;
    uint64_t pTdProp = 0;
    uint32_t procedureNbr = 0;
    uint32_t operationNbr = 0;
    uint32_t procInfo[maxProcPerProgram] = {};
    sCZneCmdProgramOperationProperty singleOp{};
    const sCZneCmdProgramOperationProperty* opTable[maxOperationPerProgram] = {};
    uint32_t totalDbgEvent = kNoDbgEvent;
    bool fullEvent = false;
    bool tdReadOnly = false;
    bool readOnlyCheck = false;
    bool set = false;

    static constinit kfx::os::ResourceId mutexGlobal;
    static constinit size_t refCount;
    static constinit NXRRegs_t* pOutNxr[kRegisterImages];
    static constinit CIndexPool* pNxrRegIdxPool;
};

CNxrProgram* createCNxrProgram(const char* name, CObject* parent);
