#pragma once

// Register settings that the hardware does not hold across a power cycle: written from tables
// once at start, captured, and written back after every power-up, with the data-stream id of
// the engine's stream registers.

#include <cstdint>

#include "kfx/core/CObject.h"

struct sTunableEntry {
    uint32_t offset;
    uint32_t mask;
    uint32_t value;
};

struct sTunableTable {
    const char* name;
    uint64_t base;
    const sTunableEntry* entries;
    uint32_t count;
};

// The tables of a tunable version type (0, 1, 3 or 4): five per set, then the common mapping.
// False for a type without tables.
bool TunableTablesOf(uint32_t type, const sTunableTable* tables[6]);
// The tunable version type of an engine version; -1 for a version without a manager.
int TunableTypeOf(uint32_t version);

class TunableManager : public CObject {
public:
    struct sLoaded {
        uint64_t address;
        uint32_t value;
    };

    static TunableManager* Create(uint32_t version, CObject* parent);
    ~TunableManager() override;

    void WriteTunables(const sTunableTable* table);
    void LoadTunables(const sTunableTable* table, bool restart);
    void CompleteLoading() { mLoaded = true; }
    void ReloadTunables();
    virtual void Reset();
    virtual void SetDSID(uint32_t a, uint32_t b, uint32_t c) {}

    bool hasTunables() const { return mHasTunables; }
    uint32_t loadedCount() const { return mLoadedTunablesSize; }
    const sLoaded* loaded() const { return mLoadedTunables; }
    uint32_t dsid() const { return mDsid[0]; }

    static constinit TunableManager* mInstance;

protected:
    TunableManager(const char* name, CObject* parent, uint32_t capacity, bool hasTunables);

    uint32_t mDsid[3] = {1, 2, 0};
    bool mHasTunables;
    sLoaded* mLoadedTunables = nullptr;
    uint32_t mLoadedTunablesSize = 0;
    uint32_t mLoadedTunablesSizeMax;
    bool mLoaded = false;
};

class FennelTunableManager : public TunableManager {
public:
    FennelTunableManager(const char* name, uint32_t type, CObject* parent);
    void Reset() override;
    void SetDSID(uint32_t a, uint32_t b, uint32_t c) override;

private:
    void load();
    const sTunableTable* m_tables[6] = {};
};

TunableManager* GenTunableManager(CObject* parent, uint32_t type);
