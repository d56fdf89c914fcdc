#pragma once

// The one way to send a typed command to an object's task and to serve it there.
//
// A command is declared once, with its id and the types of its parameters and reply:
//
//     inline constexpr kfx::Command<sExposureSet, sExposureReply> kExposureSet{12};
//
// A sender calls it, and is always answered: with the handler's status (>= 0 by convention, the
// handler's own code otherwise), or with an eCmdPostResult when the command did not run in time
// (kCmdTimedOut), could not be queued (kCmdQueueFull) or reached an object without a task:
//
//     sExposureReply reply;
//     int status = kfx::Call(*filter, kExposureSet, params, &reply, kWaitForever);
//     kfx::Post(*filter, kExposureSet, params);          // asynchronous, nobody waits
//
// The object serves its commands from one table, checked when it is built:
//
//     static constexpr kfx::CommandTable<CMyFilter, 2> kCommands{{
//         kfx::Handle<&CMyFilter::ExposureSet>(kExposureSet),
//         kfx::Handle<&CMyFilter::Flush>(kFlushCmd),
//     }};
//     unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long capacity,
//                                void* params) override {
//         return kCommands.Dispatch(*this, id, bytes, capacity, params);
//     }
//
// A handler is `int (Class::*)(const Params&, Reply*)`, or `int (Class::*)(const Params&)` for a
// command without reply. An id that the table lacks, or a frame too short for its parameters,
// is answered with kCmdUnknown or kCmdBadSize without running anything.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kfx/core/CIOObject.h"

