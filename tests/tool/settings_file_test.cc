// The settings file: its default place, how it is written (modes, the temporary file, a failure
// that leaves the old file), and how renewed credentials replace the old ones in it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_settings_file.h"

namespace {

using kvdbx_cli::merged_settings;

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets or clears an environment variable for one test, and puts it back afterwards.
class scoped_env {
 public:
  scoped_env(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~scoped_env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  scoped_env(const scoped_env &) = delete;
  scoped_env &operator=(const scoped_env &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

TEST(SettingsFile, DefaultPlace) {
  struct Case {
    const char *xdg;
    const char *home;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/kvdbx/settings.json"},
      {nullptr, "/home/u", "/home/u/.config/kvdbx/settings.json"},
      {"", "/home/u", "/home/u/.config/kvdbx/settings.json"},
      {"relative/cfg", "/home/u", "/home/u/.config/kvdbx/settings.json"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.xdg ? c.xdg : "<unset>") << " "
                                    << (c.home ? c.home : "<unset>"));
    scoped_env xdg("XDG_CONFIG_HOME", c.xdg);
    scoped_env home("HOME", c.home);
    EXPECT_EQ(kvdbx_cli::default_settings_path(), c.path);
  }
}

TEST(SettingsFile, WrittenWholeWithItsModes) {
  const std::string base = ::testing::TempDir() + "/kvdbx_settings_" + std::to_string(getpid());
  std::filesystem::remove_all(base);
  const std::string path = base + "/a/b/settings.json";
  std::string error;
  ASSERT_TRUE(kvdbx_cli::write_settings_file(path, "{\"access_token\":\"x\"}\n", error)) << error;
  EXPECT_EQ(read_all(path), "{\"access_token\":\"x\"}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(base + "/a"), 0700u);
  EXPECT_EQ(mode_of(base + "/a/b"), 0700u);
  // A file that was readable by others is replaced by one that is not.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(kvdbx_cli::write_settings_file(path, "{}", error)) << error;
  EXPECT_EQ(read_all(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(base + "/a/b")) {
    EXPECT_EQ(e.path().filename(), "settings.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file left";
  // A place that cannot take a file: the old one stays, and nothing else appears.
  const std::string blocked = base + "/a/b/settings.json/inner.json";
  EXPECT_FALSE(kvdbx_cli::write_settings_file(blocked, "{}", error));
  EXPECT_NE(error, "");
  EXPECT_EQ(read_all(path), "{}");
  ASSERT_TRUE(kvdbx_cli::remove_settings_file(path, error)) << error;
  EXPECT_TRUE(kvdbx_cli::remove_settings_file(path, error)) << "gone already";
  std::filesystem::remove_all(base);
}

TEST(SettingsFile, RenewedCredentialsReplaceTheOldOnes) {
  const std::string creds =
      R"({"access_token":"new","refresh_token":"r2","app_key":"k","expires_in":60})";
  struct Case {
    const char *old_text;
    const char *credentials;
    std::optional<std::string> merged;
  };
  const Case cases[] = {
      {R"({"Path":"/x","access_token":"old","ID":"dbid:1"})", creds.c_str(),
       R"({"Path":"/x","ID":"dbid:1","access_token":"new","refresh_token":"r2","app_key":"k",)"
       R"("expires_in":60})"},
      // A credential the new document lacks does not survive from the old one.
      {R"({"access_token":"old","refresh_token":"r1","expires_in":5})",
       R"({"access_token":"new","app_key":"k"})", R"({"access_token":"new","app_key":"k"})"},
      {R"({"access_token":"old","access_token":"older"})", R"({"access_token":"new"})",
       R"({"access_token":"new"})"},
      {"not json", R"({"access_token":"new"})", R"({"access_token":"new"})"},
      {"[1]", R"({"access_token":"new","other":1})", R"({"access_token":"new"})"},
      {"{}", "not json", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.old_text);
    EXPECT_EQ(merged_settings(c.old_text, c.credentials), c.merged);
  }
}

}  // namespace
