// The base COM interfaces: IUnknown, IDispatch and IClassFactory.
//
// An interface is an abstract struct whose first three methods are
// IUnknown's (positions 0-2) and, for dispatch interfaces, IDispatch's four
// next (positions 3-6). Objects die through their last Release, never by
// delete, so every interface declares a protected non-virtual destructor:
// this keeps the method table free of destructor slots and keeps
// -Wnon-virtual-dtor quiet. Interfaces derived elsewhere must do the same.
//
// Each interface carries its identifier as `static constexpr IID kIid`, which
// platform::ComObject uses to answer QueryInterface.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/wintypes.h"

using DISPID = LONG;
using LCID = DWORD;

// Automation values are not used across this system's interfaces; these
// types exist so that IDispatch has its usual shape.
struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
struct ITypeInfo;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  static constexpr IID kIid = IID_IUnknown;

  // On S_OK *object holds an AddRef'd interface pointer the caller releases;
  // on failure (E_NOINTERFACE, E_POINTER) *object is null.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Both return the new count, for diagnostics only.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  static constexpr IID kIid = IID_IDispatch;

  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPWSTR* names, UINT count, LCID locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIid = IID_IClassFactory;

  // Makes a new object and hands out its interface iid in *object (null on
  // failure). A server whose service cannot run answers a server error such
  // as CO_E_SERVER_EXEC_FAILURE.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};
