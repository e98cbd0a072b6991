#!/usr/bin/env python3
"""A local HTTPS stand-in for version 2 of the Dropbox HTTP API, for the end-to-end tests.

  e2e_service.py start --dir DIR [--openssl PATH]   make certificates, start the service in the
                                                   background, return once it listens
  e2e_service.py stop --dir DIR                     stop the service that start started
  e2e_service.py serve --dir DIR                    run the service in the foreground
  e2e_service.py selftest --dir DIR                 check, against the running service, the
                                                   refusals that the tests rely on

Everything lives in DIR:
  server.pem, server-key.pem   self-signed certificate of the service (IP:127.0.0.1, localhost);
                               it is also the CA file the tests trust
  other-ca.pem                 an unrelated self-signed certificate: a CA that signs nothing here
  wrong-name.pem, -key.pem     self-signed certificate for another host name only, served on the
                               second port
  ports                        "port=N", "wrong_name_port=M" and "notify_port=K", written once
                               all three listen
  requests.log                 one line per request, written before the reply is sent:
                               seq, client port, method, target, Authorization, Content-Type,
                               Accept-Encoding, body, Dropbox-API-Path-Root; tab-separated,
                               with \\ \t \n \r escaped and "-" for an absent header
  holds.log                    one line per event of a request that the service holds (see
                               HOLDS below): seq, event, the request's seq in requests.log,
                               target, Authorization; escaped as in requests.log. The event is
                               "held" once the service holds the request, then "client-left"
                               when the client closed the connection first, or "released" when
                               the service ended the hold itself
  service.pid, service.out     the background process and its output

Tokens: "expired-..." is answered with 401 expired_access_token, "invalid-..." with 401
invalid_access_token, anything else of the form "Bearer TOKEN" is accepted. A missing or malformed
Authorization header gets the service's 400 text/plain reply; so does a URL that still carries an
authorization parameter. The token endpoint answers a refresh_token grant with the access token
"fresh-" + the refresh token, and refuses refresh tokens that begin with "revoked" (invalid_grant).

Compression: the JSON replies of the API routes (/2/... and /oauth2/token) come gzip-compressed,
with "Content-Encoding: gzip", when the request's Accept-Encoding names gzip (as the real service
does); other replies, and the replies to requests that do not ask for it, come as they are.

Special paths, for every endpoint that takes a "path":
  /rate-limited   429 too_many_requests          /server-error    500
  /never          held, no reply (see HOLDS)      /redirect        302 to /redirected-here
  /large          1 MiB reply with its length     /large-chunked   1 MiB reply, chunked
  /gzip           metadata, gzip-compressed       /gzip-bomb       4 MiB once decompressed
  /gzip-corrupt   metadata, gzip with a bad CRC   /gzip-mislabelled  plain metadata labelled gzip
  /gzip-truncated metadata, gzip cut short        /encoding-unknown  metadata, Content-Encoding
                                                                     "compress" (not asked for)
These are sent so whatever the request's Accept-Encoding says.
Plain endpoints, no authorization checked: /echo (describes the request it got) and
/sized?n=N[&chunked=1] (N bytes of "x").
Content for temporary links: GET /content/NAME serves the bytes of /downloads/NAME, whose
temporary link points there (see CONTENT).

Generated folders, for listing at scale: /generated/N holds N files (pages of the request's
limit), /nested a small tree of folders (/nested/a, /nested/a/b, /nested/c). A file's path given
to list_folder gets 409 path/not_folder.

Scripted faults: a token "NAME~PLAN" carries a plan for the requests made with it, counted from 1
in arrival order. PLAN is a comma-separated list of items:
  K:429       the K-th request gets 429 too_many_requests with "retry_after" in its body
  K:429text   the K-th request gets a plain-text 429 ("too_many_requests") whose only wait is
              its Retry-After header (the "retry" value; none without one)
  K:500       the K-th request gets 500
  K:drop      the K-th request gets no reply: the connection is closed
  K:corrupt   the K-th request gets its usual reply, gzip-compressed with a bad CRC
  K:cut       the K-th request is served (an upload's bytes are kept) and then gets no reply,
              as when a reply is lost on the way (the upload routes only)
  K:hold      the K-th request is held (see HOLDS) and gets no reply
  K:stall     the K-th request, a download of a /live file, gets the first half of its bytes
              and is then held (see HOLDS): a transfer caught in the middle
  retry=S     the "retry_after" of those 429 replies (default 0; "none" leaves it out)
  delay=MS    every request of the token is answered after MS milliseconds

Logins (the authorization-code grant with PKCE, RFC 7636 S256). The user's approval in the
browser, on www.dropbox.com for the real service, is stood in for by
  GET /test/authorize?client_id=KEY&code_challenge=C&code_challenge_method=S256
      [&redirect_uri=U][&scope=S][&token_access_type=offline|online][&response_type=code]
which answers 200 text/plain with a new code (400 text/plain when C is not 43 base64url
characters or the method is not S256). GET /oauth2/authorize takes the same query as the
authorize URL a client writes (response_type=code required) and answers the same, or, with a
redirect_uri, 302 to U?code=CODE[&state=..]. The token endpoint then answers
  grant_type=authorization_code, client_id, code, code_verifier[, redirect_uri]
with {"access_token","token_type":"bearer","expires_in":14400,"refresh_token","scope","uid",
"account_id"} (no refresh_token for token_access_type=online; scope as asked, else
"account_info.read files.content.read files.metadata.read"). A code serves one exchange, even a
failed one. Refusals are 400 {"error":E,"error_description":D}: invalid_request for a missing
code, client_id or code_verifier or a verifier that is not 43 to 128 unreserved characters;
invalid_grant for an unknown or used code ("code doesn't exist or has expired"), another
client_id, a redirect_uri that differs from the one given at authorize (or one given only here),
and a verifier whose base64url(SHA-256) is not the challenge ("invalid code verifier").
Minted access tokens are "sl.KEY.RANDOM" and refresh tokens "rt.KEY.RANDOM" (KEY: the app key
before its "~", letters, digits, - and _ only), so a test finds its requests in the log by KEY.
A refresh_token grant with a minted refresh token and its client_id mints a new access token,
{"access_token","token_type":"bearer","expires_in"}; other refresh tokens keep the answer above
("fresh-" + the refresh token, the part before any "~").
Token endpoint plans: an app key "KEY~PLAN" (else a refresh token "NAME~PLAN") carries a plan for
the token requests made with it, counted from 1 in arrival order:
  K:429 K:500 K:503 K:drop   the K-th token request gets 429 (with Retry-After and the service's
                             too_many_requests body), 500, 503 text/plain (with Retry-After), or
                             a closed connection
  refresh:CODE               every refresh_token grant gets CODE (429, 500, 503 or drop)
  retry=S                    Retry-After of those 429 and 503 replies (default 0; "none" leaves it
                             out)
  uses=N                     the access token of the exchange answers N requests, then 401
                             expired_access_token (tokens from refresh grants do not expire): with
                             uses=1, `login` uses it once, the next run refreshes, the run after
                             sends no refresh
  expires=S                  "expires_in" of the replies (default 14400)
  rotate                     refresh grants also return a new "refresh_token"; the old one is
                             refused from then on (invalid_grant)
  tell                       users/get_current_account with an access token of the exchange
                             names the account "Kelda ACCESS REFRESH", the e-mail address
                             REFRESH@example.com: an account's texts that hold the login's tokens
Revocation: POST /2/auth/token/revoke, authorized like any other call, with no body and no
Content-Type or with "null" and application/json, answers 200 null. From then on the token gets
401 invalid_access_token everywhere; revoking a minted token also revokes its refresh token and
every access token minted from it, revoking "fresh-R" revokes the refresh token R (invalid_grant).
More token forms: "noscope-..." gets, on each call that needs a scope, 401 {"error_summary":
"missing_scope/..","error":{".tag":"missing_scope","required_scope":SCOPE}} (SCOPE:
account_info.read for users/get_current_account, files.content.read for get_temporary_link,
files.metadata.read for get_metadata and the list_folder calls; revoke needs none); a minted
token whose scope lacks the call's gets the same reply. "once-..." answers its first request and
then 401 expired_access_token. A token holding "norevoke" is refused by /2/auth/token/revoke with
401 invalid_access_token (and stays alive), as if the revocation met a token the service had
just replaced: "expired-X" with the refresh token "norevoke-X" renews to "fresh-norevoke-X",
whose revocation is refused in turn.

Downloads and content hashes: every file under /downloads carries the content_hash of the bytes
its size says it holds (SHA-256 of the concatenated SHA-256 digests of each 4 MiB block), "rev",
both times and "is_downloadable"; list_folder of /downloads lists them. Besides CONTENT:
  blocks.bin              8 MiB + 1 (three hash blocks)
  drop-once.bin           600000; the first GET of each target (path and query) closes the
                          connection after half the bytes it announced, later ones serve in full;
                          get_temporary_link hands out a new ?link=... query each time, so each
                          download sees one drop
  bad-hash.bin            300001, served in full, with the content_hash of other bytes
  not-downloadable.paper  "is_downloadable": false, no content_hash; its link is 409
                          unsupported_file
Writes, under /live only (what they make joins the live tree, so listings and get_metadata see
it): POST /2/files/upload and /2/files/upload_session/start, append_v2 and finish (the content
host's routes, on the same port: the argument in the Dropbox-API-Arg header in ASCII, the bytes
as an application/octet-stream body, a "content_hash" checked against them (409
content_hash_mismatch), a session's wrong offset answered with incorrect_offset and the
"correct_offset" it holds; the stored file's "content_hash" is that of the bytes received), and
create_folder_v2, delete_v2 (with "parent_rev"), move_v2 and copy_v2 ("autorename" picks
"NAME (1).EXT"). Something in the way is a conflict (file, folder, file_ancestor); below
/live/readonly no_write_permission, /live/full insufficient_space, /live/busy
too_many_write_operations, a name holding "disallowed" disallowed_name; a folder moved into
itself cant_move_folder_into_itself. An upload into a folder whose name begins with "pair-"
is held until a second upload into that folder arrives (409 too_many_files after 20 s alone):
only uploads in flight at the same time get through; downloads from such a folder pair up the
same way, among themselves.

Large files, for the download benchmark: /large/N.bin (or "id:largeN"), N bytes up to 4 GiB, the
same bytes as the files under /downloads; get_metadata gives its metadata with its content_hash
and get_temporary_link a link to /content/large/N.bin, which streams them with their
Content-Length (no Range), never holding more than 16 MiB of them; files/download streams them
the same way.
POST /2/files/download (the content host's route, on the same port): the file of the
Dropbox-API-Arg header's "path" (JSON that must be ASCII, other characters \\u-escaped; no body;
no Content-Type or text/plain or application/octet-stream), its metadata as ASCII JSON in
Dropbox-API-Result (a /live file's bytes are those its size says, as its link serves), Range as below; 409 path/not_found, path/not_file, unsupported_file (a file
that is not downloadable). drop-once.bin closes the connection after half the bytes once for
each token; the other CONTENT files misbehave as their links do, from the Range's start (drop.bin
closes the connection at its byte 100000 on every request, so that no resume gets further).
Range: these, whole.bin, empty.bin and the contents of /live files answer "Range: bytes=N-" and
"bytes=N-M" with 206 and Content-Range (416 with "bytes */SIZE" from the end on); the other
CONTENT files ignore Range.

Recursive listings: list_folder with "recursive": true lists the whole tree in one paged listing
(pages of "limit"): the folder itself first (not for the root), then each entry, with the contents
of each folder after it. It works for the root, /Documents, /three-pages, /nested, /downloads,
/generated/N, /tree/... and /live/...; include_deleted keeps /three-pages/old.txt. Generated
trees: /tree/FxE holds F folders folder-0000.. of E files file-0000.txt.. each (F up to 10000,
F*E up to 2,000,000); /tree/500x200 is the benchmark's tree (100,501 entries recursively: 51 pages
of 2000). Its files' content_hash is a stand-in (not served). The token's delay=MS plan delays
every page.

Changes at run time, under /live (one folder per test, e.g. /live/NAME), GET or POST, no
authorization:
  /test/add?path=P[&size=N][&client_modified=T]   add the file P (parents made as needed) or, if
                                                  there, modify it (new rev, server_modified, size);
                                                  answers its metadata
  /test/mkdir?path=P                              add the folder P
  /test/delete?path=P                             delete P (and what is below it)
  /test/reset?path=P                              cursors of P and below issued before now answer
                                                  409 reset, in continue and long-poll
  /test/longpoll?path=P[&wait=S][&backoff=N]      long-polls of cursors of P and below wait at most
                                                  S real seconds (default KVDBX_E2E_LONGPOLL_WAIT
                                                  of the service's environment, else 2) and reply
                                                  with "backoff": N
list_folder and get_latest_cursor ({"path","recursive","include_deleted"}, {"cursor"} reply) on a
/live folder give a cursor of that moment; list_folder/continue from it returns what changed since
within the folder (or its tree, when recursive): added or modified entries as their metadata and,
when include_deleted was set, deleted ones as {".tag":"deleted","name","path_lower",
"path_display"}, with a new cursor. get_latest_cursor on the other folders gives cursors that
never see a change. Unknown cursors are 409 reset.
Long-poll: POST /2/files/list_folder/longpoll on the notify port only (the stand-in for
notify.dropboxapi.com; the main port answers it 400 text/plain), with no Authorization header
(400 text/plain when there is one), body {"cursor", "timeout"} (30 to 480, default 30, else 400).
It answers {"changes": true} as soon as the cursor's folder changes (at once when it already has),
else {"changes": false} after min(timeout, the wait above) real seconds; "backoff" when set.

Media (thumbnails and search): /media holds photo-00.jpg .. photo-29.jpg (each with the media
info of a photo, 640x480, taken 2024-05-01T09:00:00Z), clip.mp4 (a video: 1280x720, 61000 ms),
notes.txt, broken.jpg and not-base64.jpg.
  POST /2/files/get_thumbnail_batch (the content host's route; any port of this service answers
  it) takes {"entries":[{"path","format","size","mode"},...]}, at most 25 (more: 409
  too_many_files), and answers one entry each: a success with the file's metadata and the
  base64 of the image, whose bytes are thumbnail_bytes(path, format, size, mode) (they name
  what was asked); for notes.txt and clip.mp4 a failure unsupported_extension, for broken.jpg
  conversion_error, for a missing path path/not_found; not-base64.jpg's "thumbnail" is not
  base64. A format, size or mode of another name is 400, as the service's.
  POST /2/files/search_v2 {"query", "options": {"path", "max_results", "file_categories"}}
  matches the names of /media and of the static tree that hold the query (without case), below
  the path when given, of the categories when given (image: jpg png; video: mp4; document: txt
  md pdf; folder: folders), in pages of max_results (default 100); every page after the first
  repeats the last match of the page before, as the service may. search/continue_v2 {"cursor"}
  gives the next page; an unknown cursor is 409 invalid_argument.

HOLDS: a request to /never, and GET /content/stall.bin once its first bytes are sent, is held
until the client closes the connection, or for at most HOLD_SECONDS (then /never gets its reply
and stall.bin's connection is closed). holds.log tells the tests when a request is held, so that
they interrupt it then rather than after a guessed delay, and whether the client or the service
ended the hold, so that they see that an interruption or a client's time-out ended it without
timing anything. The query of a content URL is ignored, so a test can put a marker of its own in
it (/content/stall.bin?test=NAME) to find its request in the log.
"""

import argparse
import base64
import gzip
import hashlib
import http.server
import json
import os
import re
import secrets
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

GZIP_CACHED_BYTES = 65536  # the compressed form of larger replies (listing pages) is kept

_gzipped = {}


def gzipped(body):
    """The gzip member of a reply body (bytes or str), as the real service would send it."""
    cacheable = len(body) >= GZIP_CACHED_BYTES  # str and bytes keep their hash once made
    data = _gzipped.get(body) if cacheable else None
    if data is None:
        raw = body.encode("utf-8") if isinstance(body, str) else body
        data = gzip.compress(raw, compresslevel=6, mtime=0)
        if cacheable:
            if len(_gzipped) > 512:
                _gzipped.clear()
            _gzipped[body] = data
    return data


def with_bad_crc(member):
    """The gzip member with its CRC-32 (the trailer's first four bytes) changed."""
    at = len(member) - 8
    return member[:at] + bytes([member[at] ^ 0xFF]) + member[at + 1:]


def accepts_gzip(header):
    """Whether an Accept-Encoding value names gzip with a quality above 0."""
    for item in (header or "").split(","):
        coding, _, params = item.strip().partition(";")
        if coding.strip().lower() in ("gzip", "x-gzip", "*"):
            quality = params.strip()
            if not (quality.startswith("q=") and float(quality[2:] or 0) == 0):
                return True
    return False


HOLD_SECONDS = 20  # the longest a request is held (see HOLDS); the tests end theirs long before
IDLE_EXIT_SECONDS = 900  # a service left behind by an interrupted run ends by itself
ONE_MIB = 1 << 20

# ---- The folder tree ------------------------------------------------------------------------------


