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
#include "platform/registry_transaction.h"

namespace tsched {
namespace {

using platform::registry::FromUtf8;

constexpr const char* kRootName = "HKEY_LOCAL_MACHINE";

std::string Utf8(const std::wstring& text) {
  return platform::registry::ToUtf8(text).value_or(std::string());
}

// Deeper keys than this are not walked: the original platform's own limit,
// and what stops a damaged hive whose key chain loops back to the root.
constexpr int kMaxQueryDepth = 512;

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

// One key as the walk met it, in pre-order; `depth` 0 is the queried key.
struct KeyDump {
  std::wstring name;
  std::wstring path;  // below the root; empty for the root itself
  int depth = 0;
  bool expanded = false;  // false: listed only (not walked, or gone meanwhile)
  std::vector<ValueDump> values;
  std::vector<std::wstring> subkeys;
};

// What the walk found, and what it could not show.
struct QueryResult {
  std::vector<KeyDump> keys;
  bool truncated = false;              // keys below kMaxQueryDepth levels were not walked
  std::vector<std::wstring> nameless;  // keys listing a subkey with no name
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

std::wstring ChildPath(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : path + L"\\" + name;
}

// Reads the values and subkey names of the key at `path` into *dump.
// Returns the first registry error.
LONG ReadKey(const std::wstring& path, KeyDump* dump) {
  KeyHandle key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out());
  if (result != ERROR_SUCCESS) {
    return result;
  }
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
    dump->subkeys.emplace_back(subkey, size);
  }
  return ERROR_SUCCESS;
}

// Walks the key at `path` and, when `recursive`, every key below it, in
// pre-order, with a stack of its own rather than the call stack. A subkey
// without a name is the key itself seen again (only the root has no name,
// so only a damaged hive lists it as a child): it is skipped. A chain
// deeper than kMaxQueryDepth ends the walk. Returns the first registry
// error of the queried key; a subkey deleted meanwhile is listed unwalked.
LONG Walk(const std::wstring& path, const std::wstring& name, bool recursive, QueryResult* result) {
  struct Pending {
    std::wstring name;
    std::wstring path;
    int depth;
  };
  std::vector<Pending> pending{{name, path, 0}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    KeyDump dump;
    dump.name = std::move(next.name);
    dump.path = std::move(next.path);
    dump.depth = next.depth;
    const LONG read = ReadKey(dump.path, &dump);
    if (read != ERROR_SUCCESS) {
      if (next.depth == 0) return read;
      // Deleted meanwhile by another process: listed, not walked.
      if (read != ERROR_FILE_NOT_FOUND) return read;
      dump.values.clear();
      dump.subkeys.clear();
      dump.expanded = false;
    }
    const bool nameless = std::erase(dump.subkeys, std::wstring()) > 0;
    if (nameless) result->nameless.push_back(dump.path);
    const bool walkChildren = recursive && !dump.subkeys.empty();
    if (walkChildren && next.depth >= kMaxQueryDepth) {
      result->truncated = true;
      result->keys.push_back(std::move(dump));
      return ERROR_SUCCESS;
    }
    if (walkChildren) {
      for (auto child = dump.subkeys.rbegin(); child != dump.subkeys.rend(); ++child) {
        pending.push_back({*child, ChildPath(dump.path, *child), next.depth + 1});
      }
    }
    result->keys.push_back(std::move(dump));
  }
  return ERROR_SUCCESS;
}

void PrintText(const QueryResult& result, bool recursive, std::ostream& out) {
  bool first = true;
  for (const KeyDump& key : result.keys) {
    // Subkeys are listed by name where they are not walked.
    const bool listSubkeys = !recursive || (result.truncated && &key == &result.keys.back());
    out << (first ? "" : "\n") << EscapeForTerminal(DisplayPath(key.path)) << "\n";
    first = false;
    for (const ValueDump& value : key.values) {
      out << "    " << EscapeForTerminal(value.name.empty() ? "(Default)" : Utf8(value.name))
          << "    " << TypeName(value.type) << "    " << EscapeForTerminal(DataText(value)) << "\n";
    }
    if (listSubkeys && !key.subkeys.empty()) {
      out << "\n";
      for (const std::wstring& child : key.subkeys) {
        out << EscapeForTerminal(DisplayPath(ChildPath(key.path, child))) << "\n";
      }
    }
  }
}

nlohmann::ordered_json KeyJson(const KeyDump& key) {
  nlohmann::ordered_json json;
  json["name"] = Utf8(key.name);
  json["path"] = DisplayPath(key.path);
  if (!key.expanded) {
    return json;
  }
  json["values"] = nlohmann::ordered_json::array();
  for (const ValueDump& value : key.values) {
    json["values"].push_back(
        {{"name", Utf8(value.name)}, {"type", TypeName(value.type)}, {"data", DataJson(value)}});
  }
  json["subkeys"] = nlohmann::ordered_json::array();
  return json;
}

// Nests the pre-order list back into one JSON tree without recursion: the
// key at depth d is the last child of the last key at depth d - 1.
nlohmann::ordered_json ToJson(const QueryResult& result, bool recursive) {
  nlohmann::ordered_json root = KeyJson(result.keys.front());
  if (!recursive) {
    for (const std::wstring& child : result.keys.front().subkeys) {
      KeyDump listed;
      listed.name = child;
      listed.path = ChildPath(result.keys.front().path, child);
      root["subkeys"].push_back(KeyJson(listed));
    }
    return root;
  }
  std::vector<nlohmann::ordered_json*> open{&root};
  for (std::size_t i = 1; i < result.keys.size(); ++i) {
    const KeyDump& key = result.keys[i];
    open.resize(static_cast<std::size_t>(key.depth));
    nlohmann::ordered_json& subkeys = (*open.back())["subkeys"];
    subkeys.push_back(KeyJson(key));
    open.push_back(&subkeys.back());
  }
  // A key whose walk was cut short still names its subkeys.
  if (result.truncated) {
    const KeyDump& last = result.keys.back();
    for (const std::wstring& child : last.subkeys) {
      KeyDump listed;
      listed.name = child;
      listed.path = ChildPath(last.path, child);
      (*open.back())["subkeys"].push_back(KeyJson(listed));
    }
  }
  return root;
}

int RunQuery(HostContext& context, const QueryOptions& options) {
  if (!context.LoadInstalledState()) {
    return context.exitCode;
  }
  const std::filesystem::path hivePath = platform::CurrentSettings().HivePath();
  const std::string shownHive = EscapeForTerminal(hivePath.string());
  const LONG opened =
      platform::registry::UseHive(hivePath, platform::registry::HiveAccess::kReadOnly);
  if (opened == ERROR_FILE_NOT_FOUND) {
    std::cerr << "tsched: no registry hive at " << shownHive << "\n";
    return 1;
  }
  if (opened != ERROR_SUCCESS) {
    std::cerr << "tsched: cannot open the registry hive " << shownHive << ": "
              << EscapeForTerminal(platform::registry::HiveErrorDetail()) << "\n";
    return 1;
  }
  const std::wstring path = StripRoot(options.key);
  const std::size_t cut = path.find_last_of(L'\\');
  QueryResult result;
  // One snapshot: a service changing tasks meanwhile shows all of a change
  // or none of it, and no key vanishes between its listing and its read.
  platform::registry::RegistryTransaction snapshot;
  const LONG read =
      Walk(path, path.substr(cut == std::wstring::npos ? 0 : cut + 1), options.recursive, &result);
  if (read == ERROR_FILE_NOT_FOUND) {
    std::cerr << "tsched: registry key not found: " << EscapeForTerminal(DisplayPath(path)) << "\n";
    return 1;
  }
  if (read == ERROR_INVALID_PARAMETER) {
    std::cerr << "tsched: not a valid registry key path: " << EscapeForTerminal(options.key)
              << "\n";
    return 2;
  }
  if (read != ERROR_SUCCESS) {
    std::cerr << "tsched: cannot read " << EscapeForTerminal(DisplayPath(path)) << " (error "
              << read << ")";
    const std::string detail = platform::registry::HiveErrorDetail();
    std::cerr << (detail.empty() ? "" : ": ") << EscapeForTerminal(detail) << "\n";
    return 1;
  }
  if (options.json || context.jsonOutput) {
    std::cout << ToJson(result, options.recursive).dump(2) << "\n";
  } else {
    PrintText(result, options.recursive, std::cout);
  }
  int status = 0;
  for (const std::wstring& key : result.nameless) {
    std::cerr << "tsched: " << EscapeForTerminal(DisplayPath(key))
              << " lists a subkey without a name (the hive is damaged); it is skipped\n";
    status = 1;
  }
  if (result.truncated) {
    std::cerr << "tsched: keys more than " << kMaxQueryDepth << " levels below "
              << EscapeForTerminal(DisplayPath(path))
              << " are not listed: the chain is that deep, or loops in a damaged hive\n";
    status = 1;
  }
  return status;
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
  query->add_flag("-r,--recursive", options->recursive,
                  "Also list every subkey's contents (down to 512 levels)");
  query->add_flag("--json", options->json, "Print JSON instead of text");
  query->footer(
      "Reads the hive of the state folder (setting \"hive\") and never creates or changes it.\n"
      "Example:\n"
      "  tsched registry query 'HKLM\\SOFTWARE\\Velmora\\Virerado\\Tasks' --recursive\n"
      "Text: the key's path, then one line per value: name, type (REG_SZ, REG_EXPAND_SZ,\n"
      "REG_DWORD, REG_BINARY as hex), data. JSON: {\"name\", \"path\", \"values\": [{\"name\",\n"
      "\"type\", \"data\"}], \"subkeys\": [...]}. Control characters are shown escaped (\\n, "
      "\\x1b).\n"
      "Exit codes: 0 listed, 1 no hive, no such key or a damaged hive, 2 usage or no state "
      "folder.");
  query->callback([&context, options] { context.exitCode = RunQuery(context, *options); });
}

}  // namespace tsched
