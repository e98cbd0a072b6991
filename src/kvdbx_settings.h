// The settings document: credentials and the start folder loaded into the client.
#ifndef KVDBX_SETTINGS_H
#define KVDBX_SETTINGS_H

#include "kvdbx_client_record.h"

// Loads a settings document; 0, or -1 with code 12 recorded.
int kvdbx_load_settings(kvdbx_client *c, const char *text, int require_token);
// The settings' "Path", or "" when it has none.
const char *kvdbx_start_path(const kvdbx_client *c);

#endif  // KVDBX_SETTINGS_H
