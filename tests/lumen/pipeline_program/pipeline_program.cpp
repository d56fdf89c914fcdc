/*
 * Drives host-fed buffers through two filter stages without end and reports resource levels, so
 * that a leak shows as a level that drifts. pipeline_main creates the environment and spawns
 * PipelineTask, which builds the pool, pipes and filters once and then loops. A buffer goes from
 * the pool into "in", through the first filter to "middle" and on to the last filter. Each holder
 * drops its own hold after passing the buffer on.
 */
#include "tests/lumen/pipeline_program/pipeline_program.h"

#include "kfx/channels/host_channels.h"
#include "kfx/core/CBufferPoolDynamic.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

using kfx::os::kWaitForever;

// PipelineTask and the first stage both build their messages here, so each message in the pipes
// lists a single buffer.
kfxMsg BufferMessage(CBuffer* buffer) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    return message;
}

// Adds one to the first byte of every buffer; passes it on, or, the last stage, releases it.
class CMark : public CFilter {
public:
    // The last stage is built with no output, which is why PipelineTask binds an output to the
    // first stage alone.
    CMark(const char* name, bool last)
        : CFilter(name, nullptr, 50, 1, last ? 0 : 1, 0), m_last(last) {}

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; i++) {
            // An increment, not a fixed mark: a byte that the host set to 0 reads 1 after the
            // first stage and 2 after the last, so a skipped or repeated stage shows.
            static_cast<uint8_t*>(buffers[i]->PlaneAddress(0))[0]++;
            buffers[i]->PayloadSet(16);
            if (!m_last) {
                kfxMsg message = BufferMessage(buffers[i]);
                Deliver(0, &message, kWaitForever);
            }
            // Comes after Deliver, so this stage keeps its hold until the message has been posted.
            buffers[i]->Release();
        }
    }

private:
    bool m_last;
};

void Levels(uint32_t buffers) {
    // The host test parses this line with a matching format; a change to the fields' order or
    // wording has to be made there too.
    CLogger::Print("%s%u heap %zu semaphores %zu queues %zu mailboxes %zu tasks %zu\n",
                   kPipelineLevels, static_cast<unsigned>(buffers), _kfxHeapAllocated(),
                   CSemaphorePool::instance->Available(), CQueuePool::instance->Available(),
                   CMailboxPool::instance->Available(), CTaskPool::instance->InUse());
}

void PipelineTask() {
    CChannelManager *h2t = nullptr, *t2h = nullptr;
    size_t h2tIndex = 0, t2hIndex = 0;
    if (RealChannelGet("BUF_H2T", &h2t, &h2tIndex) != 0 ||
        RealChannelGet("BUF_T2H", &t2h, &t2hIndex) != 0) {
        CLogger::Print("PIPELINE: no buffer channels\n");
        CTaskPool::instance->Terminate(0);
    }
    // The manager takes id 3, apart from id 2 of the frames pool that the host addresses.
    auto* manager = new CBufferPoolDynamicManagerSynch("BufMan", nullptr, 40, h2t, h2tIndex, t2h,
                                                       t2hIndex, kPipelinePoolId + 1, false);
    manager->Start();
    const size_t size[] = {kPipelinePlaneBytes};
    const size_t align[] = {64};
    auto* pool =
        new CBufferPoolDynamic("frames", nullptr, manager, false, kPipelinePoolId, kPipelineBuffers,
                               1, size, align, nullptr, true, true, false, false);
    auto* first = new CMark("first", false);
    auto* last = new CMark("last", true);
    auto* in = new CPipe("in", nullptr, 4);
    auto* middle = new CPipe("middle", nullptr, 4);
    first->Spawn(2048, 0, nullptr);
    last->Spawn(2048, 0, nullptr);
    // Both pipes are bound before either filter starts, so a running stage finds its input and
    // output in place.
    first->BindInput(0, in);
    first->BindOutput(0, middle);
    last->BindInput(0, middle);
    first->Start();
    last->Start();
    // The baseline goes out before the ready line, and the host sends its first buffer only after
    // seeing that line.
    Levels(0);
    CLogger::Print("%s", kPipelineReady);
    for (uint32_t n = 1;; n++) {
        CBuffer* buffer = pool->Get(kWaitForever);
        if (!buffer)
            continue;
        kfxMsg message = BufferMessage(buffer);
        in->Post(&message, kWaitForever);
        buffer->Release();
        if (n % kPipelineReportEvery == 0)
            Levels(n);
    }
}

}  // namespace

extern "C" int pipeline_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 4096, &PipelineTask, nullptr, true);
    environment->Idle();
    return 0;
}
