// Runs the `kvdbx` program as a child process, with a chosen environment, and collects its exit
// status, standard output and standard error. Shared by the tests on fixtures and demo data and
// the tests against the local HTTPS service.
#ifndef KVDBX_TESTS_CLI_RUNNER_H
#define KVDBX_TESTS_CLI_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace kvdbx_cli_test {

struct result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file; one that it makes has mode 0600, as a user's settings file has (kvdbx warns
// about one that others can read).
inline void spill(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::size_t done = 0; fd >= 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
}

class scratch_dir {
 public:
  scratch_dir() {
    static std::atomic<int> counter{0};
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    path_ = base + "kvdbx_cli_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    mkdir(path_.c_str(), 0700);
  }
  ~scratch_dir() {
    for (const auto &f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  std::string file(const std::string &name, const std::string &text) {
    std::string p = path_ + "/" + name;
    spill(p, text);
    files_.push_back(p);
    return p;
  }
  const std::string &path() const { return path_; }
  std::string name(const std::string &name) {
    std::string p = path_ + "/" + name;
    files_.push_back(p);
    return p;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// A child that runs; finish() waits for it and collects what it wrote.
class child {
 public:
  // Starts the program with args. The child sees this process's environment without any KVDBX_
  // variable, plus env; its standard input is stdin_text, or with open_stdin a pipe that
  // write_stdin() feeds; it runs in cwd ("" for this process's working directory). Its
  // XDG_CONFIG_HOME is an empty place of its own unless env gives one, so that no settings file
  // of the machine's user is read.
  child(const std::vector<std::string> &args, const env_list &env = {},
        const std::string &stdin_text = "", bool open_stdin = false, const std::string &cwd = "")
      : dir_(std::make_unique<scratch_dir>()) {
    const std::string in_path = dir_->file("stdin", stdin_text);
    out_path_ = dir_->name("stdout");
    err_path_ = dir_->name("stderr");

    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "KVDBX_", 6) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
        env_strings.emplace_back(*e);
    }
    bool config_given = false;
    for (const auto &[k, v] : env) {
      env_strings.push_back(k + "=" + v);
      config_given = config_given || k == "XDG_CONFIG_HOME";
    }
    if (!config_given) env_strings.push_back("XDG_CONFIG_HOME=" + dir_->path() + "/no-config");
    std::vector<char *> envp;
    for (auto &s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{KVDBX_CLI_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in_pipe[2] = {-1, -1};
    if (open_stdin && pipe(in_pipe) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
      posix_spawn_file_actions_addclose(&actions, in_pipe[0]);
      posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (in_pipe[0] >= 0) {
      close(in_pipe[0]);
      stdin_fd_ = in_pipe[1];
    }
    if (rc != 0) {
      pid_ = 0;
      spawn_error_ = std::string("spawn failed: ") + std::strerror(rc);
    }
  }
  child(const child &) = delete;
  child &operator=(const child &) = delete;
  ~child() {
    if (pid_ > 0) finish();
  }

  pid_t pid() const { return pid_; }
  std::string err_so_far() const { return slurp(err_path_); }
  // Feeds the child's standard input (with open_stdin); close_stdin() ends it.
  void write_stdin(const std::string &text) {
    if (stdin_fd_ >= 0 && write(stdin_fd_, text.data(), text.size()) < 0) close_stdin();
  }
  void close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
  }
  std::string out_so_far() const { return slurp(out_path_); }
  // Whether the child has ended (finish() then collects it without waiting).
  bool exited() {
    if (pid_ > 0 && !ended_ && waitpid(pid_, &wstatus_, WNOHANG) == pid_) ended_ = true;
    return pid_ <= 0 || ended_;
  }

  result finish() {
    result r;
    if (pid_ <= 0) {
      r.err = spawn_error_;
      return r;
    }
    close_stdin();
    int wstatus = wstatus_;
    while (!ended_ && waitpid(pid_, &wstatus, 0) < 0) {
    }
    pid_ = 0;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path_);
    r.err = slurp(err_path_);
    return r;
  }

 private:
  std::unique_ptr<scratch_dir> dir_;
  std::string out_path_;
  std::string err_path_;
  std::string spawn_error_;
  pid_t pid_ = 0;
  bool ended_ = false;
  int wstatus_ = 0;
  int stdin_fd_ = -1;
};

// Polls `ready` until it holds (true) or `limit` passes (false). The limit bounds a run gone
// wrong, not the speed of a loaded machine: the events waited for come within milliseconds.
inline bool wait_until(const std::function<bool()> &ready,
                       std::chrono::seconds limit = std::chrono::seconds(25)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The lock that kvdbx takes to write the settings file at `settings` (a path that is no link):
// an exclusive flock on ".NAME.lock" in its folder. The test holds it, as another kvdbx run
// would, until release() or the end of the scope.
class settings_lock_holder {
 public:
  explicit settings_lock_holder(const std::string &settings) {
    const std::size_t slash = settings.rfind('/');
    path_ = settings.substr(0, slash + 1) + "." + settings.substr(slash + 1) + ".lock";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
  }
  settings_lock_holder(const settings_lock_holder &) = delete;
  settings_lock_holder &operator=(const settings_lock_holder &) = delete;
  ~settings_lock_holder() { release(); }
  bool held() const { return held_; }
  const std::string &path() const { return path_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

// What kvdbx says on standard error while it waits for that lock.
inline const char kWaitingForTheLock[] = "waiting for the lock '";

// Runs the program to its end.
inline result run(const std::vector<std::string> &args, const env_list &env = {},
                  const std::string &stdin_text = "", const std::string &cwd = "") {
  return child(args, env, stdin_text, false, cwd).finish();
}

}  // namespace kvdbx_cli_test

#endif  // KVDBX_TESTS_CLI_RUNNER_H
