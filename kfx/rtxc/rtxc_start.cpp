/*
 * Creates the object tables before starting the kernel, because they cannot grow later, and resets
 * the published counts once it has stopped.
 */
#include "kfx/rtxc/rtxc_start.h"

TASK RtxcStart(const sRtxcConfig& config, const char* name, PRIORITY priority, void* idleStack,
               size_t idleStackBytes) {
    rtxc_mailbox_create(config.mailboxes);
    rtxc_partition_create(config.partitions);
    rtxc_queue_create(config.queues);
    rtxc_resource_create(config.resources);
    rtxc_semaphore_create(config.semaphores);
    rtxc_signal_create(config.signals);
    rtxc_task_create(config.tasks);
    rtxc_timer_create(config.timers);
    // The order differs from sRtxcConfig's, and the compiler cannot catch swapped counts.
    kfx::os::RtxcObjectCountsSet(config.queues, config.mailboxes, config.resources,
                                 config.semaphores);
    return rtxcinit(name, priority, idleStack, idleStackBytes);
}

void RtxcStop() {
    rtxc_shutdown();
    kfx::os::RtxcObjectCountsSet(0, 0, 0, 0);
}
