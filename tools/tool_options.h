// The command line of the command-line host: the record of what it asks for, the table of
// options (each with its help text and its setter), and the parser that checks it against the
// commands.
#ifndef KVDBX_TOOLS_TOOL_OPTIONS_H
#define KVDBX_TOOLS_TOOL_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvdbx_cli {

struct options {
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
  bool json = false;
  bool recursive = false;
  bool long_format = false;
  bool one_per_line = false;  // ls -1
  bool human = false;
  bool demo = false;
  bool parents = false;     // mkdir -p
  bool overwrite = false;   // put
  bool autorename = false;  // put
  std::size_t chunk_size = 8u << 20;  // put: the most bytes in one request
  int transfers = 4;                  // put -R, get -R: files at a time
  bool resume = false;  // get --continue
  // The space the run's requests address: the team's (--team), a namespace (--namespace ID),
  // or paths inside a shared link (--link URL, its password from --link-password or
  // KVDBX_LINK_PASSWORD); the home folder when none is given.
  bool team = false;
  std::optional<std::string> namespace_id;
  std::optional<std::string> link;
  std::optional<std::string> link_password;
  // kvdbx shared: the kinds asked for; neither means both.
  bool shared_files = false;
  bool shared_folders = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> fixtures_file;
  std::optional<std::string> ca_file;
  std::optional<std::string> output;
  std::optional<std::string> app_key;
  long timeout_ms = 0;  // 0: the transport's default
  long stall_ms = 0;    // 0: --timeout's, else the download's default
  uint32_t search_categories = 0;  // search --type: KVDBX_SEARCH_* flags, 0 for any
  int max_matches = 0;             // search --max: 0 for every match
  std::optional<std::string> thumb_size;    // thumb --size: the service's name ("w256h256")
  std::optional<std::string> thumb_format;  // thumb --format: jpeg, png or webp
  int retries = 5;
  double max_wait_s = 60.0;
};

// Each option's value goes through its setter, which gives an error message or "".
using option_setter = std::string (*)(options &, const std::string &value);

struct option_info {
  const char *name;     // "--json"
  const char *alias;    // a one-letter form, or null
  const char *value;    // the value's name in the help, or null for a flag
  const char *command;  // the commands the option belongs to, separated by spaces ("ls stat"),
                        // or null for every command
  const char *help;     // its text in the help (the help writer wraps it)
  option_setter set;
};

std::span<const option_info> option_table();

// Whether the option may be given to the command.
bool option_belongs_to(const option_info &opt, std::string_view command);
// The commands the option belongs to as the help and the usage errors name them: "ls, stat".
std::string option_commands(const option_info &opt);

// A size in bytes, written as digits with an optional unit (B, KiB, MiB, GiB; K, M, G as the
// same); false when the text is none or does not fit.
bool parse_size(const std::string &text, std::size_t &out);

// A number in [low, high]; false when the text is none.
bool parse_number(const std::string &text, double low, double high, double &out);

// Parses argv into opts. Gives -1 when the command line is good (or asks for help or the
// version), else the exit status after reporting the usage error.
int parse_command_line(int argc, char **argv, options &opts);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_OPTIONS_H
