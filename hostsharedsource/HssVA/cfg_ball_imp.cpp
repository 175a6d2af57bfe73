/*
 * Implements the reference-counted configuration ball over one growable wide-character buffer
 * guarded by a critical section per object. Each operation takes the lock and asks cfgball::Lookup
 * for the offsets of the section, the key line and the value in the current text. It then reads
 * the buffer, or rewrites it through OpenGap, which moves the tail to replace a range. Writers
 * reserve capacity before the lookup, so the later splice cannot fail and a refused write leaves
 * the text as it was. Process-wide counters track live balls and can make text allocations fail on
 * demand for tests.
 */
#include "hostsharedsource/HssVA/cfg_ball_imp.h"

#include <atomic>
#include <cstring>
#include <new>

#include "hostsharedsource/HssVA/cfg_ball_number.h"
#include "hostsharedsource/HssVA/cfg_ball_utf8.h"

using cfgball::LookupMode;
using cfgball::LookupResult;

namespace {

// Beyond this a text is refused rather than attempted, so that no size
// computation can overflow and no allocator is asked for absurd sizes.
constexpr std::size_t kMaxTextCharacters = std::size_t{1} << 28;

std::atomic<long> gLiveBalls{0};
std::atomic<long> gAllocationsLeft{-1};  // negative: no injected failures

wchar_t* AllocateText(std::size_t characters) {
  if (characters > kMaxTextCharacters + CfgBallImp::kGrowth) return nullptr;
  long left = gAllocationsLeft.load();
  // Each allocation takes one from a positive budget with a retrying compare-exchange; after
  // FailTextAllocationsAfter(1), the first allocation succeeds and drops the budget to 0, and
  // every later one returns null.
  while (left > 0 && !gAllocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) return nullptr;
  return new (std::nothrow) wchar_t[characters];
}

std::wstring_view OrEmpty(const wchar_t* text) {
  return text == nullptr ? std::wstring_view() : std::wstring_view(text);
}

// Accepts the four widths with either sign, and 1 for a boolean only in its positive form; -1 is
// rejected.
bool IsValidType(int type) {
  switch (type) {
    case 64:
    case -64:
    case 32:
    case -32:
    case 16:
    case -16:
    case 8:
    case -8:
    case 1:
      return true;
    default:
      return false;
  }
}

// Stores value into out in the width of a valid type code.
void StoreInWidth(std::int64_t value, int type, void* out) {
  // The sign of the code is ignored here and only the low bytes are kept: -1 under code 16 or -16
  // stores 0xFFFF; memcpy writes through a pointer of any alignment.
  switch (type < 0 ? -type : type) {
    case 64:
      std::memcpy(out, &value, sizeof(std::int64_t));
      break;
    case 32: {
      auto low = static_cast<std::uint32_t>(value);
      std::memcpy(out, &low, sizeof low);
      break;
    }
    case 16: {
      auto low = static_cast<std::uint16_t>(value);
      std::memcpy(out, &low, sizeof low);
      break;
    }
    case 8: {
      auto low = static_cast<std::uint8_t>(value);
      std::memcpy(out, &low, sizeof low);
      break;
    }
    default: {
      std::uint8_t flag = value != 0 ? 1 : 0;
      std::memcpy(out, &flag, sizeof flag);
      break;
    }
  }
}

}  // namespace

void cfgball::testing::FailTextAllocationsAfter(long after) { gAllocationsLeft.store(after); }

CfgBall* CreateCfgBall() { return CfgBallImp::Create(); }

CfgBallImp* CfgBallImp::Create() {
  wchar_t* text = AllocateText(kGrowth);
  if (text == nullptr) return nullptr;
  auto* ball = new (std::nothrow) CfgBallImp(text, kGrowth);
  // The object never took ownership of the buffer, so it is freed here.
  if (ball == nullptr) delete[] text;
  return ball;
}

CfgBallImp::CfgBallImp(wchar_t* text, std::size_t capacity) : text_(text), capacity_(capacity) {
  InitializeCriticalSection(&lock_);
  gLiveBalls.fetch_add(1);
}

