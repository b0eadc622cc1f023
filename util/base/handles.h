// Small RAII owners for Win32 handles, COM interfaces, BSTRs and VARIANTs.
// Every owner closes what it holds when it goes out of scope, so "every handle closed on every
// way out" holds by construction. None of them throws.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace tw {

// One template, one alias per handle kind. Traits give the "none" value and the closing call.
template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;
  UniqueHandle() : h_(Traits::None()) {}
  explicit UniqueHandle(Type h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) {
    if (this != &o) reset(o.release());
    return *this;
  }

  Type get() const { return h_; }
  bool valid() const { return h_ != Traits::None(); }
  explicit operator bool() const { return valid(); }
  // Closes what is held (if anything) and takes h.
  void reset(Type h = Traits::None()) {
    if (valid()) Traits::Close(h_);
    h_ = h;
  }
  Type release() {
    Type h = h_;
    h_ = Traits::None();
    return h;
  }
  // For out-parameters: closes what is held and hands out the slot.
  Type* put() {
    reset();
    return &h_;
  }

 private:
  Type h_;
};

struct KernelHandleTraits {  // CreateThread, OpenProcess, OpenProcessToken ...: none is NULL
  using Type = HANDLE;
  static Type None() { return nullptr; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct FileHandleTraits {  // CreateFileW: none is INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct FindHandleTraits {  // FindFirstFileW
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};
struct VolumeFindTraits {  // FindFirstVolumeW
  using Type = HANDLE;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindVolumeClose(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type None() { return nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
struct ServiceHandleTraits {  // OpenSCManagerW, OpenServiceW
  using Type = SC_HANDLE;
  static Type None() { return nullptr; }
  static void Close(Type h) { ::CloseServiceHandle(h); }
};
struct HeapMemTraits {  // HeapAlloc(GetProcessHeap(), ...)
  using Type = void*;
  static Type None() { return nullptr; }
  static void Close(Type p) { ::HeapFree(::GetProcessHeap(), 0, p); }
};
struct SidTraits {  // AllocateAndInitializeSid
  using Type = PSID;
  static Type None() { return nullptr; }
  static void Close(Type p) { ::FreeSid(p); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueVolumeFind = UniqueHandle<VolumeFindTraits>;
using UniqueKey = UniqueHandle<RegKeyTraits>;
using UniqueService = UniqueHandle<ServiceHandleTraits>;
using UniqueHeapMem = UniqueHandle<HeapMemTraits>;
using UniqueSid = UniqueHandle<SidTraits>;

// Makes the heap block that block holds (room units of unit bytes, count of them used) hold
// wanted more units, moving it where it must grow; false, the block as it was, when out of
// memory.
inline bool GrowHeapBlock(UniqueHeapMem& block, int* room, int count, SIZE_T unit, int wanted = 1) {
  if (count + wanted <= *room) return true;
  const int grownRoom = (*room + wanted) * 2;
  void* grown = block ? ::HeapReAlloc(::GetProcessHeap(), 0, block.get(), grownRoom * unit)
                      : ::HeapAlloc(::GetProcessHeap(), 0, grownRoom * unit);
  if (grown == nullptr) return false;
  block.release();
  block.reset(grown);
  *room = grownRoom;
  return true;
}

// Owns one reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() : p_(nullptr) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the interface now (if held).
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_;
};

// Owns one BSTR made for a call; null when SysAllocString failed.
class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : b_(::SysAllocString(s)) {}
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// Owns one VARIANT; cleared on destruction.
class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  // A VT_BSTR variant holding a copy of s.
  explicit Variant(const wchar_t* s) {
    ::VariantInit(&v_);
    v_.bstrVal = ::SysAllocString(s);
    if (v_.bstrVal) v_.vt = VT_BSTR;
  }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT& get() { return v_; }
  VARIANT* addr() { return &v_; }

 private:
  VARIANT v_;
};

}  // namespace tw
