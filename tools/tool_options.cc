// The options and their parser; see tool_options.h.
#include "tool_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_report.h"

namespace kvdbx_cli {

// Lets strtod do the conversion and then checks that it used up the whole text, so exponents
// ("1e1" is 10) and leading white space pass, while trailing characters do not. Range limits are
// inclusive at both ends.
bool parse_number(const std::string &text, double low, double high, double &out) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but leaves it alone on success, so an older value would
  // otherwise be taken for a failure.
  errno = 0;
  char *end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // end still at the start means that no number was found ("abc"); a character left at end means
  // that something follows it ("10s").
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // Written as a negated conjunction so that "nan" is refused too: comparisons with NaN are false,
  // and value < low || value > high would let it through.
  if (!(value >= low && value <= high)) return false;
  // Written only once all checks have passed, so a caller's default survives a refused text.
  out = value;
  return true;
}

namespace {

// Follows the setters' convention: an empty result accepts the value, any other text is the usage
// error to report.
std::string need_file(const std::string &name, const std::string &value) {
  return value.empty() ? "option '" + name + "' needs a file name" : "";
}

// A number of seconds of at least a millisecond, as milliseconds.
std::string set_milliseconds(const char *name, const std::string &value, long &out) {
  double s = 0;
  if (!parse_number(value, 0.001, 86400.0, s))
    return "option '" + std::string(name) + "' needs a number of seconds, not '" + value + "'";
  // Adding 0.5 rounds to the nearest millisecond: 1.0006 becomes 1001.1 and is cut to 1001. The
  // lower limit of 0.001 gives at least 1, which keeps 0 free to mean "not set" in timeout_ms and
  // stall_ms.
  out = static_cast<long>(s * 1000.0 + 0.5);
  return "";
}

// The names of the search categories that --type takes, and their flags.
struct category_name {
  std::string_view name;
  uint32_t flag;
};
// Names are matched exactly, in lower case. The error text in set_categories and the help of
// --type repeat this list, so a new row needs both of them changed as well.
constexpr category_name kCategoryNames[] = {
    {"image", KVDBX_SEARCH_IMAGE},
    {"document", KVDBX_SEARCH_DOCUMENT},
    {"pdf", KVDBX_SEARCH_PDF},
    {"spreadsheet", KVDBX_SEARCH_SPREADSHEET},
    {"presentation", KVDBX_SEARCH_PRESENTATION},
    {"audio", KVDBX_SEARCH_AUDIO},
    {"video", KVDBX_SEARCH_VIDEO},
    {"folder", KVDBX_SEARCH_FOLDER},
    {"paper", KVDBX_SEARCH_PAPER},
    {"others", KVDBX_SEARCH_OTHERS},
};

// --type: names of categories separated by commas.
std::string set_categories(options &o, const std::string &value) {
  // Cuts one name off the front per round. "image,pdf" gives "image", then "pdf" with no comma
  // left, which ends the loop. An empty value or a trailing comma produces an empty name, which
  // matches no row and is refused.
  std::string_view rest = value;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, find gives npos and substr then takes all that is left, so the last name
    // needs no case of its own.
    const std::string_view name = rest.substr(0, comma);
    const category_name *found = nullptr;
    for (const category_name &c : kCategoryNames)
      if (c.name == name) found = &c;
    if (!found)
      return "option '--type' takes image, document, pdf, spreadsheet, presentation, audio, "
             "video, folder, paper or others (separated by commas), not '" +
             std::string(name) + "'";
    // Flags are combined with OR, so a repeated name changes nothing and a second --type adds to
    // the first instead of replacing it.
    o.search_categories |= found->flag;
    if (comma == std::string_view::npos) return "";
    rest.remove_prefix(comma + 1);
  }
}

