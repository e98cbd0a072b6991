/*
 * Builds scripted replies, and the URLs and JSON texts around them, by plain concatenation.
 * Nothing is escaped, so a name with a quote in it would break the JSON.
 */
#include "test_replies.h"

#include <utility>

#include "kvdbx_internal.h"

namespace kvdbx_test {

Reply http(int64_t status, std::optional<std::string> body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply ok(std::string body) { return http(200, std::move(body)); }

Reply broken(std::string error) {
  Reply r;
  r.status = 0;
  // Reply starts with the body "{}", so it must be cleared for the response to stay NULL.
  r.body = std::nullopt;
  r.error = std::move(error);
  r.result = 1;
  return r;
}

std::string api_url(const std::string &endpoint, const std::string &token) {
  return std::string(kApiOrigin) + endpoint + "?authorization=Bearer%20" + token;
}

std::string page(const std::string &entries, const char *cursor, bool has_more) {
  std::string text = "{\"entries\":[" + entries + "]";
  // A null cursor drops the member: page("", nullptr, false) gives
  // {"entries":[],"has_more":false}.
  if (cursor) text += std::string(",\"cursor\":\"") + cursor + "\"";
  text += has_more ? ",\"has_more\":true}" : ",\"has_more\":false}";
  return text;
}

std::string file_meta(const std::string &name, int64_t size) {
  return R"({".tag":"file","name":")" + name + R"(","path_lower":"/f/)" + name +
         R"(","size":)" + std::to_string(size) + "}";
}

std::string link_reply(const std::string &link) { return R"({"link":")" + link + "\"}"; }

}  // namespace kvdbx_test
