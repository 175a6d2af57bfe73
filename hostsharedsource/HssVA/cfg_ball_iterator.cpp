/*
 * Implements the iterator that walks a fixed list of names. Create takes the moved-in vector and
 * gives the caller the single initial reference. Next hands out one name per call under the lock,
 * and Reset rewinds to the first name. A process-wide atomic counts live iterators, and the object
 * deletes itself when Release brings its count to zero.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "hostsharedsource/HssVA/cfg_ball_imp.h"

namespace {
std::atomic<long> gLiveIterators{0};
}  // namespace

CfgBallImp::Iterator* CfgBallImp::Iterator::Create(std::vector<std::wstring>&& names) {
  return new (std::nothrow) Iterator(std::move(names));
}

CfgBallImp::Iterator::Iterator(std::vector<std::wstring>&& names) : names_(std::move(names)) {
  InitializeCriticalSection(&lock_);
  gLiveIterators.fetch_add(1);
}

CfgBallImp::Iterator::~Iterator() {
  DeleteCriticalSection(&lock_);
  gLiveIterators.fetch_sub(1);
}

long CfgBallImp::Iterator::LiveCount() { return gLiveIterators.load(); }

void CfgBallImp::Iterator::AddRef() { InterlockedIncrement(&references_); }

void CfgBallImp::Iterator::Release() {
  if (InterlockedDecrement(&references_) == 0) delete this;
}

void CfgBallImp::Iterator::Reset() {
  platform::CriticalSectionGuard guard(&lock_);
  position_ = 0;
}

bool CfgBallImp::Iterator::Next(wchar_t* buffer, std::size_t size) {
  platform::CriticalSectionGuard guard(&lock_);
  if (position_ >= names_.size()) return false;
  const std::wstring& name = names_[position_++];
  if (buffer != nullptr && size != 0) {
    // Copies at most size - 1 characters so the terminator always fits: "abcdef" with size 3 gives
    // "ab" and a zero. The position has already advanced, so a null buffer or a size of 0 still
    // skips a name.
    const std::size_t count = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(buffer, name.data(), count * sizeof(wchar_t));
    buffer[count] = 0;
  }
  return true;
}
