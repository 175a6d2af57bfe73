// Loading shared objects and finding their exports, with the platform's
// names, over dlopen and dlsym. An HMODULE is the dlopen handle.
//
// Any thread may call. Failures set the thread's last error.
#pragma once

#include <cstdint>

#include "platform/lasterror.h"
#include "platform/wintypes.h"

struct ModuleHandle;  // opaque
using HMODULE = ModuleHandle*;
using HINSTANCE = HMODULE;
// An export's address; cast it to the export's real type before calling
// (ProcAs). A function type without parameters or result, so that the cast
// is the one compilers accept without warning.
using FARPROC = void (*)();

// Loads the shared object at path (wide text, converted to UTF-8), binding
// every symbol now. Each successful call needs its FreeLibrary. Null on
// failure, with ERROR_MOD_NOT_FOUND (ERROR_INVALID_PARAMETER for null path).
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
// Drops one load of module; FALSE with ERROR_INVALID_HANDLE for null or a
// handle the loader rejects.
BOOL FreeLibrary(HMODULE module);
// The export named name, or null with ERROR_PROC_NOT_FOUND
// (ERROR_INVALID_HANDLE for a null module). Lookup by ordinal is not
// supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null name: the process image (the program and what it loaded at start),
// whose exports GetProcAddress then finds. The program must export them to
// the dynamic symbol table (linked with -rdynamic or ENABLE_EXPORTS). A
// name: a module already loaded under that name, or null with
// ERROR_MOD_NOT_FOUND. The handle takes no load of its own; do not free it.
HMODULE GetModuleHandleA(LPCSTR name);
// Thread notifications do not exist here; returns TRUE.
BOOL DisableThreadLibraryCalls(HMODULE module);

// The export as its real type: a function pointer or a data pointer.
template <typename Target>
Target ProcAs(FARPROC proc) {
  return reinterpret_cast<Target>(proc);
}
