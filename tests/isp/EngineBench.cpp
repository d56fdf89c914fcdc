#include "tests/isp/EngineBench.h"

#include "camera/IspEngine/Fennel/IspEngineFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "platform/registers.h"

namespace isp::testing {

namespace {
constexpr uint32_t kDmaArea = 0x90000;
}

int EngineBench::Power::PowerControl(uint32_t domain, bool on) {
    platform::MmioWrite32(sim::camera::Isp::kPowerBase + 8 * domain, on ? 0x3FF : 0x3F0);
    switched.emplace_back(domain, on);
    return 1;
}

void EngineBench::SetUp() {
    IspBench::SetUp();
    CConfigDrv::Instance(nullptr);
    ASSERT_EQ(sIspEngineFennel::Create(kImages), 0);
}

void EngineBench::TearDown() {
    sIspEngineFennel::Delete();
    delete CConfigDrv::instance;
    IspBench::TearDown();
}

::testing::AssertionResult EngineBench::BankHolds(const CIspHWRegConfigFennel& image,
                                                  uint32_t section, uint32_t bank) {
    sIspSectionRanges ranges;
    if (!IspSectionWriteRanges(section, ranges)) {
        return ::testing::AssertionFailure() << "no write ranges";
    }
    const sim::camera::IspBank& hardware = isp->bank(bank);
    for (uint32_t i = 0; i < ranges.count; i++) {
        for (uint32_t o = ranges.ranges[i].start; o <= ranges.ranges[i].last && o < kDmaArea;
             o += 4) {
            if (!sim::camera::IspBank::IsTablePort(o) && image.Words()[o / 4] != hardware.Get(o)) {
                return ::testing::AssertionFailure()
                       << "section " << section << " register 0x" << std::hex << o << ": image 0x"
                       << image.Words()[o / 4] << ", bank " << std::dec << bank << " 0x" << std::hex
                       << hardware.Get(o);
            }
        }
    }
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.tableCount; i++) {
        const uint32_t t = info.tables[i];
        if (kIspTables[t].result) {
            continue;
        }
        for (uint32_t k = 0; k < kIspTables[t].components; k++) {
            for (uint32_t e = 0; e < kIspTables[t].entries; e++) {
                if (image.TableEntry(t, k, e) != hardware.TableEntry(t, k, e)) {
                    return ::testing::AssertionFailure() << "table " << t << " component " << k
                                                         << " entry " << e << " in bank " << bank;
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

EngineBench::Requester::Requester(const char* name, uint32_t slots)
    : m_client(new CIspEngineClientFennel(name, nullptr, slots, false)) {
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t source = 67 + i;
        m_keys[i] = m_client->InterruptRegister(source, &Done, this);
        m_client->Unmask(source);
    }
}

EngineBench::Requester::~Requester() {
    for (uint32_t i = 0; i < 2; i++) {
        m_client->Mask(67 + i);
        m_client->InterruptUnregister(m_keys[i]);
    }
    delete m_client;
}

int EngineBench::Requester::Done(void* self, uint32_t status, uint32_t source, uint32_t request,
                                 uint32_t tag) {
    auto* requester = static_cast<Requester*>(self);
    requester->completions.push_back({source, status, request, tag});
    requester->m_done.Signal();
    return 1;
}

bool EngineBench::Requester::WaitCompletion(int ticks) {
    return m_done.Wait(ticks) == 0;
}

}  // namespace isp::testing
