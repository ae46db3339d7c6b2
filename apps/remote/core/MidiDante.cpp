/*
 * Finds MIDI converters on a Dante network and exchanges raw bytes with them over UDP, one receive
 * ring per open connection. The first request for the connection count loads the DNS-SD library,
 * browses for a second, resolves one device at a time and then opens one send and one listening
 * socket. Callbacks from the Dante API run inside Pump and fill the parallel arrays of names,
 * addresses and resolved flags, whose index is the connection number used afterwards. The extern
 * "C" functions answer the Dante API's DNS-SD calls through a process-wide table, so that table
 * has to be bound before the API starts. Service sorts arriving datagrams by sender address into
 * the rings, so serving one connection also feeds the others.
 */
#include "MidiDante.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <platform/dante.h>
#include <platform/dnssd.h>
#include <platform/win32/modules.h>
#include <platform/win32/winuser.h>

#include "RemoteClock.h"
#include "RemoteLog.h"

// ---- The DNS-SD functions the program exports for the Dante API, forwarding to the library ----

namespace {

// One pointer per exported function below. A null entry means unbound, and the matching export
// then answers with its failure value instead of jumping through null.
struct DnsSdCalls {
  DNSServiceBrowseProc browse;
  DNSServiceConstructFullNameProc constructFullName;
  DNSServiceCreateConnectionProc createConnection;
  DNSServiceProcessResultProc processResult;
  DNSServiceQueryRecordProc queryRecord;
  DNSServiceReconfirmRecordProc reconfirmRecord;
  DNSServiceRefDeallocateProc refDeallocate;
  DNSServiceRefSockFDProc refSockFD;
  DNSServiceResolveProc resolve;
  TXTRecordContainsKeyProc txtContainsKey;
  TXTRecordGetValuePtrProc txtGetValuePtr;
};
// Shared by the whole process, since the C exports receive no CMidiDante to look it up in.
DnsSdCalls bound = {};

// The eleven functions in the order they are bound, with where each goes.
struct Binding {
  // The name is both the symbol looked up and the caption shown when the lookup fails.
  const char* name;
  void** slot;
};
// The casts to void** drop the type check, so a name paired with the wrong slot would compile and
// then be called with the wrong signature. The order decides which missing function is reported,
// because binding stops at the first one.
const Binding kBindings[] = {
    {"DNSServiceBrowse", reinterpret_cast<void**>(&bound.browse)},
    {"DNSServiceConstructFullName", reinterpret_cast<void**>(&bound.constructFullName)},
    {"DNSServiceCreateConnection", reinterpret_cast<void**>(&bound.createConnection)},
    {"DNSServiceProcessResult", reinterpret_cast<void**>(&bound.processResult)},
    {"DNSServiceQueryRecord", reinterpret_cast<void**>(&bound.queryRecord)},
    {"DNSServiceReconfirmRecord", reinterpret_cast<void**>(&bound.reconfirmRecord)},
    {"DNSServiceRefDeallocate", reinterpret_cast<void**>(&bound.refDeallocate)},
    {"DNSServiceRefSockFD", reinterpret_cast<void**>(&bound.refSockFD)},
    {"DNSServiceResolve", reinterpret_cast<void**>(&bound.resolve)},
    {"TXTRecordContainsKey", reinterpret_cast<void**>(&bound.txtContainsKey)},
    {"TXTRecordGetValuePtr", reinterpret_cast<void**>(&bound.txtGetValuePtr)},
};

int SystemMessageBox(const char* text, const char* caption) { return MessageBoxA(nullptr, text, caption, MB_OK); }
// Replaceable through SetMessageBox, so a failure can be observed without a modal box.
int (*messageBox)(const char*, const char*) = &SystemMessageBox;
// Set by the first failed lookup. Later failures go to the log, so repeated discovery attempts do
// not raise a box each time.
std::atomic<bool> boxShown{false};

}  // namespace

