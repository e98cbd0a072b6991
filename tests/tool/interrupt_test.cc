// Ctrl-C: the handler raises the flag that the transports read, and a wait ends on it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "tool_interrupt.h"

namespace {

TEST(Interrupt, CtrlCRaisesTheFlagAndEndsAWait) {
  kvdbx_cli::catch_interrupts();
  EXPECT_FALSE(kvdbx_cli::interrupted());
  EXPECT_EQ(*kvdbx_cli::interrupt_flag(), 0);
  ASSERT_EQ(std::raise(SIGINT), 0);  // handled: the process goes on
  EXPECT_TRUE(kvdbx_cli::interrupted());
  EXPECT_NE(*kvdbx_cli::interrupt_flag(), 0);
  // An hour's wait returns at once (the flag is looked at before any sleep).
  const auto start = std::chrono::steady_clock::now();
  kvdbx_cli::sleep_unless_interrupted(3600);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(30));
  // SIGTERM and SIGHUP are caught too; the first signal is the one reported.
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_EQ(kvdbx_cli::interrupting_signal(), SIGINT);
}

}  // namespace
