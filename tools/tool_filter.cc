// The output filter; see tool_filter.h.
//
// The credentials are looked for by the rule the library's redaction follows too
// (src/shared/kvdbx_secret_match.h): in the text as it reads once its escapes are undone twice
// (percent escapes of either case, '+' as a space, the JSON escapes of ASCII characters), letters
// folded to lower case, against every form of each credential (as it is, undone once, undone
// twice). Those bytes pass, one by one and never copied out, through a window of the last 16
// (its last 4 bytes in one word; the others read from the text, or from a ring where an escape
// was decoded). A credential of 16 bytes or more is known by every 16-byte run of it, held in a
// hash table of windows; a shorter one whole. Each window of the text is first tested by its
// last 4 bytes in a bitmap of the credentials' (a test that a text without them nearly never
// passes), then looked up in the table, or compared with the short credentials that end so; a
// credential, whole or any part of 16 bytes or more, is found wherever it ends. One shorter than
// 4 bytes, which must stand as a word of its own, is compared at every byte, and its match is
// kept once the byte after it shows a word's end.
#include "tool_filter.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "kvdbx_secret_match.h"
#include "text_table.h"

namespace kvdbx_cli {

namespace {

// A build of the tool for the command-line benchmark only (bench/CMakeLists.txt) passes text
// through unfiltered, to measure what the filter costs; the kvdbx program never does.
#ifdef KVDBX_TOOL_UNFILTERED_FOR_BENCH
constexpr bool kFilterOn = false;
#else
constexpr bool kFilterOn = true;
#endif

constexpr std::size_t kWindow = kvdbx_shared::kSecretFragment;
constexpr std::size_t kShortest = kvdbx_shared::kShortestWhole;
constexpr std::string_view kBlank = "[redacted]";

constexpr unsigned char fold(unsigned char c) {
  return static_cast<unsigned char>(kvdbx_shared::fold(static_cast<char>(c)));
}

// Each byte as the credentials are looked for (folded, '+' as a space, as unescape_at() reads a
// byte that begins no escape): one look-up a byte.
constexpr auto kByteTable = [] {
  struct table {
    unsigned char of[256];
  } t{};
  for (int b = 0; b < 256; ++b) t.of[b] = fold(static_cast<unsigned char>(b));
  t.of[static_cast<unsigned char>('+')] = ' ';
  return t;
}();

constexpr unsigned char as_read(char c) { return kByteTable.of[static_cast<unsigned char>(c)]; }

constexpr bool token_byte(unsigned char c) {
  return kvdbx_shared::token_char(static_cast<char>(c));
}

// The last `len` bytes (at most 8) of a window word.
constexpr uint64_t low_bytes(uint64_t word, std::size_t len) {
  return len >= 8 ? word : word & ((uint64_t{1} << (8 * len)) - 1);
}

uint64_t window_hash(uint64_t hi, uint64_t lo) {
  uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ hi * 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 29);
}

uint32_t suffix_hash(uint32_t last4) { return (last4 * 0x9E3779B1u) >> 16; }

// Whether the window may end a credential or a run of one, by its last 4 bytes: false for
// nearly every window of a text that holds none.
inline bool suffix_bit(const uint64_t *words, uint32_t last4) {
  const uint32_t bit = suffix_hash(last4);
  return (words[bit >> 6] >> (bit & 63)) & 1;
}

// A set of 2^16 bits: what the window of the text is tested against first.
struct bitmap {
  std::vector<uint64_t> words = std::vector<uint64_t>(1024, 0);
  void set(uint32_t bit) { words[bit >> 6] |= uint64_t{1} << (bit & 63); }
};

// What a window holds: its 16 bytes, the oldest in the highest byte of hi.
struct window {
  uint64_t hi = 0, lo = 0;
  bool used = false;
};

struct short_secret {
  uint64_t hi, lo;  // the credential's bytes as the window would hold them
  std::size_t len;
};

class registry {
 public:
  bool empty() const { return known_.empty(); }
  bool has_long() const { return !windows_.empty(); }
  bool has_short() const { return !shorts_.empty(); }
  // A credential shorter than kShortest is compared at every byte, not by the bitmap.
  bool has_tiny() const { return !tiny_.empty(); }

