/*
 * Fits radar scans into the open windows of a projector. Projector records, or the test driver at
 * the end, report sessions and windows through setSession and setWindow; schedule then picks the
 * moment of the next scan inside the open window, and accept decides whether a finished scan
 * counts. Both ways of starting a scan go through the one timer given to init: fire signals it at
 * once, schedule lets it run down. The lock covers the session, window and period state and is
 * released before the timer is touched.
 */
#include "sensorhub/proximity/radar/TambourCoex.h"

#include <cstring>

namespace {

constexpr const char* kFile = "TambourKestrelCoexManager";
alignas(16) uint8_t g_dummy_stack[1024];

}  // namespace

void TambourKestrelCoexManager::init(SNXTimer* timer) {
    PLX_lock_init(&lock_);
    timer_ = timer;
}

void TambourKestrelCoexManager::setup(SNXServiceRecord* self) {
    SNX_log(6, kFile, __LINE__, "Setting up Kestrel coex manager");
    SNXServiceRecord* kestrel = nullptr;
    // A system without this service simply gets no callback; a failed registration, by contrast,
    // panics.
    if (!SNX_service_find_by_name("ispkestrel", &kestrel) || !kestrel)
        return;
    if (const SNXStatus s = SNX_service_register_data_callback(
            kestrel, onRecord, reinterpret_cast<SNXArg>(this), reinterpret_cast<SNXArg>(self)))
        SNX_panic_with_location("TambourKestrelCoexManager", 40, s);
}

void TambourKestrelCoexManager::onRecord(SNXArg self, SNXServiceRecord*, const void* header,
                                         uint32_t, const void* data, uint32_t length, uint32_t) {
    auto* coex = reinterpret_cast<TambourKestrelCoexManager*>(self);
    SNXSubPacketHeader h;
    std::memcpy(&h, header, sizeof h);
    if (h.code != kCodeProjectorState) {
        SNX_log(3, kFile, __LINE__, "Invalid packet type");
        return;
    }
    // The framework passes this code's record header first, then the payload.
    if (h.length != sizeof(ProjectorRecord) || length != sizeof h + sizeof(ProjectorRecord)) {
        SNX_log(3, kFile, __LINE__, "Invalid Kestrel packet size %u %lu", h.length,
                static_cast<unsigned long>(sizeof(ProjectorRecord)));
        return;
    }
    ProjectorRecord r;
    std::memcpy(&r, static_cast<const uint8_t*>(data) + sizeof h, sizeof r);
    // States 0 and 1 end and begin a session, 2 and 3 close and open its window. Higher values are
    // dropped without a log.
    if (r.state <= 1)
        coex->setSession(r.state == 1, r.sessionType, r.time, r.value);
    else if (r.state <= 3)
        coex->setWindow(r.state == 3, r.time, r.value);
}

void TambourKestrelCoexManager::fire() {
    if (timer_) {
        // A stopped timer's event is disabled, and would refuse the signal.
        timer_->clearPending();
        timer_->setEnabled(true);
        timer_->signal();
    }
}

void TambourKestrelCoexManager::setSession(bool on, uint8_t type, uint64_t time, uint64_t period) {
    Session s;
    {
        LockGuard guard(&lock_);
        s = session_;
    }
    if (on) {
        // Repeating On with the same period must not reset the scan count. A different period
        // passes and restarts the session.
        if (s.on && s.period == period) {
            SNX_log(7, kFile, __LINE__, "Kestrel session state [%s] ignored @(%llu)", "On",
                    static_cast<unsigned long long>(time));
            return;
        }
        SNX_log(6, kFile, __LINE__, "Kestrel session type [%d] period [T=%llu] On @(%llu)", type,
                static_cast<unsigned long long>(period), static_cast<unsigned long long>(time));
        // Refused before anything is stored, so the earlier session stays in force. Off does not
        // check the type, which lets the test projector end its session with 255.
        if (type > 1) {
            SNX_log(1, kFile, __LINE__, "Invalid session type");
            return;
        }
        {
            LockGuard guard(&lock_);
            // The scan count starts again at the session's start, while the scan period last given
            // to schedule is kept.
            period_ = {period_.p, SNX_get_current_timestamp(), 0, 0};
            // A session begins with its window closed, so a scan waits for the first Open.
            window_ = {0, {}, window_.openTime, time, window_.plannedEnd};
            session_ = {1, type, {}, time, s.lastOff, period};
        }
        if (timer_)
            SNX_timer_cancel(timer_);
        return;
    }
    if (!s.on) {
        SNX_log(7, kFile, __LINE__, "Kestrel session state [%s] ignored @(%llu)", "Off",
                static_cast<unsigned long long>(time));
        return;
    }
    SNX_log(6, kFile, __LINE__, "Kestrel session type [%d] Off @(%llu)", type,
            static_cast<unsigned long long>(time));
    {
        LockGuard guard(&lock_);
        session_ = {0, type, {}, s.lastOn, time, s.period};
    }
    // With the session over, a scan is requested at once instead of waiting for a window.
    fire();
}

