// The configuration ball's implementation: the text in one growable buffer of
// wide characters under a re-entrant lock, and the iterator over a snapshot
// of names. Objects are made by CreateCfgBall and destroyed only by their
// last Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsharedsource/HssVA/cfg_ball.h"
#include "hostsharedsource/HssVA/cfg_ball_text.h"
#include "platform/sync.h"

class CfgBallImp final : public CfgBall {
 public:
  // Characters added beyond what a growth needs, and the first capacity.
  static constexpr std::size_t kGrowth = 1000;

  class Iterator final : public CfgBallIterator {
   public:
    // Takes the names over; the iterator has one reference, owned by the
    // caller. Null when memory runs out.
    static Iterator* Create(std::vector<std::wstring>&& names);

    void AddRef() override;
    void Release() override;
    void Reset() override;
    bool Next(wchar_t* buffer, std::size_t size) override;

    // Iterators alive in the process (for tests that check for leaks).
    static long LiveCount();

    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

   private:
    explicit Iterator(std::vector<std::wstring>&& names);
    ~Iterator() override;

    volatile LONG references_ = 1;
    CRITICAL_SECTION lock_;
    std::vector<std::wstring> names_;  // GUARDED_BY(lock_)
    std::size_t position_ = 0;         // GUARDED_BY(lock_)
  };

  // A ball with one reference and room for kGrowth characters; null when
  // memory runs out.
  static CfgBallImp* Create();

  void AddRef() override;
  void Release() override;
  void Clear() override;
  std::size_t GetText(wchar_t* buffer, std::size_t size) override;
  std::size_t GetTextUtf8(char* buffer, std::size_t size) override;
  bool SetText(const wchar_t* text, std::size_t length) override;
  bool SetTextUtf8(const char* text, std::size_t length) override;
  bool DeleteSection(const wchar_t* section) override;
  bool DeleteKey(const wchar_t* section, const wchar_t* key) override;
  CfgBallIterator* EnumSections() override;
  CfgBallIterator* EnumKeys(const wchar_t* section) override;
  bool GetString(const wchar_t* section, const wchar_t* key, wchar_t* buffer,
                 std::size_t size) override;
  bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) override;
  bool GetInteger(const wchar_t* section, const wchar_t* key, int type, void* out) override;
  bool SetInteger(const wchar_t* section, const wchar_t* key, int type,
                  std::int64_t value) override;

  // Characters allocated for the text (for tests of growth).
  std::size_t Capacity();
  // Balls alive in the process (for tests that check for leaks).
  static long LiveCount();

  CfgBallImp(const CfgBallImp&) = delete;
  CfgBallImp& operator=(const CfgBallImp&) = delete;

 private:
  CfgBallImp(wchar_t* text, std::size_t capacity);
  ~CfgBallImp() override;

  // The methods below expect lock_ to be held.
  std::wstring_view View() const { return std::wstring_view(text_, length_); }
  // Makes room for needed characters, growing to needed + kGrowth; false,
  // the buffer unchanged, when that cannot be allocated.
  bool Reserve(std::size_t needed);
  // Reserve for a new key line of `lineLength` characters in `sectionName`;
  // false for a line or section past the text limit. REQUIRES: lock_ held.
  bool ReserveForLine(std::size_t lineLength, std::wstring_view sectionName);
  // Replaces count characters at pos with a gap of size characters, which
  // the caller fills, and returns the gap; the room must be there.
  wchar_t* OpenGap(std::size_t pos, std::size_t count, std::size_t size);
  void Append(std::wstring_view piece);
  // Writes the line of key and value where the lookup says: over the key's
  // line, at the end of its section, or after a new header at the end.
  void StoreLine(const cfgball::LookupResult& found, std::wstring_view section,
                 std::wstring_view key, std::wstring_view value, bool quoted);
  CfgBallIterator* Enumerate(cfgball::LookupMode mode, std::wstring_view section);

  volatile LONG references_ = 1;
  CRITICAL_SECTION lock_;
  wchar_t* text_;           // GUARDED_BY(lock_); owned, not terminated
  std::size_t length_ = 0;  // GUARDED_BY(lock_)
  std::size_t capacity_;    // GUARDED_BY(lock_)
};

namespace cfgball::testing {
// Makes the ball's text allocations fail: the first `after` more succeed,
// then every one fails until this is called with a negative count.
void FailTextAllocationsAfter(long after);
}  // namespace cfgball::testing
