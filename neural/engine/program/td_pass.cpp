// The task-descriptor pass of a loaded program: every neural-accelerator operation's TDs form one
// chain that ends at its last TD, carry task ids 0, 1, 2, ... and network id 1, raise the
// completion and error events the execution loop relies on and the debug events it expects; and
// the count of debug events one run produces.

#include <bit>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "neural/abi/td.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/drivers/td/CZneTDDrv.h"
#include "neural/drivers/tm/CZneTMDrv.h"
#include "neural/engine/program/CNxrProgramEbony.h"

using namespace nxr_td;

namespace {

// The log events a chain's last TD carries. The update pass puts exactly these in the log event
// field, and the read-only check refuses a last TD with a bit outside the set.
constexpr uint32_t kLastLogEvents =
    NXR_TM_EVENT_COMMIT | NXR_TM_EVENT_FINISH_EXECUTION | NXR_TM_EVENT_BASE_ADDRESS_ERROR;
// Three bits are set here and three in kExtendedEvents, which matters because the passes count
// events with popcount. An operation of four TDs without fullEvent raises them on its first and
// last TD: 3 + 3 = 6. With extended on, each of the four adds 3 more, which makes 18.
constexpr uint32_t kPerformanceEvents = 0x68;  // task start, end and switch
constexpr uint32_t kExtendedEvents = 0x1C00;

// Copies entry t out of a table of 48-byte records that starts at kTdPropAt; entry 2 lies 96 bytes
// into it. The caller keeps t below the count held in word 0 of the section.
sCZneCmdProgramTDProperty Prop(const SectionView& tdProp, uint32_t t) {
    return tdProp.Get<sCZneCmdProgramTDProperty>(kTdPropAt + 48 * uint64_t{t});
}

// The ENE mask a TD must carry for the cores that the register image enables. By the formula in
// the update pass's error text, an ActiveNE of 3 gives (1 << (1 << 3)) - 1 = 0xFF.
uint32_t ExpectedEne(const NXRRegs_t& image) {
    return EnabledCores(image.word[kCommonConfigWord]);
}

}  // namespace

// Rewrites the TDs of each neural operation or, when the TD section is read-only, can check them
// as they stand. The first operation that fails ends the pass; headers rewritten before that keep
// their new values, so a false can leave the section partly updated.
bool CNxrProgramEbony::updateTdProp(const SectionView& tdProp, const SectionView& td,
                                    NXRRegs_t* image, bool extended) {
    // The per-operation methods add to this total, so a second pass over the same program has to
    // start from zero.
    totalDbgEvent = 0;
    for (uint32_t i = 0; i < operationNbr && i < maxOperationPerProgram; i++) {
        const sCZneCmdProgramOperationProperty& op = *opTable[i];
        if (op.opType != kOperationNxr)
            continue;
        const uint32_t s = op.data.nxrOp.tdStart;
        const uint32_t e = op.data.nxrOp.tdEnd;
        if (!tdReadOnly) {
            if (!updateTdPropOneOperation(tdProp, td, image, s, e, extended))
                return false;
            continue;
        }
        if (readOnlyCheck && !updateReadOnlyTdPropOneOperation(tdProp, td, image, s, e, extended))
            return false;
        totalDbgEvent += kReadOnlyEventsPerTd * (e - s + 1);
    }
    return true;
}

