// End-to-end tests of the libcurl transport against the local HTTPS service of e2e_service.py,
// which ctest starts before these tests and stops after them. The program reads the service's
// directory (its ports, certificates and request log) from KVDBX_E2E_DIR.
//
// The tests use only the public headers and the two shared libraries. The library addresses the
// real service's origin; a small forwarding record (LocalRoute) puts the local service's origin
// in its place and hands every request, unchanged otherwise, to the curl transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_io_curl.h"
#include "kvrch.h"
#include "local_service.h"

namespace {

constexpr char kRealOrigin[] = "https://api.dropboxapi.com";
constexpr char kNotifyOrigin[] = "https://notify.dropboxapi.com";
// The content host's requests go to the service's main port, which answers them too.
constexpr char kContentOrigin[] = "https://content.dropboxapi.com";

// ---- The service ----------------------------------------------------------------------------------

struct Service {
  std::string dir;
  int port = 0;
  int wrong_name_port = 0;
  int notify_port = 0;
  std::string ca_file;          // the service's own self-signed certificate
  std::string other_ca_file;    // a CA that signs nothing the service presents
  std::string wrong_name_cert;  // the certificate of the second port, for another host name
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
  std::string notify_origin() const {
    return "https://127.0.0.1:" + std::to_string(notify_port);
  }
};

bool load_service(Service &s, std::string &why) {
  kvdbx_e2e::LocalService found = kvdbx_e2e::find_local_service();
  s.dir = found.dir;
  s.port = found.port;
  s.wrong_name_port = found.wrong_name_port;
  s.notify_port = found.notify_port;
  if (!found.why.empty()) {
    why = found.why;
    return false;
  }
  s.ca_file = s.dir + "/server.pem";
  s.other_ca_file = s.dir + "/other-ca.pem";
  s.wrong_name_cert = s.dir + "/wrong-name.pem";
  return true;
}

// One request as the service logged it.
struct Logged {
  int peer_port = 0;
  std::string method, target, authorization, content_type, accept_encoding, body;
  std::string path_root;  // the Dropbox-API-Path-Root header, "" when absent
};

std::string unescape(const std::string &field) {
  if (field == "-") return std::string();
  std::string out;
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      char c = field[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The logged requests whose Authorization header or body contains `marker`, in arrival order.
// The service logs a request before it replies, so a request that has returned is in the log.
std::vector<Logged> logged_with(const Service &s, const std::string &marker) {
  std::vector<Logged> out;
  std::ifstream log(s.dir + "/requests.log");
  std::string line;
  while (std::getline(log, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() < 7) continue;
    while (f.size() < 8) f.emplace_back();
    Logged r;
    r.peer_port = std::atoi(f[1].c_str());
    r.method = unescape(f[2]);
    r.target = unescape(f[3]);
    r.authorization = unescape(f[4]);
    r.content_type = unescape(f[5]);
    r.accept_encoding = unescape(f[6]);
    r.body = unescape(f[7]);
    r.path_root = f.size() > 8 ? unescape(f[8]) : std::string();
    if (r.authorization.find(marker) != std::string::npos ||
        r.body.find(marker) != std::string::npos || r.target.find(marker) != std::string::npos) {
      out.push_back(r);
    }
  }
  return out;
}

// ---- The transport under test ---------------------------------------------------------------------

class CurlTransport {
 public:
  explicit CurlTransport(const kvdbx_curl_options *options) {
    curl_ = kvdbx_io_curl_create(options, &io_);
  }
  CurlTransport(const CurlTransport &) = delete;
  CurlTransport &operator=(const CurlTransport &) = delete;
  ~CurlTransport() { kvdbx_io_curl_destroy(curl_); }
  bool ok() const { return curl_ != nullptr; }
  const kelvaron_io &io() const { return io_; }
  kvdbx_curl *handle() const { return curl_; }

 private:
  kelvaron_io io_{};
  kvdbx_curl *curl_ = nullptr;
};

// The outcome of one direct call of the transport's callbacks.
struct Exchange {
  int result = -99;
  int64_t status = -1;
  bool has_reply = false;
  std::string reply;
  bool has_error = false;
  std::string error;  // without its class tag
  std::string tag;    // the class tag it began with
};

Exchange collect(const kelvaron_io &io, int result, int64_t status, char *reply, char *error) {
  Exchange e;
  e.result = result;
  e.status = status;
  if (reply) {
    e.has_reply = true;
    e.reply = reply;
    io.free(io.ctx, reply);
  }
  if (error) {
    e.has_error = true;
    e.error = error;
    for (std::string tag : {KVDBX_FAILURE_TAG_TRANSIENT, KVDBX_FAILURE_TAG_TIMEOUT,
                            KVDBX_FAILURE_TAG_PERMANENT}) {
      if (e.error.compare(0, tag.size(), tag) == 0) {
        e.tag = tag;
        e.error.erase(0, tag.size());
        break;
      }
    }
    io.free(io.ctx, error);
  }
  return e;
}

Exchange post(const kelvaron_io &io, const std::string &url, const char *body,
              const char *content_type = "application/json") {
  char *reply = nullptr;
  char *error = nullptr;
  int64_t status = 0;
  int result = io.post(io.ctx, url.c_str(), body, content_type, &reply, &status, &error);
  return collect(io, result, status, reply, error);
}

Exchange get(const kelvaron_io &io, const std::string &url) {
  char *reply = nullptr;
  char *error = nullptr;
  int64_t status = 0;
  int result = io.get(io.ctx, url.c_str(), &reply, &status, &error);
  return collect(io, result, status, reply, error);
}

// The value of a string member of the service's /echo reply (plain values only).
std::string echoed(const std::string &reply, const std::string &member) {
  std::string key = "\"" + member + "\": ";
  size_t at = reply.find(key);
  if (at == std::string::npos) return "<absent>";
  at += key.size();
  if (reply.compare(at, 4, "null") == 0) return "<null>";
  if (reply[at] != '"') {
    size_t end = reply.find_first_of(",}", at);
    return reply.substr(at, end - at);
  }
  std::string out;
  for (size_t i = at + 1; i < reply.size() && reply[i] != '"'; i++) {
    if (reply[i] == '\\' && i + 1 < reply.size()) i++;
    out += reply[i];
  }
  return out;
}

// Sends the library's requests to the local service through the curl transport: the origin of
// the real service is replaced by the local one (and the notify host's by the local stand-in's,
// when given), everything else is passed on as it is. Counts the texts handed to the library
// and those it gives back.
class LocalRoute {
 public:
  LocalRoute(const kelvaron_io &inner, std::string origin, std::string notify_origin = "")
      : inner_(inner), origin_(std::move(origin)), notify_origin_(std::move(notify_origin)) {}
  LocalRoute(const LocalRoute &) = delete;
  LocalRoute &operator=(const LocalRoute &) = delete;

  kelvaron_io io() {
    kelvaron_io io{};
    io.ctx = this;
    io.get = on_get;
    io.post = on_post;
    io.free = on_free;
    return io;
  }
  void install() {
    kelvaron_io record = io();
    kvdbx_set_io(&record);
  }
  // The URLs as the library built them.
  const std::vector<std::string> &library_urls() const { return urls_; }
  int outstanding() const { return handed_ - freed_; }

 private:
  std::string route(const char *url) {
    urls_.emplace_back(url);
    std::string u(url);
    if (u.compare(0, sizeof kRealOrigin - 1, kRealOrigin) == 0) {
      u.replace(0, sizeof kRealOrigin - 1, origin_);
    } else if (u.compare(0, sizeof kContentOrigin - 1, kContentOrigin) == 0) {
      u.replace(0, sizeof kContentOrigin - 1, origin_);
    } else if (!notify_origin_.empty() &&
               u.compare(0, sizeof kNotifyOrigin - 1, kNotifyOrigin) == 0) {
      u.replace(0, sizeof kNotifyOrigin - 1, notify_origin_);
    } else {
      ADD_FAILURE() << "the library addressed another origin: " << url;
    }
    return u;
  }
  void count(char **response, char **error) {
    handed_ += (*response != nullptr) + (*error != nullptr);
  }
  static int on_post(void *ctx, const char *url, const char *body, const char *content_type,
                     char **response, int64_t *status, char **error) {
    auto *self = static_cast<LocalRoute *>(ctx);
    std::string u = self->route(url);
    int result = self->inner_.post(self->inner_.ctx, u.c_str(), body, content_type, response,
                                   status, error);
    self->count(response, error);
    return result;
  }
  static int on_get(void *ctx, const char *url, char **response, int64_t *status,
                    char **error) {
    auto *self = static_cast<LocalRoute *>(ctx);
    std::string u = self->route(url);
    int result = self->inner_.get(self->inner_.ctx, u.c_str(), response, status, error);
    self->count(response, error);
    return result;
  }
  static void on_free(void *ctx, void *text) {
    auto *self = static_cast<LocalRoute *>(ctx);
    self->freed_++;
    self->inner_.free(self->inner_.ctx, text);
  }

  kelvaron_io inner_;
  std::string origin_;
  std::string notify_origin_;
  std::vector<std::string> urls_;
  int handed_ = 0;
  int freed_ = 0;
};

// A port on which nothing listens: bound, read and closed again.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// ---- The fixture ------------------------------------------------------------------------------------

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(load_service(service_, why)) << why;
    // The service is local: no proxy in between, whatever the environment says.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    kvdbx_set_io(nullptr);
    kvdbx_set_token(nullptr);
    kvdbx_set_refresh(nullptr, nullptr);
    // A token of this test alone, with characters that the library percent-encodes.
    const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    marker_ = std::string(name) + "-" + std::to_string(getpid());
    token_ = "e2e+" + marker_ + "/x=";
  }
  void TearDown() override {
    kvdbx_set_io(nullptr);
    kvdbx_set_token(nullptr);
    kvdbx_set_refresh(nullptr, nullptr);
    kvdbx_client_set_path_root(kvdbx_default_client(), nullptr);
    kvdbx_client_set_shared_link(kvdbx_default_client(), nullptr, nullptr);
  }

  // Options that trust the service's certificate.
  kvdbx_curl_options trusting() const {
    kvdbx_curl_options o{};
    o.ca_file = service_.ca_file.c_str();
    return o;
  }

  // Opens the curl transport (trusting the service unless `options` say otherwise), for calls of
  // its callbacks through curl().
  void open_transport(const kvdbx_curl_options &options) {
    transport_ = std::make_unique<CurlTransport>(&options);
    ASSERT_TRUE(transport_->ok());
  }
  void open_transport() { open_transport(trusting()); }
  const kelvaron_io &curl() const { return transport_->io(); }

  // Opens the transport and routes the library's requests over it to `origin`; route_ is not
  // installed yet, so that the handler table can be given its record.
  void open_route(const kvdbx_curl_options &options, const std::string &origin) {
    ASSERT_NO_FATAL_FAILURE(open_transport(options));
    route_ = std::make_unique<LocalRoute>(transport_->io(), origin, service_.notify_origin());
  }
  void open_route() { open_route(trusting(), service_.origin()); }

  // Opens the route, installs it and sets this test's token: the flat API reaches the service.
  void connect(const kvdbx_curl_options &options, const std::string &origin) {
    ASSERT_NO_FATAL_FAILURE(open_route(options, origin));
    route_->install();
    kvdbx_set_token(token_.c_str());
  }
  void connect() { connect(trusting(), service_.origin()); }

  // Settings for the handler table with this test's token.
  std::string token_settings() const { return "{\"access_token\":\"" + token_ + "\"}"; }

  // A text that the transport or the library reports must name neither the token nor where the
  // request went.
  void expect_clean(const std::string &text) const {
    SCOPED_TRACE("text: " + text);
    EXPECT_EQ(std::string::npos, text.find(marker_));
    EXPECT_EQ(std::string::npos, text.find("api.dropboxapi.com"));
    EXPECT_EQ(std::string::npos, text.find("127.0.0.1"));
    EXPECT_EQ(std::string::npos, text.find("localhost"));
    EXPECT_EQ(std::string::npos, text.find("https:"));
    EXPECT_EQ(std::string::npos, text.find("/2/"));
    EXPECT_EQ(std::string::npos, text.find(":" + std::to_string(service_.port)));
    EXPECT_EQ(std::string::npos, text.find("Bearer"));
  }

  // Every logged request of this test kept the token out of its request line and carried it
  // in the Authorization header.
  void expect_token_only_in_headers(const std::vector<Logged> &requests) const {
    for (const Logged &r : requests) {
      SCOPED_TRACE("request line target: " + r.target);
      EXPECT_EQ(std::string::npos, r.target.find(marker_));
      EXPECT_EQ(std::string::npos, r.target.find("authorization"));
      EXPECT_EQ(std::string::npos, r.target.find("Bearer"));
    }
  }

  Service service_;
  std::string marker_;
  std::string token_;
  std::unique_ptr<CurlTransport> transport_;
  std::unique_ptr<LocalRoute> route_;
};

// The entries of the service's three-page folder, as the library decodes them.
struct Expected {
  const char *name;
  const char *id;
  int64_t size;  // -1: a folder
  const char *display;
};
const Expected kThreePages[] = {
    {"alpha.txt", "id:a1phaAAAAAAAAAAAAAAAAg", 11, "/three-pages/alpha.txt"},
    {"Beta", "id:b3taAAAAAAAAAAAAAAAAAg", -1, "/three-pages/Beta"},
    {"\xC3\xA7"
     "edilla \xE2\x80\x93 notes.md",
     "id:c3d1llaAAAAAAAAAAAAAAg", 2048,
     "/three-pages/\xC3\xA7"
     "edilla \xE2\x80\x93 notes.md"},
    {"delta.bin", "id:d3ltaAAAAAAAAAAAAAAAAg", 1048576, "/three-pages/delta.bin"},
    {"Epsilon", "id:3ps1lonAAAAAAAAAAAAAAg", -1, "/three-pages/Epsilon"},
    {"zeta.jpg", "id:z3taAAAAAAAAAAAAAAAAAg", 314159, "/three-pages/zeta.jpg"},
    {"\xC3\x89ta.pdf", "id:3taAAAAAAAAAAAAAAAAAAg", 0, "/three-pages/\xC3\x89ta.pdf"},
};

std::string expected_items_document() {
  std::string doc = "{\"items\":[";
  bool first = true;
  for (const Expected &e : kThreePages) {
    if (!first) doc += ",";
    first = false;
    doc += std::string("{\"name\":\"") + e.name + "\",\"path\":\"" + e.id + "\",\"folder\":" +
           (e.size < 0 ? "true" : "false") + ",\"size\":" + std::to_string(e.size) +
           ",\"id\":\"" + e.id + "\",\"path_display\":\"" + e.display + "\"}";
  }
  return doc + "]}";
}

// ---- The transport's contract, called directly ------------------------------------------------------

TEST_F(E2E, PostHandsOverReplyAndStatusAndNoError) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  Exchange e = post(curl(), service_.origin() + "/echo", "{\"k\":\"v\"}");
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(200, e.status);
  EXPECT_FALSE(e.has_error);
  ASSERT_TRUE(e.has_reply);
  EXPECT_EQ("POST", echoed(e.reply, "method"));
  EXPECT_EQ("/echo", echoed(e.reply, "target"));
  EXPECT_EQ("application/json", echoed(e.reply, "content_type"));
  EXPECT_EQ("{\"k\":\"v\"}", echoed(e.reply, "body"));
  EXPECT_EQ("<null>", echoed(e.reply, "authorization"));
  EXPECT_EQ("<null>", echoed(e.reply, "expect"));
}

