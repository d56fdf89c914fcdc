// The generation controller's channel commands: general processing of the host's images, plain and
// generic.

#include "camera/controller/generation/generation_commands.h"

// The parameter buffer's operation list, when it has one: at most 32 operations, each a known
// one on one of the four data sizes, all within the buffer. Its head takes the input's and the
// first output's formats.
inline bool G::OperationListValid(CBuffer* params, uint16_t inputFormat, uint16_t outputFormat) {
    using Head = sCIspGeneralProcessParamsHead;
    using List = sCIspGeneralProcessOperationListHead;
    using Operation = sCIspGeneralProcessOperation;
    auto* bytes = static_cast<uint8_t*>(params->PlaneAddress(0));
    const size_t size = params->PlaneSize(0);
    uint32_t at = 0;
    if (!bytes || size < sizeof(Head))
        return false;
    std::memcpy(&at, bytes + offsetof(Head, operationList), sizeof at);
    if (at == 0)
        return true;
    if (at > size || size - at < sizeof(List))
        return false;
    uint8_t* list = bytes + at;
    const size_t count = list[offsetof(List, count)];
    if (count > List::kMaxEntries || size - at - sizeof(List) < count * sizeof(Operation))
        return false;
    list[offsetof(List, inputFormat)] = static_cast<uint8_t>(inputFormat);
    list[offsetof(List, outputFormat)] = static_cast<uint8_t>(outputFormat);
    for (size_t i = 0; i < count; i++) {
        Operation op;
        std::memcpy(&op, list + sizeof(List) + i * sizeof op, sizeof op);
        if (op.operation > Operation::kMaxOperation ||
            (op.width != 0x10 && op.width != 0x20 && op.width != 0x40 && op.width != 0x80))
            return false;
    }
    return true;
}

