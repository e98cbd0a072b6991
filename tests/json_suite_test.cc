// The settings loader and the fixture loader over the JSON parsing conformance suite: texts
// that must be accepted (y_*.json) and texts that must be refused (n_*.json). The i_*.json files,
// whose verdict is left to the parser, are skipped.
//
// The loaders take NUL-terminated text, so a file holding a NUL byte is seen up to that byte.
// In the suite only n_ files hold one, and their prefixes before the NUL are never a JSON object
// or array ("123", `["\`, `["a`, `[`), so both loaders still refuse them: "123" parses but has the
// wrong root; the others do not parse. A y_ file holding a NUL byte would be cut, so the tests
// fail on one instead of judging its prefix.
//
// The suite lives beside the checkout, not in it: where it is missing, these tests are skipped
// (or fail, under KVDBX_REQUIRE_TESTDATA; see testdata.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "testdata.h"

namespace {

namespace fs = std::filesystem;

struct SuiteFile {
  std::string name;
  std::string bytes;
};

const fs::path &suite_dir() {
  static const fs::path dir = fs::path(KVDBX_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  return dir;
}

// Every *.json file of the suite, sorted by name, read as bytes.
const std::vector<SuiteFile> &suite_files() {
  static const std::vector<SuiteFile> files = [] {
    std::vector<SuiteFile> out;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(suite_dir(), ec)) {
      if (!e.is_regular_file() || e.path().extension() != ".json") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out.push_back({e.path().filename().string(), std::move(bytes)});
    }
    std::sort(out.begin(), out.end(),
              [](const SuiteFile &a, const SuiteFile &b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

std::vector<const SuiteFile *> files_with_prefix(char kind) {
  std::vector<const SuiteFile *> out;
  for (const SuiteFile &f : suite_files()) {
    if (f.name.size() > 2 && f.name[0] == kind && f.name[1] == '_') out.push_back(&f);
  }
  return out;
}

// The text a loader sees: the bytes up to the first NUL.
std::string as_loader_text(const SuiteFile &f) { return std::string(f.bytes.c_str()); }

// The root type of an accepted text, from its first byte after JSON whitespace.
enum class Root { kObject, kArray, kScalar };
Root root_of(const std::string &text) {
  size_t i = text.find_first_not_of(" \t\n\r");
  if (i == std::string::npos) return Root::kScalar;
  if (text[i] == '{') return Root::kObject;
  if (text[i] == '[') return Root::kArray;
  return Root::kScalar;
}

class JsonSuite : public kvdbx_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (!fs::is_directory(suite_dir())) {
      KVDBX_TESTDATA_MISSING(kvdbx_test::json_suite_missing());
    }
    ASSERT_GE(suite_files().size(), 100u)
        << "JSON conformance suite too small in " << suite_dir();
  }

  // Stored values to tell whether a failed load left them alone or a successful one replaced
  // them, and a recorded error to tell whether success recorded anything.
  static void preset_settings() {
    kvdbx_set_token("old-token");
    kvdbx_set_refresh("old-refresh", "old-key");
    kvdbx_set_err(&g_state, KVDBX_PROTOCOL, "before");
  }
  static void expect_settings_kept() {
    EXPECT_STREQ("old-token", g_state.access_token);
    EXPECT_STREQ("old-refresh", g_state.refresh_token);
    EXPECT_STREQ("old-key", g_state.app_key);
  }

  // A catch-all fixture, so that an emptied table can be told from one left alone.
  static void preset_fixtures() {
    ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"","status":200,"body":"old"}])"));
  }
  static bool fixture_table_empty() {
    kelvaron_io io;
    kvdbx_io_fake(&io);
    char *reply = nullptr;
    char *error = nullptr;
    int64_t status = 0;
    int rc = io.post(io.ctx, "https://h.test/", "{}", "application/json", &reply, &status,
                     &error);
    bool empty = rc == -1 && !reply && error && std::strcmp(error, "fake: no fixture matched") == 0;
    if (reply) io.free(io.ctx, reply);
    if (error) io.free(io.ctx, error);
    return empty;
  }
};

