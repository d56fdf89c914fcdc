/*
 * Turns a job's ranging request into a 4-byte packet for the baseband and follows its fate in a
 * small table of records. requestMitigation stores a record and either sends it, making it
 * current_, or leaves it waiting. Responses and events reach handlePacket, which applies them to
 * current_ and, once an activation is confirmed, to the record it preempted. The ticket given to
 * the job is the index of its record, and releaseMitigation frees that record for reuse, so a
 * ticket must not be used after its release. No lock is taken here, so calls on one object must
 * not overlap.
 */
#include "sensorhub/proximity/ranging/Coex.h"

#include <cstring>

#include "sensorhub/proximity/ranging/RangingLog.h"
#include "sensorhub/proximity/ranging/RangingStatus.h"

namespace {
constexpr const char* kUnit = "VGLMistralCoex";
constexpr uint8_t kRequest = 0x61, kResponse = 0x62, kEvent = 0x63;
constexpr uint8_t kAlreadyActive = 0x85;

// Bytes 1 to 3 hold the field with the lowest byte first; byte 0 is the packet type and stays out
// of it.
uint32_t field_of(const uint8_t packet[4]) {
    return packet[1] | packet[2] << 8 | packet[3] << 16;
}
void set_field(uint8_t packet[4], uint32_t field) {
    packet[1] = static_cast<uint8_t>(field);
    packet[2] = static_cast<uint8_t>(field >> 8);
    packet[3] = static_cast<uint8_t>(field >> 16);
}
}  // namespace

// pc takes bits 0-6, mr bit 7, rxSAnt bits 8-11, ch5 bit 12, ch9 bit 13 and rxAnt bits 16-19; the
// rest stay zero. For example pc 1, mr, rxSAnt 2, ch5 and rxAnt 3 give 0x031281, which set_field
// stores as 81 12 03. CoexDecode must keep the same layout, because stored packets are decoded,
// changed and encoded again.
uint32_t CoexEncode(const CoexFields& f) {
    return (f.pc & 0x7F) | uint32_t{f.mr} << 7 | uint32_t{f.rxSAnt & 0xFu} << 8 |
           uint32_t{f.ch5} << 12 | uint32_t{f.ch9} << 13 | uint32_t{f.rxAnt & 0xFu} << 16;
}

CoexFields CoexDecode(uint32_t v) {
    return {static_cast<uint8_t>(v & 0x7F),
            (v >> 7 & 1) != 0,
            static_cast<uint8_t>(v >> 8 & 0xF),
            (v >> 12 & 1) != 0,
            (v >> 13 & 1) != 0,
            static_cast<uint8_t>(v >> 16 & 0xF)};
}

void CoexBuildRequest(const uint8_t* request, uint8_t packet[4]) {
    uint32_t session;
    std::memcpy(&session, request + 2, 4);
    CoexFields f{};
    // Where the antenna and channel bytes lie in the request depends on the session type. Any type
    // not handled here leaves f zeroed, so its packet carries an empty field.
    if (session == 17 || session == 20) {
        // A value of 0 selects ch5 and 1 selects ch9; any other value sets neither flag.
        const uint8_t c = request[session == 17 ? 228 : 235];
        f = {1,      true,   static_cast<uint8_t>(request[221] & 0xF),
             c == 0, c == 1, static_cast<uint8_t>(request[220] & 0xF)};
    } else if (session == 22) {
        // This session type has two channel bytes, and either can set a flag. With a = 0 and b = 1
        // both ch5 and ch9 are set.
        const uint8_t a = request[224], b = request[223];
        f = {1,
             true,
             static_cast<uint8_t>(request[222] & 0xF),
             a == 0 || b == 0,
             a == 1 || b == 1,
             static_cast<uint8_t>(request[221] & 0xF)};
    }
    packet[0] = kRequest;
    set_field(packet, CoexEncode(f));
}