extern "C" {

// C linkage keeps the exported name unmangled, which is what lets another library resolve it by
// its plain DNS-SD name. Unbound, it returns an error and leaves sdRef untouched.
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context) {
  if (bound.browse == nullptr) return kDNSServiceErr_Unknown;
  return bound.browse(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service, const char* regtype,
                                                const char* domain) {
  if (bound.constructFullName == nullptr) return kDNSServiceErr_Unknown;
  return bound.constructFullName(fullName, service, regtype, domain);
}

DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef) {
  if (bound.createConnection == nullptr) return kDNSServiceErr_Unknown;
  return bound.createConnection(sdRef);
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef) {
  if (bound.processResult == nullptr) return kDNSServiceErr_Unknown;
  return bound.processResult(sdRef);
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context) {
  if (bound.queryRecord == nullptr) return kDNSServiceErr_Unknown;
  return bound.queryRecord(sdRef, flags, interfaceIndex, fullname, rrtype, rrclass, callBack, context);
}

DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags flags, uint32_t interfaceIndex, const char* fullname,
                                              uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata) {
  if (bound.reconfirmRecord == nullptr) return kDNSServiceErr_Unknown;
  return bound.reconfirmRecord(flags, interfaceIndex, fullname, rrtype, rrclass, rdlen, rdata);
}

// There is no error to return here, so an unbound call does nothing.
void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  if (bound.refDeallocate != nullptr) bound.refDeallocate(sdRef);
}

// -1 is never a valid descriptor, so an unbound call cannot be mistaken for a socket.
dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef) {
  return bound.refSockFD != nullptr ? bound.refSockFD(sdRef) : -1;
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context) {
  if (bound.resolve == nullptr) return kDNSServiceErr_Unknown;
  return bound.resolve(sdRef, flags, interfaceIndex, name, regtype, domain, callBack, context);
}

// Unbound, the answer is 0, which reads as "key not present".
int TXTRecordContainsKey(uint16_t txtLen, const void* txtRecord, const char* key) {
  return bound.txtContainsKey != nullptr ? bound.txtContainsKey(txtLen, txtRecord, key) : 0;
}

// When unbound, the result is null and valueLen is not written, so the pointer has to be tested
// before the length is used.
const void* TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key, uint8_t* valueLen) {
  return bound.txtGetValuePtr != nullptr ? bound.txtGetValuePtr(txtLen, txtRecord, key, valueLen) : nullptr;
}

}  // extern "C"

// ---- The transport ----

void CMidiDante::SetMessageBox(int (*box)(const char*, const char*)) {
  messageBox = box != nullptr ? box : &SystemMessageBox;
}

// Arms the box again: the next failed lookup is shown rather than logged.
void CMidiDante::ResetShownBox() { boxShown = false; }

CMidiDante::CMidiDante() {
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
}

// Discover deletes the device list itself before it returns, so devices is normally null by now.
CMidiDante::~CMidiDante() {
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  CloseSockets();
  if (devices != nullptr) dr_devices_delete(devices);
  for (auto& ring : rings) ring.reset();
}

// Resetting both to -1 makes a second call harmless; otherwise it could close a descriptor number
// the system has since given to something else.
void CMidiDante::CloseSockets() {
  if (sendSocket >= 0) close(sendSocket);
  if (listenSocket >= 0) close(listenSocket);
  sendSocket = listenSocket = -1;
}

