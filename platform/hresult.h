// HRESULT codes and the helpers that test them. A negative HRESULT is a
// failure; S_FALSE is a success that says "nothing was done".
#pragma once

#include "platform/winerror.h"
#include "platform/wintypes.h"

namespace platform {
constexpr HRESULT MakeHresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
}  // namespace platform

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = platform::MakeHresult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = platform::MakeHresult(0x80004002u);
inline constexpr HRESULT E_POINTER = platform::MakeHresult(0x80004003u);
inline constexpr HRESULT E_ABORT = platform::MakeHresult(0x80004004u);
inline constexpr HRESULT E_FAIL = platform::MakeHresult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = platform::MakeHresult(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = platform::MakeHresult(0x80070005u);
inline constexpr HRESULT E_HANDLE = platform::MakeHresult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = platform::MakeHresult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = platform::MakeHresult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = platform::MakeHresult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = platform::MakeHresult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = platform::MakeHresult(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = platform::MakeHresult(0x800401F0u);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = platform::MakeHresult(0x80080005u);
inline constexpr HRESULT CO_E_SERVER_STOPPING = platform::MakeHresult(0x80080008u);
inline constexpr HRESULT RPC_E_SERVERFAULT = platform::MakeHresult(0x80010105u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = platform::MakeHresult(0x80010106u);
inline constexpr HRESULT RPC_E_DISCONNECTED = platform::MakeHresult(0x80010108u);
// The RPC status "server unavailable" (1722) as the HRESULT a COM call
// answers with when the server process cannot be reached.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = platform::MakeHresult(0x800706BAu);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Wraps a Win32 error code in the FACILITY_WIN32 HRESULT; zero and values
// that already are HRESULTs (negative as LONG) pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  const auto asHresult = static_cast<HRESULT>(error);
  return asHresult <= 0 ? asHresult : platform::MakeHresult((error & 0xFFFFu) | 0x80070000u);
}
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }
