// The registry's reads at 100, 1,000 and 10,000 keys of 40 values each, on a
// file hive: enumerating the subkeys of one key, and reading every value of
// every key (one call per value, or per key with ReadAllValues). The counters are per key or per
// value read; a flat figure from 100 to 10,000 keys shows that a read costs the same however many
// keys the hive holds.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/registry_test_util.h"
#include "platform/registry_transaction.h"
#include "platform/registry_values.h"
#include "platform/test_support.h"

namespace {

namespace reg = platform::registry::testing;

constexpr const wchar_t* kParent = L"SOFTWARE\\Bench\\Tasks";
constexpr int kValuesPerKey = 40;

std::wstring KeyName(int index) {
  std::wstring digits = std::to_wstring(index);
  return L"{" + std::wstring(8 - digits.size(), L'0') + digits + L"}";
}

// A file hive with `keys` subkeys below kParent, each with kValuesPerKey
// values of the kinds a task key holds (short texts and numbers).
class BenchHive {
 public:
  explicit BenchHive(int keys) : hive_(dir_.path() / "registry.db") {
    if (hive_.status() != ERROR_SUCCESS) return;
    platform::registry::RegistryTransaction fill;
    reg::Key parent;
    if (reg::Create(kParent, &parent) != ERROR_SUCCESS) return;
    for (int index = 0; index < keys; ++index) {
      reg::Key key;
      if (reg::Create(KeyName(index).c_str(), &key, nullptr, parent.get()) != ERROR_SUCCESS) {
        return;
      }
      for (int value = 0; value < kValuesPerKey; ++value) {
        const std::wstring name = L"Value" + std::to_wstring(value);
        const LONG set = value % 2 == 0
                             ? reg::SetString(key.get(), name.c_str(), L"text of " + name)
                             : reg::SetDword(key.get(), name.c_str(), static_cast<DWORD>(value));
        if (set != ERROR_SUCCESS) return;
      }
    }
    ready_ = fill.Commit() == ERROR_SUCCESS;
  }

  bool ready() const { return ready_; }

 private:
  platform::TempDir dir_;
  platform::registry::ScopedHive hive_;
  bool ready_ = false;
};

void PerItem(benchmark::State& state, const char* counter, std::int64_t itemsPerIteration) {
  state.counters[counter] = benchmark::Counter(
      static_cast<double>(itemsPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnumerateSubkeys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  BenchHive hive(keys);
  reg::Key parent;
  if (!hive.ready() || reg::Open(kParent, KEY_READ, &parent) != ERROR_SUCCESS) {
    state.SkipWithError("no hive");
    return;
  }
  for (auto _ : state) {
    int seen = 0;
    for (DWORD index = 0;; ++index) {
      wchar_t name[platform::registry::kMaxKeyNameChars + 1];
      DWORD size = platform::registry::kMaxKeyNameChars + 1;
      if (RegEnumKeyExW(parent.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      ++seen;
    }
    if (seen != keys) state.SkipWithError("wrong key count");
  }
  PerItem(state, "per_key", keys);
}

// Every value of every key through RegEnumValueW, one call per value; with
// the argument's second number 1, all under one read transaction.
void BM_EnumerateValues(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const bool oneTransaction = state.range(1) != 0;
  BenchHive hive(keys);
  if (!hive.ready()) {
    state.SkipWithError("no hive");
    return;
  }
  std::vector<wchar_t> name(platform::registry::kMaxValueNameChars + 1);
  BYTE data[1024];
  for (auto _ : state) {
    std::optional<platform::registry::RegistryReadTransaction> snapshot;
    if (oneTransaction) snapshot.emplace();
    std::int64_t seen = 0;
    reg::Key parent;
    reg::Open(kParent, KEY_READ, &parent);
    for (int index = 0; index < keys; ++index) {
      reg::Key key;
      if (reg::Open(KeyName(index).c_str(), KEY_READ, &key, parent.get()) != ERROR_SUCCESS) break;
      for (DWORD value = 0;; ++value) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataSize = sizeof(data);
        if (RegEnumValueW(key.get(), value, name.data(), &nameSize, nullptr, &type, data,
                          &dataSize) != ERROR_SUCCESS) {
          break;
        }
        ++seen;
      }
    }
    if (seen != std::int64_t{keys} * kValuesPerKey) state.SkipWithError("wrong value count");
  }
  PerItem(state, "per_value", std::int64_t{keys} * kValuesPerKey);
}

// Every value of every key through ReadAllValues, one call per key.
void BM_ReadAllValues(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  BenchHive hive(keys);
  if (!hive.ready()) {
    state.SkipWithError("no hive");
    return;
  }
  std::vector<platform::registry::ValueEntry> values;
  for (auto _ : state) {
    std::int64_t seen = 0;
    reg::Key parent;
    reg::Open(kParent, KEY_READ, &parent);
    for (int index = 0; index < keys; ++index) {
      reg::Key key;
      if (reg::Open(KeyName(index).c_str(), KEY_READ, &key, parent.get()) != ERROR_SUCCESS ||
          platform::registry::ReadAllValues(key.get(), &values) != ERROR_SUCCESS) {
        break;
      }
      seen += static_cast<std::int64_t>(values.size());
    }
    if (seen != std::int64_t{keys} * kValuesPerKey) state.SkipWithError("wrong value count");
  }
  PerItem(state, "per_value", std::int64_t{keys} * kValuesPerKey);
}

BENCHMARK(BM_EnumerateSubkeys)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateValues)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllValues)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
