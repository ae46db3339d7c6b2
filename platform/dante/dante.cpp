/*
 * Implements a C interface for finding devices and their addresses on top of DNS-SD. Each pending
 * request is an Operation in the dapi_env, tagged with the browse or device it serves. The caller
 * gathers sockets with dapi_env_prepare, waits on them itself and passes the result to
 * dapi_env_process, which runs the replies and the user callbacks on the calling thread. A browse
 * resolves each name it finds before reporting it; a device is resolved, then queried for
 * addresses. The environment has no lock of its own, while the injected failures and observed
 * values are guarded by knobsMu.
 */
#include <platform/dante.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <platform/dnssd.h>

namespace {

// One pending DNS-SD operation of the environment, with the object it works for.
struct Operation {
  DNSServiceRef ref = nullptr;
  void* owner = nullptr;
  bool finished = false;  // deallocated after the current processing pass
};

struct Failure {
  dapi_error error = DAPI_OK;
  int times = 0;
};

std::mutex knobsMu;
std::map<std::string, Failure> failures;
vorn::dante::Observed observed;
std::atomic<int> liveObjects{0};

// Uses up one injected failure. With times set to 2, the next two calls of that operation fail and
// the third goes through; the entry stays in the map at 0.
dapi_error Injected(const char* operation) {
  std::lock_guard<std::mutex> guard(knobsMu);
  auto it = failures.find(operation);
  if (it == failures.end() || it->second.times == 0) return DAPI_OK;
  --it->second.times;
  return it->second.error;
}

}  // namespace

struct dapi_env {
  std::vector<Operation*> operations;

  // Takes over the reference: Sweep() deallocates it together with the Operation.
  Operation* Add(DNSServiceRef ref, void* owner) {
    auto* op = new Operation{ref, owner, false};
    operations.push_back(op);
    return op;
  }
  // Ends every operation of `owner`.
  void EndOwned(void* owner) {
    for (Operation* op : operations)
      if (op->owner == owner) op->finished = true;
    Sweep();
  }
  void Sweep() {
    // Partitioning moves the finished operations to the tail, where they are freed and cut off in
    // one go. The order of the others may change, and nothing here depends on it.
    auto keep = std::partition(operations.begin(), operations.end(), [](Operation* op) { return !op->finished; });
    for (auto it = keep; it != operations.end(); ++it) {
      DNSServiceRefDeallocate((*it)->ref);
      delete *it;
    }
    operations.erase(keep, operations.end());
  }
  bool processing = false;
};

struct dapi_runtime {
  dapi_t* dapi;
};

// Both parts are embedded, so the pointers from dapi_get_env and dapi_get_runtime are valid only
// as long as this object.
struct dapi {
  dapi_env env;
  dapi_runtime runtime{this};
};

struct db_browse {
  dapi_t* dapi;
  uint32_t types;
  unsigned maxSockets = 16;
  void* context = nullptr;
  db_node_changed_fn nodeChanged = nullptr;
  db_sockets_changed_fn socketsChanged = nullptr;
  uint8_t manufacturer[8] = {};
  bool filtered = false;
  bool started = false;
};

// A name the browse found, being checked against the manufacturer filter.
struct BrowseCandidate {
  db_browse* browse;
  std::string name;
};

struct dr_devices {
  dapi_t* dapi;
  void* context = nullptr;
};

struct dapi_device_name {
  std::string name;
};

struct dr_device {
  dr_devices* devices = nullptr;
  std::string name;
  void* context = nullptr;
  dr_device_changed_fn changed = nullptr;
  dr_device_state state = DR_DEVICE_STATE_RESOLVING;
  // The published list, replaced as a whole once an address query ends.
  std::vector<dapi_ipv4_address> addresses;
  // Addresses collected while more replies are coming; dr_device_get_addresses does not show them.
  std::vector<dapi_ipv4_address> gathering;
  // In host byte order, set before the address query starts and copied into each address.
  uint16_t port = 0;
};

