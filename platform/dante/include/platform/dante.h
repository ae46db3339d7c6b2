// The Dante API as the remote program uses it: an API instance with an event environment, a
// browse for the maker's devices on the network, and device objects that resolve a device name to
// its IPv4 addresses. Our own stand-in, written from the calls the program makes; its inner
// working is ours.
//
// It discovers through DNS-SD: it calls the eleven DNS-SD functions by name (DNSServiceBrowse ...),
// which the program exports and forwards to the DNS-SD library it loaded. Results arrive while the
// program runs event-loop steps: dapi_env_prepare fills socket sets with the DNS-SD sockets,
// the program waits in select, dapi_env_process handles what is ready and calls the callbacks on
// the program's thread. Time comes from the machine clock (virtual in tests).
#pragma once

#include <sys/select.h>

#include <cstdint>

extern "C" {

typedef int dapi_error;
enum : dapi_error {
  DAPI_OK = 0,
  DAPI_ERR_NO_MEMORY = 1,
  DAPI_ERR_INVALID_ARGUMENT = 2,
  DAPI_ERR_DISCOVERY = 3,  // the DNS-SD library refused an operation
  DAPI_ERR_NOT_FOUND = 4,
  DAPI_ERR_NOT_READY = 5,
};

typedef struct dapi dapi_t;
typedef struct dapi_env dapi_env;
typedef struct dapi_runtime dapi_runtime;
typedef struct db_browse db_browse;
typedef struct dr_devices dr_devices;
typedef struct dr_device dr_device;
typedef struct dapi_device_name dapi_device_name;

// The sockets one event-loop step waits on.
typedef struct {
  int n;  // highest socket + 1
  fd_set read_fds;
  fd_set write_fds;
  fd_set error_fds;
} dapi_sockets;

typedef struct {
  long seconds;
  long microseconds;
} dapi_time;

// What a browse reports.
enum : uint16_t { DB_NODE_TYPE_DEVICE = 0, DB_NODE_TYPE_CHANNEL = 1 };
enum : int { DB_NODE_CHANGE_ADDED = 0, DB_NODE_CHANGE_REMOVED = 1 };
typedef struct db_node {
  uint16_t type;
  const char* name;
} db_node;

// Browse types, combined into a mask.
enum : uint32_t { DB_BROWSE_TYPE_MEDIA_DEVICE = 1, DB_BROWSE_TYPE_CONMON_DEVICE = 4 };

typedef struct {
  uint32_t flags;
  uint32_t interface_index;  // 0: every interface
} db_browse_config;

enum : uint32_t { DR_DEVICE_CHANGE_STATE = 0x100, DR_DEVICE_CHANGE_ADDRESSES = 0x800 };
typedef enum { DR_DEVICE_STATE_RESOLVING = 0, DR_DEVICE_STATE_RESOLVED = 1, DR_DEVICE_STATE_ERROR = 2 } dr_device_state;

typedef struct {
  uint32_t host;  // network order
  uint16_t port;  // host order
} dapi_ipv4_address;

typedef void (*db_node_changed_fn)(db_browse* browse, const db_node* node, int change);
typedef void (*db_sockets_changed_fn)(const db_browse* browse);
typedef void (*dr_device_changed_fn)(dr_device* device, uint32_t change_flags);

dapi_error dapi_new(dapi_t** result);
void dapi_delete(dapi_t* dapi);
dapi_env* dapi_get_env(dapi_t* dapi);
dapi_runtime* dapi_get_runtime(dapi_t* dapi);

dapi_error db_browse_new(dapi_runtime* runtime, uint32_t types, db_browse** result);
dapi_error db_browse_set_max_sockets(db_browse* browse, unsigned max_sockets);
void db_browse_set_context(db_browse* browse, void* context);
void* db_browse_get_context(const db_browse* browse);
void db_browse_set_node_changed_callback(db_browse* browse, db_node_changed_fn fn);
void db_browse_set_sockets_changed_callback(db_browse* browse, db_sockets_changed_fn fn);
// Adds the browse's sockets to the read set.
dapi_error db_browse_get_sockets(const db_browse* browse, dapi_sockets* sockets);
// Only devices whose manufacturer (TXT key "mf") matches the 8-byte id (text, zero-padded).
void db_browse_set_manufacturer_filter(db_browse* browse, const uint8_t id[8]);
void db_browse_config_init_defaults(db_browse_config* config);
dapi_error db_browse_start_config(db_browse* browse, const db_browse_config* config);
void db_browse_delete(db_browse* browse);

dapi_error dr_devices_new_dapi(dapi_t* dapi, dr_devices** result);
void dr_devices_set_context(dr_devices* devices, void* context);
void* dr_devices_get_context(const dr_devices* devices);
void dr_devices_delete(dr_devices* devices);

void dapi_time_now(dapi_time* now);
// Fills the sets with the sockets of every pending operation; may shorten the timeout.
dapi_error dapi_env_prepare(dapi_env* env, dapi_sockets* sockets, dapi_time* timeout);
// Handles the operations whose sockets are ready, calling the callbacks.
dapi_error dapi_env_process(dapi_env* env, const dapi_sockets* sockets);

dapi_device_name* dapi_device_name_new(const char* name);
void dapi_device_name_delete(dapi_device_name* name);

dapi_error dr_device_open_with_config(dr_devices* devices, const dapi_device_name* name, dr_device** result);
void dr_device_set_context(dr_device* device, void* context);
void* dr_device_get_context(const dr_device* device);
dr_devices* dr_device_get_devices(const dr_device* device);
void dr_device_set_changed_callback(dr_device* device, dr_device_changed_fn fn);
// *count in: room in `addresses`; out: addresses delivered.
dapi_error dr_device_get_addresses(dr_device* device, unsigned* count, dapi_ipv4_address* addresses);
dr_device_state dr_device_query_state(dr_device* device);
void dr_device_close(dr_device* device);

}  // extern "C"

namespace vorn::dante {

// The service type the maker's devices register under.
constexpr char kServiceType[] = "_kest-ctl._udp";

// Tests: the next `times` calls of `operation` ("dapi_new", "db_browse_new",
// "db_browse_set_max_sockets", "dr_devices_new_dapi", "db_browse_start_config",
// "dr_device_open_with_config") fail with `error`.
void FailNext(const char* operation, dapi_error error, int times = 1);
// What the last browse was started with, and how many API objects are alive (0 when everything
// was released).
struct Observed {
  uint32_t browseTypes = 0;
  unsigned maxSockets = 0;
  uint8_t manufacturer[8] = {};
  int liveObjects = 0;
};
Observed Observe();
void Reset();

}  // namespace vorn::dante