CfgBallImp::~CfgBallImp() {
  delete[] text_;
  DeleteCriticalSection(&lock_);
  gLiveBalls.fetch_sub(1);
}

long CfgBallImp::LiveCount() { return gLiveBalls.load(); }

void CfgBallImp::AddRef() { InterlockedIncrement(&references_); }

void CfgBallImp::Release() {
  // The decrement that reaches zero deletes the object, which frees the text and the critical
  // section.
  if (InterlockedDecrement(&references_) == 0) delete this;
}

std::size_t CfgBallImp::Capacity() {
  platform::CriticalSectionGuard guard(&lock_);
  return capacity_;
}

// Runs with the lock held. It grows to needed plus kGrowth so that a run of small writes does not
// reallocate each time, and copies only the first length_ characters; on failure the old buffer
// stays in place.
bool CfgBallImp::Reserve(std::size_t needed) {
  if (needed <= capacity_) return true;
  if (needed > kMaxTextCharacters) return false;
  wchar_t* grown = AllocateText(needed + kGrowth);
  if (grown == nullptr) return false;
  std::memcpy(grown, text_, length_ * sizeof(wchar_t));
  delete[] text_;
  text_ = grown;
  capacity_ = needed + kGrowth;
  return true;
}

// Replaces count characters at pos with room for size characters by moving the tail, and capacity
// must already hold the new length: length 10, pos 4, count 2, size 5 moves 4 characters from
// offset 6 to 9 and gives length 13; the caller fills the gap.
wchar_t* CfgBallImp::OpenGap(std::size_t pos, std::size_t count, std::size_t size) {
  const std::size_t tail = length_ - pos - count;
  std::memmove(text_ + pos + size, text_ + pos + count, tail * sizeof(wchar_t));
  length_ = length_ - count + size;
  return text_ + pos;
}

void CfgBallImp::Append(std::wstring_view piece) {
  piece.copy(OpenGap(length_, 0, piece.size()), piece.size());
}

void CfgBallImp::Clear() {
  platform::CriticalSectionGuard guard(&lock_);
  length_ = 0;
}

std::size_t CfgBallImp::GetText(wchar_t* buffer, std::size_t size) {
  if (buffer == nullptr) return 0;
  platform::CriticalSectionGuard guard(&lock_);
  // With size 0 the length is reported instead of copying anything.
  if (size == 0) return length_;
  const std::size_t count = size < length_ ? size : length_;
  std::memcpy(buffer, text_, count * sizeof(wchar_t));
  return count;
}

std::size_t CfgBallImp::GetTextUtf8(char* buffer, std::size_t size) {
  if (buffer == nullptr) return 0;
  platform::CriticalSectionGuard guard(&lock_);
  return cfgball::EncodeUtf8(View(), buffer, size);
}

bool CfgBallImp::SetText(const wchar_t* text, std::size_t length) {
  if (text == nullptr) return false;
  platform::CriticalSectionGuard guard(&lock_);
  // Reserve runs before the copy, so a refused growth leaves the text intact.
  if (!Reserve(length)) return false;
  std::memmove(text_, text, length * sizeof(wchar_t));
  length_ = length;
  return true;
}