// The request's buffers are linked and checked, a descriptor names the outputs, and the four
// go to the frame history through the channel's general-process pipe. A request that fails
// answers -1 with its reason in the status bits; its buffers stay with the channel until the
// next request or the last session's end.
int G::GeneralProcess(C& c, size_t ch, sCIspCmdChGeneralProcess& p, uint32_t length,
                      uint32_t* reply) {
    using F = sCIspCmdChGeneralProcess;
    using Output = sCIspGeneralProcessOutput;
    sDSCChannelInfo& info = c.m_info[ch];
    CBuffer** held = info.generalProcessBuffers;
    c.ReleaseGeneralProcessBuffers(info);
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->QuickProfilingBegin();
    uint16_t bits = 0;
    const uint16_t session = p.session;
    const uint16_t outputs = p.outputCount;
    const uint16_t inputFormat = p.input.format;
    // The outputs must lie within the frame, the session must be open.
    if (outputs > F::kMaxOutputs || length < sizeof p + outputs * sizeof(Output) ||
        session >= C::kGeneralProcessSessions || !c.m_generalSessions[session].active ||
        inputFormat >= kInputFormats)
        bits |= kGeneralInvalid;
    // A strip-processing request of a channel that does not stream waits for the engine
    // while the engine is seven requests behind; the requests posted are counted. An engine
    // that counted more than were posted here is not behind.
    constexpr uint32_t kStripSession = 1;
    constexpr int32_t kStripBacklog = 7;
    const bool strip =
        bits == 0 && !info.started && c.m_generalSessions[session].type == kStripSession;
    if (strip) {
        uint32_t processed = 0;
        CIspEngineAgent* agent = c.EngineAgent();
        if (agent && agent->StripProcessingFrameCntGet(&processed) == 0 &&
            static_cast<int32_t>(c.m_stripRequestsPosted - processed) >= kStripBacklog)
            bits |= kGeneralResource;
    }
    // The outputs follow the request; each is read once where it is used.
    const auto output = [&](size_t i) {
        Output o;
        std::memcpy(&o, reinterpret_cast<const uint8_t*>(&p + 1) + i * sizeof o, sizeof o);
        return o;
    };
    const auto outputFormat = [&](size_t i) { return output(i).described.format; };
    if (bits == 0) {
        held[kGeneralParams] = GeneralProcessLink(c.m_hostLinks, sCIspHostList(p.paramBuffer));
        if (!held[kGeneralParams]) {
            bits |= kGeneralResource;
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: pGenProcessInputParamBuffer == 0\n", c.Name());
        } else if (!OperationListValid(held[kGeneralParams], inputFormat,
                                       outputs ? outputFormat(0) : 0))
            bits |= kGeneralInvalid;
    }
    if (bits == 0 && p.metaBuffer.address != 0) {
        held[kGeneralMeta] = GeneralProcessLink(c.m_hostLinks, sCIspHostList(p.metaBuffer));
        if (!held[kGeneralMeta]) {
            bits |= kGeneralResource;
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: pGenProcessOutputMetaDataBuffer == 0\n", c.Name());
        }
    }
    if (bits == 0) {
        const sCIspHostHandle handle = p.inputHandle;
        const sCIspHostPlane plane0 = p.inputPlane0, plane1 = p.inputPlane1;
        held[kGeneralInput] =
            PlanesOf(inputFormat) == 2
                ? GeneralProcessLink(c.m_hostLinks, handle, {plane0, plane1}, true)
                : GeneralProcessLink(c.m_hostLinks, handle, {plane0}, true);
        if (!held[kGeneralInput]) {
            bits |= kGeneralResource;
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: pGenProcessInputBuffer == 0\n", c.Name());
        }
    }
    for (size_t i = 0; bits == 0 && i < outputs; i++) {
        const Output o = output(i);
        const uint16_t format = o.described.format;
        if (format >= kOutputFormats) {
            bits |= kGeneralInvalid;
            break;
        }
        CBuffer*& out = held[kGeneralOutput0 + i];
        out = PlanesOf(format) == 2
                  ? GeneralProcessLink(c.m_hostLinks, o.handle, {o.plane0, o.plane1}, true)
                  : GeneralProcessLink(c.m_hostLinks, o.handle, {o.plane0}, true);
        if (!out) {
            bits |= kGeneralResource;
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: pGenProcessOutputBuffer[%d] == 0\n", c.Name(),
                               static_cast<int>(i));
        }
    }
    CBuffer* descriptor = nullptr;
    if (bits == 0) {
        // The descriptors live with the back end; without it there is none to take.
        descriptor = c.m_ioDescriptors ? c.m_ioDescriptors->Get(0) : nullptr;
        if (!descriptor) {
            bits |= kGeneralResource;
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pIODescrBuffer == 0\n",
                               c.Name());
        }
    }
    if (descriptor) {
        sGeneralProcessRequestRecord d{};
        d.head.session = session;
        d.head.request = c.m_generalProcessRequests;
        for (size_t i = 0; i < std::size(d.head.params); i++)
            d.head.params[i] = p.params[i];
        d.head.input = p.input;
        d.head.outputCount = outputs;
        for (size_t i = 0; i < outputs; i++) {
            d.outputs[i].words = output(i).described;
            d.outputs[i].buffer = reinterpret_cast<uintptr_t>(held[kGeneralOutput0 + i]);
        }
        std::memcpy(descriptor->PlaneAddress(0), &d, sizeof d);
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 4;
        msg.body.list.buffers[0] = held[kGeneralInput];
        msg.body.list.buffers[1] = held[kGeneralParams];
        msg.body.list.buffers[2] = held[kGeneralMeta];
        msg.body.list.buffers[3] = descriptor;
        CPipe* pipe = info.requestPipes[kGeneralProcessPipe];
        if (pipe && pipe->Post(&msg, 0) == 0) {
            // The pipe holds its own references to the four: the frame history has them
            // now, and these go. The outputs stay with the channel.
            for (size_t slot : {kGeneralInput, kGeneralParams, kGeneralMeta})
                if (held[slot]) {
                    held[slot]->Release();
                    held[slot] = nullptr;
                }
            descriptor->Release();
            c.m_generalProcessRequests++;
            if (strip)
                c.m_stripRequestsPosted++;
        } else {
            bits |= kGeneralResource;
            descriptor->Release();
            if (c.DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: hGeneralProcessPipe full\n",
                               c.Name());
        }
    }
    p.status = bits;
    *reply = sizeof p;
    return bits == 0 ? 0 : -1;
}

// Output formats 0 and 18 have two planes, 1, 3, 16 and 25 one; the others none the request
// can name.
inline size_t G::GenericPlanesOf(uint16_t format) {
    switch (format) {
    case 0:
    case 18:
        return 2;
    case 1:
    case 3:
    case 16:
    case 25:
        return 1;
    default:
        return 0;
    }
}

inline void G::GenericProcessBuffersRelease(CBuffer** buffers, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (buffers[i]) {
            buffers[i]->Release();
            buffers[i] = nullptr;
        }
}

// A descriptor's release hook: once the descriptor is back in its pool, whoever held it
// last (the frame history, a stopped input that dropped it, or the request itself when the
// post failed), its request's buffers go back.
inline void G::GenericProcessReturned(void* context, CBuffer* descriptor) {
    auto* request = static_cast<C::sGenericProcessRequest*>(context);
    CBuffer* buffers[C::kGenericProcessBuffers];
    {
        kfx::os::InterruptGuard guard;
        if (descriptor->GetRetain() != CBuffer::kInPool || request->descriptor != descriptor)
            return;
        std::copy(std::begin(request->buffers), std::end(request->buffers), buffers);
        std::fill(std::begin(request->buffers), std::end(request->buffers), nullptr);
        request->descriptor = nullptr;
    }
    GenericProcessBuffersRelease(buffers, std::size(buffers));
}

