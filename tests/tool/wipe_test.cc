// Wiping what held a credential: exactly the bytes asked for, and a text left empty.
#include <gtest/gtest.h>

#include <string>

#include "tool_wipe.h"

namespace {

TEST(Wipe, OverwritesTheBytesAskedForAndEmptiesATextWiped) {
  char bytes[] = "sl.a-token";
  kvdbx_cli::wipe(bytes, 4);
  EXPECT_EQ(std::string(bytes, sizeof bytes - 1), std::string(4, '\0') + "-token");
  kvdbx_cli::wipe(bytes, 0);
  EXPECT_EQ(std::string(bytes + 4), "-token");

  std::string text = "rt.a-refresh-token";
  kvdbx_cli::wipe(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