TEST_F(E2E, GetHandsOverReplyAndStatus) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  Exchange e = get(curl(), service_.origin() + "/echo?q=1&authorization=Bearer%20" + marker_);
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(200, e.status);
  EXPECT_FALSE(e.has_error);
  EXPECT_EQ("GET", echoed(e.reply, "method"));
  EXPECT_EQ("/echo?q=1", echoed(e.reply, "target"));
  EXPECT_EQ("Bearer " + marker_, echoed(e.reply, "authorization"));
  EXPECT_EQ("", echoed(e.reply, "body"));
}

TEST_F(E2E, AuthorizationParameterMovesIntoTheHeader) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  const std::string value = "Bearer%20tok%2B%2F%3D" + marker_;
  const std::string header = "Bearer tok+/=" + marker_;
  struct Case {
    std::string query;
    std::string sent;
  };
  const Case cases[] = {
      {"?authorization=" + value, "/echo"},
      {"?a=1&authorization=" + value, "/echo?a=1"},
      {"?authorization=" + value + "&b=2", "/echo?b=2"},
      {"?a=1&authorization=" + value + "&b=two%20words", "/echo?a=1&b=two%20words"},
      {"?Authorization=" + value + "&c=3", "/echo?c=3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    Exchange e = post(curl(), service_.origin() + "/echo" + c.query, "null");
    ASSERT_EQ(0, e.result) << e.error;
    EXPECT_EQ(200, e.status);
    EXPECT_EQ(c.sent, echoed(e.reply, "target"));
    EXPECT_EQ(header, echoed(e.reply, "authorization"));
  }
  // No parameter, no header; and the URL goes out unchanged.
  Exchange e = post(curl(), service_.origin() + "/echo?keep=1", "null");
  EXPECT_EQ("/echo?keep=1", echoed(e.reply, "target"));
  EXPECT_EQ("<null>", echoed(e.reply, "authorization"));
}

TEST_F(E2E, AuthorizationValueWithALineBreakIsNotSent) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  Exchange e = post(curl(), service_.origin() + "/echo?authorization=Bearer%20" + marker_ +
                                "%0D%0AX-Injected:%201",
                    "null");
  EXPECT_NE(0, e.result);
  EXPECT_EQ(0, e.status);
  EXPECT_FALSE(e.has_reply);
  ASSERT_TRUE(e.has_error);
  EXPECT_EQ("authorization value cannot be sent in a header", e.error);
  EXPECT_EQ(KVDBX_FAILURE_TAG_PERMANENT, e.tag);
  EXPECT_TRUE(logged_with(service_, marker_).empty());
}

TEST_F(E2E, AnyHttpStatusIsAnExchange) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  // No Authorization header: the service's 400 in plain text.
  Exchange e = post(curl(), service_.origin() + "/2/files/list_folder", "{\"path\":\"\"}");
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(400, e.status);
  EXPECT_FALSE(e.has_error);
  EXPECT_NE(std::string::npos,
            e.reply.find("Error in call to API function \"files/list_folder\": Invalid "
                         "authorization value in HTTP header \"Authorization\""));
  // The wrong content type.
  e = post(curl(), service_.origin() + "/2/files/list_folder?authorization=Bearer%20" + marker_,
           "{\"path\":\"\"}", "text/plain");
  EXPECT_EQ(0, e.result);
  EXPECT_EQ(400, e.status);
  EXPECT_NE(std::string::npos, e.reply.find("Bad HTTP \"Content-Type\" header"));
}

TEST_F(E2E, OneConnectionServesConsecutiveRequests) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  Exchange a = post(curl(), service_.origin() + "/echo", "1");
  Exchange b = get(curl(), service_.origin() + "/echo");
  Exchange c = post(curl(), service_.origin() + "/echo", "3");
  ASSERT_EQ(0, a.result);
  ASSERT_EQ(0, b.result);
  ASSERT_EQ(0, c.result);
  EXPECT_EQ(echoed(a.reply, "peer_port"), echoed(b.reply, "peer_port"));
  EXPECT_EQ(echoed(a.reply, "peer_port"), echoed(c.reply, "peer_port"));
}

TEST_F(E2E, HostNameIsVerifiedAgainstTheCertificate) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  // The certificate names localhost and 127.0.0.1: both pass.
  EXPECT_EQ(0, get(curl(), "https://localhost:" + std::to_string(service_.port) + "/echo").result);
  EXPECT_EQ(0, get(curl(), service_.origin() + "/echo").result);
  // A trusted certificate for another name fails.
  kvdbx_curl_options other{};
  other.ca_file = service_.wrong_name_cert.c_str();
  CurlTransport w(&other);
  ASSERT_TRUE(w.ok());
  Exchange e =
      get(w.io(), "https://127.0.0.1:" + std::to_string(service_.wrong_name_port) + "/echo");
  EXPECT_NE(0, e.result);
  EXPECT_EQ(0, e.status);
  EXPECT_FALSE(e.has_reply);
  EXPECT_EQ("server certificate failed verification", e.error);
  EXPECT_EQ(KVDBX_FAILURE_TAG_PERMANENT, e.tag);
}

