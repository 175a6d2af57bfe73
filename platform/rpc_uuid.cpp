/*
 * Creates UUIDs through platform::GenerateGuid, formats them as lowercase hyphenated text in a new
 * heap buffer, and frees that buffer. Text from UuidToStringW must be released with
 * RpcStringFreeW, which uses delete[].
 */
#include "platform/rpc_uuid.h"

#include <cstdio>
#include <new>

namespace {
// 32 hex digits plus 4 hyphens; the buffer adds one for the terminator.
constexpr int kUuidTextLength = 36;
}  // namespace

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  return platform::GenerateGuid(uuid) ? RPC_S_OK : RPC_S_UUID_NO_ADDRESS;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
  // *text is nulled before uuid is checked, so any failure past this point leaves the caller a
  // null string.
  if (text == nullptr) return RPC_S_INVALID_ARG;
  *text = nullptr;
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  auto* buffer = new (std::nothrow) wchar_t[kUuidTextLength + 1];
  if (buffer == nullptr) return RPC_S_OUT_OF_MEMORY;
  std::swprintf(buffer, kUuidTextLength + 1, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                uuid->Data1, unsigned{uuid->Data2}, unsigned{uuid->Data3}, unsigned{uuid->Data4[0]},
                unsigned{uuid->Data4[1]}, unsigned{uuid->Data4[2]}, unsigned{uuid->Data4[3]},
                unsigned{uuid->Data4[4]}, unsigned{uuid->Data4[5]}, unsigned{uuid->Data4[6]},
                unsigned{uuid->Data4[7]});
  *text = buffer;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
  if (text != nullptr) {
    delete[] * text;
    *text = nullptr;
  }
  return RPC_S_OK;
}
