#pragma once
// Runs the built sorvel-cli as a user would, with its output captured, optionally on a
// terminal, interrupted by a signal at a given moment, and killed if it hangs.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"

extern char** environ;

namespace sorvel::test {

using Path = std::filesystem::path;

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it had to be killed
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the child's peak resident memory
};

struct RunOptions {
  std::optional<std::chrono::milliseconds> interrupt_after;  // send `signal` then
  std::function<bool()> interrupt_when;                      // or once this turns true (polled every 1 ms)
  int signal = SIGINT;
  bool stderr_on_terminal = false;  // stderr is a pseudo-terminal
  std::chrono::seconds timeout{60};
  std::vector<std::string> env;  // NAME=VALUE entries set for the child, over the test's own
};

inline std::string slurp(const Path& p) {
  const Bytes b = test::read_file(p);
  return std::string(b.begin(), b.end());
}

// Starts sorvel-cli with `args` and the file actions given; its pid, or -1.
inline pid_t spawn_cli(const std::vector<std::string>& args, const posix_spawn_file_actions_t* fa,
                       char* const* envp = environ) {
  std::vector<std::string> argv_s = {SORVEL_CLI};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, SORVEL_CLI, fa, nullptr, argv.data(), envp) == 0 ? pid : -1;
}

inline RunResult run_cli(const std::vector<std::string>& args, const RunOptions& opt = {}) {
  test::TempDir io;
  const std::string out_path = (io / "stdout").string();
  const std::string err_path = (io / "stderr").string();
  int master = -1;
  int slave = -1;
  if (opt.stderr_on_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (opt.stderr_on_terminal) {
    posix_spawn_file_actions_adddup2(&fa, slave, 2);
    posix_spawn_file_actions_addclose(&fa, master);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> env_s = opt.env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(opt.env.begin(), opt.env.end(),
                                      [&](const std::string& mine) { return mine.rfind(name + "=", 0) == 0; });
    if (!replaced) env_s.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = spawn_cli(args, &fa, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (slave >= 0) close(slave);
  if (pid < 0) throw std::runtime_error("cannot start " + std::string(SORVEL_CLI));

  RunResult r;
  std::string term;
  const auto started = std::chrono::steady_clock::now();
  bool interrupted = false;
  int wstatus = 0;
  for (;;) {
    if (master >= 0) {
      // Drain the terminal so a chatty progress bar never blocks the child.
      pollfd p{master, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        term.append(buf, static_cast<std::size_t>(n));
      }
    }
    rusage usage{};
    const pid_t w = wait4(pid, &wstatus, WNOHANG, &usage);
    if (w == pid) {
      r.peak_rss_kib = usage.ru_maxrss;
      break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!interrupted &&
        ((opt.interrupt_after && elapsed >= *opt.interrupt_after) || (opt.interrupt_when && opt.interrupt_when()))) {
      kill(pid, opt.signal);
      interrupted = true;
    }
    if (elapsed > opt.timeout) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      r.status = -1;
      if (master >= 0) close(master);
      r.out = slurp(out_path);
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(opt.interrupt_when ? 1 : 5));
  }
  if (master >= 0) close(master);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(out_path);
  r.err = opt.stderr_on_terminal ? term : slurp(err_path);
  return r;
}

// Runs sorvel-cli with its stdout in a small pipe and sends SIGINT once its first output
// has come: the first line comes from a found file, so the handler is in place by then,
// and a full pipe holds the command back, so the interrupt is sure to land mid-work.
// stderr is dropped; `status` is -1 when the command ended by a signal.
inline RunResult run_cli_interrupted_at_first_output(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
  std::vector<std::string> argv_s = {SORVEL_CLI};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::execv(SORVEL_CLI, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  RunResult r;
  pollfd p{fds[0], POLLIN, 0};
  if (::poll(&p, 1, 30000) == 1) ::kill(pid, SIGINT);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace sorvel::test