// Binds all or nothing: one missing symbol clears the whole table, so the exports never run half
// bound. The second library name is tried when the first cannot be loaded.
bool CMidiDante::LoadDnsSd() {
  HMODULE library = LoadLibraryA("dante_dnssd.dll");
  if (library == nullptr) library = LoadLibraryA("dnssd.dll");
  if (library == nullptr) return false;
  dnssdLibrary = library;  // never unloaded: the Dante API may hold its objects to the end
  bound = DnsSdCalls{};
  for (const Binding& b : kBindings) {
    FARPROC f = GetProcAddress(library, b.name);
    if (f == nullptr) {
      bound = DnsSdCalls{};
      // exchange returns the previous value while setting the flag, so even with two threads
      // failing at once just one of them shows the box.
      if (!boxShown.exchange(true)) {
        messageBox("GetProcAddress failed", b.name);
      } else {
        RemoteLog("CMidiDante: GetProcAddress failed: %s", b.name);
      }
      return false;
    }
    *b.slot = reinterpret_cast<void*>(f);
  }
  return true;
}

// Runs from within Pump while browsing. It records added devices alone; a device that vanishes
// during the browse keeps its entry and is dropped later if no address is found for it.
void CMidiDante::NodeChanged(db_browse* b, const db_node* node, int change) {
  auto* self = static_cast<CMidiDante*>(db_browse_get_context(b));
  if (self == nullptr || node == nullptr || node->type != DB_NODE_TYPE_DEVICE || change != DB_NODE_CHANGE_ADDED) return;
  if (self->nameCount >= kMaxNames) {
    RemoteLog("CMidiDante: more than %d devices; %s ignored", kMaxNames, node->name != nullptr ? node->name : "");
    return;
  }
  // snprintf cuts a long name to the slot and still terminates it.
  std::snprintf(self->names[self->nameCount], sizeof self->names[0], "%s", node->name != nullptr ? node->name : "");
  ++self->nameCount;
}

// Keeps the browser's own read set and socket bound in the members. Pump replaces them with the
// environment's sets on its next pass.
void CMidiDante::SocketsChanged(const db_browse* b) {
  auto* self = static_cast<CMidiDante*>(db_browse_get_context(b));
  if (self == nullptr) return;
  FD_ZERO(&self->readSet);
  FD_ZERO(&self->writeSet);
  FD_ZERO(&self->errorSet);
  dapi_sockets sockets;
  sockets.n = 0;
  FD_ZERO(&sockets.read_fds);
  FD_ZERO(&sockets.write_fds);
  FD_ZERO(&sockets.error_fds);
  db_browse_get_sockets(b, &sockets);
  self->highestSocket = sockets.n;
  self->readSet = sockets.read_fds;
}

// The result is stored under current, not looked up by device, so Discover must keep a single
// device open at a time and set current before opening it.
void CMidiDante::DeviceChanged(dr_device* device, uint32_t changes) {
  auto* self = static_cast<CMidiDante*>(dr_devices_get_context(dr_device_get_devices(device)));
  if (self == nullptr || self->current >= kMaxNames) return;
  if (changes & DR_DEVICE_CHANGE_STATE) dr_device_query_state(device);
  if (changes & DR_DEVICE_CHANGE_ADDRESSES) {
    dapi_ipv4_address found[2] = {};
    // On input this is the room in found, on output the number of addresses filled in.
    unsigned count = 2;
    if (dr_device_get_addresses(device, &count, found) == DAPI_OK && count >= 1) {
      // A zero host means the first interface has no address, so the second is taken if there is
      // one. With hosts 0 and X, X is stored.
      if (found[0].host != 0) {
        self->addresses[self->current] = found[0].host;
      } else if (count == 2) {
        self->addresses[self->current] = found[1].host;
      }
    }
    // Set even when no address was obtained, so Discover stops waiting; the entry then keeps
    // address 0 and is filtered out.
    self->resolved[self->current] = true;
  }
}

