// The machine's DNS-SD library: a shared object loaded at run time. Each operation is a reference
// with a pipe whose read end is its socket; results wait behind a readable byte and are handed to
// the operation's callback when the program processes the reference. Answers come from the
// machine's registrations at that moment.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <platform/dnssd.h>

// Answers browse, resolve and address questions from the registration files, in a single pass per
// operation. The starting calls only store the question and make the operation's socket readable;
// no callback runs until the program calls DNSServiceProcessResult, which reads the registrations,
// matches them and calls back on the caller's thread. A reference stays valid until
// DNSServiceRefDeallocate. The name and TXT functions keep no state and work only on memory the
// caller passes in.
#define VORN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum class Kind { Connection, Browse, Resolve, Query };

}  // namespace

// One operation behind a DNSServiceRef. The callback is stored untyped, so kind is what tells
// DNSServiceProcessResult which reply type to cast it back to; the two must be set together.
struct VornDnsServiceOp {
  Kind kind;
  int pipe[2] = {-1, -1};
  bool done = false;  // the answer was handed over: the socket stays quiet from now on
  std::string name, type, domain;
  uint16_t rrtype = 0;
  void* callback = nullptr;
  void* context = nullptr;
};

namespace {

using vorn::dnssd::Registration;

// Writes *out only on success, so the starting calls may touch *sdRef only after
// kDNSServiceErr_NoError. Each failure path closes and frees what was made before it.
DNSServiceErrorType NewOp(DNSServiceRef* out, Kind kind, void* callback, void* context) {
  if (out == nullptr) return kDNSServiceErr_BadParam;
  auto* op = new VornDnsServiceOp;
  op->kind = kind;
  op->callback = callback;
  op->context = context;
  // Non-blocking, because DNSServiceProcessResult reads until the pipe is empty and would
  // otherwise hang on the last read.
  if (pipe2(op->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete op;
    return kDNSServiceErr_Unknown;
  }
  // The byte makes the socket readable at once, since an answer can be given straight away. A bare
  // connection has nothing to report, so its socket never wakes a select.
  if (kind != Kind::Connection) {
    char b = 1;
    if (write(op->pipe[1], &b, 1) != 1) {
      close(op->pipe[0]);
      close(op->pipe[1]);
      delete op;
      return kDNSServiceErr_Unknown;
    }
  }
  *out = op;
  return kDNSServiceErr_NoError;
}

// Brings names written with and without the final dot to one form, so "_kest-ctl._udp" equals
// "_kest-ctl._udp."; an empty string stays empty.
std::string WithDot(std::string s) {
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

bool SameHost(const std::string& a, const std::string& b) { return WithDot(a) == WithDot(b); }

}  // namespace

VORN_EXPORT DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef) {
  return NewOp(sdRef, Kind::Connection, nullptr, nullptr);
}

VORN_EXPORT DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* regtype,
                                                 const char* domain, DNSServiceBrowseReply callBack, void* context) {
  if (regtype == nullptr || callBack == nullptr) return kDNSServiceErr_BadParam;
  DNSServiceErrorType e = NewOp(sdRef, Kind::Browse, reinterpret_cast<void*>(callBack), context);
  // A null or empty domain becomes "local.", which the callback later gets back as the reply
  // domain. Flags and interface index are not used.
  if (e == kDNSServiceErr_NoError) {
    (*sdRef)->type = regtype;
    (*sdRef)->domain = domain != nullptr && *domain != 0 ? domain : "local.";
  }
  return e;
}

VORN_EXPORT DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t, const char* name,
                                                  const char* regtype, const char* domain,
                                                  DNSServiceResolveReply callBack, void* context) {
  if (name == nullptr || regtype == nullptr || callBack == nullptr) return kDNSServiceErr_BadParam;
  DNSServiceErrorType e = NewOp(sdRef, Kind::Resolve, reinterpret_cast<void*>(callBack), context);
  // The instance name is kept unescaped, as a browse reports it, because it is compared directly
  // with the registration's name.
  if (e == kDNSServiceErr_NoError) {
    (*sdRef)->name = name;
    (*sdRef)->type = regtype;
    (*sdRef)->domain = domain != nullptr && *domain != 0 ? domain : "local.";
  }
  return e;
}