TEST_F(JsonSuite, HoldsAcceptedAndRefusedTexts) {
  EXPECT_GE(files_with_prefix('y').size(), 90u);
  EXPECT_GE(files_with_prefix('n').size(), 180u);
  // Files whose NUL byte the comment at the top accounts for.
  for (const char *name : {"n_multidigit_number_then_00.json", "n_string_backslash_00.json",
                           "n_string_unescaped_ctrl_char.json",
                           "n_structure_null-byte-outside-string.json"}) {
    auto it = std::find_if(suite_files().begin(), suite_files().end(),
                           [&](const SuiteFile &f) { return f.name == name; });
    ASSERT_NE(suite_files().end(), it) << name;
    EXPECT_NE(std::string::npos, it->bytes.find('\0')) << name;
  }
  for (const SuiteFile *f : files_with_prefix('y')) {
    EXPECT_EQ(std::string::npos, f->bytes.find('\0')) << f->name << " holds a NUL byte";
  }
}

TEST_F(JsonSuite, SettingsLoaderRefusesEveryRefusedText) {
  for (const SuiteFile *f : files_with_prefix('n')) {
    SCOPED_TRACE(f->name);
    std::string text = as_loader_text(*f);
    preset_settings();
    EXPECT_EQ(-1, kvdbx_load_settings(&g_state, text.c_str(), 0));
    EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
    EXPECT_STREQ(text.empty() ? "empty settings" : "settings not a JSON object",
                 kvdbx_last_error());
    expect_settings_kept();
  }
}

TEST_F(JsonSuite, SettingsLoaderReadsEveryAcceptedText) {
  for (const SuiteFile *f : files_with_prefix('y')) {
    SCOPED_TRACE(f->name);
    ASSERT_EQ(std::string::npos, f->bytes.find('\0'));
    preset_settings();
    if (root_of(f->bytes) == Root::kObject) {
      EXPECT_EQ(0, kvdbx_load_settings(&g_state, f->bytes.c_str(), 0));
      EXPECT_EQ(KVDBX_PROTOCOL, kvdbx_last_code());
      EXPECT_STREQ("before", kvdbx_last_error());
      // None of the suite's objects holds a settings member, so all stored values are gone.
      EXPECT_EQ(nullptr, g_state.access_token);
      EXPECT_EQ(nullptr, g_state.refresh_token);
      EXPECT_EQ(nullptr, g_state.app_key);
    } else {
      EXPECT_EQ(-1, kvdbx_load_settings(&g_state, f->bytes.c_str(), 0));
      EXPECT_EQ(KVDBX_BAD_CONFIG, kvdbx_last_code());
      EXPECT_STREQ("settings not a JSON object", kvdbx_last_error());
      expect_settings_kept();
    }
  }
}

TEST_F(JsonSuite, FixtureLoaderRefusesEveryRefusedText) {
  for (const SuiteFile *f : files_with_prefix('n')) {
    SCOPED_TRACE(f->name);
    std::string text = as_loader_text(*f);
    preset_fixtures();
    EXPECT_EQ(-1, kvdbx_fake_load(text.c_str()));
    EXPECT_TRUE(fixture_table_empty());
  }
}

TEST_F(JsonSuite, FixtureLoaderReadsEveryAcceptedText) {
  int arrays = 0;
  for (const SuiteFile *f : files_with_prefix('y')) {
    SCOPED_TRACE(f->name);
    ASSERT_EQ(std::string::npos, f->bytes.find('\0'));
    preset_fixtures();
    bool array = root_of(f->bytes) == Root::kArray;
    arrays += array ? 1 : 0;
    EXPECT_EQ(array ? 0 : -1, kvdbx_fake_load(f->bytes.c_str()));
    // No element in the suite has the shape of a fixture, so the table ends empty either way.
    EXPECT_TRUE(fixture_table_empty());
  }
  EXPECT_GE(arrays, 50);
}

}  // namespace