TEST_F(E2E, ReplyOfExactlyTheCapPassesOneByteMoreFails) {
  kvdbx_curl_options o = trusting();
  o.max_reply_bytes = 1000;
  ASSERT_NO_FATAL_FAILURE(open_transport(o));
  for (const char *chunked : {"0", "1"}) {
    SCOPED_TRACE(std::string("chunked=") + chunked);
    Exchange e = get(curl(), service_.origin() + "/sized?n=1000&chunked=" + chunked);
    EXPECT_EQ(0, e.result) << e.error;
    EXPECT_EQ(1000u, e.reply.size());
    e = get(curl(), service_.origin() + "/sized?n=1001&chunked=" + chunked);
    EXPECT_NE(0, e.result);
    EXPECT_FALSE(e.has_reply);
    EXPECT_EQ("reply larger than 1000 bytes", e.error);
    EXPECT_EQ(KVDBX_FAILURE_TAG_PERMANENT, e.tag);
  }
  // An empty reply is an empty text.
  Exchange e = get(curl(), service_.origin() + "/sized?n=0");
  EXPECT_EQ(0, e.result);
  EXPECT_TRUE(e.has_reply);
  EXPECT_EQ("", e.reply);
}

TEST_F(E2E, OnlyHttpsIsSpoken) {
  ASSERT_NO_FATAL_FAILURE(open_transport());
  Exchange e = post(curl(), "http://127.0.0.1:" + std::to_string(service_.port) +
                                "/echo?authorization=Bearer%20" + marker_,
                    "null");
  EXPECT_NE(0, e.result);
  EXPECT_EQ("only HTTPS URLs are supported", e.error);
  EXPECT_EQ(KVDBX_FAILURE_TAG_PERMANENT, e.tag);
  expect_clean(e.error);
}

TEST_F(E2E, CreateNeedsARecordAndDestroyAcceptsNull) {
  EXPECT_EQ(nullptr, kvdbx_io_curl_create(nullptr, nullptr));
  kvdbx_io_curl_destroy(nullptr);
  kelvaron_io io;
  std::memset(&io, 0x5A, sizeof io);
  kvdbx_curl *t = kvdbx_io_curl_create(nullptr, &io);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(static_cast<void *>(t), io.ctx);
  EXPECT_NE(nullptr, io.post);
  EXPECT_NE(nullptr, io.get);
  EXPECT_NE(nullptr, io.free);
  kvdbx_io_curl_destroy(t);
}

// ---- The library over the transport ---------------------------------------------------------------

TEST_F(E2E, FolderOfThreePagesThroughTheFlatApi) {
  ASSERT_NO_FATAL_FAILURE(connect());

  ASSERT_EQ(0, kvdbx_list("/three-pages")) << kvdbx_last_error();
  EXPECT_EQ(3, kvdbx_count());
  EXPECT_EQ(1, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(0, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(0, kvdbx_list_next());  // nothing more to continue: nothing sent
  ASSERT_EQ(7, kvdbx_count());
  for (int i = 0; i < 7; i++) {
    const Expected &e = kThreePages[i];
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(e.name, kvdbx_name(i));
    EXPECT_STREQ(e.id, kvdbx_id(i));
    EXPECT_EQ(e.size, kvdbx_size(i));
    EXPECT_EQ(e.size < 0 ? 1 : 0, kvdbx_is_folder(i));
    EXPECT_STREQ(e.display, kvdbx_path_display(i));
  }
  EXPECT_EQ(expected_items_document(), kvdbx_result_json());
  EXPECT_EQ(200, kvdbx_last_http_code());
  EXPECT_EQ(KVDBX_OK, kvdbx_last_code());

  // The library put the token into the URL; the service saw it only in the header.
  ASSERT_EQ(3u, route_->library_urls().size());
  EXPECT_NE(std::string::npos, route_->library_urls()[0].find("?authorization=Bearer%20e2e%2B"));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("/2/files/list_folder", seen[0].target);
  EXPECT_EQ("{\"path\":\"/three-pages\",\"limit\":2000}", seen[0].body);
  EXPECT_EQ("/2/files/list_folder/continue", seen[1].target);
  EXPECT_EQ("/2/files/list_folder/continue", seen[2].target);
  for (const Logged &r : seen) {
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("Bearer " + token_, r.authorization);
    EXPECT_EQ("application/json", r.content_type);
    // The pages share one connection.
    EXPECT_EQ(seen[0].peer_port, r.peer_port);
  }
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, FolderOfThreePagesThroughTheHandlerTable) {
  ASSERT_NO_FATAL_FAILURE(open_route());
  kelvaron_io io = route_->io();
  std::string settings = token_settings();
  std::vector<char> out(65536, '\0');
  ASSERT_EQ(KVRCH_OK, kvrch_get()->list(&io, settings.c_str(), "/three-pages", out.data(),
                                        static_cast<int32_t>(out.size())))
      << out.data();
  EXPECT_EQ(expected_items_document(), out.data());
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(3u, seen.size());
  expect_token_only_in_headers(seen);

  // The account check of the same table.
  char reply[16] = "";
  EXPECT_EQ(KVRCH_OK, kvrch_get()->validate(&io, settings.c_str(), reply, sizeof reply));
  EXPECT_STREQ("{}", reply);
  seen = logged_with(service_, marker_);
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("/2/users/get_current_account", seen[3].target);
  EXPECT_EQ("null", seen[3].body);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, StatOfAFileAndOfAFolder) {
  ASSERT_NO_FATAL_FAILURE(connect());

  int64_t size = 0;
  int folder = -1;
  char id[64] = "";
  char display[128] = "";
  ASSERT_EQ(0, kvdbx_stat("/Documents/report.pdf", &size, &folder, id, sizeof id, display,
                          sizeof display))
      << kvdbx_last_error();
  EXPECT_EQ(48213, size);
  EXPECT_EQ(0, folder);
  EXPECT_STREQ("id:rEp0rtAAAAAAAAAAAAAAAw", id);
  EXPECT_STREQ("/Documents/report.pdf", display);

  ASSERT_EQ(0, kvdbx_stat("Documents", &size, &folder, id, sizeof id, display, sizeof display))
      << kvdbx_last_error();
  EXPECT_EQ(-1, size);
  EXPECT_EQ(1, folder);
  EXPECT_STREQ("id:d0cUm3ntsAAAAAAAAAAAAg", id);
  EXPECT_STREQ("/Documents", display);

  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("/2/files/get_metadata", seen[0].target);
  EXPECT_EQ("{\"path\":\"/Documents/report.pdf\"}", seen[0].body);
  EXPECT_EQ("{\"path\":\"/Documents\"}", seen[1].body);
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, TemporaryLinkOfAFile) {
  ASSERT_NO_FATAL_FAILURE(connect());

  char link[512] = "";
  ASSERT_EQ(0, kvdbx_locator("/Documents/report.pdf", link, sizeof link)) << kvdbx_last_error();
  EXPECT_STREQ("https://uc0e2e.dl.dropboxusercontent.com/cd/0/get/rEp0rtAAAAAAAAAAAAAAAw/file",
               link);
  ASSERT_EQ(0, kvdbx_locator("id:rEp0rtAAAAAAAAAAAAAAAw", link, sizeof link));
  EXPECT_STREQ("https://uc0e2e.dl.dropboxusercontent.com/cd/0/get/rEp0rtAAAAAAAAAAAAAAAw/file",
               link);

  // And through the handler table.
  kelvaron_io io = route_->io();
  std::string settings = token_settings();
  char reply[512] = "";
  ASSERT_EQ(KVRCH_OK, kvrch_get()->stream_url(&io, settings.c_str(),
                                              "{\"path\":\"/Documents/report.pdf\",\"size\":48213}",
                                              reply, sizeof reply))
      << reply;
  EXPECT_STREQ("{\"url\":\"https://uc0e2e.dl.dropboxusercontent.com/cd/0/get/"
               "rEp0rtAAAAAAAAAAAAAAAw/file\",\"size\":48213}",
               reply);
  // The handler's link of the same path is the one the flat call got, kept: no third request.
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("/2/files/get_temporary_link", seen[0].target);
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

// The image the service makes of a path: what was asked, then every byte value once.
std::string thumbnail_bytes(const std::string &path, const std::string &format,
                            const std::string &size, const std::string &mode) {
  std::string b = path + "|" + format + "|" + size + "|" + mode + "|";
  for (int i = 0; i < 256; i++) b += static_cast<char>(i);
  return b;
}

TEST_F(E2E, ThumbnailsOf26PhotosInTwoRequests) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_client *c = kvdbx_default_client();
  std::vector<std::string> names;
  for (int i = 0; i < 26; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "/media/photo-%02d.jpg", i);
    names.push_back(name);
  }
  std::vector<const char *> paths;
  for (const std::string &n : names) paths.push_back(n.c_str());
  ASSERT_EQ(0, kvdbx_client_thumbnails(c, paths.data(), 26, "png", "w256h256", "bestfit"))
      << kvdbx_last_error();
  ASSERT_EQ(26, kvdbx_client_thumbnail_count(c));
  for (int i = 0; i < 26; i++) {
    SCOPED_TRACE(names[i]);
    uint64_t n = 0;
    const void *data = kvdbx_client_thumbnail_data(c, i, &n);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(thumbnail_bytes(names[i], "png", "w256h256", "bestfit"),
              std::string(static_cast<const char *>(data), n));
    EXPECT_EQ(names[i].substr(7), kvdbx_name(i));
    EXPECT_EQ(640, kvdbx_client_media_width(c, i));
    EXPECT_EQ(480, kvdbx_client_media_height(c, i));
    EXPECT_STREQ("2024-05-01T09:00:00Z", kvdbx_client_media_time_taken(c, i));
  }
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(2u, seen.size());
  for (const Logged &r : seen) EXPECT_EQ("/2/files/get_thumbnail_batch", r.target);
  auto paths_in = [](const std::string &body) {
    size_t n = 0;
    for (size_t at = 0; (at = body.find("\"path\":", at)) != std::string::npos; at++) n++;
    return n;
  };
  EXPECT_EQ(25u, paths_in(seen[0].body));
  EXPECT_EQ(1u, paths_in(seen[1].body));
  EXPECT_NE(std::string::npos,
            seen[1].body.find(R"({"path":"/media/photo-25.jpg","format":"png","size":"w256h256",)"
                              R"("mode":"bestfit"})"));
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, ThumbnailFailuresArePerPath) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_client *c = kvdbx_default_client();
  const char *paths[] = {"/media/notes.txt", "/media/photo-01.jpg", "/media/missing.jpg",
                         "/media/broken.jpg", "/media/not-base64.jpg", "id:cl1pAAAAAAAAAAAAAAAAAg"};
  ASSERT_EQ(0, kvdbx_client_thumbnails(c, paths, 6, nullptr, nullptr, nullptr))
      << kvdbx_last_error();
  const int codes[] = {KVDBX_UNSUPPORTED, 0, KVDBX_NOT_FOUND, KVDBX_UNSUPPORTED, KVDBX_PROTOCOL,
                       KVDBX_UNSUPPORTED};
  const char *messages[] = {"unsupported_extension", "", "path/not_found", "conversion_error",
                            "thumbnail not base64", "unsupported_extension"};
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(codes[i], kvdbx_client_thumbnail_code(c, i));
    EXPECT_STREQ(messages[i], kvdbx_client_thumbnail_error(c, i));
  }
  uint64_t n = 0;
  const void *data = kvdbx_client_thumbnail_data(c, 1, &n);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(thumbnail_bytes("/media/photo-01.jpg", "jpeg", "w64h64", "strict"),
            std::string(static_cast<const char *>(data), n));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(1u, seen.size());
}