void TambourKestrelCoexManager::setWindow(bool open, uint64_t time, uint64_t duration) {
    Window w;
    Period p;
    bool on;
    {
        LockGuard guard(&lock_);
        w = window_, p = period_, on = session_.on;
    }
    if (!open && w.open) {
        {
            LockGuard guard(&lock_);
            window_ = {0, {}, w.openTime, time, w.plannedEnd};
        }
        if (timer_)
            timer_->clearPending();
        SNX_log(7, kFile, __LINE__, "Kestrel scan window Close @(%llu)",
                static_cast<unsigned long long>(time));
        return;
    }
    if (open && !w.open) {
        SNX_log(7, kFile, __LINE__, "Kestrel scan window with duration [%llu] Open @(%llu)",
                static_cast<unsigned long long>(duration), static_cast<unsigned long long>(time));
        if (timer_)
            timer_->clearPending();
        const uint64_t end = time + duration;
        {
            LockGuard guard(&lock_);
            window_ = {1, {}, time, w.closeTime, end};
        }
        const uint64_t now = SNX_get_current_timestamp();
        // The number of the scan period that now falls in, counted from 1: with a period of 100000
        // and 250000 elapsed it is 3, so a scan is requested if fewer than 3 have been accepted.
        // The planned end must also leave room for the scan and its margin.
        const uint64_t due = p.p ? (now - p.start) / p.p + 1 : 1;
        if (due > p.count && end >= now + duration_ + kStartMargin && on)
            fire();
        return;
    }
    SNX_log(3, kFile, __LINE__, "Invalid scan state [%s] received @(%llu)", open ? "Open" : "Close",
            static_cast<unsigned long long>(time));
}

bool TambourKestrelCoexManager::sessionOn() {
    LockGuard guard(&lock_);
    return session_.on;
}

// While the window is open, the scan need only have begun after the opening. Once it has closed,
// the whole scan must lie inside: for a window from 1000 to 5000, 1200 to 4800 passes and 4800 to
// 5100 does not. A closing time of 0 means none was recorded, and the scan passes. Only accepted
// scans raise the count that setWindow and schedule compare.
bool TambourKestrelCoexManager::accept(uint64_t t1, uint64_t t2) {
    LockGuard guard(&lock_);
    const Window& w = window_;
    const bool ok =
        w.open ? w.openTime <= t1 : w.closeTime == 0 || (w.openTime <= t1 && t2 <= w.closeTime);
    if (ok)
        ++period_.count;
    return ok;
}