uint32_t VGLMistralCoex::sendRequest(const uint8_t packet[4]) {
    const CoexFields f = CoexDecode(field_of(packet));
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,req-pt1,pc:%d,mr:%d,RxSAnt:0x%x", f.pc, f.mr,
                f.rxSAnt);
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,req-pt2,ch5:%d,ch9:%d,RxAnt:0x%x", f.ch5, f.ch9,
                f.rxAnt);
    logHexDump(packet, 4);
    if (!baseband_) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,snd, no baseband_service_");
        return 4;
    }
    // The write gets a local copy, so the caller's packet, often the one stored in a record, stays
    // as it is whatever the call does with the buffer.
    uint8_t copy[4];
    std::memcpy(copy, packet, 4);
    const SNXStatus s = SNX_service_write_data(baseband_, copy, 4, owner_ ? *owner_ : nullptr);
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,SNX_service_write_data returned %x.", s);
    // Callers tell only three outcomes apart: 0 is sent, 5 is offline and can be made good by a
    // later event, and the others are reported as unexpected.
    const uint32_t transport = s == kSNXSuccess            ? 0
                               : s == kSNXErrorUnsupported ? 1
                               : s == kSNXErrorBadArgument ? 3
                               : s == kSNXErrorOffline     ? 5
                                                           : 2;
    if (transport)
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,snd,failed:%x,xrc:%x", transport, s);
    return transport;
}

// Makes r the current request before anything is written, so an answer from the baseband finds it
// in the state ActivationRequested.
void VGLMistralCoex::send(Record& r, const uint8_t packet[4]) {
    current_ = &r;
    r.state = kCoexActivationRequested;
    // Only the stored packet gets mr set here. It is the one handlePacket sends again and
    // releaseMitigation turns into a withdrawal by clearing mr.
    CoexFields stored = CoexDecode(field_of(r.packet));
    stored.mr = true;
    set_field(r.packet, CoexEncode(stored));
    const uint32_t transport = sendRequest(packet);
    if (transport == 0 || transport == 5) {
        // An offline baseband does not lose the request: the record stays current_ and is marked
        // failed, which makes the next in-band event send it again.
        if (transport == 5) {
            r.state = kCoexInactive;
            r.failed = true;
        }
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,sent,transportStatus: %d, c_req_=%p", transport,
                    static_cast<void*>(current_));
        return;
    }
    RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,sent,UNEXPECTED TRANSPORT STATUS.");
    RANGING_LOG(kUnit, "ERR",
                "[%s] (%llu) #uwb-bb,Ticket: %d. Failed to request BB coex mitigation.", r.ticket);
}

int32_t VGLMistralCoex::requestMitigation(const uint8_t* request) {
    uint16_t jobTicket;
    std::memcpy(&jobTicket, request, 2);
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,requesting mitigation. Job ticket id: %d.",
                jobTicket);
    uint8_t packet[4];
    CoexBuildRequest(request, packet);
    Record* r = nullptr;
    // The first free record is taken. With all kRecords in use the job gets -1, which
    // releaseMitigation refuses as a ticket.
    for (Record& candidate : records_)
        if (!r && candidate.state == kCoexUnallocated)
            r = &candidate;
    if (!r) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,_storeMitigationRequest returning nullptr.");
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,too many stored mitigation requests.");
        RANGING_LOG(kUnit, "ERR",
                    "[%s] (%llu) #uwb-bb,Ticket: %d. Failed to request BB coex mitigation.",
                    jobTicket);
        return -1;
    }
    // Every field is set anew because the record may still hold values from an earlier job.
    // Inactive marks it as stored but not sent.
    r->state = kCoexInactive;
    r->failed = false;
    r->priority = request[11];
    r->ticket = static_cast<int32_t>(r - records_);
    r->preempted = nullptr;
    std::memcpy(r->packet, packet, 4);
    if (!current_) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,should proceed. curr_req = nullptr. %p",
                    static_cast<void*>(r));
        send(*r, packet);
        return r->ticket;
    }
    // Only a strictly higher priority preempts. The replaced record is remembered so that
    // handlePacket can put it back to Inactive once the baseband confirms the new request.
    if (r->priority > current_->priority) {
        RANGING_LOG(kUnit, "",
                    "[%s] (%llu) #uwb-bb,higher priorty job preempting active mitigation");
        r->preempted = current_;
        send(*r, packet);
        return r->ticket;
    }
    // At equal or lower priority the request is sent if it differs from the current one in channel
    // or rxAnt, or if the current one is not in effect. With an active request on ch9 and rxAnt 1,
    // a second one with the same values waits, while one with rxAnt 2 is sent. A difference in
    // rxSAnt alone does not count.
    const CoexFields a = CoexDecode(field_of(packet)), b = CoexDecode(field_of(current_->packet));
    const bool proceed =
        a.ch5 != b.ch5 || a.ch9 != b.ch9 || a.rxAnt != b.rxAnt ||
        (current_->state != kCoexActivationRequested && current_->state != kCoexActive) ||
        current_->failed;
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,should proceed? %s! curr_req = %p",
                proceed ? "yes" : "no", static_cast<void*>(current_));
    if (proceed)
        send(*r, packet);
    else
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb, should not proceed requesting.");
    // The ticket is returned whether the request was sent, is waiting or could not be delivered,
    // so the job has to release it in each case.
    return r->ticket;
}

