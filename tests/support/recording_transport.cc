/*
 * Connects the library's C callbacks to a C++ recorder: install() passes the object as ctx, and
 * the callbacks cast it back. Gets and posts share one path that records the request, runs the
 * hook, then takes the next queued reply or the fallback. Texts go out as heap copies listed in
 * live_, and the free callback aborts on one it does not find there.
 */
#include "recording_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvdbx_fake.h"
#include "kvdbx_internal.h"

namespace kvdbx_test {

kelvaron_io RecordingTransport::io(bool with_free) {
  kelvaron_io io{};
  io.ctx = this;
  io.get = get_cb;
  io.post = post_cb;
  io.free = with_free ? free_cb : nullptr;
  return io;
}

void RecordingTransport::install(bool with_free) {
  kelvaron_io rec = io(with_free);
  kvdbx_set_io(&rec);
}

char *RecordingTransport::hand_out(const std::string &text) {
  // Uses malloc because the library releases the text with the standard free when no free callback
  // is installed.
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  live_.push_back(copy);
  handed_out_++;
  return copy;
}

int RecordingTransport::post_cb(void *ctx, const char *url, const char *body,
                                const char *content_type, char **response, int64_t *status,
                                char **error) {
  auto *self = static_cast<RecordingTransport *>(ctx);
  // Must run before the outputs are written, as it records whether they arrived cleared.
  self->requests_.push_back({url ? url : "", body ? body : "<null>",
                             content_type ? content_type : "<null>",
                             *response == nullptr && *status == 0 && *error == nullptr});
  if (self->on_post) self->on_post(self);
  Reply r = self->fallback_;
  if (!self->replies_.empty()) {
    r = self->replies_.front();
    self->replies_.pop_front();
  }
  if (r.touch_status) *status = r.status;
  if (r.body) *response = self->hand_out(*r.body);
  if (r.error) *error = self->hand_out(*r.error);
  return r.result;
}

int RecordingTransport::get_cb(void *ctx, const char *url, char **response, int64_t *status,
                               char **error) {
  // The null body and content type are recorded as "<null>", which marks a get.
  return post_cb(ctx, url, nullptr, nullptr, response, status, error);
}

void RecordingTransport::free_cb(void *ctx, void *text) {
  auto *self = static_cast<RecordingTransport *>(ctx);
  auto it = std::find(self->live_.begin(), self->live_.end(), text);
  if (it == self->live_.end()) std::abort();  // not ours, or handed back twice
  self->live_.erase(it);
  self->freed_++;
  std::free(text);
}

void reset_library_state() {
  kvdbx_reset_state();
  kvdbx_fake_reset();
}

}  // namespace kvdbx_test
