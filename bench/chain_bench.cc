// The page chain alone: one folder listed page by page through the library and the curl
// transport from a local stand-in of the service (bench/cli_bench.py starts it), with nothing
// printed, so that what it costs above the round-trip floor (requests x the stand-in's delay)
// is the library's and the transport's: reading each page (inflating it, decoding it) and
// sending the next request.
//
//   kvdbx_chain_bench --origin https://127.0.0.1:PORT --ca-file FILE --token TOKEN
//                     --folder PATH [--recursive] [--reps N]
//
// Prints, for the best of N listings: "wall S requests N entries E".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvdbx.h"
#include "kvdbx_io_curl.h"

namespace {

constexpr char kRealOrigin[] = "https://api.dropboxapi.com";

// Puts the stand-in's origin in the place of the service's and counts the requests.
struct Route {
  kelvaron_io inner{};
  std::string origin;
  int requests = 0;

  std::string routed(const char *url) const {
    std::string u(url);
    if (u.compare(0, sizeof kRealOrigin - 1, kRealOrigin) == 0) {
      u.replace(0, sizeof kRealOrigin - 1, origin);
    }
    return u;
  }
  static int post(void *ctx, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *status, char **error) {
    auto *r = static_cast<Route *>(ctx);
    r->requests++;
    return r->inner.post(r->inner.ctx, r->routed(url).c_str(), body, content_type, response,
                         status, error);
  }
  static int get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
    auto *r = static_cast<Route *>(ctx);
    r->requests++;
    return r->inner.get(r->inner.ctx, r->routed(url).c_str(), response, status, error);
  }
  static void release(void *ctx, void *text) {
    auto *r = static_cast<Route *>(ctx);
    r->inner.free(r->inner.ctx, text);
  }
};

int usage(const char *argv0) {
  std::fprintf(stderr,
               "usage: %s --origin URL --ca-file FILE --token TOKEN --folder PATH "
               "[--recursive] [--reps N]\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const char *origin = nullptr, *ca_file = nullptr, *token = nullptr, *folder = nullptr;
  bool recursive = false;
  int reps = 3;
  for (int i = 1; i < argc; i++) {
    bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--origin") == 0 && has_value) {
      origin = argv[++i];
    } else if (std::strcmp(argv[i], "--ca-file") == 0 && has_value) {
      ca_file = argv[++i];
    } else if (std::strcmp(argv[i], "--token") == 0 && has_value) {
      token = argv[++i];
    } else if (std::strcmp(argv[i], "--folder") == 0 && has_value) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--reps") == 0 && has_value) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--recursive") == 0) {
      recursive = true;
    } else {
      return usage(argv[0]);
    }
  }
  if (!origin || !ca_file || !token || !folder || reps < 1) return usage(argv[0]);

  kvdbx_curl_options options{};
  options.ca_file = ca_file;
  Route route;
  route.origin = origin;
  kvdbx_curl *curl = kvdbx_io_curl_create(&options, &route.inner);
  kvdbx_client *c = kvdbx_client_new();
  if (!curl || !c) {
    std::fprintf(stderr, "chain_bench: no transport or client\n");
    return 1;
  }
  kelvaron_io io{&route, Route::get, Route::post, Route::release};
  kvdbx_client_set_io(c, &io);
  kvdbx_client_set_token(c, token);

  double best = 0;
  int requests = 0, entries = 0;
  for (int rep = 0; rep < reps; rep++) {
    route.requests = 0;
    auto started = std::chrono::steady_clock::now();
    int rc = kvdbx_client_list_with(c, folder, recursive ? KVDBX_LIST_RECURSIVE : 0u);
    if (rc == 0) {
      do {
        rc = kvdbx_client_list_next(c);  // 1 while pages remain
      } while (rc == 1);
    }
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (rc != 0) {
      std::fprintf(stderr, "chain_bench: %s\n", kvdbx_client_last_error(c));
      return 1;
    }
    if (rep == 0 || wall < best) best = wall;
    requests = route.requests;
    entries = kvdbx_client_count(c);
  }
  std::printf("wall %.4f requests %d entries %d\n", best, requests, entries);
  kvdbx_client_set_io(c, nullptr);
  kvdbx_client_free(c);
  kvdbx_io_curl_destroy(curl);
  return 0;
}