bool VGLMistralCoex::releaseMitigation(int32_t ticket) {
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,release mitigation with coex ticket: %d.", ticket);
    // The ticket indexes records_, so it must be in range before use; this also catches the -1 of
    // a failed request.
    if (ticket < 0 || ticket >= static_cast<int32_t>(kRecords)) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,release ticket is invalid");
        return false;
    }
    Record& r = records_[ticket];
    // A request that preempted this one must not bring the freed record back to Inactive when
    // the baseband later confirms it: no job would ever release it again.
    for (Record& c : records_)
        if (c.preempted == &r)
            c.preempted = nullptr;
    // A record that is not current needs no packet to the baseband; freeing it is enough.
    if (&r != current_) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,release,req wasn't active. success.");
        r.state = kCoexUnallocated;
        return true;
    }
    // From here on no record is current, on the failing paths too, so the next requestMitigation
    // sends without comparing priorities.
    current_ = nullptr;
    bool ok = true;
    switch (r.state) {
    case kCoexUnallocated:
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,release,req was Unallocated. failed.");
        ok = false;
        break;
    case kCoexDeactivationRequested:
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,release,req was DeactivationRequested. failed");
        ok = false;
        break;
    case kCoexInactive:
    // Neither state has a confirmed mitigation, so the record is freed without writing a
    // withdrawal.
    case kCoexActivationRequested:
        RANGING_LOG(kUnit, "",
                    r.state == kCoexInactive
                        ? "[%s] (%llu) #uwb-bb,release,req was inactive. success."
                        : "[%s] (%llu) #uwb-bb,release,req was ActivationRequested. success.");
        r.state = kCoexUnallocated;
        break;
    // This is reached for an active mitigation. Clearing mr turns the stored packet into the
    // withdrawal, with channel and antenna bits unchanged.
    default: {
        r.state = kCoexDeactivationRequested;
        CoexFields f = CoexDecode(field_of(r.packet));
        f.mr = false;
        set_field(r.packet, CoexEncode(f));
        const uint32_t s = sendRequest(r.packet);
        // The record is freed at once, without waiting for the baseband to answer and even if the
        // write failed; the failure shows only in the result.
        r.state = kCoexUnallocated;
        if (s) {
            RANGING_LOG(kUnit, "ERR",
                        "[%s] (%llu) #uwb-bb,release request to bb failed (status: %d)", s);
            ok = false;
        }
        break;
    }
    }
    // The best stored request is only named here; it goes out with the next request or event.
    const Record* cached = nullptr;
    // With >= the record with the higher index wins among equal priorities. The choice affects
    // nothing but which message is logged.
    for (const Record& c : records_)
        if (c.state == kCoexInactive && (!cached || c.priority >= cached->priority))
            cached = &c;
    if (cached)
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,requesting mitigation for cached request");
    else
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,no cached mitigation request to apply");
    return ok;
}