  // The bitmap of every run of 4 bytes of every credential (suffix_bit()).
  const uint64_t *suffix_words() const { return suffixes_.words.data(); }

  // The credential in each of its forms: as it is, undone once and twice.
  void add(std::string_view text) {
    std::string once(text.size(), '\0'), twice(text.size(), '\0');
    once.resize(kvdbx_shared::unescape(text, once.data()));
    twice.resize(kvdbx_shared::unescape(once, twice.data()));
    for (std::string_view form : {text, std::string_view(once), std::string_view(twice)})
      add_form(form);
  }

  // Calls found(k, len) for each credential shorter than kShortest that the window's last
  // bytes are (`count` bytes have passed), whatever stands before and after it.
  template <class Found>
  void tiny_hits(uint64_t lo, uint64_t count, Found found) const {
    for (std::size_t k = 0; k < tiny_.size(); ++k) {
      const short_secret &s = tiny_[k];
      if (count >= s.len && low_bytes(lo, s.len) == s.lo) found(k, s.len);
    }
  }

 private:
  void add_form(std::string_view text) {
    if (text.empty()) return;
    std::string folded;
    folded.reserve(text.size());
    for (char c : text) folded += static_cast<char>(fold(static_cast<unsigned char>(c)));
    if (std::find(known_.begin(), known_.end(), folded) != known_.end()) return;
    known_.push_back(folded);
    if (folded.size() < kShortest) {
      uint64_t lo = 0;
      for (char c : folded) lo = (lo << 8) | static_cast<unsigned char>(c);
      tiny_.push_back({0, lo, folded.size()});
      return;
    }
    uint64_t hi = 0, lo = 0;
    for (std::size_t i = 0; i < folded.size(); ++i) {
      hi = (hi << 8) | (lo >> 56);
      lo = (lo << 8) | static_cast<unsigned char>(folded[i]);
      if (i + 1 >= kShortest) suffixes_.set(suffix_hash(static_cast<uint32_t>(lo)));
      if (folded.size() < kWindow) continue;
      if (i + 1 >= kWindow) add_window(hi, lo);
    }
    if (folded.size() < kWindow) {
      shorts_.push_back({hi, lo, folded.size()});
    }
    skip_ = std::min(skip_, std::min(folded.size(), kWindow) - (kShortest - 1));
  }

 public:
  // Whether the window is a run of 16 bytes of a known credential.
  bool long_hit(uint64_t hi, uint64_t lo) const {
    if (windows_.empty()) return false;
    const uint64_t h = window_hash(hi, lo);
    for (std::size_t at = h & (windows_.size() - 1);; at = (at + 1) & (windows_.size() - 1)) {
      const window &w = windows_[at];
      if (!w.used) return false;
      if (w.hi == hi && w.lo == lo) return true;
    }
  }

  std::size_t short_count() const { return shorts_.size(); }
  // How far the next window to look up may lie from one whose last 4 bytes end no credential
  // and no run of 16 of one: every window that holds those 4 bytes is no credential either
  // (13 for runs of 16; fewer for a short credential).
  std::size_t skip() const { return skip_; }
  // Calls found(k, len) for each short credential k that the window's last bytes are (`count`
  // bytes have passed).
  template <class Found>
  void short_hits(uint64_t hi, uint64_t lo, uint64_t count, Found found) const {
    for (std::size_t k = 0; k < shorts_.size(); ++k) {
      const short_secret &s = shorts_[k];
      if (count < s.len) continue;
      if (s.len <= 8 ? low_bytes(lo, s.len) == s.lo
                     : lo == s.lo && low_bytes(hi, s.len - 8) == s.hi)
        found(k, s.len);
    }
  }

 private:
  void add_window(uint64_t hi, uint64_t lo) {
    if ((window_count_ + 1) * 2 > windows_.size()) grow();
    insert(hi, lo);
  }
  void insert(uint64_t hi, uint64_t lo) {
    const uint64_t h = window_hash(hi, lo);
    for (std::size_t at = h & (windows_.size() - 1);; at = (at + 1) & (windows_.size() - 1)) {
      window &w = windows_[at];
      if (w.used && w.hi == hi && w.lo == lo) return;
      if (!w.used) {
        w = {hi, lo, true};
        ++window_count_;
        return;
      }
    }
  }
  void grow() {
    std::vector<window> old = std::move(windows_);
    windows_.assign(std::max<std::size_t>(64, old.size() * 2), window{});
    window_count_ = 0;
    for (const window &w : old) {
      if (w.used) insert(w.hi, w.lo);
    }
  }

