// The port-class stand-in: the COM base, adapter registration, ports and miniports, subdevices,
// interrupt sync, resource lists, registry keys, service groups and the kernel-streaming records
// the miniports describe themselves with. Our own declarations with the names driver code uses.
#pragma once

#include <platform/ks.h>
#include <platform/ntkernel.h>

// ---------------------------------------------------------------------------------------------
// COM base

typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
// COM results and kernel statuses are one type here, so the result of an interface call is tested
// like an NTSTATUS, where negative means failure.
typedef NTSTATUS HRESULT;

#define STDMETHODCALLTYPE
// The name and the argument list are separate pairs of parentheses: STDMETHOD(Connect)() PURE
// becomes virtual NTSTATUS Connect() = 0.
#define STDMETHOD(m) virtual NTSTATUS m
#define STDMETHOD_(t, m) virtual t m
#define STDMETHODIMP NTSTATUS
// The implementation forms leave out virtual, so a class that uses them adds override to have the
// compiler check the signature against the interface.
#define STDMETHODIMP_(t) t
#define PURE = 0

// A GUID is 4 + 2 + 2 + 8 = 16 bytes with no padding, so comparing raw memory compares the fields
// exactly.
inline bool IsEqualGUIDAligned(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualGUID IsEqualGUIDAligned
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUIDAligned(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUIDAligned(a, b); }

// There is no virtual destructor, so an object must never be deleted through an interface pointer;
// its life ends through Release. The order of the three methods fixes the slots that callers use.
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID iid, PVOID* object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* PUNKNOWN;

// The inner unknown of an aggregatable object: the same three slots as IUnknown.
struct INonDelegatingUnknown {
  // The names differ from those in IUnknown so that one class can inherit both and override them
  // separately: one set forwards to the outer unknown, the other works on the object itself.
  STDMETHOD(NonDelegatingQueryInterface)(REFIID iid, PVOID* object) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

// Reference count and outer unknown. Objects are created with new (pool, tag) and deleted by the
// last NonDelegatingRelease; the class-level operators keep them in pool.
//
// The object's own unknown is a small IUnknown member whose three calls go to the non-delegating
// ones: an object that is not aggregated uses it as its outer unknown, and a creator hands it out
// as the object's IUnknown. Every call through an IUnknown pointer thus reaches an IUnknown.
class CUnknown : public INonDelegatingUnknown {
 public:
  explicit CUnknown(PUNKNOWN outer);
  // Virtual because the last release deletes the object through its CUnknown part, and the
  // destructors of the derived class have to run too.
  virtual ~CUnknown();
  // Returns the stored pointer without adding a reference; a caller that keeps it must call AddRef
  // itself.
  PUNKNOWN GetOuterUnknown() { return m_pUnknownOuter; }
  // The non-delegating unknown as an IUnknown (what an aggregating outer keeps).
  PUNKNOWN GetInnerUnknown() { return &m_InnerUnknown; }
  // Counts references to this object alone. In an aggregate, AddRef on one of its interfaces goes
  // to the outer object, while the outer's hold on the inner one is counted here.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  // Being noexcept, a null result makes the new expression skip the constructor and yield null, so
  // creators must test the pointer before using it. Declaring operator new in the class also hides
  // the global forms for derived classes.
  static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);
  // The counterpart of new (pool, tag): the language calls it when a constructor throws after that
  // allocation. An ordinary delete uses the one-argument form.
  static void operator delete(void* p, POOL_TYPE, ULONG);

 protected:
  LONG m_lRefCount;
  // For an object that is not aggregated this points at m_InnerUnknown inside the same object.
  // Such an object must stay at its address, since a byte copy would still point into the old one.
  PUNKNOWN m_pUnknownOuter;

 private:
  // Holds no count of its own. It shares the lifetime of its owner, so a pointer to it is a
  // pointer to the whole object.
  class CInnerUnknown : public IUnknown {
   public:
    explicit CInnerUnknown(CUnknown* owner) : m_Owner(owner) {}
    // Goes to the non-delegating call and not to the outer unknown. In an aggregate the outer
    // object asks the inner one through this method, and delegating back would recurse without
    // end.
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return m_Owner->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Owner->NonDelegatingAddRef(); }
    // The owner may be deleted inside this call, and this member with it, so nothing of the object
    // is touched after the call returns.
    STDMETHODIMP_(ULONG) Release() override { return m_Owner->NonDelegatingRelease(); }

   private:
    // A plain back pointer without a reference; a counted one would keep the owner alive for good.
    CUnknown* m_Owner;
  };
  CInnerUnknown m_InnerUnknown;
};

