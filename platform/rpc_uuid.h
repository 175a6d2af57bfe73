// The RPC runtime's UUID functions: creation and the 36-character
// lower-case text form. UUID is the same structure as GUID.
//
// Every function here may be called from any thread.
#pragma once

#include "platform/guid.h"

using UUID = GUID;
using RPC_STATUS = LONG;
using RPC_WSTR = wchar_t*;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// Makes a new random UUID into *uuid. Returns RPC_S_OK, RPC_S_INVALID_ARG for
// a null out, or RPC_S_UUID_NO_ADDRESS when no UUID could be made (then
// *uuid is the nil UUID).
RPC_STATUS UuidCreate(UUID* uuid);

// On RPC_S_OK, *text holds a new "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
// (lower case, terminated) that the caller frees with RpcStringFreeW. On
// failure *text is null (when text itself is not null).
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);

// Frees a string from UuidToStringW and sets *text to null. Null is fine.
RPC_STATUS RpcStringFreeW(RPC_WSTR* text);
