#include "tests/isp/IspBench.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/arithmetic.h"

namespace isp::testing {
namespace {

// The shared memory given to the engine lies in the first half of the RAM, the tests' own
// buffers in the second.
constexpr uint64_t kSharedBytes = IspBench::kRamBytes / 2;

}  // namespace

class IspBench::SharedMemory final : public CIspSharedMemory {
public:
    SharedMemory(uint64_t base, uint64_t bytes) { m_free[base] = bytes; }

    void* Malloc(size_t bytes, uint32_t, const char*, int) override {
        const uint64_t size = platform::AlignUp<uint64_t>(bytes == 0 ? 64 : bytes, 64);
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->second >= size) {
                const uint64_t at = it->first;
                const uint64_t left = it->second - size;
                m_free.erase(it);
                if (left) {
                    m_free[at + size] = left;
                }
                m_used[at] = size;
                m_inUse += size;
                return reinterpret_cast<void*>(at);
            }
        }
        return nullptr;
    }
    void Free(void* block) override {
        auto it = m_used.find(reinterpret_cast<uintptr_t>(block));
        if (it == m_used.end()) {
            std::fprintf(stderr, "shared memory %p freed that was never given\n", block);
            std::abort();
        }
        m_inUse -= it->second;
        uint64_t at = it->first;
        uint64_t size = it->second;
        m_used.erase(it);
        auto next = m_free.lower_bound(at);
        if (next != m_free.end() && next->first == at + size) {
            size += next->second;
            m_free.erase(next);
        }
        auto previous = m_free.lower_bound(at);
        if (previous != m_free.begin() &&
            std::prev(previous)->first + std::prev(previous)->second == at) {
            --previous;
            previous->second += size;
        } else {
            m_free[at] = size;
        }
    }
    size_t InUse() const { return m_inUse; }

private:
    std::map<uint64_t, uint64_t> m_free;
    std::map<uint64_t, uint64_t> m_used;
    size_t m_inUse = 0;
};

IspBench::IspBench() = default;
IspBench::IspBench(bool sideRegisters) : m_sideRegisters(sideRegisters) {}
IspBench::~IspBench() = default;

void IspBench::SetUp() {
    BoardBench::SetUp();
    bus.MapRam(kRamBase, ram);
    isp = std::make_unique<sim::camera::Isp>(clock, bus,
                                             [this](unsigned n) -> sim::Line& { return lines[n]; });
    if (m_sideRegisters)
        isp->MapSideRegisters(bus);
    m_shared = std::make_unique<SharedMemory>(kRamBase, kSharedBytes);
    m_testMemory = kRamBase + kSharedBytes;
}

void IspBench::TearDown() {
    BoardBench::TearDown();
    EXPECT_EQ(m_shared->InUse(), 0u) << "shared memory left taken";
    m_shared.reset();
}

size_t IspBench::SharedInUse() const {
    return m_shared->InUse();
}

void* IspBench::TestMemory(size_t bytes) {
    const uint64_t at = m_testMemory;
    m_testMemory += platform::AlignUp<uint64_t>(bytes, 64);
    if (m_testMemory > kRamBase + kRamBytes) {
        ADD_FAILURE() << "the bench's RAM is used up";
        return nullptr;
    }
    return reinterpret_cast<void*>(at);
}

}  // namespace isp::testing
