// Vigil's image: the kit's endpoint table and configuration, the service table, the static
// objects in their order of construction, and main.

#include <cstring>

#include "kit/boot/mmu.h"
#include "kit/config.h"
#include "kit/devices/vm.h"
#include "kit/firmware.h"
#include "sensorhub/abi/board_map.h"
#include "sensorhub/framework/NimbusApp.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/Startup.h"
#include "sensorhub/framework/StaticObject.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/bus/I2C.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/image/VigilServices.h"
#include "sensorhub/image/vigil.h"

namespace board = vgl::board;

namespace {

constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 8, 0, "management"},
    {1, 8, 0, "crashlog"},
    {2, 64, 0, "syslog"},
    {4, 8, 0, "statreporting"},
    {8, 8, 0, "binlog"},
    {0x20, 8, 0, "misc"},
    {0x21, 8, 0, "accel"},
    {0x22, 8, 0, "gyro"},
    {0x23, 8, 0, "compass"},
    {0x24, 8, 0, "pressure"},
    {0x25, 8, 0, "aggregate1"},
    {0x26, 8, 0, "qva"},
    {0x27, 8, 0, "devmotion"},
    {0x28, 64, 0, "vgl-audio"},
    {0x29, 8, 0, "profile"},
    {0x2a, 8, 0, "prox"},
    {0x2b, 8, 0, "als"},
    {0x2c, 8, 0, "vgl-voicetrigger"},
    {0x2d, 8, 0, "aggregate2"},
    {0x2e, 8, 0, "log"},
    {0x2f, 8, 0, "ttw"},
    {0x30, 8, 0, "mistral"},
    {0x31, 8, 0, "devmotion6"},
    {0x32, 8, 0, "devmotion10"},
    {0x33, 8, 0, "mistral-supervisor"},
    {0, 0, 0, nullptr},
};

int main_entry(int argument) {
    return vigil_target_main(argument);
}

// Device registers, and the windows onto the buffers that the host hands over.
constexpr PLX_vm_region_config kMemoryMap[] = {{PLX_VM_DEVICES, 0x800000000, 0x810000000},
                                               {PLX_VM_TRANSIENTS, 0x900000000, 0x910000000}};
// Vigil's memory and the host memory it is given, where they lie.
constexpr PLX_vm_mapping_config kInitialMap[] = {
    {board::kRamBase, board::kRamBase, board::kRamBase + board::kRamSize, PLX_MMU_DATA},
    {board::kHostMemoryBase, board::kHostMemoryBase,
     board::kHostMemoryBase + board::kHostMemorySize, PLX_MMU_DATA},
};

constexpr PLX_firmware_config kConfig{
    .main = main_entry,
    .version = "vigil",
    .memory = {.page_shift = 12,
               .address_space_bits = 36,
               // The image and its heap behind it fill Vigil's RAM.
               .runtime_size = static_cast<uint32_t>(board::kRamSize),
               // Every endpoint's buffer and the kit's logs are mapped from the host at once.
               .transients = 48,
               .init_stack = 0x4000,  // The main loop's too, later: see SNX_init.cpp.
               .host_memory_base = board::kHostMemoryBase,
               .host_memory_size = board::kHostMemorySize,
               .memory_map = kMemoryMap,
               .initial_map = kInitialMap},
    .endpoints = kEndpoints,
    .syslog = {.record_count = 64},
    .statreport = {.size = 0x4000},
    .tracelist = 0x3E,  // As the neural firmware's.
    .hooks = {.set_minimum_power_state = VGL_target_power_hook},
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);

extern "C" int vigil_main(int) {
    VGL_set_construction(VGL_construct_statics);
    return VGL_main();
}

// The endpoints, each with its adapter and share of the history.
namespace {

struct MailboxRow {
    const char* name;
    uint32_t flags;
    enum History { kNone, kHistoryOnly, kRingC } history;
    uint8_t capacity;
};

// In the order of construction.
constexpr MailboxRow kMailboxes[] = {
    {"gyro", 0x40000, MailboxRow::kNone, 1},
    {"compass", 0x40000, MailboxRow::kNone, 1},
    {"pressure", 0x40000, MailboxRow::kNone, 1},
    {"devmotion", 0x40000, MailboxRow::kNone, 1},
    {"devmotion6", 0x40000, MailboxRow::kNone, 1},
    {"devmotion10", 0x40000, MailboxRow::kNone, 1},
    {"profile", 0x40000, MailboxRow::kNone, 1},
    {"prox", 0x40000, MailboxRow::kNone, 1},
    {"misc", 0x1, MailboxRow::kHistoryOnly, 10},
    {"aggregate1", 0x1, MailboxRow::kHistoryOnly, 6},
    {"aggregate2", 0x1, MailboxRow::kHistoryOnly, 6},
    {"accel", 0x40003, MailboxRow::kRingC, 1},
    {"ttw", 0x40003, MailboxRow::kRingC, 1},
    {"qva", 0x40003, MailboxRow::kRingC, 1},
    {"vgl-audio", 0x40003, MailboxRow::kRingC, 1},
    {"als", 0x40001, MailboxRow::kHistoryOnly, 1},
    {"vgl-voicetrigger", 0x40001, MailboxRow::kHistoryOnly, 1},
    {"log", 0x40001, MailboxRow::kHistoryOnly, 1},
    {"mistral", 0x40001, MailboxRow::kHistoryOnly, 1},
    {"mistral-supervisor", 0x40001, MailboxRow::kHistoryOnly, 1},
};
constexpr size_t kMailboxCount = std::size(kMailboxes);

StaticObject<MailboxSharedMemoryEndpoint> g_mailboxes[kMailboxCount];
StaticObject<HistoryAllocator> g_histories[kMailboxCount];
StaticObject<PacketEndpointAdapter<10>> g_misc_adapter;
StaticObject<PacketEndpointAdapter<6>> g_aggregate_adapters[2];
StaticObject<PacketEndpointAdapter<1>> g_single_adapters[kMailboxCount];

EndpointAdapter* adapter_for(size_t index, SharedMemoryEndpoint* endpoint) {
    const MailboxRow& row = kMailboxes[index];
    if (row.capacity == 10)
        return &g_misc_adapter.construct(endpoint);
    if (row.capacity == 6)
        return &g_aggregate_adapters[std::strcmp(row.name, "aggregate1") == 0 ? 0 : 1].construct(
            endpoint);
    return &g_single_adapters[index].construct(endpoint);
}

void construct_mailbox_endpoints() {
    for (size_t i = 0; i < kMailboxCount; ++i) {
        const MailboxRow& row = kMailboxes[i];
        HistoryAllocator* history = nullptr;
        if (row.history != MailboxRow::kNone)
            history =
                &g_histories[i].construct(SNX_mailbox_history(), row.history == MailboxRow::kRingC);
        MailboxSharedMemoryEndpoint& e =
            g_mailboxes[i].construct(row.name, row.flags, history, nullptr);
        e.setAdapter(adapter_for(i, &e));
    }
}

}  // namespace

void VGL_construct_statics() {
    VGL_construct_services();
    construct_mailbox_endpoints();
    VGL_construct_links();
}
