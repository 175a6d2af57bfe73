#include "platform/settings.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace platform {
namespace {

TEST(SettingsTest, EnvironmentOverridesFileOverridesDefault) {
  TempDir dir;
  std::ofstream(dir.path() / "settings.json") << R"({"hive": "/x/hive.db", "passphrase": "file"})";
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::Load(dir.path(), &settings, &error)) << error;
  settings.SetDefault("passphrase", "default");
  settings.SetDefault("other", "default");

  EXPECT_EQ(settings.HivePath(), "/x/hive.db");
  EXPECT_EQ(settings.Get("passphrase"), "file");
  EXPECT_EQ(settings.Get("other"), "default");
  EXPECT_EQ(settings.DataDir(), dir.path() / "data");

  ScopedEnv env("TSCHED_PASSPHRASE", "from-env");
  EXPECT_EQ(settings.Get("passphrase"), "from-env");
}

TEST(SettingsTest, MissingFileGivesDefaults) {
  TempDir dir;
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::Load(dir.path(), &settings, &error));
  EXPECT_EQ(settings.HivePath(), dir.path() / "registry.db");
  EXPECT_EQ(settings.Get("nothing", "fallback"), "fallback");
}

TEST(SettingsTest, MalformedFilesAreRefusedWithTheirName) {
  const char* cases[] = {"{not json", "[1, 2]", R"({"hive": {"nested": 1}})"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    std::ofstream(dir.path() / "settings.json") << text;
    Settings settings(dir.path() / "untouched");
    std::string error;
    EXPECT_FALSE(Settings::Load(dir.path(), &settings, &error));
    EXPECT_NE(error.find("settings.json"), std::string::npos);
    EXPECT_EQ(settings.StateDir(), dir.path() / "untouched");
  }
}

TEST(SettingsTest, StateDirResolution) {
  ScopedEnv env("TSCHED_STATE_DIR", "/from/env");
  EXPECT_EQ(Settings::ResolveStateDir("/flag"), "/flag");
  EXPECT_EQ(Settings::ResolveStateDir(""), "/from/env");
  ScopedEnv cleared("TSCHED_STATE_DIR", nullptr);
  EXPECT_EQ(Settings::ResolveStateDir(""), "./var");
}

}  // namespace
}  // namespace platform
