// The download's progress bar: one line on standard error, redrawn in place at most every
// 100 ms, under 80 columns, and blanked when the download ends.
#ifndef KVDBX_TOOLS_DL_PROGRESS_H
#define KVDBX_TOOLS_DL_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kvdbx_cli {

// The bar's text for `bytes` received of `total` (0 or less: unknown):
// "[#########.....................]  30%  1.2 MiB of 4.0 MiB", or "1.2 MiB received".
std::string progress_text(uint64_t bytes, int64_t total);

class progress_bar {
 public:
  using clock = std::chrono::steady_clock;
  explicit progress_bar(bool enabled) : enabled_(enabled) {}
  // Draws the bar unless it was drawn less than 100 ms before `now`.
  void draw(uint64_t bytes, int64_t total, clock::time_point now) noexcept;
  // Blanks the line, leaving the cursor at its start.
  void clear() noexcept;

 private:
  bool enabled_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  clock::time_point last_{};
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_PROGRESS_H