// --size: one of the service's sizes, as it names them ("w256h256") or as WIDTHxHEIGHT.
std::string set_thumb_size(options &o, const std::string &value) {
  // The list of accepted sizes. The usage error below and the help of --size spell them out again
  // and have to stay in step with it.
  static constexpr std::string_view kSizes[] = {"w32h32",   "w64h64",   "w128h128",
                                                "w256h256", "w480h320", "w640h480",
                                                "w960h640", "w1024h768", "w2048h1536"};
  const std::string_view v = value;
  for (std::string_view s : kSizes) {
    // "w256h256" is also "256x256".
    const std::size_t h = s.find('h');
    // For "w256h256" h is 4, so the width is the 3 characters from index 1 and the height what
    // follows index 4: "256" and "256".
    const std::string_view width = s.substr(1, h - 1), height = s.substr(h + 1);
    // The length is compared first because the rest depends on it: once it matches,
    // v[width.size()] is inside the text and the last substr cannot throw. "256x256" has 3 + 1 + 3
    // characters.
    const bool as_pixels = v.size() == width.size() + 1 + height.size() &&
                           v.substr(0, width.size()) == width && v[width.size()] == 'x' &&
                           v.substr(width.size() + 1) == height;
    if (v == s || as_pixels) {
      // Stores the table's spelling whichever form was typed, so "256x256" reaches the rest of the
      // program as "w256h256".
      o.thumb_size = std::string(s);
      return "";
    }
  }
  return "option '--size' takes 32x32, 64x64, 128x128, 256x256, 480x320, 640x480, 960x640, "
         "1024x768 or 2048x1536 (or w256h256 and the like), not '" +
         value + "'";
}