def _file(path, ident, size, rev):
    return {
        ".tag": "file",
        "name": path.rsplit("/", 1)[1],
        "path_lower": path.lower(),
        "path_display": path,
        "id": ident,
        "client_modified": "2024-05-01T10:00:00Z",
        "server_modified": "2024-05-01T10:00:05Z",
        "rev": rev,
        "size": size,
        "is_downloadable": True,
        "content_hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    }


def _folder(path, ident):
    return {
        ".tag": "folder",
        "name": path.rsplit("/", 1)[1],
        "path_lower": path.lower(),
        "path_display": path,
        "id": ident,
    }


def _deleted(path):
    return {".tag": "deleted", "name": path.rsplit("/", 1)[1], "path_lower": path.lower(),
            "path_display": path}


REPORT = _file("/Documents/report.pdf", "id:rEp0rtAAAAAAAAAAAAAAAw", 48213, "015f2a3b4c5d6e7f80001")
DOCUMENTS = _folder("/Documents", "id:d0cUm3ntsAAAAAAAAAAAAg")
THREE_PAGES = _folder("/three-pages", "id:thr33PagesAAAAAAAAAAAg")
GZIPPED = _file("/gzip", "id:gz1pAAAAAAAAAAAAAAAAAg", 777, "015f2a3b4c5d6e7f80002")

# Seven live entries and one deleted one, in three pages.
PAGES = [
    [
        _file("/three-pages/alpha.txt", "id:a1phaAAAAAAAAAAAAAAAAg", 11, "015f2a3b4c5d6e7f80011"),
        _folder("/three-pages/Beta", "id:b3taAAAAAAAAAAAAAAAAAg"),
        _file("/three-pages/\u00e7edilla \u2013 notes.md", "id:c3d1llaAAAAAAAAAAAAAAg", 2048,
              "015f2a3b4c5d6e7f80012"),
    ],
    [
        _file("/three-pages/delta.bin", "id:d3ltaAAAAAAAAAAAAAAAAg", ONE_MIB,
              "015f2a3b4c5d6e7f80013"),
        _deleted("/three-pages/old.txt"),
        _folder("/three-pages/Epsilon", "id:3ps1lonAAAAAAAAAAAAAAg"),
    ],
    [
        _file("/three-pages/zeta.jpg", "id:z3taAAAAAAAAAAAAAAAAAg", 314159, "015f2a3b4c5d6e7f80014"),
        _file("/three-pages/\u00c9ta.pdf", "id:3taAAAAAAAAAAAAAAAAAAg", 0, "015f2a3b4c5d6e7f80015"),
    ],
]

ROOT_PAGE = [DOCUMENTS, THREE_PAGES]

# ---- Media: thumbnails and search ----------------------------------------------------------------

MEDIA_FOLDER = _folder("/media", "id:m3d1aAAAAAAAAAAAAAAAAg")
PHOTO_INFO = {".tag": "metadata", "metadata": {".tag": "photo", "dimensions": {"height": 480,
              "width": 640}, "time_taken": "2024-05-01T09:00:00Z"}}
VIDEO_INFO = {".tag": "metadata", "metadata": {".tag": "video", "dimensions": {"height": 720,
              "width": 1280}, "time_taken": "2024-05-01T09:30:00Z", "duration": 61000}}
MEDIA = [_file("/media/photo-%02d.jpg" % i, "id:ph%02dAAAAAAAAAAAAAAAAAg" % i, 1000 + i,
               "015f2a3b4c5d6e7f802%02d" % i) for i in range(30)]
for _photo in MEDIA:
    _photo["media_info"] = PHOTO_INFO
MEDIA += [_file("/media/clip.mp4", "id:cl1pAAAAAAAAAAAAAAAAAg", 5000000, "015f2a3b4c5d6e7f80300"),
          _file("/media/notes.txt", "id:n0t3sAAAAAAAAAAAAAAAAg", 12, "015f2a3b4c5d6e7f80301"),
          _file("/media/broken.jpg", "id:br0k3nAAAAAAAAAAAAAAAg", 99, "015f2a3b4c5d6e7f80302"),
          _file("/media/not-base64.jpg", "id:n0tb64AAAAAAAAAAAAAAAg", 98, "015f2a3b4c5d6e7f80303")]
MEDIA[30]["media_info"] = VIDEO_INFO
THUMBNAIL_FORMATS = ("jpeg", "png", "webp")
THUMBNAIL_SIZES = ("w32h32", "w64h64", "w128h128", "w256h256", "w480h320", "w640h480", "w960h640",
                   "w1024h768", "w2048h1536")
THUMBNAIL_MODES = ("strict", "bestfit", "fitone_bestfit", "original")
SEARCH_CATEGORIES = {"image": (".jpg", ".png"), "video": (".mp4",),
                     "document": (".txt", ".md", ".pdf")}


def thumbnail_bytes(path, fmt, size, mode):
    """The image of a thumbnail: what was asked, then every byte value once."""
    return ("%s|%s|%s|%s|" % (path, fmt, size, mode)).encode("utf-8") + bytes(range(256))


def search_candidates():
    """What a search looks at: the static tree and /media, in a fixed order."""
    seen, out = set(), []
    for entry in [DOCUMENTS, REPORT, THREE_PAGES] + [e for p in PAGES for e in p] + \
            [MEDIA_FOLDER] + MEDIA:
        if entry[".tag"] != "deleted" and entry["id"] not in seen:
            seen.add(entry["id"])
            out.append(entry)
    return out


def search_matches(state):
    query, folder, categories = state["q"].lower(), state["path"], state["cats"]
    out = []
    for entry in search_candidates():
        if query not in entry["name"].lower():
            continue
        if folder and not entry["path_lower"].startswith(folder.lower() + "/"):
            continue
        if categories:
            is_folder = entry[".tag"] == "folder"
            if not any((c == "folder" and is_folder) or
                       (not is_folder and entry["name"].lower().endswith(SEARCH_CATEGORIES.get(c, ())))
                       for c in categories):
                continue
        out.append(entry)
    return out


def search_page(state):
    """The page of matches at state["offset"]; a page after the first repeats the last match of
    the page before."""
    matches = search_matches(state)
    offset, limit = state["offset"], state["max"]
    page = matches[offset:offset + limit]
    if offset > 0:
        page = [matches[offset - 1]] + page
    more = offset + limit < len(matches)
    reply = {"matches": [{"match_type": {".tag": "filename"},
                          "metadata": {".tag": "metadata", "metadata": e}} for e in page],
             "has_more": more}
    if more:
        nxt = dict(state, offset=offset + limit)
        reply["cursor"] = "search:" + base64.urlsafe_b64encode(
            json.dumps(nxt, sort_keys=True).encode()).decode()
    return reply


METADATA = {}
for _entry in [REPORT, DOCUMENTS, THREE_PAGES, GZIPPED, MEDIA_FOLDER] + MEDIA + \
        [e for p in PAGES for e in p]:
    if _entry[".tag"] != "deleted":
        METADATA[_entry["path_lower"]] = _entry
        METADATA[_entry["id"]] = _entry

# ---- Content for temporary links ------------------------------------------------------------------
# GET /content/NAME serves the bytes of the file /downloads/NAME, whose temporary link points
# there (https://127.0.0.1:PORT/content/NAME); an unknown NAME gets a 404. Every file holds the
# same deterministic bytes, content_bytes(size). How each one is served:
#   whole.bin   300001 bytes, all of them            empty.bin   0 bytes
#   drop.bin    300000 announced, the connection closes after 100000
#   short.bin   size 300000, 299000 served chunked (no Content-Length)
#   long.bin    size 1000, 5000 served chunked
#   slow.bin    1 MiB, 4096 bytes every 50 ms        stall.bin   300000, 65536, then held (see
#                                                                HOLDS) and closed
#   gone.bin    size 10, its link answers 404 (an expired link)
#   moved.bin   size 300001, its link answers 302 to /content/whole.bin (the service's links
#               never redirect)
# Files whose metadata gives no size (nor content_hash):
#   unsized.bin             300000 with their Content-Length
#   unsized-cut.bin         150000 of 300000 with neither Content-Length nor chunked framing,
#                           then the close (a cut that looks like an end)
#   unsized-chunk-cut.bin   150000 of 300000 chunked, then the close without the last chunk
CONTENT = {
    "whole.bin": {"size": 300001},
    "empty.bin": {"size": 0},
    "drop.bin": {"size": 300000, "drop_after": 100000},
    "short.bin": {"size": 300000, "serve": 299000, "chunked": True},
    "long.bin": {"size": 1000, "serve": 5000, "chunked": True},
    "slow.bin": {"size": ONE_MIB, "trickle": 4096},
    "stall.bin": {"size": 300000, "stall_after": 65536},
    "moved.bin": {"size": 300001, "redirect": "whole.bin"},
    "unsized.bin": {"size": 300000, "unsized": True},
    "unsized-cut.bin": {"size": 300000, "serve": 150000, "unsized": True, "unframed": True},
    "unsized-chunk-cut.bin": {"size": 300000, "serve": 150000, "unsized": True, "chunked": True,
                              "no_last_chunk": True},
}
CONTENT_ONLY_METADATA = {"gone.bin": 10}


def content_bytes(n):
    """Byte i is (i * 167 + (i >> 8) * 13 + (i >> 16)) & 0xFF."""
    return bytes((i * 167 + (i >> 8) * 13 + (i >> 16)) & 0xFF for i in range(n))


for _name, _size in [(n, c["size"]) for n, c in CONTENT.items()] + list(CONTENT_ONLY_METADATA.items()):
    _entry = _file("/downloads/" + _name, "id:dl" + _name.replace(".", "").replace("-", "")
                   .ljust(20, "A"), _size, "015f2a3b4c5d6e7f80100")
    if CONTENT.get(_name, {}).get("unsized"):
        del _entry["size"]
        del _entry["content_hash"]
    METADATA[_entry["path_lower"]] = _entry
    METADATA[_entry["id"]] = _entry


def temporary_link(port, entry):
    """The link for a file: the local content route for /downloads/..., else a made-up one."""
    if entry["path_lower"].startswith("/downloads/"):
        return "https://127.0.0.1:%d/content/%s" % (port, entry["name"])
    return "https://uc0e2e.dl.dropboxusercontent.com/cd/0/get/" + entry["id"][3:] + "/file"


ACCOUNT = {
    "account_id": "dbid:AAD2tQz7Gs8e2eTestAccountAAAAAAAAAA",
    "name": {"given_name": "Kelda", "surname": "Varon", "familiar_name": "Kelda",
             "display_name": "Kelda Varon", "abbreviated_name": "KV"},
    "email": "kelda@example.com",
    "email_verified": True,
    "disabled": False,
    "country": "DE",
    "locale": "en",
    "referral_link": "https://www.dropbox.com/referrals/AAAe2eTest",
    "is_paired": False,
    "account_type": {".tag": "basic"},
    "root_info": {".tag": "user", "root_namespace_id": "3235641", "home_namespace_id": "3235641"},
}


def cursor_for(page):
    return "AAE" + base64.urlsafe_b64encode(("three-pages:%d" % page).encode()).decode().rstrip("=")


CURSORS = {cursor_for(i): i for i in range(1, len(PAGES))}


def page_reply(entries, cursor, has_more):
    return {"entries": entries, "cursor": cursor, "has_more": has_more}


def error_reply(summary, error):
    return {"error_summary": summary, "error": error}


def not_found():
    return error_reply("path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})


# ---- Generated folders and scripted faults ---------------------------------------------------------

def generated_entry(count, i):
    path = "/generated/%d/file-%06d.txt" % (count, i)
    return _file(path, "id:g%021d" % i, i * 37 % 100000, "%015x" % (0x015f2a3b4c5d6e7 + i))


_generated_pages = {}


def generated_page(count, offset, limit):
    """The page of /generated/COUNT from OFFSET, as the reply's text (kept: the benchmark lists the
    same folder again and again)."""
    key = (count, offset, limit)
    page = _generated_pages.get(key)
    if page is None:
        end = min(count, offset + limit)
        more = end < count
        cursor = "AAGgen-%d-%d-%d" % (count, end, limit)
        page = json.dumps(page_reply([generated_entry(count, i) for i in range(offset, end)],
                                     cursor, more), ensure_ascii=False).encode("utf-8")
        if len(_generated_pages) > 512:
            _generated_pages.clear()
        _generated_pages[key] = page
    return page


def generated_request(route, request):
    """The reply text for a listing of a generated folder, or None when it is not one."""
    if route == "/2/files/list_folder/continue":
        cursor = request.get("cursor")
        if not isinstance(cursor, str) or not cursor.startswith("AAGgen-"):
            return None
        count, offset, limit = (int(x) for x in cursor[len("AAGgen-"):].split("-"))
        return generated_page(count, offset, limit)
    path = request.get("path")
    if route != "/2/files/list_folder" or not isinstance(path, str):
        return None
    if path.startswith("/generated/") and path[len("/generated/"):].isdigit():
        return generated_page(int(path[len("/generated/"):]), 0, request.get("limit", 2000))
    return None


NESTED = {
    "/nested": [_folder("/nested/a", "id:n3stAAAAAAAAAAAAAAAAAg"),
                _file("/nested/top.txt", "id:n3stT0pAAAAAAAAAAAAAAg", 5, "015f2a3b4c5d6e7f80101"),
                _folder("/nested/c", "id:n3stCAAAAAAAAAAAAAAAAg")],
    "/nested/a": [_folder("/nested/a/b", "id:n3stBAAAAAAAAAAAAAAAAg"),
                  _file("/nested/a/a1.txt", "id:n3stA1AAAAAAAAAAAAAAAg", 1024, "015f2a3b4c5d6e7f80102")],
    "/nested/a/b": [_file("/nested/a/b/b1.txt", "id:n3stB1AAAAAAAAAAAAAAAg", 0, "015f2a3b4c5d6e7f80103"),
                    _file("/nested/a/b/b2.txt", "id:n3stB2AAAAAAAAAAAAAAAg", 3 * ONE_MIB,
                          "015f2a3b4c5d6e7f80104")],
    "/nested/c": [],
}

for _entries in NESTED.values():
    for _entry in _entries:
        METADATA[_entry["path_lower"]] = _entry
        METADATA[_entry["id"]] = _entry


class Plans:
    """Counts the requests of each token that carries a plan, and says what the next one gets."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def next(self, token):
        """(fault or None, retry_after or None, delay in seconds) for this request."""
        if "~" not in token:
            return None, None, 0
        faults, retry_after, delay = {}, 0, 0
        for item in token.split("~", 1)[1].split(","):
            key, _, value = item.partition(":") if ":" in item else item.partition("=")
            if key == "retry":
                retry_after = None if value == "none" else int(value)
            elif key == "delay":
                delay = int(value) / 1000.0
            elif key.isdigit():
                faults[int(key)] = value
        with self.lock:
            n = self.counts.get(token, 0) + 1
            self.counts[token] = n
        return faults.get(n), retry_after, delay


PLANS = Plans()

# ---- Content hashes and the newer downloads ---------------------------------------------------------

FOUR_MIB = 4 << 20
_RAMP = bytes((j * 167) & 0xFF for j in range(256))
_SHIFTS = [bytes((b + k) & 0xFF for b in range(256)) for k in range(256)]
_content_cache = {}


def content_bytes_fast(n):
    """The same bytes as content_bytes(n), a 256-byte block at a time: within block k, byte j is
    (j * 167 + k * 13 + (k >> 8)) & 0xFF."""
    data = _content_cache.get(n)
    if data is None:
        out = bytearray()
        for k in range((n + 255) // 256):
            out += _RAMP.translate(_SHIFTS[(k * 13 + (k >> 8)) & 0xFF])
        data = bytes(out[:n])
        if len(_content_cache) > 32:
            _content_cache.clear()
        _content_cache[n] = data
    return data


def dropbox_content_hash(data):
    """The service's content hash: SHA-256 of the concatenated SHA-256 digests of each 4 MiB
    block (of nothing, for an empty file)."""
    digests = b"".join(hashlib.sha256(data[at:at + FOUR_MIB]).digest()
                       for at in range(0, len(data), FOUR_MIB))
    return hashlib.sha256(digests).hexdigest()


# Served by the content route with Range support (see MORE_CONTENT in the module's docstring).
MORE_CONTENT = {
    "blocks.bin": {"size": 2 * FOUR_MIB + 1},
    "drop-once.bin": {"size": 600000, "drop_once": True},
    "bad-hash.bin": {"size": 300001, "bad_hash": True},
}
NOT_DOWNLOADABLE = "not-downloadable.paper"

# /large/N.bin: content_bytes(n) repeats every 16 MiB (256-byte block k and block k + 65536 are
# the same), so one period of it serves any size, and the period's four hash blocks give every
# whole block's digest.
LARGE_MAX = 4 << 30
LARGE_PERIOD = 16 << 20
_large_hashes = {}


def large_size(key):
    """The size of the large file that a lower-cased path or id names, or None."""
    match = re.match(r"^(?:/large/(\d+)\.bin|id:large(\d+))$", key or "")
    if not match:
        return None
    size = int(match.group(1) or match.group(2))
    return size if size <= LARGE_MAX else None


def large_entry(size):
    content_hash = _large_hashes.get(size)
    if content_hash is None:
        period = content_bytes_fast(LARGE_PERIOD)
        per_block = LARGE_PERIOD // FOUR_MIB
        digests = [hashlib.sha256(period[at:at + FOUR_MIB]).digest()
                   for at in range(0, LARGE_PERIOD, FOUR_MIB)]
        whole, rest = divmod(size, FOUR_MIB)
        joined = b"".join(digests[k % per_block] for k in range(whole))
        if rest:
            at = (whole % per_block) * FOUR_MIB
            joined += hashlib.sha256(period[at:at + rest]).digest()
        content_hash = hashlib.sha256(joined).hexdigest()
        _large_hashes[size] = content_hash
    entry = _file("/large/%d.bin" % size, "id:large%d" % size, size, "015f2a3b4c5d6e7f80300")
    entry["content_hash"] = content_hash
    return entry
DOWNLOADS = _folder("/downloads", "id:d0wnl0adsAAAAAAAAAAAAg")
NESTED_FOLDER = _folder("/nested", "id:n3stR00tAAAAAAAAAAAAAg")


def _more_metadata():
    for name, how in MORE_CONTENT.items():
        entry = _file("/downloads/" + name, "id:dl" + name.replace(".", "").replace("-", "")
                      .ljust(20, "A"), how["size"], "015f2a3b4c5d6e7f80200")
        METADATA[entry["path_lower"]] = entry
        METADATA[entry["id"]] = entry
    paper = _file("/downloads/" + NOT_DOWNLOADABLE, "id:dlnotdownloadablepaAA", 2048,
                  "015f2a3b4c5d6e7f80201")
    paper["is_downloadable"] = False
    paper["export_info"] = {"export_as": "md"}
    del paper["content_hash"]
    METADATA[paper["path_lower"]] = paper
    METADATA[paper["id"]] = paper
    for folder in (DOWNLOADS, NESTED_FOLDER):
        METADATA[folder["path_lower"]] = folder
        METADATA[folder["id"]] = folder
    # Every file under /downloads carries the hash of the bytes its size says it holds (what
    # the content route serves for it in full), except bad-hash.bin, whose hash is another one.
    for entry in downloads_entries():
        if "content_hash" in entry:
            size = entry["size"] + (1 if MORE_CONTENT.get(entry["name"], {}).get("bad_hash") else 0)
            entry["content_hash"] = dropbox_content_hash(content_bytes_fast(size))


def downloads_entries():
    return sorted((e for k, e in METADATA.items()
                   if k.startswith("/downloads/") and e[".tag"] == "file"),
                  key=lambda e: e["path_lower"])


_more_metadata()


def utc_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


# ---- Logins: the authorization-code grant with PKCE, renewal, revocation, scopes --------------------

UID = "12345678"
ALL_SCOPES = "account_info.read files.content.read files.metadata.read"
ROUTE_SCOPES = {
    "/2/users/get_current_account": "account_info.read",
    "/2/files/list_folder": "files.metadata.read",
    "/2/files/list_folder/continue": "files.metadata.read",
    "/2/files/list_folder/get_latest_cursor": "files.metadata.read",
    "/2/files/get_metadata": "files.metadata.read",
    "/2/files/get_temporary_link": "files.content.read",
    "/2/files/get_thumbnail_batch": "files.content.read",
    "/2/files/search_v2": "files.metadata.read",
    "/2/files/search/continue_v2": "files.metadata.read",
}
VERIFIER_CHARS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def pkce_challenge(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


def token_plan(text):
    """The token endpoint's plan after the "~" of an app key or a refresh token."""
    plan = {"faults": {}, "refresh": None, "retry": 0, "uses": None, "expires": 14400,
            "rotate": False, "tell": False}
    if "~" not in text:
        return plan
    for item in text.split("~", 1)[1].split(","):
        key, _, value = item.partition(":") if ":" in item else item.partition("=")
        try:
            if key.isdigit():
                plan["faults"][int(key)] = value
            elif key == "refresh":
                plan["refresh"] = value
            elif key == "retry":
                plan["retry"] = None if value == "none" else int(value)
            elif key == "uses":
                plan["uses"] = int(value)
            elif key == "expires":
                plan["expires"] = int(value)
            elif key == "rotate":
                plan["rotate"] = True
            elif key == "tell":
                plan["tell"] = True
        except ValueError:
            pass
    return plan


def token_word(text):
    """The part of an app key before its plan, as it may appear inside a token."""
    return re.sub(r"[^A-Za-z0-9_-]", "", text.split("~", 1)[0])[:40] or "app"


class Logins:
    """Codes, tokens and revocations of the authorization-code grant, shared by all connections."""

    def __init__(self):
        self.lock = threading.Lock()
        self.codes = {}          # code -> what the authorize step bound it to
        self.access = {}         # minted access token -> {"refresh", "scope", "uses"}
        self.refresh = {}        # minted refresh token -> {"client_id", "scope", "revoked"}
        self.revoked = set()     # access tokens of any form that were revoked
        self.revoked_refresh = set()  # refresh tokens of the older form that were revoked
        self.once = {}           # "once-..." token -> requests seen
        self.counts = {}         # app key or refresh token with a plan -> token requests seen

    def count(self, key):
        with self.lock:
            n = self.counts.get(key, 0) + 1
            self.counts[key] = n
            return n

    def mint_code(self, client_id, challenge, redirect_uri, scope, offline):
        code = secrets.token_urlsafe(32)
        with self.lock:
            self.codes[code] = {"client_id": client_id, "challenge": challenge,
                                "redirect_uri": redirect_uri, "scope": scope, "offline": offline}
        return code

    def take_code(self, code):
        with self.lock:
            return self.codes.pop(code, None)

    def mint_access(self, client_id, refresh, scope, uses, tell=False):
        token = "sl.%s.%s" % (token_word(client_id), secrets.token_urlsafe(24))
        with self.lock:
            self.access[token] = {"refresh": refresh, "scope": scope, "uses": uses, "tell": tell}
        return token

    def account(self, token):
        """The account as a request with this token sees it (see "tell")."""
        with self.lock:
            info = self.access.get(token)
        if not info or not info["tell"]:
            return ACCOUNT
        told = json.loads(json.dumps(ACCOUNT))
        told["name"]["display_name"] = "Kelda %s %s" % (token, info["refresh"])
        told["email"] = "%s@example.com" % info["refresh"]
        return told

    def mint_refresh(self, client_id, scope):
        token = "rt.%s.%s" % (token_word(client_id), secrets.token_urlsafe(24))
        with self.lock:
            self.refresh[token] = {"client_id": client_id, "scope": scope, "revoked": False}
        return token

    def revoke(self, token):
        with self.lock:
            self.revoked.add(token)
            info = self.access.get(token)
            if info and info["refresh"]:
                refresh = info["refresh"]
                if refresh in self.refresh:
                    self.refresh[refresh]["revoked"] = True
                for other, other_info in self.access.items():
                    if other_info["refresh"] == refresh:
                        self.revoked.add(other)
            elif token.startswith("fresh-"):
                self.revoked_refresh.add(token[len("fresh-"):])

    def refusal(self, route, token):
        """(status, reply) for a token of the newer forms that this request may not use, or None."""
        expired = (401, error_reply("expired_access_token/..", {".tag": "expired_access_token"}))
        with self.lock:
            if token in self.revoked:
                return 401, error_reply("invalid_access_token/..", {".tag": "invalid_access_token"})
            scope = ROUTE_SCOPES.get(route)
            if token.startswith("noscope-"):
                if scope is None:
                    return None
                return 401, missing_scope(scope)
            if token.startswith("once-"):
                n = self.once.get(token, 0) + 1
                self.once[token] = n
                return expired if n > 1 else None
            info = self.access.get(token)
            if info is None:
                return None
            if info["uses"] is not None and info["uses"] <= 0:
                return expired
            if scope is not None and scope not in info["scope"].split():
                return 401, missing_scope(scope)
            if info["uses"] is not None:
                info["uses"] -= 1
            return None


LOGINS = Logins()


def missing_scope(scope):
    return error_reply("missing_scope/..", {".tag": "missing_scope", "required_scope": scope})


def oauth_error(error, description):
    return {"error": error, "error_description": description}


# ---- Listings: recursive ones, large trees, folders that change at run time --------------------------

def _entry_id(path):
    return "id:" + base64.urlsafe_b64encode(hashlib.sha256(path.encode()).digest()[:16]) \
        .decode()[:22]


def _tree_file(path):
    digest = hashlib.sha256(path.encode()).hexdigest()
    entry = _file(path, _entry_id(path), int(digest[:8], 16) % 100000, digest[8:23])
    entry["content_hash"] = digest
    return entry


def parse_tree(path_lower):
    """(base, folders, entries, folder index or None) for a path of a generated tree, or None."""
    m = re.match(r"^/tree/(\d+)x(\d+)(?:/folder-(\d+))?$", path_lower)
    if not m:
        return None
    folders, entries = int(m.group(1)), int(m.group(2))
    if not (1 <= folders <= 10000 and 0 <= entries <= 10000 and folders * entries <= 2000000):
        return None
    index = None if m.group(3) is None else int(m.group(3))
    if index is not None and (index >= folders or m.group(3) != "%04d" % index):
        return None
    return "/tree/%dx%d" % (folders, entries), folders, entries, index


def tree_folder(base, k):
    return _folder("%s/folder-%04d" % (base, k), _entry_id("%s/folder-%04d" % (base, k)))


def tree_source(path_lower, recursive):
    """(count, entry of index) of a tree's listing, or None. Recursive: the folder itself, then
    each folder followed by its files."""
    tree = parse_tree(path_lower)
    if tree is None:
        return None
    base, folders, entries, index = tree
    if index is not None:
        folder = "%s/folder-%04d" % (base, index)

        def file_of(i):
            return _tree_file("%s/file-%04d.txt" % (folder, i))
        if not recursive:
            return entries, file_of
        return entries + 1, lambda i: tree_folder(base, index) if i == 0 else file_of(i - 1)
    if not recursive:
        return folders, lambda i: tree_folder(base, i)

    def any_of(i):
        if i == 0:
            return _folder(base, _entry_id(base))
        k, r = divmod(i - 1, entries + 1)
        if r == 0:
            return tree_folder(base, k)
        return _tree_file("%s/folder-%04d/file-%04d.txt" % (base, k, r - 1))
    return 1 + folders * (entries + 1), any_of


def static_children(path_lower, include_deleted):
    """The entries of a fixed folder of this service, or None when it is not one."""
    if path_lower == "":
        return list(ROOT_PAGE)
    if path_lower == "/three-pages":
        return [e for p in PAGES for e in p if include_deleted or e[".tag"] != "deleted"]
    if path_lower == "/documents":
        return [REPORT]
    if path_lower == "/downloads":
        return downloads_entries()
    if path_lower in NESTED:
        return list(NESTED[path_lower])
    if path_lower in ("/three-pages/beta", "/three-pages/epsilon"):
        return []
    return None


def static_tree(path_lower, include_deleted):
    """A fixed folder's whole tree: the folder itself (unless the root), then every entry with the
    contents of each folder after it; None when it is not a fixed folder."""
    children = static_children(path_lower, include_deleted)
    if children is None:
        return None
    out = [METADATA[path_lower]] if path_lower and path_lower in METADATA else []

    def walk(entries):
        for entry in entries:
            out.append(entry)
            if entry[".tag"] == "folder":
                walk(static_children(entry["path_lower"], include_deleted) or [])
    walk(children)
    return out


def generated_source(path_lower, recursive):
    m = re.match(r"^/generated/(\d+)$", path_lower)
    if not m:
        return None
    count = int(m.group(1))
    if not recursive:
        return count, lambda i: generated_entry(count, i)
    folder = _folder("/generated/%d" % count, _entry_id("/generated/%d" % count))
    return count + 1, lambda i: folder if i == 0 else generated_entry(count, i - 1)


def parent_of(path_lower):
    return path_lower.rsplit("/", 1)[0]


def in_scope(path_lower, folder, recursive):
    if recursive:
        return path_lower.startswith(folder + "/")
    return parent_of(path_lower) == folder


def encode_cursor(prefix, state):
    text = json.dumps(state, separators=(",", ":"), sort_keys=True).encode()
    return prefix + base64.urlsafe_b64encode(text).decode().rstrip("=")


def decode_cursor(cursor, prefix):
    if not isinstance(cursor, str) or not cursor.startswith(prefix):
        return None
    text = cursor[len(prefix):]
    try:
        state = json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))
    except (ValueError, TypeError):
        return None
    return state if isinstance(state, dict) else None


