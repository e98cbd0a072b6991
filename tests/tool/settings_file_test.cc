// The settings file: its default place, how it is written (modes, the temporary file, a failure
// that leaves the old file, a fresh file beside it), how renewed credentials replace the old
// ones in it, the links followed to it, its lock, and how its owner and mode are judged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tool_settings_file.h"
#include "tool_settings_lock.h"
#include "tool_settings_place.h"
#include "tool_settings_trust.h"

namespace {

using kvdbx_cli::merged_settings;

// A path that cannot be opened reads as "", the same as an empty file, so a comparison with
// non-empty text also proves that the file exists.
std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type and keeps the permission bits, so the result compares directly with
// values such as 0600. A path that cannot be examined gives 0, which matches none of the modes
// expected here.
mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets or clears an environment variable for one test, and puts it back afterwards.
class scoped_env {
 public:
  scoped_env(const char *name, const char *value) : name_(name) {
    // The old value is copied before the variable changes, because setenv and unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char *old = std::getenv(name)) old_ = old;
    // Null clears the variable while "" sets it to an empty value; the cases of the default place
    // need both.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~scoped_env() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  scoped_env(const scoped_env &) = delete;
  scoped_env &operator=(const scoped_env &) = delete;

 private:
  // Held as a pointer and used again in the destructor, so the name must outlive the object; a
  // string literal does.
  const char *name_;
  // Empty when the variable was not set at all, so that the destructor unsets it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST(SettingsFile, DefaultPlace) {
  struct Case {
    const char *xdg;
    const char *home;
    std::optional<std::string> path;
  };
  // An absolute XDG_CONFIG_HOME wins. Unset, empty or relative, it gives way to .config under
  // HOME, and when HOME is unset or relative too there is no default path.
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
    // Both guards end with the iteration, so each case starts from the environment the process
    // had.
    scoped_env xdg("XDG_CONFIG_HOME", c.xdg);
    scoped_env home("HOME", c.home);
    EXPECT_EQ(kvdbx_cli::default_settings_path(), c.path);
  }
}

TEST(SettingsFile, WrittenWholeWithItsModes) {
  const std::string base = ::testing::TempDir() + "/kvdbx_settings_" + std::to_string(getpid());
  // Leftovers go first: the folder modes checked below must come from folders that the write
  // itself makes, since neither a nor a/b exists yet.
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
  // Rewriting the old file in place would keep its mode of 0644, so the mode checked after this
  // call shows that the write does not inherit it.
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
  // Removing a file that is not there counts as success, so a caller need not check for it first.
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
  // The results are compared as text, so member order counts. In the first case Path and ID keep
  // their order, the old access_token goes, and the four new members follow in the order of the
  // credentials. Repeated old credentials all go, old text that is not an object adds nothing, and
  // a member such as "other" is not taken over. Only unreadable credentials give no result.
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

namespace {

// A scratch folder of the test's own, removed with what is in it.
std::string fresh_folder(const std::string &name) {
  const std::string dir =
      ::testing::TempDir() + "/kvdbx_" + name + "_" + std::to_string(getpid());
  // Clearing before creating gives an empty folder even if an earlier run stopped before its own
  // cleanup.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SettingsFile, OwnersAndModesAreJudgedAsSshJudgesAKey) {
  struct Case {
    bool own;
    mode_t mode;
    const char *refusal;  // how the refusal begins, or "" for none
    bool warned;
  };
  // Write bits for group or others refuse the file, read bits for them only warn, and the two are
  // judged apart: 0620 is refused without a warning, 0640 is warned about but accepted, and 0666
  // gets both.
  const Case cases[] = {
      {true, S_IFREG | 0600, "", false},
      {true, S_IFREG | 0400, "", false},
      {true, S_IFREG | 0640, "", true},
      {true, S_IFREG | 0604, "", true},
      {true, S_IFREG | 0620, "settings file 'f' can be written by others (mode 0620)", false},
      {true, S_IFREG | 0602, "settings file 'f' can be written by others (mode 0602)", false},
      {true, S_IFREG | 0666, "settings file 'f' can be written by others (mode 0666)", true},
      {false, S_IFREG | 0600, "settings file 'f' belongs to another user (uid ", false},
      // A pipe or a terminal given as the file is nobody's to keep: not judged.
      {false, S_IFIFO | 0666, "", false},
      {true, S_IFCHR | 0620, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.own ? " own" : " other's"));
    struct stat st {};
    st.st_mode = c.mode;
    // One more than the effective uid is another user whoever runs the test, root included. The
    // expected text stops before the number because it differs between machines.
    st.st_uid = c.own ? geteuid() : geteuid() + 1;
    const std::string refusal = kvdbx_cli::settings_file_refusal("f", st);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. An empty prefix matches everything, so the next check separates a refusal from none.
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    EXPECT_EQ(refusal.empty(), *c.refusal == '\0') << refusal;
    EXPECT_EQ(!kvdbx_cli::settings_file_warning("f", st).empty(), c.warned);
  }
}

TEST(SettingsFile, LinksAreFollowedToTheFileTheyName) {
  const std::string dir = fresh_folder("links");
  std::filesystem::create_directories(dir + "/real");
  // A relative link counts from the folder that holds it, not from the working directory. Its
  // target s.json is never created, as following needs only the name.
  std::filesystem::create_symlink("real/s.json", dir + "/relative");
  std::filesystem::create_symlink(dir + "/relative", dir + "/absolute");
  std::filesystem::create_symlink("missing.json", dir + "/dangling");
  // Two links that name each other have no end, so following them must stop and report failure.
  std::filesystem::create_symlink("loop-b", dir + "/loop-a");
  std::filesystem::create_symlink("loop-a", dir + "/loop-b");
  struct Case {
    std::string given;
    std::optional<std::string> target;  // nullopt: refused
  };
  const Case cases[] = {
      {dir + "/plain.json", dir + "/plain.json"},
      {dir + "/relative", dir + "/real/s.json"},
      {dir + "/absolute", dir + "/real/s.json"},
      {dir + "/dangling", dir + "/missing.json"},
      {dir + "/loop-a", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    std::string target, error;
    EXPECT_EQ(kvdbx_cli::follow_settings_links(c.given, target, error), c.target.has_value())
        << error;
    // The target is compared only on success; nothing is expected of it after a refusal.
    if (c.target) {
      EXPECT_EQ(target, *c.target);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(SettingsFile, TheLockIsBesideTheFileAndHeldAcrossOpenFiles) {
  EXPECT_EQ(kvdbx_cli::settings_lock_path("/a/b/s.json"), "/a/b/.s.json.lock");
  EXPECT_EQ(kvdbx_cli::settings_lock_path("/s.json"), "/.s.json.lock");
  EXPECT_EQ(kvdbx_cli::settings_lock_path("s.json"), "./.s.json.lock");
  const std::string dir = fresh_folder("lock");
  const std::string target = dir + "/new/s.json";
  // A flock belongs to an open file: a second one, as another process has, finds it taken.
  auto free_now = [&] {
    // Opened without O_CREAT, so a missing lock file counts as not free. The last check of this
    // test therefore also shows that the lock file stays after the release.
    const int fd = open(kvdbx_cli::settings_lock_path(target).c_str(), O_RDWR | O_CLOEXEC);
    // LOCK_NB makes a taken lock fail at once; without it the probe would wait forever for the
    // lock this same test holds.
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  };
  {
    // The inner block sets how long the lock is held: its destructor runs at the closing brace,
    // before the last probe.
    kvdbx_cli::settings_lock lock;
    std::string error;
    ASSERT_TRUE(lock.take(target, error)) << error;
    EXPECT_EQ(mode_of(dir + "/new"), 0700u) << "the missing folder is made";
    EXPECT_EQ(mode_of(kvdbx_cli::settings_lock_path(target)), 0600u);
    EXPECT_FALSE(free_now());
  }
  EXPECT_TRUE(free_now()) << "released when it goes";
  std::filesystem::remove_all(dir);
}

TEST(SettingsFile, AFreshFileBesideReplacesNothing) {
  const std::string dir = fresh_folder("fresh");
  const std::string path = dir + "/settings.json";
  std::string first, second, error;
  ASSERT_TRUE(kvdbx_cli::write_fresh_settings_file(path, "{\"a\":1}\n", first, error)) << error;
  ASSERT_TRUE(kvdbx_cli::write_fresh_settings_file(path, "{\"a\":2}\n", second, error)) << error;
  EXPECT_NE(first, second);
  for (const std::string &p : {first, second}) {
    // Only the start of the name is fixed; the rest has to differ between calls, or the second
    // file would replace the first.
    EXPECT_EQ(p.rfind(path + ".login-", 0), 0u) << p;
    EXPECT_EQ(mode_of(p), 0600u);
  }
  EXPECT_EQ(read_all(first), "{\"a\":1}\n");
  EXPECT_EQ(read_all(second), "{\"a\":2}\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Something else than a regular file in the target's place is not replaced.
  std::filesystem::create_directories(path);
  EXPECT_FALSE(kvdbx_cli::write_settings_file(path, "{}", error));
  EXPECT_EQ(error, "'" + path + "' is not a regular file");
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // The missing folders are not made here, unlike in write_settings_file, which creates the
  // parents of its path.
  EXPECT_FALSE(kvdbx_cli::write_fresh_settings_file(dir + "/no/such/s.json", "{}", first, error));
  std::filesystem::remove_all(dir);
}

}  // namespace