// One row for each option, its fields in the order of option_info. The parser runs the setters in
// command-line order, perhaps before it has seen the command, so a setter can judge its own value
// only; which command an option suits and which options conflict is checked after the loop in
// parse_command_line.
constexpr option_info kOptions[] = {
    {"--settings", nullptr, "FILE", nullptr,
     "take the credentials from a settings document, a JSON object with \"access_token\" "
     "(required), \"refresh_token\" and \"app_key\" (\"Path\" and \"ID\" are accepted, "
     "and not used), instead of the environment or the file of kvdbx login; - reads standard "
     "input; login writes this file",
     [](options &o, const std::string &v) {
       // The value is stored before it is checked; this does no harm to the run because a
       // non-empty message makes the parser stop with a usage error.
       o.settings_file = v;
       return need_file("--settings", v);
     }},
    {"--fixtures", nullptr, "FILE", nullptr,
     "answer the requests from a fixture document instead of the service: a JSON array of "
     "objects with \"match\", \"status\", \"body\" and an optional \"body_match\"",
     [](options &o, const std::string &v) {
       o.fixtures_file = v;
       return need_file("--fixtures", v);
     }},
    {"--demo", nullptr, nullptr, nullptr,
     "answer from the built-in demo data, even when credentials are set",
     [](options &o, const std::string &) {
       o.demo = true;
       // The result is spelled std::string() and not "" because the lambda has to convert to
       // option_setter, and its deduced return type must match for that.
       return std::string();
     }},
    {"--ca-file", nullptr, "FILE", nullptr,
     "trust the CA certificates of this PEM file instead of the system's",
     [](options &o, const std::string &v) {
       o.ca_file = v;
       return need_file("--ca-file", v);
     }},
    {"--timeout", nullptr, "SECONDS", nullptr,
     "give up on one request after this long (default 60); the connection of a download too",
     [](options &o, const std::string &v) { return set_milliseconds("--timeout", v, o.timeout_ms); }},
    {"--stall", nullptr, "SECONDS", nullptr,
     "fail a download from a temporary link (--fixtures, --demo) when no byte arrives for "
     "this long (default: --timeout's, else 60); a download from the service fails when none "
     "arrives for --timeout; a download that keeps receiving has no time limit",
     [](options &o, const std::string &v) { return set_milliseconds("--stall", v, o.stall_ms); }},
    {"--retries", nullptr, "N", nullptr,
     "send a request that failed for a rate limit, a server error or a failed exchange again, "
     "up to N times (default 5; 0 turns retrying off)",
     [](options &o, const std::string &v) {
       double n = 0;
       // The number is read as a double, so a fraction has to be refused separately: "2.5" differs
       // from its floor, while "3.0" and "1e1" count as whole.
       if (!parse_number(v, 0, 100, n) || n != std::floor(n))
         return "option '--retries' needs a whole number of 0 to 100, not '" + v + "'";
       o.retries = static_cast<int>(n);
       return std::string();
     }},
    {"--max-wait", nullptr, "SECONDS", nullptr,
     "wait at most this long before one retry (default 60): longer back-off waits are cut "
     "to it, and a rate limit that asks for longer is not retried",
     [](options &o, const std::string &v) {
       // parse_number writes straight into the option, which keeps its default of 60 when the text
       // is refused. Zero is allowed here, unlike in the options that go through set_milliseconds.
       if (!parse_number(v, 0, 86400.0, o.max_wait_s))
         return "option '--max-wait' needs a number of seconds, not '" + v + "'";
       return std::string();
     }},
    {"--team", nullptr, nullptr, nullptr,
     "address the team's space instead of the home folder (after one account request); an "
     "account without one exits with 8",
     [](options &o, const std::string &) {
       o.team = true;
       return std::string();
     }},
    {"--namespace", nullptr, "ID", nullptr,
     "address the namespace of this id (a team folder's, say) instead of the home folder",
     [](options &o, const std::string &v) {
       o.namespace_id = v;
       return v.empty() ? std::string("option '--namespace' needs an id") : std::string();
     }},
    {"--link", nullptr, "URL", "ls stat get",
     "address paths inside a shared link (/ its root: the linked folder or file), given as "
     "www.dropbox.com/s/..., /sh/..., /scl/fi/... or /scl/fo/... with its query",
     [](options &o, const std::string &v) {
       o.link = v;
       return v.empty() ? std::string("option '--link' needs a URL") : std::string();
     }},
    {"--link-password", nullptr, "PASSWORD", "ls stat get",
     "the shared link's password (default: KVDBX_LINK_PASSWORD); never printed",
     [](options &o, const std::string &v) {
       // An empty password is accepted and still counts as given, because the optional then holds
       // a value; the check for a missing --link sees it too.
       o.link_password = v;
       return std::string();
     }},
    {"--files", nullptr, nullptr, "shared", "only the files that others shared",
     [](options &o, const std::string &) {
       o.shared_files = true;
       return std::string();
     }},
    {"--folders", nullptr, nullptr, "shared", "only the folders that others shared",
     [](options &o, const std::string &) {
       o.shared_folders = true;
       return std::string();
     }},
    {"--type", nullptr, "TYPES", "search",
     "only matches of these categories, separated by commas: image, document, pdf, "
     "spreadsheet, presentation, audio, video, folder, paper, others",
     set_categories},
    {"--max", nullptr, "N", "search", "print at most N matches (1 to 10000; default: every one)",
     [](options &o, const std::string &v) {
       double n = 0;
       // The lower limit is 1 because max_matches uses 0 for "every match".
       if (!parse_number(v, 1, 10000, n) || n != std::floor(n))
         return "option '--max' needs a whole number of 1 to 10000, not '" + v + "'";
       o.max_matches = static_cast<int>(n);
       return std::string();
     }},
    {"--size", nullptr, "SIZE", "thumb",
     "the thumbnails' size, at most WIDTHxHEIGHT pixels: 32x32, 64x64 (default), 128x128, "
     "256x256, 480x320, 640x480, 960x640, 1024x768 or 2048x1536 (w256h256 is 256x256)",
     set_thumb_size},
    {"--format", nullptr, "FORMAT", "thumb", "the thumbnails' format: jpeg (default), png or webp",
     [](options &o, const std::string &v) {
       // Compared exactly, so "JPEG" and "jpg" are refused.
       if (v != "jpeg" && v != "png" && v != "webp")
         return "option '--format' takes jpeg, png or webp, not '" + v + "'";
       o.thumb_format = v;
       return std::string();
     }},
    {"--json", nullptr, nullptr, "ls stat search shared",
     "print JSON instead of the table: the items document, or with -l one object a line with "
     "every field of each entry",
     [](options &o, const std::string &) {
       o.json = true;
       return std::string();
     }},
    {"--recursive", "-R", nullptr, "ls watch put get", "the whole tree below the folder",
     [](options &o, const std::string &) {
       o.recursive = true;
       return std::string();
     }},
    {"--long", "-l", nullptr, "ls search",
     "add the MODIFIED column (the file's time, in local time)",
     [](options &o, const std::string &) {
       o.long_format = true;
       return std::string();
     }},
    {"-1", nullptr, nullptr, "ls",
     "print one name a line and nothing else (with -R the path below the folder), for "
     "scripts; a control character in a name shows as ?",
     [](options &o, const std::string &) {
       o.one_per_line = true;
       return std::string();
     }},
    {"--human-readable", "-h", nullptr, "ls",
     "show sizes as 1.2 KiB, 3.0 GiB; with any other command, or none, and in 'kvdbx ls -h' "
     "with nothing else, -h shows the help",
     [](options &o, const std::string &) {
       // Set by both -h and --human-readable, which share this row. Whether it means readable
       // sizes or a request for help depends on the command and is settled after the loop in
       // parse_command_line.
       o.human = true;
       return std::string();
     }},
    {"--output", "-o", "FILE", "get thumb",
     "get: write the downloaded content to FILE (-, /dev/stdout or /dev/fd/1 for standard "
     "output), replacing it, instead of a new file named after PATH; get -R: into the folder "
     "FILE instead of a new one named after PATH; thumb: write the "
     "thumbnails into the folder FILE instead of the current one",
     [](options &o, const std::string &v) {
       o.output = v;
       return need_file("--output", v);
     }},
    {"-r", nullptr, nullptr, "rm", "delete a folder with everything in it",
     [](options &o, const std::string &) {
       // Sets the same field as --recursive. The two are separate rows so that rm takes only -r,
       // and the commands of --recursive only -R.
       o.recursive = true;
       return std::string();
     }},
    {"--parents", "-p", nullptr, "mkdir", "no error when the folder exists",
     [](options &o, const std::string &) {
       o.parents = true;
       return std::string();
     }},
    {"--overwrite", nullptr, nullptr, "put", "replace a remote file of the same name",
     [](options &o, const std::string &) {
       o.overwrite = true;
       return std::string();
     }},
    {"--autorename", nullptr, nullptr, "put",
     "when a remote file of the same name exists, let the service pick a free name beside it",
     [](options &o, const std::string &) {
       o.autorename = true;
       return std::string();
     }},
    {"--chunk-size", nullptr, "SIZE", "put",
     "the most bytes sent in one request (default 8MiB; a multiple of 4MiB, at most 150MiB; "
     "bytes, or with a unit: 4MiB, 32MiB); a larger file goes in an upload session",
     [](options &o, const std::string &v) {
       std::size_t size = 0;
       constexpr std::size_t piece = 4u << 20;
       // Zero needs its own test because it is a multiple of everything. 8MiB is 8388608, twice
       // the piece, and passes; 6MiB leaves a remainder. As 150MiB is itself no multiple of 4MiB,
       // the largest value accepted is 148MiB.
       if (!parse_size(v, size) || size == 0 || size % piece != 0 || size > 150 * (1u << 20))
         return std::string("option '--chunk-size' needs a multiple of 4MiB up to 150MiB");
       o.chunk_size = size;
       return std::string();
     }},
    {"--transfers", nullptr, "N", "put get",
     "with -R, upload or download N files at a time, each on a connection of its own (default 4, 1 to 64)",
     [](options &o, const std::string &v) {
       double n = 0;
       // Same whole-number test as for --retries; the limits of 1 to 64 make the cast below exact.
       if (!parse_number(v, 1, 64, n) || n != std::floor(n))
         return "option '--transfers' needs a whole number of 1 to 64, not '" + v + "'";
       o.transfers = static_cast<int>(n);
       return std::string();
     }},
    {"--continue", "-c", nullptr, "get",
     "resume the file's partial download, NAME.kvdbx-part, from its length when the file is "
     "still the one it began (its rev), else start over",
     [](options &o, const std::string &) {
       o.resume = true;
       return std::string();
     }},
    {"--app-key", nullptr, "KEY", "login",
     "the app key of the app made for kvdbx (default: KVDBX_APP_KEY)",
     [](options &o, const std::string &v) {
       o.app_key = v;
       return v.empty() ? std::string("option '--app-key' needs a key") : std::string();
     }},
    {"--help", nullptr, nullptr, nullptr, "show help and exit",
     [](options &o, const std::string &) {
       o.help = true;
       return std::string();
     }},
    {"--version", nullptr, nullptr, nullptr, "show the library's version and exit",
     [](options &o, const std::string &) {
       o.version = true;
       return std::string();
     }},
};

