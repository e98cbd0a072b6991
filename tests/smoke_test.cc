// A first listing over the fixture transport, end to end through the flat API.
#include <gtest/gtest.h>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "library_test.h"

namespace {

using Smoke = kvdbx_test::LibraryTest;

TEST_F(Smoke, ListsTwoPagesOverTheFixtureTransport) {
  ASSERT_EQ(0, kvdbx_fake_load(R"([
    {"match":"/2/files/list_folder/continue","body_match":"\"c1\"","status":200,
     "body":"{\"entries\":[{\".tag\":\"file\",\"name\":\"b\",\"id\":\"id:B\",\"size\":2}],\"has_more\":false}"},
    {"match":"/2/files/list_folder","status":200,
     "body":"{\"entries\":[{\".tag\":\"folder\",\"name\":\"a\",\"path_lower\":\"/a\"}],\"cursor\":\"c1\",\"has_more\":true}"}
  ])"));
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_set_token("t");
  ASSERT_EQ(0, kvdbx_list("/"));
  // Fetches the second page with cursor "c1" from the first; its entry is added to the first
  // page's, hence a count of 2.
  EXPECT_EQ(0, kvdbx_list_next());
  ASSERT_EQ(2, kvdbx_count());
  // The folder has no size in its reply and shows -1. Entry "b" has no path_lower, so its ID
  // "id:B" serves as the path.
  EXPECT_STREQ(
      R"({"items":[{"name":"a","path":"/a","folder":true,"size":-1},)"
      R"({"name":"b","path":"id:B","folder":false,"size":2,"id":"id:B"}]})",
      kvdbx_result_json());
}

}  // namespace