VORN_EXPORT DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags, uint32_t,
                                                      const char* fullname, uint16_t rrtype, uint16_t,
                                                      DNSServiceQueryRecordReply callBack, void* context) {
  if (fullname == nullptr || callBack == nullptr) return kDNSServiceErr_BadParam;
  DNSServiceErrorType e = NewOp(sdRef, Kind::Query, reinterpret_cast<void*>(callBack), context);
  // Here the name is a host name, as a resolve reports it, not a service's full name.
  if (e == kDNSServiceErr_NoError) {
    (*sdRef)->name = fullname;
    (*sdRef)->rrtype = rrtype;
  }
  return e;
}

VORN_EXPORT DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef op) {
  if (op == nullptr) return kDNSServiceErr_BadReference;
  char drain[16];
  // Empties the pipe first, so that select no longer reports this socket once the answer is out.
  while (read(op->pipe[0], drain, sizeof drain) > 0) {
  }
  // A second call on an answered operation succeeds without calling back, so registrations added
  // later are not reported; seeing them takes a new browse.
  if (op->done || op->kind == Kind::Connection) return kDNSServiceErr_NoError;
  op->done = true;
  std::vector<Registration> all = vorn::dnssd::Registrations();
  switch (op->kind) {
    case Kind::Browse: {
      std::vector<const Registration*> matching;
      for (const Registration& r : all)
        if (WithDot(r.type) == WithDot(op->type)) matching.push_back(&r);
      auto reply = reinterpret_cast<DNSServiceBrowseReply>(op->callback);
      // With no match the callback does not run at all, unlike resolve and query, which report
      // kDNSServiceErr_NoSuchName.
      for (size_t i = 0; i < matching.size(); ++i) {
        // MoreComing is set on all but the last result: three matches carry flags 3, 3 and 2, so
        // the program can tell when the batch ends.
        DNSServiceFlags flags = kDNSServiceFlagsAdd | (i + 1 < matching.size() ? kDNSServiceFlagsMoreComing : 0);
        reply(op, flags, 0, kDNSServiceErr_NoError, matching[i]->name.c_str(), WithDot(op->type).c_str(),
              op->domain.c_str(), op->context);
      }
      break;
    }
    case Kind::Resolve: {
      auto reply = reinterpret_cast<DNSServiceResolveReply>(op->callback);
      for (const Registration& r : all) {
        if (r.name != op->name || WithDot(r.type) != WithDot(op->type)) continue;
        char full[kDNSServiceMaxDomainName];
        DNSServiceConstructFullName(full, r.name.c_str(), r.type.c_str(), op->domain.c_str());
        std::vector<uint8_t> txt = vorn::dnssd::MakeTxtRecord(r.txt);
        // The port goes out in network byte order, as the DNS-SD callback expects: 5645 (0x160D)
        // arrives as 0x0D16 on a little-endian machine, and the receiver must apply ntohs. The
        // name and TXT pointers are valid only during the callback.
        reply(op, 0, 0, kDNSServiceErr_NoError, full, r.host.c_str(), htons(r.port), static_cast<uint16_t>(txt.size()),
              txt.data(), op->context);
        // Leaves at once, so the not-found reply below is reached only when no registration
        // matched.
        return kDNSServiceErr_NoError;
      }
      reply(op, 0, 0, kDNSServiceErr_NoSuchName, "", "", 0, 0, nullptr, op->context);
      break;
    }
    case Kind::Query: {
      auto reply = reinterpret_cast<DNSServiceQueryRecordReply>(op->callback);
      std::vector<in_addr> answers;
      for (const Registration& r : all) {
        if (!SameHost(r.host, op->name)) continue;
        for (const std::string& text : r.addresses) {
          in_addr a{};
          // Address texts that are not valid IPv4 are dropped here; if none is left, the query
          // ends as not found.
          if (inet_pton(AF_INET, text.c_str(), &a) == 1) answers.push_back(a);
        }
        // Only the first registration with this host name, in name order, supplies addresses;
        // others sharing the host are not merged in.
        break;
      }
      // Only A records exist here, so another record type gets the same not-found reply as an
      // unknown host.
      if (op->rrtype != kDNSServiceType_A || answers.empty()) {
        reply(op, 0, 0, kDNSServiceErr_NoSuchName, op->name.c_str(), op->rrtype, kDNSServiceClass_IN, 0, nullptr, 0,
              op->context);
        break;
      }
      for (size_t i = 0; i < answers.size(); ++i) {
        DNSServiceFlags flags = kDNSServiceFlagsAdd | (i + 1 < answers.size() ? kDNSServiceFlagsMoreComing : 0);
        // The record data is the four address bytes in network order, as inet_pton wrote them. It
        // points into a local vector, so a callback that wants to keep it must copy it.
        reply(op, flags, 0, kDNSServiceErr_NoError, op->name.c_str(), kDNSServiceType_A, kDNSServiceClass_IN, 4,
              &answers[i], 120, op->context);
      }
      break;
    }
    case Kind::Connection: break;
  }
  return kDNSServiceErr_NoError;
}

