#include "host/host_context.h"

#include <iostream>

namespace tsched {

bool HostContext::LoadSettings() {
  const std::filesystem::path stateDir = platform::Settings::ResolveStateDir(stateDirFlag);
  platform::Settings settings(stateDir);
  std::string error;
  if (!platform::Settings::Load(stateDir, &settings, &error)) {
    std::cerr << "tsched: " << error << "\n";
    exitCode = 2;
    return false;
  }
#ifdef TSCHED_SCHEMA_DIR
  settings.SetDefault("install_dir", TSCHED_SCHEMA_DIR);
#endif
  platform::SetCurrentSettings(settings);
  return true;
}

}  // namespace tsched