// One turn of the Dante event loop: ask for sockets and timeout, wait, then let the API process
// what is ready and run its callbacks. It needs a live environment, so it may be called only
// between dapi_new and dapi_delete.
void CMidiDante::Pump() {
  dapi_sockets sockets;
  sockets.n = 0;
  FD_ZERO(&sockets.read_fds);
  FD_ZERO(&sockets.write_fds);
  FD_ZERO(&sockets.error_fds);
  dapi_time timeout = {0, 1000};
  if (dapi_env_prepare(environment, &sockets, &timeout) != DAPI_OK) return;
  // Caps a single wait at one second, so the callers' own time limits are checked regularly.
  if (timeout.seconds >= 1) timeout = {1, 0};
  highestSocket = sockets.n;
  readSet = sockets.read_fds;
  writeSet = sockets.write_fds;
  errorSet = sockets.error_fds;
  if (highestSocket == 0) {
    // Nothing to wait on: let the time pass, whole milliseconds.
    long ms = timeout.seconds * 1000 + (timeout.microseconds + 999) / 1000;
    // The rounding above goes up: 1500 microseconds become 2 pauses, and a timeout of 1
    // microsecond still gives 1, so a short timeout does not turn into a busy loop.
    for (long i = 0; i < ms; ++i) RemoteClock().Pause();
  } else {
    timeval wait = {timeout.seconds, timeout.microseconds};
    // select overwrites the sets with the ready descriptors. After a timeout they are empty, and
    // processing still runs below so that timed work in the API gets its turn.
    int ready = select(highestSocket, &readSet, &writeSet, &errorSet, &wait);
    if (ready < 0) return;
    if (ready == 0) RemoteClock().WaitedSlice();
  }
  sockets.read_fds = readSet;
  sockets.write_fds = writeSet;
  sockets.error_fds = errorSet;
  dapi_env_process(environment, &sockets);
}

namespace {

// Widened to 64 bits before multiplying, so the seconds cannot overflow. 2 s and 500 microseconds
// give 2000500.
uint64_t Microseconds() {
  dapi_time now;
  dapi_time_now(&now);
  return static_cast<uint64_t>(now.seconds) * 1000000u + static_cast<uint64_t>(now.microseconds);
}

}  // namespace

// A non-zero count is cached and returned at once. Zero is not remembered, so each call after a
// fruitless search repeats it and blocks for the browse time again.
uint16_t CMidiDante::GetNumberOfConnections() {
  if (nameCount != 0) return nameCount;
  return Discover();
}

