#pragma once

// The program interface that the program manager uses on a loaded program, and the dumps of a
// program, a procedure call and a call's statistics buffer to files on the host.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "neural/abi/program.h"

struct sCZneCmdProgramOperationProperty;
struct NXRRegs_t;

class CNxrProgram : public CObject {
public:
    // A range of the scratch area of the builders: a data address and a size.
    struct _sBufListScratch {
        uint64_t address;
        uint64_t size;
    };

    CNxrProgram(const char* name, CObject* parent) : CObject(name, parent) {}
    ~CNxrProgram() override = default;

    virtual int releaseRequestHook(void* managerData, uint32_t requestIndex) = 0;
    // False when the program cannot be used; nothing of it stays set then.
    virtual bool SetProgram(const sCZneCmdProgramLoad* record, bool extended) = 0;
    virtual sCZneCmdProgramLoad* linkPrograms(sCZneCmdProgramLoad* const* records,
                                              uint32_t count) = 0;
    virtual bool UnSetProgram() = 0;
    virtual void MapProgram() = 0;
    virtual void UnMapProgram() = 0;
    virtual void enableFullEvent(bool on) = 0;
    virtual void enableTDReadOnly(bool readOnly, bool check) = 0;
    virtual uint32_t getTotalDbgEvent() const = 0;
    virtual const uint8_t* getActionProperty(uint32_t procedure, uint32_t action) = 0;
    virtual uint32_t getNbrOfAction(uint32_t procedure) = 0;
    virtual uint32_t getProcedureCallType(uint32_t procedure) = 0;
    virtual const sCZneCmdProgramOperationProperty* getOp(uint32_t operation) = 0;
    virtual uint32_t getOpType(uint32_t operation) = 0;
    virtual uint8_t getOpTaskType(uint32_t operation, uint32_t task) = 0;
    virtual uint32_t getSoftOpTaskDesc(uint32_t operation, uint32_t task) = 0;
    virtual uint32_t getTDSize(uint32_t td) = 0;
    virtual bool BuildAProgramFromScratch(sCZneCmdProgramLoad* record, sCZneCmdProcedureCall* call,
                                          uint32_t scratch, uint32_t scratchSize, uint32_t count,
                                          const _sBufListScratch* tds,
                                          const _sBufListScratch* kernels,
                                          const _sBufListScratch* outputs,
                                          const _sBufListScratch* inputs,
                                          const _sBufListScratch* extras) = 0;

    static int SaveProgram(const sCZneCmdProgramLoad* record);
    static int SaveProcedureCall(const sCZneCmdProcedureCall* call);
    static int SaveStatsBuffer(const sCZneCmdProcedureCall* call);
};
