/*
 * Answers the library's requests from a script and keeps a copy of what was asked. Two callback
 * sets lead in, get and post of kelvaron_io and exchange of kvdbx_transport; both find the object
 * through ctx, record the request, run on_post and then take the front reply, or the fallback once
 * the queue is empty. Texts handed out are tracked in live_ and whole responses in unreleased_,
 * and a release that matches neither list aborts the test program. The records hold the object's
 * bare address, so it must stay in place while they are installed.
 */
#include "recording_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "kvdbx_response_release.h"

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

void RecordingTransport::install(kvdbx_client *c, bool with_free) {
  kelvaron_io rec = io(with_free);
  kvdbx_client_set_io(c, &rec);
}

char *RecordingTransport::hand_out(const std::string &text) {
  // Allocated with malloc because the library releases the text with the standard free when the
  // free callback is NULL. The extra byte carries the NUL: "{}" takes 3 bytes.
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
  // The out-variables are judged here, before a reply is written to them. A null body is recorded
  // as "<null>", so it stays distinct from an empty one.
  self->requests_.push_back({url ? url : "", body ? body : "<null>",
                             content_type ? content_type : "<null>",
                             *response == nullptr && *status == 0 && *error == nullptr});
  // The request is already recorded and the reply not yet chosen, so a hook can read last() or
  // push the answer to this very request.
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

Reply RecordingTransport::next_reply() {
  Reply r = fallback_;
  if (!replies_.empty()) {
    r = replies_.front();
    replies_.pop_front();
  }
  return r;
}

std::string Request::header(const std::string &name) const {
  // The first match wins when a header occurs twice.
  for (const auto &h : headers)
    if (h.first == name) return h.second;
  return "<none>";
}

kvdbx_transport RecordingTransport::transport(bool with_release) {
  kvdbx_transport t{};
  t.struct_size = sizeof t;
  t.ctx = this;
  t.exchange = exchange_cb;
  t.release = with_release ? release_cb : nullptr;
  return t;
}

void RecordingTransport::install_transport(bool with_release) {
  kvdbx_transport t = transport(with_release);
  kvdbx_set_transport(&t);
}

void RecordingTransport::install_transport(kvdbx_client *c, bool with_release) {
  kvdbx_transport t = transport(with_release);
  kvdbx_client_set_transport(c, &t);
}

namespace {

void *copy_bytes(const std::string &bytes) {
  void *copy = std::malloc(bytes.size() + 1);
  std::memcpy(copy, bytes.data(), bytes.size());
  static_cast<char *>(copy)[bytes.size()] = '\0';
  return copy;
}

void free_response(kvdbx_http_response *resp) { kvdbx_release_owned_response(resp); }

}  // namespace

int RecordingTransport::exchange_cb(void *ctx, const kvdbx_http_request *req,
                                    kvdbx_http_response *resp) {
  auto *self = static_cast<RecordingTransport *>(ctx);
  self->exchanges_++;
  Request rec;
  rec.url = req->url ? req->url : "<null>";
  rec.method = req->method ? req->method : "<null>";
  // Taken by length, so a body with NUL bytes is recorded whole.
  rec.body = req->body ? std::string(static_cast<const char *>(req->body), req->body_size)
                       : std::string("<null>");
  rec.content_type = "<header>";
  for (size_t i = 0; i < req->header_count; i++)
    rec.headers.emplace_back(req->headers[i].name, req->headers[i].value);
  rec.streamed = req->write != nullptr;
  rec.outs_cleared = resp->struct_size == sizeof *resp && resp->status == 0 && !resp->headers &&
                     resp->header_count == 0 && !resp->body && resp->body_size == 0 &&
                     !resp->error;
  self->requests_.push_back(rec);
  if (self->on_post) self->on_post(self);
  Reply r = self->next_reply();
  if (r.touch_status) resp->status = static_cast<int32_t>(r.status);
  if (!r.headers.empty()) {
    resp->headers =
        static_cast<kvdbx_header *>(std::calloc(r.headers.size(), sizeof(kvdbx_header)));
    for (const auto &h : r.headers) {
      // Filling starts at the header_count passed in, which must therefore be 0, and ends with it
      // equal to the number of headers.
      resp->headers[resp->header_count++] = {static_cast<char *>(copy_bytes(h.first)),
                                             static_cast<char *>(copy_bytes(h.second))};
    }
  }
  if (r.error) resp->error = static_cast<char *>(copy_bytes(*r.error));
  // With body_in_response the request's writer is not called, even when the request streams.
  if (r.body && (!req->write || r.body_in_response)) {
    // Exactly the body's bytes, with no NUL after them: the library must read no further.
    resp->body = std::malloc(r.body->size() ? r.body->size() : 1);
    if (!r.body->empty()) std::memcpy(resp->body, r.body->data(), r.body->size());
    resp->body_size = r.body->size();
  } else if (req->write) {
    std::vector<std::string> pieces = r.pieces;
    // Scripted pieces win over the body; an empty body without pieces writes nothing.
    if (pieces.empty() && r.body && !r.body->empty()) pieces.push_back(*r.body);
    for (const std::string &piece : pieces) {
      // A nonzero result refuses the piece. The exchange then stops and fails with result 1,
      // keeping a scripted error text if there is one.
      if (req->write(req->write_ctx, piece.data(), piece.size()) != 0) {
        if (r.writes_after_refusal) continue;
        if (!resp->error) resp->error = static_cast<char *>(copy_bytes("write refused"));
        r.result = 1;
        break;
      }
    }
  }
  // Copies the pointers, not what they point at; a failed exchange is listed too and also awaits
  // its release.
  self->unreleased_.push_back(*resp);
  return r.result;
}

void RecordingTransport::release_cb(void *ctx, kvdbx_http_response *resp) {
  auto *self = static_cast<RecordingTransport *>(ctx);
  // The list holds copies of the struct, so a response is recognised by its pointers and status
  // rather than by its own address.
  auto it = std::find_if(self->unreleased_.begin(), self->unreleased_.end(),
                         [&](const kvdbx_http_response &r) {
                           return r.headers == resp->headers && r.body == resp->body &&
                                  r.error == resp->error && r.status == resp->status;
                         });
  if (it == self->unreleased_.end()) std::abort();  // not ours, or released twice
  self->unreleased_.erase(it);
  self->releases_++;
  free_response(resp);
}

RecordingTransport::~RecordingTransport() {
  // Frees what was never released, as when release was NULL. The texts in live_ are left alone:
  // without a free callback the library has freed them itself and the entries dangle.
  for (kvdbx_http_response &r : unreleased_) free_response(&r);
}

int RecordingTransport::get_cb(void *ctx, const char *url, char **response, int64_t *status,
                               char **error) {
  // A get is recorded like a post whose body and content type read "<null>".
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
