// Replies for the recording transport, and the texts that tests expect to go out or come back:
// a request's URL, a listing page, a file's metadata entry, a temporary link.
#ifndef KVDBX_TESTS_TEST_REPLIES_H
#define KVDBX_TESTS_TEST_REPLIES_H

#include <cstdint>
#include <optional>
#include <string>

#include "recording_transport.h"

namespace kvdbx_test {

// A file as the service describes it, with the members the decoder has no use for.
inline constexpr char kServiceFileMetadata[] =
    R"({".tag":"file","name":"Prime_Numbers.txt","id":"id:a4ayc_80_OEAAAAAAAAAXw",)"
    R"("client_modified":"2015-05-12T15:50:38Z","server_modified":"2015-05-12T15:50:38Z",)"
    R"("rev":"a1c10ce0dd78","size":7212,"path_lower":"/homework/math/prime_numbers.txt",)"
    R"("path_display":"/Homework/math/Prime_Numbers.txt",)"
    R"("sharing_info":{"read_only":true,"parent_shared_folder_id":"84528192421",)"
    R"("modified_by":"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"},"is_downloadable":true,)"
    R"("property_groups":[{"template_id":"ptid:1a5n2i6d3OYEAAAAAAAAAYa","fields":)"
    R"([{"name":"Security Policy","value":"Confidential"}]}],)"
    R"("has_explicit_shared_members":false,)"
    R"("content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("file_lock_info":{"is_lockholder":true,"lockholder_name":"Imaginary User",)"
    R"("created":"2015-05-12T15:50:38Z"}})";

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