class LiveTree:
    """The folders under /live that tests change at run time, with the journal of their changes.
    Every change gets the next sequence number; a change cursor holds the number it was made at."""

    def __init__(self):
        self.cond = threading.Condition()
        self.seq = 0
        self.next_id = 0
        self.entries = {"/live": _folder("/live", "id:l1veAAAAAAAAAAAAAAAAAg")}
        self.tombstones = {}
        self.journal = []        # (seq, path_lower)
        self.resets = {}         # path_lower -> seq at which its cursors were reset
        self.waits = {}          # path_lower -> real seconds a long-poll waits at most
        self.backoffs = {}       # path_lower -> backoff in seconds for its long-poll replies
        self.revs = {}           # rev -> size, for the content route
        self.snapshots = {}      # id -> (entries, cursor after the last page)
        self.next_snapshot = 0
        self.dropped = set()     # targets of drop-once.bin that have had their drop

    # All of the following run with self.cond held.

    def _change(self, path_lower):
        self.seq += 1
        self.journal.append((self.seq, path_lower))
        self.cond.notify_all()

    def _make_folders(self, path_display):
        parts = path_display.split("/")
        for n in range(3, len(parts)):
            folder = "/".join(parts[:n])
            key = folder.lower()
            existing = self.entries.get(key)
            if existing is None:
                self.next_id += 1
                self.entries[key] = _folder(folder, "id:live%018d" % self.next_id)
                self.tombstones.pop(key, None)
                self._change(key)
            elif existing[".tag"] != "folder":
                return "a file is in the way at " + folder
        return None

    def add(self, path_display, size, client_modified, folder=False):
        key = path_display.lower()
        with self.cond:
            problem = self._make_folders(path_display)
            if problem:
                return None, problem
            existing = self.entries.get(key)
            if folder:
                if existing is None:
                    self.next_id += 1
                    self.entries[key] = _folder(path_display, "id:live%018d" % self.next_id)
                    self.tombstones.pop(key, None)
                    self._change(key)
                elif existing[".tag"] != "folder":
                    return None, "a file is there"
                return self.entries[key], None
            if existing is not None and existing[".tag"] == "folder":
                return None, "a folder is there"
            if existing is None:
                self.next_id += 1
                ident = "id:live%018d" % self.next_id
            else:
                ident = existing["id"]
            rev = "%012x" % (0x5e0c0000000 + self.seq + 1)
            entry = _file(path_display, ident, size, rev)
            now = utc_now()
            entry["server_modified"] = now
            entry["client_modified"] = client_modified or now
            entry["content_hash"] = dropbox_content_hash(content_bytes_fast(size))
            self.entries[key] = entry
            self.revs[rev] = size
            self.tombstones.pop(key, None)
            self._change(key)
            return entry, None

    def delete(self, path_lower):
        with self.cond:
            if path_lower not in self.entries or path_lower == "/live":
                return False
            gone = sorted((k for k in self.entries if k == path_lower or
                           k.startswith(path_lower + "/")), key=lambda k: (-k.count("/"), k))
            for k in gone:
                entry = self.entries.pop(k)
                self.tombstones[k] = _deleted(entry["path_display"])
                self._change(k)
            return True

    def reset(self, path_lower):
        with self.cond:
            self.seq += 1
            self.resets[path_lower] = self.seq
            self.cond.notify_all()

    def setting(self, table, path_lower, default):
        """The value for the folder or its nearest parent that has one."""
        while True:
            if path_lower in table:
                return table[path_lower]
            if "/" not in path_lower:
                return default
            path_lower = parent_of(path_lower)

    def is_reset(self, state):
        path, seq = state.get("p", ""), state.get("s", 0)
        return any(seq < at and (path == p or path.startswith(p + "/"))
                   for p, at in self.resets.items())

    def children(self, folder, recursive, include_deleted):
        found = [e for k, e in self.entries.items() if in_scope(k, folder, recursive)]
        if include_deleted:
            found += [e for k, e in self.tombstones.items() if in_scope(k, folder, recursive)]
        found.sort(key=lambda e: e["path_lower"])
        if recursive:
            found.insert(0, self.entries[folder])
        return found

    def changes(self, state):
        """The entries changed within the cursor's folder since its number, in order."""
        folder, recursive, deleted = state["p"], state.get("r", False), state.get("d", False)
        last = {}
        for seq, key in self.journal:
            if seq > state.get("s", 0) and in_scope(key, folder, recursive):
                last[key] = seq
        out = []
        for key in sorted(last, key=last.get):
            if key in self.entries:
                out.append(self.entries[key])
            elif deleted and key in self.tombstones:
                out.append(self.tombstones[key])
        return out

    def snapshot(self, entries, after):
        self.next_snapshot += 1
        if len(self.snapshots) > 256:
            self.snapshots.pop(min(self.snapshots))
        self.snapshots[self.next_snapshot] = (entries, after)
        return self.next_snapshot


LIVE = LiveTree()
LONGPOLL_WAIT = float(os.environ.get("KVDBX_E2E_LONGPOLL_WAIT", "2"))

_source_pages = {}


def source_page(key, count, entry_of, offset, limit, after, cache=False):
    """One page of a listing given by count and entry_of, as the reply's text."""
    cached = _source_pages.get((key, offset, limit)) if cache else None
    if cached is not None:
        return cached
    end = min(count, offset + limit)
    more = end < count
    cursor = encode_cursor("AAS", {"k": key, "o": end, "l": limit}) if more else after
    page = json.dumps(page_reply([entry_of(i) for i in range(offset, end)], cursor, more),
                      ensure_ascii=False).encode("utf-8")
    if cache:
        if len(_source_pages) > 512:
            _source_pages.clear()
        _source_pages[(key, offset, limit)] = page
    return page