// Blocks for about a second of browsing plus up to about a second per device that stays silent:
// three silent devices take roughly four seconds.
uint16_t CMidiDante::Discover() {
  RemoteLogLine("CMidiDante::GetNumberOfConnections");
  if (!LoadDnsSd()) return 0;
  // The old listening socket has to go first, or the bind at the end would find the port in use.
  CloseSockets();
  nameCount = 0;
  current = 0;
  highestSocket = 0;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  std::memset(names, 0, sizeof names);
  std::memset(addresses, 0, sizeof addresses);
  std::memset(resolved, 0, sizeof resolved);
  std::memset(portFlags, 0, sizeof portFlags);
  std::memset(datagram, 0, sizeof datagram);
  // Connection numbers are about to be reassigned, so open rings are dropped rather than left to a
  // different device.
  for (auto& ring : rings) ring.reset();

  dapi_t* dapi = nullptr;
  if (dapi_error e = dapi_new(&dapi)) {
    RemoteLog("Error dapi_new %d", e);
    return 0;
  }
  environment = dapi_get_env(dapi);
  db_browse* b = nullptr;
  if (dapi_error e = db_browse_new(dapi_get_runtime(dapi), DB_BROWSE_TYPE_MEDIA_DEVICE | DB_BROWSE_TYPE_CONMON_DEVICE, &b)) {
    RemoteLog("Error db_browse_new %d", e);
    dapi_delete(dapi);
    return 0;
  }
  if (dapi_error e = db_browse_set_max_sockets(b, 18)) RemoteLog("Error db_browse_set_max_sockets %d", e);
  // Set before the browse starts, because the callbacks get back to this object through the
  // context.
  db_browse_set_context(b, this);
  db_browse_set_node_changed_callback(b, &CMidiDante::NodeChanged);
  db_browse_set_sockets_changed_callback(b, &CMidiDante::SocketsChanged);
  browse = b;
  if (dapi_error e = dr_devices_new_dapi(dapi, &devices)) {
    RemoteLog("Error dr_devices_new_dapi %d", e);
    devices = nullptr;
    // Released in reverse order of creation, the browser before the dapi object it was built on.
    db_browse_delete(b);
    dapi_delete(dapi);
    browse = nullptr;
    return 0;
  }
  dr_devices_set_context(devices, this);
  const uint8_t manufacturer[8] = {'V', 'o', 'r', 'n', 0, 0, 0, 0};
  // The filter takes eight bytes, so the shorter identifier is padded with zeros.
  db_browse_set_manufacturer_filter(b, manufacturer);
  db_browse_config config;
  db_browse_config_init_defaults(&config);
  // A failure here is only logged. The wait below still runs and normally ends with no names.
  if (dapi_error e = db_browse_start_config(b, &config)) RemoteLog("Error db_browse_start_config %d", e);
  uint64_t start = Microseconds();
  while (Microseconds() - start < 1000000u) Pump();

  for (uint16_t i = 0; i < nameCount; ++i) {
    // DeviceChanged writes to this index, so it must be set before the device is opened.
    current = i;
    dapi_device_name* name = dapi_device_name_new(names[i]);
    dr_device* device = nullptr;
    if (name != nullptr && dr_device_open_with_config(devices, name, &device) == DAPI_OK && device != nullptr) {
      dr_device_set_context(device, this);
      dr_device_set_changed_callback(device, &CMidiDante::DeviceChanged);
      uint64_t resolveStart = Microseconds();
      while (!resolved[i] && Microseconds() - resolveStart < 1000000u) Pump();
      // Closed before the next turn, so a late callback cannot store this device's address under
      // the next index.
      dr_device_close(device);
    }
    dapi_device_name_delete(name);
  }
  dr_devices_delete(devices);
  devices = nullptr;
  db_browse_delete(b);
  browse = nullptr;
  dapi_delete(dapi);
  environment = nullptr;

  // A name without an address is no connection: 0.0.0.0 would reach this host.
  uint16_t kept = 0;
  // Packs the usable entries to the front in place. With A, B, C and no address for B, C moves to
  // slot 1 and kept ends at 2. Since kept never exceeds i, no unread entry is overwritten.
  for (uint16_t i = 0; i < nameCount; ++i) {
    if (addresses[i] == 0) {
      RemoteLog("CMidiDante: %s has no address; left out", names[i]);
      continue;
    }
    if (kept != i) {
      std::memcpy(names[kept], names[i], sizeof names[0]);
      addresses[kept] = addresses[i];
      resolved[kept] = resolved[i];
    }
    ++kept;
  }
  // Clears what the packing left behind, such as the old copy of C in slot 2.
  for (uint16_t i = kept; i < kMaxNames; ++i) {
    names[i][0] = 0;
    addresses[i] = 0;
    resolved[i] = false;
  }
  nameCount = kept;
  if (nameCount == 0) {
    RemoteLogLine("CMidiDante::GetNumberOfConnections: No Connections Found!");
    return 0;
  }

  // Non-blocking, so a full send buffer makes Write fail instead of stalling its caller. The
  // listening socket stays blocking because Service asks select before it reads.
  sendSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sendSocket < 0) {
    RemoteLog("m_nSendSocket socket failed %d", errno);
    // A zero count makes Write refuse and lets the next GetNumberOfConnections search again; the
    // other socket failures do the same.
    nameCount = 0;
    return 0;
  }
  listenSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (listenSocket < 0) {
    RemoteLog("m_nListenSocket socket failed %d", errno);
    CloseSockets();
    nameCount = 0;
    return 0;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kListenPort);
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(listenSocket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    RemoteLog("bind failed %d", errno);
    CloseSockets();
    nameCount = 0;
    return 0;
  }
  return nameCount;
}

