// Fuzz target: the curl transport's request and reply logic
// (src/io_curl/kvdbx_io_curl_request.h), the part of the transport that runs without libcurl.
//
// Input: pieces separated by NUL bytes:
//   URL          rewritten as it stands, and also used as the service path of a URL that the
//                library itself builds with kvdbx_auth_url;
//   token        the access token of that URL (at most 4000 bytes are used);
//   content type the Content-Type header line is built from it;
//   reply        the first byte sets the cap (byte * 16; 255: no cap), then chunks, each a length
//                byte and that many bytes, handed to the write callback in turn.
//
// Checked: the rewritten URL and the header line agree with an independent reading of the URL;
// no "authorization" parameter is left in the query that would be sent; the token of the
// library's own URL leaves the URL and arrives in the header exactly, decoded; the Content-Type
// line holds exactly the type; the reply holds exactly the accepted chunks, never more than the
// cap, and stops at the first chunk that would pass it.
#include <string_view>

#include "fuzz_support.h"
#include "kvdbx_io_curl_request.h"

namespace {

namespace req = kvdbx_curl_request;

std::string text_of(const req::Bytes &b) {
  return b.data() ? std::string(b.data(), b.size()) : std::string();
}

bool lower_equals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_authorization(std::string_view param) {
  return lower_equals(param.substr(0, param.find('=')), "authorization");
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool safe(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// What the rewrite must give, read independently: the query runs from the first '?' to the
// first '#' after it; its empty parameters and those named "authorization" go; the first of
// those gives the header when it has a value.
struct Model {
  req::Prepared result = req::Prepared::kOk;
  std::string url;
  std::string header;
};

Model model(std::string_view url) {
  Model m;
  size_t q = url.find('?');
  if (q == std::string_view::npos) {
    m.url = std::string(url);
    return m;
  }
  size_t f = url.find('#', q);
  std::string_view query = url.substr(q + 1, f == std::string_view::npos ? f : f - q - 1);
  std::string_view fragment = f == std::string_view::npos ? std::string_view() : url.substr(f);
  m.url = std::string(url.substr(0, q));
  bool seen = false;
  std::string kept;
  for (std::string_view p : split(query, '&')) {
    if (is_authorization(p)) {
      size_t eq = p.find('=');
      if (!seen && eq != std::string_view::npos && eq + 1 < p.size()) {
        std::string value = decode(p.substr(eq + 1));
        if (!safe(value)) {
          m.result = req::Prepared::kBadValue;
          return m;
        }
        m.header = "Authorization: " + value;
      }
      seen = true;
    } else if (!p.empty()) {
      kept += kept.empty() ? '?' : '&';
      kept += p;
    }
  }
  m.url += kept;
  m.url += fragment;
  return m;
}

// The query that a request line would carry: from the first '?' up to the first '#', provided
// the '?' comes first.
std::string_view sent_query(std::string_view url) {
  size_t f = url.find('#');
  std::string_view before = url.substr(0, f);
  size_t q = before.find('?');
  return q == std::string_view::npos ? std::string_view() : before.substr(q + 1);
}

Model rewrite(std::string_view url) {
  req::Bytes out;
  req::Bytes header;
  Model got;
  got.result = req::prepare_url(url, out, header);
  FUZZ_CHECK(got.result != req::Prepared::kOom);
  got.url = text_of(out);
  got.header = text_of(header);
  // Whatever was built is NUL-terminated where the transport hands it to libcurl.
  if (out.data()) FUZZ_CHECK(out.data()[out.size()] == '\0');
  if (header.data()) FUZZ_CHECK(header.data()[header.size()] == '\0');
  return got;
}

void check_rewrite(std::string_view url) {
  Model want = model(url);
  Model got = rewrite(url);
  FUZZ_CHECK(got.result == want.result);
  if (got.result != req::Prepared::kOk) return;
  FUZZ_CHECK(got.url == want.url);
  FUZZ_CHECK(got.header == want.header);
  for (std::string_view p : split(sent_query(got.url), '&')) FUZZ_CHECK(!is_authorization(p));
  FUZZ_CHECK(safe(got.header));
}

// The library's own URL for `path` with `token`: the token leaves the URL and arrives whole in
// the header.
void check_library_url(const std::string &path, const std::string &token) {
  std::free(g_state.access_token);
  g_state.access_token = kvdbx_strdup(token.c_str());
  FUZZ_CHECK(g_state.access_token != nullptr);
  char *built = kvdbx_auth_url(&g_state, path.c_str());
  FUZZ_CHECK(built != nullptr);
  std::string url = built;
  std::free(built);
  char *encoded_c = pct_encode(("Bearer " + token).c_str());
  FUZZ_CHECK(encoded_c != nullptr);
  std::string encoded = encoded_c;
  std::free(encoded_c);

  check_rewrite(url);
  Model got = rewrite(url);
  std::string own = std::string(kApiOrigin) + path;  // the URL without the parameter
  if (got.result == req::Prepared::kOk) {
    // The token is gone from what a request line carries (a fragment is never sent: a '#' in
    // the path puts the parameter after it, where it may stay); with no '#', from all of it.
    auto sent = [](const std::string &u) { return u.substr(0, u.find('#')); };
    if (sent(own).find(encoded) == std::string::npos) {
      FUZZ_CHECK(sent(got.url).find(encoded) == std::string::npos);
    }
    if (path.find('#') == std::string::npos && own.find(encoded) == std::string::npos) {
      FUZZ_CHECK(got.url.find(encoded) == std::string::npos);
    }
  }
  // Where the path brings no query of its own and no fragment, the parameter is the only one
  // named "authorization" and its value is sent exactly.
  if (path.find_first_of("?#") == std::string::npos) {
    FUZZ_CHECK(got.url == own);
    if (safe(token)) {
      FUZZ_CHECK(got.result == req::Prepared::kOk);
      FUZZ_CHECK(got.header == "Authorization: Bearer " + token);
    } else {
      FUZZ_CHECK(got.result == req::Prepared::kBadValue);
    }
  }
}

void check_content_type(std::string_view type) {
  req::Bytes line;
  req::Prepared r = req::content_type_line(type, line);
  FUZZ_CHECK(r != req::Prepared::kOom);
  if (!safe(type)) {
    FUZZ_CHECK(r == req::Prepared::kBadValue);
    return;
  }
  FUZZ_CHECK(r == req::Prepared::kOk);
  FUZZ_CHECK(text_of(line) == "Content-Type: " + std::string(type));
}

void check_reply(std::string_view input) {
  req::ReplySink sink;
  uint64_t limit = UINT64_MAX;
  if (!input.empty()) {
    unsigned char b = static_cast<unsigned char>(input[0]);
    if (b != 255) limit = uint64_t{b} * 16;
    input.remove_prefix(1);
  }
  sink.limit = limit;
  std::string want;
  bool refused = false;
  for (size_t i = 0; !input.empty() && !refused; i++) {
    size_t n = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    if (n > input.size()) n = input.size();
    std::string chunk(input.substr(0, n));
    input.remove_prefix(n);
    // libcurl hands over size * count bytes; either factor may carry them.
    size_t size = i % 2 ? n : 1;
    size_t count = i % 2 ? 1 : n;
    if (n % 2 == 0 && n > 0 && i % 3 == 2) {
      size = 2;
      count = n / 2;
    }
    size_t taken = req::on_reply_bytes(chunk.data(), size, count, &sink);
    if (want.size() + n > limit) {
      FUZZ_CHECK(taken == 0 && sink.too_large);
      refused = true;
    } else if (chunk.find('\0') != std::string::npos) {
      // A NUL byte would cut the text the library reads: the reply is refused.
      FUZZ_CHECK(taken == 0 && sink.holds_nul);
      refused = true;
    } else {
      FUZZ_CHECK(taken == n && !sink.too_large);
      want += chunk;
    }
    FUZZ_CHECK(!sink.out_of_memory);
    FUZZ_CHECK(sink.body.size() <= limit);
    FUZZ_CHECK(text_of(sink.body) == want);
  }
  char *text = sink.body.release();
  FUZZ_CHECK(text != nullptr);
  FUZZ_CHECK(std::memcmp(text, want.data(), want.size()) == 0 && text[want.size()] == '\0');
  std::free(text);
  FUZZ_CHECK(sink.body.size() == 0 && sink.body.data() == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  std::vector<std::string> pieces = kvdbx_fuzz::split_at_nul(data, size, 4);
  pieces.resize(4);
  const std::string &url = pieces[0];
  std::string token = pieces[1].substr(0, 4000);

  check_rewrite(url);
  check_library_url(url, token);
  check_content_type(pieces[2]);
  check_reply(pieces[3]);

  kvdbx_fuzz::reset_client();
  return 0;
}
