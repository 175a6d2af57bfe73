#include "platform/module.h"

#include <dlfcn.h>

#include <string>

#include "platform/codepage.h"

namespace {

HMODULE ToModule(void* handle) { return static_cast<HMODULE>(handle); }
void* ToHandle(HMODULE module) { return static_cast<void*>(module); }

}  // namespace

HMODULE LoadLibraryA(LPCSTR path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToModule(handle);
}

HMODULE LoadLibraryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string utf8 = platform::WideToUtf8(path);
  return LoadLibraryA(utf8.c_str());
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr || dlclose(ToHandle(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Small values are ordinals on the platform; there are none here.
  if (reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(ToHandle(module), name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) {
    // The program's own handle stays valid for the life of the process, so
    // one load taken once is never given back.
    static void* const self = dlopen(nullptr, RTLD_NOW);
    return ToModule(self);
  }
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOLOAD still counts a load; give it back so the handle borrows,
  // as on the platform. The module stays loaded by whoever loaded it.
  dlclose(handle);
  return ToModule(handle);
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }
