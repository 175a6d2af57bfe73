#include "host/install_paths.h"

#include <system_error>

namespace tsched {
namespace {

namespace fs = std::filesystem;

// `relative` taken from this program's own folder, when that names an
// existing regular file (or, for a folder, holds `probe`). Empty otherwise,
// as in the build tree, where nothing is installed beside the program.
[[maybe_unused]] fs::path BesideProgram(const char* relative, const char* probe = nullptr) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {};
  const fs::path candidate = (program.parent_path() / relative).lexically_normal();
  const fs::path checked = probe != nullptr ? candidate / probe : candidate;
  if (!fs::is_regular_file(checked, ec)) return {};
  return candidate;
}

}  // namespace

fs::path DefaultModulePath() {
#ifdef TSCHED_INSTALLED_MODULE
  if (fs::path installed = BesideProgram(TSCHED_INSTALLED_MODULE); !installed.empty()) {
    return installed;
  }
#endif
  return TSCHED_OBJECT_MODULE;
}

fs::path DefaultSchemaDir() {
#ifdef TSCHED_INSTALLED_SCHEMA_DIR
  if (fs::path installed = BesideProgram(TSCHED_INSTALLED_SCHEMA_DIR, "TaskSchedulerBL.xsd");
      !installed.empty()) {
    return installed;
  }
#endif
  return TSCHED_SCHEMA_DIR;
}

}  // namespace tsched
