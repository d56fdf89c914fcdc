#pragma once

// The accelerator's end of the client's media bus for the tests of this folder: a task that
// looks at the client's ring every tick, hands each message to the program server's model and
// writes its answers back, raising the client's ring interrupt. The host's shared blocks are
// heap blocks known by the host's handles.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "camera/faces/client/CNxrClient.h"
#include "kfx/abi/nxr_programs.h"
#include "kfx/channels/CDMediaBusManager.h"
#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/core/CIOObject.h"
#include "kfx/core/CISRManager.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/os/heap.h"
#include "kfx/testing/SharedMemoryHost.h"
#include "sim/devices/neural/program_server_model.h"

namespace nxr_testing {

inline constexpr int kRingInterrupt = 20;
inline constexpr size_t kRingBytes = 192 + 0x4000;

class CTestISR : public CISRManager {
public:
    CTestISR() : CISRManager("ISR", nullptr, 4) {}
    void Raise(int source) {
        kfx::os::InterruptEnter();
        Dispatch(source);
        kfx::os::InterruptExit();
    }
};

class CAcceleratorPeer : public CIOObject {
public:
    CAcceleratorPeer(void* toPeer, void* fromPeer, CTestISR& isr)
        : CIOObject("NxrPeer", nullptr, 60, 0, 0, 0), m_isr(isr) {
        m_reader = new CIOPRingBuffer("peerIn", nullptr, toPeer, kRingBytes, true, -1, 0, 0, 0,
                                      false, nullptr);
        m_writer = new CIOPRingBuffer("peerOut", nullptr, fromPeer, kRingBytes, false, -1, 0, 0, 0,
                                      false, nullptr);
        m_tick = CSemaphorePool::Take();
        m_timer = kfx::os::TimerAllocate();
        if (Spawn(4096, 1, &m_tick) == 0)
            Setup();
        Start();
        kfx::os::TimerStart(m_timer, 1, 1, m_tick);
    }
    ~CAcceleratorPeer() override {
        kfx::os::TimerStop(m_timer);
        kfx::os::TimerFree(m_timer);
        TearDown();
        delete m_reader;
        delete m_writer;
    }
    sim::neural::ProgramServerModel model;
    std::vector<void*>* given = nullptr;  // the host's blocks, by handle from 0x5100