TEST_F(E2E, SearchPagesWithoutTheDuplicatesTheServiceSends) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_client *c = kvdbx_default_client();
  ASSERT_EQ(0, kvdbx_client_search(c, "PHOTO", "/media", KVDBX_SEARCH_IMAGE, 12))
      << kvdbx_last_error();
  int pages = 1;
  int rc = 0;
  while ((rc = kvdbx_client_list_next(c)) == 1) pages++;
  ASSERT_EQ(0, rc) << kvdbx_last_error();
  pages++;
  EXPECT_EQ(3, pages);
  ASSERT_EQ(30, kvdbx_count());
  for (int i = 0; i < 30; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
    EXPECT_STREQ(name, kvdbx_name(i));
  }
  EXPECT_STREQ("015f2a3b4c5d6e7f80229", kvdbx_client_rev(c, 29));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("/2/files/search_v2", seen[0].target);
  EXPECT_EQ(R"({"query":"PHOTO","options":{"path":"/media","max_results":12,)"
            R"("file_categories":["image"]}})",
            seen[0].body);
  EXPECT_EQ("/2/files/search/continue_v2", seen[1].target);
  EXPECT_EQ("/2/files/search/continue_v2", seen[2].target);
  expect_token_only_in_headers(seen);

  // Categories narrow it: no video is an image, the one video is a video.
  ASSERT_EQ(0, kvdbx_client_search(c, "clip", nullptr, KVDBX_SEARCH_IMAGE, 0));
  EXPECT_EQ(0, kvdbx_count());
  ASSERT_EQ(0, kvdbx_client_search(c, "clip", nullptr, KVDBX_SEARCH_VIDEO, 0));
  ASSERT_EQ(1, kvdbx_count());
  EXPECT_STREQ("/media/clip.mp4", kvdbx_path_display(0));
}

TEST_F(E2E, CompressedReplyIsDecoded) {
  ASSERT_NO_FATAL_FAILURE(connect());
  int64_t size = 0;
  char id[64] = "";
  ASSERT_EQ(0, kvdbx_stat("/gzip", &size, nullptr, id, sizeof id, nullptr, 0))
      << kvdbx_last_error();
  EXPECT_EQ(777, size);
  EXPECT_STREQ("id:gz1pAAAAAAAAAAAAAAAAAg", id);
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(1u, seen.size());
  EXPECT_NE(std::string::npos, seen[0].accept_encoding.find("gzip"));
}

// The service compresses the JSON replies of a client that asks for it: a listing of ten pages
// of 2000 entries comes whole, every page inflated.
TEST_F(E2E, CompressedListingPagesAreInflated) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(0, kvdbx_list("/generated/20000")) << kvdbx_last_error();
  int more = 1;
  while (more == 1) more = kvdbx_list_next();
  ASSERT_EQ(0, more) << kvdbx_last_error();
  ASSERT_EQ(20000, kvdbx_count());
  EXPECT_STREQ("file-000000.txt", kvdbx_name(0));
  EXPECT_STREQ("file-019999.txt", kvdbx_name(19999));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(10u, seen.size());
  for (const Logged &r : seen) EXPECT_NE(std::string::npos, r.accept_encoding.find("gzip"));
}

