/*
 * Stands in for WMI inside the test process by registering a class factory of its own for
 * CLSID_WbemLocator. Code that creates the locator is led through static fake objects, from
 * locator to services to enumerator to one class object, whose SMBiosData property gives the
 * answer the test chose. On the way the calls note their arguments in g_record for the test to
 * check. FakeWmi_Register must come first, since it fills the vtables and resets the record, and
 * FakeWmi_Revoke ends the registration.
 */
#define COBJMACROS
#include "tests/sysinfo/fake_wmi.h"

#include <objidl.h>
#include <oleauto.h>
#include <wbemcli.h>

// Every object: its vtable pointer first (the interface layout), then its reference count.
typedef struct FakeObject {
  const void* vtbl;
  // Only a tally: the objects are static, so reaching zero frees nothing.
  LONG refs;
} FakeObject;

static FakeWmiAnswer g_answer;
static FakeWmiRecord g_record;
// Zero means that no factory is registered.
static DWORD g_cookie;

// Declared ahead of the objects, which take their addresses. They stay zero, and the objects
// unusable, until FakeWmi_Register fills them.
static IClassFactoryVtbl g_factoryVtbl;
static IWbemLocatorVtbl g_locatorVtbl;
static IWbemServicesVtbl g_servicesVtbl;
static IClientSecurityVtbl g_securityVtbl;
static IEnumWbemClassObjectVtbl g_enumVtbl;
static IWbemClassObjectVtbl g_objectVtbl;

static FakeObject g_factory = {&g_factoryVtbl, 0};
static FakeObject g_locator = {&g_locatorVtbl, 0};
static FakeObject g_services = {&g_servicesVtbl, 0};
static FakeObject g_security = {&g_securityVtbl, 0};
static FakeObject g_enum = {&g_enumVtbl, 0};
static FakeObject g_object = {&g_objectVtbl, 0};

// Slots the probe never calls. Each gets a stub of its own that names the object and the slot
// and ends the test program at once: a stub cannot take every signature's arguments, and one
// that returned would leave a 32-bit (stdcall) caller's arguments on its stack and crash it
// later, far from the cause. A stub that never returns is right for both widths.
static const char* ObjectName(const void* self);

static HRESULT UnusedSlotCalled(const void* self, int slot) {
  char line[160];
  // The slot number counts from zero and includes IUnknown's three methods, so slot 3 is the first
  // one of the interface itself.
  wsprintfA(line, "fake_wmi: slot %d of %s was called, which the fake does not model\n", slot,
            ObjectName(self));
  DWORD written = 0;
  // Written straight to the handle, without buffering, since the process ends before any buffer
  // would be flushed.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, (DWORD)lstrlenA(line), &written, NULL);
  OutputDebugStringA(line);
  TerminateProcess(GetCurrentProcess(), 0xFA4E);
  return E_UNEXPECTED;  // not reached
}

// The caller passes no slot number, so each stub has its own built in. Only self is declared,
// which is enough to name the object.
#define UNUSED_SLOT(n) \
  static HRESULT STDMETHODCALLTYPE UnusedSlot##n(void* self) { return UnusedSlotCalled(self, n); }
// A list of definitions without semicolons, which clang-format would read as one statement with
// the typedef after it, and re-indent.
// clang-format off
UNUSED_SLOT(0) UNUSED_SLOT(1) UNUSED_SLOT(2) UNUSED_SLOT(3) UNUSED_SLOT(4) UNUSED_SLOT(5)
UNUSED_SLOT(6) UNUSED_SLOT(7) UNUSED_SLOT(8) UNUSED_SLOT(9) UNUSED_SLOT(10) UNUSED_SLOT(11)
UNUSED_SLOT(12) UNUSED_SLOT(13) UNUSED_SLOT(14) UNUSED_SLOT(15) UNUSED_SLOT(16) UNUSED_SLOT(17)
UNUSED_SLOT(18) UNUSED_SLOT(19) UNUSED_SLOT(20) UNUSED_SLOT(21) UNUSED_SLOT(22) UNUSED_SLOT(23)
UNUSED_SLOT(24) UNUSED_SLOT(25) UNUSED_SLOT(26) UNUSED_SLOT(27) UNUSED_SLOT(28) UNUSED_SLOT(29)
UNUSED_SLOT(30) UNUSED_SLOT(31)

