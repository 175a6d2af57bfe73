// Helpers for implementing and holding COM objects.
//
// ComObject<Interface> implements IUnknown for a class that derives from it:
// the count starts at 1 (the creator's reference), the last Release deletes
// the object, and QueryInterface answers IUnknown and Interface::kIid. Derived
// classes keep their destructor protected or private so that nothing but
// Release destroys them. Every live ComObject is counted process-wide, so a
// test can assert that none is left alive.
//
// DispatchNotImplemented<Interface> answers IDispatch's four methods with
// E_NOTIMPL for interfaces that derive from IDispatch.
//
// ComPtr<T> holds one reference and releases it when it dies.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/unknown.h"

namespace platform {

// Number of ComObject instances alive in the process, from any thread.
long LiveComObjects();

namespace internal {
void CountComObject(int delta);
}  // namespace internal

// Counts its owner in LiveComObjects() while it lives. ComObject holds one;
// reference-counted classes that implement IUnknown by hand can hold one as
// a member so that leak checks see them too.
class ComObjectLifetime {
 public:
  ComObjectLifetime() { internal::CountComObject(+1); }
  ComObjectLifetime(const ComObjectLifetime&) : ComObjectLifetime() {}
  ComObjectLifetime& operator=(const ComObjectLifetime&) { return *this; }
  ~ComObjectLifetime() { internal::CountComObject(-1); }
};

template <typename Interface>
class ComObject : public Interface {
  static_assert(std::is_base_of_v<IUnknown, Interface>, "ComObject needs a COM interface");

 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IUnknown* found = FindInterface(iid);
    if (found == nullptr) return E_NOINTERFACE;
    found->AddRef();
    *object = found;
    return S_OK;
  }

  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

  // The interfaces this object hands out; override to add more. Returns a
  // pointer that QueryInterface AddRefs, or null.
  virtual IUnknown* FindInterface(REFIID iid) {
    if (iid == IID_IUnknown || iid == Interface::kIid) return static_cast<Interface*>(this);
    return nullptr;
  }

 private:
  std::atomic<ULONG> count_{1};
  ComObjectLifetime lifetime_;
};

template <typename Interface>
class DispatchNotImplemented : public Interface {
  static_assert(std::is_base_of_v<IDispatch, Interface>, "needs an IDispatch interface");

 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~DispatchNotImplemented() = default;
};

// Owns one reference to a COM interface. Not thread-safe itself; the object
// it points to may be shared.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds (such as the initial
  // reference of a new object).
  static ComPtr Adopt(T* pointer) {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Takes a new reference of its own.
  static ComPtr Share(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return Adopt(pointer);
  }
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  // Gives the reference to the caller.
  T* Detach() { return std::exchange(pointer_, nullptr); }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out-parameters: releases what is held and returns the slot to fill.
  T** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

 private:
  T* pointer_ = nullptr;
};

// Creates a T (count 1) and hands the reference to a ComPtr.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace platform
