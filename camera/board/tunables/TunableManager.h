#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "camera/board/data/tunable_tables.h"
#include "camera/common/util/chip_id.h"
#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"
#include "kfx/os/primitives.h"

enum eTunableMode : uint32_t {
    TUNABLE_MODE_DEFAULT = 0,
    TUNABLE_MODE_M2M = 1,
    TUNABLE_MODE_DEFAULT_LARGE = 2,
    TUNABLE_MODE_M2M_LARGE = 3,
    TUNABLE_MODE_PROFILE = 4,
    TUNABLE_MODE_PROFILE15 = 5,
    TUNABLE_MODE_ZID = 6,
    TUNABLE_MODE_M2M_STATS0 = 7,
    TUNABLE_MODE_M2M_STATS1 = 8,
};

enum eStaticTunables : uint32_t { STATIC_TUNABLES_ISP = 0, STATIC_TUNABLES_KESTREL = 1 };

// The real-time DMAs of a mode: which channel each serves, and its bandwidth.
struct sRTDmaEntry {
    uint32_t channel = 0;
    bool enabled = false;
    bool read = false;
    uint32_t bandwidth = 0;  // MB/s
};
constexpr size_t kRTDmaCount = 45;
using RTDmaTable = std::array<sRTDmaEntry, kRTDmaCount>;

// Writes the fixed register values that differ from the reset values, switches the ISP cores'
// set with the statistics mode, and keeps the real-time DMA bandwidths. One for the program.
class TunableManager : public CObject {
public:
    static constexpr size_t kSlotCapacity = 640;
    static constexpr size_t kIspCores = 2;

    // The existing one, or a new one for a supported chip; null otherwise.
    static TunableManager* Create(eChipId chip, uint32_t slots, CObject* parent);
    static TunableManager* GetInstance() { return mpInstance; }
    ~TunableManager() override;

    void Info() const override;

    virtual void LoadTunables(uint32_t core, eTunableMode mode) = 0;
    virtual void CheckStaticTunables() {}
    virtual void ReLoadAllTunables() {}
    virtual void ReLoadStaticTunables(eStaticTunables) {}
    // Writes back what the slot's first load read, in the order it was read.
    virtual void RestoreTunables(uint64_t slot);
    virtual uint32_t GetRTBWR(uint64_t channel, uint32_t& read, uint32_t& write);
    virtual uint32_t GetRTBWR(uint32_t& read, uint32_t& write);
    virtual uint32_t GetRTBWR() const { return 0; }
    virtual void ConfigRTDma(uint64_t, bool, uint32_t, uint32_t) {}
    virtual void InitRTDmaConfig(uint64_t, bool) {}
    virtual void EnableDPE() {}
    virtual void ReadSifQStat(uint32_t);
    virtual void SelectDma(uint32_t);
    virtual void ReadDmaStallCnt();
    virtual void DumpDmaInfo(bool);
    virtual void DumpRTDmaConfig(uint64_t) const {}
    virtual std::span<const tunable_data::sTriple> GetTunableTable(eTunableMode) const {
        return {};
    }
    virtual void EnablePerfMonitorCounters(uint32_t);
    virtual void DisablePerfMonitorCounters(uint32_t);

    // Reads a register; the slot keeps address and value until its loading is complete.
    uint32_t TunableRegisterRead(uint64_t slot, uint64_t base, uint64_t offset);
    void CompleteLoading(uint64_t slot);
    static void LoadStaticTunables(uint64_t base, std::span<const tunable_data::sTriple> table);
    static void LoadStaticTunables(uint64_t base, std::span<const tunable_data::sTriple64> table);
    // True when every masked register holds its value; each difference is printed.
    static bool CheckStaticTunableTable(uint64_t base,
                                        std::span<const tunable_data::sTriple> table);
    static bool CheckStaticTunableTable(uint64_t base,
                                        std::span<const tunable_data::sTriple64> table);

    // The performance monitor: counter selection in bits 0-7, period in ticks in bits 16-31.
    void Spawn(uint32_t request);
    void Abort();
    bool MonitorRunning() const { return m_monitorTask != 0; }
    uint8_t MonitorSelection() const { return m_selection; }
    uint32_t MonitorPeriod() const { return m_period; }
    eTunableMode ModeGet() const { return m_mode; }

protected:
    TunableManager(const char* name, CObject* parent, uint32_t slots, uint32_t capacity);

    struct sItem {
        uint64_t address;
        uint32_t value;
    };
    struct sSlot {
        bool complete = false;
        size_t count = 0;
        HeapArray<sItem> items;
    };

    HeapArray<sSlot> m_slots;
    eTunableMode m_mode = TUNABLE_MODE_DEFAULT;

private:
    static void PerfMonitorTask();
    void PerfMonitorRun();

    static inline constinit TunableManager* mpInstance = nullptr;

    kfx::os::TaskId m_monitorTask = 0;
    uint8_t m_selection = 0;
    uint32_t m_period = 0;
    volatile bool m_abort = false;
    uint32_t m_capacity;
};

class FennelTunableManager final : public TunableManager {
public:
    FennelTunableManager(CObject* parent, uint32_t slots);
    ~FennelTunableManager() override = default;

    void LoadTunables(uint32_t core, eTunableMode mode) override;
    void CheckStaticTunables() override;
    void ReLoadAllTunables() override;
    void ReLoadStaticTunables(eStaticTunables which) override;
    void RestoreTunables(uint64_t slot) override;
    uint32_t GetRTBWR(uint64_t channel, uint32_t& read, uint32_t& write) override;
    uint32_t GetRTBWR(uint32_t& read, uint32_t& write) override;
    uint32_t GetRTBWR() const override;
    // `index` names one of the 45 real-time DMAs; a bandwidth of 0 keeps the one stored.
    void ConfigRTDma(uint64_t channel, bool enabled, uint32_t index, uint32_t bandwidth) override;
    // Takes the channel's DMAs from the current mode's table, or releases them.
    void InitRTDmaConfig(uint64_t channel, bool release) override;
    void EnableDPE() override;
    void DumpDmaInfo(bool verbose) override;
    void DumpRTDmaConfig(uint64_t channel) const override;
    std::span<const tunable_data::sTriple> GetTunableTable(eTunableMode mode) const override;

    const RTDmaTable& LiveRTDma() const { return m_rtDma; }

private:
    static const RTDmaTable* RTDmaTableOf(eTunableMode mode);

    const RTDmaTable* mRTDmaConfig;
    RTDmaTable m_rtDma{};
    std::array<bool, kIspCores> m_loaded{};
};
