// IBLErrors: where the framework-facing operations (those ending in Ex)
// report their failures, and the codes they report.
//
// The order of the virtual operations is part of the contract: recording an
// error is the second one. The destructor is protected and not virtual, so it
// takes no slot; the framework owns the collector and no business object
// ever deletes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blframework {

// Error codes: the facility in the high bits, a detail number in the low ones.
constexpr std::uint32_t kBLErrorBase = 0xC0130000;
constexpr std::uint32_t kBLErrorInvalidParameter = 0xC0130001;  // also "Invalid contract type"
constexpr std::uint32_t kBLErrorSchema = 0xC01300FF;            // schema-conversion errors

// The code that reports a failing operation's own status.
constexpr std::uint32_t BLErrorFromStatus(long status) {
  return kBLErrorBase | static_cast<std::uint32_t>(status);
}

class IBLErrors {
 public:
  // Slot 0: how many errors have been recorded.
  virtual std::uint32_t GetErrorCount() const = 0;
  // Slot 1: records an error. A null message is recorded as the empty text.
  virtual void AddError(std::uint32_t code, const wchar_t* message) = 0;
  // Slot 2: the error at `index` in recording order. Returns false, leaving
  // both outputs unchanged, when the index is out of range. *message stays
  // valid until the collector changes. Either output may be null.
  virtual bool GetError(std::uint32_t index, std::uint32_t* code,
                        const wchar_t** message) const = 0;

 protected:
  ~IBLErrors() = default;
};

// A collector for hosts and tests: keeps every error in recording order.
// Not thread-safe: one framework call uses it on one thread.
class BLErrorList final : public IBLErrors {
 public:
  struct Entry {
    std::uint32_t code;
    std::wstring message;
    bool operator==(const Entry&) const = default;
  };

  BLErrorList() = default;
  BLErrorList(const BLErrorList&) = delete;
  BLErrorList& operator=(const BLErrorList&) = delete;

  std::uint32_t GetErrorCount() const override;
  void AddError(std::uint32_t code, const wchar_t* message) override;
  bool GetError(std::uint32_t index, std::uint32_t* code, const wchar_t** message) const override;

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace blframework
