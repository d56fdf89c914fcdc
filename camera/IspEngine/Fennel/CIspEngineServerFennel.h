#pragma once

// The engine server of this generation. It queues the clients' jobs, claims one register bank
// for all of a job's sections (the lowest bank free for all of them, so that the next job on the
// same sections goes to the other bank while the first runs), copies the job's image section by
// section into that bank, applies the job's register action and hands the job to the execution
// loop. When the loop reports a job's banks free, it releases them, starts what waits in its
// queues, and powers the switchable domain off when nothing of it is claimed.
//
// A job that cannot be written into its bank, or that the loop cannot take, completes at once
// with kIspJobFailed and its banks are released.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/CIspEngineServer.h"
#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CPoolSecured.h"
#include "camera/IspEngine/Fennel/IspRequest.h"
#include "kfx/core/CPipe.h"

class CIspEngineExeLoopFennel;
class CIspHwResourceServiceFennel;

class CIspEngineServerFennel : public CIspEngineServer {
public:
    struct sConnection {
        void* owner;
        IspDoneCallback done;
        IspInterruptCallback interrupt;
    };
    struct sBankUpdate {
        uint32_t count;
        uint8_t sections[kIspSectionCount];
        uint8_t banks[kIspSectionCount];
    };
    static_assert(sizeof(sBankUpdate) == 120);

    CIspEngineServerFennel(const char* name, CObject* parent, int priority, uint32_t connections,
                           uint32_t queueClasses, uint32_t queuesPerClass, uint32_t depthFactor);
    ~CIspEngineServerFennel() override;
    void Info() const override;

    // The connection's number, or -1 when all are open.
    int CreateUserConnection(void* owner, IspDoneCallback done, IspInterruptCallback interrupt);
    void DeleteUserConnection(int connection);
    // Whether `owner` still holds connection `connection`: a job's completion reaches its
    // requester only then, so that a requester that has gone before its job ended is not called.
    bool ConnectionAlive(uint32_t connection, const void* owner);
    // Posts a bank update of up to 58 (section, bank) pairs to the server's task.
    int SendRegisterBankUpdate(const uint8_t* sections, uint32_t count, const uint8_t* banks);
    void SetSectionVirtualization(uint32_t section, bool on);
    bool CheckSectionVirtualized(uint32_t section) const;
    // 0 when posted; -1 when no request record is free or the post failed.
    int SendUserRequest(const _sISPEngineUserRequestCmd& command);
    uint32_t AllocateGroupId(uint32_t members, uint32_t first);
    void FreeGroupId(uint32_t index);
    // The register-retention self-test of a section of the switchable domain.
    void startRetentionValidation(uint32_t section);

    CIspHwResourceServiceFennel* Arbiter() const { return m_arbiter; }
    CIspEngineExeLoopFennel* Loop() const { return m_loop; }
    int User() const { return m_user; }
    int32_t LastStreamId() const { return m_lastStreamId; }
    size_t RequestsOut() const;

protected:
    void DataProcessor(size_t input, size_t size, void* data) override;

private:
    uint32_t QueueOf(const _sISPEngineUserRequestCmd& command) const;
    bool TryApply(_sISPEngineUserRequestCmd* command);
    void Apply(_sISPEngineUserRequestCmd* command, const uint8_t* banks);
    void Refuse(const _sISPEngineUserRequestCmd& command, const uint8_t* banks);
    void BankUpdate(const sBankUpdate& update);
    void ReturnRecord(_sISPEngineUserRequestCmd* command);

    CPoolSecured* m_connectionPool = nullptr;
    CIspEngineExeLoopFennel* m_loop = nullptr;
    CIspHwResourceServiceFennel* m_arbiter = nullptr;
    int m_user = -1;
    uint32_t m_virtualized[kIspSectionCount] = {};
    CPipe* m_pipes[2] = {};
    uint8_t m_bankList[kIspSectionCount] = {};
    sRegActionPair m_pairs[kIspComponentDmaCount] = {};
    CPool* m_requests = nullptr;
    CFifo** m_queues = nullptr;
    CIndexPool* m_groups = nullptr;
    int32_t m_lastStreamId = -1;
    uint32_t m_sequence = 0;
};
