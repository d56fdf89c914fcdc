/*
 * Declares the counters and dump switches behind one shared object, with printTD() left to a
 * subclass and createCNxrProgramInfo() choosing that subclass. Callers report events by number and
 * read them back by the same number, while the switches stay off until print() is called.
 */
#pragma once

// Counts of what happens to programs, processes and calls, and dumps of load and call records
// and of loaded programs for debugging.

#include <cstdint>

#include "neural/abi/program.h"

class CNxrProgram;

// The values index m_procedureEvents and max gives its length, so a new event needs a value below
// max.
enum eProgramProcedureEventType : uint32_t {
    eProgramProcedureEvent_programLoaded = 0,
    eProgramProcedureEvent_programDeleted = 1,
    eProgramProcedureEvent_processCreated = 2,
    eProgramProcedureEvent_processTerminated = 3,
    eProgramProcedureEvent_procedureRun = 4,
    eProgramProcedureEvent_requestFinished = 6,
    eProgramProcedureEvent_max = 7,
};
enum eProcedureAbortType : uint32_t {
    eProcedureAbort_raise = 0,
    eProcedureAbort_hardware = 1,
    eProcedureAbort_max = 2
};

class CNxrProgramInfo {
public:
    virtual ~CNxrProgramInfo();
    virtual int DbgLevelSet(int level);
    virtual uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
    virtual void printTD(const sCZneCmdProgramLoad* record) = 0;

    void reportProcedure(uint32_t type);
    void reportAbort(uint32_t type, uint32_t count);
    void print(uint32_t mode);
    void printCommandInfo(const void* record);
    void printProgramSection(const sCZneCmdProgramLoad* record);
    void PrintBufDesc(const sCZneBufferDescriptor* descriptor, const char* name);
    void printInfo(CNxrProgram* program, const sCZneCmdProgramLoad* copy, uint32_t);

    // The index is used as it comes: type must be below eProgramProcedureEvent_max.
    uint32_t procedureEvents(uint32_t type) const { return m_procedureEvents[type]; }
    uint32_t abortEvents(uint32_t type) const { return m_abortEvents[type]; }

    // Set by the constructor and null when no object exists.
    static constinit CNxrProgramInfo* instance;

protected:
    CNxrProgramInfo();

    // Used both as a threshold and as a set of bits, one of which enables tracing.
    int m_debugLevel = 0;
    uint32_t m_procedureEvents[eProgramProcedureEvent_max] = {};
    uint32_t m_abortEvents[eProcedureAbort_max] = {};
    bool saveBufferFiles = false;
    bool printCommands = false;
    bool printSections = false;
    bool printTds = false;
    bool printTdsAlt = false;
};

class CNxrProgramInfoEbony : public CNxrProgramInfo {
public:
    void printTD(const sCZneCmdProgramLoad* record) override;
};

CNxrProgramInfo* createCNxrProgramInfo();
