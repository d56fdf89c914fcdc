#pragma once

// The bench of the generation's filter tests: the ISP engine, the state-machine manager that the
// filter's channels need, and one frame's metadata and host block, each from a pool of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "camera/algocontrol/CAlgoControl.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "tests/isp/EngineBench.h"

namespace algocontrol::fennel::bench {

// One frame's queue entry as the frame intake files it: the buffers, then the extra record.
struct sTestEntry {
    alignas(16) uint8_t raw[kEntryBytes] = {};
    CMsgQueue::sEntry* entry() { return reinterpret_cast<CMsgQueue::sEntry*>(raw); }
    void Fill(std::initializer_list<CBuffer*> bufs, const void* extra, size_t extraBytes) {
        auto* e = entry();
        e->kind = CMsgQueue::kBufferRef;
        e->count = bufs.size();
        size_t i = 0;
        for (CBuffer* b : bufs)
            CMsgQueue::Buffers(e)[i++] = b;
        const uint64_t length = extraBytes;
        std::memcpy(raw + CMsgQueue::kExtraLengthAt, &length, sizeof(length));
        std::memcpy(raw + CMsgQueue::kExtraAt, extra, extraBytes);
    }
};

class FrameBench : public isp::testing::EngineBench {
protected:
    // Before the fixture makes its filter: the frame's metadata cleared, its host block as the
    // pool gives it.
    void SetUpFrame(size_t hostBytes, size_t buffers = 4) {
        EngineBench::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        metas = MakePool("meta", sizeof(sMetaData), buffers);
        hosts = MakePool("host", hostBytes, buffers);
        meta = metas->Get(kfx::os::kNoWait);
        host = hosts->Get(kfx::os::kNoWait);
        ASSERT_TRUE(meta && host);
        std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    }
    // After the fixture has deleted its filter.
    void TearDown() override {
        if (meta)
            meta->Release();
        if (host)
            host->Release();
        delete metas;
        delete hosts;
        delete fsm;
        EngineBench::TearDown();
    }
    static CBufferPoolStatic* MakePool(const char* name, size_t bytes, size_t buffers = 4) {
        const size_t sizes[1] = {bytes};
        const size_t alignments[1] = {64};
        const size_t strides[1] = {0};
        return new CBufferPoolStatic(name, nullptr, buffers, 1, sizes, alignments, strides);
    }
    sMetaData& M() { return *static_cast<sMetaData*>(meta->PlaneAddress(0)); }

    CFSM* fsm = nullptr;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CBuffer* meta = nullptr;
    CBuffer* host = nullptr;
};

}  // namespace algocontrol::fennel::bench