// A page that does not inflate fails its request as a transport failure that the same reply
// would not mend; the pages before it stay, and the listing goes on from the same cursor.
TEST_F(E2E, PageThatDoesNotInflateFailsCleanly) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_set_token(("gzip-" + marker_ + "~2:corrupt").c_str());
  ASSERT_EQ(0, kvdbx_list("/three-pages")) << kvdbx_last_error();
  EXPECT_EQ(3, kvdbx_count());
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list_next());
  EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
  EXPECT_STREQ("reply encoding could not be decoded", kvdbx_last_error());
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_failure_class());
  EXPECT_EQ(3, kvdbx_count());
  EXPECT_EQ(1, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(0, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(7, kvdbx_count());
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("/2/files/list_folder/continue", seen[1].target);
  EXPECT_EQ(seen[1].body, seen[2].body);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, ExpiredTokenIsRenewedAndTheRequestRepeated) {
  ASSERT_NO_FATAL_FAILURE(open_route());
  route_->install();
  const std::string expired = "expired-" + marker_;
  const std::string refresh = "refresh-" + marker_;
  kvdbx_set_token(expired.c_str());
  kvdbx_set_refresh(refresh.c_str(), "e2e-app-key");

  ASSERT_EQ(0, kvdbx_list("/three-pages")) << kvdbx_last_error();
  EXPECT_EQ(1, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(0, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(7, kvdbx_count());

  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ("/2/files/list_folder", seen[0].target);
  EXPECT_EQ("Bearer " + expired, seen[0].authorization);
  // One refresh, a form without authorization.
  EXPECT_EQ("/oauth2/token", seen[1].target);
  EXPECT_EQ("", seen[1].authorization);
  EXPECT_EQ("application/x-www-form-urlencoded", seen[1].content_type);
  EXPECT_EQ("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=e2e-app-key",
            seen[1].body);
  // The same request again, and the continuations, with the new token.
  EXPECT_EQ("/2/files/list_folder", seen[2].target);
  EXPECT_EQ(seen[0].body, seen[2].body);
  for (size_t i = 2; i < seen.size(); i++) {
    EXPECT_EQ("Bearer fresh-" + refresh, seen[i].authorization);
  }
  EXPECT_EQ("/2/files/list_folder/continue", seen[3].target);
  EXPECT_EQ("/2/files/list_folder/continue", seen[4].target);
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, RevokedRefreshTokenIsAnAuthFailure) {
  ASSERT_NO_FATAL_FAILURE(open_route());
  route_->install();
  kvdbx_set_token(("expired-" + marker_).c_str());
  kvdbx_set_refresh(("revoked-" + marker_).c_str(), "e2e-app-key");
  EXPECT_EQ(-KVDBX_AUTH_EXPIRED, kvdbx_list("/three-pages"));
  EXPECT_STREQ("refresh invalid_grant: the login must be renewed", kvdbx_last_error());
  EXPECT_EQ(2u, logged_with(service_, marker_).size());  // the listing and the refresh
  EXPECT_EQ(0, route_->outstanding());
}

// ---- The service's error replies --------------------------------------------------------------------

TEST_F(E2E, EachErrorReplyMapsToItsCode) {
  ASSERT_NO_FATAL_FAILURE(open_route());
  route_->install();

  // 401 expired_access_token, no refresh configured.
  kvdbx_set_token(("expired-" + marker_).c_str());
  EXPECT_EQ(-KVDBX_AUTH_EXPIRED, kvdbx_list("/three-pages"));
  EXPECT_STREQ("expired_access_token", kvdbx_last_error());
  EXPECT_EQ(401, kvdbx_last_http_code());

  // 401 invalid_access_token.
  kvdbx_set_token(("invalid-" + marker_).c_str());
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_list("/three-pages"));
  EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_last_error());
  EXPECT_EQ(401, kvdbx_last_http_code());

  // 400 text/plain about the authorization value: a token the header cannot carry as one word.
  kvdbx_set_token(("two words " + marker_).c_str());
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_list("/three-pages"));
  EXPECT_STREQ("invalid authorization (400 text/plain)", kvdbx_last_error());
  EXPECT_EQ(400, kvdbx_last_http_code());

  kvdbx_set_token(token_.c_str());
  // 409 path/not_found, for a listing and for a lookup.
  EXPECT_EQ(-KVDBX_NOT_FOUND, kvdbx_list("/no/such/folder"));
  EXPECT_STREQ("path not found", kvdbx_last_error());
  EXPECT_EQ(409, kvdbx_last_http_code());
  int64_t size = 0;
  EXPECT_EQ(-KVDBX_NOT_FOUND, kvdbx_stat("/no/such/file", &size, nullptr, nullptr, 0, nullptr, 0));

  // 429 too_many_requests.
  EXPECT_EQ(-KVDBX_RATE_LIMITED, kvdbx_stat("/rate-limited", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("rate limited; retry after 60s", kvdbx_last_error());
  EXPECT_EQ(60, kvdbx_retry_after_s());
  EXPECT_EQ(429, kvdbx_last_http_code());

  // 500.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_stat("/server-error", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("HTTP 500", kvdbx_last_error());
  EXPECT_EQ(0, kvdbx_retry_after_s());

  // A redirect is handed over, not followed.
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_stat("/redirect", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("HTTP 302", kvdbx_last_error());

  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(8u, seen.size());
  for (const Logged &r : seen) EXPECT_NE("/redirected-here", r.target);
  expect_token_only_in_headers(seen);
  EXPECT_EQ(0, route_->outstanding());
}

TEST_F(E2E, ErrorClassesThroughTheHandlerTable) {
  ASSERT_NO_FATAL_FAILURE(open_route());
  kelvaron_io io = route_->io();
  char reply[256];
  std::string expired = "{\"access_token\":\"expired-" + marker_ + "\"}";
  EXPECT_EQ(KVRCH_E_AUTH,
            kvrch_get()->list(&io, expired.c_str(), "/three-pages", reply, sizeof reply));
  EXPECT_STREQ("{\"error\":\"expired_access_token\"}", reply);
  std::string good = token_settings();
  EXPECT_EQ(KVRCH_E_NOT_FOUND, kvrch_get()->list(&io, good.c_str(), "/nowhere", reply, sizeof reply));
  EXPECT_STREQ("{\"error\":\"path not found\"}", reply);
  EXPECT_EQ(KVRCH_E_RATE_LIMITED,
            kvrch_get()->stream_url(&io, good.c_str(), "{\"path\":\"/rate-limited\"}", reply,
                                    sizeof reply));
  EXPECT_EQ(KVRCH_E_IO, kvrch_get()->stream_url(&io, good.c_str(), "{\"path\":\"/server-error\"}",
                                                reply, sizeof reply));
  EXPECT_STREQ("{\"error\":\"HTTP 500\"}", reply);
  EXPECT_EQ(0, route_->outstanding());
}

// ---- Exchanges that do not take place ----------------------------------------------------------------

class E2EFailure : public E2E {
 protected:
  // Runs a lookup that must fail in the transport, and checks what the library reports.
  // The failure's class is what a host's retry policy reads: a permanent failure is not worth
  // a retry, a transient one is, a time-out once at most.
  void expect_transport_failure(const kvdbx_curl_options &options, const std::string &origin,
                                const char *path, const char *message, int failure_class) {
    ASSERT_NO_FATAL_FAILURE(connect(options, origin));
    int64_t size = 12345;
    EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_stat(path, &size, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(12345, size);  // untouched
    EXPECT_EQ(KVDBX_TRANSPORT, kvdbx_last_code());
    EXPECT_STREQ(message, kvdbx_last_error());
    EXPECT_EQ(failure_class, kvdbx_failure_class());
    EXPECT_EQ(0, kvdbx_last_http_code());
    expect_clean(kvdbx_last_error());

    // The handler table passes the same text on.
    kelvaron_io io = route_->io();
    std::string settings = token_settings();
    char reply[256] = "";
    EXPECT_EQ(KVRCH_E_IO, kvrch_get()->stream_url(&io, settings.c_str(),
                                                  ("{\"path\":\"" + std::string(path) + "\"}").c_str(),
                                                  reply, sizeof reply));
    EXPECT_EQ("{\"error\":\"" + std::string(message) + "\"}", std::string(reply));
    EXPECT_EQ(failure_class, kvdbx_failure_class());
    expect_clean(reply);
    EXPECT_EQ(0, route_->outstanding());
  }
};

TEST_F(E2EFailure, ServerThatNeverAnswersTimesOut) {
  kvdbx_curl_options o = trusting();
  o.total_timeout_ms = 500;
  expect_transport_failure(o, service_.origin(), "/never", "request timed out",
                           KVDBX_FAILURE_TIMEOUT);
  // The service holds /never for far longer than the time-out and answers when it ends the
  // hold itself: each request that reached it was left by the client first.
  EXPECT_TRUE(kvdbx_e2e::wait_until([&] {
    return kvdbx_e2e::hold_count(service_.dir, marker_, "client-left") ==
           kvdbx_e2e::hold_count(service_.dir, marker_, "held");
  }));
  EXPECT_EQ(0, kvdbx_e2e::hold_count(service_.dir, marker_, "released"));

  // The service still answers afterwards (with the usual time-outs: on a loaded machine half a
  // second is not always enough for a request that is answered).
  ASSERT_NO_FATAL_FAILURE(connect());
  int64_t size = 0;
  EXPECT_EQ(0, kvdbx_stat("/Documents/report.pdf", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(48213, size);
}

TEST_F(E2EFailure, RefusedConnection) {
  int port = closed_port();
  ASSERT_GT(port, 0);
  kvdbx_curl_options o = trusting();
  expect_transport_failure(o, "https://127.0.0.1:" + std::to_string(port),
                           "/Documents/report.pdf", "could not connect to the server",
                           KVDBX_FAILURE_TRANSIENT);
}

// The service closes the connection of a planned request without a reply: a fault of the
// network, worth a retry, which the service then answers.
TEST_F(E2EFailure, DroppedConnectionIsTransient) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_set_token(("dropped-" + marker_ + "~1:drop").c_str());
  int64_t size = 0;
  EXPECT_EQ(-KVDBX_TRANSPORT,
            kvdbx_stat("/Documents/report.pdf", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("server closed the connection without a reply", kvdbx_last_error());
  EXPECT_EQ(KVDBX_FAILURE_TRANSIENT, kvdbx_failure_class());
  EXPECT_EQ(0, kvdbx_stat("/Documents/report.pdf", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(48213, size);
  EXPECT_EQ(KVDBX_FAILURE_NONE, kvdbx_failure_class());
  // A server error is transient too; a missing path is not.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_stat("/server-error", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(KVDBX_FAILURE_TRANSIENT, kvdbx_failure_class());
  EXPECT_EQ(-KVDBX_NOT_FOUND, kvdbx_stat("/nowhere", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_failure_class());
}

TEST_F(E2EFailure, CertificateNotTrustedWithoutTheCaFile) {
  kvdbx_curl_options o{};  // the system's store, which does not know the service
  expect_transport_failure(o, service_.origin(), "/Documents/report.pdf",
                           "server certificate failed verification", KVDBX_FAILURE_PERMANENT);
  EXPECT_TRUE(logged_with(service_, marker_).empty());
}

TEST_F(E2EFailure, CertificateNotSignedByTheGivenCa) {
  kvdbx_curl_options o{};
  o.ca_file = service_.other_ca_file.c_str();
  expect_transport_failure(o, service_.origin(), "/Documents/report.pdf",
                           "server certificate failed verification", KVDBX_FAILURE_PERMANENT);
  EXPECT_TRUE(logged_with(service_, marker_).empty());
}

TEST_F(E2EFailure, CertificateForAnotherHostName) {
  kvdbx_curl_options o{};
  o.ca_file = service_.wrong_name_cert.c_str();
  expect_transport_failure(o, "https://127.0.0.1:" + std::to_string(service_.wrong_name_port),
                           "/Documents/report.pdf", "server certificate failed verification",
                           KVDBX_FAILURE_PERMANENT);
  EXPECT_TRUE(logged_with(service_, marker_).empty());
}

TEST_F(E2EFailure, UnreadableCaFile) {
  std::string missing = service_.dir + "/no-such-ca.pem";
  kvdbx_curl_options o{};
  o.ca_file = missing.c_str();
  expect_transport_failure(o, service_.origin(), "/Documents/report.pdf",
                           "CA file could not be read", KVDBX_FAILURE_PERMANENT);
}

TEST_F(E2EFailure, ReplyLargerThanTheCapWithItsLength) {
  kvdbx_curl_options o = trusting();
  o.max_reply_bytes = 65536;
  expect_transport_failure(o, service_.origin(), "/large", "reply larger than 65536 bytes",
                           KVDBX_FAILURE_PERMANENT);
}

TEST_F(E2EFailure, ReplyHoldingANulByteFailsTheExchange) {
  expect_transport_failure(trusting(), service_.origin(), "/nul-byte", "reply holds a NUL byte",
                           KVDBX_FAILURE_PERMANENT);
}

TEST_F(E2EFailure, ReplyLargerThanTheCapInChunks) {
  kvdbx_curl_options o = trusting();
  o.max_reply_bytes = 65536;
  expect_transport_failure(o, service_.origin(), "/large-chunked", "reply larger than 65536 bytes",
                           KVDBX_FAILURE_PERMANENT);
}

TEST_F(E2EFailure, CompressedReplyLargerThanTheCapOnceDecoded) {
  kvdbx_curl_options o = trusting();
  o.max_reply_bytes = 65536;
  expect_transport_failure(o, service_.origin(), "/gzip-bomb", "reply larger than 65536 bytes",
                           KVDBX_FAILURE_PERMANENT);
}

// A body labelled gzip that is not one whole gzip member, or one in a coding that was not asked
// for, fails the exchange.
TEST_F(E2EFailure, CompressedReplyThatDoesNotDecodeFailsTheExchange) {
  for (const char *path : {"/gzip-corrupt", "/gzip-mislabelled", "/encoding-unknown",
#if KVDBX_INFLATE_LIBDEFLATE
                           // libcurl's own decoding hands on what came of a stream cut short,
                           // which the library then cannot read ("protocol").
                           "/gzip-truncated",
#endif
                          }) {
    SCOPED_TRACE(path);
    expect_transport_failure(trusting(), service_.origin(), path,
                             "reply encoding could not be decoded", KVDBX_FAILURE_PERMANENT);
  }
}

}  // namespace

// ---- Interruption -----------------------------------------------------------------------------------

volatile std::sig_atomic_t g_abort = 0;

void raise_abort(int) { g_abort = 1; }

// A flag raised while the service holds the request ends the exchange at once; the transport
// then refuses new exchanges until the flag is lowered.
TEST_F(E2EFailure, AbortFlagEndsTheExchangeInFlight) {
  kvdbx_curl_options o = trusting();
  ASSERT_NO_FATAL_FAILURE(connect(o, service_.origin()));
  // The curl handle behind the route is the one under test.
  g_abort = 0;
  ASSERT_EQ(0, kvdbx_io_curl_set_abort_flag(transport_->handle(), &g_abort));
  struct sigaction action {};
  action.sa_handler = raise_abort;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
  // Raised once the service holds the request; it would hold it for 20 s and then answer.
  bool raised = false;
  {
    kvdbx_e2e::SignalWhen alarm(
        [&] { return kvdbx_e2e::hold_count(service_.dir, marker_, "held") == 1; }, SIGALRM);
    EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_stat("/never", nullptr, nullptr, nullptr, 0, nullptr, 0));
    raised = alarm.join();
  }
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_TRUE(raised);
  EXPECT_STREQ("request interrupted", kvdbx_last_error());
  // The exchange ended at once: the client left before the service ended the hold.
  EXPECT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_events(service_.dir, marker_).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"held", "client-left"}),
            kvdbx_e2e::hold_events(service_.dir, marker_));
  // The host asked for it: not a failure to try again.
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_failure_class());

  // Raised before the exchange: nothing is sent.
  size_t before = logged_with(service_, marker_).size();
  EXPECT_EQ(-KVDBX_TRANSPORT,
            kvdbx_stat("/Documents/report.pdf", nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("request interrupted", kvdbx_last_error());
  EXPECT_EQ(before, logged_with(service_, marker_).size());

  // Lowered, or removed: the transport goes on.
  g_abort = 0;
  int64_t size = 0;
  EXPECT_EQ(0, kvdbx_stat("/Documents/report.pdf", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(48213, size);
  g_abort = 1;
  EXPECT_EQ(0, kvdbx_io_curl_set_abort_flag(transport_->handle(), nullptr));
  EXPECT_EQ(0, kvdbx_stat("/Documents/report.pdf", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(-1, kvdbx_io_curl_set_abort_flag(nullptr, &g_abort));
  g_abort = 0;
}

// ---- Two accounts at once ----------------------------------------------------------------------------

// Two clients, each with its own account and its own curl transport, list the same folder and
// look up the same file on two threads at once: each gets the whole result, and each client's
// token travels only in its own requests, over its own connection.
TEST_F(E2E, TwoAccountsOnTwoClientsWithTwoTransports) {
  struct Account {
    std::string marker;
    std::string token;
    std::unique_ptr<CurlTransport> transport;
    std::unique_ptr<LocalRoute> route;
    kvdbx_client *client = nullptr;
    int list = -99;
    int stat = -99;
    int count = 0;
    std::string items;
  };
  Account accounts[2];
  const kvdbx_curl_options options = trusting();
  for (int i = 0; i < 2; i++) {
    Account &a = accounts[i];
    a.marker = marker_ + (i == 0 ? "-first" : "-second");
    a.token = "e2e+" + a.marker + "/x=";
    a.transport = std::make_unique<CurlTransport>(&options);
    ASSERT_TRUE(a.transport->ok());
    a.route = std::make_unique<LocalRoute>(a.transport->io(), service_.origin());
    a.client = kvdbx_client_new();
    ASSERT_NE(nullptr, a.client);
    kelvaron_io io = a.route->io();
    kvdbx_client_set_io(a.client, &io);
    kvdbx_client_set_token(a.client, a.token.c_str());
  }
  std::vector<std::thread> threads;
  for (Account &a : accounts) {
    threads.emplace_back([&a] {
      a.list = kvdbx_client_list_all(a.client, "/three-pages");
      a.count = kvdbx_client_count(a.client);
      a.items = kvdbx_client_result_json(a.client);
      a.stat = kvdbx_client_stat(a.client, "/Documents/report.pdf", nullptr, nullptr, nullptr, 0,
                                 nullptr, 0);
    });
  }
  for (std::thread &t : threads) t.join();

  std::vector<Logged> seen[2];
  for (int i = 0; i < 2; i++) {
    Account &a = accounts[i];
    SCOPED_TRACE(a.marker);
    EXPECT_EQ(0, a.list) << kvdbx_client_last_error(a.client);
    EXPECT_EQ(7, a.count);
    EXPECT_EQ(expected_items_document(), a.items);
    EXPECT_EQ(0, a.stat) << kvdbx_client_last_error(a.client);
    // The library addressed each request of this client with this client's token alone.
    ASSERT_EQ(4u, a.route->library_urls().size());
    const Account &other = accounts[1 - i];
    for (const std::string &url : a.route->library_urls()) {
      EXPECT_NE(std::string::npos, url.find(a.marker)) << url;
      EXPECT_EQ(std::string::npos, url.find(other.marker)) << url;
    }
    // The service saw this token in four requests, each in the header and nowhere else.
    seen[i] = logged_with(service_, a.marker);
    ASSERT_EQ(4u, seen[i].size());
    for (const Logged &r : seen[i]) {
      EXPECT_EQ("Bearer " + a.token, r.authorization);
      EXPECT_EQ(std::string::npos, r.body.find(other.marker));
      EXPECT_EQ(seen[i][0].peer_port, r.peer_port);  // one connection per transport
    }
    expect_token_only_in_headers(seen[i]);
    kvdbx_client_set_io(a.client, nullptr);
    kvdbx_client_free(a.client);
    EXPECT_EQ(0, a.route->outstanding());
  }
  EXPECT_NE(seen[0][0].peer_port, seen[1][0].peer_port);
}

// ---- Changes: recursive listings, cursors, deleted entries, the long-poll ----------------------

// The display paths of the entry table, in order.
std::vector<std::string> displays(const kvdbx_client *c) {
  std::vector<std::string> out;
  for (int i = 0; i < kvdbx_client_count(c); i++) out.emplace_back(kvdbx_client_path_display(c, i));
  return out;
}

TEST_F(E2E, RecursiveListingsTakeTheWholeTreeInOnePagedListing) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_client *c = kvdbx_default_client();
  struct Case {
    const char *path;
    uint32_t flags;
    std::vector<std::string> displays;
    size_t requests;
  };
  const Case cases[] = {
      {"/nested", 0, {"/nested/a", "/nested/top.txt", "/nested/c"}, 1},
      {"/nested",
       KVDBX_LIST_RECURSIVE,
       {"/nested", "/nested/a", "/nested/a/b", "/nested/a/b/b1.txt", "/nested/a/b/b2.txt",
        "/nested/a/a1.txt", "/nested/top.txt", "/nested/c"},
       1},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(std::string(t.path) + " flags " + std::to_string(t.flags));
    const size_t before = route_->library_urls().size();
    ASSERT_EQ(0, kvdbx_client_list_with(c, t.path, t.flags)) << kvdbx_client_last_error(c);
    while (kvdbx_client_has_more(c)) ASSERT_LE(0, kvdbx_client_list_next(c));
    EXPECT_EQ(t.displays, displays(c));
    EXPECT_EQ(t.requests, route_->library_urls().size() - before);
  }
  // A tree of 1 + 30 + 30 * 70 entries: pages, not folders, make the requests.
  const size_t before = route_->library_urls().size();
  ASSERT_EQ(0, kvdbx_client_list_with(c, "/tree/30x70", KVDBX_LIST_RECURSIVE));
  while (kvdbx_client_has_more(c)) ASSERT_LE(0, kvdbx_client_list_next(c));
  EXPECT_EQ(2131, kvdbx_client_count(c));
  EXPECT_EQ(2u, route_->library_urls().size() - before);
  EXPECT_STREQ("/tree/30x70/folder-0029/file-0069.txt", kvdbx_client_path_display(c, 2130));
}

TEST_F(E2E, EntriesCarryTheirRevHashTimesAndWhetherTheyCanBeDownloaded) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_client *c = kvdbx_default_client();
  ASSERT_EQ(0, kvdbx_client_list_all(c, "/downloads")) << kvdbx_client_last_error(c);
  int seen = 0;
  for (int i = 0; i < kvdbx_client_count(c); i++) {
    const std::string name = kvdbx_client_name(c, i);
    if (name == "whole.bin") {
      seen++;
      EXPECT_STREQ("015f2a3b4c5d6e7f80100", kvdbx_client_rev(c, i));
      EXPECT_STREQ("9bed03c98455c0f62bd0748216ac94cf4b95d880355e06cc814bc17a762cc8e5",
                   kvdbx_client_content_hash(c, i));
      EXPECT_STREQ("2024-05-01T10:00:00Z", kvdbx_client_client_modified(c, i));
      EXPECT_STREQ("2024-05-01T10:00:05Z", kvdbx_client_server_modified(c, i));
      EXPECT_EQ(1, kvdbx_client_is_downloadable(c, i));
    } else if (name == "not-downloadable.paper") {
      seen++;
      EXPECT_EQ(0, kvdbx_client_is_downloadable(c, i));
      EXPECT_STREQ("", kvdbx_client_content_hash(c, i));
    }
  }
  EXPECT_EQ(2, seen);
  ASSERT_EQ(0, kvdbx_client_stat(c, "/downloads/blocks.bin", nullptr, nullptr, nullptr, 0,
                                 nullptr, 0));
  EXPECT_STREQ("cac2f900ef2fd1c74685013ca3f65cfc8b940e834b18b59bf18fcab0a238532a",
               kvdbx_client_stat_content_hash(c));
  EXPECT_EQ(1, kvdbx_client_stat_is_downloadable(c));
}

class E2EChanges : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(connect());
    // Changes are made on a transport of their own, while the library's may be in a long-poll.
    const kvdbx_curl_options options = trusting();
    control_ = std::make_unique<CurlTransport>(&options);
    ASSERT_TRUE(control_->ok());
    folder_ = "/live/" + marker_;
    ASSERT_EQ(200, control("mkdir", folder_).status);
  }
  // A change at run time: /test/ROUTE?path=PATH[&MORE].
  Exchange control(const std::string &route, const std::string &path,
                   const std::string &more = "") {
    return get(control_->io(), service_.origin() + "/test/" + route + "?path=" + path +
                                   (more.empty() ? "" : "&" + more));
  }
  std::string latest(uint32_t flags) {
    char buf[512];
    EXPECT_EQ(0, kvdbx_client_latest_cursor(c(), folder_.c_str(), flags, buf, sizeof buf))
        << kvdbx_client_last_error(c());
    return buf;
  }
  // Every page of the changes since `cursor`, as "tag path" lines; `cursor` becomes the next.
  std::vector<std::string> changes(std::string &cursor) {
    std::vector<std::string> out;
    EXPECT_EQ(0, kvdbx_client_list_changes(c(), cursor.c_str())) << kvdbx_client_last_error(c());
    while (kvdbx_client_has_more(c())) EXPECT_LE(0, kvdbx_client_list_next(c()));
    for (int i = 0; i < kvdbx_client_count(c()); i++) {
      out.push_back(std::string(kvdbx_client_is_deleted(c(), i) ? "deleted " : "file ") +
                    kvdbx_client_path_display(c(), i));
    }
    cursor = kvdbx_client_cursor(c());
    return out;
  }
  kvdbx_client *c() { return kvdbx_default_client(); }
  std::unique_ptr<CurlTransport> control_;
  std::string folder_;
};

TEST_F(E2EChanges, ChangesSinceACursorGiveAddedAndDeletedEntries) {
  std::string with_deleted = latest(KVDBX_LIST_DELETED);
  std::string without = latest(0);
  ASSERT_EQ(200, control("add", folder_ + "/a.txt", "size=5").status);
  ASSERT_EQ(200, control("add", folder_ + "/b.txt").status);
  EXPECT_EQ((std::vector<std::string>{"file " + folder_ + "/a.txt", "file " + folder_ + "/b.txt"}),
            changes(with_deleted));
  EXPECT_EQ(5, kvdbx_client_size(c(), 0));
  EXPECT_EQ(64u, std::strlen(kvdbx_client_content_hash(c(), 0)));
  EXPECT_NE(std::string(""), kvdbx_client_rev(c(), 0));
  EXPECT_EQ(20u, std::strlen(kvdbx_client_server_modified(c(), 0)));
  ASSERT_EQ(200, control("delete", folder_ + "/a.txt").status);
  EXPECT_EQ((std::vector<std::string>{"deleted " + folder_ + "/a.txt"}), changes(with_deleted));
  EXPECT_EQ(0, kvdbx_client_is_downloadable(c(), 0));
  EXPECT_EQ(std::vector<std::string>{}, changes(with_deleted)) << "nothing since";
  // A cursor made without deleted entries sees only what is there.
  EXPECT_EQ((std::vector<std::string>{"file " + folder_ + "/b.txt"}), changes(without));
}

TEST_F(E2EChanges, AResetCursorSaysToListAfresh) {
  std::string cursor = latest(0);
  ASSERT_EQ(200, control("reset", folder_).status);
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list_changes(c(), cursor.c_str()));
  EXPECT_STREQ("cursor reset: list the folder afresh", kvdbx_client_last_error(c()));
  EXPECT_EQ(0, std::strncmp("reset/", kvdbx_client_last_error_summary(c()), 6));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_longpoll(c(), cursor.c_str(), 30, nullptr, nullptr));
  EXPECT_STREQ("cursor reset: list the folder afresh", kvdbx_client_last_error(c()));
}

// The long-poll goes to the notify host without any authorization, and answers as soon as the
// folder changes.
TEST_F(E2EChanges, LongpollOnTheNotifyHostLearnsOfAChange) {
  std::string cursor = latest(0);
  ASSERT_EQ(200, control("longpoll", folder_, "wait=25").status);
  int changes = -1, backoff = -1;
  std::atomic<int> rc{-99};
  std::thread poll([&] { rc = kvdbx_client_longpoll(c(), cursor.c_str(), 30, &changes, &backoff); });
  // The change is made once the long-poll is waiting: the service has logged it (its body
  // holds the cursor).
  auto longpolls = [&] {
    std::vector<Logged> out;
    for (const Logged &r : logged_with(service_, cursor))
      if (r.target == "/2/files/list_folder/longpoll") out.push_back(r);
    return out;
  };
  EXPECT_TRUE(kvdbx_e2e::wait_until([&] { return !longpolls().empty() || rc != -99; }));
  EXPECT_EQ(200, control("add", folder_ + "/new.txt").status);
  poll.join();
  EXPECT_EQ(0, rc) << kvdbx_client_last_error(c());
  EXPECT_EQ(1, changes);
  EXPECT_EQ(0, backoff);
  const std::vector<std::string> &urls = route_->library_urls();
  EXPECT_EQ("https://notify.dropboxapi.com/2/files/list_folder/longpoll", urls.back());
  const std::vector<Logged> seen = longpolls();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("", seen[0].authorization);
  EXPECT_EQ("application/json", seen[0].content_type);
}

// The service holds the reply longer than the transport's total time-out: the long-poll gets
// the time it needs. No change comes, and the service says to back off.
TEST_F(E2EChanges, LongpollOutlastsTheTransportsTotalTimeout) {
  // The cursor comes through the usual time-outs (a loaded machine may take a second for it);
  // then a transport whose requests may last one second in all waits 2.5 s for the long-poll.
  std::string cursor = latest(0);
  ASSERT_EQ(200, control("longpoll", folder_, "wait=2.5&backoff=7").status);
  kvdbx_curl_options options = trusting();
  options.total_timeout_ms = 1000;
  route_.reset();
  ASSERT_NO_FATAL_FAILURE(connect(options, service_.origin()));
  int changes = -1, backoff = -1;
  EXPECT_EQ(0, kvdbx_client_longpoll(c(), cursor.c_str(), 30, &changes, &backoff))
      << kvdbx_client_last_error(c());
  EXPECT_EQ(0, changes);
  EXPECT_EQ(7, backoff);
  // Any other request still has the transport's own limit: /never answers after 8 s.
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_stat(c(), "/never", nullptr, nullptr, nullptr, 0,
                                                nullptr, 0));
  EXPECT_STREQ("request timed out", kvdbx_client_last_error(c()));
}

namespace {

// The curl transport's record with headers, its requests routed from the service's origin to
// the local one.
struct HeadersRoute {
  kvdbx_transport inner{};
  std::string origin;
  static int exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
    auto *self = static_cast<HeadersRoute *>(ctx);
    std::string url = req->url;
    for (const char *real : {"https://api.dropboxapi.com", "https://content.dropboxapi.com"}) {
      const size_t n = std::strlen(real);
      if (url.compare(0, n, real) == 0) url.replace(0, n, self->origin);
    }
    kvdbx_http_request routed = *req;
    routed.url = url.c_str();
    return self->inner.exchange(self->inner.ctx, &routed, resp);
  }
  static void release(void *ctx, kvdbx_http_response *resp) {
    auto *self = static_cast<HeadersRoute *>(ctx);
    self->inner.release(self->inner.ctx, resp);
  }
};

}  // namespace

// Installs the curl transport's record with headers, routed to the local service.
#define CONNECT_WITH_HEADERS(route)                                                          \
  ASSERT_NO_FATAL_FAILURE(open_transport());                                                 \
  HeadersRoute route;                                                                        \
  ASSERT_EQ(&route.inner, kvdbx_io_curl_transport(transport_->handle(), &route.inner));      \
  route.origin = service_.origin();                                                          \
  {                                                                                          \
    kvdbx_transport t{};                                                                     \
    t.struct_size = sizeof t;                                                                \
    t.ctx = &route;                                                                          \
    t.exchange = HeadersRoute::exchange;                                                     \
    t.release = HeadersRoute::release;                                                       \
    ASSERT_EQ(1, kvdbx_set_transport(&t));                                                   \
  }                                                                                          \
  kvdbx_set_token(token_.c_str())

TEST_F(E2E, FolderOfThreePagesThroughTheCurlRecordWithHeaders) {
  CONNECT_WITH_HEADERS(route);
  ASSERT_EQ(0, kvdbx_list("/three-pages")) << kvdbx_last_error();
  while (kvdbx_list_next() == 1) {
  }
  EXPECT_EQ(7, kvdbx_count());
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(3u, seen.size());
  for (const Logged &r : seen) {
    EXPECT_EQ("Bearer " + token_, r.authorization);
    EXPECT_EQ("application/json", r.content_type);
  }
  expect_token_only_in_headers(seen);
  kvdbx_set_transport(nullptr);
}

// The record with headers asks for gzip and inflates whole replies too: ten pages of 2000
// entries come whole; a page that does not inflate fails as the text record's does, and the
// listing goes on from the same cursor.
TEST_F(E2E, CompressedPagesThroughTheCurlRecordWithHeaders) {
  CONNECT_WITH_HEADERS(route);
  ASSERT_EQ(0, kvdbx_list("/generated/20000")) << kvdbx_last_error();
  int more = 1;
  while (more == 1) more = kvdbx_list_next();
  ASSERT_EQ(0, more) << kvdbx_last_error();
  ASSERT_EQ(20000, kvdbx_count());
  EXPECT_STREQ("file-019999.txt", kvdbx_name(19999));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(10u, seen.size());
  for (const Logged &r : seen) EXPECT_NE(std::string::npos, r.accept_encoding.find("gzip"));

  kvdbx_set_token(("gzip-" + marker_ + "~2:corrupt").c_str());
  ASSERT_EQ(0, kvdbx_list("/three-pages")) << kvdbx_last_error();
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_list_next());
  EXPECT_STREQ("reply encoding could not be decoded", kvdbx_last_error());
  EXPECT_EQ(KVDBX_FAILURE_PERMANENT, kvdbx_failure_class());
  EXPECT_EQ(1, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(0, kvdbx_list_next()) << kvdbx_last_error();
  EXPECT_EQ(7, kvdbx_count());
  kvdbx_set_transport(nullptr);
}

namespace {

struct Collected {
  std::string bytes;
  int pieces = 0;
  size_t stop_after = SIZE_MAX;  // refuse the piece that would pass this many bytes
  static int write(void *ctx, const void *data, size_t size) {
    auto *c = static_cast<Collected *>(ctx);
    if (c->bytes.size() + size > c->stop_after) return 1;
    c->bytes.append(static_cast<const char *>(data), size);
    c->pieces++;
    return 0;
  }
};

using kvdbx_e2e::hash_of;

}  // namespace

TEST_F(E2E, DownloadOfSeveralMiBThroughTheCurlRecordWithHeaders) {
  CONNECT_WITH_HEADERS(route);
  Collected got;
  ASSERT_EQ(0, kvdbx_client_download(kvdbx_default_client(), "/downloads/blocks.bin", 0,
                                     Collected::write, &got))
      << kvdbx_last_error();
  EXPECT_EQ(size_t{8 * 1024 * 1024 + 1}, got.bytes.size());
  EXPECT_GT(got.pieces, 1);
  EXPECT_EQ(kvdbx_client_stat_content_hash(kvdbx_default_client()), hash_of(got.bytes));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("/2/files/download", seen[0].target);
  EXPECT_EQ("Bearer " + token_, seen[0].authorization);
  expect_token_only_in_headers(seen);
  kvdbx_set_transport(nullptr);
}

TEST_F(E2E, DownloadResumedFromTheBytesHeldAfterADrop) {
  CONNECT_WITH_HEADERS(route);
  Collected got;
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_download(kvdbx_default_client(),
                                                    "/downloads/drop-once.bin", 0,
                                                    Collected::write, &got));
  ASSERT_GT(got.bytes.size(), 0u);
  ASSERT_LT(got.bytes.size(), 600000u);
  ASSERT_EQ(0, kvdbx_client_download(kvdbx_default_client(), "/downloads/drop-once.bin",
                                     static_cast<int64_t>(got.bytes.size()), Collected::write,
                                     &got))
      << kvdbx_last_error();
  EXPECT_EQ(600000u, got.bytes.size());
  EXPECT_EQ(kvdbx_client_stat_content_hash(kvdbx_default_client()), hash_of(got.bytes));
  kvdbx_set_transport(nullptr);
}

TEST_F(E2E, DownloadRefusalsAndCancel) {
  CONNECT_WITH_HEADERS(route);
  struct Case {
    const char *path;
    int64_t offset;
    int want;
  };
  const Case cases[] = {
      {"/downloads/none.bin", 0, KVDBX_NOT_FOUND},
      {"/downloads", 0, KVDBX_BAD_REQUEST},
      {"/downloads/not-downloadable.paper", 0, KVDBX_BAD_REQUEST},
      {"/downloads/whole.bin", 300001, KVDBX_BAD_REQUEST},  // 416: nothing from there on
      {"/downloads/caf\xc3\xa9.bin", 0, KVDBX_NOT_FOUND},  // escaped, so the service reads it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Collected got;
    EXPECT_EQ(-c.want, kvdbx_client_download(kvdbx_default_client(), c.path, c.offset,
                                             Collected::write, &got))
        << kvdbx_last_error();
    EXPECT_EQ(0, got.pieces);
  }
  Collected part;
  part.stop_after = 1000;
  EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_client_download(kvdbx_default_client(),
                                                    "/downloads/blocks.bin", 0,
                                                    Collected::write, &part));
  Collected rest;
  ASSERT_EQ(0, kvdbx_client_download(kvdbx_default_client(), "/downloads/whole.bin", 1000,
                                     Collected::write, &rest));
  EXPECT_EQ(300001u - 1000, rest.bytes.size());
  kvdbx_set_transport(nullptr);
}

