// tsched registry query KEY [--recursive] [--json]: shows what the system
// keeps in the registry hive, read-only.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_context.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "platform/registry_text.h"

namespace tsched {
namespace {

using platform::registry::FromUtf8;

constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

std::string Utf8(const std::wstring& text) {
  return platform::registry::ToUtf8(text).value_or(std::string());
}

struct QueryOptions {
  std::string key;
  bool recursive = false;
  bool json = false;
};

struct ValueDump {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct KeyDump {
  std::wstring name;
  std::wstring path;  // below the root; empty for the root itself
  bool expanded = false;
  std::vector<ValueDump> values;
  std::vector<KeyDump> subkeys;
};

// Closes a key handle on every path out.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// "HKEY_LOCAL_MACHINE\X", "HKLM\X" and "X" all name X; the root alone names
// the root.
std::wstring StripRoot(const std::string& key) {
  std::wstring path = FromUtf8(key);
  for (const std::wstring prefix : {L"HKEY_LOCAL_MACHINE", L"HKLM"}) {
    if (path.size() < prefix.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      const wchar_t c = path[i];
      same = (c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c) == prefix[i];
    }
    if (same && (path.size() == prefix.size() || path[prefix.size()] == L'\\')) {
      path.erase(0, std::min(path.size(), prefix.size() + 1));
      break;
    }
  }
  return path;
}

std::string DisplayPath(const std::wstring& path) {
  return path.empty() ? kRootName : std::string(kRootName) + "\\" + Utf8(path);
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    default:
      return "REG_UNKNOWN";
  }
}

std::wstring TextOf(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) {
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  }
  text.resize(std::wcslen(text.c_str()));
  return text;
}

std::string HexOf(const std::vector<BYTE>& data) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : data) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return hex;
}

bool IsDword(const ValueDump& value) {
  return value.type == REG_DWORD && value.data.size() == sizeof(DWORD);
}

DWORD DwordOf(const ValueDump& value) {
  DWORD number = 0;
  std::memcpy(&number, value.data.data(), sizeof(number));
  return number;
}

std::string DataText(const ValueDump& value) {
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    return Utf8(TextOf(value.data));
  }
  if (IsDword(value)) {
    return std::to_string(DwordOf(value));
  }
  return HexOf(value.data);
}

nlohmann::ordered_json DataJson(const ValueDump& value) {
  if (IsDword(value)) {
    return DwordOf(value);
  }
  return DataText(value);
}

// Reads the key at `path` into *dump: values, subkey names and, when
// `recursive`, the subkeys' contents. Returns the first registry error.
LONG ReadKey(const std::wstring& path, bool recursive, KeyDump* dump) {
  KeyHandle key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out());
  if (result != ERROR_SUCCESS) {
    return result;
  }
  dump->path = path;
  dump->expanded = true;
  std::vector<wchar_t> name(platform::registry::kMaxValueNameChars + 1);
  for (DWORD index = 0;; ++index) {
    ValueDump value;
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = 0;
    result = RegEnumValueW(key.get(), index, name.data(), &nameSize, nullptr, &value.type, nullptr,
                           &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (result != ERROR_SUCCESS) {
      return result;
    }
    // The value may grow between the two calls; ask again then.
    for (;;) {
      value.data.resize(dataSize);
      nameSize = static_cast<DWORD>(name.size());
      result = RegEnumValueW(key.get(), index, name.data(), &nameSize, nullptr, &value.type,
                             value.data.data(), &dataSize);
      if (result != ERROR_MORE_DATA) {
        break;
      }
    }
    if (result != ERROR_SUCCESS) {
      return result;
    }
    value.data.resize(dataSize);
    value.name.assign(name.data(), nameSize);
    dump->values.push_back(std::move(value));
  }
  for (DWORD index = 0;; ++index) {
    wchar_t subkey[platform::registry::kMaxKeyNameChars + 1];
    DWORD size = platform::registry::kMaxKeyNameChars + 1;
    result = RegEnumKeyExW(key.get(), index, subkey, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (result != ERROR_SUCCESS) {
      return result;
    }
    KeyDump child;
    child.name.assign(subkey, size);
    child.path = path.empty() ? child.name : path + L"\\" + child.name;
    dump->subkeys.push_back(std::move(child));
  }
  if (recursive) {
    for (KeyDump& child : dump->subkeys) {
      // A subkey deleted meanwhile is simply no longer there.
      result = ReadKey(child.path, true, &child);
      if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        return result;
      }
    }
  }
  return ERROR_SUCCESS;
}