  std::deque<std::string> known_;  // folded
  std::vector<window> windows_;    // open addressing, a power of two in size, half full at most
  std::size_t window_count_ = 0;
  std::vector<short_secret> shorts_;
  std::vector<short_secret> tiny_;  // shorter than kShortest
  std::size_t skip_ = kWindow - (kShortest - 1);
  // Every run of 4 bytes of every credential: the window's last 4 bytes must be one of them to
  // end a credential, and each of its runs of 4 to be one.
  bitmap suffixes_;
};

registry &secrets() {
  static registry known;
  return known;
}

// Held to add a credential, and shared while a filter reads them: the transfers of put -R run
// on threads of their own, and one that renews its login learns the new tokens while the others
// go on sending and printing.
std::shared_mutex &secrets_lock() {
  static std::shared_mutex lock;
  return lock;
}

bool no_secrets() {
  std::shared_lock lock(secrets_lock());
  return secrets().empty();
}

// One character of the text as the credentials are looked for in it, at p (avail bytes of the
// text there), its escapes undone twice: its byte and how many bytes of the text it takes. False
// when the bytes there may begin an escape that the next piece completes (never when final).
bool decode(const char *p, std::size_t avail, bool final, unsigned char &c, std::size_t &len) {
  char out = 0;
  len = kvdbx_shared::unescape_twice_at(p, avail, final, out);
  c = static_cast<unsigned char>(out);
  return len != 0;
}

}  // namespace

void add_secret(std::string_view text) {
  std::unique_lock lock(secrets_lock());
  secrets().add(text);
}

output_filter::output_filter(form f) : form_(f), redacting_(kFilterOn && !no_secrets()) {}

void output_filter::feed(std::string_view piece, std::string &out) {
  out_ = &out;
  if (!redacting_) {
    emit(piece);
    return;
  }
  std::shared_lock lock(secrets_lock());
  piece_ = piece;
  scan(piece, false);
  settle(false);
  // Keep what is not written yet, less the part of a span that will be blanked.
  uint64_t keep = emitted_;
  if (!open_.empty() && open_.front().begin <= emitted_) keep = std::max(keep, open_.front().end);
  const uint64_t end = piece_at_ + piece.size();
  // and the window's plain bytes, which are read from the text.
  keep = std::min({keep, decoded_to_, from_of(count_ < kWindow ? 0 : count_ - kWindow)});
  if (keep < piece_at_) {
    held_.erase(0, keep - held_from_);
    held_.append(piece);
  } else {
    held_.assign(piece.substr(keep - piece_at_));
  }
  held_from_ = keep;
  piece_at_ = end;
  piece_ = {};
}

void output_filter::finish(std::string &out) {
  out_ = &out;
  if (redacting_) {
    std::shared_lock lock(secrets_lock());
    scan({}, true);
    end_tiny(true);
    settle(true);
    held_.clear();
  }
  printable_feed({}, true);
}

