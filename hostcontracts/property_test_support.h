// Shared pieces of the property database tests: the schema's path, sample
// containers and a file reader.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hostcontracts/vmv_builder.h"

namespace property_test {

// The schema under the TSCHED_SOURCE_DIR definition, as a wide path.
inline std::wstring SchemaPath() {
  return (std::filesystem::path(TSCHED_SOURCE_DIR) / "schema" / "TaskSchedulerBL.xsd").wstring();
}

// Each byte of the narrow path becomes one wide character; bytes are not decoded, so only ASCII
// paths keep their characters.
inline std::wstring Wide(const std::filesystem::path& path) {
  const std::string text = path.string();
  return std::wstring(text.begin(), text.end());
}

// A null text gives "", and any character from 128 up becomes '?'.
inline std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != L'\0'; ++text) {
    out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  }
  return out;
}

// Reads the whole file in binary mode, so bytes, line endings included, come back unchanged.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any existing file with exactly `text`.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Only the permission bits survive the mask, e.g. a regular file with mode 0100600 gives 0600.
inline unsigned FileMode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A task of the stored form with a few properties of each kind.
inline std::string TaskXml(const std::string& id, int enabled = 1,
                           const std::string& type = "SCAN") {
  // `enabled` and `type` go in as element text and the boolean as the word true, matching the
  // integer, string and boolean nodes that TaskData builds.
  return "<Task id=\"" + id + "\"><SCHEDULER_ENABLED>" + std::to_string(enabled) +
         "</SCHEDULER_ENABLED><SCHEDULER_TASK_TYPE>" + type +
         "</SCHEDULER_TASK_TYPE><SCHEDULER_RUNAS_PASSWORD_ENCRYPTED>true"
         "</SCHEDULER_RUNAS_PASSWORD_ENCRYPTED></Task>";
}

// Wraps already-built task elements in the businessObject/Tasks frame with an XML declaration; an
// empty `tasks` gives an empty Tasks element.
inline std::string ContainerXml(const std::string& tasks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<businessObject><Tasks>" + tasks +
         "</Tasks></businessObject>\n";
}

// The same task as a caller writes it.
inline VmvList TaskData(const wchar_t* id, int enabled = 1, const wchar_t* type = L"SCAN") {
  // The id becomes an attribute, mirroring the id attribute of TaskXml.
  VmvList task(L"Task");
  task.AppendAttribute(VmvString(L"id", id));
  task.Append(VmvInt(L"SCHEDULER_ENABLED", enabled));
  task.Append(VmvString(L"SCHEDULER_TASK_TYPE", type));
  task.Append(VmvBool(L"SCHEDULER_RUNAS_PASSWORD_ENCRYPTED", true));
  return task;
}

}  // namespace property_test
