/*
 * Keeps two lookups that are reached through static instances: tuning objects by channel or
 * sensor, and run-or-skip decisions for decimated work. Each decimation channel has several tables
 * of slots, one of them current. A slot is configured with a bit pattern and a period, and the
 * per-frame query walks that pattern and stores its decision in the slot. Changing a slot or
 * choosing a table sets a restart flag, which the next query consumes. Queries therefore modify
 * the slot state, and nothing here locks it.
 */
#include "camera/flow/services/CTuningParamService.h"

#include <bit>
#include <cmath>
#include <limits>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"

CTuningParamService::CTuningParamService(const char* name, CObject* parent)
    : CObject(name, parent) {
    instance = this;
}

CTuningParamService::~CTuningParamService() {
    // Clears the pointer only if it still names this object, so a service created later stays
    // published.
    if (instance == this)
        instance = nullptr;
}

int CTuningParamService::TuningParamRegister(size_t channel, CSensorTuningParam* params) {
    if (channel >= kServiceChannels)
        return -1;
    // Only the pointer is stored and the destructor deletes nothing, so the object must outlive
    // its registration. A second registration replaces the first, and null empties the channel.
    m_channel[channel] = params;
    return 0;
}

int CTuningParamService::TuningParamUnregister(size_t channel) {
    return TuningParamRegister(channel, nullptr);
}

CSensorTuningParam* CTuningParamService::TuningParamsByID(uint32_t sensorId) const {
    for (CSensorTuningParam* p : m_channel)
        if (p && p->IDGet() == sensorId)
            return p;
    return m_default;
}

namespace {
constexpr float kStandardRates[] = {30.0f, 240.0f, 60.0f, 120.0f, 240.0f, 60.0f, 240.0f, 60.0f};
}

CPipelineDecimationService::CPipelineDecimationService(const char* name, CObject* parent,
                                                       uint32_t tables, uint32_t slots)
    : CObject(name, parent), m_tables(tables), m_slots(slots) {
    for (size_t c = 0; c < kServiceChannels; c++) {
        // One flat block per channel. If the allocation yields null, EntryOf refuses that channel
        // and its queries answer "run".
        m_entries[c] =
            static_cast<sSlotEntry*>(_kfxCalloc(size_t{tables} * slots, sizeof(sSlotEntry)));
        m_rates[c] = static_cast<float*>(_kfxCalloc(tables, sizeof(float)));
        // Tables past the end of the list start at 30.
        if (m_rates[c])
            for (uint32_t t = 0; t < tables; t++)
                m_rates[c][t] = t < std::size(kStandardRates) ? kStandardRates[t] : 30.0f;
    }
    instance = this;
}

CPipelineDecimationService::~CPipelineDecimationService() {
    for (size_t c = 0; c < kServiceChannels; c++) {
        _kfxFree(m_entries[c]);
        _kfxFree(m_rates[c]);
    }
    if (instance == this)
        instance = nullptr;
}

int CPipelineDecimationService::DbgLevelSet(int level) {
    return CObject::DbgLevelSet(level);
}

CPipelineDecimationService::sSlotEntry* CPipelineDecimationService::EntryOf(size_t channel,
                                                                            int& table,
                                                                            uint32_t slot) {
    if (channel >= kServiceChannels || !m_entries[channel] || slot >= m_slots)
        return nullptr;
    // The resolved index is written back through the reference, so the caller learns which table
    // was used.
    if (table < 0)
        table = static_cast<int>(m_current[channel]);
    if (static_cast<uint32_t>(table) >= m_tables)
        return nullptr;
    // Tables lie one after another: with 26 slots, table 2 slot 5 is entry 2 * 26 + 5 = 57.
    return &m_entries[channel][static_cast<size_t>(table) * m_slots + slot];
}

const CPipelineDecimationService::sSlotEntry* CPipelineDecimationService::Entry(
    size_t channel, uint32_t table, uint32_t slot) const {
    // The copy keeps EntryOf's write-back away from the caller.
    int t = static_cast<int>(table);
    return const_cast<CPipelineDecimationService*>(this)->EntryOf(channel, t, slot);
}

int CPipelineDecimationService::AddOrModifyOneConfig(uint32_t slot, size_t channel,
                                                     uint32_t pattern, uint32_t period, int&,
                                                     int& table) {
    sSlotEntry* e = EntryOf(channel, table, slot);
    if (!e)
        return -1;
    e->type = static_cast<uint8_t>(slot);
    e->channel = static_cast<uint8_t>(channel);
    e->configured = 1;
    e->period = period;
    e->runSltCfg = pattern;
    // The rate is frames per run: period 4 with pattern 0b0101 has two bits set and gives 4 / 2 =
    // 2. An empty pattern never runs, hence infinity.
    const int bits = std::popcount(pattern);
    e->dcRate = bits ? static_cast<float>(period) / static_cast<float>(bits)
                     : std::numeric_limits<float>::infinity();
    // Drops the remembered decision, so a change made after this frame's query still counts if the
    // frame is asked about again.
    e->restart = 1;
    return 0;
}

int CPipelineDecimationService::ChooseCurConfigTable(size_t channel, int table,
                                                     const sDecimationTableConfig* config) {
    // Unlike EntryOf, a negative table is refused here, and all checks come before the current
    // table changes.
    if (channel >= kServiceChannels || table < 0 || static_cast<uint32_t>(table) >= m_tables ||
        !m_entries[channel])
        return -1;
    m_current[channel] = static_cast<uint32_t>(table);
    // Without a config the table keeps the rate it had.
    if (config)
        m_rates[channel][table] = config->standardFrameRate;
    for (uint32_t s = 0; s < m_slots; s++)
        m_entries[channel][static_cast<size_t>(table) * m_slots + s].restart = 1;
    return 0;
}

