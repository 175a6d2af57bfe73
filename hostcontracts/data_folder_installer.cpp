/*
 * Writes a default container document to a data file only when nothing exists at that path. stat
 * decides: an existing entry is left untouched and counts as success, and a stat error other than
 * a missing entry is reported. Missing parent folders are created, and the default text is written
 * through atomic_file::Replace. Every failure is reported through Fail as wide text.
 */
#include "hostcontracts/data_folder_installer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hostcontracts/atomic_file.h"
#include "hostcontracts/xml_text.h"

namespace VmVariantHelper {
namespace BOProperty {
namespace {

constexpr const char* kDefaultContainer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<businessObject>\n"
    "  <Tasks/>\n"
    "</businessObject>\n";

// Converts the UTF-8 message to wide text, but only when the caller gave somewhere to put it.
bool Fail(std::wstring* error, const std::string& text) {
  if (error != nullptr) *error = xml_text::Utf8ToWide(text);
  return false;
}

}  // namespace

bool InstallDefaultContainer(const wchar_t* dataFile, std::wstring* error) {
  if (dataFile == nullptr || *dataFile == L'\0') return Fail(error, "no data file given");
  const std::string path = xml_text::PathToUtf8(dataFile);
  struct stat info {};
  // Any entry already at the path counts as installed; nothing is written over it.
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno != ENOENT) return Fail(error, path + ": " + std::strerror(errno));
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    const bool created = std::filesystem::create_directories(folder, ec);
    if (ec) return Fail(error, folder.string() + ": cannot create the folder: " + ec.message());
    // Mode 0700 is set only when create_directories made something, and only on the last folder of
    // the path.
    if (created) ::chmod(folder.c_str(), 0700);
  }
  std::string reason;
  // On failure, Replace's reason text becomes the reported error.
  if (!atomic_file::Replace(path, kDefaultContainer, true, &reason)) return Fail(error, reason);
  return true;
}

}  // namespace BOProperty
}  // namespace VmVariantHelper