# ---- Spaces: a team's namespaces, what others shared, shared links ---------------------------------

# An access token whose text holds "team" belongs to a member of a team with a team space: its
# root namespace (the team's, with the member's home folder and a team folder in it) differs from
# its home namespace. Every other token's account has one namespace, as ACCOUNT says.
TEAM_ROOT, TEAM_HOME, TEAM_FOLDER_NS = "4000", "4001", "5000"
TEAM_ROOT_INFO = {".tag": "team", "root_namespace_id": TEAM_ROOT,
                  "home_namespace_id": TEAM_HOME, "home_path": "/Kelda Varon"}
TEAM_ROOT_PAGE = [_folder("/Kelda Varon", "id:e2eTeamHome"),
                  _folder("/Team Folder", "id:e2eTeamFolder")]
TEAM_FOLDER_PAGE = [_file("/plan.txt", "id:e2eTeamPlan", 12, "015f0000000000000031")]

# What others shared with every account: three files and three folders, two to a page.
SHARED_FILES = [
    {"access_type": {".tag": "viewer"}, "id": "id:e2eShared%d" % i, "name": name,
     "owner_display_names": ["Ann Other"], "policy": {},
     "preview_url": "https://www.dropbox.com/scl/fi/e2e%d" % i, **mounted}
    for i, (name, mounted) in enumerate([
        ("notes.txt", {"path_lower": "/notes.txt", "path_display": "/notes.txt"}),
        ("scan.pdf", {}), ("song.mp3", {})])]
SHARED_FOLDERS = [
    {"access_type": {".tag": tag}, "is_inside_team_folder": False, "is_team_folder": False,
     "name": name, "shared_folder_id": "8452%d" % i, "policy": {},
     "preview_url": "https://www.dropbox.com/scl/fo/e2e%d" % i,
     "time_invited": "2024-05-01T10:00:00Z", "owner_display_names": ["Ann Other"], **mounted}
    for i, (name, tag, mounted) in enumerate([
        ("Family Photos", "editor", {"path_lower": "/family photos",
                                      "path_display": "/Family Photos"}),
        ("Recipes", "viewer", {}), ("Trip", "viewer", {})])]
SHARED_PAGE = 2

# Shared links: a folder without a password, one with, and a file.
LINK_OPEN = "https://www.dropbox.com/scl/fo/e2eopen/album?rlkey=e2ek1&dl=0"
LINK_LOCKED = "https://www.dropbox.com/scl/fo/e2elocked/album?rlkey=e2ek2&dl=0"
LINK_FILE = "https://www.dropbox.com/scl/fi/e2efile/one.pdf?rlkey=e2ek3&dl=0"
LINK_PASSWORD = "e2e-link-Secret-4711"
LINK_TREE = {
    "": [_folder("/Sub", "id:e2eLinkSub"), _file("/a.jpg", "id:e2eLinkA", 5,
                                                  "015f0000000000000041")],
    "/sub": [_file("/Sub/deep.jpg", "id:e2eLinkDeep", 4, "015f0000000000000042")],
}


def link_entry(entry):
    """An entry as a link's listing gives it: no paths (the link is not the user's space)."""
    return {k: v for k, v in entry.items() if k not in ("path_lower", "path_display")}


class Spaces:
    """The path root header and its refusals, sharing's listings and shared links. Mixed into
    Handler; spaces_rpc returns True when it answered the request."""

    def path_root(self, function, token):
        """(True, the namespace the request addresses: None for the home one) or (False, None)
        once a refusal was sent: 422 for a root that is not the account's, or a namespace it
        cannot reach."""
        text = self.headers.get("Dropbox-API-Path-Root")
        if text is None:
            return True, None
        try:
            root = json.loads(text)
        except ValueError:
            root = None
        if not isinstance(root, dict) or not isinstance(root.get(".tag"), str):
            self.bad_input(function, 'HTTP header "Dropbox-API-Path-Root": could not decode '
                           'input as JSON')
            return False, None
        team = "team" in (token or "").lower()
        info = TEAM_ROOT_INFO if team else ACCOUNT["root_info"]
        tag = root[".tag"]
        if tag == "home":
            return True, None
        if tag == "root":
            if root.get("root") != info["root_namespace_id"]:
                self.reply(422, error_reply("invalid_root/..", {".tag": "invalid_root",
                                                                "invalid_root": info}))
                return False, None
            return True, info["root_namespace_id"] if team else None
        if tag == "namespace_id":
            ns = root.get("namespace_id")
            if team and ns in (TEAM_ROOT, TEAM_FOLDER_NS):
                return True, ns
            if ns == info["home_namespace_id"]:
                return True, None
            self.reply(422, error_reply("no_permission/..", {".tag": "no_permission"}))
            return False, None
        self.bad_input(function, 'HTTP header "Dropbox-API-Path-Root": unknown tag')
        return False, None

    def spaces_rpc(self, route, function, request, token):
        ok, namespace = self.path_root(function, token)
        if not ok:
            return True
        if route == "/2/users/get_current_account" and "team" in (token or "").lower():
            self.reply(200, dict(ACCOUNT, root_info=TEAM_ROOT_INFO))
            return True
        if route in ("/2/sharing/list_received_files", "/2/sharing/list_folders"):
            return self.shared_first(route, function, request)
        if route in ("/2/sharing/list_received_files/continue", "/2/sharing/list_folders/continue"):
            return self.shared_more(route, request)
        if not isinstance(request, dict):
            return False
        if route == "/2/files/list_folder" and "shared_link" in request:
            return self.link_list(function, request)
        if route == "/2/sharing/get_shared_link_metadata":
            return self.link_metadata(function, request)
        if namespace is not None and route == "/2/files/list_folder":
            if request.get("path") != "":
                self.reply(409, not_found())
            else:
                page = TEAM_FOLDER_PAGE if namespace == TEAM_FOLDER_NS else TEAM_ROOT_PAGE
                self.reply(200, page_reply(page, "AAEteamdone", False))
            return True
        return False

    def shared_first(self, route, function, request):
        files = route == "/2/sharing/list_received_files"
        most = 300 if files else 1000
        limit = request.get("limit", 100) if isinstance(request, dict) else None
        if not isinstance(limit, int) or not 1 <= limit <= most:
            self.bad_input(function, "request body: limit: value out of range")
            return True
        self.shared_page("files" if files else "folders", 0)
        return True

    def shared_page(self, kind, offset):
        entries = SHARED_FILES if kind == "files" else SHARED_FOLDERS
        page = {"entries": entries[offset:offset + SHARED_PAGE]}
        if offset + SHARED_PAGE < len(entries):
            page["cursor"] = "AAEshared-%s-%d" % (kind, offset + SHARED_PAGE)
        self.reply(200, page)

    def shared_more(self, route, request):
        cursor = request.get("cursor") if isinstance(request, dict) else None
        kind = "files" if "received_files" in route else "folders"
        match = re.match(r"^AAEshared-%s-(\d+)$" % kind, cursor or "")
        if not match:
            self.reply(409, error_reply("invalid_cursor/..", {".tag": "invalid_cursor"}))
            return True
        self.shared_page(kind, int(match.group(1)))
        return True

    def link_allowed(self, url, password):
        """Whether the link is known and its password right; the refusal is sent when not."""
        if url not in (LINK_OPEN, LINK_LOCKED, LINK_FILE):
            self.reply(409, error_reply("shared_link_not_found/..",
                                        {".tag": "shared_link_not_found"}))
            return False
        if url == LINK_LOCKED and password != LINK_PASSWORD:
            self.reply(409, error_reply("shared_link_access_denied/..",
                                        {".tag": "shared_link_access_denied"}))
            return False
        return True

    def link_list(self, function, request):
        link = request.get("shared_link")
        if not isinstance(link, dict) or not isinstance(link.get("url"), str):
            self.bad_input(function, "request body: shared_link: missing required field \"url\"")
            return True
        if request.get("recursive"):
            self.reply(409, error_reply("path/unsupported..", {".tag": "path"}))
            return True
        if not self.link_allowed(link["url"], link.get("password")):
            return True
        if link["url"] == LINK_FILE:
            self.reply(409, error_reply("path/not_folder/..",
                                        {".tag": "path", "path": {".tag": "not_folder"}}))
            return True
        entries = LINK_TREE.get(str(request.get("path", "")).lower())
        if entries is None:
            self.reply(409, not_found())
            return True
        self.reply(200, page_reply([link_entry(e) for e in entries], "AAElinkdone", False))
        return True

    def link_item(self, url, path):
        """The metadata of path inside the link, or None."""
        if url == LINK_FILE:
            return {".tag": "file", "url": url, "id": "id:e2eLinkFile", "name": "one.pdf",
                    "size": 9, "rev": "015f0000000000000043"} if path in ("", "/") else None
        if path in ("", "/"):
            return {".tag": "folder", "url": url, "id": "id:e2eLinkRoot", "name": "album"}
        parent, leaf = parent_of(path.lower()), path.lower().rsplit("/", 1)[1]
        for e in LINK_TREE.get(parent, []):
            if e["name"].lower() == leaf:
                return dict(link_entry(e), url=url)
        return None

    def link_metadata(self, function, request):
        url = request.get("url")
        if not isinstance(url, str):
            self.bad_input(function, 'request body: missing required field "url"')
            return True
        if not self.link_allowed(url, request.get("link_password")):
            return True
        item = self.link_item(url, request.get("path", ""))
        self.reply(200, item) if item else self.reply(409, not_found())
        return True

    def link_file(self, body):
        """POST /2/sharing/get_shared_link_file on the content host: the link's file named by
        Dropbox-API-Arg ("url", "path", "link_password"), its metadata in Dropbox-API-Result."""
        function = "sharing/get_shared_link_file"
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return
        if self.bearer("/2/sharing/get_shared_link_file", function) is None:
            return
        try:
            request = json.loads(self.headers.get("Dropbox-API-Arg") or "")
        except ValueError:
            request = None
        if not isinstance(request, dict) or not isinstance(request.get("url"), str):
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": missing required field "url"')
            return
        if not self.link_allowed(request["url"], request.get("link_password")):
            return
        item = self.link_item(request["url"], request.get("path", ""))
        if item is None:
            self.reply(409, not_found())
            return
        if item[".tag"] != "file":
            self.reply(409, error_reply("path/not_file/..",
                                        {".tag": "path", "path": {".tag": "not_file"}}))
            return
        self.serve_range(content_bytes_fast(item["size"]),
                         extra=[("Dropbox-API-Result", json.dumps(item, ensure_ascii=True))])


# ---- Writes: uploads, upload sessions, folders made, deleted, moved and copied ----------------------


class Sessions:
    """Upload sessions: the bytes each holds, by session id."""

    def __init__(self):
        self.lock = threading.Lock()
        self.held = {}
        self.next_id = 0
        self.cut = set()  # sessions whose reply the "cut-once" file has already lost

    def start(self, data):
        with self.lock:
            self.next_id += 1
            ident = "pid_upload_session:e2e%08d" % self.next_id
            self.held[ident] = bytearray(data)
            return ident


SESSIONS = Sessions()


class Pairs:
    """Uploads into a folder named "pair-...": each is held until a second one into the same
    folder has arrived, so that only uploads in flight at the same time get through."""

    def __init__(self):
        self.cond = threading.Condition()
        self.arrived = {}

    def meet(self, folder, timeout=20):
        with self.cond:
            self.arrived[folder] = self.arrived.get(folder, 0) + 1
            self.cond.notify_all()
            return self.cond.wait_for(lambda: self.arrived[folder] >= 2, timeout)


PAIRS = Pairs()
UPLOADED = {}  # path_lower -> the bytes stored there by an upload


def write_error(summary, error, session=None):
    if session is not None:
        error = {".tag": "path", "reason": error, "upload_session_id": session}
    return error_reply(summary, error)


def write_refusal(path_lower):
    """(summary, WriteError) of the special folders that refuse writes, or None:
    /live/readonly, /live/full, /live/busy, and names holding "disallowed"."""
    for folder, tag in (("/live/readonly", "no_write_permission"),
                        ("/live/full", "insufficient_space"),
                        ("/live/busy", "too_many_write_operations")):
        if path_lower == folder or path_lower.startswith(folder + "/"):
            return tag + "/..", {".tag": tag}
    if "disallowed" in path_lower.rsplit("/", 1)[-1]:
        return "disallowed_name/..", {".tag": "disallowed_name"}
    return None


def conflict_of(entry):
    kind = "folder" if entry[".tag"] == "folder" else "file"
    return "conflict/%s/.." % kind, {".tag": "conflict", "conflict": {".tag": kind}}


def free_name(path_display):
    """The path beside one that is taken, as the service's autorename picks it: "a (1).txt"."""
    folder, name = path_display.rsplit("/", 1)
    stem, dot, ext = name.rpartition(".") if "." in name.lstrip(".") else (name, "", "")
    for n in range(1, 1000):
        candidate = "%s/%s (%d)%s%s" % (folder, stem, n, dot, ext)
        if candidate.lower() not in LIVE.entries:
            return candidate
    return None


def without_tag(entry):
    return {k: v for k, v in entry.items() if k != ".tag"}


class WriteRoutes:
    """Uploads on the content host and the four writing RPCs, under /live only (LIVE holds what
    they make, so listings and metadata see it). Mixed into Handler."""

    def api_arg(self, function):
        """The Dropbox-API-Arg header's JSON object, or None once the refusal was sent."""
        arg = self.headers.get("Dropbox-API-Arg")
        if arg is None:
            self.bad_input(function, 'Missing header "Dropbox-API-Arg".')
            return None
        if any(ord(ch) > 0x7E or ord(ch) < 0x20 for ch in arg):
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as '
                           'JSON: characters outside ASCII must be escaped')
            return None
        try:
            request = json.loads(arg)
        except ValueError:
            request = None
        if not isinstance(request, dict):
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as JSON')
            return None
        return request

    def upload_route(self, route):
        """POST /2/files/upload and the upload_session routes; False for any other route."""
        function = route[3:]
        if function not in ("files/upload", "files/upload_session/start",
                            "files/upload_session/append_v2", "files/upload_session/finish"):
            return False
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return True
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if content_type != "application/octet-stream":
            self.bad_input(function, 'Bad HTTP "Content-Type" header: %s.  Expecting one of '
                           '"application/octet-stream", "text/plain; charset=dropbox-cors-hack".'
                           % json.dumps(content_type))
            return True
        self.plan_fault = None
        if self.bearer(route, function) is None:
            return True
        request = self.api_arg(function)
        if request is None:
            return True
        data = self.raw_body
        target = (request.get("commit") or request).get("path")
        folder = target.lower().rsplit("/", 1)[0] if isinstance(target, str) else ""
        if "/pair-" in folder and not PAIRS.meet(folder):
            self.reply(409, error_reply("too_many_files/..", {".tag": "too_many_files"}))
            return True
        hash_given = request.get("content_hash")
        if hash_given is not None and hash_given != dropbox_content_hash(data):
            self.reply(409, error_reply("content_hash_mismatch/..", {".tag": "content_hash_mismatch"}))
            return True
        if function == "files/upload":
            status, document = self.commit(request, data, None)
        elif function == "files/upload_session/start":
            status, document = 200, {"session_id": SESSIONS.start(data)}
        else:
            status, document = self.session_write(function, request, data)
        if self.plan_fault == "cut":
            self.close_connection = True  # done, and the reply is lost on the way
            return True
        self.reply(status, document)
        return True

    def session_write(self, function, request, data):
        cursor = request.get("cursor") or {}
        ident, offset = cursor.get("session_id"), cursor.get("offset")
        with SESSIONS.lock:
            held = SESSIONS.held.get(ident)
            if held is None:
                lookup = {".tag": "not_found"}
            elif offset != len(held):
                lookup = {".tag": "incorrect_offset", "correct_offset": len(held)}
            else:
                lookup = None
                held.extend(data)
        if lookup is not None:
            summary = lookup[".tag"] + "/.."
            if function.endswith("append_v2"):
                return 409, error_reply(summary, lookup)
            return 409, error_reply("lookup_failed/" + summary,
                                    {".tag": "lookup_failed", "lookup_failed": lookup})
        if function.endswith("append_v2"):
            return 200, "null"
        status, document = self.commit(request.get("commit") or {}, bytes(held), ident)
        if status == 200:
            with SESSIONS.lock:
                SESSIONS.held.pop(ident, None)
        return status, document

    def commit(self, commit, data, session):
        path = commit.get("path")
        if not isinstance(path, str) or not path.lower().startswith("/live/"):
            return 409, write_error("path/malformed_path/..", {".tag": "malformed_path"}, session)
        key = path.lower()
        refusal = write_refusal(key)
        if refusal:
            return 409, write_error("path/" + refusal[0], refusal[1], session)
        mode = commit.get("mode", "add")
        with LIVE.cond:
            existing = LIVE.entries.get(key)
            if existing is not None:
                taken = existing[".tag"] == "folder" or mode == "add" or (
                    isinstance(mode, dict) and mode.get("update") != existing.get("rev"))
                if taken and commit.get("autorename"):
                    path = free_name(existing["path_display"])
                    key = path.lower()
                elif taken:
                    summary, error = conflict_of(existing)
                    return 409, write_error("path/" + summary, error, session)
        entry, problem = LIVE.add(path, len(data), commit.get("client_modified"))
        if problem:
            return 409, write_error("path/conflict/file_ancestor/..",
                                    {".tag": "conflict", "conflict": {".tag": "file_ancestor"}},
                                    session)
        with LIVE.cond:
            entry["content_hash"] = dropbox_content_hash(data)
            UPLOADED[key] = data
        return 200, without_tag(entry)

    def write_rpc(self, route, request):
        """The four writing RPCs under /live; False for any other route."""
        if route == "/2/files/create_folder_v2":
            self.reply(*self.create_folder(request))
        elif route == "/2/files/delete_v2":
            self.reply(*self.delete_item(request))
        elif route in ("/2/files/move_v2", "/2/files/copy_v2"):
            self.reply(*self.relocate(request, route == "/2/files/move_v2"))
        else:
            return False
        return True

    def create_folder(self, request):
        path = request.get("path")
        if not isinstance(path, str) or not path.lower().startswith("/live/"):
            return 409, error_reply("path/malformed_path/..",
                                    {".tag": "path", "path": {".tag": "malformed_path"}})
        refusal = write_refusal(path.lower())
        if refusal:
            return 409, error_reply("path/" + refusal[0], {".tag": "path", "path": refusal[1]})
        with LIVE.cond:
            existing = LIVE.entries.get(path.lower())
            if existing is not None and request.get("autorename"):
                path = free_name(existing["path_display"])
            elif existing is not None:
                summary, error = conflict_of(existing)
                return 409, error_reply("path/" + summary, {".tag": "path", "path": error})
        entry, problem = LIVE.add(path, 0, None, folder=True)
        if problem:
            return 409, error_reply("path/conflict/file_ancestor/..",
                                    {".tag": "path", "path": {".tag": "conflict",
                                                              "conflict": {".tag": "file_ancestor"}}})
        return 200, {"metadata": without_tag(entry)}

    def delete_item(self, request):
        path = request.get("path")
        key = path.lower() if isinstance(path, str) else ""
        refusal = write_refusal(key)
        if refusal:
            return 409, error_reply("path_write/" + refusal[0],
                                    {".tag": "path_write", "path_write": refusal[1]})
        with LIVE.cond:
            entry = LIVE.entries.get(key)
        if entry is None or key == "/live":
            return 409, error_reply("path_lookup/not_found/..",
                                    {".tag": "path_lookup", "path_lookup": {".tag": "not_found"}})
        rev = request.get("parent_rev")
        if rev is not None and entry.get("rev") != rev:
            return 409, error_reply("path_write/conflict/file/..",
                                    {".tag": "path_write", "path_write": {
                                        ".tag": "conflict", "conflict": {".tag": "file"}}})
        LIVE.delete(key)
        return 200, {"metadata": entry}

    def relocate(self, request, move):
        source, target = request.get("from_path"), request.get("to_path")
        if not isinstance(source, str) or not isinstance(target, str):
            return 400, error_reply("bad_request/..", {".tag": "other"})
        src, dst = source.lower(), target.lower()
        with LIVE.cond:
            entry = LIVE.entries.get(src)
            existing = LIVE.entries.get(dst)
            if entry is None:
                return 409, error_reply("from_lookup/not_found/..",
                                        {".tag": "from_lookup", "from_lookup": {".tag": "not_found"}})
            if dst == src or dst.startswith(src + "/"):
                return 409, error_reply("cant_move_folder_into_itself/..",
                                        {".tag": "cant_move_folder_into_itself"})
            refusal = write_refusal(dst)
            if refusal:
                return 409, error_reply("to/" + refusal[0], {".tag": "to", "to": refusal[1]})
            if existing is not None and request.get("autorename"):
                target = free_name(existing["path_display"])
                dst = target.lower()
            elif existing is not None:
                summary, error = conflict_of(existing)
                return 409, error_reply("to/" + summary, {".tag": "to", "to": error})
            moved = sorted((k for k in LIVE.entries if k == src or k.startswith(src + "/")),
                           key=lambda k: k.count("/"))
            items = [(k, LIVE.entries[k]) for k in moved]
        made = None
        for k, item in items:
            new_path = target + item["path_display"][len(source):]
            if item[".tag"] == "folder":
                copy, _ = LIVE.add(new_path, 0, None, folder=True)
            else:
                copy, _ = LIVE.add(new_path, item["size"], item.get("client_modified"))
                with LIVE.cond:
                    copy["content_hash"] = item["content_hash"]
                    if k in UPLOADED:
                        UPLOADED[new_path.lower()] = UPLOADED[k]
            made = made or copy
        if move:
            LIVE.delete(src)
        return 200, {"metadata": made}