// Looks for an exact match of the name or the alias, dashes included. "-h" finds the
// --human-readable row, since --help has no alias. The pointer refers to the static table, so the
// parser can keep it.
const option_info *find_option(std::string_view name) {
  for (const auto &o : kOptions) {
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  }
  return nullptr;
}

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run.
std::span<const option_info> option_table() { return kOptions; }

// Reads the leading digits, then takes everything after them as the unit. "8MiB" gives n = 8 and a
// shift of 20, so 8388608. out is left alone when the text is refused.
bool parse_size(const std::string &text, std::size_t &out) {
  std::size_t at = 0;
  unsigned long long n = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    n = n * 10 + static_cast<unsigned>(text[at] - '0');
    // Tested after each digit, so an overlong number is refused before n could wrap while digits
    // are being added.
    if (n > (1ull << 40)) return false;
  }
  // Text that does not start with a digit is refused here: an empty one, a bare "MiB", or "-4".
  if (at == 0) return false;
  const std::string unit = text.substr(at);
  struct unit_row {
    const char *name;
    unsigned shift;
  };
  // The empty unit stands for plain bytes. Units are matched exactly, so "kib", "KB" and "8 MiB"
  // with a space find no row; K, M and G are powers of 1024 like their longer forms.
  constexpr unit_row units[] = {{"", 0},    {"B", 0},    {"KiB", 10}, {"K", 10},
                                {"MiB", 20}, {"M", 20}, {"GiB", 30}, {"G", 30}};
  for (const unit_row &u : units) {
    if (unit != u.name) continue;
    out = static_cast<std::size_t>(n << u.shift);
    return true;
  }
  return false;
}

