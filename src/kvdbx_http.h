// The service's hosts and the POSTs of its JSON and form requests: the authorized URL or header,
// the path root's header, the reply taken as a text.
#ifndef KVDBX_HTTP_H
#define KVDBX_HTTP_H

#include <cstddef>
#include <cstdint>

#include "kvdbx_client_record.h"

// The service's origin; the token endpoint is on the same origin.
inline constexpr const char kApiOrigin[] = "https://api.dropboxapi.com";
// The content host, of the requests whose replies carry files' bytes (thumbnails).
inline constexpr const char kContentOrigin[] = "https://content.dropboxapi.com";

// The longest access token that fits the request's authorization value ("Bearer " + token).
inline constexpr size_t kMaxTokenLength = 8192 - sizeof("Bearer ");

// The content host's download, which serves files' bytes.
inline constexpr const char kDownloadUrl[] = "https://content.dropboxapi.com/2/files/download";
inline constexpr const char kLinkFileUrl[] =
    "https://content.dropboxapi.com/2/sharing/get_shared_link_file";
inline constexpr const char kTokenUrl[] = "https://api.dropboxapi.com/oauth2/token";
// The notify host's long-poll, which takes no authorization.
inline constexpr const char kLongpollUrl[] =
    "https://notify.dropboxapi.com/2/files/list_folder/longpoll";

// Percent-encoded copy; null for null or when memory runs out (nothing recorded).
char *pct_encode(const char *text);
// The length of the percent-encoded text, without its NUL; 0 for null.
size_t kvdbx_encoded_length(const char *text);
// The full URL of an authorized request with the client's token; null for null or when memory
// runs out (nothing recorded).
// origin: the host the path is on, kApiOrigin unless said (kContentOrigin).
char *kvdbx_auth_url(const kvdbx_client *c, const char *path, const char *origin = kApiOrigin);
// Authorized JSON POST; on 0 *reply holds a heap text the caller frees; on -1 it is null.
int kvdbx_http_post_json(kvdbx_client *c, const char *path, const char *body, char **reply,
                         int64_t *status, const char *origin = kApiOrigin);
// Form POST without authorization to a complete URL; as kvdbx_http_post_json.
int kvdbx_http_post_form(kvdbx_client *c, const char *url, const char *body, char **reply,
                         int64_t *status);
// JSON POST without authorization to a complete URL (the notify host takes none); as
// kvdbx_http_post_json.
int kvdbx_http_post_json_unauthorized(kvdbx_client *c, const char *url, const char *body,
                                      char **reply, int64_t *status);
// 0 when a request to the api or content host may go: refused with KVDBX_UNSUPPORTED ("a path
// root needs a kvdbx_transport") when a path root is set and only a kelvaron_io is installed,
// which cannot carry its header.
int kvdbx_path_root_carried(kvdbx_client *c);

#endif  // KVDBX_HTTP_H