const float* CPipelineDecimationService::GetCurConfigTable(size_t channel) const {
    if (channel >= kServiceChannels || !m_rates[channel])
        return nullptr;
    // Points into the service's own storage: a later rate change to that table shows through it,
    // but choosing another table does not move it.
    return &m_rates[channel][m_current[channel]];
}

int CPipelineDecimationService::GetConfigSetting(uint32_t slot, size_t channel, int&, int& table,
                                                 uint32_t* pattern, uint32_t* period) const {
    // The cast is harmless to the entries, since EntryOf writes only to `table`. A slot that was
    // never configured still succeeds and returns its stored values.
    sSlotEntry* e = const_cast<CPipelineDecimationService*>(this)->EntryOf(channel, table, slot);
    if (!e)
        return -1;
    *pattern = e->runSltCfg;
    *period = e->period;
    return 0;
}

int CPipelineDecimationService::IsSlotReadyToRun(uint32_t slot, size_t channel, uint32_t frame,
                                                 float* rate, int& unused, float step) {
    // A negative index selects the channel's current table.
    int table = -1;
    return IsSlotReadyToRun(slot, channel, frame, rate, unused, step, table);
}

// Each frame covers `step` positions of the pattern, beginning at frame * step modulo the period,
// and runs if a set bit lies among them. With pattern 0b01, period 2 and step 1, frame 4 covers
// position 0 and runs, while frame 5 covers position 1 and skips. `rate` is written when the
// answer is 1 and left alone when it is 0.
int CPipelineDecimationService::IsSlotReadyToRun(uint32_t slot, size_t channel, uint32_t frame,
                                                 float* rate, int&, float step, int& table) {
    sSlotEntry* e = EntryOf(channel, table, slot);
    if (!e || !e->configured) {
        *rate = -1.0f;
        return 1;
    }
    if (e->restart) {
        e->sltStp = step;
        e->restart = 0;
        e->lastDecision = 0;
        e->crossed = 0;
        // Any number other than this frame would do; the decision below then gets computed instead
        // of recalled.
        e->curSltNbr = frame - 1;
    } else if (e->curSltNbr == frame) {
        // Asking again about the same frame repeats the answer without counting positions twice.
        if (e->lastDecision)
            *rate = e->dcRate;
        return e->lastDecision;
    }
    // Must come before the divisions and the modulo by the period below.
    if (e->period == 0) {
        e->lastDecision = 0;
        e->curSltNbr = frame;
        return 0;
    }
    const double x = step;
    const double nx = static_cast<double>(frame) * x;
    const double period = e->period;
    const double p = nx - std::floor(nx / period) * period;
    e->phase = p;
    uint32_t a = static_cast<uint32_t>(std::floor(p));
    // Flooring both ends lets fractional steps share a position: at step 0.5 and period 2, frame 0
    // covers nothing (0 to 0) and frame 1 covers position 0 (0 to 1).
    uint32_t end = static_cast<uint32_t>(std::floor(p + x));
    // Rounding can leave the phase equal to the period; the range is then moved back to start at
    // 0.
    if (a == e->period) {
        end -= a;
        a = 0;
    }
    e->phaseInteger = a;
    for (uint32_t i = a; i < end; i++)
        if (e->runSltCfg >> (i % e->period) & 1)
            e->crossed++;
    e->sltStp = step;
    e->curSltNbr = frame;
    if (e->crossed == 0) {
        e->lastDecision = 0;
        return 0;
    }
    e->crossed = 0;
    e->lastDecision = 1;
    *rate = e->dcRate;
    return 1;
}

void CPipelineDecimationService::Info() const {
    CObject::Info();
    kfx::os::TaskDelay(1);
    InfoOut()("List current decimation service configtables for each channel\n");
    for (size_t c = 0; c < kServiceChannels; c++)
        InfoOut()(
            "    tableNbr=%d, configNbrPerTable=%d, ch=%d, curTable=%d, "
            "currtStandardFrameRate=%.2f\n",
            m_tables, m_slots, static_cast<int>(c), m_current[c],
            m_rates[c] ? static_cast<double>(m_rates[c][m_current[c]]) : 0.0);
    InfoOut()("List each decimation service type's data for each channel\n");
    for (size_t c = 0; c < kServiceChannels; c++)
        for (uint32_t t = 0; t < m_tables && m_entries[c]; t++)
            for (uint32_t s = 0; s < m_slots; s++) {
                const sSlotEntry& e = m_entries[c][static_cast<size_t>(t) * m_slots + s];
                // Unconfigured slots are left out of the listing.
                if (!e.configured)
                    continue;
                kfx::os::TaskDelay(1);
                InfoOut()(
                    "    ch=%d, tableId=%d, curStdFR=%.2f, curSltNbr=%d, type=%d, "
                    "runSltCfg=%d, sltStp=%.2f, period=%d, dcRate=%.2f\n",
                    static_cast<int>(c), t, static_cast<double>(m_rates[c][t]), e.curSltNbr, e.type,
                    e.runSltCfg, static_cast<double>(e.sltStp), e.period,
                    static_cast<double>(e.dcRate));
            }
}