bool CNxrProgramEbony::updateTdPropOneOperation(const SectionView& tdProp, const SectionView& td,
                                                NXRRegs_t* image, uint32_t s, uint32_t e,
                                                bool extended) {
    const uint32_t tot = tdProp.Word(0);
    // The range includes both ends, so e must lie below the count; that also keeps Prop(t + 1)
    // inside the table for a TD before the last. With tot = 5, the range 3 to 4 passes and 3 to 5
    // is refused.
    if (!NXR_CHECK(s <= tot) || !NXR_CHECK(e < tot && e >= s))
        return false;
    NXR_ASSERT(nullptr != CZneTMDrv::pInstance && nullptr != CZneTDDrv::pInstance);
    NXR_TRACE("Td Prop Section : Tot %d", static_cast<int>(tot));
    uint32_t tsr = 0;
    for (uint32_t t = s; t <= e; t++) {
        const uint32_t k = t - s;
        const sCZneCmdProgramTDProperty prop = Prop(tdProp, t);
        NXR_TRACE("TD Property[%d] : taskId %d offset 0x%x len 0x%x", static_cast<int>(t),
                  static_cast<int>(prop.taskId), prop.offset, prop.len);
        // Offset and length come from the loaded program, so the TD must lie inside the section
        // and have room for a header before ParseTD is given its bytes.
        if (!NXR_CHECK(td.Contains(prop.offset, prop.len)) ||
            !NXR_CHECK(prop.len >= kTdHeaderBytes))
            return false;
        // The view is const, but this path runs only when the TDs may be written. The edits below
        // go to the local header and are handed to UpdateTDHdr at the end of the round; a return
        // before that drops this TD's edits.
        auto* bytes = const_cast<uint8_t*>(td.data()) + prop.offset;
        nxr_TD_HEADER_t header;
        if (!CZneTMDrv::pInstance->ParseTD(bytes, prop.len, image, &header, false)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "TD[%d] register groups are malformed\n", static_cast<int>(t));
            return false;
        }
        // The last TD closes the chain with a zero next pointer and EON set. Replace exchanges
        // just the log event field, so the rest of its Hdr2 stays as loaded.
        if (t == e) {
            header.Hdr2 = static_cast<uint32_t>(kLogEvent.Replace(header.Hdr2, kLastLogEvents));
            header.Hdr5 = 0;
            header.Hdr0 = static_cast<uint32_t>(kEON.Replace(header.Hdr0, 1));
        } else {
            // A TD inside the chain raises the base address error alone. Assigning the whole word
            // also clears the exceptions field, which the read-only check requires to be zero.
            header.Hdr2 = NXR_TM_EVENT_BASE_ADDRESS_ERROR;
            header.Hdr0 = static_cast<uint32_t>(kEON.Replace(header.Hdr0, 0));
            const sCZneCmdProgramTDProperty next = Prop(tdProp, t + 1);
            if (header.Hdr5 == 0)
                NXR_TRACE("TD Next Pointer is NULL");
            // The property table decides where the next TD lies. A header that disagrees is
            // reported at error level and then corrected, so it does not fail the pass.
            if (header.Hdr5 != next.offset) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "TD Next Pointer is not consistent with TD Prop 0x%x 0x%x",
                                   header.Hdr5, next.offset);
                header.Hdr5 = next.offset;
            }
            // The size field counts 32-bit words less one, and the comparison keeps the low eight
            // bits. A next TD of 512 bytes gives 512 / 4 - 1 = 127; one of 1028 bytes gives 256,
            // which compares as 0.
            const uint32_t nextSize = next.len / 4 - 1;
            if (kNextSize.Get(header.Hdr1) != (nextSize & 0xFF)) {
                if (DbgLevelGet() >= kDbgLevelError)
                    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                                   "TD Next Size is not consistent with TD Prop 0x%x 0x%x",
                                   static_cast<uint32_t>(kNextSize.Get(header.Hdr1)), next.len);
                header.Hdr1 = static_cast<uint32_t>(kNextSize.Replace(header.Hdr1, nextSize));
            }
        }
        const uint32_t taskId = static_cast<uint32_t>(kTID.Get(header.Hdr0));
        // Task ids are compared, not assigned. k restarts at 0 with each operation, so in an
        // operation that spans TDs 4 to 6 the headers and the properties must both say 0, 1 and 2.
        if (extended) {
            if (taskId != prop.taskId) {
                CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                               "TaskIDs are inconsisent between TD header and TDProp: %d vs %d",
                               static_cast<int>(taskId), static_cast<int>(prop.taskId));
                return false;
            }
            if (taskId != k) {
                CLogger::Error(
                    "MSG: ", __FILE_NAME__, __LINE__,
                    "TaskIDs are inconsisent between TD header and index in TDProp: %d vs %d",
                    static_cast<int>(taskId), static_cast<int>(k));
                return false;
            }
        }
        header.Hdr0 = static_cast<uint32_t>(kNetID.Replace(header.Hdr0, 1));
        header.Hdr0 = static_cast<uint32_t>(kLNID.Replace(header.Hdr0, k == 0 ? 0 : 1));
        uint32_t events = (k == 0 || t == e || fullEvent) ? kPerformanceEvents : 0;
        if (extended)
            events |= kExtendedEvents;
        header.Hdr3 = static_cast<uint32_t>(kDbgEvents.Replace(header.Hdr3, events));
        totalDbgEvent += static_cast<uint32_t>(std::popcount(events));
        // A wrong core mask is not repaired like the next pointer: it stops the pass. The
        // comparison has to follow ParseTD, since it reads the register image that call was given.
        if (kENE.Get(header.Hdr6) != ExpectedEne(*image)) {
            CLogger::Error(
                "ERR: ", __FILE_NAME__, __LINE__, "%s\n",
                "outTd.r.Hdr6.f.ENE == ( (1<< (1<<(pOutNxr->ab.Common.r.Cfg.f.ActiveNE))) - 1)");
            return false;
        }
        if (kTSR.Get(header.Hdr4))
            tsr++;
        if (!CZneTDDrv::pInstance->UpdateTDHdr(bytes, prop.len, &header, true))
            return false;
    }
    // tsr counts within this operation, while tot is the TD count of the whole section.
    NXR_TRACE("NetStat numTSR %d nTd %d", static_cast<int>(tsr), static_cast<int>(tot));
    return true;
}

