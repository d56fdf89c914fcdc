#include "camera/faces/client/CDcnProc.h"

#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kInputs = 4;
constexpr size_t kOutputs = 2;
constexpr size_t kStackBytes = 4096;
constexpr size_t kPostDepth = 8;
constexpr int kRetryTicks = 3;
// A program that the accelerator keeps refusing is given up after this many tries; the filter
// tries again with its next frame.
constexpr int kInitTries = 3;

}  // namespace

uint32_t SysPlatformIdOf(uint32_t platform) {
    switch (platform) {
    case 162:
        return 1;
    case 172:
    case 173:
    case 175:
    case 194:
        return 2;
    case 195:
        return 3;
    case 196:
        return 4;
    case 167:
        return 5;
    case 168:
        return 6;
    case 169:
        return 7;
    case 170:
        return 8;
    case 80:
        return 9;
    case 81:
        return 10;
    case 82:
        return 11;
    case 83:
        return 12;
    case 174:
        return 22;
    default:
        return 0;
    }
}

CDcnProc::CDcnProc(const char* name, CObject* parent, int priority, uint32_t value, size_t channels,
                   size_t inputs, size_t outputs, size_t pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, inputs, outputs, pools),
      m_value(value) {}

int CDcnProc::PropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    return PostPropertyCmd(1, channel, id, value);
}

int CDcnProc::PostPropertyCmd(unsigned long command, size_t channel, uint32_t id, uint32_t value) {
    sPropertyCmd p{};
    p.channel = channel;
    p.write = 1;
    p.id = id;
    p.value = value;
    sCIOObjectCmd frame{};
    frame.id = static_cast<uint32_t>(command);
    std::memcpy(frame.params, &p, sizeof p);
    frame.header = NextHeader(sizeof p);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : frame.status;
}

CDcnProcEbony::CDcnProcEbony(const char* name, CObject* parent, int priority, uint32_t value,
                             size_t channels, long signal)
    : CDcnProc(name, parent, priority, value, channels, kInputs, kOutputs, 1) {
    const long signals[] = {signal};
    KFX_ASSERT(Spawn(kStackBytes, signal ? 1 : 0, signal ? signals : nullptr) == 0);
    Setup();
    m_postPipe = new CPipe("PostProcPipe", this, kPostDepth);
    if (BindInput(kPostChannel, 0, kPostInput, m_postPipe) != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "BindInput failed\n");
    m_postInput = InputIndex(kPostChannel, 0, kPostInput);
    m_pool = new CIndexPool(kContexts);
}

CDcnProcEbony::~CDcnProcEbony() {
    delete m_pool;
    m_pool = nullptr;
    if (BindInput(kPostChannel, 0, kPostInput, nullptr) != 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "BindInput failed\n");
    TearDown();
    delete m_postPipe;
}

long CDcnProcEbony::PostProcContextAcquire() {
    if (!m_pool)
        return -1;
    const size_t i = m_pool->Get();
    return i < kContexts ? static_cast<long>(i) : -1;
}

void CDcnProcEbony::PostProcContextRelease(size_t index) {
    if (m_pool)
        m_pool->Return(index);
}

long CDcnProcEbony::PostProcContextOutstanding() const {
    if (!m_pool) {
        CLogger::Print("DCN: context pool not init.\n");
        return -1;
    }
    return static_cast<long>(m_pool->InUse());
}

void CDcnProcEbony::ChannelStarted(size_t channel) {
    std::memset(m_counters, 0, sizeof m_counters);
    CDcnProc::ChannelStarted(channel);
}

