// The output filter of the command-line host: every text that came from the service or may hold
// a credential passes it on its way out. It blanks the credentials that the tool knows, in any
// form it can tell, and keeps control characters away from the terminal, in one pass over the
// text and without a copy of it: a long output (ls --json of a large folder) goes through it in
// pieces as they are made, with the same result as the whole text at once.
#ifndef KVDBX_TOOLS_TOOL_FILTER_H
#define KVDBX_TOOLS_TOOL_FILTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvdbx_cli {

// A credential that must never reach the output ("" is not taken).
void add_secret(std::string_view secret);

// The text with every known credential replaced by "[redacted]", by the rule the library's
// redaction follows too (src/shared/kvdbx_secret_match.h): as it is, percent-encoded once or
// twice (hexadecimal digits of either case, all characters or some, '+' for a space),
// JSON-escaped, in another letter case; for one of 16 bytes or more, every run of 16 bytes or
// more of it (the credential cut short, or a part of it); one shorter than 4 bytes only as a
// word of its own.
std::string redact(std::string_view text);

// The one filter of everything the tool prints that came from the service or may hold a
// credential: redact(), then printable() (text_table.h) for a text, json_printable() for a JSON
// document.
std::string show(std::string_view text);
std::string show_json(std::string_view json);
// show(text) between single quotes, as messages name a path or a file. Written in place, not as
// a literal in front of a temporary (which GCC 12 misreads at -O3).
std::string quoted(std::string_view text);
// A value as the tables and stat print it: show(text), or "-" for one that is missing (empty).
std::string or_dash(std::string_view text);

// show() or show_json() of a text given in pieces: feed() appends what can be told so far to
// `out`, finish() the rest. The output is that of the whole text at once, wherever it is cut:
// a credential or a character that straddles two pieces is blanked or kept as in one. What it
// holds back between pieces is bounded (the last 16 bytes of the text as the credentials are
// looked for in it, with their escapes, and an escape undone twice of at most 36 bytes),
// whatever the text's length.
class output_filter {
 public:
  // What follows the credential search: printable() for a text, json_printable() for a JSON
  // document, or nothing (redact()).
  enum class form { text, json, none };
  explicit output_filter(form f);
  void feed(std::string_view piece, std::string &out);
  void finish(std::string &out);

 private:
  // A span of the text to blank, in offsets from the text's start: [begin, end).
  struct span {
    uint64_t begin, end;
  };
  // The credential search: feeds the text's bytes from `decoded_to_` on, as far as they can be
  // read, into the window of the last 16 bytes as the credentials are looked for.
  void scan(std::string_view piece, bool final);
  // One byte of the window, which the text's bytes [from, to) stand for.
  void push(unsigned char c, uint64_t from, uint64_t to);
  // Whether the window ends a credential or a run of one, which ends at `to` in the text.
  void look_up(uint64_t to);
  // The last 4 bytes of the window that ends at byte k, the newest lowest.
  uint32_t last_bytes(uint64_t k) const;
  // Byte k through the window (counting from the text's start), and where it began.
  unsigned char byte_of(uint64_t k) const;
  uint64_t from_of(uint64_t k) const;
  char raw_at(uint64_t at) const;
  void add_span(uint64_t begin, uint64_t end);
  // Keeps the open tiny matches whose next byte ends a word (every one at the text's end, when
  // final) and drops the others whose next byte came; whether one was kept.
  bool end_tiny(bool final);
  // Writes what can no longer be part of a credential: the text's bytes, "[redacted]" for
  // closed spans.
  void settle(bool final);
  void emit_raw(uint64_t begin, uint64_t end);
  void emit(std::string_view redacted);
  // The terminal filter, after the credential search.
  void printable_feed(std::string_view text, bool final);

  form form_;
  std::string *out_ = nullptr;
  bool redacting_;
  // The text: `held_` holds its bytes from `held_from_` to the current piece; the piece is at
  // `piece_at_`. Bytes before `emitted_` are written (or blanked).
  std::string held_;
  uint64_t held_from_ = 0;
  std::string_view piece_;
  uint64_t piece_at_ = 0;
  uint64_t decoded_to_ = 0;  // bytes before this are in the window
  uint64_t emitted_ = 0;
  // The window: the last 16 bytes as the credentials are looked for (decoded, folded). Those
  // from `plain_count_` on (counting every byte
  // through the window) are the text's own bytes from `plain_raw_` on, one for one; those
  // before, the ring holds, with where each began in the text.
  uint64_t count_ = 0;
  uint64_t plain_count_ = 0, plain_raw_ = 0;
  uint64_t next_look_ = 0;  // the count at the next window to look up
  unsigned char bytes_[16] = {};
  uint64_t from_[16] = {};
  // For each short credential, where its last occurrence ended (in bytes through the window).
  std::vector<uint64_t> short_ends_;
  // A credential shorter than 4 bytes that the window ends with, found where no word goes on
  // before it, and kept if none goes on after it: its span, and the count of bytes through the
  // window at its end.
  struct tiny_match {
    uint64_t begin, end, count;
  };
  std::vector<tiny_match> tiny_open_;
  // Spans found and not yet written: disjoint, in order; touching ones stay apart.
  std::vector<span> open_;
  // A character of the terminal filter cut by the end of a piece.
  std::string stash_;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_FILTER_H