VORN_EXPORT void DNSServiceRefDeallocate(DNSServiceRef op) {
  if (op == nullptr) return;
  close(op->pipe[0]);
  close(op->pipe[1]);
  delete op;
}

// The descriptor still belongs to the operation: callers wait on it but must not close it, as
// deallocation does.
VORN_EXPORT dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef op) { return op != nullptr ? op->pipe[0] : -1; }

// Joins instance, type and domain: "Desk.1", "_kest-ctl._udp" and "local" give
// "Desk\.1._kest-ctl._udp.local.". The escape keeps a dot in the instance name from reading as a
// label separator.
VORN_EXPORT DNSServiceErrorType DNSServiceConstructFullName(char* fullName, const char* service, const char* regtype,
                                                            const char* domain) {
  if (fullName == nullptr || regtype == nullptr || domain == nullptr) return kDNSServiceErr_BadParam;
  std::string full;
  // Dots and backslashes inside the instance name are escaped.
  for (const char* p = service != nullptr ? service : ""; *p != 0; ++p) {
    if (*p == '.' || *p == '\\') full += '\\';
    full += *p;
  }
  // Without an instance name the result is just type and domain, with no leading dot.
  if (!full.empty()) full += '.';
  full += WithDot(regtype) + WithDot(domain);
  // The caller's buffer must hold kDNSServiceMaxDomainName bytes, so at most 1008 characters fit
  // beside the terminating zero. On an error the buffer is left untouched.
  if (full.size() >= static_cast<size_t>(kDNSServiceMaxDomainName)) return kDNSServiceErr_BadParam;
  std::memcpy(fullName, full.c_str(), full.size() + 1);
  return kDNSServiceErr_NoError;
}

VORN_EXPORT DNSServiceErrorType DNSServiceReconfirmRecord(DNSServiceFlags, uint32_t, const char* fullname, uint16_t,
                                                          uint16_t, uint16_t, const void*) {
  return fullname != nullptr ? kDNSServiceErr_NoError : kDNSServiceErr_BadParam;
}

namespace {

// The value of `key` in a TXT record: its entry, or null.
const uint8_t* FindEntry(uint16_t txtLen, const void* txtRecord, const char* key, uint8_t* entryLength) {
  if (txtRecord == nullptr || key == nullptr) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(txtRecord);
  const uint8_t* end = p + txtLen;
  size_t keyLength = std::strlen(key);
  while (p < end) {
    uint8_t n = *p;
    const uint8_t* entry = p + 1;
    // A length byte that runs past the record ends the search, so no read goes beyond txtLen.
    if (entry + n > end) return nullptr;
    // Keys match without regard to case and must end at '=' or at the entry's end, so "m" does not
    // match "mf=Kest".
    if (n >= keyLength && strncasecmp(reinterpret_cast<const char*>(entry), key, keyLength) == 0 &&
        (n == keyLength || entry[keyLength] == '=')) {
      *entryLength = n;
      return entry;
    }
    p = entry + n;
  }
  return nullptr;
}

}  // namespace

VORN_EXPORT int TXTRecordContainsKey(uint16_t txtLen, const void* txtRecord, const char* key) {
  uint8_t n;
  return FindEntry(txtLen, txtRecord, key, &n) != nullptr ? 1 : 0;
}

#ifndef VORN_DNSSD_WITHOUT_TXT_VALUE
VORN_EXPORT const void* TXTRecordGetValuePtr(uint16_t txtLen, const void* txtRecord, const char* key,
                                             uint8_t* valueLen) {
  uint8_t n;
  const uint8_t* entry = FindEntry(txtLen, txtRecord, key, &n);
  size_t keyLength = key != nullptr ? std::strlen(key) : 0;
  // "mf=" is different from a bare "mf": it yields a non-null pointer with length 0.
  if (entry == nullptr || n == keyLength) return nullptr;  // absent, or a key without a value
  // For "mf=Kest" the entry length is 7 and the key length 2, so the value has 7 - 2 - 1 = 4 bytes
  // and starts at offset 3. It is not zero-terminated.
  if (valueLen != nullptr) *valueLen = static_cast<uint8_t>(n - keyLength - 1);
  return entry + keyLength + 1;
}
#endif