void output_filter::scan(std::string_view piece, bool final) {
  unsigned char c;
  std::size_t len;
  // An escape begun in the held bytes, ended in this piece.
  while (decoded_to_ < piece_at_) {
    char head[kvdbx_shared::kLongestEscape];
    std::size_t avail = 0;
    for (uint64_t at = decoded_to_; at < piece_at_ + piece.size() && avail < sizeof head; ++at)
      head[avail++] = at < piece_at_ ? held_[at - held_from_] : piece[at - piece_at_];
    if (!decode(head, avail, final, c, len)) return;
    push(fold(c), decoded_to_, decoded_to_ + len);
    decoded_to_ += len;
  }
  // The text between escapes is the text as the credentials are looked for, but for the
  // letters' case: there the windows are looked up straight in the piece, and after a window
  // whose last 4 bytes are no run of 4 of any credential, the next ones that hold those 4 bytes
  // are passed over.
  const registry &known = secrets();
  const uint64_t *bits = known.suffix_words();
  const uint64_t skip = known.skip();
  const bool every_byte = known.has_tiny();
  const char *p = piece.data();
  const std::size_t n = piece.size();
  const uint64_t base = piece_at_;
  std::size_t at = decoded_to_ - base;
  auto next = [&](char escape, std::size_t from) -> std::size_t {
    const void *hit = from < n ? std::memchr(p + from, escape, n - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - p) : n;
  };
  std::size_t percent = next('%', at), backslash = next('\\', at);
  while (at < n) {
    const std::size_t stop = std::min(percent, backslash);
    // Bytes [at, stop) are plain: byte k through the window is p[at + k - first].
    const uint64_t first = count_, end = first + (stop - at);
    uint64_t k = std::max(next_look_, first);
    while (k < end) {
      const std::size_t r = at + (k - first);
      uint32_t last4;
      if (k >= first + 3) {
        last4 = 0;
        for (std::size_t b = r - 3; b <= r; ++b)
          last4 = (last4 << 8) | as_read(p[b]);
      } else {
        last4 = last_bytes(k);
      }
      if (!every_byte && !suffix_bit(bits, last4)) {
        k += skip;
        continue;
      }
      count_ = k + 1;
      look_up(base + r + 1);
      ++k;
    }
    next_look_ = k;
    count_ = end;
    at = stop;
    if (at == n) break;
    if (!decode(p + at, n - at, final, c, len)) break;
    push(fold(c), base + at, base + at + len);
    at += len;
    if (percent < at) percent = next('%', at);
    if (backslash < at) backslash = next('\\', at);
  }
  decoded_to_ = base + at;
}

uint32_t output_filter::last_bytes(uint64_t k) const {
  uint32_t last4 = 0;
  for (uint64_t b = k < 3 ? 0 : k - 3; b <= k; ++b) last4 = (last4 << 8) | byte_of(b);
  return last4;
}

char output_filter::raw_at(uint64_t at) const {
  return at < piece_at_ ? held_[at - held_from_] : piece_[at - piece_at_];
}

uint64_t output_filter::from_of(uint64_t k) const {
  return k >= plain_count_ ? plain_raw_ + (k - plain_count_) : from_[k & 15];
}

unsigned char output_filter::byte_of(uint64_t k) const {
  return k >= plain_count_ ? as_read(raw_at(from_of(k))) : bytes_[k & 15];
}

void output_filter::push(unsigned char c, uint64_t from, uint64_t to) {
  // The ring takes the plain bytes of the window before this one, which the text no longer
  // tells once it holds an escape.
  for (uint64_t k = std::max(plain_count_, count_ < kWindow ? 0 : count_ - kWindow); k < count_;
       ++k) {
    bytes_[k & 15] = byte_of(k);
    from_[k & 15] = from_of(k);
  }
  bytes_[count_ & 15] = c;
  from_[count_ & 15] = from;
  ++count_;
  plain_count_ = count_;
  plain_raw_ = to;
  const uint64_t k = count_ - 1;
  if (k < next_look_) return;
  const registry &known = secrets();
  if (!known.has_tiny() && !suffix_bit(known.suffix_words(), last_bytes(k))) {
    next_look_ = k + known.skip();
    return;
  }
  next_look_ = k + 1;
  look_up(to);
}

void output_filter::look_up(uint64_t to) {
  const registry &known = secrets();
  // The window as two words, the oldest byte highest in hi.
  uint64_t hi = 0, lo = 0;
  for (uint64_t k = count_ < kWindow ? 0 : count_ - kWindow; k < count_; ++k) {
    hi = (hi << 8) | (lo >> 56);
    lo = (lo << 8) | byte_of(k);
  }
  bool found = false;
  if (known.has_long() && count_ >= kWindow && known.long_hit(hi, lo)) {
    add_span(from_of(count_ - kWindow), to);
    found = true;
  }
  if (known.has_short()) {
    // A short credential is blanked where it first occurs, then again after that occurrence
    // only: "abab" in "ababab" once.
    if (short_ends_.size() < known.short_count()) short_ends_.resize(known.short_count(), 0);
    known.short_hits(hi, lo, count_, [&](std::size_t k, std::size_t len) {
      if (count_ - len < short_ends_[k]) return;
      short_ends_[k] = count_;
      add_span(from_of(count_ - len), to);
      found = true;
    });
  }
  if (known.has_tiny()) {
    // A match whose next byte has come: kept where that byte ends a word.
    found = end_tiny(false) || found;
    known.tiny_hits(lo, count_, [&](std::size_t, std::size_t len) {
      if (count_ > len && token_byte(byte_of(count_ - len - 1))) return;
      tiny_open_.push_back({from_of(count_ - len), to, count_});
    });
  }
  if (found) settle(false);
}

