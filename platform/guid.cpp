/*
 * Creates GUIDs from libuuid and converts them to and from the 38-character braced text form, and
 * provides the CoCreateGuid and StringFromGUID2 entry points over those. Creation passes through a
 * process-wide counter that ScopedGuidFailure sets, so tests can make creation fail after a given
 * number of successes. GuidFromString parses into a local GUID and copies it out only when every
 * check passes.
 */
#include "platform/guid.h"

#include <uuid/uuid.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

namespace {

// -1: no failure injected; otherwise the successes left before failing.
std::atomic<int> guidSuccessesLeft{-1};

// Two braces, 32 hex digits and four dashes: 2 + 32 + 4 = 38 characters, without the terminator.
constexpr int kGuidTextLength = 38;

// Maps one hex digit of either case to 0 through 15; any other character gives -1.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(std::wstring_view text, size_t pos, int digits, std::uint32_t* value) {
  // Callers must ensure text has pos + digits characters; ReadHex itself does no bounds check.
  // Digits accumulate most significant first: "1A" gives 0x1, then (0x1 << 4) | 0xA = 0x1A.
  std::uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    result = (result << 4) | static_cast<std::uint32_t>(v);
  }
  *value = result;
  return true;
}

}  // namespace

namespace platform {

bool GenerateGuid(GUID* guid) {
  int left = guidSuccessesLeft.load();
  // A negative count means no injected failure, so the loop is skipped. A failed
  // compare_exchange_weak reloads left, so concurrent callers each use up exactly one remaining
  // success.
  while (left >= 0) {
    if (left == 0) {
      *guid = GUID_NULL;
      return false;
    }
    if (guidSuccessesLeft.compare_exchange_weak(left, left - 1)) break;
  }
  uuid_t bytes;
  uuid_generate(bytes);
  // libuuid's bytes are the big-endian wire form; the fields hold numbers.
  guid->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | bytes[3];
  // Bytes 4 and 5 form Data2 high byte first: 0x89, 0xAB gives 0x89AB.
  guid->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

ScopedGuidFailure::ScopedGuidFailure(int succeedFirst) {
  // A negative count is treated as zero, so the next creation fails at once.
  guidSuccessesLeft.store(succeedFirst < 0 ? 0 : succeedFirst);
}

// Restores -1, turning injection off for every thread.
ScopedGuidFailure::~ScopedGuidFailure() { guidSuccessesLeft.store(-1); }

std::wstring GuidToString(REFGUID guid) {
  wchar_t buffer[kGuidTextLength + 1];
  // The buffer holds 38 characters plus the terminator swprintf writes; the fields print in
  // upper-case hex, zero-padded to their width.
  std::swprintf(buffer, kGuidTextLength + 1, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, unsigned{guid.Data2}, unsigned{guid.Data3}, unsigned{guid.Data4[0]},
                unsigned{guid.Data4[1]}, unsigned{guid.Data4[2]}, unsigned{guid.Data4[3]},
                unsigned{guid.Data4[4]}, unsigned{guid.Data4[5]}, unsigned{guid.Data4[6]},
                unsigned{guid.Data4[7]});
  return std::wstring(buffer, kGuidTextLength);
}

bool GuidFromString(std::wstring_view text, GUID* guid) {
  // The guid pointer, the length, the braces and the dashes at 9, 14, 19 and 24 are all checked
  // first, which also guarantees every ReadHex below stays inside text.
  if (guid == nullptr || text.size() != kGuidTextLength || text.front() != L'{' ||
      text.back() != L'}' || text[9] != L'-' || text[14] != L'-' || text[19] != L'-' ||
      text[24] != L'-') {
    return false;
  }
  // The result is built in a local, so a failure partway through leaves *guid unchanged.
  GUID parsed{};
  std::uint32_t value = 0;
  if (!ReadHex(text, 1, 8, &value)) return false;
  parsed.Data1 = value;
  if (!ReadHex(text, 10, 4, &value)) return false;
  parsed.Data2 = static_cast<std::uint16_t>(value);
  if (!ReadHex(text, 15, 4, &value)) return false;
  parsed.Data3 = static_cast<std::uint16_t>(value);
  // The first two bytes sit at 20 and 22, before the dash at 24; the remaining six are packed from
  // 25 to 35.
  static constexpr size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePositions[i], 2, &value)) return false;
    parsed.Data4[i] = static_cast<std::uint8_t>(value);
  }
  *guid = parsed;
  return true;
}

}  // namespace platform

HRESULT CoCreateGuid(GUID* guid) {
  // A null out-parameter is rejected before generation, so it does not use up an injected success.
  if (guid == nullptr) return E_POINTER;
  return platform::GenerateGuid(guid) ? S_OK : E_FAIL;
}

int StringFromGUID2(REFGUID guid, LPWSTR buffer, int cchMax) {
  // A buffer below 39 characters gets nothing written, not even a terminator.
  if (buffer == nullptr || cchMax < kGuidTextLength + 1) return 0;
  const std::wstring text = platform::GuidToString(guid);
  // Copies the 38 characters and the string's terminator, 39 in all.
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return kGuidTextLength + 1;
}
