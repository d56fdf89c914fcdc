// What every start of Vigil does once its memory is set up: the core's control registers, the
// interrupt controller, the time base and the timer, the mailbox, interrupts on, the start-up
// context as the thread "init", the kit's endpoints and its statistics report.

#include "kit/devices/core.h"
#include "kit/devices/generic_timer.h"
#include "kit/devices/icu.h"
#include "kit/devices/mbox.h"
#include "kit/devices/platform.h"
#include "kit/devices/timebase.h"
#include "kit/endpoints/endpoints.h"
#include "kit/kernel/interrupt.h"
#include "kit/kernel/thread.h"
#include "platform/core.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/image/vigil.h"

namespace board = vgl::board;

void vigil_bring_up() {
    // The core's control registers lie in the processor wrapper, with its interrupt controller.
    plx_dev_qsc_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_qsc_config, board::kInterruptControllerBase,
                           board::kInterruptControllerSize);
    PLX_dev_control(&PLX_dev_qsc_config, PLX_DEV_INIT);
    plx_dev_icu_install_methods();
    PLX_dev_configure_mmio(&PLX_dev_wrapper_icu, board::kInterruptControllerBase,
                           board::kInterruptControllerSize);
    PLX_dev_control(&PLX_dev_wrapper_icu, PLX_DEV_INIT);
    PLX_dev_control(PLX_DEV_TIMEBASE, PLX_DEV_INIT);
    PLX_dev_control(&PLX_dev_generic_timer, PLX_DEV_INIT);
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_INBOX, board::kMailboxBase, board::kMailboxSize);
    PLX_dev_configure_mmio(PLX_DEV_WRAPPER_OUTBOX, board::kMailboxBase, board::kMailboxSize);
    platform::EnableInterrupts();
    PLX_thread_create("init", nullptr, nullptr, nullptr, 0, 62);
    if (plx_endpoints_start() != PLX_OK)
        PLX_abort("endpoints");
    // The kit's statistics: its channels go into the report each time the host gives a buffer.
    if (plx_platform_start_statistics() != PLX_OK)
        PLX_abort("statistics");
}