void TambourKestrelCoexManager::schedule(uint64_t period, uint64_t duration) {
    Window w;
    Session s;
    Period p;
    const uint64_t now = SNX_get_current_timestamp();
    {
        LockGuard guard(&lock_);
        // Only a changed period restarts the count, so calling again with the same one keeps the
        // progress made.
        if (period_.p != period)
            period_ = {period, now, 0, 0};
        duration_ = duration;
        w = window_, s = session_, p = period_;
    }
    if (!w.open || w.plannedEnd <= now) {
        SNX_log(7, kFile, __LINE__, "Current time too late");
        return;
    }
    const uint64_t allowed = p.p ? s.period / p.p : 0;
    const uint32_t span = static_cast<uint32_t>(w.plannedEnd) - static_cast<uint32_t>(p.start);
    // Whole scan periods from the start of counting to the window's planned end: a span of 230000
    // at 50000 gives 4, so after four accepted scans none is scheduled.
    const uint64_t limit = p.p ? span / p.p : 0;
    if (allowed == 0 || p.count >= limit) {
        SNX_log(7, kFile, __LINE__, "No need for another scan");
        return;
    }
    const uint64_t remaining = w.plannedEnd - now;
    if (remaining < duration + kStartMargin) {
        SNX_log(7, kFile, __LINE__, "No time to fit another scan");
        return;
    }
    const uint64_t rest = remaining - duration - kStartMargin;
    // Scans that still fit at kSpacing, rounded up and at least 1, then capped by the number of
    // scan periods in one session period.
    uint64_t k = rest <= kSpacing ? 1 : (rest + kSpacing - 1) / kSpacing;
    if (k > allowed)
        k = allowed;
    // Cannot wrap below zero: k is at most the rounded-up quotient, so the spacings of the other k
    // - 1 scans fit in rest.
    const uint64_t slack = remaining - kSpacing * (k - 1) - duration;
    const uint64_t need = (kReserve + kStartMargin) * k;
    if (slack < need) {
        SNX_log(7, kFile, __LINE__,
                "Immediate scan : Remaining scans : [%d] Current scan dur : [%llu] Timer : [%llu]",
                static_cast<int>(k), static_cast<unsigned long long>(duration),
                static_cast<unsigned long long>(slack));
        fire();
        return;
    }
    // The spare time is split evenly into k + 1 gaps, and the first is waited now: 9000 to spare
    // with k = 2 waits 3000.
    const uint64_t wait = (slack - need) / (k + 1);
    SNX_log(7, kFile, __LINE__, "Remaining scans : [%d] Current scan dur : [%llu] Timer : [%llu]",
            static_cast<int>(k), static_cast<unsigned long long>(duration),
            static_cast<unsigned long long>(wait));
    SNX_timer_stop(timer_);
    timer_->interval = wait;
    timer_->periodic = 0;
    SNX_timer_start(timer_);
}

RadarCoexistenceSnapshot TambourKestrelCoexManager::snapshot() {
    LockGuard guard(&lock_);
    return {session_.on,      session_.type,    window_.open,     session_.lastOn,
            session_.lastOff, window_.openTime, window_.closeTime};
}

// The test projector.

void DummyKestrelDriver::init(TambourKestrelCoexManager* coex) {
    coex_ = coex;
    // The stack is a single static array, so only one such driver can run its loop at a time.
    loop_ = RunLoop::create("dummy_kestrel", g_dummy_stack, sizeof g_dummy_stack, 14);
    SNX_timer_init(&timer_);
    timer_.init(expired, this);
    loop_->addSource(&timer_);
}

SNXStatus DummyKestrelDriver::configure(const uint8_t* value) {
    if (value[3] >= 100)
        return kSNXErrorGeneral;
    type_ = value[1];
    // Byte 2 is windows per second and byte 3 the percentage of the period spent open: 10 and 40
    // give a period of 100000 and 40000 open.
    period_ = value[2] ? 1000000u / value[2] : 0;
    openDuration_ = period_ * value[3] / 100;
    SNX_log(6, "DummyKestrelDriver", __LINE__, "Kestrel scan window : %llu, open window : %llu",
            static_cast<unsigned long long>(openDuration_),
            static_cast<unsigned long long>(period_ - openDuration_));
    SNX_log(6, "DummyKestrelDriver", __LINE__, "%s : %s", "enable", value[0] ? "true" : "false");
    if (!value[0]) {
        // Only the flag changes here. The tick that next closes a window ends the session, so a
        // window is never left open behind it.
        enabled_ = false;
        return kSNXSuccess;
    }
    coex_->setSession(true, type_, SNX_get_current_timestamp(), period_);
    enabled_ = true;
    SNX_timer_stop(&timer_);
    timer_.interval = 1;  // At once.
    timer_.periodic = 0;
    SNX_timer_start(&timer_);
    return kSNXSuccess;
}

void DummyKestrelDriver::expired(void* self, RunLoopCallbackEvent*) {
    static_cast<DummyKestrelDriver*>(self)->tick();
}

void DummyKestrelDriver::tick() {
    const uint64_t now = SNX_get_current_timestamp();
    if (open_) {
        open_ = false;
        coex_->setWindow(false, now, 0);
        if (!enabled_) {
            SNX_timer_stop(&timer_);
            // Comes after the close above because ending a session leaves the window state as it
            // is.
            coex_->setSession(false, 255, now, period_);
            return;
        }
        // Measured from the opening, not from now: a period of 100000 with 40000 open leaves 60000
        // to wait. If that moment has passed, the next window opens after 1.
        const uint64_t next = openedAt_ + period_;
        timer_.interval = next > now ? next - now : 1;
        SNX_timer_start(&timer_);
        return;
    }
    open_ = true;
    openedAt_ = now;
    coex_->setWindow(true, now, openDuration_);
    timer_.interval = openDuration_;
    SNX_timer_start(&timer_);
}
