// The libcurl transport's inflater of compressed replies: a whole gzip body inflated in one call
// with libdeflate, under the reply cap, once the body is complete. Whole-buffer inflating is
// more than twice as fast as libcurl's streaming zlib, and a listing page is read only once it
// is whole anyway. How the transport asks for gzip and hands the body here, or leaves decoding
// to libcurl where libdeflate is missing, is kvdbx_curl_encoding.h's.
//
// Nothing here calls libcurl, so that the tests, the allocation sweep and the fuzz target run it
// without a network. Built only where libdeflate is found (which the compile definition
// KVDBX_INFLATE_LIBDEFLATE=1 of its users says). Internal: compiled into libkvdbx_io_curl.so
// with hidden visibility and never exported. Nothing here throws; every block comes from malloc
// and goes back through free().
#ifndef KVDBX_IO_CURL_INFLATE_H
#define KVDBX_IO_CURL_INFLATE_H

#include <cstddef>
#include <cstdint>

#include "kvdbx_io_curl_request.h"

namespace kvdbx_curl_inflate {

enum class Inflated {
  kOk,        // `out` holds the inflated bytes
  kTooLarge,  // they would pass the cap; no more than the cap was ever inflated
  kCorrupt,   // not one or more whole gzip members (bad header, data, CRC or length, or bytes
              // after the last member)
  kOom,       // memory ran out
};

// An inflated body: `size` bytes and a NUL after them in a malloc'ed block of `capacity` bytes.
struct Block {
  char *data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// Inflates the gzip body [in, in + in_size) (one member or several, concatenated) into a new
// block of at most `cap` bytes, which the caller frees on kOk; on any other result `out` stays
// empty. An empty input inflates to the empty text: a body of no bytes holds no content,
// whatever its encoding says. The output buffer starts at the size that the last member's
// trailer announces (exact for a single member) and doubles when that is too small, never past
// the cap: a body that would inflate beyond it is refused after at most `cap` bytes of output.
Inflated inflate_gzip(const void *in, size_t in_size, uint64_t cap, Block &out);

// libcurl's header callback (CURLOPT_HEADERFUNCTION, with the reply's sink as
// CURLOPT_HEADERDATA): notes in the sink how the body is encoded. "gzip" (or "x-gzip"), alone
// or with "identity", is kGzip; any other coding, or gzip applied twice, is kOther; none, or
// only "identity", is kIdentity. A status line starts the headers of a new response (after an
// interim one) and forgets what came before. Always returns size * count.
size_t on_reply_header(char *line, size_t size, size_t count, void *sink);

// What a complete body comes to.
enum class Decoded {
  kOk,           // the body is the library's reply (inflated, if it came compressed)
  kTooLarge,     // its inflated size passes the sink's limit (too_large is set)
  kOom,          // memory ran out (out_of_memory is set)
  kHoldsNul,     // the inflated text holds a NUL byte (holds_nul is set)
  kBadEncoding,  // it does not inflate, or it came in a coding that was not asked for
};

// Once the transfer is complete: a gzip body is replaced by its inflated text, under the sink's
// limit; an unencoded one is left as it is.
Decoded decode_body(kvdbx_curl_request::ReplySink &sink);

}  // namespace kvdbx_curl_inflate

#endif  // KVDBX_IO_CURL_INFLATE_H