# ---- The handler's newer routes ----------------------------------------------------------------------


class NewerRoutes:
    """What the service answers beyond its first routes: logins, revocation, scopes, recursive
    listings, changes and long-poll, Range requests. Mixed into Handler; every method returns
    True when it answered the request and False to leave it to the older routes."""

    # -- dispatch hooks

    def more_routes(self, route, query, body):
        params = dict(query)
        if route == "/test/authorize":
            self.test_authorize(params, plain=True)
        elif route == "/oauth2/authorize":
            self.test_authorize(params, plain=False)
        elif route in ("/test/add", "/test/mkdir", "/test/delete", "/test/reset",
                       "/test/longpoll"):
            self.test_change(route, params)
        elif route == "/2/auth/token/revoke":
            self.revoke(body)
        elif route == "/2/files/list_folder/longpoll":
            self.bad_input("files/list_folder/longpoll", "this function is served on the notify "
                           "host (notify.dropboxapi.com), which this service answers on the "
                           "port in its ports file's notify_port line")
        elif route.startswith("/content/"):
            return self.more_content(route[len("/content/"):])
        elif route == "/2/files/download":
            self.download(body)
        elif route == "/2/sharing/get_shared_link_file":
            self.link_file(body)
        elif self.upload_route(route):
            pass
        else:
            return False
        return True

    def download(self, body):
        """POST /2/files/download on the content host: the file named by the Dropbox-API-Arg
        header (JSON in ASCII: other characters as \\u escapes), its metadata in the
        Dropbox-API-Result header, Range as for the temporary links' content."""
        function = "files/download"
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if content_type not in ("", "text/plain", "application/octet-stream"):
            self.bad_input(function, 'Bad HTTP "Content-Type" header: %s.  Expecting one of '
                           '"text/plain", "application/octet-stream".' % json.dumps(content_type))
            return
        token = self.bearer("/2/files/download", function)
        if token is None:
            return
        if body:
            self.bad_input(function, "this function takes no request body")
            return
        arg = self.headers.get("Dropbox-API-Arg")
        if arg is None:
            self.bad_input(function, 'Missing header "Dropbox-API-Arg".')
            return
        if any(ord(ch) > 0x7E or ord(ch) < 0x20 for ch in arg):
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as '
                           'JSON: characters outside ASCII must be escaped')
            return
        try:
            request = json.loads(arg)
        except ValueError:
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as JSON')
            return
        path = request.get("path") if isinstance(request, dict) else None
        if not isinstance(path, str):
            self.bad_input(function, 'HTTP header "Dropbox-API-Arg": missing required field "path"')
            return
        key = path if path.startswith("id:") else path.lower()
        size = large_size(key)
        if size is not None:
            self.serve_large(size, [("Dropbox-API-Result",
                                     json.dumps(large_entry(size), ensure_ascii=True))],
                             method="POST")
            return
        entry = METADATA.get(key)
        if entry is None and key.startswith("/live/"):
            with LIVE.cond:
                entry = LIVE.entries.get(key)
            # As for uploads, a download from a pair- folder waits for a second one from it.
            folder = key.rsplit("/", 1)[0]
            if entry is not None and "/pair-" in folder and not PAIRS.meet("download " + folder):
                self.reply(409, error_reply("too_many_files/..", {".tag": "too_many_files"}))
                return
        if entry is None:
            self.reply(409, not_found())
            return
        if entry[".tag"] != "file":
            self.reply(409, error_reply("path/not_file/..",
                                        {".tag": "path", "path": {".tag": "not_file"}}))
            return
        if entry.get("is_downloadable") is False:
            self.reply(409, error_reply("unsupported_file/..", {".tag": "unsupported_file"}))
            return
        name = entry["name"]
        how = MORE_CONTENT.get(name) or CONTENT.get(name) or {"size": entry["size"]}
        result = json.dumps(entry, ensure_ascii=True)
        if set(how) - {"size", "drop_once", "bad_hash"}:
            self.serve_content(how, [("Dropbox-API-Result", result)], ranged=True)
            return
        drop = False
        if how.get("drop_once"):
            # One drop for each token and file: the retry, from the bytes held, gets the rest.
            with LIVE.cond:
                key = ("download", token, entry["path_lower"])
                drop = key not in LIVE.dropped
                LIVE.dropped.add(key)
        self.serve_range(content_bytes_fast(entry["size"]), drop_half=drop,
                         extra=[("Dropbox-API-Result", result)],
                         stall_half=self.plan_fault == "stall")

    def serve_content(self, how, extra, ranged):
        """The bytes of a CONTENT file, framed as CONTENT says, for its link (GET) and for
        downloads (ranged: from the Range's start, with 206): drop_after closes the connection
        at that byte of the file, on every request; stall_after holds the request there. A
        download follows no redirect: moved.bin is served as whole.bin."""
        data = content_bytes(how.get("serve", how["size"]))
        asked = ranged and re.match(r"^bytes=(\d+)-$", (self.headers.get("Range") or "").strip())
        start = int(asked.group(1)) if asked else 0
        status = 206 if asked else 200
        piece = data[start:]
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        for header in extra:
            self.send_header(*header)
        if how.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(piece), 1000):
                part = piece[at:at + 1000]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            if how.get("no_last_chunk"):
                self.close_connection = True
            else:
                self.wfile.write(b"0\r\n\r\n")
            return
        if how.get("unframed"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(piece)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(piece)))
        self.end_headers()
        if "drop_after" in how:
            self.wfile.write(data[start:max(start, how["drop_after"])])
            self.close_connection = True
        elif "stall_after" in how:
            self.wfile.write(data[start:max(start, how["stall_after"])])
            self.hold()
            self.close_connection = True
        elif "trickle" in how:
            step = how["trickle"]
            for at in range(0, len(piece), step):
                self.wfile.write(piece[at:at + step])
                time.sleep(0.05)
        else:
            self.wfile.write(piece)

    def more_grants(self, form):
        client_id = form.get("client_id") or ""
        grant = form.get("grant_type")
        refresh = form.get("refresh_token") or ""
        key = client_id if "~" in client_id else (refresh if grant == "refresh_token" and
                                                   "~" in refresh else None)
        plan = token_plan(key or "")
        if key is not None:
            fault = plan["faults"].get(LOGINS.count(key))
            if fault is None and grant == "refresh_token":
                fault = plan["refresh"]
            if fault is not None and self.token_fault(fault, plan["retry"]):
                return True
        if grant == "authorization_code":
            self.exchange(form, plan)
            return True
        if grant != "refresh_token" or not refresh or not client_id:
            return False
        if refresh in LOGINS.refresh:
            self.minted_refresh(form, plan)
            return True
        if refresh in LOGINS.revoked_refresh or refresh.split("~", 1)[0] in LOGINS.revoked_refresh:
            self.reply(400, oauth_error("invalid_grant", "refresh token is invalid or revoked"))
            return True
        if "~" in refresh and not refresh.startswith("revoked"):
            self.reply(200, {"access_token": "fresh-" + refresh.split("~", 1)[0],
                             "token_type": "bearer", "expires_in": plan["expires"]})
            return True
        return False

    def more_token_refusals(self, route, token):
        refusal = LOGINS.refusal(route, token)
        if refusal is None:
            return False
        self.reply(*refusal)
        return True

    def media_rpc(self, route, function, request):
        """get_thumbnail_batch, search_v2 and search/continue_v2 (see Media)."""
        if route == "/2/files/get_thumbnail_batch":
            entries = request.get("entries")
            if not isinstance(entries, list):
                self.bad_input(function, 'request body: missing required field "entries"')
                return True
            if len(entries) > 25:
                self.reply(409, error_reply("too_many_files/", {".tag": "too_many_files"}))
                return True
            out = []
            for arg in entries:
                path = arg.get("path") if isinstance(arg, dict) else None
                fmt, size, mode = (arg.get(k) for k in ("format", "size", "mode")) \
                    if isinstance(arg, dict) else (None, None, None)
                if not isinstance(path, str) or fmt not in THUMBNAIL_FORMATS or \
                        size not in THUMBNAIL_SIZES or mode not in THUMBNAIL_MODES:
                    self.bad_input(function, "request body: entries: bad thumbnail argument")
                    return True
                entry = METADATA.get(path if path.startswith("id:") else path.lower())
                name = entry["name"] if entry else ""
                if entry is None or entry[".tag"] != "file":
                    out.append({".tag": "failure", "failure": {".tag": "path",
                                "path": {".tag": "not_found" if entry is None else "not_file"}}})
                elif name in ("notes.txt", "clip.mp4"):
                    out.append({".tag": "failure", "failure": {".tag": "unsupported_extension"}})
                elif name == "broken.jpg":
                    out.append({".tag": "failure", "failure": {".tag": "conversion_error"}})
                else:
                    image = "not base64!" if name == "not-base64.jpg" else base64.b64encode(
                        thumbnail_bytes(entry["path_lower"], fmt, size, mode)).decode()
                    out.append({".tag": "success", "metadata": entry, "thumbnail": image})
            self.reply(200, {"entries": out})
            return True
        if route == "/2/files/search_v2":
            query = request.get("query")
            options = request.get("options") or {}
            if not isinstance(query, str) or not query or not isinstance(options, dict):
                self.bad_input(function, 'request body: missing required field "query"')
                return True
            limit = options.get("max_results", 100)
            cats = options.get("file_categories") or []
            if not isinstance(limit, int) or not 1 <= limit <= 1000 or not isinstance(cats, list):
                self.bad_input(function, "request body: options: value out of range")
                return True
            folder = options.get("path", "")
            if folder.startswith("id:") and folder in METADATA:
                folder = METADATA[folder]["path_lower"]
            state = {"q": query, "path": folder, "cats": [c if isinstance(c, str) else c.get(".tag")
                                                          for c in cats],
                     "max": limit, "offset": 0}
            self.reply(200, search_page(state))
            return True
        cursor = request.get("cursor")
        try:
            state = json.loads(base64.urlsafe_b64decode(cursor[len("search:"):]))
            if not cursor.startswith("search:"):
                raise ValueError(cursor)
        except (TypeError, ValueError, AttributeError):
            self.reply(409, error_reply("invalid_argument/", {".tag": "invalid_argument"}))
            return True
        self.reply(200, search_page(state))
        return True

    def more_rpc(self, route, function, request):
        if self.write_rpc(route, request):
            return True
        if route in ("/2/files/get_thumbnail_batch", "/2/files/search_v2",
                     "/2/files/search/continue_v2"):
            return self.media_rpc(route, function, request)
        path = request.get("path")
        if isinstance(path, str) and path.startswith("id:") and path in METADATA:
            path = METADATA[path]["path_lower"]
        key = path.lower() if isinstance(path, str) else None
        if route == "/2/files/list_folder/get_latest_cursor":
            return self.latest_cursor(function, request, key)
        if route == "/2/files/list_folder/continue":
            return self.more_continue(request.get("cursor"))
        if key is None:
            return False
        large = large_size(key)
        if large is not None and route in ("/2/files/get_metadata", "/2/files/get_temporary_link"):
            entry = large_entry(large)
            if route == "/2/files/get_metadata":
                self.reply(200, entry)
            else:
                self.reply(200, {"metadata": entry, "link": "https://127.0.0.1:%d/content/large/"
                                 "%d.bin" % (self.server.server_address[1], large)})
            return True
        live = key == "/live" or key.startswith("/live/")
        if route == "/2/files/list_folder":
            return self.more_list(function, request, key, live)
        if route == "/2/files/get_metadata":
            if live:
                with LIVE.cond:
                    entry = LIVE.entries.get(key)
                self.reply(200, entry) if entry else self.reply(409, not_found())
                return True
            folder, leaf = parent_of(key), key.rsplit("/", 1)[1]
            in_tree = parse_tree(folder)
            if in_tree and in_tree[3] is not None and re.match(r"^file-\d{4}\.txt$", leaf) \
                    and int(leaf[5:9]) < in_tree[2]:
                self.reply(200, _tree_file(key))
                return True
            tree = parse_tree(key)
            if tree:
                self.reply(200, tree_folder(tree[0], tree[3]) if tree[3] is not None
                           else _folder(tree[0], _entry_id(tree[0])))
                return True
            return False
        if route == "/2/files/get_temporary_link":
            port = self.server.server_address[1]
            if live:
                with LIVE.cond:
                    entry = LIVE.entries.get(key)
                if entry is None:
                    self.reply(409, not_found())
                elif entry[".tag"] != "file":
                    self.reply(409, error_reply("path/not_file/..",
                                                {".tag": "path", "path": {".tag": "not_file"}}))
                else:
                    self.reply(200, {"metadata": entry, "link": "https://127.0.0.1:%d/content/"
                                     "live/%s" % (port, entry["rev"])})
                return True
            if key == "/downloads/" + NOT_DOWNLOADABLE:
                self.reply(409, error_reply("unsupported_file/..", {".tag": "unsupported_file"}))
                return True
            if key == "/downloads/drop-once.bin":
                # A link of its own for every call, so that each download sees one drop.
                self.reply(200, {"metadata": METADATA[key],
                                 "link": "https://127.0.0.1:%d/content/drop-once.bin?link=%s"
                                 % (port, secrets.token_hex(8))})
                return True
        return False

    # -- logins

    def test_authorize(self, params, plain):
        """Stands in for the user's approval in the browser: binds a new code to the request."""
        client_id = params.get("client_id") or ""
        challenge = params.get("code_challenge") or ""
        problem = None
        if not client_id:
            problem = "client_id missing"
        elif not plain and params.get("response_type") != "code":
            problem = 'response_type must be "code"'
        elif "response_type" in params and params["response_type"] != "code":
            problem = 'response_type must be "code"'
        elif params.get("code_challenge_method") != "S256":
            problem = 'code_challenge_method must be "S256"'
        elif not re.match(r"^[A-Za-z0-9_-]{43}$", challenge):
            problem = "code_challenge must be the 43 characters of a base64url SHA-256 digest"
        if problem:
            self.reply(400, "authorize: " + problem, "text/plain")
            return
        offline = params.get("token_access_type", "offline") == "offline"
        code = LOGINS.mint_code(client_id, challenge, params.get("redirect_uri"),
                                params.get("scope") or ALL_SCOPES, offline)
        redirect = params.get("redirect_uri")
        if not plain and redirect:
            target = redirect + ("&" if "?" in redirect else "?") + urllib.parse.urlencode(
                [("code", code)] + ([("state", params["state"])] if "state" in params else []))
            self.reply(302, "", "text/plain", headers=[("Location", target)])
            return
        self.reply(200, code, "text/plain")

    def token_fault(self, fault, retry_after):
        # The token endpoint also says how long to wait in a Retry-After header, and knows 503.
        retry = [] if retry_after is None else [("Retry-After", str(retry_after))]
        if fault == "503":
            self.reply(503, "Service Unavailable", "text/plain", headers=retry)
            return True
        return self.fault_reply(fault, retry_after, retry)

    def exchange(self, form, plan):
        client_id, code, verifier = form.get("client_id"), form.get("code"), form.get("code_verifier")
        if not client_id or not code:
            self.reply(400, oauth_error("invalid_request", "code and client_id expected"))
            return
        if not verifier:
            self.reply(400, oauth_error("invalid_request", "code_verifier expected: this app has "
                                        "no secret"))
            return
        if not 43 <= len(verifier) <= 128 or not set(verifier) <= VERIFIER_CHARS:
            self.reply(400, oauth_error("invalid_request", "code_verifier must be 43 to 128 of "
                                        "the characters A-Z a-z 0-9 - . _ ~"))
            return
        bound = LOGINS.take_code(code)  # one use, whatever the outcome
        if bound is None:
            self.reply(400, oauth_error("invalid_grant", "code doesn't exist or has expired"))
            return
        if bound["client_id"] != client_id:
            self.reply(400, oauth_error("invalid_grant", "code was issued to another app"))
            return
        if bound["redirect_uri"] != form.get("redirect_uri"):
            self.reply(400, oauth_error("invalid_grant", "redirect_uri mismatch"))
            return
        if pkce_challenge(verifier) != bound["challenge"]:
            self.reply(400, oauth_error("invalid_grant", "invalid code verifier"))
            return
        refresh = LOGINS.mint_refresh(client_id, bound["scope"]) if bound["offline"] else None
        reply = {"access_token": LOGINS.mint_access(client_id, refresh, bound["scope"],
                                                    plan["uses"], plan["tell"]),
                 "token_type": "bearer", "expires_in": plan["expires"]}
        if refresh:
            reply["refresh_token"] = refresh
        reply.update({"scope": bound["scope"], "uid": UID, "account_id": ACCOUNT["account_id"]})
        self.reply(200, reply)

    def minted_refresh(self, form, plan):
        refresh = form["refresh_token"]
        with LOGINS.lock:
            info = dict(LOGINS.refresh[refresh])
        if info["revoked"]:
            self.reply(400, oauth_error("invalid_grant", "refresh token is invalid or revoked"))
            return
        if info["client_id"] != form["client_id"]:
            self.reply(400, oauth_error("invalid_grant", "refresh token was issued to another app"))
            return
        if plan["rotate"]:
            with LOGINS.lock:
                LOGINS.refresh[refresh]["revoked"] = True
            refresh = LOGINS.mint_refresh(info["client_id"], info["scope"])
        reply = {"access_token": LOGINS.mint_access(info["client_id"], refresh, info["scope"], None),
                 "token_type": "bearer", "expires_in": plan["expires"]}
        if plan["rotate"]:
            reply["refresh_token"] = refresh
        self.reply(200, reply)

    def bearer(self, route, function):
        """The request's token after the checks of every authorized route, or None once a refusal
        has been sent."""
        parts = (self.headers.get("Authorization") or "").split(" ")
        if len(parts) != 2 or parts[0] != "Bearer" or not parts[1]:
            self.bad_input(function, 'Invalid authorization value in HTTP header "Authorization": '
                           'expecting "Bearer <oauth2-access-token>".')
            return None
        token = parts[1]
        if token.startswith("expired-"):
            self.reply(401, error_reply("expired_access_token/..", {".tag": "expired_access_token"}))
            return None
        if token.startswith("invalid-"):
            self.reply(401, error_reply("invalid_access_token/..", {".tag": "invalid_access_token"}))
            return None
        if self.more_token_refusals(route, token) or self.scripted(token):
            return None
        return token

    def revoke(self, body):
        function = "auth/token/revoke"
        if self.refused_post(function, ("", "application/json")):
            return
        if body.strip() not in ("", "null"):
            self.bad_input(function, "request body: expected null, got value")
            return
        token = self.bearer("/2/auth/token/revoke", function)
        if token is None:
            return
        if "norevoke" in token:
            self.reply(401, error_reply("invalid_access_token/..", {".tag": "invalid_access_token"}))
            return
        LOGINS.revoke(token)
        self.reply(200, "null")

    # -- listings and changes

    def list_limit(self, function, request):
        limit = request.get("limit", 2000)
        if not isinstance(limit, int) or not 1 <= limit <= 2000:
            self.bad_input(function, "request body: limit: value out of range")
            return None
        return limit

    def more_list(self, function, request, key, live):
        recursive = request.get("recursive") is True
        deleted = request.get("include_deleted") is True
        tree = tree_source(key, recursive)
        generated = generated_source(key, recursive) if recursive else None
        fixed = static_tree(key, deleted) if recursive else (
            static_children(key, deleted) if key == "/downloads" else None)
        if not live and tree is None and generated is None and fixed is None:
            return False
        limit = self.list_limit(function, request)
        if limit is None:
            return True
        after = encode_cursor("AAZ", {"p": key, "r": recursive, "d": deleted})
        if tree or generated:
            count, entry_of = tree or generated
            source = encode_cursor("", {"p": key, "r": recursive, "d": deleted})
            self.reply(200, source_page(source, count, entry_of, 0, limit, after, cache=True))
            return True
        if live:
            with LIVE.cond:
                folder = LIVE.entries.get(key)
                if folder is None or folder[".tag"] != "folder":
                    self.reply(409, not_found() if folder is None else error_reply(
                        "path/not_folder/..", {".tag": "path", "path": {".tag": "not_folder"}}))
                    return True
                entries = LIVE.children(key, recursive, deleted)
                after = encode_cursor("AAL", {"p": key, "r": recursive, "d": deleted,
                                              "s": LIVE.seq, "l": limit})
                snap = LIVE.snapshot(entries, after)
        else:
            entries = fixed
            with LIVE.cond:
                snap = LIVE.snapshot(entries, after)
        self.reply(200, source_page(snap, len(entries), entries.__getitem__, 0, limit, after))
        return True

    def latest_cursor(self, function, request, key):
        if key is None:
            self.bad_input(function, 'request body: missing required field "path"')
            return True
        if self.special(request["path"]):
            return True
        recursive = request.get("recursive") is True
        deleted = request.get("include_deleted") is True
        live = key == "/live" or key.startswith("/live/")
        if live:
            with LIVE.cond:
                entry = LIVE.entries.get(key)
                cursor = encode_cursor("AAL", {"p": key, "r": recursive, "d": deleted,
                                               "s": LIVE.seq, "l": request.get("limit", 2000)})
        else:
            entry = METADATA.get(key) if key else {".tag": "folder"}
            if entry is None and (parse_tree(key) or generated_source(key, False)):
                entry = {".tag": "folder"}
            cursor = encode_cursor("AAZ", {"p": key, "r": recursive, "d": deleted})
        if entry is None:
            self.reply(409, not_found())
        elif entry[".tag"] != "folder":
            self.reply(409, error_reply("path/not_folder/..",
                                        {".tag": "path", "path": {".tag": "not_folder"}}))
        else:
            self.reply(200, {"cursor": cursor})
        return True

    def more_continue(self, cursor):
        reset = (409, error_reply("reset/..", {".tag": "reset"}))
        state = decode_cursor(cursor, "AAS")
        if state is not None:
            key, offset, limit = state.get("k"), state.get("o", 0), state.get("l", 2000)
            if isinstance(key, int):
                with LIVE.cond:
                    found = LIVE.snapshots.get(key)
                if found is None:
                    self.reply(*reset)
                    return True
                entries, after = found
                self.reply(200, source_page(key, len(entries), entries.__getitem__, offset, limit,
                                            after))
                return True
            source = decode_cursor(key, "")
            found = source and (tree_source(source.get("p", ""), source.get("r", False)) or
                                generated_source(source.get("p", ""), source.get("r", False)))
            if not found:
                self.reply(*reset)
                return True
            after = encode_cursor("AAZ", {"p": source["p"], "r": source["r"],
                                          "d": source.get("d", False)})
            self.reply(200, source_page(key, found[0], found[1], offset, limit, after, cache=True))
            return True
        state = decode_cursor(cursor, "AAZ")
        if state is not None:
            self.reply(200, page_reply([], cursor, False))
            return True
        state = decode_cursor(cursor, "AAL")
        if state is None:
            return False
        with LIVE.cond:
            if LIVE.is_reset(state) or not isinstance(state.get("p"), str):
                self.reply(*reset)
                return True
            changed = LIVE.changes(state)
            after = encode_cursor("AAL", dict(state, s=LIVE.seq))
            snap = LIVE.snapshot(changed, after)
        limit = state.get("l", 2000) if isinstance(state.get("l"), int) else 2000
        self.reply(200, source_page(snap, len(changed), changed.__getitem__, 0, max(1, limit),
                                    after))
        return True

    def test_change(self, route, params):
        path = params.get("path") or ""
        key = path.lower()
        if not (key == "/live" or key.startswith("/live/")) or "//" in path or path.endswith("/"):
            self.reply(400, "%s: path must be /live or below it" % route, "text/plain")
            return
        if route in ("/test/add", "/test/mkdir"):
            if path.count("/") < 2:
                self.reply(400, "%s: path must be below /live" % route, "text/plain")
                return
            try:
                size = int(params.get("size", "100"))
            except ValueError:
                size = -1
            if not 0 <= size <= 64 * ONE_MIB:
                self.reply(400, "%s: size must be 0 to 64 MiB" % route, "text/plain")
                return
            entry, problem = LIVE.add(path, size, params.get("client_modified"),
                                      folder=route == "/test/mkdir")
            if problem:
                self.reply(409, "%s: %s" % (route, problem), "text/plain")
            else:
                self.reply(200, entry)
        elif route == "/test/delete":
            if LIVE.delete(key):
                self.reply(200, _deleted(path))
            else:
                self.reply(404, "/test/delete: nothing at " + path, "text/plain")
        elif route == "/test/reset":
            LIVE.reset(key)
            self.reply(200, "null")
        else:
            with LIVE.cond:
                try:
                    if "wait" in params:
                        LIVE.waits[key] = float(params["wait"])
                    if "backoff" in params:
                        LIVE.backoffs[key] = int(params["backoff"])
                except ValueError:
                    self.reply(400, "/test/longpoll: wait and backoff are numbers", "text/plain")
                    return
            self.reply(200, "null")

    def longpoll(self, body):
        """The notify host's files/list_folder/longpoll."""
        function = "files/list_folder/longpoll"
        if self.command == "POST" and self.headers.get("Authorization") is not None:
            self.bad_input(function, 'this function takes no "Authorization" header; it is '
                           'called without authentication')
            return
        if self.refused_post(function):
            return
        decoded, request = self.json_body(function, body)
        if not decoded:
            return
        if not isinstance(request, dict) or not isinstance(request.get("cursor"), str):
            self.bad_input(function, 'request body: missing required field "cursor"')
            return
        timeout = request.get("timeout", 30)
        if not isinstance(timeout, int) or isinstance(timeout, bool) or not 30 <= timeout <= 480:
            self.bad_input(function, "request body: timeout: %s is not within range [30, 480]"
                           % json.dumps(timeout))
            return
        cursor = request["cursor"]
        page = decode_cursor(cursor, "AAS")
        if page is not None and isinstance(page.get("k"), int):
            with LIVE.cond:
                found = LIVE.snapshots.get(page["k"])
            cursor = found[1] if found else None
        elif page is not None:
            source = decode_cursor(page.get("k"), "")
            cursor = encode_cursor("AAZ", {}) if source else None
        reset = (409, error_reply("reset/..", {".tag": "reset"}))
        state = decode_cursor(cursor, "AAL")
        fixed = decode_cursor(cursor, "AAZ") is not None or cursor in CURSORS or cursor in (
            "AAErootdone", "AAEdocsdone", "AAEnesteddone") or (
            isinstance(cursor, str) and cursor.startswith("AAGgen-"))
        if state is None and not fixed:
            self.reply(*reset)
            return
        folder = state.get("p", "") if state else ""
        with LIVE.cond:
            wait = min(timeout, LIVE.setting(LIVE.waits, folder, LONGPOLL_WAIT))
            backoff = LIVE.setting(LIVE.backoffs, folder, 0)
            deadline = time.monotonic() + wait
            while True:
                was_reset = state is not None and LIVE.is_reset(state)
                changes = state is not None and bool(LIVE.changes(state))
                left = deadline - time.monotonic()
                if was_reset or changes or left <= 0:
                    break
                LIVE.cond.wait(left)
        if was_reset:
            self.reply(*reset)
            return
        reply = {"changes": changes}
        if backoff:
            reply["backoff"] = backoff
        self.reply(200, reply)

    # -- content

    def more_content(self, name):
        """The newer downloads, the contents of /live files, and Range requests for the files that
        the older routes serve plainly; False leaves the request to them."""
        if name.startswith("live/"):
            with LIVE.cond:
                size = LIVE.revs.get(name[len("live/"):])
            if size is None:
                self.reply(404, "not found", "text/plain")
                return True
            self.serve_range(content_bytes_fast(size))
            return True
        large = large_size("/" + name)
        if large is not None:
            self.serve_large(large)
            return True
        how = MORE_CONTENT.get(name)
        if how is None:
            plain = CONTENT.get(name)
            if plain is None or set(plain) != {"size"} or self.headers.get("Range") is None:
                return False
            how = plain
        if self.command != "GET":
            self.reply(405, "method not allowed", "text/plain")
            return True
        drop = False
        if how.get("drop_once"):
            with LIVE.cond:
                drop = self.path not in LIVE.dropped
                LIVE.dropped.add(self.path)
        self.serve_range(content_bytes_fast(how["size"]), drop_half=drop)
        return True

    def serve_large(self, size, extra=(), method="GET"):
        """200 with the size bytes of /large/SIZE.bin, a period of them at a time (no Range),
        with the extra headers: GET for its link, POST for files/download."""
        if self.command != method:
            self.reply(405, "method not allowed", "text/plain")
            return
        period = memoryview(content_bytes_fast(LARGE_PERIOD))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        for header in extra:
            self.send_header(*header)
        self.end_headers()
        at = 0
        while at < size:
            piece = min(LARGE_PERIOD, size - at)
            self.wfile.write(period[:piece])
            at += piece

    def serve_range(self, data, drop_half=False, extra=(), stall_half=False):
        """200 with all of data, or 206 with the part a "Range: bytes=N-[M]" header asks for (416
        when it starts at or past the end); drop_half closes the connection after half the bytes,
        stall_half holds the request there (see HOLDS) and then closes it."""
        size, start, end = len(data), 0, len(data)
        status, headers = 200, [("Accept-Ranges", "bytes")]
        asked = re.match(r"^bytes=(\d+)-(\d*)$", (self.headers.get("Range") or "").strip())
        if asked and (not asked.group(2) or int(asked.group(2)) >= int(asked.group(1))):
            start = int(asked.group(1))
            if start >= size:
                self.reply(416, "", "text/plain", headers=[("Content-Range", "bytes */%d" % size)])
                return
            end = min(size, int(asked.group(2)) + 1) if asked.group(2) else size
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(end - start))
        for header in list(headers) + list(extra):
            self.send_header(*header)
        self.end_headers()
        if drop_half or stall_half:
            self.wfile.write(data[start:start + (end - start) // 2])
            self.close_connection = True
            if stall_half:
                self.wfile.flush()
                self.hold()
        else:
            self.wfile.write(data[start:end])


# ---- The log ----------------------------------------------------------------------------------------


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.seq = 0
        self.file = open(path, "a", encoding="utf-8", newline="\n")
        self.last_activity = time.monotonic()

    @staticmethod
    def field(value):
        if value is None:
            return "-"
        return (value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
                .replace("\r", "\\r"))

    def write(self, *fields):
        """Appends one line; gives its seq."""
        with self.lock:
            self.seq += 1
            self.last_activity = time.monotonic()
            self.file.write("\t".join([str(self.seq)] + [self.field(f) for f in fields]) + "\n")
            self.file.flush()
            return self.seq


# ---- The handler --------------------------------------------------------------------------------------


class Handler(Spaces, WriteRoutes, NewerRoutes, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: the pages of a listing share a connection
    server_version = "kvdbx-e2e"
    sys_version = ""
    timeout = 30

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    # -- replies

    def reply(self, status, body, content_type="application/json", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False)
        fault = getattr(self, "gzip_fault", None)
        if content_type.startswith("application/json") and (
                fault or getattr(self, "compress_json", False)):
            body = gzipped(body)
            if fault == "corrupt":
                body = with_bad_crc(body)
            headers = list(headers) + [("Content-Encoding", "gzip")]
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def reply_chunked(self, total, chunk=16384):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        left = total
        while left > 0:
            n = min(chunk, left)
            self.wfile.write(b"%x\r\n" % n + b" " * n + b"\r\n")
            left -= n
        self.wfile.write(b"0\r\n\r\n")

    def reply_gzip(self, document, how=None, encoding="gzip"):
        """The document gzip-compressed whatever the request asked for, or spoilt as `how` says
        ("corrupt": a bad CRC; "truncated": cut short; "mislabelled": not compressed at all),
        labelled with `encoding`."""
        self.compress_json = self.gzip_fault = False
        body = json.dumps(document).encode("utf-8")
        if how != "mislabelled":
            body = gzipped(body)
        if how == "corrupt":
            body = with_bad_crc(body)
        elif how == "truncated":
            body = body[:len(body) // 2]
        self.reply(200, body, headers=[("Content-Encoding", encoding)])

    def bad_input(self, function, detail):
        self.reply(400, 'Error in call to API function "%s": %s' % (function, detail),
                   "text/plain; charset=utf-8")

    def json_body(self, function, body):
        """(True, the request body's JSON value), or (False, None) once the refusal of a body
        that is not JSON has been sent."""
        try:
            return True, json.loads(body)
        except ValueError:
            self.bad_input(function, "request body: could not decode input as JSON")
            return False, None

    def refused_post(self, function, content_types=("application/json",)):
        """Answers a request that is not a POST of one of content_types as the service does;
        True when it did."""
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return True
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if content_type not in content_types:
            self.bad_input(function, 'Bad HTTP "Content-Type" header: %s.  Expecting one of '
                           '"application/json", "application/json; charset=utf-8", '
                           '"text/plain; charset=dropbox-cors-hack".'
                           % json.dumps(self.headers.get("Content-Type") or ""))
            return True
        return False

    # -- dispatch

    def dispatch(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        self.raw_body = raw
        body = raw.decode("utf-8", errors="replace")
        # An upload's bytes are logged by their number, not written out.
        octets = self.path.startswith("/2/files/upload")
        self.request_seq = self.server.log.write(
            str(self.client_address[1]), self.command, self.path,
            self.headers.get("Authorization"), self.headers.get("Content-Type"),
            self.headers.get("Accept-Encoding"),
            "<%d bytes> %s" % (len(raw), self.headers.get("Dropbox-API-Arg") or "")
            if octets else body, self.headers.get("Dropbox-API-Path-Root"))
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(target.query, keep_blank_values=True)
        route = target.path
        function = route[3:] if route.startswith("/2/") else route.lstrip("/")
        # This request's, not the connection's: the handler serves every request of it.
        self.gzip_fault = None
        self.compress_json = (route.startswith("/2/") or route == "/oauth2/token") and \
            accepts_gzip(self.headers.get("Accept-Encoding"))

        # The token has no business in a request line.
        if any(name.lower() == "authorization" for name, _ in query):
            self.bad_input(function, 'this service refuses the access token in the URL; send it '
                           'in the "Authorization" header')
            return

        if route == "/echo":
            self.reply(200, {"method": self.command, "target": self.path,
                             "authorization": self.headers.get("Authorization"),
                             "content_type": self.headers.get("Content-Type"),
                             "accept_encoding": self.headers.get("Accept-Encoding"),
                             "expect": self.headers.get("Expect"),
                             "peer_port": self.client_address[1], "body": body})
            return
        if route == "/sized":
            params = dict(query)
            n = int(params.get("n", "0"))
            if params.get("chunked") == "1":
                self.reply_chunked(n, chunk=97)
            else:
                self.reply(200, "x" * n, "text/plain")
            return
        if self.more_routes(route, query, body):
            return
        if route.startswith("/content/"):
            self.content(route[len("/content/"):])
            return
        if route == "/oauth2/token":
            self.token(body)
            return
        if route.startswith("/2/"):
            self.rpc(route, function, body)
            return
        self.reply(404, "Unknown API function: %s" % json.dumps(route.lstrip("/")), "text/plain")

    def token(self, body):
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return
        if (self.headers.get("Content-Type") or "").split(";")[0] != "application/x-www-form-urlencoded":
            self.reply(400, {"error": "invalid_request", "error_description": "bad content type"})
            return
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        if self.more_grants(form):
            return
        if form.get("grant_type") != "refresh_token" or not form.get("refresh_token") \
                or not form.get("client_id"):
            self.reply(400, {"error": "invalid_request",
                             "error_description": "refresh_token grant with client_id expected"})
            return
        if form["refresh_token"].startswith("revoked"):
            self.reply(400, {"error": "invalid_grant", "error_description": "refresh token is invalid or revoked"})
            return
        self.reply(200, {"access_token": "fresh-" + form["refresh_token"], "token_type": "bearer",
                         "expires_in": 14400})

    def rpc(self, route, function, body):
        if self.refused_post(function):
            return
        token = self.bearer(route, function)
        if token is None:
            return
        decoded, request = self.json_body(function, body)
        if not decoded:
            return
        if self.spaces_rpc(route, function, request, token):
            return

        if isinstance(request, dict):
            if self.more_rpc(route, function, request):
                return
            generated = generated_request(route, request)
            if generated is not None:
                self.reply(200, generated)
                return
        if route == "/2/users/get_current_account":
            if request is not None:
                self.bad_input(function, "request body: expected null, got value")
                return
            self.reply(200, LOGINS.account(token))
            return
        if not isinstance(request, dict):
            self.bad_input(function, "request body: expected an object")
            return
        if route == "/2/files/list_folder/continue":
            page = CURSORS.get(request.get("cursor"))
            if page is None:
                self.reply(409, error_reply("reset/..", {".tag": "reset"}))
                return
            more = page + 1 < len(PAGES)
            self.reply(200, page_reply(PAGES[page], cursor_for(page + 1) if more else cursor_for(page), more))
            return

        path = request.get("path")
        if not isinstance(path, str):
            self.bad_input(function, 'request body: missing required field "path"')
            return
        if self.special(path):
            return
        if route == "/2/files/list_folder":
            limit = request.get("limit", 2000)
            if not isinstance(limit, int) or not 1 <= limit <= 2000:
                self.bad_input(function, "request body: limit: value out of range")
                return
            key = path.lower()
            if key in ("", ):
                self.reply(200, page_reply(ROOT_PAGE, "AAErootdone", False))
            elif key in ("/three-pages", THREE_PAGES["id"].lower()):
                self.reply(200, page_reply(PAGES[0], cursor_for(1), True))
            elif key == "/documents":
                self.reply(200, page_reply([REPORT], "AAEdocsdone", False))
            elif key in NESTED:
                self.reply(200, page_reply(NESTED[key], "AAEnesteddone", False))
            elif METADATA.get(key, {}).get(".tag") == "file":
                self.reply(409, error_reply("path/not_folder/..",
                                            {".tag": "path", "path": {".tag": "not_folder"}}))
            else:
                self.reply(409, not_found())
            return
        entry = METADATA.get(path if path.startswith("id:") else path.lower())
        if route == "/2/files/get_metadata":
            if entry is None:
                self.reply(409, not_found())
            else:
                self.reply(200, entry)
            return
        if route == "/2/files/get_temporary_link":
            if entry is None:
                self.reply(409, not_found())
            elif entry[".tag"] != "file":
                self.reply(409, error_reply("path/not_file/..", {".tag": "path", "path": {".tag": "not_file"}}))
            else:
                self.reply(200, {"metadata": entry,
                                 "link": temporary_link(self.server.server_address[1], entry)})
            return
        self.reply(400, "Unknown API function: %s" % json.dumps(function), "text/plain")

    def content(self, name):
        """GET /content/NAME: the bytes of /downloads/NAME, served as CONTENT says."""
        how = CONTENT.get(name)
        if self.command != "GET":
            self.reply(405, "method not allowed", "text/plain")
            return
        if how is None:
            self.reply(404, "not found", "text/plain")
            return
        if "redirect" in how:
            port = self.server.server_address[1]
            target = "https://127.0.0.1:%d/content/%s" % (port, how["redirect"])
            self.reply(302, "", "text/plain", headers=[("Location", target)])
            return
        self.serve_content(how, [], ranged=False)

    def hold(self):
        """Holds the request until the client closes the connection or HOLD_SECONDS pass, and
        logs both ends of the hold in holds.log; True when the client left first."""
        fields = (str(self.request_seq), self.path, self.headers.get("Authorization"))
        self.server.holds.write("held", *fields)
        deadline = time.monotonic() + HOLD_SECONDS
        left = False
        while not left:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            # The client sends nothing more while it waits for the reply: the socket turns
            # readable when it closes the connection (or its TLS close alert arrives).
            readable, _, _ = select.select([self.connection], [], [], min(remaining, 1.0))
            left = bool(readable)
        self.server.holds.write("client-left" if left else "released", *fields)
        return left

    def scripted(self, token):
        """Answers the request as the token's plan says, if it says anything; True when done."""
        fault, retry_after, delay = PLANS.next(token)
        # "cut": the request is served and its reply lost (the routes that honour it look).
        self.plan_fault = fault
        if delay:
            time.sleep(delay)
        if fault == "corrupt":
            self.gzip_fault = fault
            return False
        if fault == "hold":
            self.close_connection = True
            self.hold()
            return True
        return self.fault_reply(fault, retry_after)

    def fault_reply(self, fault, retry_after, headers=()):
        """A plan's 429, 500 or dropped connection; False for anything else."""
        if fault == "429":
            error = {"reason": {".tag": "too_many_requests"}}
            if retry_after is not None:
                error["retry_after"] = retry_after
            self.reply(429, error_reply("too_many_requests/..", error), headers=headers)
        elif fault == "429text":
            self.reply(429, "too_many_requests", "text/plain",
                       headers=[] if retry_after is None else [("Retry-After", str(retry_after))])
        elif fault == "500":
            self.reply(500, "Internal Server Error", "text/plain")
        elif fault == "drop":
            self.close_connection = True
        else:
            return False
        return True

    def special(self, path):
        if path == "/rate-limited":
            self.reply(429, error_reply("too_many_requests/..",
                                        {"reason": {".tag": "too_many_requests"}, "retry_after": 60}),
                       headers=[("Retry-After", "60")])
        elif path == "/server-error":
            self.reply(500, "Internal Server Error", "text/plain")
        elif path == "/never":
            self.close_connection = True
            if not self.hold():
                self.reply(200, REPORT)
        elif path == "/redirect":
            port = self.server.server_address[1]
            self.reply(302, "", "text/plain",
                       headers=[("Location", "https://127.0.0.1:%d/redirected-here" % port)])
        elif path == "/large":
            self.reply(200, json.dumps({"padding": "x" * ONE_MIB}))
        elif path == "/nul-byte":
            self.reply(200, b'{"link":"https://dl.example/a"}\x00{"link":"https://evil.example/"}')
        elif path == "/large-chunked":
            self.reply_chunked(ONE_MIB)
        elif path == "/gzip":
            self.reply_gzip(GZIPPED)
        elif path == "/gzip-bomb":
            self.reply_gzip({"padding": "0" * (4 * ONE_MIB)})
        elif path in ("/gzip-corrupt", "/gzip-truncated", "/gzip-mislabelled"):
            self.reply_gzip(GZIPPED, how=path[len("/gzip-"):])
        elif path == "/encoding-unknown":
            self.reply_gzip(GZIPPED, encoding="compress")
        else:
            return False
        return True


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, cert, key, log, holds):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.log = log
        self.holds = holds

    # The TLS handshake runs in the connection's thread, so that a slow or failing client holds
    # up no one else.
    def finish_request(self, request, client_address):
        request.settimeout(Handler.timeout)
        # A reply goes out as written: its head and a short (compressed) body in two writes
        # would otherwise wait for the client's delayed acknowledgement of the first, 40 ms a
        # request, which no real service makes a client wait.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # a client that refused the certificate, as some tests make it do
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out, a reply cut short) is part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, socket.timeout)):
            super().handle_error(request, client_address)


class NotifyHandler(Handler):
    """The notify host (notify.dropboxapi.com): files/list_folder/longpoll and nothing else."""

    def dispatch(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        body = raw.decode("utf-8", errors="replace")
        self.server.log.write(str(self.client_address[1]), self.command, self.path,
                              self.headers.get("Authorization"), self.headers.get("Content-Type"),
                              self.headers.get("Accept-Encoding"), body,
                              self.headers.get("Dropbox-API-Path-Root"))
        route = urllib.parse.urlsplit(self.path).path
        self.gzip_fault = None
        self.compress_json = accepts_gzip(self.headers.get("Accept-Encoding"))
        if route == "/2/files/list_folder/longpoll":
            self.longpoll(body)
        else:
            self.reply(404, "Unknown API function: %s" % json.dumps(route.lstrip("/")), "text/plain")


class NotifyServer(TlsServer):
    def __init__(self, cert, key, log, holds):
        super().__init__(cert, key, log, holds)
        self.RequestHandlerClass = NotifyHandler


# ---- Commands --------------------------------------------------------------------------------------------


def serve(directory):
    log = Log(os.path.join(directory, "requests.log"))
    holds = Log(os.path.join(directory, "holds.log"))
    main = TlsServer(os.path.join(directory, "server.pem"),
                     os.path.join(directory, "server-key.pem"), log, holds)
    wrong = TlsServer(os.path.join(directory, "wrong-name.pem"),
                      os.path.join(directory, "wrong-name-key.pem"), log, holds)
    notify = NotifyServer(os.path.join(directory, "server.pem"),
                          os.path.join(directory, "server-key.pem"), log, holds)
    for server in (main, wrong, notify):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = os.path.join(directory, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("port=%d\nwrong_name_port=%d\n" % (main.server_address[1], wrong.server_address[1]))
        f.write("notify_port=%d\n" % notify.server_address[1])
    os.replace(ports + ".tmp", ports)
    print("listening on 127.0.0.1:%d and 127.0.0.1:%d" % (main.server_address[1],
                                                           wrong.server_address[1]), flush=True)
    print("notify host on 127.0.0.1:%d" % notify.server_address[1], flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(5):
        if time.monotonic() - log.last_activity > IDLE_EXIT_SECONDS:
            print("idle for %d s, stopping" % IDLE_EXIT_SECONDS, flush=True)
            break
    for server in (main, wrong, notify):
        server.shutdown()
        server.server_close()
    print("stopped after %d requests" % log.seq, flush=True)


OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
x509_extensions = ext
prompt = no
[dn]
CN = {cn}
[ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = {san}
"""


def make_certificate(openssl, directory, name, cn, san):
    config = os.path.join(directory, name + ".cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG.format(cn=cn, san=san))
    command = [openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-days", "2", "-config", config,
               "-keyout", os.path.join(directory, name + "-key.pem"),
               "-out", os.path.join(directory, name + ".pem")]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("e2e service: openssl could not make the %s certificate:\n%s" % (name, result.stdout))


def running_pid(directory):
    """The pid of a service started in this directory that still runs, or None."""
    try:
        with open(os.path.join(directory, "service.pid")) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().split(b"\0")
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, ValueError, IndexError):
        return None
    if state == "Z":
        return None
    if os.path.basename(__file__).encode() not in b" ".join(cmdline) or b"serve" not in cmdline:
        return None  # the pid now belongs to another process
    return pid


def stop(directory):
    pid = running_pid(directory)
    if pid is None:
        print("e2e service: not running")
        return 0
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    while running_pid(directory) is not None and time.monotonic() < deadline:
        time.sleep(0.05)
    if running_pid(directory) is not None:
        os.kill(pid, signal.SIGKILL)
    try:
        os.remove(os.path.join(directory, "service.pid"))
    except OSError:
        pass
    try:
        with open(os.path.join(directory, "service.out")) as f:
            print(f.read().strip())
    except OSError:
        pass
    return 0


def start(directory, openssl):
    os.makedirs(directory, exist_ok=True)
    stop(directory)  # one left behind by an interrupted run
    for name in ("ports", "requests.log", "holds.log", "service.out"):
        try:
            os.remove(os.path.join(directory, name))
        except OSError:
            pass
    make_certificate(openssl, directory, "server", "kvdbx e2e service", "IP:127.0.0.1,DNS:localhost")
    make_certificate(openssl, directory, "other-ca", "kvdbx e2e unrelated CA", "DNS:other-ca.invalid")
    make_certificate(openssl, directory, "wrong-name", "wrong-name.invalid", "DNS:wrong-name.invalid")

    with open(os.path.join(directory, "service.out"), "w") as out:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--dir", directory],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, close_fds=True)
    with open(os.path.join(directory, "service.pid"), "w") as f:
        f.write("%d\n" % process.pid)
    deadline = time.monotonic() + 15
    ports = os.path.join(directory, "ports")
    while not os.path.exists(ports):
        if process.poll() is not None or time.monotonic() > deadline:
            with open(os.path.join(directory, "service.out")) as f:
                output = f.read()
            if process.poll() is None:
                process.kill()
            sys.exit("e2e service: did not start:\n" + output)
        time.sleep(0.02)
    with open(ports) as f:
        print("e2e service (pid %d) in %s: %s" % (process.pid, directory, " ".join(f.read().split())))
    return 0


def selftest(directory):
    """The refusals that make the end-to-end tests meaningful: a token in the URL, a missing or
    malformed Authorization header, a wrong content type; and that a proper request passes."""
    import urllib.error
    import urllib.request

    with open(os.path.join(directory, "ports")) as f:
        ports = {k: int(v) for k, v in (line.split("=", 1) for line in f.read().split())}
    port = ports["port"]
    context = ssl.create_default_context(cafile=os.path.join(directory, "server.pem"))
    base = "https://127.0.0.1:%d" % port

    def call(path, headers, body=b'{"path":"/Documents/report.pdf"}'):
        request = urllib.request.Request(base + path, data=body, headers=headers, method="POST")
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as r:
                return r.status, r.headers.get("Content-Type"), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    json_type = {"Content-Type": "application/json"}
    good = dict(json_type, Authorization="Bearer selftest-token")
    checks = [
        ("a proper request", call("/2/files/get_metadata", good), 200, "report.pdf"),
        ("token in the URL", call("/2/files/get_metadata?authorization=Bearer%20selftest-token",
                                  json_type), 400, "refuses the access token in the URL"),
        ("token in the URL and a header",
         call("/2/files/get_metadata?x=1&Authorization=Bearer%20selftest-token", good), 400,
         "refuses the access token in the URL"),
        ("no Authorization header", call("/2/files/list_folder", json_type), 400,
         'Error in call to API function "files/list_folder": Invalid authorization value'),
        ("a malformed Authorization header",
         call("/2/files/list_folder", dict(json_type, Authorization="Bearer two words")), 400,
         "Invalid authorization value"),
        ("a wrong content type",
         call("/2/files/list_folder", {"Content-Type": "text/plain", "Authorization": "Bearer t"}),
         400, 'Bad HTTP "Content-Type" header'),
        ("an expired token",
         call("/2/files/list_folder", dict(json_type, Authorization="Bearer expired-selftest")),
         401, '"expired_access_token"'),
    ]
    failed = 0
    for name, (status, content_type, text), want_status, want_text in checks:
        ok = status == want_status and want_text in text
        if want_status == 400:
            ok = ok and (content_type or "").startswith("text/plain")
        print("%s: %s -> %d %s" % ("ok" if ok else "FAILED", name, status, text[:100]))
        failed += not ok
    failed += selftest_more(directory, ports, context)
    return 1 if failed else 0


def selftest_more(directory, ports, context):
    """The newer behaviour the tests of logins, changes and downloads rely on; the number of
    failed checks."""
    import http.client

    def request(port, method, target, headers=None, body=None):
        """(status, headers, body bytes); a reply cut short gives the bytes that came."""
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            r = conn.getresponse()
            try:
                data = r.read()
            except http.client.IncompleteRead as e:
                data = e.partial
            return r.status, r.headers, data
        finally:
            conn.close()

    port, notify = ports["port"], ports["notify_port"]
    results = []

    def check(name, ok, detail=""):
        results.append((name, bool(ok), str(detail)[:100]))

    def get(target, headers=None):
        return request(port, "GET", target, headers)

    def rpc(route, body, token="selftest-more"):
        status, _, data = request(port, "POST", "/2/" + route, {
            "Authorization": "Bearer " + token, "Content-Type": "application/json"},
            json.dumps(body).encode())
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data.decode(errors="replace")

    def token(form):
        status, headers, data = request(port, "POST", "/oauth2/token", {
            "Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode(form).encode())
        try:
            return status, headers, json.loads(data)
        except ValueError:
            return status, headers, data.decode(errors="replace")

    def longpoll(cursor, timeout=30, headers=None, to=None):
        status, _, data = request(to or notify, "POST", "/2/files/list_folder/longpoll",
                                  dict({"Content-Type": "application/json"}, **(headers or {})),
                                  json.dumps({"cursor": cursor, "timeout": timeout}).encode())
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data.decode(errors="replace")

    # -- logins: RFC 7636 appendix B's verifier and challenge
    verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
    challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
    check("the challenge of RFC 7636 appendix B", pkce_challenge(verifier) == challenge)

    def authorize(app, **more):
        query = dict({"client_id": app, "code_challenge": challenge,
                      "code_challenge_method": "S256"}, **more)
        status, _, data = get("/test/authorize?" + urllib.parse.urlencode(query))
        return data.decode() if status == 200 else None

    def exchange(app, code, verifier=verifier, **more):
        return token(dict({"grant_type": "authorization_code", "client_id": app, "code": code,
                           "code_verifier": verifier}, **more))

    app = "selftest-%d" % os.getpid()
    status, _, _ = get("/test/authorize?" + urllib.parse.urlencode(
        {"client_id": app, "code_challenge": challenge, "code_challenge_method": "plain"}))
    check("authorize refuses a method other than S256", status == 400, status)
    code = authorize(app, redirect_uri="http://localhost/cb")
    status, _, reply = exchange(app, code, verifier[:-1] + "x", redirect_uri="http://localhost/cb")
    check("a verifier that does not match the challenge",
          status == 400 and reply.get("error") == "invalid_grant" and
          reply.get("error_description") == "invalid code verifier", reply)
    status, _, reply = exchange(app, code, redirect_uri="http://localhost/cb")
    check("a code serves one exchange", status == 400 and reply.get("error") == "invalid_grant",
          reply)
    status, _, reply = exchange(app, authorize(app, redirect_uri="http://localhost/cb"))
    check("the redirect_uri of authorize is required",
          status == 400 and reply.get("error_description") == "redirect_uri mismatch", reply)
    status, _, reply = exchange(app, authorize(app))
    good = status == 200 and all(k in reply for k in (
        "access_token", "refresh_token", "scope", "uid", "account_id")) and \
        reply.get("token_type") == "bearer" and reply.get("expires_in") == 14400
    check("the exchange", good, reply)
    access, refresh = (reply["access_token"], reply["refresh_token"]) if good else ("x", "x")
    status, reply = rpc("users/get_current_account", None, access)
    check("the account of a minted token", status == 200 and
          reply["name"]["display_name"] == "Kelda Varon" and reply["email"], reply)

    once = app + "~uses=1"
    status, _, reply = exchange(once, authorize(once))
    first = reply.get("access_token", "x") if status == 200 else "x"
    statuses = [rpc("users/get_current_account", None, first)[0] for _ in range(2)]
    check("uses=1: one request, then expired", statuses == [200, 401], statuses)
    status, _, reply = token({"grant_type": "refresh_token", "client_id": once,
                              "refresh_token": reply.get("refresh_token", "x")})
    renewed = reply.get("access_token", "x") if status == 200 else "x"
    statuses = [rpc("users/get_current_account", None, renewed)[0] for _ in range(2)]
    check("a renewed token does not expire", statuses == [200, 200] and
          "refresh_token" not in reply, (statuses, reply))

    rotating = app + "~rotate,expires=60"
    status, _, reply = exchange(rotating, authorize(rotating))
    old = reply.get("refresh_token", "x")
    status, _, reply = token({"grant_type": "refresh_token", "client_id": rotating,
                              "refresh_token": old})
    new_refresh = status == 200 and reply.get("refresh_token") not in (None, old) and \
        reply.get("expires_in") == 60
    status, _, reply = token({"grant_type": "refresh_token", "client_id": rotating,
                              "refresh_token": old})
    check("rotate: a new refresh token, the old one refused",
          new_refresh and status == 400 and reply.get("error") == "invalid_grant", reply)

    busy = app + "~refresh:503,retry=7"
    status, headers, _ = token({"grant_type": "refresh_token", "client_id": busy,
                                "refresh_token": refresh})
    check("a token endpoint at 503", status == 503 and headers.get("Retry-After") == "7", status)
    status, headers, reply = token({"grant_type": "refresh_token", "client_id": "e2e-app-key",
                                    "refresh_token": "selftest-%d~1:429,retry=3" % os.getpid()})
    check("a token endpoint at 429", status == 429 and headers.get("Retry-After") == "3" and
          reply["error"]["retry_after"] == 3, reply)
    status, _, reply = token({"grant_type": "refresh_token", "client_id": "e2e-app-key",
                              "refresh_token": "selftest-%d~1:429,retry=3" % os.getpid()})
    check("and then a token", status == 200 and
          reply.get("access_token") == "fresh-selftest-%d" % os.getpid(), reply)

    status, _, data = request(port, "POST", "/2/auth/token/revoke",
                              {"Authorization": "Bearer " + access})
    after = rpc("users/get_current_account", None, access)
    status2, _, reply = token({"grant_type": "refresh_token", "client_id": app,
                               "refresh_token": refresh})
    check("revocation", status == 200 and data == b"null" and after[0] == 401 and
          after[1]["error"][".tag"] == "invalid_access_token" and status2 == 400 and
          reply.get("error") == "invalid_grant", (status, data, after, reply))

    status, reply = rpc("files/get_temporary_link", {"path": "/downloads/whole.bin"},
                        "noscope-selftest")
    check("a token without the scope", status == 401 and reply["error"] == {
        ".tag": "missing_scope", "required_scope": "files.content.read"} and
        reply["error_summary"].startswith("missing_scope/"), reply)
    status, _, reply = exchange(app, authorize(app, scope="files.metadata.read"))
    narrow = reply.get("access_token", "x")
    statuses = [rpc("files/get_metadata", {"path": "/Documents"}, narrow)[0],
                rpc("files/get_temporary_link", {"path": "/downloads/whole.bin"}, narrow)[0]]
    check("a minted token with less scope", statuses == [200, 401], statuses)

    # -- downloads and content hashes
    for name, same in (("whole.bin", True), ("blocks.bin", True), ("bad-hash.bin", False)):
        status, meta = rpc("files/get_metadata", {"path": "/downloads/" + name})
        _, _, data = get("/content/" + name)
        check("content_hash of " + name + (" matches" if same else " does not match"),
              status == 200 and len(data) == meta["size"] and
              (dropbox_content_hash(data) == meta["content_hash"]) == same, meta.get("rev"))
    status, meta = rpc("files/get_metadata", {"path": "/downloads/" + NOT_DOWNLOADABLE})
    link = rpc("files/get_temporary_link", {"path": "/downloads/" + NOT_DOWNLOADABLE})
    check("a file that cannot be downloaded", meta["is_downloadable"] is False and
          link[0] == 409 and link[1]["error"][".tag"] == "unsupported_file", link)
    status, headers, data = get("/content/whole.bin", {"Range": "bytes=1000-"})
    check("a Range request", status == 206 and headers.get("Content-Range") ==
          "bytes 1000-300000/300001" and data == content_bytes_fast(300001)[1000:], status)
    status, headers, _ = get("/content/whole.bin", {"Range": "bytes=300001-"})
    check("a Range past the end", status == 416 and
          headers.get("Content-Range") == "bytes */300001", status)
    status, reply = rpc("files/get_temporary_link", {"path": "/downloads/drop-once.bin"})
    target = urllib.parse.urlsplit(reply["link"])
    target = target.path + "?" + target.query
    _, _, part = get(target)
    status, headers, rest = get(target, {"Range": "bytes=%d-" % len(part)})
    check("drop-once.bin: half, then the rest by Range", len(part) == 300000 and status == 206 and
          dropbox_content_hash(part + rest) == reply["metadata"]["content_hash"],
          (len(part), status))

    # -- compressed replies
    page_body = json.dumps({"path": "/generated/5000"}).encode()
    page_headers = {"Authorization": "Bearer selftest-gzip", "Content-Type": "application/json"}
    status, headers, plain_page = request(port, "POST", "/2/files/list_folder", page_headers,
                                          page_body)
    status2, headers2, packed = request(port, "POST", "/2/files/list_folder",
                                        dict(page_headers, **{"Accept-Encoding": "gzip"}),
                                        page_body)
    check("a listing page gzip-compressed when asked for, as it is otherwise",
          status == status2 == 200 and headers.get("Content-Encoding") is None and
          headers2.get("Content-Encoding") == "gzip" and gzip.decompress(packed) == plain_page,
          (len(plain_page), len(packed)))
    status, headers, data = get("/sized?n=10", {"Accept-Encoding": "gzip"})
    check("plain endpoints are not compressed", headers.get("Content-Encoding") is None and
          data == b"x" * 10, headers.get("Content-Encoding"))

    # -- recursive listings
    status, reply = rpc("files/list_folder", {"path": "/nested", "recursive": True})
    whole = [e["path_lower"] for e in reply["entries"]]
    check("a recursive listing", whole[0] == "/nested" and len(whole) == 8 and
          "/nested/a/b/b2.txt" in whole and not reply["has_more"], whole)
    status, reply = rpc("files/list_folder", {"path": "/nested", "recursive": True, "limit": 3})
    paged = [e["path_lower"] for e in reply["entries"]]
    while reply.get("has_more"):
        status, reply = rpc("files/list_folder/continue", {"cursor": reply["cursor"]})
        paged += [e["path_lower"] for e in reply["entries"]]
    check("the same in pages of 3", paged == whole, paged)
    started = time.monotonic()
    status, reply = rpc("files/list_folder", {"path": "/tree/500x200", "recursive": True})
    count, pages, names = len(reply["entries"]), 1, set()
    while reply.get("has_more"):
        status, reply = rpc("files/list_folder/continue", {"cursor": reply["cursor"]})
        count, pages = count + len(reply["entries"]), pages + 1
    check("/tree/500x200 in one recursive listing", count == 100501 and pages == 51,
          "%d entries, %d pages, %.1f s" % (count, pages, time.monotonic() - started))

    # -- changes and long-poll
    folder = "/live/selftest-%d" % os.getpid()
    get("/test/mkdir?path=" + folder)
    get("/test/add?path=%s/keep.txt&size=5" % folder)
    get("/test/add?path=%s/gone.txt&size=7" % folder)
    _, with_deleted = rpc("files/list_folder/get_latest_cursor",
                          {"path": folder, "include_deleted": True})
    _, without = rpc("files/list_folder/get_latest_cursor", {"path": folder})
    get("/test/longpoll?path=%s&wait=0.2" % folder)
    status, reply = longpoll(with_deleted["cursor"])
    check("long-poll without a change", status == 200 and reply == {"changes": False}, reply)
    get("/test/longpoll?path=%s&wait=25" % folder)
    def polls():
        with open(os.path.join(directory, "requests.log"), encoding="utf-8") as f:
            return sum("/longpoll" in line and with_deleted["cursor"] in line for line in f)
    before = polls()
    held = []
    waiter = threading.Thread(target=lambda: held.append(longpoll(with_deleted["cursor"])))
    waiter.start()
    deadline = time.monotonic() + 20
    while polls() == before and time.monotonic() < deadline:
        time.sleep(0.02)  # the service logs a request before it answers it
    changed = time.monotonic()
    get("/test/add?path=%s/sub/new.txt&size=3" % folder)
    get("/test/delete?path=%s/gone.txt" % folder)
    get("/test/add?path=%s/keep.txt&size=9" % folder)
    waiter.join(30)
    # Woken by the change, not by the end of its 25 s (a wake-up takes milliseconds).
    check("long-poll wakes on a change", held == [(200, {"changes": True})] and
          time.monotonic() - changed < 20, held)
    status, reply = rpc("files/list_folder/continue", {"cursor": with_deleted["cursor"]})
    seen = [(e[".tag"], e["name"]) for e in reply["entries"]]
    keep = [e for e in reply["entries"] if e["name"] == "keep.txt"]
    check("the changes since a cursor", seen == [("folder", "sub"), ("deleted", "gone.txt"),
                                                 ("file", "keep.txt")] and keep[0]["size"] == 9,
          seen)
    status, reply = rpc("files/list_folder/continue", {"cursor": without["cursor"]})
    seen = [(e[".tag"], e["name"]) for e in reply["entries"]]
    check("no deleted entries without include_deleted",
          seen == [("folder", "sub"), ("file", "keep.txt")], seen)
    status, reply = rpc("files/list_folder/continue", {"cursor": reply["cursor"]})
    check("nothing since the last cursor", status == 200 and reply["entries"] == [], reply)
    status, reply = longpoll(with_deleted["cursor"], headers={"Authorization": "Bearer x"})
    check("long-poll refuses an Authorization header", status == 400, reply)
    status, reply = longpoll(with_deleted["cursor"], timeout=10)
    check("long-poll refuses a timeout under 30", status == 400, reply)
    status, reply = longpoll(with_deleted["cursor"], to=port)
    check("long-poll is not served on the main port", status == 400, reply)
    get("/test/reset?path=" + folder)
    statuses = [rpc("files/list_folder/continue", {"cursor": with_deleted["cursor"]}),
                longpoll(with_deleted["cursor"])]
    check("a reset cursor", all(s == 409 and r["error"][".tag"] == "reset" for s, r in statuses),
          statuses)

    failed = 0
    for name, ok, detail in results:
        print("%s: %s -> %s" % ("ok" if ok else "FAILED", name, detail))
        failed += not ok
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["start", "stop", "serve", "selftest"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    directory = os.path.abspath(args.dir)
    if args.command == "start":
        return start(directory, args.openssl)
    if args.command == "stop":
        return stop(directory)
    if args.command == "selftest":
        return selftest(directory)
    serve(directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