void CDcnProcEbony::DataProcessor(size_t, size_t size, void* data) {
    if (!data || size < sizeof(uint32_t))
        return;
    uint32_t words[2] = {kContexts, 0};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    const uint32_t index = words[0];
    if (index >= kContexts || !ctxs(index))
        return;
    // The context was given up and taken again since this message was sent.
    if (size >= sizeof words && words[1] != ctxs(index)->tag)
        return;
    if (PostProcessor(index) < 0 && DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Net post-processing failed\n");
}

unsigned long CDcnProcEbony::CmdProcessor(unsigned long id, unsigned long, unsigned long,
                                          void* params) {
    sPropertyCmd p;
    std::memcpy(&p, params, sizeof p);
    if (id == 1) {
        CmdPropertyWrite(p);
    } else if (id == 2) {
        CmdPropertyRead(p);
        std::memcpy(params, &p, sizeof p);
    } else {
        CLogger::Print("DCN Unrecognized CMD\n");
    }
    return 0;
}

int CDcnProcEbony::NetInitialize(CNxrModelInfo& model, CNxrClient::DataCallBack data, void* context,
                                 CNxrClient::DownCallBack down, const char* file) {
    CNxrClient* client = CNxrClient::instance;
    if (!CNxrClient::Ready()) {
        CLogger::Print("nxrclient not ready\n");
        return -1;
    }
    if (model.builtinProgramId >= kNxrBuiltinPrograms)
        return -1;
    if (client->RegIpcSapCallBack(model.userId, 0, data, context, down) != 0)
        return -1;
    std::memset(&model.desc, 0, sizeof model.desc);
    int tries = 0;
    while (client->GetProgramDescription(model.userId, 0, model.builtinProgramId, &model.desc) !=
           0) {
        if (++tries >= kInitTries || !CNxrClient::Ready())
            return -1;
        if (client->DbgLevelGet() >= 30)
            CLogger::Print("GetProgramDescription Model %d, waiting for 3ms\n",
                           static_cast<int>(model.builtinProgramId));
        kfx::os::TaskDelay(kRetryTicks);
    }
    const uint32_t expected = kNxrModelContracts::versions[model.builtinProgramId];
    if (model.desc.version != expected)
        CLogger::Print("Net %d Ver. mismatch 0x%x (need) vs. 0x%x (get)\n",
                       static_cast<int>(model.builtinProgramId), expected, model.desc.version);
    tries = 0;
    while (client->LoadProgram(model.userId, 0, model.builtinProgramId, &model.context) != 0) {
        if (++tries >= kInitTries || !CNxrClient::Ready())
            return -1;
        kfx::os::TaskDelay(kRetryTicks);
    }
    const int level = client->DbgLevelGet() > 29 ? 50 : 0;
    if (!CNxrClient::InfoProgramDesc(model.desc, model, level)) {
        CLogger::Error("ERR: ", file, __LINE__, "Net %d description out of range\n",
                       static_cast<int>(model.builtinProgramId));
        return -1;
    }
    return 0;
}

bool CDcnProcEbony::BuildCall(FrameContext& ctx, size_t index, const CNxrModelInfo& model,
                              const CNxrSharedMemoryHandle& shared, size_t slot) {
    if (slot >= kCallSlots || model.builtinProgramId >= kNxrBuiltinPrograms ||
        model.desc.numProcedures == 0)
        return false;
    const sNxrProcedureDescription& proc = model.desc.procedures[0];
    if (proc.numIoBuffers > kNxrIpcBuffers - 1)
        return false;
    sNxrIpcProgramCallParam& call = ctx.calls[slot];
    call = {};
    call.bufferCount = proc.numIoBuffers + 1;
    for (uint32_t j = 0; j < proc.numIoBuffers; j++) {
        const sCZneBufferDescriptor& d = proc.buffers[j];
        uint64_t address = 0;
        if (d.type == kNxrBufferIntermediate)
            address = ctx.intermediate;
        else if (slot == kCallSlots - 1 && d.type < kNxrBufferIntermediate)
            return false;  // the last slot carries no input or output
        else if (d.type == kNxrBufferOutput)
            address = ctx.outputs[slot];
        else if (d.type == kNxrBufferInput)
            address = ctx.inputs[slot];
        call.addresses[j + 1] = address;
        call.sizes[j + 1] = d.size;
        call.handles[j + 1] = shared.handle;
    }
    CallHeaderSet(call, model, 0,
                  static_cast<uint32_t>(ctx.tag) | static_cast<uint32_t>(index) << 16);
    return true;
}

void CDcnProcEbony::CallHeaderSet(sNxrIpcProgramCallParam& call, const CNxrModelInfo& model,
                                  uint32_t procedure, uint32_t cookie) {
    call.subPacket.cmd = CNXR_SUB_PACKET_CMD_PROCEDURE_CALL;
    call.subPacket.userId = model.userId;
    call.subPacket.size = kSubPacketCallReply;
    call.subPacket.procedureId = static_cast<uint8_t>(procedure);
    call.subPacket.builtinProgramId = model.builtinProgramId;
    call.subPacket.cookie = cookie;
}

bool CDcnProcEbony::BuildListCall(sNxrIpcProgramCallParam& call, const CNxrModelInfo& model,
                                  uint32_t procedure, const NetBufferLists& lists,
                                  const CNxrSharedMemoryHandle& shared, uint32_t cookie) {
    call = {};
    if (procedure >= model.desc.numProcedures || procedure >= kMaxDescriptionProcedures)
        return false;
    const sNxrProcedureDescription& proc = model.desc.procedures[procedure];
    if (proc.numIoBuffers > kNxrIpcBuffers - 1)
        return false;
    call.bufferCount = proc.numIoBuffers + 1;
    uint64_t next[3] = {};
    for (uint32_t j = 0; j < proc.numIoBuffers; j++) {
        const sCZneBufferDescriptor& d = proc.buffers[j];
        uint64_t address = 0;
        if (d.type <= kNxrBufferIntermediate) {
            uint64_t& n = next[d.type];
            if (n < lists.count[d.type] && lists.list[d.type])
                address = lists.list[d.type][n];
            n++;
        }
        call.addresses[j + 1] = address;
        call.sizes[j + 1] = d.size;
        call.handles[j + 1] = shared.handle;
    }
    CallHeaderSet(call, model, procedure, cookie);
    return true;
}

int CDcnProcEbony::NetProcessor(FrameContext& ctx, size_t index, CNxrModelInfo& model,
                                const CNxrSharedMemoryHandle& shared, size_t slot,
                                const char* file) {
    if (!CNxrClient::Ready()) {
        CLogger::Print("nxrclient not ready\n");
        return -1;
    }
    ctx.message = {};
    ctx.message.header = KfxHeaderWord(kKfxMsgData, 0, 8);
    const uint32_t words[2] = {static_cast<uint32_t>(index), ctx.tag};
    std::memcpy(ctx.message.body.data, words, sizeof words);
    ctx.startTime = IspTimeCodeGet();
    if (!BuildCall(ctx, index, model, shared, slot)) {
        CLogger::Error("ERR: ", file, __LINE__, "Net %d call slot %zu cannot be built\n",
                       static_cast<int>(model.builtinProgramId), slot);
        return -1;
    }
    return CNxrClient::instance->CallProcedure(model.userId, 0, model.builtinProgramId,
                                               &ctx.calls[slot]);
}

void CDcnProcEbony::NetProcDone(void* record, uint32_t size, void* context) {
    auto* filter = static_cast<CDcnProcEbony*>(context);
    if (!filter || !record || size < sizeof(sNxrIpcProgramCallParam))
        return;
    const auto* reply = static_cast<const sNxrIpcProgramCallParam*>(record);
    filter->m_counters[kRepliesCounter]++;
    const uint32_t program = reply->subPacket.builtinProgramId;
    const uint32_t index = reply->subPacket.cookie >> 16;
    if (index >= kContexts || program >= kNxrBuiltinPrograms)
        return;
    FrameContext* ctx = filter->ctxs(index);
    if (!ctx || ctx->programCount > kMaxPrograms)
        return;
    // A reply for an earlier frame of this context (a call that answered after its frame was
    // given up) says nothing about the frame the context holds now.
    const uint16_t tag = static_cast<uint16_t>(reply->subPacket.cookie & 0xFFFF);
    bool expected = false;
    for (uint32_t i = 0; i < ctx->programCount; i++)
        expected = expected || ctx->programIds[i] == program;
    if (tag != ctx->tag || !expected) {
        CLogger::Print("DCN: late reply of net %d for ctx %d tag %d (holds %d)\n",
                       static_cast<int>(program), static_cast<int>(index), static_cast<int>(tag),
                       static_cast<int>(ctx->tag));
        filter->LateReply(index, tag, program);
        return;
    }
    ctx->doneTime = IspTimeCodeGet();
    ctx->done[program] = 1;
    if (reply->subPacket.status != 0)
        ctx->refused = 1;
    for (uint32_t i = 0; i < ctx->programCount; i++)
        if (ctx->programIds[i] >= kNxrBuiltinPrograms || !ctx->done[ctx->programIds[i]])
            return;
    if (filter->m_postPipe->Post(&ctx->message, kfx::os::kWaitForever) != 0)
        CLogger::Print("WRN: Dcn post processing pipe full\n");
}
