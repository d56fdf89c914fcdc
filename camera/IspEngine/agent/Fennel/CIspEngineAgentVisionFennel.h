#pragma once

// The engine agent's worker that runs lists of key-point operations for the back-end vision
// flows. A job is a container buffer: a configuration list, a process list that says which
// operation runs on which buffers, a third buffer passed on with the result, and up to 16 I/O
// buffers. Operations live on between jobs: global ones in 256 slots named by the configuration
// list, local ones made per configuration entry. Each step runs to its end before the next, on
// register slots that alternate between two banks.
//
// The lists come from the host: every offset, count, slot and buffer range in them is checked
// before anything runs, and a job that fails a check runs no operation; its buffers go back as
// for any job.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"
#include "camera/abi/process_steps.h"
#include "kfx/core/CFilter.h"

class CIspEngineClientFennel;
class CISPLogicalDMAManagerFennel;
class CIspHWRegConfigFennel;

// The job container, the payload of a vision job's buffer.
struct sIspVisionJob {
    uint32_t reserved;
    uint32_t ioCount;  // at most 16
    CBuffer* configList;
    CBuffer* processList;
    CBuffer* third;
    uint64_t reserved2;
    uint64_t arrival;  // time code, written by the engine agent
    CBuffer* io[16];
};
static_assert(offsetof(sIspVisionJob, ioCount) == 4 && offsetof(sIspVisionJob, configList) == 8 &&
              offsetof(sIspVisionJob, processList) == 16 && offsetof(sIspVisionJob, third) == 24 &&
              offsetof(sIspVisionJob, arrival) == 40 && offsetof(sIspVisionJob, io) == 48);

class CIspEngineAgentVisionFennel : public CMultiFilter {
public:
    static constexpr uint32_t kSlots = 256;
    static constexpr uint32_t kNoGlobal = 0xFFFFFFFF;
    static constexpr uint32_t kMaxDescriptors = 7;
    static constexpr uint32_t kMaxIo = 16;
    static constexpr uint32_t kEntryConfigAt = offsetof(sCIspProcessKeyPointEntry, config);
    static constexpr uint32_t kStepReferenceAt = offsetof(sCIspProcessStepHead, operation);
    static constexpr uint32_t kStepCountAt = offsetof(sCIspProcessStepHead, descriptorCount);
    static constexpr uint32_t kStepDescriptorsAt = sizeof(sCIspProcessStepHead);
    static constexpr uint32_t kDescriptorBytes = sizeof(sCIspProcessBufferDescriptor);
    static constexpr uint32_t kLocalReference = 0x80000000;

    // What the start of a step with seven descriptors receives: room for the operation's
    // results, then the seventh description.
    struct sExtra {
        CIspOperationResKeyFennel::sResult result;
        uint64_t address;
        uint32_t words[4];  // 1, 64, 1, 64
        uint16_t eight;
        uint16_t first;  // the seventh descriptor's first word, low 16 bits
    };

    CIspEngineAgentVisionFennel(const char* name, CObject* parent, int priority, uint32_t requests,
                                uint32_t channels);
    ~CIspEngineAgentVisionFennel() override;

    void SetDualBank(bool on);
    // The operations of the configuration list's global entries, made or configured anew.
    void CheckAndUpdateAnGlobalOp(const sCIspCmdChGeneralProcessListHeader* list, uint32_t bytes);
    CIspOperationResKeyFennel* UpdateAnLocalOp(const sCIspCmdChGeneralProcessListHeader* list,
                                               uint32_t bytes, uint32_t index);

    CIspOperationResKeyFennel* Global(uint32_t slot) const { return m_globals[slot]; }
    uint32_t JobsRefused() const { return m_refused; }
    uint32_t StepsRun() const { return m_steps; }

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

private:
    static int ISRVisProcDoneFe(void*, uint32_t status, uint32_t, uint32_t, uint32_t semaphore);
    static int ISRVisProcDoneBe(void*, uint32_t status, uint32_t, uint32_t, uint32_t semaphore);
    // Whether the job's lists and buffers hold together; false with a line when they do not.
    bool Check(const sIspVisionJob& job) const;
    void RunSteps(const sIspVisionJob& job);
    void PassOn(size_t channel, const sIspVisionJob& job);
    void* PioFor(bool global, uint32_t index) const;

    CIspEngineClientFennel* m_client = nullptr;
    uint32_t m_keys[2] = {};
    uint32_t m_request = 0xFFFFFFFF;
    CIspHWRegConfigFennel* m_image = nullptr;
    uint32_t m_slots[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // main, bank 0, bank 1
    CISPLogicalDMAManagerFennel* m_managers[3] = {};
    long m_done[2] = {};
    CIspOperationResKeyFennel* m_globals[kSlots] = {};
    CIspOperationResKeyFennel* m_locals[kSlots] = {};
    bool m_prepared[kSlots] = {};
    uint32_t m_opBytes = 0;
    uint8_t* m_pio = nullptr;
    uint32_t m_sequence = 0;
    uint32_t m_refused = 0;
    uint32_t m_steps = 0;
};
