// DNS service discovery on this machine: our own declarations of the service-discovery calls a
// DNS-SD library exports (the published dns_sd call shapes: a reference per operation, its socket
// to wait on, results handed to callbacks while processing), and the machine's registrations
// they answer from.
//
// The library itself is a shared object (libvorn_dnssd.so) that a program loads at run time under
// a DLL name ("dnssd.dll", "dante_dnssd.dll") from the machine's C: tree and binds by name. It
// answers browse, resolve and address queries from the registrations under $VORN_ROOT/run/dnssd:
// one file per service instance, written by the simulated units (vornkest --dante).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

typedef struct VornDnsServiceOp* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;
typedef int dnssd_sock_t;

enum : DNSServiceFlags {
  kDNSServiceFlagsMoreComing = 0x1,
  kDNSServiceFlagsAdd = 0x2,
};

enum : DNSServiceErrorType {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_NoSuchName = -65538,
  kDNSServiceErr_BadParam = -65540,
  kDNSServiceErr_BadReference = -65541,
};

constexpr uint16_t kDNSServiceType_A = 1;
constexpr uint16_t kDNSServiceClass_IN = 1;
constexpr int kDNSServiceMaxDomainName = 1009;

typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                      const char* replyDomain, void* context);
typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                       uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context);
typedef void (*DNSServiceQueryRecordReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
                                           uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                           void* context);

// The eleven calls, as a program binds them by name.
typedef DNSServiceErrorType (*DNSServiceBrowseProc)(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                    uint32_t interfaceIndex, const char* regtype,
                                                    const char* domain, DNSServiceBrowseReply callBack,
                                                    void* context);
typedef DNSServiceErrorType (*DNSServiceConstructFullNameProc)(char* fullName, const char* service,
                                                               const char* regtype, const char* domain);
typedef DNSServiceErrorType (*DNSServiceCreateConnectionProc)(DNSServiceRef* sdRef);
typedef DNSServiceErrorType (*DNSServiceProcessResultProc)(DNSServiceRef sdRef);
typedef DNSServiceErrorType (*DNSServiceQueryRecordProc)(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                         uint32_t interfaceIndex, const char* fullname,
                                                         uint16_t rrtype, uint16_t rrclass,
                                                         DNSServiceQueryRecordReply callBack, void* context);
typedef DNSServiceErrorType (*DNSServiceReconfirmRecordProc)(DNSServiceFlags flags, uint32_t interfaceIndex,
                                                             const char* fullname, uint16_t rrtype,
                                                             uint16_t rrclass, uint16_t rdlen, const void* rdata);
typedef void (*DNSServiceRefDeallocateProc)(DNSServiceRef sdRef);
typedef dnssd_sock_t (*DNSServiceRefSockFDProc)(DNSServiceRef sdRef);
typedef DNSServiceErrorType (*DNSServiceResolveProc)(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                     uint32_t interfaceIndex, const char* name,
                                                     const char* regtype, const char* domain,
                                                     DNSServiceResolveReply callBack, void* context);
typedef int (*TXTRecordContainsKeyProc)(uint16_t txtLen, const void* txtRecord, const char* key);
typedef const void* (*TXTRecordGetValuePtrProc)(uint16_t txtLen, const void* txtRecord, const char* key,
                                                uint8_t* valueLen);

// The same calls by their names: what the library exports, and what a program that forwards to a
// loaded library exports in its turn.
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);
DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service, const char* regtype,
                                                const char* domain);
DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef);
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                          const char* fullname, uint16_t rrtype, uint16_t rrclass,
                                          DNSServiceQueryRecordReply callBack, void* context);
DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags flags, uint32_t interfaceIndex, const char* fullname,
                                              uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata);
void DNSServiceRefDeallocate(DNSServiceRef sdRef);
dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      const char* name, const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);
int TXTRecordContainsKey(uint16_t txtLen, const void* txtRecord, const char* key);
const void* TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key, uint8_t* valueLen);

}  // extern "C"

namespace vorn::dnssd {

// One registered service instance.
struct Registration {
  std::string name;                    // instance name, at most 63 bytes, no '/'
  std::string type = "_kest-ctl._udp";  // service type
  std::string host;                    // host name (default "<name>.local.")
  uint16_t port = 5645;
  std::vector<std::string> addresses;  // IPv4 texts the host name resolves to, in order
  std::vector<std::string> txt;        // "key=value" entries
};

// $VORN_ROOT/run/dnssd.
std::string RegistrationFolder();
// Writes (or replaces) the registration; false with *error for a bad name or an unwritable folder.
bool Register(const Registration& r, std::string* error);
void Unregister(const std::string& name);
// The registrations now, sorted by name; files that do not parse are left out.
std::vector<Registration> Registrations();

// TXT record bytes of "key=value" entries (each one length byte and at most 255 bytes).
std::vector<uint8_t> MakeTxtRecord(const std::vector<std::string>& entries);

}  // namespace vorn::dnssd
