/*
 * Tests how Settings::Load reads a state folder's settings.json and the TSCHED_ environment
 * overrides, and how Get and the path accessors combine them. Each test writes its file into a
 * fresh TempDir, loads it, and then checks either the values read back or that a refusal's message
 * begins with the file's path (or the variable's name) and contains the expected reason. Overrides
 * are set through ScopedEnv. Because Get calls getenv on every call, a variable set after Load
 * still takes effect. Case tables run the same load-and-check steps once per text.
 */
#include "platform/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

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
  // Defaults rank below the file: "passphrase" keeps the file's "file", while "other", absent from
  // the file, gets "default". SetDefault accepts any name, known or not.
  settings.SetDefault("passphrase", "default");
  settings.SetDefault("other", "default");

  EXPECT_EQ(settings.HivePath(), "/x/hive.db");
  EXPECT_EQ(settings.Get("passphrase"), "file");
  EXPECT_EQ(settings.Get("other"), "default");
  EXPECT_EQ(settings.DataDir(), dir.path() / "data");

  // Set after Load, yet it wins over the file's value, since Get reads the environment first and
  // at call time.
  ScopedEnv env("TSCHED_PASSPHRASE", "from-env");
  EXPECT_EQ(settings.Get("passphrase"), "from-env");
}

TEST(SettingsTest, MissingFileGivesDefaults) {
  TempDir dir;
  Settings settings;
  std::string error;
  // Open fails with ENOENT, so ReadSettingsFile reports the file as missing and Load succeeds with
  // no values. HivePath then falls back to <state>/registry.db.
  ASSERT_TRUE(Settings::Load(dir.path(), &settings, &error));
  EXPECT_EQ(settings.HivePath(), dir.path() / "registry.db");
  EXPECT_EQ(settings.Get("nothing", "fallback"), "fallback");
}