// ---- Spaces: a team's namespaces, what others shared, shared links -----------------------------
// The service gives a token whose text holds "team" (these tests' names) a team with a team
// space: root namespace 4000, home 4001, and the team folder's namespace 5000.

TEST_F(E2E, TeamSpaceRunCarriesExactlyThePathRootOnEveryRequest) {
  CONNECT_WITH_HEADERS(route);
  kvdbx_client *c = kvdbx_default_client();
  ASSERT_EQ(1, kvdbx_client_use_team_space(c)) << kvdbx_last_error();
  EXPECT_STREQ("4000", kvdbx_client_root_namespace_id(c));
  EXPECT_STREQ("4001", kvdbx_client_home_namespace_id(c));
  ASSERT_EQ(0, kvdbx_list("")) << kvdbx_last_error();
  ASSERT_EQ(2, kvdbx_count());
  EXPECT_STREQ("Team Folder", kvdbx_name(1));
  ASSERT_EQ(0, kvdbx_stat("/three-pages", nullptr, nullptr, nullptr, 0, nullptr, 0));
  Collected got;
  ASSERT_EQ(0, kvdbx_client_download(c, "/downloads/whole.bin", 0, Collected::write, &got));
  ASSERT_EQ(0, kvdbx_client_set_path_root(
                   c, R"({".tag":"namespace_id","namespace_id":"5000"})"));
  ASSERT_EQ(0, kvdbx_list("")) << kvdbx_last_error();
  ASSERT_EQ(1, kvdbx_count());
  EXPECT_STREQ("plan.txt", kvdbx_name(0));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ("/2/users/get_current_account", seen[0].target);
  EXPECT_EQ("", seen[0].path_root);  // the account is asked in no space
  for (size_t i = 1; i < 4; i++) EXPECT_EQ(R"({".tag":"root","root":"4000"})", seen[i].path_root);
  EXPECT_EQ("/2/files/download", seen[3].target);
  EXPECT_EQ(R"({".tag":"namespace_id","namespace_id":"5000"})", seen[4].path_root);
  kvdbx_set_transport(nullptr);
}