// Forwards IUnknown to the outer unknown; the class implements NonDelegatingQueryInterface.
#define DECLARE_STD_UNKNOWN()                                                               \
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override; \
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {              \
    return this->GetOuterUnknown()->QueryInterface(iid, object);                            \
  }                                                                                         \
  STDMETHODIMP_(ULONG) AddRef() override { return this->GetOuterUnknown()->AddRef(); }      \
  STDMETHODIMP_(ULONG) Release() override { return this->GetOuterUnknown()->Release(); }

// Passes the outer unknown to the base and does nothing else. Members of Class without an
// initializer of their own are not set by this constructor, so Class has to set them before their
// first use.
#define DEFINE_STD_CONSTRUCTOR(Class) \
  Class(PUNKNOWN UnknownOuter) : CUnknown(UnknownOuter) {}

// An object's creator, as port-class and driver code pass them around.
typedef NTSTATUS (*PFNCREATEINSTANCE)(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outerUnknown, POOL_TYPE poolType);

// ---------------------------------------------------------------------------------------------
// Class and interface ids. Where the published value is not used by the driver's own code the
// stand-in gives its own; they only have to be distinct.

VORN_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// Many of these ids differ in a single field. CLSID_PortTopology and CLSID_PortWaveCyclic, for
// example, differ just in the low byte of the first one (32 against 2A), so a shortened comparison
// would mix them up.
VORN_GUID(CLSID_PortTopology, 0xB4C90A32, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(CLSID_PortWaveCyclic, 0xB4C90A2A, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(CLSID_PortWaveRT, 0xCC9BE57A, 0xEB9E, 0x42B4, 0x94, 0xFC, 0x0C, 0xAD, 0x3D, 0xBC, 0xE7, 0xFA);
VORN_GUID(CLSID_PortWavePci, 0xB4C90A54, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(CLSID_PortDMus, 0xB7902FE9, 0xFB0A, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(CLSID_MiniportDriverDMusUART, 0xD3F0CE1C, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(CLSID_MiniportDriverDMusUARTCapture, 0xD3F0CE1D, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(IID_IPort, 0xB4C90A25, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IMiniport, 0xB4C90A24, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IPortTopology, 0xB4C90A30, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IMiniportTopology, 0xB4C90A31, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IPortWaveCyclic, 0xB4C90A26, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IPortWaveRT, 0x339FF909, 0x68A9, 0x4310, 0xB0, 0x9B, 0x27, 0x4E, 0x96, 0xEE, 0x4C, 0xBD);
VORN_GUID(IID_IPortWavePci, 0xB4C90A50, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IPortDMus, 0xC096DF9C, 0xFB09, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(IID_IMiniportWaveRT, 0x0F9FC4D6, 0x6061, 0x4F3C, 0xB1, 0xFC, 0x07, 0x5E, 0x35, 0xF7, 0x96, 0x0A);
VORN_GUID(IID_IMiniportWavePci, 0xB4C90A52, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IMiniportDMus, 0xC096DF9D, 0xFB09, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
VORN_GUID(IID_IPortEvents, 0xA80F29C4, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
VORN_GUID(IID_IAdapterPowerManagement, 0x793417D0, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0);
VORN_GUID(IID_IPowerNotify, 0x3DD648B8, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
VORN_GUID(IID_IServiceSink, 0x22C6AC64, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
VORN_GUID(IID_IMiniportWaveRTStream, 0x000AC9AB, 0xFAAB, 0x4F3D, 0x94, 0x55, 0x6F, 0xF8, 0x30, 0x6A, 0x74, 0xA0);
VORN_GUID(IID_IMiniportWaveRTStreamNotification, 0x23759128, 0x96F1, 0x423B, 0xAB, 0x4D, 0x81, 0x63, 0x5B, 0xCF, 0x8C, 0xA1);
VORN_GUID(IID_IDrmAudioStream, 0x1915C967, 0x3299, 0x48CB, 0xA3, 0xE4, 0x69, 0xFD, 0x1D, 0x1B, 0x30, 0x6E);
VORN_GUID(IID_IMiniportAudioSignalProcessing, 0xB532678C, 0xBE50, 0x472D, 0x99, 0x73, 0x8A, 0x6F, 0x16, 0x59, 0x49, 0x89);
// The stand-in's own ids.
VORN_GUID(IID_IPortWaveRTStream, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x06);
// The ids with this prefix differ in the last byte alone. 01 to 08 are taken in this header, 10
// and 11 in dmusicks.h, so a new one needs another value.
VORN_GUID(IID_IServiceGroup, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x01);
VORN_GUID(IID_IResourceList, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x02);
VORN_GUID(IID_IRegistryKey, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x03);
VORN_GUID(IID_IInterruptSync, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x04);
VORN_GUID(IID_ISubdevice, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x05);
VORN_GUID(IID_IMiniportWavePciStream, 0xB4C90A53, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
VORN_GUID(IID_IPreFetchOffset, 0x7000F480, 0xED44, 0x4E8B, 0xB3, 0x8A, 0x41, 0x2F, 0x8D, 0x7A, 0x50, 0x4D);
VORN_GUID(IID_IPortWavePciStream, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x07);
VORN_GUID(IID_IDmaChannel, 0x56F0A801, 0x7C2D, 0x4E6B, 0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x00, 0x08);

// ---------------------------------------------------------------------------------------------
// Filter descriptions (what a miniport's GetDescription hands out)

struct _PCPROPERTY_REQUEST;
// The request is declared ahead of its definition because the two types refer to each other: an
// item holds a handler that takes a request, and a request points back to its item.
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(struct _PCPROPERTY_REQUEST* propertyRequest);

// The item flags are the KSPROPERTY_TYPE_ bits themselves, so they can be tested against a
// request's verb without translation. An item that answers both get and set ORs the two.
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT

// A property is identified by Set and Id together; the same Id in another set is a different
// property. Set is a pointer, so compare the GUIDs it leads to, not the addresses.
typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

// Methods and events share this one type, so the compiler will not notice a method table passed as
// an event table. Handler is untyped and has to be cast before it can be called.
typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PVOID Handler;
} PCMETHOD_ITEM, PCEVENT_ITEM, *PPCMETHOD_ITEM, *PPCEVENT_ITEM;

// Three groups of item size, count and array. The size is the stride in bytes: entry i lies at i *
// PropertyItemSize from the start of Properties, which lets a driver append fields of its own to
// its items.
typedef struct {
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const PCMETHOD_ITEM* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const PCEVENT_ITEM* Events;
  ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

typedef struct {
  ULONG MaxGlobalInstanceCount;
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  const PCAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;
// With 8-byte pointers: three counts take 12 bytes, padding 4, the table pointer 8, which leaves
// 88 for KSPIN_DESCRIPTOR. A change to that record in ks.h shows up here as a build error.
static_assert(sizeof(PCPIN_DESCRIPTOR) == 112, "PCPIN_DESCRIPTOR");

typedef struct {
  ULONG Flags;
  const PCAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;
// 4 bytes of flags, 4 of padding and three 8-byte pointers make 32. With 4-byte pointers the size
// would be 16, so this header builds for 64-bit targets alone.
static_assert(sizeof(PCNODE_DESCRIPTOR) == 32, "PCNODE_DESCRIPTOR");

// 0xFFFFFFFF cannot collide with a real node index. In a connection it says that the pin number
// beside it is a pin of the filter and not of a node.
#define PCFILTER_NODE ((ULONG)-1)

// Data flows from the From side to the To side. By the usual numbering, a filter with one node,
// input pin 0 and output pin 1 lists {PCFILTER_NODE, 0, 0, 1} and {0, 0, PCFILTER_NODE, 1}: a node
// takes data on its pin 1 and gives it on its pin 0.
typedef struct {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
} PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;

// Nodes are referred to by their position in Nodes, and pins by their position in Pins, so
// reordering either array also means renumbering Connections. GetDescription hands out a pointer
// to this record, so it and its tables must outlive the call.
typedef struct {
  ULONG Version;
  const PCAUTOMATION_TABLE* AutomationTable;
  // The stride of Pins in bytes, as NodeSize is for Nodes. Connections and Categories have no size
  // field and are plain arrays.
  ULONG PinSize;
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  // An array of GUID values, unlike Type and Name of a node, which each point to a single GUID.
  const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

typedef struct _PCPROPERTY_REQUEST {
  PUNKNOWN MajorTarget;  // the miniport
  PUNKNOWN MinorTarget;  // the stream, or none
  ULONG Node;            // ULONG(-1) for a filter property
  const PCPROPERTY_ITEM* PropertyItem;
  ULONG Verb;
  ULONG InstanceSize;
  PVOID Instance;
  // In and out by port-class convention: the caller gives the room at Value in bytes, and the
  // handler sets it to the bytes it returns. A length of 0 asks for the size needed.
  ULONG ValueSize;
  PVOID Value;
  PIRP Irp;
} PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

// ---------------------------------------------------------------------------------------------
// Interfaces

struct IResourceList : IUnknown {
  STDMETHOD_(ULONG, NumberOfEntries)() PURE;
  STDMETHOD_(ULONG, NumberOfEntriesOfType)(UCHAR type) PURE;
  // The index counts entries of the given type, not positions in the list. With memory, interrupt,
  // memory in the list, memory index 1 is the third entry and interrupt index 0 the second.
  STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindTranslatedEntry)(UCHAR type, ULONG index) PURE;
  STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindUntranslatedEntry)(UCHAR type, ULONG index) PURE;
  // The two descriptors describe the same resource, once as the system sees it and once as the bus
  // does. Adding them as a pair keeps one index valid for both lists.
  STDMETHOD(AddEntry)(PCM_PARTIAL_RESOURCE_DESCRIPTOR translated, PCM_PARTIAL_RESOURCE_DESCRIPTOR untranslated) PURE;
  STDMETHOD(AddEntryFromParent)(IResourceList* parent, UCHAR type, ULONG index) PURE;
  STDMETHOD_(PCM_RESOURCE_LIST, TranslatedList)() PURE;
  STDMETHOD_(PCM_RESOURCE_LIST, UntranslatedList)() PURE;

  // This and the two helpers below are plain inline functions, so they add no slots to the
  // interface and implementers do not supply them.
  ULONG NumberOfMemories() { return NumberOfEntriesOfType(CmResourceTypeMemory); }
  PCM_PARTIAL_RESOURCE_DESCRIPTOR FindTranslatedInterrupt(ULONG n) {
    return FindTranslatedEntry(CmResourceTypeInterrupt, n);
  }
  PCM_PARTIAL_RESOURCE_DESCRIPTOR FindTranslatedMemory(ULONG n) { return FindTranslatedEntry(CmResourceTypeMemory, n); }
};
typedef IResourceList* PRESOURCELIST;

struct IRegistryKey : IUnknown {
  STDMETHOD(QueryKey)(KEY_INFORMATION_CLASS cls, PVOID info, ULONG length, PULONG resultLength) PURE;
  STDMETHOD(EnumerateKey)(ULONG index, KEY_INFORMATION_CLASS cls, PVOID info, ULONG length, PULONG resultLength) PURE;
  STDMETHOD(QueryValueKey)(PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                           PULONG resultLength) PURE;
  STDMETHOD(EnumerateValueKey)(ULONG index, KEY_VALUE_INFORMATION_CLASS cls, PVOID info, ULONG length,
                               PULONG resultLength) PURE;
  // dataSize is in bytes. For a string value it includes the terminating null character: a text of
  // 4 characters is stored with 10 bytes.
  STDMETHOD(SetValueKey)(PUNICODE_STRING valueName, ULONG type, PVOID data, ULONG dataSize) PURE;
  // The query table is untyped, so the compiler cannot check what is passed. In the kernel's
  // convention a zeroed entry ends the table.
  STDMETHOD(QueryRegistryValues)(PVOID queryTable, PVOID context) PURE;
  // Opens the sub-key, creating it when missing.
  STDMETHOD(NewSubKey)(IRegistryKey** subKey, PUNKNOWN outerUnknown, ACCESS_MASK desiredAccess,
                       PUNICODE_STRING subKeyName, ULONG createOptions, PULONG disposition) PURE;
  STDMETHOD(DeleteKey)() PURE;
};
typedef IRegistryKey* PREGISTRYKEY;

// Passed as a plain ULONG to NewRegistryKey and PcNewRegistryKey, so the order is part of the
// contract: DriverRegistryKey is 2, for example.
typedef enum {
  GeneralRegistryKey,
  DeviceRegistryKey,
  DriverRegistryKey,
  HwProfileRegistryKey,
  DeviceInterfaceRegistryKey
} PCREGISTRY_KEY_TYPE;

struct IPort : IUnknown {
  // Takes the miniport as a bare IUnknown, so the port has to query it for the miniport interface
  // it works with. The port must be initialized before it is registered as a subdevice.
  STDMETHOD(Init)(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                  PRESOURCELIST resourceList) PURE;
  STDMETHOD(GetDeviceProperty)(DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength, PVOID propertyBuffer,
                               PULONG resultLength) PURE;
  STDMETHOD(NewRegistryKey)(PREGISTRYKEY* registryKey, PUNKNOWN outerUnknown, ULONG registryKeyType,
                            ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG createOptions,
                            PULONG disposition) PURE;
};
typedef IPort* PPORT;

struct IMiniport : IUnknown {
  STDMETHOD(GetDescription)(PPCFILTER_DESCRIPTOR* description) PURE;
  STDMETHOD(DataRangeIntersection)(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matchingDataRange,
                                   ULONG outputBufferLength, PVOID resultantFormat, PULONG resultantFormatLength) PURE;
};
typedef IMiniport* PMINIPORT;

struct IPortEvents : IUnknown {
  STDMETHOD_(void, AddEventToEventList)(PVOID eventEntry) PURE;
  // pinId means something when pinEvent is true, and nodeId when nodeEvent is true.
  STDMETHOD_(void, GenerateEventList)(GUID* set, ULONG eventId, BOOL pinEvent, ULONG pinId, BOOL nodeEvent,
                                      ULONG nodeId) PURE;
};
typedef IPortEvents* PPORTEVENTS;

// Adds no methods. The separate type lets a topology miniport's Init accept a topology port and
// refuse another kind at compile time.
struct IPortTopology : IPort {};
typedef IPortTopology* PPORTTOPOLOGY;

struct IMiniportTopology : IMiniport {
  // The port passes itself in. A miniport that keeps the pointer beyond this call adds a reference
  // and releases it when it goes away.
  STDMETHOD(Init)(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) PURE;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

// The streaming ports and the Init their miniports answer. A WavePci or DirectMusic miniport may
// hand back a service group, which the port keeps while the miniport is bound.
struct IServiceGroup;

struct IPortWaveRT : IPort {};
typedef IPortWaveRT* PPORTWAVERT;

// The DMA a device does, as a miniport describes it (the kernel's DMA adapter record).
typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, Width64Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;
typedef struct _DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  // Holds a place: with a 4-byte Version and one-byte flags it keeps Dma64BitAddresses at offset
  // 11 and BusNumber aligned at offset 12.
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;

// What the WaveRT port offers a stream for its cyclic buffer: pages for an MDL (contiguous, below
// the given limit) and their physical addresses.
struct IPortWaveRTStream : IUnknown {
  STDMETHOD_(PMDL, AllocatePagesForMdl)(PHYSICAL_ADDRESS highAddress, SIZE_T totalBytes) PURE;
  STDMETHOD_(PMDL, AllocateContiguousPagesForMdl)(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress,
                                                 SIZE_T totalBytes) PURE;
  // Pages are allocated first and mapped second, and taken down in reverse: UnmapAllocatedPages
  // with the address returned here, then FreePagesFromMdl. Freeing first would leave a mapping to
  // pages that are no longer owned.
  STDMETHOD_(PVOID, MapAllocatedPages)(PMDL mdl, MEMORY_CACHING_TYPE cacheType) PURE;
  STDMETHOD_(void, UnmapAllocatedPages)(PVOID baseAddress, PMDL mdl) PURE;
  STDMETHOD_(void, FreePagesFromMdl)(PMDL mdl) PURE;
  STDMETHOD_(ULONG, GetPhysicalPagesCount)(PMDL mdl) PURE;
  // The index runs from 0 to GetPhysicalPagesCount - 1. A buffer of 10000 bytes with 4096-byte
  // pages has three pages, indexes 0 to 2. Pages that are not contiguous have to be looked up one
  // by one.
  STDMETHOD_(PHYSICAL_ADDRESS, GetPhysicalPageAddress)(PMDL mdl, ULONG index) PURE;
};
typedef IPortWaveRTStream* PPORTWAVERTSTREAM;

struct IMiniportWaveRTStream : IUnknown {
  STDMETHOD(SetFormat)(PKSDATAFORMAT dataFormat) PURE;
  STDMETHOD(SetState)(KSSTATE state) PURE;
  STDMETHOD(GetPosition)(PKSAUDIO_POSITION position) PURE;
  // The size granted may differ from the size requested, so callers must go on with actualSize.
  // The audio data starts offsetFromFirstPage bytes into the first page of the MDL.
  STDMETHOD(AllocateAudioBuffer)(ULONG requestedSize, PMDL* audioBufferMdl, ULONG* actualSize,
                                 ULONG* offsetFromFirstPage, MEMORY_CACHING_TYPE* cacheType) PURE;
  STDMETHOD_(void, FreeAudioBuffer)(PMDL audioBufferMdl, ULONG bufferSize) PURE;
  STDMETHOD_(void, GetHWLatency)(PKSRTAUDIO_HWLATENCY latency) PURE;
  STDMETHOD(GetPositionRegister)(PKSRTAUDIO_HWREGISTER reg) PURE;
  STDMETHOD(GetClockRegister)(PKSRTAUDIO_HWREGISTER reg) PURE;
};
typedef IMiniportWaveRTStream* PMINIPORTWAVERTSTREAM;

struct IMiniportWaveRTStreamNotification : IMiniportWaveRTStream {
  // notificationCount is the number of signals per pass through the buffer. With 2 and a buffer of
  // 3840 bytes, one comes every 1920 bytes. What is allocated here goes back through
  // FreeBufferWithNotification, not FreeAudioBuffer.
  STDMETHOD(AllocateBufferWithNotification)(ULONG notificationCount, ULONG requestedSize, PMDL* audioBufferMdl,
                                            ULONG* actualSize, ULONG* offsetFromFirstPage,
                                            MEMORY_CACHING_TYPE* cacheType) PURE;
  STDMETHOD_(void, FreeBufferWithNotification)(PMDL audioBufferMdl, ULONG bufferSize) PURE;
  // The event is identified by its address, so the same pointer must go to
  // UnregisterNotificationEvent, and the event has to stay in memory until then.
  STDMETHOD(RegisterNotificationEvent)(PKEVENT notificationEvent) PURE;
  STDMETHOD(UnregisterNotificationEvent)(PKEVENT notificationEvent) PURE;
};
typedef IMiniportWaveRTStreamNotification* PMINIPORTWAVERTSTREAMNOTIFICATION;

struct IMiniportWaveRT : IMiniport {
  STDMETHOD(Init)(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVERT port) PURE;
  // The stream gets its buffer pages from portStream, so it holds a reference to it until the
  // buffer has been freed.
  STDMETHOD(NewStream)(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG pin, BOOLEAN capture,
                       PKSDATAFORMAT dataFormat) PURE;
  STDMETHOD(GetDeviceDescription)(PDEVICE_DESCRIPTION deviceDescription) PURE;
};
typedef IMiniportWaveRT* PMINIPORTWAVERT;

// The signal-processing modes a wave miniport's streaming pins support.
struct IMiniportAudioSignalProcessing : IUnknown {
  // The count is in GUIDs, not bytes, and goes both ways: callers first ask with no array to learn
  // the number, then again with room for that many.
  STDMETHOD(GetModes)(ULONG pin, GUID* signalProcessingModes, ULONG* numSignalProcessingModes) PURE;
};
typedef IMiniportAudioSignalProcessing* PMINIPORTAUDIOSIGNALPROCESSING;

typedef struct {
  BOOL CopyProtect;
  ULONG Reserved;
  BOOL DigitalOutputDisable;
} DRMRIGHTS, *PDRMRIGHTS;
typedef const DRMRIGHTS* PCDRMRIGHTS;

struct IDrmAudioStream : IUnknown {
  STDMETHOD(SetContentId)(ULONG contentId, PCDRMRIGHTS drmRights) PURE;
};
typedef IDrmAudioStream* PDRMAUDIOSTREAM;

// A bus-master DMA channel a WavePci port hands its miniport: it describes the DMA the device
// does (32-bit scatter/gather); a common buffer is optional and the cards use none.
struct IDmaChannel : IUnknown {
  STDMETHOD(AllocateBuffer)(ULONG bufferSize, PPHYSICAL_ADDRESS physicalAddressConstraint) PURE;
  STDMETHOD_(void, FreeBuffer)() PURE;
  STDMETHOD_(ULONG, TransferCount)() PURE;
  STDMETHOD_(ULONG, MaximumBufferSize)() PURE;
  STDMETHOD_(ULONG, AllocatedBufferSize)() PURE;
  STDMETHOD_(ULONG, BufferSize)() PURE;
  // Changes how much of the buffer is in use, which BufferSize reports, and not the allocation
  // itself, so the new size must not exceed AllocatedBufferSize.
  STDMETHOD_(void, SetBufferSize)(ULONG bufferSize) PURE;
  // The processor's address of the common buffer; PhysicalAddress gives the device's address of
  // the same memory. Neither means anything before AllocateBuffer has succeeded.
  STDMETHOD_(PVOID, SystemAddress)() PURE;
  STDMETHOD_(PHYSICAL_ADDRESS, PhysicalAddress)() PURE;
};
typedef IDmaChannel* PDMACHANNEL;

struct IPortWavePci : IPort {
  // The arguments carry the fields of the same names in DEVICE_DESCRIPTION, but in another order:
  // here the 64-bit flag comes before ignoreCount. As these are BOOLEANs in a row, swapped
  // arguments compile without a warning.
  STDMETHOD(NewMasterDmaChannel)(PDMACHANNEL* dmaChannel, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                                 PRESOURCELIST resourceList, BOOLEAN scatterGather, BOOLEAN dma32BitAddresses,
                                 BOOLEAN dma64BitAddresses, BOOLEAN ignoreCount, DMA_WIDTH dmaWidth,
                                 DMA_SPEED dmaSpeed, ULONG maximumLength, ULONG dmaPort) PURE;
  STDMETHOD_(void, Notify)(IServiceGroup* serviceGroup) PURE;
};
typedef IPortWavePci* PPORTWAVEPCI;

// What the WavePci port offers a stream: the client's data as mappings (physically contiguous
// pieces, each named by a tag the miniport picks), given back one by one once played or recorded.
// Flags of a mapping: none yet.
struct IPortWavePciStream : IUnknown {
  // A failure means that no data is waiting now. The stream then stops asking and tries again when
  // the port calls its MappingAvailable. The tag must be unique among the mappings still held, as
  // it is what names one later.
  STDMETHOD(GetMapping)(PVOID tag, PPHYSICAL_ADDRESS physicalAddress, PVOID* virtualAddress, PULONG byteCount,
                        PULONG flags) PURE;
  STDMETHOD(ReleaseMapping)(PVOID tag) PURE;
  STDMETHOD(TerminatePacket)() PURE;
};
typedef IPortWavePciStream* PPORTWAVEPCISTREAM;

// How far ahead of the play position the port keeps data (bytes).
struct IPreFetchOffset : IUnknown {
  STDMETHOD_(void, SetPreFetchOffset)(ULONG preFetchOffset) PURE;
};
typedef IPreFetchOffset* PPREFETCHOFFSET;

struct IMiniportWavePciStream : IUnknown {
  STDMETHOD(SetFormat)(PKSDATAFORMAT dataFormat) PURE;
  STDMETHOD(SetState)(KSSTATE state) PURE;
  // Bytes given back since the last stop.
  STDMETHOD(GetPosition)(PULONGLONG position) PURE;
  // A byte position in, the same in 100 ns units out.
  STDMETHOD(NormalizePhysicalPosition)(PLONGLONG physicalPosition) PURE;
  STDMETHOD(GetAllocatorFraming)(PKSALLOCATOR_FRAMING allocatorFraming) PURE;
  // The range runs from firstTag to lastTag in the order the mappings were obtained, not by the
  // value of the tags. mappingsRevoked tells the port how many the stream really gave up; after
  // that the device must no longer touch them.
  STDMETHOD(RevokeMappings)(PVOID firstTag, PVOID lastTag, PULONG mappingsRevoked) PURE;
  STDMETHOD_(void, MappingAvailable)() PURE;
  // Returns a status, while Service of the miniport itself returns nothing, so the two need
  // different signatures in an implementation.
  STDMETHOD(Service)() PURE;
};
typedef IMiniportWavePciStream* PMINIPORTWAVEPCISTREAM;

struct IMiniportWavePci : IMiniport {
  STDMETHOD(Init)(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVEPCI port,
                  IServiceGroup** serviceGroup) PURE;
  // stream, dmaChannel and serviceGroup are all outputs. By the COM rule each interface returned
  // carries a reference that the caller releases.
  STDMETHOD(NewStream)(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                       PPORTWAVEPCISTREAM portStream, ULONG pin, BOOLEAN capture, PKSDATAFORMAT dataFormat,
                       PDMACHANNEL* dmaChannel, IServiceGroup** serviceGroup) PURE;
  STDMETHOD_(void, Service)() PURE;
};
typedef IMiniportWavePci* PMINIPORTWAVEPCI;

struct IAdapterPowerManagement : IUnknown {
  STDMETHOD_(void, PowerChangeState)(POWER_STATE newState) PURE;
  // The question comes before the change and can be refused through the status. PowerChangeState
  // returns nothing, so an objection has to be raised here.
  STDMETHOD(QueryPowerChangeState)(POWER_STATE newStateQuery) PURE;
  STDMETHOD(QueryDeviceCapabilities)(PDEVICE_CAPABILITIES powerDeviceCaps) PURE;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

struct IPowerNotify : IUnknown {
  STDMETHOD_(void, PowerChangeNotify)(POWER_STATE powerState) PURE;
};
typedef IPowerNotify* PPOWERNOTIFY;

struct IInterruptSync;
// Runs at the interrupt's level, so it may neither wait nor touch paged memory. As a service
// routine it returns success when the interrupt was its own and a failure otherwise.
typedef NTSTATUS (*PINTERRUPTSYNCROUTINE)(IInterruptSync* interruptSync, PVOID dynamicContext);
// Normal calls the routines in order until one claims the interrupt, All calls each of them once,
// and Repeat goes round again until a full pass claims nothing. With two routines and the first
// claiming, Normal never reaches the second. Values start at 1, so a zeroed field is not a mode.
typedef enum { InterruptSyncModeNormal = 1, InterruptSyncModeAll, InterruptSyncModeRepeat } INTERRUPTSYNCMODE;

struct IInterruptSync : IUnknown {
  STDMETHOD(CallSynchronizedRoutine)(PINTERRUPTSYNCROUTINE routine, PVOID dynamicContext) PURE;
  STDMETHOD_(PKINTERRUPT, GetKInterrupt)() PURE;
  // Interrupts can arrive as soon as this succeeds, so service routines are registered and the
  // data they use is set up beforehand.
  STDMETHOD(Connect)() PURE;
  STDMETHOD_(void, Disconnect)() PURE;
  STDMETHOD(RegisterServiceRoutine)(PINTERRUPTSYNCROUTINE routine, PVOID dynamicContext, BOOLEAN first) PURE;
};
typedef IInterruptSync* PINTERRUPTSYNC;

struct IServiceSink : IUnknown {
  STDMETHOD_(void, RequestService)() PURE;
};
typedef IServiceSink* PSERVICESINK;

// A group is itself a sink: a request made to it is passed to its members, and one group can be a
// member of another.
struct IServiceGroup : IServiceSink {
  STDMETHOD(AddMember)(PSERVICESINK serviceSink) PURE;
  // A member has to be removed before it is destroyed, or the group would call into freed memory
  // at the next request.
  STDMETHOD_(void, RemoveMember)(PSERVICESINK serviceSink) PURE;
  // Prepares the group for delayed requests and so comes before the first RequestDelayedService.
  STDMETHOD_(void, SupportDelayedService)() PURE;
  // The parameter is unsigned, so a relative delay needs a cast: 10 ms is 100000 units, passed as
  // (ULONGLONG)-100000, which is 0xFFFFFFFFFFFE7960.
  STDMETHOD_(void, RequestDelayedService)(ULONGLONG delay) PURE;  // 100 ns units, negative = relative
  STDMETHOD_(void, CancelDelayedService)() PURE;
};
typedef IServiceGroup* PSERVICEGROUP;

// ---------------------------------------------------------------------------------------------
// Functions

typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);

// The front of the device extension that port-class keeps for itself: 64 * 8 = 512 bytes on a
// 64-bit system. An adapter's own data begins after it, so the extension size it asks for must
// include this amount.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPathName,
                                   PDRIVER_ADD_DEVICE addDevice);
// Called from the driver's add-device routine. startDevice runs later, once the device has its
// resources, and maxObjects limits how many subdevices can be registered.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject,
                            PCPFNSTARTDEVICE startDevice, ULONG maxObjects, ULONG deviceExtensionSize);
// A driver that replaces a dispatch routine passes the requests it does not handle to this
// function. The IRP may be completed by the time it returns, so the caller must not touch it
// afterwards.
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN unknown, PVOID deviceObject);
// Returns the general IPort. Methods of one kind of port, such as NewMasterDmaChannel, are reached
// by querying it for that port's interface.
NTSTATUS PcNewPort(PPORT* outPort, REFCLSID classId);
NTSTATUS PcNewMiniport(PMINIPORT* outMiniport, REFCLSID classId);
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT deviceObject, PWSTR name, PUNKNOWN unknown);
// Joins an output pin of one subdevice to an input pin of another. Both must already be
// registered, as the connection is recorded between their names.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT deviceObject, PUNKNOWN fromUnknown, ULONG fromPin,
                                      PUNKNOWN toUnknown, ULONG toPin);
// resourceIndex counts the interrupts in the resource list, so 0 means the first interrupt
// wherever it stands among the other entries.
NTSTATUS PcNewInterruptSync(PINTERRUPTSYNC* outInterruptSync, PUNKNOWN outerUnknown, PRESOURCELIST resourceList,
                            ULONG resourceIndex, INTERRUPTSYNCMODE mode);
NTSTATUS PcNewResourceList(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                           PCM_RESOURCE_LIST translatedResources, PCM_RESOURCE_LIST untranslatedResources);
// The sublist starts empty and is filled with AddEntryFromParent; maximumEntries sets its room, so
// it has to cover all that will be added.
NTSTATUS PcNewResourceSublist(PRESOURCELIST* outResourceList, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                              PRESOURCELIST parentList, ULONG maximumEntries);
// deviceObject: the adapter's device (for the device, driver and hardware-profile keys).
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* outRegistryKey, PUNKNOWN outerUnknown, ULONG registryKeyType,
                          ACCESS_MASK desiredAccess, PVOID deviceObject, PVOID subDevice,
                          POBJECT_ATTRIBUTES objectAttributes, ULONG createOptions, PULONG disposition);
NTSTATUS PcGetDeviceProperty(PVOID deviceObject, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* outServiceGroup, PUNKNOWN outerUnknown);
// With 0 the result is the current time itself, which serves as the starting mark: keep t =
// PcGetTimeInterval(0), then poll while PcGetTimeInterval(t) is below 100000 for a limit of 10 ms.
ULONGLONG PcGetTimeInterval(ULONGLONG since);  // 100 ns units since 'since' (an interrupt time)

// The DirectMusic port and what its miniports and streams see of it.
#include <platform/dmusicks.h>