    // The next calls of `program` are carried out late, the n-th `ticks[n]` ticks after it came
    // (0: at once; kAfterNext: just after the next call of `program`, in the same pass, so that
    // its write follows that call's and both replies go back together): its output is written
    // and its reply sent then.
    static constexpr uint64_t kAfterNext = ~uint64_t{0};
    void Slow(uint32_t program, std::vector<uint64_t> ticks) {
        m_slowProgram = program;
        m_slowTicks = std::move(ticks);
    }
    // Calls taken and not yet carried out.
    size_t Held() const { return m_held.size(); }

protected:
    long SignalProcessor(long) override {
        uint8_t buffer[1024];
        bool wrote = false;
        const auto take = [this, &wrote](std::span<const uint8_t> message) {
            const auto memory = [this](uint32_t handle, uint64_t offset,
                                       uint64_t size) -> uint8_t* {
                const uint32_t h = handle & 0xFFFFFF;
                if (!given || h < 0x5100 || h - 0x5100 >= given->size())
                    return nullptr;
                (void)size;
                return static_cast<uint8_t*>((*given)[h - 0x5100]) + offset;
            };
            for (const auto& answer : model.Take(message, memory))
                wrote |= m_writer->WriteMessage(answer.data(), answer.size(), 0, 0) == 0;
        };
        const uint64_t now = kfx::os::Ticks();
        bool next = false;  // a call of the slowed program was carried out in this pass
        for (;;) {
            size_t length = sizeof buffer;
            if (m_reader->ReadMessage(buffer, length, false, nullptr, nullptr, nullptr) != 0)
                break;
            bool slowed = false;
            const uint64_t delay = SlowDelay({buffer, length}, slowed);
            if (delay) {
                m_held.push_back({delay == kAfterNext ? kAfterNext : now + delay,
                                  std::vector<uint8_t>(buffer, buffer + length)});
            } else {
                take({buffer, length});
                next |= slowed;
            }
        }
        for (auto it = m_held.begin(); it != m_held.end();)
            if (it->due == kAfterNext ? next : it->due <= now) {
                take(it->message);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        if (wrote)
            m_isr.Raise(kRingInterrupt);
        return 0;
    }

private:
    // The delay of a call of the slowed program, taken from the list; 0 for any other message.
    // `slowed` says whether it was a call of that program.
    uint64_t SlowDelay(std::span<const uint8_t> message, bool& slowed) {
        sCDMediaBusManagerEndPointSendBufMsgCmd m;
        sCNxrSubPacket call;
        if (message.size() < sizeof m + offsetof(sCNxrSubPacket, cookie))
            return 0;
        std::memcpy(&m, message.data(), sizeof m);
        call = {};
        std::memcpy(&call, message.data() + sizeof m,
                    std::min(message.size() - sizeof m, sizeof call));
        if (m.header.type != kMediaBusBuffers || m.header.answer ||
            call.cmd != CNXR_SUB_PACKET_CMD_PROCEDURE_CALL ||
            call.builtinProgramId != m_slowProgram)
            return 0;
        slowed = true;
        if (m_slowTicks.empty())
            return 0;
        const uint64_t delay = m_slowTicks.front();
        m_slowTicks.erase(m_slowTicks.begin());
        return delay;
    }
    struct HeldCall {
        uint64_t due;
        std::vector<uint8_t> message;
    };
    uint32_t m_slowProgram = 0;
    std::vector<uint64_t> m_slowTicks;
    std::vector<HeldCall> m_held;
    CTestISR& m_isr;
    CIOPRingBuffer* m_reader = nullptr;
    CIOPRingBuffer* m_writer = nullptr;
    kfx::os::SemaphoreId m_tick = 0;
    kfx::os::sTimer* m_timer = nullptr;
};

// A client on endpoint 0 with the peer, and the host's shared memory.
struct ClientRig {
    ClientRig() {
        isr = new CTestISR();
        host = new kfx::testing::SharedMemoryHost([this](uint32_t length) {
            void* block = _kfxCalloc(1, length);
            given.push_back(block);
            return block;
        });
        toPeer = _kfxCalloc(1, kRingBytes);
        fromPeer = _kfxCalloc(1, kRingBytes);
        client = new CNxrClient("NxrClient", nullptr, 50);
    }
    // Sets the endpoint, which lays the rings out; the peer takes its ends of them then.
    int Set() {
        const int rc = client->IpcEndpointSet(0, reinterpret_cast<uintptr_t>(fromPeer), kRingBytes,
                                              reinterpret_cast<uintptr_t>(toPeer), kRingBytes, 0, 0,
                                              kRingInterrupt, 0, 0);
        // A ring laid out anew is taken up by a new peer that keeps the model's switches.
        sim::neural::ProgramServerModel model;
        if (peer) {
            model = peer->model;
            delete peer;
        }
        peer = new CAcceleratorPeer(toPeer, fromPeer, *isr);
        peer->model = model;
        peer->given = &given;
        return rc;
    }
    ~ClientRig() {
        delete client;
        delete peer;
        delete host;
        delete isr;
        _kfxFree(toPeer);
        _kfxFree(fromPeer);
        for (void* b : given)
            _kfxFree(b);
    }
    std::vector<void*> given;
    kfx::testing::SharedMemoryHost* host = nullptr;
    CTestISR* isr = nullptr;
    void* toPeer = nullptr;
    void* fromPeer = nullptr;
    CNxrClient* client = nullptr;
    CAcceleratorPeer* peer = nullptr;
};

// A call made from a task of its own, as the host's commands come to the camera.
class OtherTask {
public:
    OtherTask(const char* name, std::function<void()> call) : m_call(std::move(call)) {
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {name, 40, m_stack.data(), m_stack.size(), &OtherTask::Run, this, false}));
    }
    // Waits up to `ticks` for the call to come back. One that does not holds what its task
    // holds for good, so the case cannot end cleanly: the process ends with `what`.
    void Within(int ticks, const char* what) {
        for (int i = 0; i < ticks && !m_done; i++)
            kfx::os::TaskDelay(1);
        if (m_done)
            return;
        std::fprintf(stderr, "stuck: %s\n", what);
        std::fflush(nullptr);
        std::_Exit(1);
    }

private:
    static void Run() {
        auto* self = static_cast<OtherTask*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
        self->m_call();
        self->m_done = true;
    }
    std::function<void()> m_call;
    volatile bool m_done = false;
    std::vector<uint8_t> m_stack = std::vector<uint8_t>(kfx::os::TaskStackBytes(16384), 0);
};

}  // namespace nxr_testing