TEST(SettingsTest, MalformedFilesAreRefusedWithTheirNameAndReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The unknown-setting reason is matched only as the head of the list, which follows
  // kKnownSettings' order. 18446744073709551615 is an unsigned value above INT64_MAX, so ValueText
  // clamps it to INT64_MAX and then finds it beyond 0 to INT_MAX.
  const Case cases[] = {
      {"{not json", "not valid JSON"},
      {"[1, 2]", "the settings must be one JSON object"},
      {R"({"hive": {"nested": 1}})", "setting \"hive\" must be a text"},
      {R"({"hiv": "/x"})",
       "unknown setting \"hiv\" (known: agent_store, data_dir, handlers, hive,"},
      {R"({"passphrase": 12345678})", "setting \"passphrase\" must be a text"},
      {R"({"data_dir": true})", "setting \"data_dir\" must be a text"},
      {R"({"handlers": ["/bin/true"]})", "setting \"handlers\" must be a JSON object"},
      {R"({"managed_mode": "yes"})", "setting \"managed_mode\" must be true or false"},
      {R"({"managed_mode": 1})", "setting \"managed_mode\" must be true or false"},
      {R"({"log_max_files": "3"})", "setting \"log_max_files\" must be a whole number (0 to 100)"},
      {R"({"log_max_files": 2.5})", "setting \"log_max_files\" must be a whole number"},
      {R"({"log_max_files": 101})", "setting \"log_max_files\" is out of range (0 to 100)"},
      {R"({"log_max_bytes": 0})", "setting \"log_max_bytes\" is out of range"},
      {R"({"log_stderr": -2})", "setting \"log_stderr\" is out of range"},
      {R"({"log_severity": 18446744073709551615})", "setting \"log_severity\" is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::ofstream(dir.path() / "settings.json") << c.text;
    // Built over "untouched" so that the StateDir check below shows *out is left as it was, since
    // Load assigns *out only on success.
    Settings settings(dir.path() / "untouched");
    std::string error;
    EXPECT_FALSE(Settings::Load(dir.path(), &settings, &error));
    EXPECT_EQ(error.rfind((dir.path() / "settings.json").string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(settings.StateDir(), dir.path() / "untouched");
  }
}

// The parser would keep the last of two equal keys without a word: a
// setting given twice, or a key given twice inside one, is refused at
// whatever depth, naming the keys around it.
TEST(SettingsTest, AKeyGivenTwiceInAnyObjectIsRefused) {
  struct Case {
    const char* text;
    const char* reason;  // empty: accepted
  };
  // In the third case the duplicate "A" comes at depth 4, and duplicateAt copies path[1] to
  // path[3]: handlers, SCAN, env. Each object_start clears the key set one level down, so sibling
  // objects never share keys. The set compares bytes exactly, so "scan" and "SCAN" differ.
  const Case cases[] = {
      {R"({"log_dir": "a", "log_dir": "b"})", "setting \"log_dir\" is given twice"},
      {R"({"handlers": {"SCAN": ["/bin/a"], "SCAN": ["/bin/b"]}})",
       "setting \"handlers\": the key \"SCAN\" is given twice"},
      {R"({"handlers": {"SCAN": {"command": ["/bin/a"], "env": {"A": "1", "A": "2"}}}})",
       "setting \"handlers\", in \"SCAN\", in \"env\": the key \"A\" is given twice"},
      // Equal keys in sibling objects, or differing in letter case, are no
      // duplicates.
      {R"({"handlers": {"A": {"command": ["/x"]}, "B": {"command": ["/y"]}}})", ""},
      {R"({"handlers": {"scan": ["/x"], "SCAN": ["/y"]}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::ofstream(dir.path() / "settings.json") << c.text;
    Settings settings;
    std::string error;
    const bool loaded = Settings::Load(dir.path(), &settings, &error);
    if (*c.reason == '\0') {
      EXPECT_TRUE(loaded) << error;
      continue;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error.rfind((dir.path() / "settings.json").string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// An override from the environment is checked as the file's value is, with
// or without a file, and named by its variable.
TEST(SettingsTest, EnvironmentOverridesAreCheckedAsTheFileIs) {
  struct Case {
    const char* variable;
    const char* value;
    const char* reason;  // empty: accepted
  };
  // "99999999999999999999999" makes from_chars report result_out_of_range, so the value becomes
  // INT64_MAX and fails the 1 to 2^40 range. "3x" fails because parsing stops before the text's
  // end. "-1" parses but is below 0. An empty value is skipped as none given. "Yes" is lower-cased
  // before it is compared.
  const Case cases[] = {
      {"TSCHED_LOG_MAX_FILES", "abc",
       "setting \"log_max_files\" must be a whole number (0 to 100)"},
      {"TSCHED_LOG_MAX_FILES", "3x", "must be a whole number"},
      {"TSCHED_LOG_MAX_FILES", "101", "setting \"log_max_files\" is out of range (0 to 100)"},
      {"TSCHED_LOG_MAX_BYTES", "99999999999999999999999", "is out of range"},
      {"TSCHED_STOP_GRACE_SECONDS", "-1", "is out of range (0 to 3600)"},
      {"TSCHED_MANAGED_MODE", "maybe", "setting \"managed_mode\" must be true or false"},
      {"TSCHED_HANDLERS", "[1]", "setting \"handlers\" must be a JSON object"},
      {"TSCHED_HANDLERS", "{nope", "setting \"handlers\" must be a JSON object"},
      {"TSCHED_LOG_MAX_FILES", "7", ""},
      {"TSCHED_LOG_MAX_FILES", "", ""},  // empty: read as none given
      {"TSCHED_MANAGED_MODE", "Yes", ""},
      {"TSCHED_MANAGED_MODE", "0", ""},
      {"TSCHED_HANDLERS", R"({"SCAN": ["/bin/true"]})", ""},
  };
  // CheckEnvironmentSettings runs before the file is read, so each case must give the same result
  // with the valid file and without one.
  for (const bool withFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.variable) + "=" + c.value + (withFile ? " (with a file)" : ""));
      TempDir dir;
      if (withFile) std::ofstream(dir.path() / "settings.json") << R"({"log_max_files": 2})";
      ScopedEnv env(c.variable, c.value);
      Settings settings;
      std::string error;
      const bool loaded = Settings::Load(dir.path(), &settings, &error);
      if (*c.reason == '\0') {
        EXPECT_TRUE(loaded) << error;
        continue;
      }
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error.rfind(std::string("environment variable ") + c.variable + "=", 0), 0u)
          << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

// Booleans and integers are kept as their JSON dump ("true", "-1"). The empty passphrase is stored
// as a value, so Get returns "" rather than the fallback. 1099511627776 is 2^40, the upper bound
// of log_max_bytes, and is accepted.
TEST(SettingsTest, EveryKindOfValueIsReadInItsTextForm) {
  TempDir dir;
  std::ofstream(dir.path() / "settings.json")
      << R"({"managed_mode": true, "log_max_files": 0, "log_stderr": -1, "passphrase": "",
            "log_max_bytes": 1099511627776})";
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::Load(dir.path(), &settings, &error)) << error;
  EXPECT_EQ(settings.Get("managed_mode"), "true");
  EXPECT_EQ(settings.Get("log_max_files"), "0");
  EXPECT_EQ(settings.Get("log_stderr"), "-1");
  EXPECT_EQ(settings.Get("passphrase", "fallback"), "");
  EXPECT_EQ(settings.Get("log_max_bytes"), "1099511627776");
}

// Whatever stands where settings.json should be is reported, never waited
// on (a pipe) and never followed (a link).
TEST(SettingsTest, OnlyARegularFileIsRead) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  std::ofstream(dir.path() / "real.json") << R"({"hive": "/elsewhere"})";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  // O_NONBLOCK keeps the open of the pipe from waiting for a writer, and fstat then shows it is no
  // regular file. O_NOFOLLOW turns either link into ELOOP, so even a dangling link is refused
  // rather than treated as a missing file. The large file's fstat size of 1048577 bytes exceeds
  // the limit.
  const Case cases[] = {
      {"folder", [&] { std::filesystem::create_directory(file); }, "is a folder"},
      {"pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "is a named pipe"},
      {"link", [&] { std::filesystem::create_symlink(dir.path() / "real.json", file); },
       "is a symbolic link"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir.path() / "none.json", file); },
       "is a symbolic link"},
      {"too large", [&] { std::ofstream(file) << std::string(kMaxSettingsFileBytes + 1, ' '); },
       "is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    c.make();
    Settings settings;
    std::string error;
    EXPECT_FALSE(Settings::Load(dir.path(), &settings, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::filesystem::remove_all(file);
  std::ofstream(file) << "{}";
  // With no permissions, open fails with an error other than ENOENT or ELOOP, so the reason is
  // "cannot be opened" followed by strerror's text.
  std::filesystem::permissions(file, std::filesystem::perms::none);
  Settings settings;
  std::string error;
  if (geteuid() != 0) {  // the owner of every file reads it anyway
    EXPECT_FALSE(Settings::Load(dir.path(), &settings, &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
  }
}

// PathValue joins a relative value onto the state folder without normalising it, so
// "../shared/data" is kept as written, while an absolute value is returned as it stands.
TEST(SettingsTest, RelativePathsAreTakenFromTheStateFolder) {
  TempDir dir;
  std::ofstream(dir.path() / "settings.json")
      << R"({"hive": "hives/main.db", "data_dir": "../shared/data", "log_dir": "/var/log/x"})";
  Settings settings;
  std::string error;
  ASSERT_TRUE(Settings::Load(dir.path(), &settings, &error)) << error;
  EXPECT_EQ(settings.HivePath(), dir.path() / "hives/main.db");
  EXPECT_EQ(settings.DataDir(), dir.path() / "../shared/data");
  EXPECT_EQ(settings.LogDir(), "/var/log/x");
  EXPECT_EQ(settings.AgentStorePath(), dir.path() / "agent.db");
  ScopedEnv env("TSCHED_AGENT_STORE", "stores/agent.db");
  EXPECT_EQ(settings.AgentStorePath(), dir.path() / "stores/agent.db");
  // "module" is in neither the file nor the environment, so the fallback given here is used and,
  // being relative, is also joined onto the state folder.
  EXPECT_EQ(settings.PathValue("module", "lib/object.so"), dir.path() / "lib/object.so");
}

// The order is a non-empty explicit folder, then a non-empty TSCHED_STATE_DIR, then "./var".
TEST(SettingsTest, StateDirResolution) {
  ScopedEnv env("TSCHED_STATE_DIR", "/from/env");
  EXPECT_EQ(Settings::ResolveStateDir("/flag"), "/flag");
  EXPECT_EQ(Settings::ResolveStateDir(""), "/from/env");
  ScopedEnv cleared("TSCHED_STATE_DIR", nullptr);
  EXPECT_EQ(Settings::ResolveStateDir(""), "./var");
}

}  // namespace
}  // namespace platform