bool output_filter::end_tiny(bool final) {
  bool kept = false;
  std::size_t left = 0;
  for (const tiny_match &m : tiny_open_) {
    if (!final && m.count >= count_) {
      tiny_open_[left++] = m;
    } else if (final || !token_byte(byte_of(m.count))) {
      add_span(m.begin, m.end);
      kept = true;
    }
  }
  tiny_open_.resize(left);
  return kept;
}

void output_filter::add_span(uint64_t begin, uint64_t end) {
  // Spans that overlap join; spans that only touch stay apart.
  auto first = open_.begin();
  while (first != open_.end() && first->end <= begin) ++first;
  auto last = first;
  while (last != open_.end() && last->begin < end) {
    begin = std::min(begin, last->begin);
    end = std::max(end, last->end);
    ++last;
  }
  first = open_.erase(first, last);
  open_.insert(first, span{begin, end});
}

void output_filter::settle(bool final) {
  // A span found later begins no earlier than the window's oldest byte but one: what lies
  // before that is told.
  uint64_t safe = decoded_to_;
  if (!final) safe = count_ >= kWindow - 1 ? from_of(count_ - (kWindow - 1)) : 0;
  while (!open_.empty() && open_.front().end <= safe) {
    emit_raw(emitted_, open_.front().begin);
    emit(kBlank);
    emitted_ = open_.front().end;
    open_.erase(open_.begin());
  }
  uint64_t told = open_.empty() ? safe : std::min(safe, open_.front().begin);
  if (told > emitted_) {
    emit_raw(emitted_, told);
    emitted_ = told;
  }
}

void output_filter::emit_raw(uint64_t begin, uint64_t end) {
  if (begin >= end) return;
  if (begin < piece_at_) {
    const uint64_t stop = std::min(end, piece_at_);
    emit(std::string_view(held_).substr(begin - held_from_, stop - begin));
    begin = stop;
  }
  if (begin < end) emit(piece_.substr(begin - piece_at_, end - begin));
}

void output_filter::emit(std::string_view redacted) {
  if (form_ == form::none) {
    out_->append(redacted);
    return;
  }
  printable_feed(redacted, false);
}

void output_filter::printable_feed(std::string_view text, bool final) {
  if (form_ == form::none) return;
  const bool json = form_ == form::json;
  if (!kFilterOn) {
    out_->append(text);
    return;
  }
  // A character cut by the end of the last piece, with this piece's first bytes.
  while (!stash_.empty()) {
    const std::string_view head = text.substr(0, 3);
    std::string joined = stash_;
    joined.append(head);
    const std::size_t took =
        printable_append(joined, json, final && head.size() == text.size(), *out_);
    if (took == 0) {
      stash_ = joined;
      return;
    }
    if (took >= stash_.size()) {
      text.remove_prefix(took - stash_.size());
      stash_.clear();
    } else {
      stash_.erase(0, took);
    }
  }
  const std::size_t took = printable_append(text, json, final, *out_);
  stash_.assign(text.substr(took));
}

namespace {

// A whole text through the filter.
std::string filter_whole(std::string_view text, output_filter::form form) {
  std::string out;
  output_filter f(form);
  f.feed(text, out);
  f.finish(out);
  return out;
}

}  // namespace

std::string redact(std::string_view text) {
  return filter_whole(text, output_filter::form::none);
}

std::string show(std::string_view text) { return filter_whole(text, output_filter::form::text); }

std::string show_json(std::string_view json) {
  return filter_whole(json, output_filter::form::json);
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += show(text);
  out += '\'';
  return out;
}

std::string or_dash(std::string_view text) { return text.empty() ? "-" : show(text); }

}  // namespace kvdbx_cli
