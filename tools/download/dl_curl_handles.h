// Owners of libcurl's global state and of one easy handle, for the length of one download.
#ifndef KVDBX_TOOLS_DL_CURL_HANDLES_H
#define KVDBX_TOOLS_DL_CURL_HANDLES_H

#include <curl/curl.h>

namespace kvdbx_cli {

class curl_global {
 public:
  curl_global() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  curl_global(const curl_global &) = delete;
  curl_global &operator=(const curl_global &) = delete;
  ~curl_global() {
    if (ok_) curl_global_cleanup();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

class easy_handle {
 public:
  easy_handle() : easy_(curl_easy_init()) {}
  easy_handle(const easy_handle &) = delete;
  easy_handle &operator=(const easy_handle &) = delete;
  ~easy_handle() {
    if (easy_) curl_easy_cleanup(easy_);
  }
  CURL *get() const { return easy_; }

 private:
  CURL *easy_;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_CURL_HANDLES_H
