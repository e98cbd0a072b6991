// The host handler table: validate, list and stream-URL operations that take JSON text in and
// give JSON text out, with their error replies and result numbering. The rules are the
// operations'; these functions turn their outcomes into the handler's replies and results.
#include <cstring>
#include <string_view>

#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"
#include "kvdbx_items.h"
#include "kvdbx_json.h"
#include "kvdbx_ops.h"
#include "kvdbx_ops_stream.h"
#include "kvdbx_redact.h"
#include "kvdbx_settings.h"
#include "kvrch.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;


namespace {

// The error reply of a message that cannot be passed on as it is.
constexpr char kFixedError[] = "{\"error\":\"failed\"}";
// A message this long or longer is passed on as kFixedError.
constexpr size_t kMaxMessage = 80;
// Room for the temporary link that the stream-URL reply carries.
constexpr size_t kLinkBuffer = 4096;
// The validate reply, "{}", with its NUL.
constexpr char kEmptyReply[] = "{}";
constexpr int32_t kEmptyReplySize = sizeof kEmptyReply;
// The table's fixed fields, which the host checks before it calls an operation.
constexpr char kProvider[] = "DROPBOX";
constexpr int64_t kHostCode = 35;

// Copies the whole reply with its NUL when it fits; otherwise leaves the buffer untouched.
bool put_reply(char *out, int32_t out_size, std::string_view reply) {
  if (!out || out_size <= 0 || reply.size() >= static_cast<size_t>(out_size)) return false;
  std::memcpy(out, reply.data(), reply.size());
  out[reply.size()] = '\0';
  return true;
}

void write_err(char *out, int32_t out_size, const char *message) {
  if (message) {
    std::string_view msg = message;
    if (msg.find(kTokenPrefix) == std::string_view::npos && msg.size() < kMaxMessage) {
      MutDoc doc;
      yyjson_mut_val *obj = doc ? yyjson_mut_obj(doc.get()) : nullptr;
      if (obj) {
        yyjson_mut_doc_set_root(doc.get(), obj);
        yyjson_mut_obj_add_strcpy(doc.get(), obj, "error", message);
        OwnedText text(doc.write());
        if (text) {
          put_reply(out, out_size, text.get());
          return;
        }
      }
    }
  }
  put_reply(out, out_size, kFixedError);
}

// The handler result of a failure, by recorded code: the list and stream-URL column. Validate
// differs only for code 0 (a failure that recorded nothing), which it reports as -1.
constexpr int32_t result_for(int code) {
  switch (code) {
    case KVDBX_AUTH:
    case KVDBX_AUTH_EXPIRED: return KVRCH_E_AUTH;
    case KVDBX_NOT_FOUND: return KVRCH_E_NOT_FOUND;
    case KVDBX_RATE_LIMITED: return KVRCH_E_RATE_LIMITED;
    case KVDBX_TRANSPORT: return KVRCH_E_IO;
    case KVDBX_UNSUPPORTED: return KVRCH_E_UNSUPPORTED;
    case KVDBX_INVALID_ARG:
    case KVDBX_BAD_CONFIG: return KVRCH_E_BAD_INPUT;
    default: return KVRCH_E_FAILED;
  }
}

// The handler table runs on the default client.
kvdbx_client *client() { return &g_default_client; }

// Writes the recorded message as the error reply and gives the failure's result.
int32_t failed(char *out, int32_t out_size) {
  write_err(out, out_size, kvdbx_client_last_error(client()));
  return result_for(kvdbx_failure_code(client()));
}

// Installs the transport and loads the settings; false after writing "bad config".
bool begin(const kelvaron_io *io, const char *settings, char *out, int32_t out_size) {
  if (io) kvdbx_client_set_io(client(), io);
  if (kvdbx_load_settings(client(), settings ? settings : "{}", 1) == 0) return true;
  write_err(out, out_size, "bad config");
  return false;
}

int32_t h_validate(const kelvaron_io *io, const char *settings, char *out, int32_t out_size) {
  if (!begin(io, settings, out, out_size)) return KVRCH_E_BAD_INPUT;
  if (kvdbx_op_check(client()) != 0) {
    write_err(out, out_size, "auth failed");
    const int code = kvdbx_client_last_code(client());
    return code == KVDBX_OK ? KVRCH_E_AUTH : result_for(code);
  }
  if (!out || out_size < kEmptyReplySize) return KVRCH_E_BUFFER;
  put_reply(out, out_size, kEmptyReply);
  return KVRCH_OK;
}

int32_t h_list(const kelvaron_io *io, const char *settings, const char *path, char *out,
               int32_t out_size) {
  if (!begin(io, settings, out, out_size)) return KVRCH_E_BAD_INPUT;
  kvdbx_client *c = client();
  if (kvdbx_op_list_all(c, path && *path ? path : kvdbx_start_path(c)) != 0)
    return failed(out, out_size);
  // A listing whose document cannot be written must not reach the host as an empty folder.
  const char *items = kvdbx_items_document(c);
  if (!items) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return failed(out, out_size);
  }
  return put_reply(out, out_size, items) ? KVRCH_OK : KVRCH_E_BUFFER;
}

int32_t h_stream_url(const kelvaron_io *io, const char *settings, const char *request, char *out,
                     int32_t out_size) {
  if (!begin(io, settings, out, out_size)) return KVRCH_E_BAD_INPUT;
  char link[kLinkBuffer];
  int64_t size = -1;
  const char *refusal = nullptr;
  const int rc = kvdbx_op_stream_url(client(), request, link, sizeof link, &size, &refusal);
  if (rc == kOpBadRequest) {
    write_err(out, out_size, refusal);
    return KVRCH_E_BAD_INPUT;
  }
  if (rc != 0) return failed(out, out_size);
  MutDoc doc;
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(doc.get()) : nullptr;
  if (!obj) return KVRCH_E_IO;
  yyjson_mut_doc_set_root(doc.get(), obj);
  if (!yyjson_mut_obj_add_strcpy(doc.get(), obj, "url", link)) return KVRCH_E_IO;
  if (size >= 0 && !yyjson_mut_obj_add_int(doc.get(), obj, "size", size)) return KVRCH_E_IO;
  OwnedText text(doc.write());
  if (!text) return KVRCH_E_IO;
  return put_reply(out, out_size, text.get()) ? KVRCH_OK : KVRCH_E_BUFFER;
}

constexpr kvrch_handler g_handler = {kProvider, kHostCode,    h_validate,
                                     h_list,    h_stream_url, nullptr};

}  // namespace

extern "C" const kvrch_handler *kvrch_get(void) { return &g_handler; }
