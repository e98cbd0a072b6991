// Rendering: the one human-readable size formatter of ls -h and the progress bar, the size
// column, the seconds of a wait, and the paths that the user gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "dl_progress.h"
#include "tool_entry.h"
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

// The rule of ls -R: an entry is printed only when it lies strictly below the folder asked for,
// compared as the service compares paths, and named by the rest of its path as it spells it.
TEST(StrictlyBelow, OnlyPathsInsideTheFolderAskedFor) {
  const struct {
    const char *root;
    const char *path;
    const char *below;  // null: not below
  } cases[] = {
      {"/Photos", "/Photos/2024", "2024"},
      {"/photos", "/Photos/2024", "2024"},
      {"/Photos/", "/photos/2024/x", "2024/x"},
      {"/Ärger", "/ärger/a", "a"},
      {"/ΑΒΓ", "/αβγ/Δ", "Δ"},
      {"/", "/Photos", "Photos"},
      {"", "/Photos/A/b/", "Photos/A/b"},
      {"/a/B", "/A/b/C/d", "C/d"},
      {"/Photos", "/Photos", nullptr},       // the folder itself
      {"/photos", "/Photos/", nullptr},      // the folder itself, with a slash
      {"/Photos/2024", "/Photos", nullptr},  // a parent
      {"/Photos", "/", nullptr},
      {"/Photos", "", nullptr},              // neither path nor id
      {"/Photos", "id:abc", nullptr},
      {"/Photos", "/Photosx/a", nullptr},    // a sibling that begins the same
      {"/Photos", "/Other/Photos/a", nullptr},
      {"", "/", nullptr},
      {"", "", nullptr},
      {"id:abc", "/a", nullptr},
      // A path whose segments would lead a reader elsewhere than its prefix says.
      {"/A", "/A/../../etc/passwd", nullptr},
      {"/A", "/A/./x", nullptr},
      {"/A", "/A/x/..", nullptr},
      {"/A", "/A/.", nullptr},
      {"/A", "/A//x", nullptr},
      {"", "/../etc", nullptr},
      {"", "//etc", nullptr},
      {"/A", "/A/x/../../..", nullptr},
      // Dots within a name are a name.
      {"/A", "/A/..x/y.", "..x/y."},
      {"/A", "/A/.../.hidden", ".../.hidden"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvdbx_cli::strictly_below(c.root, c.path), c.below != nullptr)
        << c.root << " " << c.path;
    EXPECT_EQ(kvdbx_cli::path_below(c.root, c.path),
              c.below ? std::optional<std::string>(c.below) : std::nullopt)
        << c.root << " " << c.path;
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

// Every field is named once: the object with every field has the table's keys in its order,
// null where the service gave no text; the items document's shape has only the fields the
// library's items document has, an empty optional text left out.
TEST(SharedLinkUrl, TheServicesLinkFormsWithTheirQueryKept) {
  struct Case {
    const char *given;
    const char *want;  // null: refused
  };
  const Case cases[] = {
      {"https://www.dropbox.com/s/abc/a.jpg?dl=0", "https://www.dropbox.com/s/abc/a.jpg?dl=0"},
      {"www.dropbox.com/sh/abc/def?dl=0", "https://www.dropbox.com/sh/abc/def?dl=0"},
      {"http://dropbox.com/scl/fi/x/one.pdf?rlkey=k&dl=0",
       "https://dropbox.com/scl/fi/x/one.pdf?rlkey=k&dl=0"},
      {"https://www.dropbox.com/scl/fo/x/y?rlkey=k", "https://www.dropbox.com/scl/fo/x/y?rlkey=k"},
      {"https://www.dropbox.com/scl/fo/", nullptr},
      {"https://www.dropbox.com/home/Photos", nullptr},
      {"https://example.com/s/abc", nullptr},
      {"https://www.dropbox.com.example.com/s/abc", nullptr},
      {"https://www.dropbox.com/s/a b", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    std::optional<std::string> got = kvdbx_cli::shared_link_url(c.given);
    EXPECT_EQ(got, c.want ? std::optional<std::string>(c.want) : std::nullopt) << c.given;
  }
}

TEST(EntryFields, BothJsonShapesComeFromTheOneTable) {
  // Every member initialised in place: GCC at -O3 takes assignments to a default-built record's
  // texts for reads of uninitialised bytes.
  const kvdbx_cli::entry_info e{.name = "a.txt",
                                .locator = "id:a",
                                .id = "id:a",
                                .path_display = "",
                                .folder = false,
                                .size = 3,
                                .rev = "015f",
                                .content_hash = "",
                                .client_modified = "2024-01-02T03:04:05Z",
                                .server_modified = "",
                                .downloadable = true,
                                .deleted = false,
                                .preview_url = "",
                                .owner = "Bo",
                                .access_type = ""};
  // The library's keys, each with one meaning: "path" is the locator in every mode, and ls -R's
  // path below the folder has a key of its own.
  const std::string every_field =
      R"({"name":"a.txt","path":"id:a","folder":false,"size":3,"id":"id:a",)"
      R"("path_display":null,"rev":"015f","content_hash":null,)"
      R"("client_modified":"2024-01-02T03:04:05Z","server_modified":null,)"
      R"("is_downloadable":true,"is_deleted":false,"preview_url":null,"owner":"Bo",)"
      R"("access_type":null)";
  EXPECT_EQ(kvdbx_cli::entry_json(e).value_or(""), every_field + "}");
  EXPECT_EQ(kvdbx_cli::entry_json(e, "sub/a.txt").value_or(""),
            every_field + R"(,"relative_path":"sub/a.txt"})");
  EXPECT_EQ(kvdbx_cli::single_entry_document(e),
            R"({"items":[{"name":"a.txt","path":"id:a","folder":false,"size":3,"id":"id:a"}]})");
  const kvdbx_cli::entry_info folder{.name = "f",
                                     .locator = "/f",
                                     .id = "",
                                     .path_display = "",
                                     .folder = true,
                                     .size = -1,
                                     .rev = "",
                                     .content_hash = "",
                                     .client_modified = "",
                                     .server_modified = "",
                                     .downloadable = true,
                                     .deleted = false,
                                     .preview_url = "",
                                     .owner = "",
                                     .access_type = ""};
  EXPECT_EQ(kvdbx_cli::single_entry_document(folder),
            R"({"items":[{"name":"f","path":"/f","folder":true,"size":-1}]})");
}