// Tests the state that updateTdPropOneOperation writes, without changing a TD. A next pointer or
// next size that the other method would correct is therefore a refusal here.
bool CNxrProgramEbony::updateReadOnlyTdPropOneOperation(const SectionView& tdProp,
                                                        const SectionView& td, NXRRegs_t* image,
                                                        uint32_t s, uint32_t e, bool extended) {
    const uint32_t tot = tdProp.Word(0);
    if (!NXR_CHECK(s <= tot) || !NXR_CHECK(e < tot && e >= s))
        return false;
    NXR_ASSERT(nullptr != CZneTMDrv::pInstance);
    NXR_TRACE("Td Prop Section : Tot %d \n", static_cast<int>(tot));
    auto wrong = [&](uint32_t t, uint32_t logEvent) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "wrong LogEvent: i=%d, start=%d, end=%d, logEvent=0x%x", static_cast<int>(t),
                       static_cast<int>(s), static_cast<int>(e), logEvent);
    };
    auto failed = [](const char* text) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s", text);
        return false;
    };
    uint32_t tsr = 0;
    for (uint32_t t = s; t <= e; t++) {
        const uint32_t k = t - s;
        const sCZneCmdProgramTDProperty prop = Prop(tdProp, t);
        if (!NXR_CHECK(td.Contains(prop.offset, prop.len)))
            return false;
        nxr_TD_HEADER_t header;
        if (!CZneTMDrv::pInstance->ParseTD(td.data() + prop.offset, prop.len, image, &header,
                                           false))
            return failed("TD register groups are malformed");
        const uint32_t logEvent = static_cast<uint32_t>(kLogEvent.Get(header.Hdr2));
        if (t != e) {
            if (logEvent != NXR_TM_EVENT_BASE_ADDRESS_ERROR) {
                wrong(t, logEvent);
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "should be: 0x%x", 0x2000u);
                return false;
            }
            if (kExceptions.Get(header.Hdr2) != 0)
                return failed("outTd.r.Hdr2.f.Exceptions == 0");
            if (kEON.Get(header.Hdr0) != 0)
                return failed("outTd.r.Hdr0.f.EON == 0");
            // There is a next entry because t is below e here, and e was checked against the
            // count.
            const sCZneCmdProgramTDProperty next = Prop(tdProp, t + 1);
            if (header.Hdr5 != next.offset) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "TD Next Pointer is not consistent with TD Prop 0x%x 0x%x",
                               header.Hdr5, next.offset);
                return failed("outTd.r.Hdr5.f.NextPointer == pbuf->prop[i+1].offset");
            }
            if (kNextSize.Get(header.Hdr1) != ((next.len / 4 - 1) & 0xFF)) {
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "TD Next Size is not consistent with TD Prop 0x%x 0x%x",
                               static_cast<uint32_t>(kNextSize.Get(header.Hdr1)), next.len);
                return failed("outTd.r.Hdr1.f.NextSize == (pbuf->prop[i+1].len/4 -1 )");
            }
        } else {
            // The required events are tested one at a time so that the log names the one that is
            // off; the test after them catches bits beyond the set.
            if (!(logEvent & NXR_TM_EVENT_FINISH_EXECUTION)) {
                wrong(t, logEvent);
                return failed("NXR_TM_EVENT_FINISH_EXECUTION is off\n");
            }
            if (!(logEvent & NXR_TM_EVENT_BASE_ADDRESS_ERROR)) {
                wrong(t, logEvent);
                return failed("NXR_TM_EVENT_BASE_ADDRESS_ERROR is off\n");
            }
            if (!(logEvent & NXR_TM_EVENT_COMMIT)) {
                wrong(t, logEvent);
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "NXR_TM_EVENT_COMMIT is off\n");
            }
            if (logEvent & ~kLastLogEvents) {
                CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                               "Should not have extra other events on\n");
                return false;
            }
            if (header.Hdr5 != 0)
                return failed("outTd.r.Hdr5.f.NextPointer == 0");
            if (kEON.Get(header.Hdr0) != 1)
                return failed("outTd.r.Hdr0.f.EON == 1");
        }
        const uint32_t taskId = static_cast<uint32_t>(kTID.Get(header.Hdr0));
        // The header's id has to match both the property and the position in the operation, the
        // same two conditions the update pass checks in extended mode.
        if (extended && (taskId != prop.taskId || taskId != k)) {
            CLogger::Error("MSG: ", __FILE_NAME__, __LINE__,
                           "TaskIDs are inconsisent between TD header and TDProp: %d vs %d\n",
                           static_cast<int>(taskId), static_cast<int>(prop.taskId));
            return false;
        }
        if (kLNID.Get(header.Hdr0) != (k == 0 ? 0u : 1u))
            return failed(k == 0 ? "outTd.r.Hdr0.f.LNID == 0" : "outTd.r.Hdr0.f.LNID == 1");
        totalDbgEvent += static_cast<uint32_t>(std::popcount(kDbgEvents.Get(header.Hdr3)));
        const uint32_t ene = static_cast<uint32_t>(kENE.Get(header.Hdr6));
        if (ene != ExpectedEne(*image)) {
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "wrong ENE: i=%d, start=%d, end=%d, dbgEvent=0x%x", static_cast<int>(t),
                           static_cast<int>(s), static_cast<int>(e), ene);
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "should be: 0x%x",
                           ExpectedEne(*image));
            return false;
        }
        if (kTSR.Get(header.Hdr4))
            tsr++;
    }
    NXR_TRACE("NetStat numTSR %d nTd %d", static_cast<int>(tsr), static_cast<int>(tot));
    return true;
}