bool CfgBallImp::SetTextUtf8(const char* text, std::size_t length) {
  platform::CriticalSectionGuard guard(&lock_);
  if (text == nullptr) {
    length_ = 0;
    return true;
  }
  if (length == kCfgBallUntilZero) length = std::strlen(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // The first pass only counts characters so the buffer can be reserved; the second decodes into
  // text_ and gives the new length.
  const std::size_t count = cfgball::DecodeUtf8(bytes, length, nullptr);
  if (!Reserve(count)) return false;
  length_ = cfgball::DecodeUtf8(bytes, length, text_);
  return true;
}

bool CfgBallImp::DeleteSection(const wchar_t* section) {
  if (section == nullptr) return false;
  platform::CriticalSectionGuard guard(&lock_);
  const LookupResult found = cfgball::Lookup(View(), LookupMode::kFind, section, {}, nullptr);
  if (!found.sectionFound) return false;
  std::size_t start = found.sectionStart;
  // The start is recomputed by StartOfTrailingBlankLines only when the section runs to the end of
  // the text; anywhere else the cut runs from the section's own start to its end.
  if (found.sectionEnd == length_) start = cfgball::StartOfTrailingBlankLines(View(), start);
  OpenGap(start, found.sectionEnd - start, 0);
  return true;
}

bool CfgBallImp::DeleteKey(const wchar_t* section, const wchar_t* key) {
  platform::CriticalSectionGuard guard(&lock_);
  const LookupResult found =
      cfgball::Lookup(View(), LookupMode::kFind, OrEmpty(section), OrEmpty(key), nullptr);
  if (!found.keyFound) return false;
  // Everything from the key's line start up to the next line's start is closed up.
  OpenGap(found.lineStart, found.lineNext - found.lineStart, 0);
  return true;
}

CfgBallIterator* CfgBallImp::Enumerate(LookupMode mode, std::wstring_view section) {
  std::vector<std::wstring> names;
  try {
    // The guard lives inside the try, so the lock is released before the iterator is built, and
    // also during unwinding when collecting names throws bad_alloc.
    platform::CriticalSectionGuard guard(&lock_);
    cfgball::Lookup(View(), mode, section, {}, &names);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return Iterator::Create(std::move(names));
}

CfgBallIterator* CfgBallImp::EnumSections() { return Enumerate(LookupMode::kCollectSections, {}); }

CfgBallIterator* CfgBallImp::EnumKeys(const wchar_t* section) {
  return Enumerate(LookupMode::kCollectKeys, OrEmpty(section));
}

bool CfgBallImp::GetString(const wchar_t* section, const wchar_t* key, wchar_t* buffer,
                           std::size_t size) {
  platform::CriticalSectionGuard guard(&lock_);
  const LookupResult found =
      cfgball::Lookup(View(), LookupMode::kFind, OrEmpty(section), OrEmpty(key), nullptr);
  if (!found.keyFound) return false;
  if (buffer != nullptr && size != 0) {
    std::size_t count = found.valueEnd - found.valueStart;
    // One place is kept for the terminator: size 4 and the value hello give hel.
    if (count > size - 1) count = size - 1;
    std::memcpy(buffer, text_ + found.valueStart, count * sizeof(wchar_t));
    buffer[count] = 0;
  }
  return true;
}

bool CfgBallImp::GetInteger(const wchar_t* section, const wchar_t* key, int type, void* out) {
  platform::CriticalSectionGuard guard(&lock_);
  const LookupResult found =
      cfgball::Lookup(View(), LookupMode::kFind, OrEmpty(section), OrEmpty(key), nullptr);
  if (!found.keyFound) return false;
  // Presence is checked before the type code, so a null out reports that the key exists even with
  // an invalid code.
  if (out == nullptr) return true;
  if (!IsValidType(type)) return false;
  const cfgball::ParsedNumber number =
      cfgball::ParseNumber(View().substr(found.valueStart, found.valueEnd - found.valueStart));
  // Narrow codes keep only the low bytes: 300 read with code 8 stores 44.
  StoreInWidth(number.value, type, out);
  return true;
}

// An existing key's line is overwritten in place; a missing section gets a header appended at the
// end, with the line after it; otherwise the line goes at InsertionPoint, or at the very end after
// an appended line end when InsertionPoint asks for one. Neither Append nor OpenGap grows the
// buffer, so ReserveForLine must already have run.
void CfgBallImp::StoreLine(const LookupResult& found, std::wstring_view section,
                           std::wstring_view key, std::wstring_view value, bool quoted) {
  const std::size_t lineLength = cfgball::KeyLineLength(key, value, quoted);
  std::size_t at = length_;
  std::size_t replaced = 0;
  if (found.keyFound) {
    at = found.lineStart;
    replaced = found.lineNext - found.lineStart;
  } else if (!found.sectionFound) {
    Append(L"\r\n[");
    Append(section);
    Append(L"]\r\n");
    at = length_;
  } else {
    bool appendLineEnd = false;
    at = cfgball::InsertionPoint(View(), found.sectionEnd, &appendLineEnd);
    if (appendLineEnd) {
      Append(L"\r\n");
      at = length_;
    }
  }
  cfgball::WriteKeyLine(OpenGap(at, replaced, lineLength), key, value, quoted);
}

// The 6 covers a new header's "\r\n[" and "]\r\n"; checking each size first keeps the sum from
// overflowing.
bool CfgBallImp::ReserveForLine(std::size_t lineLength, std::wstring_view sectionName) {
  // Room for the line and, should the section be new, its header line.
  return lineLength <= kMaxTextCharacters && sectionName.size() <= kMaxTextCharacters &&
         Reserve(length_ + lineLength + sectionName.size() + 6);
}

bool CfgBallImp::SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  const std::wstring_view sectionName = OrEmpty(section);
  const std::wstring_view trimmedKey = cfgball::TrimBlanks(OrEmpty(key));
  const std::wstring_view text = OrEmpty(value);
  // Validation needs no shared state, so it runs before the lock is taken.
  if (!cfgball::IsStorableKey(trimmedKey) || !cfgball::IsStorableSection(sectionName) ||
      !cfgball::IsStorableValue(text)) {
    return false;
  }
  const bool quoted = cfgball::NeedsQuotes(text);
  const std::size_t lineLength = cfgball::KeyLineLength(trimmedKey, text, quoted);

  platform::CriticalSectionGuard guard(&lock_);
  // Reserving before Lookup means a refusal changes nothing, and StoreLine cannot run out of room;
  // Lookup returns only offsets, so a reallocation does not stale them.
  if (!ReserveForLine(lineLength, sectionName)) {
    return false;
  }
  const LookupResult found =
      cfgball::Lookup(View(), LookupMode::kFind, sectionName, trimmedKey, nullptr);
  StoreLine(found, sectionName, trimmedKey, text, quoted);
  return true;
}

bool CfgBallImp::SetInteger(const wchar_t* section, const wchar_t* key, int type,
                            std::int64_t value) {
  const std::wstring_view sectionName = OrEmpty(section);
  const std::wstring_view trimmedKey = cfgball::TrimBlanks(OrEmpty(key));
  if (!cfgball::IsStorableKey(trimmedKey) || !cfgball::IsStorableSection(sectionName)) {
    return false;
  }
  // Sized for the widest number field, because the number is only formatted after the lookup.
  const std::size_t lineLength = trimmedKey.size() + 1 + cfgball::kNumberField + 2;

  platform::CriticalSectionGuard guard(&lock_);
  if (!ReserveForLine(lineLength, sectionName)) {
    return false;
  }
  const LookupResult found =
      cfgball::Lookup(View(), LookupMode::kFind, sectionName, trimmedKey, nullptr);

  unsigned style = 0;
  if (found.keyFound) {
    // The replaced value's style is kept without its negative flag, so the old sign does not carry
    // over into the new number.
    style = cfgball::ParseNumber(View().substr(found.valueStart, found.valueEnd - found.valueStart))
                .style &
            ~cfgball::kStyleNegative;
  }
  // Any negative code writes the value signed; an invalid code still writes, signed only when the
  // value is negative; a boolean collapses any non-zero value to 1.
  if (type < 0 || (!IsValidType(type) && value < 0)) style |= cfgball::kStyleSigned;
  if (type == kCfgBallBool) value = value != 0 ? 1 : 0;

  wchar_t field[cfgball::kNumberField];
  const std::size_t fieldLength = cfgball::FormatNumber(value, style, field);
  StoreLine(found, sectionName, trimmedKey, {field, fieldLength}, false);
  return true;
}