// The address is in network byte order, as the socket calls take it. 0 stands for an unknown
// connection.
uint32_t CMidiDante::GetAddress(uint16_t connection) const {
  return connection < nameCount ? addresses[connection] : 0;
}

bool CMidiDante::GetConnectionName(uint16_t connection, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return false;
  in_addr a{};
  a.s_addr = GetAddress(connection);
  char dotted[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  std::snprintf(text, capacity, "Dante (%s)", dotted);
  return true;
}

// Chooses the destination port for Write. Discover clears the flags, so set them after the
// connections have been counted.
bool CMidiDante::SetPortFlag(uint16_t connection, bool flag) {
  if (connection >= kMaxNames) return false;
  portFlags[connection] = flag;
  return true;
}

bool CMidiDante::IsOpen(uint16_t connection) { return connection < kMaxNames && rings[connection] != nullptr; }

// Opening again replaces the ring, and unread bytes in the old one are lost. No socket is
// involved: both are shared and belong to Discover.
bool CMidiDante::Open(uint16_t connection) {
  if (connection >= kMaxNames) return false;
  rings[connection] = std::make_unique<RxRingBuffer>();
  return rings[connection]->Allocate(kRingSize);
}

// Closing a connection that is not open also succeeds. Datagrams from its device are then received
// and discarded.
bool CMidiDante::Close(uint16_t connection) {
  if (connection < kMaxNames) rings[connection].reset();
  return true;
}

// Needs a successful discovery but no open ring, as a ring serves reception alone. A length of 0
// sends nothing and returns true.
bool CMidiDante::Write(uint16_t connection, const uint8_t* bytes, uint32_t length) {
  if (sendSocket < 0 || connection >= nameCount) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(portFlags[connection] ? kAlternativePort : kUnitPort);
  to.sin_addr.s_addr = addresses[connection];
  while (length > 0) {
    // UDP sends a datagram whole or fails, so the loop normally runs once.
    ssize_t n = sendto(sendSocket, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n <= 0) {
      RemoteLogLine("CMidiDante::Write sendto error");
      return false;
    }
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

// Takes at most one datagram from the network per call, whoever sent it, then hands out bytes
// buffered for the requested connection. Receive errors are logged and do not stop that delivery;
// no data shows as received being 0, not as a false result.
bool CMidiDante::Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  *received = 0;
  if (listenSocket >= 0) {
    std::memset(datagram, 0, sizeof datagram);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listenSocket, &ready);
    // Waits at most a millisecond, which bounds the delay when nothing arrives.
    timeval wait = {0, 1000};
    if (select(listenSocket + 1, &ready, nullptr, nullptr, &wait) > 0) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t k = recvfrom(listenSocket, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (k < 0) {
        RemoteLogLine("CMidiDante::Service recvfrom error");
      } else if (k > 0) {
        bool known = false;
        for (uint16_t c = 0; c < nameCount; ++c) {
          // Both sides are in network byte order, so they compare directly. The search goes on
          // after a match, so two entries sharing an address both get the bytes.
          if (addresses[c] != from.sin_addr.s_addr) continue;
          known = true;
          if (rings[c]) rings[c]->Write(datagram, static_cast<uint32_t>(k));
        }
        // A known sender whose ring is closed is dropped without a log line; this message is for
        // addresses outside the list.
        if (!known) {
          char text[INET_ADDRSTRLEN] = "";
          inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
          RemoteLog("CMidiDante::Service: a datagram from %s, which is no converter, dropped", text);
        }
      }
    }
  }
  if (connection >= kMaxNames || !rings[connection]) return true;
  // Never asks for more than is waiting or than fits: with 100 bytes waiting and room for 64, it
  // reads 64.
  uint32_t n = std::min(capacity, rings[connection]->Count());
  if (n != 0 && rings[connection]->Read(buffer, n)) *received = n;
  return true;
}
