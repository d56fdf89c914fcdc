#pragma once

// The base of the filters that run networks on the neural accelerator, and the three network
// functions they share: NetInitialize prepares one program (call-back, description, version
// check, load), NetProcessor starts one procedure call for one frame context, and NetProcDone
// collects a context's replies in the client's task and wakes the filter when all of its
// programs are done. The post-processing then runs in the filter's own task.

#include <cstddef>
#include <cstdint>

#include "camera/faces/client/CNxrClient.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/containers.h"

// The post-processors' platform, from the board's platform number (0: none).
uint32_t SysPlatformIdOf(uint32_t platform);

class CDcnProc : public CMultiFilter {
public:
    CDcnProc(const char* name, CObject* parent, int priority, uint32_t value, size_t channels,
             size_t inputs, size_t outputs, size_t pools);
    // Posts command 1 (write) to the filter's task and waits until it has run.
    int PropertyWrite(size_t channel, uint32_t id, uint32_t value);

    // The command's payload: channel, write flag, id, value.
    struct sPropertyCmd {
        uint64_t channel;
        uint8_t write;
        uint8_t reserved9[7];
        uint32_t id;
        uint32_t value;
    };
    static_assert(sizeof(sPropertyCmd) == 24);

protected:
    // Posts `command` with the payload {channel, 1, id, value} and waits until it has run.
    int PostPropertyCmd(unsigned long command, size_t channel, uint32_t id, uint32_t value);

    uint32_t m_value;
};

class CDcnProcEbony : public CDcnProc {
public:
    static constexpr size_t kContexts = 4;
    static constexpr size_t kMaxPrograms = 4;
    static constexpr size_t kCallSlots = 5;
    static constexpr size_t kPostChannel = 3;
    static constexpr size_t kPostInput = 3;

    struct FrameContext {
        kfxMsg message;  // data: context index, tag
        uint64_t inputs[4];
        uint64_t outputs[4];
        uint64_t intermediate;
        uint32_t programCount;
        uint32_t programIds[kMaxPrograms];
        uint8_t done[kNxrBuiltinPrograms];
        uint8_t refused;  // a reply that carried a failure: the outputs are not the network's
        uint16_t tag;
        uint64_t startTime;
        uint64_t doneTime;
        sNxrIpcProgramCallParam calls[kCallSlots];
    };

    // With `signal`, the task also wakes on that semaphore (SignalProcessor).
    CDcnProcEbony(const char* name, CObject* parent, int priority, uint32_t value, size_t channels,
                  long signal = 0);
    ~CDcnProcEbony() override;

    // A free context index, or -1.
    long PostProcContextAcquire();
    void PostProcContextRelease(size_t index);
    long PostProcContextOutstanding() const;
    uint32_t Counter(size_t i) const { return i < kCounters ? m_counters[i] : 0; }

    // 0 when ready; -1 when the client is not, or the program cannot be prepared.
    static int NetInitialize(CNxrModelInfo& model, CNxrClient::DataCallBack data, void* context,
                             CNxrClient::DownCallBack down, const char* file = __FILE_NAME__);
    // 0 once the call is sent; -1 when the client is not ready or the call cannot be made, or
    // the client's failure.
    static int NetProcessor(FrameContext& ctx, size_t index, CNxrModelInfo& model,
                            const CNxrSharedMemoryHandle& shared, size_t slot,
                            const char* file = __FILE_NAME__);
    // The data call-back: `context` is the filter.
    static void NetProcDone(void* record, uint32_t size, void* context);
    // Fills call record `slot` of `ctx` from procedure 0 of the description; false when the
    // description or the slot is outside the record's limits.
    static bool BuildCall(FrameContext& ctx, size_t index, const CNxrModelInfo& model,
                          const CNxrSharedMemoryHandle& shared, size_t slot);

    // A call's buffers by kind (input, output, scratch), each kind's taken in list order.
    struct NetBufferLists {
        const uint64_t* list[3];
        uint64_t count[3];
    };
    // Fills `call` for `procedure` of the description from the lists; a kind whose list runs out
    // gives address 0. False when the procedure is not described or has more buffers than a
    // call carries.
    static bool BuildListCall(sNxrIpcProgramCallParam& call, const CNxrModelInfo& model,
                              uint32_t procedure, const NetBufferLists& lists,
                              const CNxrSharedMemoryHandle& shared, uint32_t cookie);

    static constexpr size_t kCounters = 20;
    static constexpr size_t kRepliesCounter = 0;

protected:
    virtual FrameContext* ctxs(size_t index) = 0;
    virtual int PostProcessor(size_t index) = 0;
    virtual void CmdPropertyWrite(const sPropertyCmd& cmd) = 0;
    virtual void CmdPropertyRead(sPropertyCmd& cmd) = 0;
    // A reply that the context it names no longer expects (its frame was given up), in the
    // client's task: a filter that keeps the buffers of such calls aside frees them here.
    virtual void LateReply(uint32_t, uint16_t, uint32_t) {}

    void Started() override {}
    void Stopped() override {}
    void ChannelStarted(size_t channel) override;
    void DataProcessor(size_t input, size_t size, void* data) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
                               void* params) override;
    size_t PostInputIndex() const { return m_postInput; }
    CPipe* PostPipe() const { return m_postPipe; }

    uint32_t m_counters[kCounters] = {};

private:
    CPipe* m_postPipe = nullptr;
    size_t m_postInput = 0;
    CIndexPool* m_pool = nullptr;

    static void CallHeaderSet(sNxrIpcProgramCallParam& call, const CNxrModelInfo& model,
                              uint32_t procedure, uint32_t cookie);
};

// The current generation's names for the same network functions.
struct CDcnProcFennel {
    using FrameContext = CDcnProcEbony::FrameContext;
    static int NetInitialize(CNxrModelInfo& model, CNxrClient::DataCallBack data, void* context,
                             CNxrClient::DownCallBack down) {
        return CDcnProcEbony::NetInitialize(model, data, context, down, __FILE_NAME__);
    }
    static int NetProcessor(FrameContext& ctx, size_t index, CNxrModelInfo& model,
                            const CNxrSharedMemoryHandle& shared, size_t slot) {
        return CDcnProcEbony::NetProcessor(ctx, index, model, shared, slot, __FILE_NAME__);
    }
};