TEST_F(E2E, TeamSpaceRefusalsSayWhatHappened) {
  CONNECT_WITH_HEADERS(route);
  kvdbx_client *c = kvdbx_default_client();
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, R"({".tag":"root","root":"3999"})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_list(""));
  EXPECT_STREQ("path root invalid: the account's root namespace is now 4000", kvdbx_last_error());
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, R"({".tag":"namespace_id","namespace_id":"77"})"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_list(""));
  EXPECT_STREQ("path root refused: no permission for that namespace", kvdbx_last_error());
  kvdbx_set_transport(nullptr);
}

TEST_F(E2E, AHeaderlessTransportWithAPathRootSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(connect());
  kvdbx_set_token(token_.c_str());
  ASSERT_EQ(0, kvdbx_client_set_path_root(kvdbx_default_client(),
                                          R"({".tag":"root","root":"3235641"})"));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_list(""));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_check(kvdbx_default_client()));
  EXPECT_TRUE(logged_with(service_, marker_).empty());
  ASSERT_EQ(0, kvdbx_client_set_path_root(kvdbx_default_client(), nullptr));
  EXPECT_EQ(0, kvdbx_client_check(kvdbx_default_client())) << kvdbx_last_error();
  EXPECT_EQ(1u, logged_with(service_, marker_).size());
}