void PrintText(const KeyDump& dump, std::ostream& out) {
  out << DisplayPath(dump.path) << "\n";
  for (const ValueDump& value : dump.values) {
    out << "    " << (value.name.empty() ? "(Default)" : Utf8(value.name)) << "    "
        << TypeName(value.type) << "    " << DataText(value) << "\n";
  }
  for (const KeyDump& child : dump.subkeys) {
    if (child.expanded) {
      out << "\n";
      PrintText(child, out);
    }
  }
  bool listed = false;
  for (const KeyDump& child : dump.subkeys) {
    if (!child.expanded) {
      out << (listed ? "" : "\n") << DisplayPath(child.path) << "\n";
      listed = true;
    }
  }
}

nlohmann::ordered_json ToJson(const KeyDump& dump) {
  nlohmann::ordered_json key;
  key["name"] = Utf8(dump.name);
  key["path"] = DisplayPath(dump.path);
  if (!dump.expanded) {
    return key;
  }
  key["values"] = nlohmann::ordered_json::array();
  for (const ValueDump& value : dump.values) {
    key["values"].push_back(
        {{"name", Utf8(value.name)}, {"type", TypeName(value.type)}, {"data", DataJson(value)}});
  }
  key["subkeys"] = nlohmann::ordered_json::array();
  for (const KeyDump& child : dump.subkeys) {
    key["subkeys"].push_back(ToJson(child));
  }
  return key;
}

int RunQuery(HostContext& context, const QueryOptions& options) {
  if (!context.LoadSettings()) {
    return context.exitCode;
  }
  const std::filesystem::path hivePath = platform::CurrentSettings().HivePath();
  const LONG opened =
      platform::registry::UseHive(hivePath, platform::registry::HiveAccess::kReadOnly);
  if (opened == ERROR_FILE_NOT_FOUND) {
    std::cerr << "tsched: no registry hive at " << hivePath.string() << "\n";
    return 1;
  }
  if (opened != ERROR_SUCCESS) {
    std::cerr << "tsched: cannot open the registry hive " << hivePath.string() << ": "
              << platform::registry::HiveErrorDetail() << "\n";
    return 1;
  }
  const std::wstring path = StripRoot(options.key);
  KeyDump dump;
  dump.name = path.substr(
      path.find_last_of(L'\\') == std::wstring::npos ? 0 : path.find_last_of(L'\\') + 1);
  const LONG result = ReadKey(path, options.recursive, &dump);
  if (result == ERROR_FILE_NOT_FOUND) {
    std::cerr << "tsched: registry key not found: " << DisplayPath(path) << "\n";
    return 1;
  }
  if (result == ERROR_INVALID_PARAMETER) {
    std::cerr << "tsched: not a valid registry key path: " << options.key << "\n";
    return 1;
  }
  if (result != ERROR_SUCCESS) {
    std::cerr << "tsched: cannot read " << DisplayPath(path) << " (error " << result << ")";
    const std::string detail = platform::registry::HiveErrorDetail();
    std::cerr << (detail.empty() ? "" : ": ") << detail << "\n";
    return 1;
  }
  if (options.json) {
    std::cout << ToJson(dump).dump(2) << "\n";
  } else {
    PrintText(dump, std::cout);
  }
  return 0;
}

}  // namespace

void AddRegistryCommand(CLI::App& app, HostContext& context) {
  CLI::App* registry = app.add_subcommand("registry", "Look into the registry hive");
  registry->require_subcommand(1);
  CLI::App* query = registry->add_subcommand(
      "query", "List a key's values (name, type, data) and subkeys, read-only");
  auto options = std::make_shared<QueryOptions>();
  query
      ->add_option("KEY", options->key,
                   "Key below HKEY_LOCAL_MACHINE, with or without the \"HKEY_LOCAL_MACHINE\\\" "
                   "or \"HKLM\\\" prefix")
      ->required();
  query->add_flag("-r,--recursive", options->recursive, "Also list every subkey's contents");
  query->add_flag("--json", options->json, "Print JSON instead of text");
  query->callback([&context, options] { context.exitCode = RunQuery(context, *options); });
}

}  // namespace tsched
