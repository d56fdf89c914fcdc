/*
 * Keeps event counters and, when switched on, saves the buffers named by load and call records to
 * files. print() sets the switches; printCommandInfo() looks at a record's id and passes load
 * records to printProgramSection() and the buffers of a call to PrintBufDesc(), which hands the
 * bytes to CDebugUtility. printInfo() takes a loaded program's record instead and follows the
 * section and TD switches. There is one object at a time, reached through instance, which the
 * constructor sets and the destructor clears.
 */
#include "neural/engine/progInfo/CNxrProgramInfo.h"

#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "neural/common/CDebugUtility.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/engine/program/CNxrProgramCheckerEbony.h"
#include "platform/memory.h"

constinit CNxrProgramInfo* CNxrProgramInfo::instance = nullptr;

CNxrProgramInfo* createCNxrProgramInfo() {
    return new CNxrProgramInfoEbony();
}

// A second object while one exists trips the assertion, since instance can name just one.
CNxrProgramInfo::CNxrProgramInfo() {
    NXR_ASSERT(!instance);
    instance = this;
}

CNxrProgramInfo::~CNxrProgramInfo() {
    NXR_ASSERT(instance);
    instance = nullptr;
}

// Returns the previous level, so a caller can put it back later.
int CNxrProgramInfo::DbgLevelSet(int level) {
    const int old = m_debugLevel;
    m_debugLevel = level;
    return old;
}

void CNxrProgramInfo::reportProcedure(uint32_t type) {
    NXR_ASSERT(type < eProgramProcedureEvent_max);
    m_procedureEvents[type]++;
}

// A count of 0 is taken as one abort: reportAbort(0, 0) adds 1 and reportAbort(0, 3) adds 3.
void CNxrProgramInfo::reportAbort(uint32_t type, uint32_t count) {
    NXR_ASSERT(type < eProcedureAbort_max);
    m_abortEvents[type] += count ? count : 1;
}

// Modes come in pairs, the even one switching a dump on and the following odd one switching it
// off: 4 and 5 for sections, for example. Other values change nothing.
void CNxrProgramInfo::print(uint32_t mode) {
    switch (mode) {
    case 2:
        printCommands = true;
        break;
    case 3:
        printCommands = false;
        break;
    case 4:
        printSections = true;
        break;
    case 5:
        printSections = false;
        break;
    case 6:
        printTds = true;
        break;
    case 7:
        printTds = false;
        break;
    case 8:
        printTdsAlt = true;
        break;
    case 9:
        printTdsAlt = false;
        break;
    default:
        break;
    }
}

// Returns without a word when saving is off or the descriptor is invalid or empty. A missing
// CDebugUtility is logged from debug level 10 upwards.
void CNxrProgramInfo::PrintBufDesc(const sCZneBufferDescriptor* descriptor, const char* name) {
    NXR_ASSERT(descriptor);
    NXR_ASSERT(name);
    if (!saveBufferFiles || !descriptor->valid() || !descriptor->buffer || !descriptor->size)
        return;
    char file[64];
    std::snprintf(file, sizeof(file), "%s.bin", name);
    if (!CDebugUtility::instance) {
        if (m_debugLevel >= 10)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "CDebugUtility null");
        return;
    }
    CDebugUtility::instance->saveDataFile(
        file, static_cast<uint32_t>(std::strlen(file)),
        platform::BusPointer(descriptor->buffer, descriptor->size), descriptor->size);
}

// Saves the nine sections and then checks the ones that are present, stopping at the first that
// fails.
void CNxrProgramInfo::printProgramSection(const sCZneCmdProgramLoad* r) {
    static constexpr const char* kNames[] = {
        "genericSection",   "kernelSection",    "tdSection",
        "operationSection", "procedureSection", "kernelPropSection",
        "tdPropSection",    "opDbgSection",     "procPropSection",
    };
    // Walks the record's descriptors as an array, so kNames must keep the order in which they lie
    // in sCZneCmdProgramLoad.
    const sCZneBufferDescriptor* sections = &r->genericSection;
    for (int i = 0; i < 9; i++)
        PrintBufDesc(&sections[i], kNames[i]);
    auto fail = [](const char* line) {
        CLogger::Error("MSG: ", __FILE_NAME__, __LINE__, "%s", line);
    };
    if (r->genericSection.present()) {
        const SectionView generic = SectionView::Of(r->genericSection);
        // The check comes before the buffer count is read, because that count drives the loop over
        // the 40-byte descriptors.
        if (!verifyGenericSection(generic))
            return fail("[Fail] Generic section sanity check\n");
        const uint32_t n = generic.Word(offsetof(sCZneCmdProgramGenericSection, totalBufferNbr));
        for (uint32_t k = 0; k < n; k++) {
            const auto b = generic.Get<sCZneBufferDescriptor>(kGenericBuffersAt + 40 * uint64_t{k});
            PrintBufDesc(&b, "genericBuffer");
        }
    }
    // Operations are checked ahead of procedures, whose check needs the operation count.
    const SectionView operations = SectionView::Of(r->operationSection);
    if (r->operationSection.present() && !verifyOperationSection(operations))
        return fail("[Fail] Operation section sanity check\n");
    if (r->procedureSection.present() &&
        !verifyProcedureSection(SectionView::Of(r->procedureSection), OperationCountOf(operations)))
        return fail("[Fail] Procedure section sanity check\n");
    if (r->kernelPropSection.present() &&
        !verifyKernelPropSection(SectionView::Of(r->kernelPropSection)))
        return fail("[Fail] KernelProp section sanity check\n");
    if (r->tdPropSection.present() &&
        !verifyTdSection(SectionView::Of(r->tdPropSection), SectionView::Of(r->tdSection)))
        return fail("[Fail] TdProp section sanity check\n");
}

void CNxrProgramInfo::printCommandInfo(const void* record) {
    if (!printCommands || !record)
        return;
    // The 16-bit id lies 4 bytes into a record of either kind and decides which type the record is
    // cast to.
    uint16_t id;
    std::memcpy(&id, static_cast<const uint8_t*>(record) + 4, 2);
    if (id == 0x200) {
        printProgramSection(static_cast<const sCZneCmdProgramLoad*>(record));
    } else if (id == 0x202) {
    } else if (id == 0x204) {
        const auto* call = static_cast<const sCZneCmdProcedureCall*>(record);
        // The count comes from the record, so it is capped at the size of the buffers array.
        const uint32_t n =
            call->nbfOfbuffers < kMaxCallBuffers ? call->nbfOfbuffers : kMaxCallBuffers;
        for (uint32_t i = 0; i < n; i++)
            PrintBufDesc(&call->buffers[i], "procBuf");
    } else if ((m_debugLevel & kTraceLevelBit) && CTraceBuffer::instance) {
        CTraceBuffer::instance->addItem(static_cast<uint32_t>(m_debugLevel), "wrong command id");
    }
}

void CNxrProgramInfo::printInfo(CNxrProgram* program, const sCZneCmdProgramLoad* copy, uint32_t) {
    NXR_ASSERT(program);
    NXR_ASSERT(copy);
    // The section dump includes the TDs, so the TD switches matter only when it is off.
    if (printSections) {
        printProgramSection(copy);
        printTD(copy);
    } else if (printTds || printTdsAlt) {
        printTD(copy);
    }
}

void CNxrProgramInfoEbony::printTD(const sCZneCmdProgramLoad* record) {
    NXR_ASSERT(record);
    NXR_ASSERT(record->tdPropSection.buffer);
    NXR_ASSERT(record->operationSection.buffer);
    NXR_ASSERT(record->tdSection.buffer);
}