typedef HRESULT(STDMETHODCALLTYPE* UnusedSlotFn)(void*);
// clang-format on
static const UnusedSlotFn kUnusedSlots[] = {
    UnusedSlot0,  UnusedSlot1,  UnusedSlot2,  UnusedSlot3,  UnusedSlot4,  UnusedSlot5,
    UnusedSlot6,  UnusedSlot7,  UnusedSlot8,  UnusedSlot9,  UnusedSlot10, UnusedSlot11,
    UnusedSlot12, UnusedSlot13, UnusedSlot14, UnusedSlot15, UnusedSlot16, UnusedSlot17,
    UnusedSlot18, UnusedSlot19, UnusedSlot20, UnusedSlot21, UnusedSlot22, UnusedSlot23,
    UnusedSlot24, UnusedSlot25, UnusedSlot26, UnusedSlot27, UnusedSlot28, UnusedSlot29,
    UnusedSlot30, UnusedSlot31};

// Fills every slot of a vtable with its unused-slot stub; false when the table has more slots
// than there are stubs.
static BOOL FillUnused(void* vtbl, size_t bytes) {
  // A vtable is nothing but function pointers, so it can be filled as an array. IClassFactory, for
  // example, has five methods: 40 bytes / 8 = 5 slots in a 64-bit build.
  UnusedSlotFn* slots = (UnusedSlotFn*)vtbl;
  const size_t count = bytes / sizeof(void*);
  // Checked before anything is written, so a table that is too large is left untouched.
  if (count > sizeof(kUnusedSlots) / sizeof(kUnusedSlots[0])) return FALSE;
  for (size_t i = 0; i < count; ++i) slots[i] = kUnusedSlots[i];
  return TRUE;
}

// Serves all the interfaces, because each object begins with the same FakeObject layout whatever
// its vtable.
static ULONG STDMETHODCALLTYPE AddRefAny(IUnknown* self) {
  return (ULONG)InterlockedIncrement(&((FakeObject*)self)->refs);
}
static ULONG STDMETHODCALLTYPE ReleaseAny(IUnknown* self) {
  return (ULONG)InterlockedDecrement(&((FakeObject*)self)->refs);
}

// Every pointer given out passes through here and carries a reference that the receiver must
// release, as COM requires. That is what makes FakeWmi_LiveReferences meaningful.
static HRESULT Hand(FakeObject* object, void** out) {
  AddRefAny((IUnknown*)object);
  *out = object;
  return S_OK;
}

static HRESULT QueryOwn(FakeObject* self, REFIID iid, const IID* own, void** out) {
  // An object answers for IUnknown and its own interface; for others the out pointer is nulled, as
  // COM demands of a failed query.
  if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, own)) return Hand(self, out);
  *out = NULL;
  return E_NOINTERFACE;
}

