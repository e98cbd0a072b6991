// One exchange through the host's transport: the request as the library sends it, the reply as
// it keeps it, and the failure of an exchange recorded.
#ifndef KVDBX_EXCHANGE_H
#define KVDBX_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kvdbx_client_record.h"

// 0 when a transport with a post callback is installed; else -1 with "no kelvaron_io installed".
int kvdbx_ensure_io(kvdbx_client *c);

// One request as the library sends it through a kvdbx_transport.
struct kvdbx_outgoing {
  const char *url;           // complete, without a credential
  bool authorized = false;   // "Authorization: Bearer <token>" added
  const char *content_type = nullptr;  // sent as Content-Type when set
  const void *body = nullptr;
  size_t body_size = 0;
  const kvdbx_header *extra = nullptr;  // a route's own headers
  size_t extra_count = 0;
  // Streaming: when write is set, decide(write_ctx, status, kept header value or null) is called
  // once with the reply's status before its first piece (or after the exchange when none came):
  // kDeliver sends the pieces to write, kCollect keeps them as the reply's text (an error
  // reply), kStop ends the exchange (a reply that must not be written).
  int (*write)(void *ctx, const void *data, size_t size) = nullptr;
  void *write_ctx = nullptr;
  int (*decide)(void *ctx, int32_t status, const char *kept) = nullptr;
  const char *keep_header = nullptr;  // a reply header whose value is kept
  // To the api or content host: the client's path root goes with it as a header.
  bool to_service = false;
};
inline constexpr int kDeliver = 1, kCollect = 0, kStop = -1;

// What the library keeps of a reply.
struct kvdbx_incoming {
  int64_t status = 0;
  char *text = nullptr;   // the body (or the collected pieces) with a NUL after it; owned
  size_t size = 0;
  char *kept = nullptr;   // the value of keep_header, or null; owned
  bool decided = false;   // decide was called
  int verdict = kCollect; // what it answered
  bool write_refused = false;  // the host's write returned non-zero
  ~kvdbx_incoming() {
    std::free(text);
    std::free(kept);
  }
};

// One exchange through the client's kvdbx_transport (installed: the caller checked). Stores the
// status (also of a failed exchange) and the Retry-After header, releases the response once.
// 0 with *in filled; -1 with the failure recorded: the transport's text, "oom", or nothing when
// decide stopped the exchange or the host's write refused a piece (the caller records those).
int kvdbx_exchange(kvdbx_client *c, const kvdbx_outgoing &out, kvdbx_incoming *in);
// Records a failed exchange: the transport's text without its class tag (or "transport
// failure"), and the class.
void kvdbx_record_exchange_failure(kvdbx_client *c, const char *err);
// 0 when a kvdbx_transport is installed; else -KVDBX_UNSUPPORTED with `message` recorded when
// only a kelvaron_io is (it cannot carry bytes), or -KVDBX_BAD_CONFIG when none is.
int kvdbx_need_transport(kvdbx_client *c, const char *message);
// The value of a header, its name compared without regard to ASCII case; null when absent.
const char *kvdbx_find_header(const kvdbx_header *headers, size_t count, const char *name);
// The whole seconds of a Retry-After value (digits only, 0 to 86400), or -1.
int32_t kvdbx_retry_after_value(const char *value);

#endif  // KVDBX_EXCHANGE_H
