// The small service that the sweep's operations talk to: a folder /Music of three pages, one
// file's metadata, its temporary link and an account, as fixtures; what decoding them gives; and
// the checks that several operations share.
#ifndef KVDBX_TORTURE_SERVICE_H
#define KVDBX_TORTURE_SERVICE_H

#include <initializer_list>
#include <string>

#include "sweep.h"

namespace kvdbx_torture {

extern const char kPage1[];
extern const char kPage2[];
extern const char kPage3[];
extern const char kMetadata[];
extern const char kLink[];  // the "link" of kLinkReply
extern const char kLinkReply[];
extern const char kAccountReply[];
// The items document of the whole folder.
extern const char kFolderItems[];
// Settings with all five members: access token "tok", refresh token "ref", app key "key",
// Path "/Music", ID "acc".
extern const char kSettings[];

// The entries of the folder in arrival order: two on page 1, two on page 2, one on page 3.
extern const WantEntry kFolder[5];
// The metadata reply's entry.
extern const WantEntry kFile;

// Loads the fixtures of the service (continuation pages told apart by their cursors).
void load_service_fixtures();

// The listing state after a listing of /Music that got `pages` pages decoded (0 to 3) and may
// hold entries of the next page that were added before a failure: cursor, has-more flag, items
// count and the entries. Returns the entries' summed distance from their full forms, -1 (after
// adding failures) when something is not admissible.
int check_listing_progress();
// Pages decoded by the listing now in the table: 0 (none), 1, 2 or 3, from items_count.
int pages_decoded();

// The error replies that write_err may give for a message: the full one, and when memory runs
// out {} (the member could not be added) or the fixed one. With `exact`, only the full one.
bool is_error_reply(const std::string &reply, const std::string &message, bool exact);

// A recorded error is one of these (code, message) pairs.
bool error_is_one_of(const LastError &le, std::initializer_list<std::pair<int, const char *>> all);

// The five settings fields after a load of kSettings that went through: each holds its value or
// (when its copy failed) is absent, the access token too unless `token_required`. Returns how
// many are absent; adds failures for a field holding anything else.
int check_loaded_credentials(bool token_required);

// A load of kSettings over set_old_credentials() that was refused: bad_config, and either the
// document could not be read (the old values stay) or the access token's copy failed (the token
// is absent, and with a single refusal nothing else is).
void check_refused_load(const Attempt &a, const LastError &le);

// The state of the credentials before the loads of the sweep: set by kvdbx_set_token("old") and
// kvdbx_set_refresh("old-r", "old-k"), no Path and no ID.
void set_old_credentials();
void expect_old_credentials();

}  // namespace kvdbx_torture

#endif  // KVDBX_TORTURE_SERVICE_H