// Walks through the space-separated list and compares whole words, so "ls stat" matches "stat" but
// not "sta". A null list fits every command.
bool option_belongs_to(const option_info &opt, std::string_view command) {
  if (!opt.command) return true;
  std::string_view list = opt.command;
  while (!list.empty()) {
    std::size_t space = list.find(' ');
    if (list.substr(0, space) == command) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Turns "ls stat get" into "ls, stat, get"; an option for every command gives an empty text.
std::string option_commands(const option_info &opt) {
  std::string out = opt.command ? opt.command : "";
  // The search resumes two characters on, past the inserted ", "; from one character on it would
  // find the new space and replace it again without end.
  for (std::size_t at = out.find(' '); at != std::string::npos; at = out.find(' ', at + 2))
    out.replace(at, 1, ", ");
  return out;
}

// Works in two stages. The loop sorts arguments into positionals and options and runs each setter;
// after it come the decision about help, the command lookup and the checks that need the whole
// command line. The first error ends the parse, and opts may by then be partly filled.
int parse_command_line(int argc, char **argv, options &opts) {
  std::vector<std::string> positional;
  // Remembers the options seen, because the command may come after them and their fit can be
  // checked only when it is known.
  std::vector<const option_info *> given;
  bool short_h = false;  // -h itself, not --human-readable
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is too short to be an option and counts as a positional argument, as does an
    // empty one. After "--" everything does, so a path may begin with a dash.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only long options take "=value"; "-o=x" is looked up whole and is unknown. The split is at
    // the first '=', so later ones stay in the value.
    if (std::size_t eq = arg.find('='); eq != std::string::npos && arg.compare(0, 2, "--") == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const option_info *opt = find_option(name);
    if (opt == nullptr) return usage_error("unknown option '" + name + "'");
    // This tests whether a value was given, not whether it has text, so "--json=" is refused like
    // "--json=1".
    if (!opt->value && value) return usage_error("option '" + name + "' takes no value");
    if (opt->value && !value) {
      if (i + 1 >= argc) return usage_error("option '" + name + "' needs a value");
      // The next argument becomes the value whatever it looks like: "-o -" works, and "--output
      // --json" names a file "--json". "--output=" does not come here; its empty value goes to the
      // setter, which reports it.
      value = argv[++i];
    }
    if (std::string why = opt->set(opts, value.value_or("")); !why.empty()) return usage_error(why);
    given.push_back(opt);
    if (name == "-h") short_h = true;
  }

  // The first positional argument is the command even when options precede it, as in "--json ls
  // /a"; the others are its arguments.
  if (!positional.empty()) {
    opts.command = positional.front();
    opts.args.assign(positional.begin() + 1, positional.end());
  }
  // -h is help everywhere but in ls, as it is for most tools; `kvdbx ls -h` with nothing else
  // asks for help too, as it does in most tools.
  const bool lone_ls_h = opts.command == "ls" && short_h && argc == 3;
  // Outside ls the human flag turns into a request for help, whichever of its two spellings set
  // it. --version takes precedence and stops this.
  if (opts.human && (opts.command != "ls" || lone_ls_h) && !opts.version) {
    opts.help = true;
    opts.human = false;
    std::erase(given, find_option("-h"));
  }
  // Returns before the command is looked up, so help and version work with no command or an
  // unknown one. Errors from the option loop have already been reported by then.
  if (opts.help || opts.version) return -1;
  // "help" is accepted before the lookup, so its arguments are neither counted nor checked.
  if (opts.command == "help") return -1;
  if (opts.command.empty()) return usage_error("no command given");
  const command_info *cmd = find_command(opts.command);
  if (cmd == nullptr) return usage_error("unknown command '" + opts.command + "'");
  if (opts.args.size() < cmd->min_args) {
    return usage_error(std::string(cmd->name) + " needs a " + cmd->first_arg);
  }
  if (opts.args.size() > cmd->max_args) {
    // Indexes start at 0, so args[max_args] is the first argument too many; the test above
    // guarantees that it exists.
    return usage_error("too many arguments for " + std::string(cmd->name) + ": '" +
                       opts.args[cmd->max_args] + "'");
  }
  for (const auto &arg : opts.args) {
    // The service takes paths as UTF-8 only; say so here rather than fail in the request.
    if (!valid_utf8(arg)) return usage_error("PATH is not valid UTF-8");
  }
  for (const option_info *opt : given) {
    if (!option_belongs_to(*opt, opts.command)) {
      // Names the short form where there is one, whichever the user typed: --long is reported as
      // "-l".
      return usage_error("option '" + std::string(opt->alias ? opt->alias : opt->name) +
                         "' belongs to " + option_commands(*opt) + ", not to " + opts.command);
    }
  }
  if (opts.demo && opts.fixtures_file) {
    return usage_error("options '--demo' and '--fixtures' exclude each other");
  }
  if (opts.team && opts.namespace_id) {
    return usage_error("options '--team' and '--namespace' exclude each other");
  }
  if (opts.one_per_line && (opts.json || opts.long_format)) {
    // When both --json and -l were given with -1, the message names --json.
    return usage_error(std::string("options '-1' and '") + (opts.json ? "--json" : "-l") +
                       "' exclude each other");
  }
  // Looks at the command-line option alone; a password that comes from KVDBX_LINK_PASSWORD does
  // not require --link here.
  if (opts.link_password && !opts.link) {
    return usage_error("option '--link-password' needs '--link'");
  }
  // The same -1 as for help and version, so the caller has to look at opts to tell a command to
  // run from those requests.
  return -1;
}

}  // namespace kvdbx_cli
