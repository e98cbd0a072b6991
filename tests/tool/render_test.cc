// Rendering: the one human-readable size formatter of ls -h and the progress bar, the size
// column, the seconds of a wait, and the paths that the user gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dl_progress.h"
#include "tool_paths.h"
#include "tool_render.h"

namespace {

TEST(HumanSize, LargestUnitThatKeepsOneOrMoreRoundedToOneDecimal) {
  const struct {
    uint64_t bytes;
    const char *text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1229, "1.2 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},  // 1023.949 KiB
      {1048525, "1.0 MiB"},     // 1023.950 KiB would print as 1024.0 KiB
      {1048575, "1.0 MiB"},
      {1048576, "1.0 MiB"},
      {187654321, "179.0 MiB"},
      {3221225472ULL, "3.0 GiB"},
      {1099511627776ULL, "1.0 TiB"},
      {1125899906842624ULL, "1.0 PiB"},
      {1152921504606846976ULL, "1.0 EiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto &c : cases) EXPECT_EQ(kvdbx_cli::human_size(c.bytes), c.text) << c.bytes;
}

TEST(SizeCell, FoldersAndUnknownSizesShowADash) {
  EXPECT_EQ(kvdbx_cli::size_cell(true, 5, false), "-");
  EXPECT_EQ(kvdbx_cli::size_cell(true, 5, true), "-");
  EXPECT_EQ(kvdbx_cli::size_cell(false, -1, true), "-");
  EXPECT_EQ(kvdbx_cli::size_cell(false, 1048575, false), "1048575");
  EXPECT_EQ(kvdbx_cli::size_cell(false, 1048575, true), "1.0 MiB");
}

TEST(ProgressText, UsesTheSameSizesAsTheListing) {
  EXPECT_EQ(kvdbx_cli::progress_text(1048575, -1), "1.0 MiB received");
  EXPECT_EQ(kvdbx_cli::progress_text(1048575, 0), "1.0 MiB received");
  EXPECT_EQ(kvdbx_cli::progress_text(512, 1024),
            "[###############...............]  50%  512 B of 1.0 KiB");
  EXPECT_EQ(kvdbx_cli::progress_text(0, 1048575),
            "[..............................]   0%  0 B of 1.0 MiB");
  // More than the total shows as all of it.
  EXPECT_EQ(kvdbx_cli::progress_text(5000, 1024),
            "[##############################] 100%  4.9 KiB of 1.0 KiB");
}

TEST(SecondsText, WholeSecondsWithoutADecimal) {
  EXPECT_EQ(kvdbx_cli::seconds_text(0), "0 s");
  EXPECT_EQ(kvdbx_cli::seconds_text(2), "2 s");
  EXPECT_EQ(kvdbx_cli::seconds_text(0.1), "0.1 s");
  EXPECT_EQ(kvdbx_cli::seconds_text(1.125), "1.1 s");
}

TEST(RequestPath, TrailingSlashesAreDropped) {
  const struct {
    const char *arg;
    const char *sent;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"//", "/"},
      {"/Photos", "/Photos"},
      {"/Photos/", "/Photos"},
      {"/Photos///", "/Photos"},
      {"Photos/", "Photos"},
      {"/Photos/2024/", "/Photos/2024"},
      {"id:abcdef/", "id:abcdef"},
      {"/a b/", "/a b"},
  };
  for (const auto &c : cases) EXPECT_EQ(kvdbx_cli::request_path(c.arg), c.sent) << c.arg;
}

TEST(ShownPath, TheFolderAskedForAsLsRNamesIt) {
  EXPECT_EQ(kvdbx_cli::shown_path(""), "/");
  EXPECT_EQ(kvdbx_cli::shown_path("/"), "/");
  EXPECT_EQ(kvdbx_cli::shown_path("photos"), "/photos");
  EXPECT_EQ(kvdbx_cli::shown_path("/Photos"), "/Photos");
  EXPECT_EQ(kvdbx_cli::shown_path("id:abc"), "id:abc");
}

// The rule of ls -R: a folder is listed only when it lies strictly below the one asked for,
// compared as the service compares paths.
TEST(StrictlyBelow, OnlyPathsInsideTheFolderAskedFor) {
  const struct {
    const char *root;
    const char *path;
    bool below;
  } cases[] = {
      {"/Photos", "/Photos/2024", true},
      {"/photos", "/Photos/2024", true},
      {"/Photos/", "/photos/2024/x", true},
      {"/Ärger", "/ärger/a", true},
      {"/ΑΒΓ", "/αβγ/δ", true},
      {"/", "/Photos", true},
      {"", "/Photos", true},
      {"/Photos", "/Photos", false},       // the folder itself
      {"/photos", "/Photos/", false},      // the folder itself, with a slash
      {"/Photos/2024", "/Photos", false},  // a parent
      {"/Photos", "/", false},
      {"/Photos", "", false},              // neither path nor id
      {"/Photos", "id:abc", false},
      {"/Photos", "/Photosx/a", false},    // a sibling that begins the same
      {"/Photos", "/Other/Photos/a", false},
      {"", "/", false},
      {"", "", false},
      {"id:abc", "/a", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvdbx_cli::strictly_below(c.root, c.path), c.below) << c.root << " " << c.path;
  }
  EXPECT_EQ(kvdbx_cli::path_key("/Photos/ÄB/"), "/photos/äb");
  EXPECT_EQ(kvdbx_cli::path_key("/"), "");
}

TEST(LastSegment, WhatFollowsTheLastSlash) {
  EXPECT_EQ(kvdbx_cli::last_segment("/a/b.txt"), "b.txt");
  EXPECT_EQ(kvdbx_cli::last_segment("b.txt"), "b.txt");
  EXPECT_EQ(kvdbx_cli::last_segment("id:abc"), "id:abc");
  EXPECT_EQ(kvdbx_cli::last_segment("/a/"), "");
  EXPECT_EQ(kvdbx_cli::last_segment(""), "");
}

}  // namespace