static HRESULT STDMETHODCALLTYPE FactoryQuery(IClassFactory* self, REFIID iid, void** out) {
  return QueryOwn((FakeObject*)self, iid, &IID_IClassFactory, out);
}
static HRESULT STDMETHODCALLTYPE FactoryCreate(IClassFactory* self, IUnknown* outer, REFIID iid,
                                               void** out) {
  (void)self;
  *out = NULL;
  // The static locator cannot become part of an outer object.
  if (outer != NULL) return CLASS_E_NOAGGREGATION;
  if (!IsEqualIID(iid, &IID_IWbemLocator) && !IsEqualIID(iid, &IID_IUnknown)) return E_NOINTERFACE;
  // Counts successful creations only. Each hands out the same locator, so two of them leave the
  // counter at 2 and, before any release, two references on one object.
  g_record.locatorsCreated++;
  return Hand(&g_locator, out);
}
static HRESULT STDMETHODCALLTYPE FactoryLock(IClassFactory* self, BOOL lock) {
  (void)self;
  (void)lock;
  // The factory lives as long as the program, so there is nothing to lock.
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE LocatorQuery(IWbemLocator* self, REFIID iid, void** out) {
  return QueryOwn((FakeObject*)self, iid, &IID_IWbemLocator, out);
}
static HRESULT STDMETHODCALLTYPE LocatorConnect(IWbemLocator* self, const BSTR resource,
                                                const BSTR user, const BSTR password,
                                                const BSTR locale, LONG flags, const BSTR authority,
                                                IWbemContext* context, IWbemServices** services) {
  (void)self;
  *services = NULL;
  // Recorded before the arguments are checked, so a test can see the namespace of a rejected call
  // too. At most 63 characters and the terminator are kept.
  if (resource != NULL) lstrcpynW(g_record.wmiNamespace, resource, 64);
  // Only a plain connection as the current user is accepted; any explicit credential, locale,
  // flag, authority or context fails the call.
  if (user || password || locale || flags || authority || context) return E_INVALIDARG;
  return Hand(&g_services, (void**)services);
}

static HRESULT STDMETHODCALLTYPE ServicesQuery(IWbemServices* self, REFIID iid, void** out) {
  // IClientSecurity has a vtable of its own and so needs a separate object, with a reference count
  // of its own.
  if (IsEqualIID(iid, &IID_IClientSecurity)) return Hand(&g_security, out);
  return QueryOwn((FakeObject*)self, iid, &IID_IWbemServices, out);
}
static HRESULT STDMETHODCALLTYPE ServicesEnum(IWbemServices* self, const BSTR filter, LONG flags,
                                              IWbemContext* context, IEnumWbemClassObject** out) {
  (void)self;
  *out = NULL;
  // As with the namespace, the class name is kept even when the call is then refused.
  if (filter != NULL) lstrcpynW(g_record.className, filter, 64);
  if (flags != 0 || context != NULL) return E_INVALIDARG;
  return Hand(&g_enum, (void**)out);
}

static HRESULT STDMETHODCALLTYPE SecurityQuery(IClientSecurity* self, REFIID iid, void** out) {
  return QueryOwn((FakeObject*)self, iid, &IID_IClientSecurity, out);
}
static HRESULT STDMETHODCALLTYPE SecuritySetBlanket(IClientSecurity* self, IUnknown* proxy,
                                                    DWORD authn, DWORD authz, OLECHAR* principal,
                                                    DWORD level, DWORD impersonation,
                                                    void* identity, DWORD capabilities) {
  (void)self;
  // The blanket has to be set on the services pointer itself, without a principal or identity.
  // Calls refused here are not counted in blanketSet.
  if (proxy != (IUnknown*)&g_services || principal != NULL || identity != NULL) return E_INVALIDARG;
  g_record.blanketSet++;
  // The values are stored without judgement; it is for the test to compare them with what it
  // expects.
  g_record.authnService = authn;
  g_record.authzService = authz;
  g_record.authnLevel = level;
  g_record.impLevel = impersonation;
  g_record.capabilities = capabilities;
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE EnumQuery(IEnumWbemClassObject* self, REFIID iid, void** out) {
  return QueryOwn((FakeObject*)self, iid, &IID_IEnumWbemClassObject, out);
}
// Both objects and returned are written without a null check, so the caller must supply them.
static HRESULT STDMETHODCALLTYPE EnumNext(IEnumWbemClassObject* self, LONG timeout, ULONG count,
                                          IWbemClassObject** objects, ULONG* returned) {
  (void)self;
  g_record.nextTimeout = timeout;
  g_record.nextCount = count;
  *returned = 0;
  // WBEM_S_FALSE means fewer objects than asked for. With no objects in the answer, a request for
  // 1 gives returned = 0 and this code.
  if (count == 0 || g_answer.objects == 0) return WBEM_S_FALSE;
  // No position is kept, so a further Next hands out the same object again.
  Hand(&g_object, (void**)&objects[0]);
  *returned = 1;
  // One object is all there is: a request for 1 is met in full, while a request for 5 gets
  // returned = 1 with WBEM_S_FALSE.
  return count == 1 ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
}

static HRESULT STDMETHODCALLTYPE ObjectQuery(IWbemClassObject* self, REFIID iid, void** out) {
  return QueryOwn((FakeObject*)self, iid, &IID_IWbemClassObject, out);
}
static HRESULT STDMETHODCALLTYPE ObjectGet(IWbemClassObject* self, LPCWSTR name, LONG flags,
                                           VARIANT* value, CIMTYPE* type, LONG* flavor) {
  (void)self;
  (void)flags;
  lstrcpynW(g_record.property, name, 64);
  // The reported type is fixed as a byte array, even when the test has the variant carry another
  // type. Callers may pass null for type and flavor.
  if (type) *type = CIM_UINT8 | CIM_FLAG_ARRAY;
  if (flavor) *flavor = 0;
  // Any other property fails before value is touched.
  if (lstrcmpW(name, L"SMBiosData") != 0) return WBEM_E_NOT_FOUND;
  VariantInit(value);
  if (g_answer.type == (VT_ARRAY | VT_UI1)) {
    // A new array for each call, since the caller owns the variant and frees the array with it. A
    // size of 0 gives a valid, empty array.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, g_answer.size);
    if (array == NULL) return E_OUTOFMEMORY;
    void* bytes = NULL;
    SafeArrayAccessData(array, &bytes);
    if (g_answer.size > 0) CopyMemory(bytes, g_answer.data, g_answer.size);
    // Access locks the array, and a locked array cannot be destroyed, so the caller's VariantClear
    // depends on this.
    SafeArrayUnaccessData(array);
    value->vt = VT_ARRAY | VT_UI1;
    value->parray = array;
  } else {
    // Sets the type tag alone and no payload, which suits types that have none, such as VT_NULL.
    value->vt = g_answer.type;
  }
  return WBEM_S_NO_ERROR;
}

// An interface pointer of the fake is the address of its object, so comparing addresses identifies
// it.
static const char* ObjectName(const void* self) {
  if (self == &g_factory) return "the class factory";
  if (self == &g_locator) return "IWbemLocator";
  if (self == &g_services) return "IWbemServices";
  if (self == &g_security) return "IClientSecurity";
  if (self == &g_enum) return "IEnumWbemClassObject";
  if (self == &g_object) return "IWbemClassObject";
  return "an unknown object";
}

// COM must already be initialized on the calling thread. Pair each success with FakeWmi_Revoke, as
// a second registration would overwrite the cookie of the first. Reference counts are not reset,
// so references left over from an earlier test still show.
HRESULT FakeWmi_Register(const FakeWmiAnswer* answer) {
  g_answer = *answer;
  ZeroMemory(&g_record, sizeof(g_record));
  // The stubs go in first and the modelled methods over them; the other way round the stubs would
  // replace the real ones.
  if (!FillUnused(&g_factoryVtbl, sizeof(g_factoryVtbl)) ||
      !FillUnused(&g_locatorVtbl, sizeof(g_locatorVtbl)) ||
      !FillUnused(&g_servicesVtbl, sizeof(g_servicesVtbl)) ||
      !FillUnused(&g_securityVtbl, sizeof(g_securityVtbl)) ||
      !FillUnused(&g_enumVtbl, sizeof(g_enumVtbl)) ||
      !FillUnused(&g_objectVtbl, sizeof(g_objectVtbl))) {
    return E_UNEXPECTED;
  }

  g_factoryVtbl.QueryInterface = FactoryQuery;
  // The cast changes only the type of self; calling convention and argument count are the same for
  // every interface.
  g_factoryVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IClassFactory*))AddRefAny;
  g_factoryVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IClassFactory*))ReleaseAny;
  g_factoryVtbl.CreateInstance = FactoryCreate;
  g_factoryVtbl.LockServer = FactoryLock;

  g_locatorVtbl.QueryInterface = LocatorQuery;
  g_locatorVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IWbemLocator*))AddRefAny;
  g_locatorVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IWbemLocator*))ReleaseAny;
  g_locatorVtbl.ConnectServer = LocatorConnect;

  g_servicesVtbl.QueryInterface = ServicesQuery;
  g_servicesVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IWbemServices*))AddRefAny;
  g_servicesVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IWbemServices*))ReleaseAny;
  g_servicesVtbl.CreateInstanceEnum = ServicesEnum;

  g_securityVtbl.QueryInterface = SecurityQuery;
  g_securityVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IClientSecurity*))AddRefAny;
  g_securityVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IClientSecurity*))ReleaseAny;
  g_securityVtbl.SetBlanket = SecuritySetBlanket;

  g_enumVtbl.QueryInterface = EnumQuery;
  g_enumVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IEnumWbemClassObject*))AddRefAny;
  g_enumVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IEnumWbemClassObject*))ReleaseAny;
  g_enumVtbl.Next = EnumNext;

  g_objectVtbl.QueryInterface = ObjectQuery;
  g_objectVtbl.AddRef = (ULONG(STDMETHODCALLTYPE*)(IWbemClassObject*))AddRefAny;
  g_objectVtbl.Release = (ULONG(STDMETHODCALLTYPE*)(IWbemClassObject*))ReleaseAny;
  g_objectVtbl.Get = ObjectGet;

  // REGCLS_MULTIPLEUSE lets one registration serve any number of creations. The in-process context
  // keeps the factory private to this program.
  return CoRegisterClassObject(&CLSID_WbemLocator, (IUnknown*)&g_factory, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &g_cookie);
}

void FakeWmi_Revoke(void) {
  // Clearing the cookie makes a second call do nothing. Revoke from the same apartment that
  // registered.
  if (g_cookie != 0) CoRevokeClassObject(g_cookie);
  g_cookie = 0;
}

// Points at the live record: later calls to the fake change it and the next FakeWmi_Register
// zeroes it, so copy what has to last.
const FakeWmiRecord* FakeWmi_Record(void) { return &g_record; }

LONG FakeWmi_LiveReferences(void) {
  // Zero once the code under test has released everything; an enumerator that was never released
  // gives 1. The factory is left out because COM itself holds references to it while it is
  // registered.
  return g_locator.refs + g_services.refs + g_security.refs + g_enum.refs + g_object.refs;
}