// The record for a descriptor just taken from the pool. A record that still names it is
// one whose descriptor came back before its hook ran: its buffers go back now.
inline C::sGenericProcessRequest* G::GenericProcessRecord(C& c, CBuffer* descriptor) {
    C::sGenericProcessRequest* free = nullptr;
    for (C::sGenericProcessRequest& r : c.m_genericRequests) {
        CBuffer* stale[C::kGenericProcessBuffers] = {};
        {
            kfx::os::InterruptGuard guard;
            if (r.descriptor == descriptor) {
                std::copy(std::begin(r.buffers), std::end(r.buffers), stale);
                std::fill(std::begin(r.buffers), std::end(r.buffers), nullptr);
                r.descriptor = nullptr;
            }
        }
        GenericProcessBuffersRelease(stale, std::size(stale));
        if (!r.descriptor && !free)
            free = &r;
    }
    return free;
}

// The request's lists go through the general-processing links, its outputs through the video
// links, and a descriptor naming them all goes to the channel's general-process pipe as the
// message's one buffer. The linked buffers stay lent until the descriptor's last release.
// The reason a request stopped is in the status bits at 14 (bit 0 a resource, bit 1 the
// request), and then every buffer linked for it goes back at once. The answer is the post's
// status, 0 when the request stopped before it.
int G::GenericProcessRequest(C& c, size_t ch, sCIspCmdChGeneralProcessGeneric& p, uint32_t length,
                             uint32_t* reply) {
    using D = sGenericProcessDescriptor;
    using Output = sCIspGenericProcessOutput;
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->QuickProfilingBegin();
    uint16_t bits = 0;
    p.status = bits;
    *reply = sizeof p;
    const uint16_t outputs = p.outputCount;
    // The outputs must also lie within the frame.
    if (outputs > C::kGenericProcessMaxOutputs || length < sizeof p + outputs * sizeof(Output)) {
        p.status = kGeneralInvalid;
        return 0;
    }
    const bool logged = c.DbgLevelGet() >= kDbgLevelError;
    CBuffer* linked[C::kGenericProcessBuffers] = {};
    const auto list = [&](size_t slot, const sCIspHostList& l, const char* what) {
        linked[slot] = GeneralProcessLink(c.m_hostLinks, l);
        if (!linked[slot]) {
            bits |= kGeneralResource;
            if (logged)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: %s == 0\n", c.Name(), what);
        }
    };
    list(kGenericOperations, p.operationList, "operationList");
    if (bits == 0)
        list(kGenericActions, p.actionList, "actionList");
    if (bits == 0 && p.metadata.address != 0)
        list(kGenericMeta, p.metadata, "outputMetaData");
    for (size_t i = 0; bits == 0 && i < outputs; i++) {
        // The outputs follow the request.
        Output o;
        std::memcpy(&o, reinterpret_cast<const uint8_t*>(&p + 1) + i * sizeof o, sizeof o);
        const size_t planes = GenericPlanesOf(o.format);
        if (planes == 0) {
            bits |= kGeneralInvalid;
            break;
        }
        CBuffer*& out = linked[kGenericOutput0 + i];
        out = planes == 2
                  ? GeneralProcessLink(c.m_videoLinks, o.handle,
                                       {PlaneOf(o.plane0), PlaneOf(o.plane1)}, false)
                  : GeneralProcessLink(c.m_videoLinks, o.handle, {PlaneOf(o.plane0)}, false);
        if (!out) {
            bits |= kGeneralResource;
            if (logged)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pOutputBuffer[%d] == 0\n",
                               c.Name(), static_cast<int>(i));
        }
    }
    CBuffer* descriptor = nullptr;
    C::sGenericProcessRequest* record = nullptr;
    if (bits == 0) {
        descriptor = c.m_ioDescriptors ? c.m_ioDescriptors->Get(0) : nullptr;
        record = descriptor ? GenericProcessRecord(c, descriptor) : nullptr;
        if (!record) {
            bits |= kGeneralResource;
            if (descriptor)
                descriptor->Release();
            descriptor = nullptr;
            if (logged)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: pIODescrBuffer == 0\n",
                               c.Name());
        }
    }
    if (bits != 0) {
        GenericProcessBuffersRelease(linked, std::size(linked));
        p.status = bits;
        return 0;
    }
    D d{};
    d.operationList = linked[kGenericOperations];
    d.actionList = linked[kGenericActions];
    d.metadata = linked[kGenericMeta];
    d.timeCode = IspTimeCodeGet();
    d.outputCount = outputs;
    std::copy(linked + kGenericOutput0, linked + kGenericOutput0 + outputs, d.outputs);
    std::memcpy(descriptor->PlaneAddress(0), &d, sizeof d);
    // The record takes the request's references; the descriptor's last release gives them
    // back, also when the post fails below.
    std::copy(std::begin(linked), std::end(linked), record->buffers);
    record->descriptor = descriptor;
    descriptor->ReleaseHookSet(record, &GenericProcessReturned);
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = 1;
    msg.body.list.buffers[0] = descriptor;
    CPipe* pipe = c.m_info[ch].requestPipes[kGeneralProcessPipe];
    const int status = pipe ? pipe->Post(&msg, 0) : -1;
    if (status != 0) {
        bits |= kGeneralResource;
        if (logged)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: hGeneralProcessPipe full\n",
                           c.Name());
    }
    descriptor->Release();
    p.status = bits;
    return status;
}
