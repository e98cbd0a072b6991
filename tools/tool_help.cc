// Help texts; see tool_help.h.
#include "tool_help.h"

#include <cstdio>
#include <string_view>

#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_options.h"
#include "tool_report.h"

namespace kvdbx_cli {

// Holds the help texts as constant strings and turns a parsed command line into help or version
// output on standard output. answer_help decides from the options what was asked for: with a topic
// it prints the text found through find_command, without one it prints kUsage, kHelpIntro, the
// list that options_help builds from the option table, kHelpOutro and kExitTable, in that order. A
// synopsis stands both in kUsage and at the head of the command's own text, so a changed option
// has to be edited in both. The header's extern declarations give these arrays external linkage; a
// const array would otherwise be local to this file.
const char kUsage[] =
    "Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-l] [-1] [-h] [--json]\n"
    "  or:  kvdbx [OPTIONS] stat PATH [--json]\n"
    "  or:  kvdbx [OPTIONS] link PATH\n"
    "  or:  kvdbx [OPTIONS] get PATH [-o FILE] [-c]\n"
    "  or:  kvdbx [OPTIONS] get -R FOLDER [-o DIR] [--transfers N]\n"
    "  or:  kvdbx [OPTIONS] watch PATH [-R]\n"
    "  or:  kvdbx [OPTIONS] search QUERY [PATH] [--type TYPES] [--max N] [-l] [--json]\n"
    "  or:  kvdbx [OPTIONS] thumb PATH... [--size SIZE] [--format FORMAT] [-o DIR]\n"
    "  or:  kvdbx [OPTIONS] check\n"
    "  or:  kvdbx [OPTIONS] shared [--files|--folders] [--json]\n"
    "  or:  kvdbx [OPTIONS] login [--app-key KEY]\n"
    "  or:  kvdbx [OPTIONS] logout\n"
    "  or:  kvdbx [OPTIONS] put LOCAL [REMOTE] [--overwrite|--autorename] [--chunk-size SIZE]\n"
    "  or:  kvdbx [OPTIONS] put -R DIR [REMOTE] [--transfers N] [--chunk-size SIZE]\n"
    "  or:  kvdbx [OPTIONS] mkdir PATH [-p] | rm PATH [-r] | mv FROM TO | cp FROM TO\n"
    "  or:  kvdbx [COMMAND] --help\n";

namespace {

// Goes between kUsage and the option list, and ends in an empty line to set that list apart. The
// command list is plain text, not built from a table, so a new command needs its line here by
// hand. Adjacent literals are joined with nothing between them: a line that lacks its own newline
// runs into the next one.
constexpr const char *kHelpIntro =
    "kvdbx: lists, inspects and links files in a Dropbox (HTTP API version 2).\n"
    "\n"
    "Commands:\n"
    "  ls [PATH]           list a whole folder (the root when PATH is left out), or one file\n"
    "  stat PATH           show the metadata of one entry: name, size, type, id, locator, rev,\n"
    "                      content hash, times, whether it can be downloaded\n"
    "  link PATH           print a temporary link to a file's content\n"
    "  get PATH            download a file's content, checked against the content hash the\n"
    "                      service gives for it (exit status 7 when the bytes differ)\n"
    "  check               check that the credentials work; prints ok, the account's name\n"
    "                      and e-mail address\n"
    "  login               log in to Dropbox and keep the login in the settings file\n"
    "  logout              revoke the login and remove the settings file\n"
    "  watch PATH          print each change below a folder as it happens, until Ctrl-C\n"
    "  put LOCAL [REMOTE]  upload a file (- reads standard input)\n"
    "  mkdir PATH          make a folder\n"
    "  rm PATH             delete a file, or with -r a folder with everything in it\n"
    "  mv FROM TO          move or rename a file or folder\n"
    "  cp FROM TO          copy a file or folder\n"
    "  search QUERY [PATH] find files and folders by name and content\n"
    "  thumb PATH...       write the thumbnails of image files\n"
    "  shared              list the files and folders that others shared with you\n"
    "  help [COMMAND]      show this text, or the help of a command\n"
    "PATH is a path such as /Photos/2024 (a missing leading '/' is added, trailing ones are\n"
    "dropped) or an id:... reference.\n"
    "Spaces: --team addresses the team's space instead of the home folder, --namespace ID a\n"
    "namespace (a team folder's), and --link URL (with --link-password or KVDBX_LINK_PASSWORD)\n"
    "the paths inside a shared link for ls, ls -R, stat and get (/ is the link's root).\n"
    "\n";

// Goes between the option list and kExitTable; the empty lines at its two ends keep the parts
// apart. Exit statuses, the settings path and the retry waits are literal text here and have to
// change together with the code that sets them. By the waits given, a request that meets a server
// error four times in a row has waited about 1 + 2 + 4 + 8 = 15 seconds before its fifth try.
constexpr const char *kHelpOutro =
    "\n"
    "Credentials and where the requests go:\n"
    "  The credentials come from --settings FILE, else from the environment, else from the\n"
    "  settings file that kvdbx login wrote ($XDG_CONFIG_HOME/kvdbx/settings.json, else\n"
    "  ~/.config/kvdbx/settings.json). In the environment: KVDBX_ACCESS_TOKEN, and to renew an\n"
    "  expired access token KVDBX_REFRESH_TOKEN together with KVDBX_APP_KEY (a refresh token\n"
    "  without the app key is refused, exit status 8). When the library renews the access token\n"
    "  of a settings file, kvdbx writes the new credentials back into that file at once (never\n"
    "  anything from the environment), so that the next run need not renew it again, and only\n"
    "  while the file still holds the login the run started from: a file that another run\n"
    "  rewrote or removed meanwhile is left as it is, and the run says so. A settings file that\n"
    "  another user owns or others can write is refused (exit status 8). With credentials\n"
    "  the requests go\n"
    "  to the service over HTTPS (--ca-file and --timeout apply). With --fixtures or --demo\n"
    "  they are answered from the fixture document, with the credentials when given and a\n"
    "  placeholder token otherwise. With neither credentials nor --fixtures nor --demo every\n"
    "  command fails (exit status 8). The token is never printed.\n"
    "\n"
    "Retries:\n"
    "  A request that the service rate-limits (HTTP 429) is sent again after the wait the\n"
    "  service asks for (a 429 that names no usable wait counts as a server error); one that\n"
    "  meets a server error (HTTP 500 and above) or a failed exchange that may pass (a refused\n"
    "  or dropped connection; a time-out, once only) is sent again after about 1, 2, 4, 8 ...\n"
    "  seconds. Each wait is announced on standard error, for example \"rate limited; waiting\n"
    "  2 s (attempt 1 of 5)\". A listing resumes with the page that failed, so that no entry is\n"
    "  lost or listed twice. Authentication, not-found and bad-request failures, a failed\n"
    "  certificate check or a reply over the size cap are never retried, nor are answers from\n"
    "  fixtures.\n"
    "  Ctrl-C stops at once, also in the middle of a request or a wait (exit status 130).\n"
    "\n"
    "Errors go to standard error as \"kvdbx: MESSAGE (CODE)\", CODE being the library's name of\n"
    "the error, followed by \": REASON\" when the service gave its own reason, for example\n"
    "\"kvdbx: conflict (bad_request): path/not_file/\". For the common failures (credentials,\n"
    "not found, not a folder, rate limited, no connection) a line \"hint: ...\" follows that\n"
    "says what to do.\n"
    "\n";

}  // namespace

const char kHelpLs[] =
    "Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-l] [-1] [-h] [--json]\n"
    "\n"
    "Lists a whole folder, page after page, and prints a table with one line per entry: type\n"
    "(file or folder), size in bytes (- for a folder), id and name. Each page is printed as it\n"
    "arrives; the columns have fixed widths and the name comes last, so later pages never move\n"
    "them. PATH is the root when left out; when PATH names a file, the one entry is shown.\n"
    "Deleted entries are left out. On a terminal, a progress line such as\n"
    "\"listed 4000 entries (2 pages)...\" shows on standard error while more pages follow.\n"
    "Ctrl-C stops the listing, also in the middle of a page.\n"
    "\n"
    "  -R       list the whole tree below the folder in one listing, each entry named by its\n"
    "           path below the folder; only entries strictly below it are printed (compared\n"
    "           without case; for an id:... reference, below the path its metadata gives;\n"
    "           a path with an empty, \".\" or \"..\" segment is below nothing)\n"
    "  -l       add a MODIFIED column: the file's time in the local time zone\n"
    "  -1       print one name a line and nothing else (with -R the path below the folder),\n"
    "           for scripts: no header, no other column; a control character in a name\n"
    "           shows as ?, so that each line is one entry\n"
    "  -h       show sizes as people read them (512 B, 1.2 KiB, 3.0 GiB); 'kvdbx ls -h' with\n"
    "           nothing else shows this help ('kvdbx ls -h /' lists the root so)\n"
    "  --json   print the items document instead of the table, exactly as the library gives it,\n"
    "           followed by a newline:\n"
    "           {\"items\":[{\"name\":...,\"path\":...,\"folder\":...,\"size\":...,\"id\":...,\n"
    "           \"path_display\":...},...]}\n"
    "           with -R or -l one JSON object a line for each entry, with every field under\n"
    "           the same keys (rev, content_hash, client_modified, server_modified,\n"
    "           is_downloadable, is_deleted, preview_url, owner, access_type too; a text the\n"
    "           service gave none of is null); \"path\" is always the locator, and with -R\n"
    "           \"relative_path\" is the entry's path below the folder\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The keys of --json are left to the ls text, so that the list is kept in one place. The root is
// named as a case of its own because it has no metadata to show, and asking for it gives exit
// status 7 instead of an empty record.
const char kHelpStat[] =
    "Usage: kvdbx [OPTIONS] stat PATH [--json]\n"
    "\n"
    "Reads the metadata of one file or folder and prints its name, size in bytes (- for a\n"
    "folder), type (file or folder), id and locator (the id:... reference, or the path, that\n"
    "the other commands accept), one per line; for a file also its rev, content hash, times\n"
    "and whether it can be downloaded. The root folder has no metadata (exit status 7).\n"
    "\n"
    "  --json   print one JSON object with every field, under the keys of ls -l --json\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The link's lifetime is given loosely, as a few hours, because the service sets it and not this
// program.
const char kHelpLink[] =
    "Usage: kvdbx [OPTIONS] link PATH\n"
    "\n"
    "Obtains a temporary link to the content of a file and prints it. The service lets such a\n"
    "link expire after a few hours.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The partial file's name appears here as part of the contract with the user: -c finds the earlier
// bytes by NAME.kvdbx-part and decides by the rev in NAME.kvdbx-part.rev whether they still belong
// to the same file. Renaming either in the code makes this text wrong and strands files that
// earlier runs left. The statuses for signals follow the shell's rule of 128 plus the signal
// number: SIGINT 2 gives 130, SIGTERM 15 gives 143 and SIGHUP 1 gives 129.
const char kHelpGet[] =
    "Usage: kvdbx [OPTIONS] get PATH [-o FILE] [-c]\n"
    "   or: kvdbx [OPTIONS] get -R FOLDER [-o DIR] [--transfers N]\n"
    "\n"
    "Downloads the content of a file in one request (the service's files/download), over\n"
    "HTTPS with the same certificate checks as the other requests (--ca-file applies), into\n"
    "FILE, or into a new file in the current directory named after PATH's last segment (for\n"
    "an id: reference, the service's name for the entry). That name must be a plain file name\n"
    "(no '/', not '.', '..', not beginning with '.' or '-'), and a file of that name that\n"
    "exists is never replaced: give -o FILE for either. The bytes go to a partial file beside\n"
    "it, NAME.kvdbx-part (the file's rev in NAME.kvdbx-part.rev), which takes the final name\n"
    "only once all of them arrived and they have the content hash the service gives for the\n"
    "file: a partial file never appears under the final name, and an existing file is\n"
    "replaced only by a complete one. The file gets the service's modification time.\n"
    "A transfer that is cut after it brought bytes goes on from them (a Range request), as\n"
    "often as --retries says. Files the service offers no content for (such as Paper docs)\n"
    "are refused.\n"
    "On a terminal a progress bar shows on standard error.\n"
    "A download that keeps receiving bytes has no time limit; one during which no byte arrives\n"
    "for --timeout SECONDS (default 60) fails.\n"
    "Ctrl-C stops the download at once (exit status 130; SIGTERM and SIGHUP alike, 143 and\n"
    "129); what arrived stays in NAME.kvdbx-part, as after a transfer whose retries are spent,\n"
    "for -c to go on from. Without -c a partial file left over is replaced.\n"
    "\n"
    "  -o FILE         write to FILE, replacing it; -, /dev/stdout and /dev/fd/1 write to\n"
    "                  standard output\n"
    "  -c, --continue  go on from NAME.kvdbx-part from its length when the file is still the\n"
    "                  one it began (the same rev), else start over; the whole file's content\n"
    "                  hash is checked\n"
    "\n"
    "What get checks: the bytes' content hash against the one the service gives for the file\n"
    "(in the reply's metadata), as they arrive; bytes with another hash never take the final\n"
    "name (exit status 7). A failed download exits with 6 (no complete exchange), 7 (bytes\n"
    "that are not the service's: another content hash, another length) or 8 (the file cannot\n"
    "be written).\n"
    "\n"
    "With -R, every file below FOLDER goes into DIR (default: a new folder named after\n"
    "FOLDER in the current directory), its folders made, --transfers N files at a time\n"
    "(default 4), each on a connection of its own. A local file of the same size and content\n"
    "hash is skipped, one that differs replaced through its partial file; a path with a name\n"
    "that is empty, '.', '..' or holds a control character is refused and reported, and\n"
    "nothing is written through a local entry that is not a real folder. Ends with one line\n"
    "\"N copied, M skipped, K failed\" and exits with 0 only when nothing failed.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The order described matters: the cursor is taken before the wait, and the changes are listed
// from that same cursor, so a change that falls between the two steps is still reported. After a
// reset the watch starts from a cursor of now, so changes made before that cursor are not listed.
// The pauses after empty waits run 0.5, 1, 2, 4 and 8 seconds, and stay at 8 from then on.
const char kHelpWatch[] =
    "Usage: kvdbx [OPTIONS] watch PATH [-R]\n"
    "\n"
    "Prints one line for each change in a folder as it happens, until Ctrl-C (exit status 130):\n"
    "\"added PATH\", \"modified PATH\" or \"deleted PATH\", PATH being the entry's path. It\n"
    "takes the folder's cursor of now, waits on the service's notify host for a change (the\n"
    "request carries no credentials), lists what changed since the cursor, and waits again from\n"
    "the new cursor; it pauses as long as the service asks between waits, and for a while\n"
    "(0.5 s, doubling up to 8 s) after a wait that ended at once with nothing new. When the\n"
    "service resets the cursor, it takes the folder's cursor of now and goes on from there.\n"
    "\n"
    "  -R       the whole tree below the folder\n"
    "\n"
    "KVDBX_NOTIFY_ORIGIN, like KVDBX_API_ORIGIN, sends the waits to a stand-in of the notify\n"
    "host on this machine.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// Sizes are in binary units: 4MiB is 4 * 1024 * 1024 = 4194304 bytes, which is why the two stand
// side by side as examples. Since a chunk must be a multiple of 4MiB, the largest one below the
// limit of 150MiB is 148MiB. With the default of 8MiB a file of 8MiB still goes in one request,
// while one of 20MiB takes a session with pieces of 8, 8 and 4MiB.
const char kHelpPut[] =
    "Usage: kvdbx [OPTIONS] put LOCAL [REMOTE] [--overwrite|--autorename] [--chunk-size SIZE]\n"
    "   or: kvdbx [OPTIONS] put -R DIR [REMOTE] [--transfers N] [--chunk-size SIZE]\n"
    "\n"
    "Uploads the local file LOCAL (- reads standard input) to REMOTE, by default the root and\n"
    "LOCAL's name; a REMOTE that ends in '/' or names an existing folder puts the file inside\n"
    "it under LOCAL's name (standard input needs a REMOTE file path). Prints the path the\n"
    "service stored the file under. A file of up to --chunk-size bytes goes in one request,\n"
    "a larger one in an upload session of pieces of that size; a piece whose exchange failed\n"
    "is sent again by the retry rules, and the session resumes at the offset the service\n"
    "holds. The content hash of each piece is checked by the service, and that of the whole\n"
    "file against the service's result. On a terminal a progress bar shows on standard error.\n"
    "Ctrl-C stops the upload (exit status 130); nothing is stored under REMOTE.\n"
    "\n"
    "  --overwrite        replace a remote file of the same name\n"
    "  --autorename       keep it and let the service pick a free name beside it\n"
    "  --chunk-size SIZE  at most SIZE bytes a request (default 8MiB; a multiple of 4MiB up\n"
    "                     to 150MiB; 4194304, 4MiB, 32MiB)\n"
    "\n"
    "A remote file of the same name exits with 10 (conflict) unless --overwrite or\n"
    "--autorename is given.\n"
    "\n"
    "With -R, DIR's whole tree goes to REMOTE (default: a folder named after DIR in the root),\n"
    "--transfers N files at a time (default 4), each on a connection of its own. A file whose\n"
    "remote copy has the same size and content hash is skipped, one that differs replaced; a\n"
    "name that is not UTF-8 or holds a control character is refused and reported, as is what\n"
    "is neither a folder nor a regular file (links are not followed). Ends with one line\n"
    "\"N copied, M skipped, K failed\" and exits with 0 only when nothing failed.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// Unlike the usual Unix mkdir, missing parents are made with or without -p; here -p just turns an
// existing folder from a conflict into a success. The text spells this out because the letter
// suggests otherwise.
const char kHelpMkdir[] =
    "Usage: kvdbx [OPTIONS] mkdir PATH [-p]\n"
    "\n"
    "Makes the folder PATH, and its missing parents, and prints its path. An existing folder\n"
    "is a conflict (exit status 10) unless -p is given.\n"
    "\n"
    "  -p       no error when the folder exists\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The condition in brackets is a promise about races: a file that was changed after its metadata
// was read is not the one the user meant, and is not deleted. It is stated for files, not for the
// folders that -r removes.
const char kHelpRm[] =
    "Usage: kvdbx [OPTIONS] rm PATH [-r]\n"
    "\n"
    "Deletes the file PATH (only while it is the file its metadata just showed), or with -r\n"
    "the folder PATH with everything in it. A folder without -r is not deleted (exit status\n"
    "8).\n"
    "\n"
    "  -r       delete a folder with everything in it\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// Two refusals with different statuses: something already at TO is a conflict and gives 10, while
// moving a folder into itself gives 7. Scripts can tell them apart by these numbers.
const char kHelpMv[] =
    "Usage: kvdbx [OPTIONS] mv FROM TO\n"
    "\n"
    "Moves (renames) the file or folder FROM to TO and prints its new path. Something at TO\n"
    "is a conflict (exit status 10); a folder cannot be moved into itself (exit status 7).\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// Follows the mv text, with the same conflict status of 10 for an occupied TO, but without the
// case of a folder moved into itself.
const char kHelpCp[] =
    "Usage: kvdbx [OPTIONS] cp FROM TO\n"
    "\n"
    "Copies the file or folder FROM to TO and prints the copy's path. Something at TO is a\n"
    "conflict (exit status 10).\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The upper bound of --max equals the 10,000 matches the service finds at most, so a larger value
// could bring nothing more; the two figures belong together. The category names are the words the
// user types, so they must match what the option accepts letter for letter.
const char kHelpSearch[] =
    "Usage: kvdbx [OPTIONS] search QUERY [PATH] [--type TYPES] [--max N] [-l] [--json]\n"
    "\n"
    "Searches the whole Dropbox, or the folder PATH, for QUERY (1 to 1000 characters, matched\n"
    "against names and, for some files, content) and prints every match, page after page, one\n"
    "line each in the columns of ls, named by its full display path. The service finds at most\n"
    "10,000 matches, may give a match again on a later page (it is printed once) and indexes\n"
    "with a short delay: a file added or renamed a moment ago may not be found yet.\n"
    "Ctrl-C stops the search, also in the middle of a page.\n"
    "\n"
    "  --type TYPES  only matches of these categories, separated by commas: image, document,\n"
    "                pdf, spreadsheet, presentation, audio, video, folder, paper, others\n"
    "  --max N       print at most N matches (1 to 10000)\n"
    "  -l            add a MODIFIED column, as ls -l\n"
    "  --json        print one JSON object a line for each match, with every field, as\n"
    "                ls -l --json\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The requests are batched, so 60 paths take three of them, with 25, 25 and 10 files. One file
// without a thumbnail does not stop the others, but the exit status is then 7 even though files
// were written. The output name drops the old extension: photo.jpeg becomes photo.thumb.jpg with
// the default format, which also shows that EXT is jpg where --format says jpeg.
const char kHelpThumb[] =
    "Usage: kvdbx [OPTIONS] thumb PATH... [--size SIZE] [--format FORMAT] [-o DIR]\n"
    "\n"
    "Gets the thumbnails of image files (jpg, jpeg, png, tiff, tif, gif, webp, ppm and bmp, up\n"
    "to 20 MB), made by the service, 25 files a request, and writes each as a new file\n"
    "DIR/STEM.thumb.EXT: STEM is the file's name without its extension (for an id:\n"
    "reference, the service's name for it), EXT jpg, png or webp. As for get, that name must\n"
    "be a plain file name, and a file of that name that exists is never replaced. Prints one\n"
    "line for each file written, its name; a file that has no thumbnail (not found, not an\n"
    "image, ...) is said on standard error, the others are written, and the exit status is 7.\n"
    "\n"
    "  --size SIZE      at most this many pixels: 32x32, 64x64 (default), 128x128, 256x256,\n"
    "                   480x320, 640x480, 960x640, 1024x768 or 2048x1536 (w256h256 is\n"
    "                   256x256)\n"
    "  --format FORMAT  jpeg (default), png or webp\n"
    "  -o DIR           write into the folder DIR instead of the current one\n"
    "\n"
    "KVDBX_CONTENT_ORIGIN, like KVDBX_API_ORIGIN, sends the requests of the content host to a\n"
    "stand-in on this machine.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// MOUNTED shows - for an entry that has no place in the user's own Dropbox, and the JSON form
// shows null for such missing texts, so a reader of the table and a reader of the JSON test for
// different things.
const char kHelpShared[] =
    "Usage: kvdbx [OPTIONS] shared [--files|--folders] [--json]\n"
    "\n"
    "Lists what others shared with you, the files and the folders unless one kind is asked for:\n"
    "a table of TYPE (file or folder), NAME, MOUNTED (where it is in your Dropbox, - when it is\n"
    "not mounted) and OWNER, or with --json one JSON object a line with every field, as\n"
    "ls -l --json (\"path_display\" where it is mounted, \"owner\", \"access_type\" (viewer,\n"
    "editor, ...) and \"preview_url\"; a text the service gave none of is null).\n"
    "\n"
    "  --files    only the files\n"
    "  --folders  only the folders\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The quoted labels are the literal output lines, so they have to be kept equal to what the
// command prints. The team line carries the two namespace IDs because they show whether --team has
// a space to address.
const char kHelpCheck[] =
    "Usage: kvdbx [OPTIONS] check\n"
    "\n"
    "Checks that the credentials work by asking the service for the current account, and prints\n"
    "ok, then the account's display name and e-mail address (\"name: ...\", \"email: ...\"),\n"
    "then whether the account has a team's space besides its home folder (\"team space: yes\n"
    "(root namespace ID, home namespace ID)\" or \"team space: no\"), which --team uses.\n"
    "An expired access token is renewed when a refresh token and the app key are given.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// The settings path is spelled out both here and in kHelpOutro and has to stay the same in the
// two. The last line speaks of options for the transport, where the other commands' texts speak of
// credentials, because login is what obtains the credentials.
const char kHelpLogin[] =
    "Usage: kvdbx [OPTIONS] login [--app-key KEY]\n"
    "\n"
    "Logs in to Dropbox with the authorization-code flow and PKCE, which needs no app secret,\n"
    "and writes the credentials (access token, refresh token, app key) into the settings file:\n"
    "$XDG_CONFIG_HOME/kvdbx/settings.json, else ~/.config/kvdbx/settings.json, or FILE of\n"
    "--settings. kvdbx prints an address to open in a browser; there you allow the app, and\n"
    "Dropbox shows a code, which you paste into kvdbx (one line on standard input). On success\n"
    "it prints the account's name. Later runs take the credentials from that file and renew\n"
    "them there; kvdbx logout revokes them.\n"
    "\n"
    "The file is created with mode 0600 in a directory of mode 0700, written to a temporary\n"
    "file and renamed into place, so that it is never seen half written; an existing file is\n"
    "replaced only by a complete one, and its members other than the credentials stay. A\n"
    "symbolic link in its place stays a link, and the file it names is written. It holds the\n"
    "tokens: keep it like a password.\n"
    "\n"
    "The file is checked before the address is shown: one that holds no JSON object, a path\n"
    "below a regular file, or a file that others can write fails at once (exit status 8).\n"
    "When the write fails after the code was exchanged all the same, the credentials are kept\n"
    "in a new file beside it (FILE.login-XXXXXX, mode 0600), whose name kvdbx prints.\n"
    "\n"
    "  --app-key KEY  the app key (default: KVDBX_APP_KEY)\n"
    "\n"
    "The app, once: on https://www.dropbox.com/developers/apps choose Create app, the Scoped\n"
    "access API, and the access your files need (App folder or Full Dropbox). On its Permissions\n"
    "tab tick files.metadata.read, files.content.read and account_info.read and submit. Its\n"
    "Settings tab shows the App key; kvdbx needs no app secret and no redirect URI.\n"
    "\n"
    "See kvdbx --help for the options that choose the transport and the exit statuses.\n";

// The rule behind these cases is that the file goes away just when its login is known to be dead.
// A service that cannot be reached leaves that open, so the file stays and logout can be repeated;
// removing it then would lose the tokens needed to revoke the login.
const char kHelpLogout[] =
    "Usage: kvdbx [OPTIONS] logout\n"
    "\n"
    "Revokes the login at the service (its access token, its refresh token and every token made\n"
    "from it) and removes the settings file it came from. When the service has refused the\n"
    "login itself (its tokens expired or revoked), the file is removed all the same; when the\n"
    "service cannot be reached, or a renewal fails for another reason, the file stays and\n"
    "logout can be run again. A login the service renewed during the logout is alive: unless\n"
    "the revocation itself succeeded, logout fails and the file stays. A file that another run\n"
    "rewrote meanwhile (a login of another account) is that login's and stays. Credentials\n"
    "from the environment are revoked, and nothing is removed.\n"
    "\n"
    "See kvdbx --help for the options that choose the credentials and the exit statuses.\n";

// Lays out two columns: the option's heading from column 2, its help text wrapped from kTextColumn
// on. The loop works on one pending line, which is added to the result when it is full and once
// more at the end, so the result ends in a newline and the next part of the help can follow
// directly. The order is that of the option table.
std::string options_help() {
  // Number of characters before the help text, counted from the start of the line.
  constexpr std::size_t kTextColumn = 28;
  // Longest line the wrapping aims at, indent included, which leaves 92 - 28 = 64 characters for
  // help text. The widths are counted in bytes, so they match what is seen as long as the table's
  // texts are ASCII.
  constexpr std::size_t kLineWidth = 92;
  std::string out = "Options (before or after the command):\n";
  for (const auto &o : option_table()) {
    std::string line = "  ";
    // A null alias, value or command means the option has none, and that part of the heading is
    // left out. The conversion to std::string is needed because two character pointers cannot be
    // joined with +.
    if (o.alias) line += std::string(o.alias) + ", ";
    line += o.name;
    if (o.value) line += std::string(" ") + o.value;
    // Names the commands the option belongs to; an option without this note is not tied to a
    // command.
    if (o.command) line += " (" + option_commands(o) + ")";
    // The 1 keeps at least one blank between heading and text. A heading of 27 characters still
    // shares its line with the text; one of 28 gets a line to itself and the text starts below it.
    if (line.size() + 1 > kTextColumn) {
      out += line + "\n";
      line.clear();
    }
    // Pads a short heading up to the text column, or turns the line just cleared into a pure
    // indent. It cannot cut a heading, as those of 28 characters and more were flushed above.
    line.resize(kTextColumn, ' ');
    // Tells whether the current line holds help text yet. The line's own length cannot tell, since
    // it already contains the heading or the indent.
    bool line_empty = true;
    // A view into the option's own text: the loop shortens it from the front without copying or
    // changing the table.
    std::string_view text = o.help;
    while (!text.empty()) {
      // For the last word there is no space left and find gives npos; substr(0, npos) then takes
      // the whole rest, and the next line empties the text, which ends the loop. Without that case
      // npos + 1 would wrap to 0 and the same word would come back for ever.
      std::size_t space = text.find(' ');
      std::string_view word = text.substr(0, space);
      text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
      // The 1 is the blank before the word. With 85 characters on the line, a word of 6 makes
      // exactly 92 and stays, one of 7 starts a new line. The test is skipped while the line has
      // no help text, so a word longer than 64 characters is put on a line by itself and runs over
      // the width instead of leaving an empty line before it.
      if (!line_empty && line.size() + 1 + word.size() > kLineWidth) {
        out += line + "\n";
        // The continuation line starts with a bare indent, so that it lines up under the first
        // word of the help text.
        line.assign(kTextColumn, ' ');
        line_empty = true;
      }
      // The blank goes in front of a word, not behind it, so a wrapped line has no trailing blank.
      if (!line_empty) line += ' ';
      line.append(word);
      line_empty = false;
    }
    // Writes the last, partly filled line. An option with an empty help text also gets its heading
    // out here.
    out += line + "\n";
  }
  return out;
}

// Meant to run before the command itself: any result other than -1 says that the command line has
// been answered and is to be used as the exit status. It reads just the parsed options and static
// tables, so help needs no credentials and no connection.
int answer_help(const options &opts) {
  // Tested first, so --version wins when help is asked for as well.
  if (opts.version) {
    std::printf("kvdbx %s\n", kvdbx_version());
    return kExitOk;
  }
  std::string topic;
  // The help command is tested before the --help flag, so "help ls --help" shows the text of ls,
  // and "help --help" the general one.
  if (opts.command == "help") {
    // A second name is refused instead of being dropped silently, since just one text is printed.
    if (opts.args.size() > 1) return usage_error("help takes one COMMAND at most");
    if (!opts.args.empty()) topic = opts.args.front();
  } else if (opts.help) {
    // Without a command this leaves the topic empty, so a bare --help leads to the general text,
    // while "ls --help" gives the topic ls.
    topic = opts.command;
  } else {
    // Neither form of help was asked for; nothing has been printed at this point, so the caller
    // can go on with the command.
    return -1;
  }
  if (topic.empty()) {
    // fputs writes the text as it stands, so a percent sign in a help text needs no doubling, and
    // it adds no newline of its own. That is why the empty line after the synopses is written
    // separately.
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelpIntro, stdout);
    std::fputs(options_help().c_str(), stdout);
    std::fputs(kHelpOutro, stdout);
    std::fputs(kExitTable, stdout);
    return kExitOk;
  }
  // The lookup covers both ways to name a topic, so "help ls" and "ls --help" print the same text.
  const command_info *cmd = find_command(topic);
  // A null result means that no command has this name: "help foo" ends here with the message
  // unknown command 'foo', and the status of usage_error becomes the exit status. The check has to
  // stand before cmd->help is read.
  if (cmd == nullptr) return usage_error("unknown command '" + topic + "'");
  std::fputs(cmd->help, stdout);
  return kExitOk;
}

}  // namespace kvdbx_cli
