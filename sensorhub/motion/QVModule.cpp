/*
 * Connects producers, listeners and watchers through per-channel linked lists. Publishing walks
 * the listeners under the channel's lock, and a change of a listener's flags signals the watchers,
 * whose handlers then count the active listeners to decide what to request.
 */
#include "sensorhub/motion/QVModule.h"

// Zero at load, in a section of their own.
[[gnu::section("__qvevent")]] QVEventChannel gQVEventChannels[kQVChannelCount];
QVModule* gQVModules = nullptr;

void QV_publish(QVEventChannel* channel, const void* payload) {
    LockGuard guard(&channel->lock);
    for (QVEventListener* l = channel->listeners; l; l = l->next)
        l->deliver(payload);
}

namespace {

void tell_watchers(QVEventChannel* channel) {
    for (QVEventWatcher* w = channel->watchers; w; w = w->next)
        w->event.signal();
}

}  // namespace

void QVEventListener::setCallback(RunLoopCallback callback, void* argument) {
    // The event is ready before the listener is linked, since a publish may reach it at once. Call
    // this once per listener: linking it again would turn the list into a loop.
    event.init(callback, argument);
    LockGuard guard(&channel->lock);
    next = channel->listeners;
    channel->listeners = this;
}

void QVEventListener::setFlags(uint8_t bits) {
    LockGuard guard(&channel->lock);
    // Replaces the two demand bits and keeps any others. Watchers are signalled even when nothing
    // changed, so their handlers must recount.
    flags = static_cast<uint8_t>((flags & ~(kActive | kSignalled)) | bits);
    tell_watchers(channel);
}

bool QVEventListener::isActive() {
    LockGuard guard(&channel->lock);
    return flags & kActive;
}

void QVEventListener::wake() {
    if ((flags & kSignalled) && event.callback)
        event.signal();
}

void QVEventWatcher::setCallback(RunLoopCallback callback, void* argument) {
    event.init(callback, argument);
    LockGuard guard(&channel->lock);
    next = channel->watchers;
    channel->watchers = this;
}

uint32_t QVEventWatcher::countActive() {
    LockGuard guard(&channel->lock);
    uint32_t n = 0;
    for (QVEventListener* l = channel->listeners; l; l = l->next)
        n += (l->flags & QVEventListener::kActive) ? 1 : 0;
    return n;
}

// Takes no lock and puts the module at the head, so link each module once.
void QV_link_module(QVModule* module) {
    module->next = gQVModules;
    gQVModules = module;
}
