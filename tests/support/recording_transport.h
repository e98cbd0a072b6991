// A scripted transport for tests: it records every request (URL, body, content type), answers
// from a queue of replies, and counts every text it hands out and gets back through free.
#ifndef KVDBX_TESTS_RECORDING_TRANSPORT_H
#define KVDBX_TESTS_RECORDING_TRANSPORT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvdbx.h"

namespace kvdbx_test {

struct Reply {
  int64_t status = 200;
  std::optional<std::string> body = std::string("{}");  // nullopt: the reply stays NULL
  std::optional<std::string> error;                      // error text handed over
  int result = 0;                                        // the callback's result
  bool touch_status = true;                              // false: leave *status untouched
  // Through a kvdbx_transport only: the reply's headers; the body's pieces when the request
  // streams (else the body is one piece); body_in_response puts the body into the response even
  // when the request streams.
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::vector<std::string> pieces = {};
  bool body_in_response = false;
  // The transport hands over every piece even after the request's writer refused one (and then
  // returns result), as a careless transport might.
  bool writes_after_refusal = false;
};

struct Request {
  std::string url;
  std::string body;
  std::string content_type;
  // True when the library had set the three out-variables to NULL, 0 and NULL before the call.
  bool outs_cleared = false;
  // Through a kvdbx_transport: its method, headers in order, and whether it streamed.
  std::string method = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  bool streamed = false;
  // The value of a header (exact name), or "<none>".
  std::string header(const std::string &name) const;
};

class RecordingTransport {
 public:
  // Replies are used in order; when they run out, every request gets `fallback`.
  void push(Reply reply) { replies_.push_back(std::move(reply)); }
  void set_fallback(Reply reply) { fallback_ = std::move(reply); }

  // A record whose ctx points at this transport; with_free false leaves the free callback NULL,
  // so that the library releases texts with the standard free.
  kelvaron_io io(bool with_free = true);
  // Installs io() with kvdbx_set_io, or on client c.
  void install(bool with_free = true);
  void install(kvdbx_client *c, bool with_free = true);
  // A kvdbx_transport record whose ctx points at this transport; with_release false leaves its
  // release NULL (the test then frees what it handed out when it goes).
  kvdbx_transport transport(bool with_release = true);
  // Installs transport() on the default client, or on client c.
  void install_transport(bool with_release = true);
  void install_transport(kvdbx_client *c, bool with_release = true);
  // Exchanges made through the kvdbx_transport, and responses released (exactly once each).
  int exchanges() const { return exchanges_; }
  int releases() const { return releases_; }
  ~RecordingTransport();

  const std::vector<Request> &requests() const { return requests_; }
  const Request &last() const { return requests_.back(); }
  size_t count() const { return requests_.size(); }
  // Texts handed out minus texts released through the free callback (or, with with_free false,
  // not tracked: 0 when all were freed by the library with free()).
  int outstanding() const { return handed_out_ - freed_; }
  int handed_out() const { return handed_out_; }
  int freed() const { return freed_; }
  // Called from inside post; runs before the reply is produced.
  void (*on_post)(RecordingTransport *) = nullptr;

 private:
  static int post_cb(void *ctx, const char *url, const char *body, const char *content_type,
                     char **response, int64_t *status, char **error);
  static int get_cb(void *ctx, const char *url, char **response, int64_t *status, char **error);
  static void free_cb(void *ctx, void *text);
  static int exchange_cb(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp);
  static void release_cb(void *ctx, kvdbx_http_response *resp);
  Reply next_reply();
  int exchanges_ = 0;
  int releases_ = 0;
  std::vector<kvdbx_http_response> unreleased_;
  char *hand_out(const std::string &text);

  std::deque<Reply> replies_;
  Reply fallback_{500, std::string("no scripted reply"), std::nullopt, 0, true};
  std::vector<Request> requests_;
  std::vector<void *> live_;
  int handed_out_ = 0;
  int freed_ = 0;
};

// Empties the library's whole client state (credentials, transport, table, last error) and the
// fixture table, so that each test starts from a freshly loaded library.
void reset_library_state();

}  // namespace kvdbx_test

#endif
