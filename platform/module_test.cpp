/*
 * Tests the module functions against the test program itself and against a shared object whose
 * path the build supplies. The program exports PlatformTestHostExport with default visibility so
 * it can be found through the process image handle. The failure test runs every failing call
 * first, resetting the last error before each one, and then checks all of the codes against one
 * table.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

// An export of the test program itself, found through the process image as
// the host's "CisbMs" is.
extern "C" __attribute__((visibility("default"))) int PlatformTestHostExport() { return 7; }

namespace {

using AddFunction = int (*)(int, int);

TEST(ModuleTest, ProcessImageExportsAreFound) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  // The process image handle is taken once and kept, so repeated calls return the same handle.
  EXPECT_EQ(GetModuleHandleA(nullptr), self);
  FARPROC proc = GetProcAddress(self, "PlatformTestHostExport");
  ASSERT_NE(proc, nullptr);
  // The export is cast back to its real type before calling.
  EXPECT_EQ(ProcAs<int (*)()>(proc)(), 7);

  SetLastError(ERROR_SUCCESS);
  // The last error is reset first, so the check proves this failed lookup set
  // ERROR_PROC_NOT_FOUND.
  EXPECT_EQ(GetProcAddress(self, "CisbMs"), nullptr);  // this program has none
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(ModuleTest, LoadsFindsAndFreesASharedObject) {
  const std::string utf8 = PLATFORM_TEST_MODULE;
  // Widening each byte works only because the path is ASCII.
  const std::wstring path(utf8.begin(), utf8.end());  // the build path is ASCII
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << utf8;
  EXPECT_EQ(DisableThreadLibraryCalls(module), TRUE);

  FARPROC add = GetProcAddress(module, "TestModuleAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(ProcAs<AddFunction>(add)(2, 3), 5);
  // A data export is reached the same way, cast to a data pointer.
  auto* value = ProcAs<int*>(GetProcAddress(module, "testModuleValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 42);

  // Loaded modules are found by name without taking a load.
  const std::string fileName = utf8.substr(utf8.find_last_of('/') + 1);
  // The handle found by file name is borrowed and is not freed; only the one load from
  // LoadLibraryW is given back below.
  EXPECT_NE(GetModuleHandleA(fileName.c_str()), nullptr);

  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(ModuleTest, FailuresSetTheLastError) {
  // Each call's error is read right after it, so a code left over from an earlier call cannot make
  // a case pass.
  SetLastError(ERROR_SUCCESS);
  const bool missingFile = LoadLibraryW(L"/nonexistent/libnothing.so") == nullptr;
  const DWORD missingFileError = GetLastError();
  SetLastError(ERROR_SUCCESS);
  const bool nullPath = LoadLibraryW(nullptr) == nullptr;
  const DWORD nullPathError = GetLastError();
  SetLastError(ERROR_SUCCESS);
  const bool notLoaded = GetModuleHandleA("libnot-loaded-here.so.9") == nullptr;
  const DWORD notLoadedError = GetLastError();
  SetLastError(ERROR_SUCCESS);
  const bool nullModule = GetProcAddress(nullptr, "TestModuleAdd") == nullptr;
  const DWORD nullModuleError = GetLastError();
  SetLastError(ERROR_SUCCESS);
  // 5 is at most 0xFFFF, so it counts as an ordinal and is rejected before any symbol lookup.
  const bool ordinal = GetProcAddress(GetModuleHandleA(nullptr),
                                      reinterpret_cast<LPCSTR>(std::uintptr_t{5})) == nullptr;
  const DWORD ordinalError = GetLastError();
  SetLastError(ERROR_SUCCESS);
  const bool freeNull = FreeLibrary(nullptr) == FALSE;
  const DWORD freeNullError = GetLastError();

  const struct {
    const char* what;
    bool failed;
    DWORD error;
    LONG expected;
  } cases[] = {
      {"missing file", missingFile, missingFileError, ERROR_MOD_NOT_FOUND},
      {"null path", nullPath, nullPathError, ERROR_INVALID_PARAMETER},
      {"module not loaded", notLoaded, notLoadedError, ERROR_MOD_NOT_FOUND},
      {"null module", nullModule, nullModuleError, ERROR_INVALID_HANDLE},
      {"ordinal", ordinal, ordinalError, ERROR_PROC_NOT_FOUND},
      {"free null", freeNull, freeNullError, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.failed);
    // The expected codes are stored as LONG and cast to DWORD to compare with GetLastError's
    // result.
    EXPECT_EQ(c.error, static_cast<DWORD>(c.expected));
  }
}

}  // namespace