namespace {

// Only marks the operation, because it is called from that operation's own reply. The deallocation
// is left to Sweep().
void Finish(DNSServiceRef ref, dapi_env& env) {
  for (Operation* op : env.operations)
    if (op->ref == ref) op->finished = true;
}

// The id needs no terminator: three letters followed by zeros give a text of three, and eight
// non-zero bytes are all used.
std::string FilterText(const uint8_t id[8]) {
  size_t n = 0;
  while (n < 8 && id[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(id), n);
}

// One reply settles a candidate, so its operation is finished at once and the candidate is freed
// at the end whether it was taken or not.
void CandidateResolved(DNSServiceRef ref, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                       const char*, uint16_t, uint16_t txtLen, const unsigned char* txt, void* context) {
  auto* candidate = static_cast<BrowseCandidate*>(context);
  db_browse* browse = candidate->browse;
  Finish(ref, browse->dapi->env);
  bool take = error == kDNSServiceErr_NoError;
  if (take && browse->filtered) {
    uint8_t length = 0;
    const void* value = TXTRecordContainsKey(txtLen, txt, "mf") ? TXTRecordGetValuePtr(txtLen, txt, "mf", &length)
                                                               : nullptr;
    std::string wanted = FilterText(browse->manufacturer);
    // Text and length must both match, so a filter of Abc rejects Abcd. A record without the key,
    // or with a key that has no value, is rejected too.
    take = value != nullptr && std::string(static_cast<const char*>(value), length) == wanted;
  }
  if (take && browse->nodeChanged != nullptr) {
    // The node borrows the candidate's name, which is freed after the callback; a receiver that
    // wants to keep it must copy it.
    db_node node{DB_NODE_TYPE_DEVICE, candidate->name.c_str()};
    browse->nodeChanged(browse, &node, DB_NODE_CHANGE_ADDED);
  }
  delete candidate;
}

void Browsed(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType error,
             const char* serviceName, const char* regtype, const char* replyDomain, void* context) {
  auto* browse = static_cast<db_browse*>(context);
  // Only additions are followed up. A service that goes away produces no node change.
  if (error != kDNSServiceErr_NoError || (flags & kDNSServiceFlagsAdd) == 0) return;
  // Belongs to the resolve request from here on and is freed by CandidateResolved, or just below
  // when the request cannot be started.
  auto* candidate = new BrowseCandidate{browse, serviceName};
  DNSServiceRef resolve = nullptr;
  if (DNSServiceResolve(&resolve, 0, interfaceIndex, serviceName, regtype, replyDomain, &CandidateResolved,
                        candidate) != kDNSServiceErr_NoError) {
    delete candidate;
    return;
  }
  // Owned by the browse, so deleting the browse ends its open resolves as well.
  browse->dapi->env.Add(resolve, browse);
}

// Collects address records until a reply comes without the more-coming flag. Two records, the
// first flagged, lead to a single change callback with both addresses.
void DeviceAddress(DNSServiceRef ref, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error, const char*,
                   uint16_t rrtype, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context) {
  auto* device = static_cast<dr_device*>(context);
  if (error == kDNSServiceErr_NoError && rrtype == kDNSServiceType_A && rdlen == 4 && rdata != nullptr) {
    dapi_ipv4_address a{};
    // The four bytes are copied as they arrive, so the host stays in network byte order.
    std::memcpy(&a.host, rdata, 4);
    a.port = device->port;
    device->gathering.push_back(a);
  }
  // An error ends the collecting even if more was announced; what was gathered so far is then
  // published.
  if (error == kDNSServiceErr_NoError && (flags & kDNSServiceFlagsMoreComing) != 0) return;
  Finish(ref, device->devices->dapi->env);
  device->addresses = device->gathering;
  device->gathering.clear();
  device->state = device->addresses.empty() ? DR_DEVICE_STATE_ERROR : DR_DEVICE_STATE_RESOLVED;
  // List and state are set before this call, so the callback can read the addresses straight away.
  if (device->changed != nullptr) device->changed(device, DR_DEVICE_CHANGE_STATE | DR_DEVICE_CHANGE_ADDRESSES);
}

void DeviceResolved(DNSServiceRef ref, DNSServiceFlags, uint32_t interfaceIndex, DNSServiceErrorType error,
                    const char*, const char* hosttarget, uint16_t port, uint16_t, const unsigned char*,
                    void* context) {
  auto* device = static_cast<dr_device*>(context);
  dapi_env& env = device->devices->dapi->env;
  Finish(ref, env);
  if (error != kDNSServiceErr_NoError) return;  // not on the network: the device stays resolving
  // DNS-SD hands over the port in network byte order. On a little-endian machine port 4440
  // (0x1158) arrives as 0x5811, and the swap restores it.
  device->port = static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  DNSServiceRef query = nullptr;
  if (DNSServiceQueryRecord(&query, 0, interfaceIndex, hosttarget, kDNSServiceType_A, kDNSServiceClass_IN,
                            &DeviceAddress, device) == kDNSServiceErr_NoError)
    env.Add(query, device);
}

}  // namespace

extern "C" {

// The result is set to null before the injected failure is tested, so a failed call leaves no
// stale pointer. The other creating functions with a result argument do the same.
dapi_error dapi_new(dapi_t** result) {
  if (result == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  if (dapi_error e = Injected("dapi_new")) return e;
  *result = new dapi;
  ++liveObjects;
  return DAPI_OK;
}

// Browses and devices must be deleted before this, because deleting them reaches into the
// environment that goes away here.
void dapi_delete(dapi_t* d) {
  if (d == nullptr) return;
  for (Operation* op : d->env.operations) op->finished = true;
  d->env.Sweep();
  delete d;
  --liveObjects;
}

dapi_env* dapi_get_env(dapi_t* d) { return d != nullptr ? &d->env : nullptr; }
dapi_runtime* dapi_get_runtime(dapi_t* d) { return d != nullptr ? &d->runtime : nullptr; }

dapi_error db_browse_new(dapi_runtime* runtime, uint32_t types, db_browse** result) {
  if (result == nullptr || runtime == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  if (dapi_error e = Injected("db_browse_new")) return e;
  *result = new db_browse{runtime->dapi, types};
  ++liveObjects;
  return DAPI_OK;
}

dapi_error db_browse_set_max_sockets(db_browse* browse, unsigned max) {
  if (browse == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  if (dapi_error e = Injected("db_browse_set_max_sockets")) return e;
  browse->maxSockets = max;
  return DAPI_OK;
}

void db_browse_set_context(db_browse* b, void* context) { b->context = context; }
void* db_browse_get_context(const db_browse* b) { return b->context; }
void db_browse_set_node_changed_callback(db_browse* b, db_node_changed_fn fn) { b->nodeChanged = fn; }
void db_browse_set_sockets_changed_callback(db_browse* b, db_sockets_changed_fn fn) { b->socketsChanged = fn; }

// Adds to the caller's set without clearing it, so the caller must initialise it. n becomes the
// highest descriptor plus one, as select() expects: 5 and 9 give 10.
dapi_error db_browse_get_sockets(const db_browse* browse, dapi_sockets* sockets) {
  if (browse == nullptr || sockets == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  for (Operation* op : browse->dapi->env.operations) {
    if (op->finished || op->owner != browse) continue;
    int fd = DNSServiceRefSockFD(op->ref);
    // A descriptor outside this range would make FD_SET write beyond the set.
    if (fd < 0 || fd >= FD_SETSIZE) continue;
    FD_SET(fd, &sockets->read_fds);
    sockets->n = std::max(sockets->n, fd + 1);
  }
  return DAPI_OK;
}

void db_browse_set_manufacturer_filter(db_browse* b, const uint8_t id[8]) {
  std::memcpy(b->manufacturer, id, 8);
  b->filtered = true;
}

void db_browse_config_init_defaults(db_browse_config* config) {
  if (config != nullptr) *config = db_browse_config{0, 0};
}

dapi_error db_browse_start_config(db_browse* browse, const db_browse_config* config) {
  if (browse == nullptr || config == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  if (dapi_error e = Injected("db_browse_start_config")) return e;
  {
    // Recorded before the request is made, so a test sees the settings even if discovery then
    // fails, but not after an injected failure.
    std::lock_guard<std::mutex> guard(knobsMu);
    observed.browseTypes = browse->types;
    observed.maxSockets = browse->maxSockets;
    std::memcpy(observed.manufacturer, browse->manufacturer, 8);
  }
  DNSServiceRef ref = nullptr;
  if (DNSServiceBrowse(&ref, 0, config->interface_index, vorn::dante::kServiceType, "local.", &Browsed, browse) !=
      kDNSServiceErr_NoError)
    return DAPI_ERR_DISCOVERY;
  browse->dapi->env.Add(ref, browse);
  browse->started = true;
  // Called once the operation is in the list, so db_browse_get_sockets already returns its socket.
  if (browse->socketsChanged != nullptr) browse->socketsChanged(browse);
  return DAPI_OK;
}

void db_browse_delete(db_browse* browse) {
  if (browse == nullptr) return;
  // The operations carry a pointer to the browse as their callback context, so they have to end
  // before it is freed.
  browse->dapi->env.EndOwned(browse);
  delete browse;
  --liveObjects;
}

dapi_error dr_devices_new_dapi(dapi_t* d, dr_devices** result) {
  if (result == nullptr || d == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  if (dapi_error e = Injected("dr_devices_new_dapi")) return e;
  *result = new dr_devices{d};
  ++liveObjects;
  return DAPI_OK;
}

void dr_devices_set_context(dr_devices* d, void* context) { d->context = context; }
void* dr_devices_get_context(const dr_devices* d) { return d->context; }

// Close the devices opened from it first: dr_device_close finds the environment through this
// object.
void dr_devices_delete(dr_devices* devices) {
  if (devices == nullptr) return;
  delete devices;
  --liveObjects;
}

// Follows the shared clock, so it stands still with it in virtual mode. 1500000 microseconds
// become 1 second and 500000 microseconds.
void dapi_time_now(dapi_time* now) {
  uint64_t us = vorn::clock::NowMicroseconds();
  now->seconds = static_cast<long>(us / 1000000);
  now->microseconds = static_cast<long>(us % 1000000);
}

// Covers the sockets of browses and devices alike and adds to the set as db_browse_get_sockets
// does. The timeout must not be null but is left as the caller set it.
dapi_error dapi_env_prepare(dapi_env* env, dapi_sockets* sockets, dapi_time* timeout) {
  if (env == nullptr || sockets == nullptr || timeout == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  for (Operation* op : env->operations) {
    if (op->finished) continue;
    int fd = DNSServiceRefSockFD(op->ref);
    if (fd < 0 || fd >= FD_SETSIZE) continue;
    FD_SET(fd, &sockets->read_fds);
    sockets->n = std::max(sockets->n, fd + 1);
  }
  return DAPI_OK;
}

dapi_error dapi_env_process(dapi_env* env, const dapi_sockets* sockets) {
  if (env == nullptr || sockets == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  // Callbacks may start operations: only those present before the pass are looked at.
  std::vector<Operation*> pass = env->operations;
  for (Operation* op : pass) {
    // A callback earlier in this pass may have finished this one.
    if (op->finished) continue;
    int fd = DNSServiceRefSockFD(op->ref);
    // DNSServiceProcessResult blocks when nothing is waiting, so it is called only for sockets
    // marked readable.
    if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &sockets->read_fds)) DNSServiceProcessResult(op->ref);
  }
  env->Sweep();
  return DAPI_OK;
}

dapi_device_name* dapi_device_name_new(const char* name) {
  if (name == nullptr) return nullptr;
  ++liveObjects;
  return new dapi_device_name{name};
}

void dapi_device_name_delete(dapi_device_name* name) {
  if (name == nullptr) return;
  delete name;
  --liveObjects;
}

// Returns as soon as the request is under way, with the device still resolving. The outcome
// arrives through the changed callback during later dapi_env_process calls.
dapi_error dr_device_open_with_config(dr_devices* devices, const dapi_device_name* name, dr_device** result) {
  if (devices == nullptr || name == nullptr || result == nullptr) return DAPI_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  if (dapi_error e = Injected("dr_device_open_with_config")) return e;
  auto* device = new dr_device;
  device->devices = devices;
  device->name = name->name;
  DNSServiceRef ref = nullptr;
  if (DNSServiceResolve(&ref, 0, 0, name->name.c_str(), vorn::dante::kServiceType, "local.", &DeviceResolved,
                        device) != kDNSServiceErr_NoError) {
    delete device;
    return DAPI_ERR_DISCOVERY;
  }
  devices->dapi->env.Add(ref, device);
  ++liveObjects;
  *result = device;
  return DAPI_OK;
}

void dr_device_set_context(dr_device* d, void* context) { d->context = context; }
void* dr_device_get_context(const dr_device* d) { return d->context; }
dr_devices* dr_device_get_devices(const dr_device* d) { return d->devices; }
void dr_device_set_changed_callback(dr_device* d, dr_device_changed_fn fn) { d->changed = fn; }

// On entry count is the room in the array, on return the number written. Room for 4 with 2 known
// gives 2; room for 1 gives 1, with no sign that another exists. A null array is allowed with a
// count of 0.
dapi_error dr_device_get_addresses(dr_device* device, unsigned* count, dapi_ipv4_address* addresses) {
  if (device == nullptr || count == nullptr || (addresses == nullptr && *count != 0)) return DAPI_ERR_INVALID_ARGUMENT;
  // A device in the error state passes this test and reports success, normally with a count of 0.
  if (device->state == DR_DEVICE_STATE_RESOLVING) return DAPI_ERR_NOT_READY;
  unsigned n = std::min<unsigned>(*count, static_cast<unsigned>(device->addresses.size()));
  for (unsigned i = 0; i < n; ++i) addresses[i] = device->addresses[i];
  *count = n;
  return DAPI_OK;
}

dr_device_state dr_device_query_state(dr_device* device) {
  return device != nullptr ? device->state : DR_DEVICE_STATE_ERROR;
}

void dr_device_close(dr_device* device) {
  if (device == nullptr) return;
  // The pending replies hold a pointer to the device, so they are ended before it is freed.
  device->devices->dapi->env.EndOwned(device);
  delete device;
  --liveObjects;
}

}  // extern "C"

namespace vorn::dante {

// Replaces an earlier setting for the same operation instead of adding to it. The name must match
// the string that the function passes to Injected().
void FailNext(const char* operation, dapi_error error, int times) {
  std::lock_guard<std::mutex> guard(knobsMu);
  failures[operation] = Failure{error, times};
}

Observed Observe() {
  std::lock_guard<std::mutex> guard(knobsMu);
  Observed o = observed;
  // Counted apart from the other values, as an atomic, so it is filled in only when a copy is
  // made.
  o.liveObjects = liveObjects;
  return o;
}

// The count of live objects is kept: objects may still exist, and deleting them later would take a
// cleared count below zero.
void Reset() {
  std::lock_guard<std::mutex> guard(knobsMu);
  failures.clear();
  observed = Observed();
}

}  // namespace vorn::dante
