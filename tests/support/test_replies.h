// Replies for the recording transport, and the texts that tests expect to go out or come back:
// a request's URL, a listing page, a file's metadata entry, a temporary link.
#ifndef KVDBX_TESTS_TEST_REPLIES_H
#define KVDBX_TESTS_TEST_REPLIES_H

#include <cstdint>
#include <optional>
#include <string>

#include "recording_transport.h"

namespace kvdbx_test {

// An exchange that took place: `status` with `body` (std::nullopt: the reply stays NULL).
Reply http(int64_t status, std::optional<std::string> body);
// A 200 reply with `body`.
Reply ok(std::string body);
// A transport that performed no exchange and described why.
Reply broken(std::string error);

// The URL of a request to `endpoint` (such as "/2/files/get_metadata") as the library sends it,
// with `token` (given already percent-encoded) in the query.
std::string api_url(const std::string &endpoint, const std::string &token = "tok");

// One listing page; `entries` is the inside of the "entries" array, `cursor` may be null.
std::string page(const std::string &entries, const char *cursor, bool has_more);
// The metadata entry of a file `name` in folder /f.
std::string file_meta(const std::string &name, int64_t size);
// A temporary-link reply that holds `link` (written as it is, without escaping).
std::string link_reply(const std::string &link);

}  // namespace kvdbx_test

#endif
