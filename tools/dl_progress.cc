// The download's progress bar; see dl_progress.h.
#include "dl_progress.h"

#include <cstdio>

#include "tool_render.h"

namespace kvdbx_cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 30;

}  // namespace

std::string progress_text(uint64_t bytes, int64_t total) {
  if (total <= 0) return human_size(bytes) + " received";
  const auto whole = static_cast<uint64_t>(total);
  // The cap keeps filled within the 30 cells and the percentage within 100 should bytes exceed the
  // total.
  const uint64_t shown = bytes < whole ? bytes : whole;
  // Both divisions round down, so the bar is full only at the end: 999 of 1000 bytes gives 29
  // cells and 99%.
  const auto filled = static_cast<int>(shown * kBarCells / whole);
  std::string bar(kBarCells, '.');
  bar.replace(0, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(shown * 100 / whole));
  return "[" + bar + "] " + percent + "  " + human_size(bytes) + " of " + human_size(whole);
}

void progress_bar::draw(uint64_t bytes, int64_t total, clock::time_point now) noexcept {
  if (!enabled_) return;
  // drawn_ is false before the first draw and after clear(), so the interval does not hold back a
  // draw then.
  if (drawn_ && now - last_ < kRedrawInterval) return;
  last_ = now;
  try {
    std::string line(1, '\r');
    line += progress_text(bytes, total);
    // Pad over the rest of a longer earlier line.
    const std::size_t width = line.size() - 1;
    if (width < width_) line.append(width_ - width, ' ');
    // width_ keeps the widest line so far, so that clear() blanks all of it: after 40 columns, a
    // line of 35 gets 5 spaces and width_ stays 40.
    width_ = width > width_ ? width : width_;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  } catch (...) {  // out of memory: no bar this time
  }
}

void progress_bar::clear() noexcept {
  if (!enabled_ || !drawn_) return;
  std::fputc('\r', stderr);
  for (std::size_t i = 0; i < width_; i++) std::fputc(' ', stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  drawn_ = false;
  width_ = 0;
}

}  // namespace kvdbx_cli