TEST_F(E2E, SharedFilesAndFoldersArePagedIntoOneTable) {
  CONNECT_WITH_HEADERS(route);
  kvdbx_client *c = kvdbx_default_client();
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS))
      << kvdbx_last_error();
  int pages = 1;
  int rc = 0;
  while ((rc = kvdbx_client_list_next(c)) == 1) pages++;
  ASSERT_EQ(0, rc) << kvdbx_last_error();
  EXPECT_EQ(4, pages + 1);  // the last call appended the folders' last page
  ASSERT_EQ(6, kvdbx_client_count(c));
  EXPECT_STREQ("notes.txt", kvdbx_client_name(c, 0));
  EXPECT_STREQ("/notes.txt", kvdbx_client_path_display(c, 0));
  EXPECT_STREQ("", kvdbx_client_path_display(c, 1));
  EXPECT_STREQ("Ann Other", kvdbx_client_owner(c, 2));
  EXPECT_STREQ("Family Photos", kvdbx_client_name(c, 3));
  EXPECT_EQ(1, kvdbx_client_is_folder(c, 3));
  EXPECT_STREQ("editor", kvdbx_client_access_type(c, 3));
  EXPECT_STREQ("https://www.dropbox.com/scl/fo/e2e2", kvdbx_client_preview_url(c, 5));
  std::vector<Logged> seen = logged_with(service_, marker_);
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("/2/sharing/list_received_files", seen[0].target);
  EXPECT_EQ(R"({"limit":300})", seen[0].body);
  EXPECT_EQ("/2/sharing/list_received_files/continue", seen[1].target);
  EXPECT_EQ("/2/sharing/list_folders", seen[2].target);
  EXPECT_EQ(R"({"limit":1000})", seen[2].body);
  EXPECT_EQ("/2/sharing/list_folders/continue", seen[3].target);
  kvdbx_set_transport(nullptr);
}

TEST_F(E2E, ALinksFoldersStatsAndFileAndItsPasswordInNoMessage) {
  CONNECT_WITH_HEADERS(route);
  kvdbx_client *c = kvdbx_default_client();
  const char *locked = "https://www.dropbox.com/scl/fo/e2elocked/album?rlkey=e2ek2&dl=0";
  const char *password = "e2e-link-Secret-4711";
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, locked, "wrong-password-1234"));
  EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_list("/"));
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, locked, password));
  ASSERT_EQ(0, kvdbx_list("/")) << kvdbx_last_error();
  ASSERT_EQ(2, kvdbx_count());
  EXPECT_STREQ("/Sub", kvdbx_path_display(0));
  ASSERT_EQ(0, kvdbx_list("/Sub")) << kvdbx_last_error();
  EXPECT_STREQ("/Sub/deep.jpg", kvdbx_path_display(0));
  int64_t size = 0;
  ASSERT_EQ(0, kvdbx_stat("/Sub/deep.jpg", &size, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(4, size);
  EXPECT_EQ(-KVDBX_NOT_FOUND, kvdbx_stat("/none", nullptr, nullptr, nullptr, 0, nullptr, 0));
  for (const char *text : {kvdbx_last_error(), kvdbx_last_error_summary()})
    EXPECT_EQ(nullptr, std::strstr(text, password)) << text;
  ASSERT_EQ(0, kvdbx_client_set_shared_link(
                   c, "https://www.dropbox.com/scl/fi/e2efile/one.pdf?rlkey=e2ek3&dl=0", nullptr));
  Collected got;
  ASSERT_EQ(0, kvdbx_client_download(c, "/", 0, Collected::write, &got)) << kvdbx_last_error();
  EXPECT_EQ(9u, got.bytes.size());
  EXPECT_EQ("/2/sharing/get_shared_link_file", logged_with(service_, marker_).back().target);
  kvdbx_set_transport(nullptr);
}