// A packet is exactly 4 bytes: the type, then three bytes whose meaning depends on it. Types other
// than a response or an event are accepted and ignored.
SNXStatus VGLMistralCoex::handlePacket(const uint8_t* data, uint32_t size) {
    if (!data || size != 4) {
        RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,rcv not data or bad size");
        return kSNXErrorBadArgument;
    }
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,handleBasebandCoexPacket (packet_type: 0x%02hhx)",
                data[0]);
    if (data[0] == kResponse) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,rsp,mr:%x,bi:%x", data[1], data[2]);
        logHexDump(data + 1, 3);
        if (!current_) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,recvd response but current_req_ = %p",
                        static_cast<void*>(current_));
            return kSNXErrorGeneral;
        }
        const uint8_t bi = data[2];
        // Codes 1 to 4 mean the mitigation was not applied. The record stays current_ but failed,
        // so an equal request may now replace it and an in-band event sends it again.
        if (bi >= 1 && bi <= 4) {
            RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,mitigation not applied. %x", bi);
            current_->state = kCoexInactive;
            current_->failed = true;
        } else if (bi == 0 && current_->state == kCoexDeactivationRequested) {
            RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,success: mitigation inactive");
            current_->state = kCoexInactive;
            current_ = nullptr;
        } else if (bi == 0 && current_->state == kCoexActivationRequested) {
            current_->state = kCoexActive;
            current_->failed = false;
            // The preempted record changes only now, on confirmation; if the new request is
            // refused, it keeps its state. releaseMitigation clears this pointer when the
            // preempted job ends first.
            if (current_->preempted)
                current_->preempted->state = kCoexInactive;
            RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,success: mitigation active");
        }
        return kSNXSuccess;
    }
    if (data[0] != kEvent)
        return kSNXSuccess;
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,handleBasebandCoexEvent");
    RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,evt,s:%x,bi:%x", data[1], data[2]);
    logHexDump(data + 1, 3);
    if (!current_)
        return kSNXSuccess;
    const bool inBand = data[1] != 0;
    // Tested before the band, so such an event changes no state even when byte 1 is 0.
    if (data[2] == kAlreadyActive) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,evt,mitigation already active");
        return kSNXSuccess;
    }
    bool resend = false;
    // A request that failed or was never confirmed is sent again as soon as the baseband reports
    // being in band.
    if (current_->failed || current_->state == kCoexActivationRequested) {
        resend = inBand;
        if (resend)
            RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,evt,sending pending mitigation");
    } else if (inBand && current_->state == kCoexActive) {
        RANGING_LOG(
            kUnit, "",
            "[%s] (%llu) #uwb-bb,evt,reapplying mitigation as bb forgot about the currently active "
            "mitigation");
        resend = true;
    }
    // Outside the band the request stays current_ with failed set, which lets the next in-band
    // event send it again.
    if (!inBand) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,evt,bb moved out of coex band");
        current_->state = kCoexInactive;
        current_->failed = true;
        return kSNXSuccess;
    }
    if (!resend)
        return kSNXSuccess;
    // The stored packet is sent, with mr set by send().
    const uint32_t s = sendRequest(current_->packet);
    if (s == 5) {
        current_->state = kCoexInactive;
        current_->failed = true;
    }
    if (s == 0 || s == 5) {
        RANGING_LOG(kUnit, "", "[%s] (%llu) #uwb-bb,evt-snd,transportStatus: %d, c_req_=%p", s,
                    static_cast<void*>(current_));
        return kSNXSuccess;
    }
    RANGING_LOG(kUnit, "ERR", "[%s] (%llu) #uwb-bb,evt-snd,UNEXPECTED TRANSPORT STATUS.");
    return kSNXErrorIO;
}