namespace kfx {

// Statuses of the dispatcher itself. Handlers keep to other values.
inline constexpr int kCmdUnknown = -100;
inline constexpr int kCmdBadSize = -101;

struct NoReply {};
struct NoParams {};

template <typename Params, typename Reply = NoReply>
struct Command {
    static_assert(std::is_trivially_copyable_v<Params> && std::is_trivially_copyable_v<Reply>);
    static_assert(sizeof(Params) <= kCmdParamBytes, "parameters must fit the frame");
    static_assert(sizeof(Reply) <= kCmdParamBytes, "a reply must fit the frame");
    using ParamsType = Params;
    using ReplyType = Reply;
    int32_t id;
};

namespace detail {
template <typename P>
constexpr size_t ParamBytes() {
    return std::is_same_v<P, NoParams> ? 0 : sizeof(P);
}

inline void Build(sCIOObjectCmd& frame, CIOObject& target, int32_t id, const void* params,
                  size_t bytes) {
    frame.header = target.NextHeader(bytes);
    frame.status = 0;
    frame.sender = 0;
    frame.id = id;
    if (bytes)
        std::memcpy(frame.params, params, bytes);
}
}  // namespace detail

// Runs the command in the target's task and waits for its answer (timeout as CIOObject::Cmd).
// The reply is written only when the command ran in time.
template <typename P, typename R>
int Call(CIOObject& target, Command<P, R> command, const P& params, R* reply,
         int timeout = kfx::os::kWaitForever) {
    sCIOObjectCmd frame;
    detail::Build(frame, target, command.id, &params, detail::ParamBytes<P>());
    const int posted = target.Cmd(&frame, timeout == 0 ? kfx::os::kWaitForever : timeout);
    if (posted != 0)
        return posted;
    if constexpr (!std::is_same_v<R, NoReply>) {
        if (reply)
            std::memcpy(reply, frame.params, sizeof(R));
    }
    return frame.status;
}

template <typename P>
int Call(CIOObject& target, Command<P, NoReply> command, const P& params,
         int timeout = kfx::os::kWaitForever) {
    return Call(target, command, params, static_cast<NoReply*>(nullptr), timeout);
}

// Queues the command and returns at once: 0, or kCmdQueueFull / kCmdNoTask.
template <typename P, typename R>
int Post(CIOObject& target, Command<P, R> command, const P& params) {
    sCIOObjectCmd frame;
    detail::Build(frame, target, command.id, &params, detail::ParamBytes<P>());
    return target.Cmd(&frame, kfx::os::kNoWait);
}

// One row of a table: the id, the sizes it needs and the handler.
template <typename Object>
struct CommandRow {
    int32_t id;
    uint32_t paramBytes;
    uint32_t replyBytes;
    int (*run)(Object& object, void* params);
};

namespace detail {
template <auto Method>
struct HandlerTraits;

template <typename Object, typename P, typename R, int (Object::*Method)(const P&, R*)>
struct HandlerTraits<Method> {
    using ObjectType = Object;
    static int Run(Object& object, void* area) {
        P params;
        std::memcpy(&params, area, sizeof(P));
        R reply{};
        const int status = (object.*Method)(params, &reply);
        std::memcpy(area, &reply, sizeof(R));
        return status;
    }
    static constexpr uint32_t kParams = ParamBytes<P>();
    static constexpr uint32_t kReply = sizeof(R);
    using ParamsType = P;
    using ReplyType = R;
};

template <typename Object, typename P, int (Object::*Method)(const P&)>
struct HandlerTraits<Method> {
    using ObjectType = Object;
    static int Run(Object& object, void* area) {
        P params;
        std::memcpy(&params, area, sizeof(P));
        return (object.*Method)(params);
    }
    static constexpr uint32_t kParams = ParamBytes<P>();
    static constexpr uint32_t kReply = 0;
    using ParamsType = P;
    using ReplyType = NoReply;
};
}  // namespace detail

template <auto Method, typename P, typename R>
constexpr auto Handle(Command<P, R> command) {
    using Traits = detail::HandlerTraits<Method>;
    static_assert(std::is_same_v<typename Traits::ParamsType, P>, "handler takes other params");
    static_assert(std::is_same_v<typename Traits::ReplyType, R>, "handler gives another reply");
    return CommandRow<typename Traits::ObjectType>{command.id, Traits::kParams, Traits::kReply,
                                                   &Traits::Run};
}

namespace detail {
// Not constexpr: reaching it while a table is checked fails the build.
inline void TwoRowsShareAnId() {}
}  // namespace detail

template <typename Object, size_t N>
class CommandTable {
public:
    consteval CommandTable(std::array<CommandRow<Object>, N> rows) : m_rows(rows) {
        for (size_t i = 0; i < N; i++)
            for (size_t j = i + 1; j < N; j++)
                if (m_rows[i].id == m_rows[j].id)
                    detail::TwoRowsShareAnId();
    }

    const CommandRow<Object>* Find(long id) const {
        for (const auto& row : m_rows)
            if (row.id == id)
                return &row;
        return nullptr;
    }

    // The handler's status, or kCmdUnknown / kCmdBadSize. A reply is written only when the frame
    // is synchronous and has room for it.
    unsigned long Dispatch(Object& object, unsigned long id, unsigned long paramBytes,
                           unsigned long replyCapacity, void* params) const {
        const auto* row = Find(static_cast<long>(static_cast<int32_t>(id)));
        if (!row)
            return static_cast<unsigned long>(kCmdUnknown);
        if (paramBytes < row->paramBytes)
            return static_cast<unsigned long>(kCmdBadSize);
        if (row->replyBytes > 0 && replyCapacity < row->replyBytes) {
            // An asynchronous sender reads no reply: run into a scratch copy.
            uint8_t scratch[kCmdParamBytes];
            std::memcpy(scratch, params,
                        paramBytes < sizeof(scratch) ? paramBytes : sizeof(scratch));
            return static_cast<unsigned long>(row->run(object, scratch));
        }
        return static_cast<unsigned long>(row->run(object, params));
    }

    size_t size() const { return N; }

private:
    std::array<CommandRow<Object>, N> m_rows;
};

}  // namespace kfx
