#pragma once
// One run of a built program as a user would start it: a pseudo-terminal as its controlling
// terminal (where the wallet key is typed), standard output and standard error captured through
// pipes of their own. Every wait is bounded; a run still alive at the end is killed.
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous enough for a sanitizer build; a passing run takes a fraction of it.
inline constexpr std::chrono::milliseconds kRunLimit = 30s;

// A pseudo-terminal pair that outlives the runs on it, so its attributes can be read after the
// program has ended.
class Terminal {
 public:
  Terminal() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  tcflag_t local_flags() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  // Carriage returns typed reach the program as they are (no CR to LF mapping).
  void keep_carriage_returns() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    ::tcsetattr(slave_, TCSANOW, &t);
  }

 private:
  int master_ = -1, slave_ = -1;
};

struct RunOptions {
  std::vector<std::string> argv{};  // program path first
  Terminal* terminal = nullptr;     // nullptr: a new session without a controlling terminal
  bool close_stdin = false;         // otherwise the terminal (or /dev/null without one)
  std::vector<std::string> env{};   // "NAME=value", replacing NAME in this process's environment
  bool output_to_terminal = false;  // standard output is the terminal (see terminal_output())
  bool unprivileged = false;        // run as the user nobody when this process is the superuser
  // Limits set in the child before exec (0: the parent's): its address space (RLIMIT_AS) and its
  // stack, which is also the size of each thread's stack.
  rlim_t address_space_limit = 0;
  rlim_t stack_limit = 0;
};

struct Outcome {
  std::string out, err;
  bool timed_out = false;
  int exit_status = -1;              // when it exited
  int signal = 0;                    // when a signal ended it
  bool core_dumped = false;          // when that signal wrote a core file
  std::chrono::microseconds cpu{0};  // user and system time of the process
  long max_rss_kib = 0;              // peak resident memory of the process
  long peak_vm_kib = 0;  // the largest peak address space (VmPeak) seen while it ran, sampled
};

class ProgramRun {
 public:
  explicit ProgramRun(const RunOptions& options)
      : terminal_(options.terminal),
        output_to_terminal_(options.output_to_terminal && options.terminal) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    out_ = out[0];
    err_ = err[0];
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Everything the child needs is made before fork: between fork and exec it only makes
    // system calls.
    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& added : options.env) replaced = replaced || added.starts_with(name);
      if (!replaced) env_text.emplace_back(entry);
    }
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int tty = terminal_ ? terminal_->slave() : -1;
    const bool close_stdin = options.close_stdin;
    const int out_fd = options.output_to_terminal && tty >= 0 ? tty : out[1];
    const bool drop = options.unprivileged && ::geteuid() == 0;
    const rlimit address_space{options.address_space_limit, options.address_space_limit};
    const rlimit stack{options.stack_limit, options.stack_limit};

    // The child's peak resident memory starts from this process's memory at the fork (the copy's
    // high-water mark is kept across the exec), so memory freed here is handed back first: else an
    // earlier run's large output, freed but still held by the allocator, counts for the child.
    ::malloc_trim(0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
      if (close_stdin) {
        ::close(0);
      } else if (::dup2(tty >= 0 ? tty : null_in, 0) < 0) {
        ::_exit(126);
      }
      if (::dup2(out_fd, 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
      ::signal(SIGPIPE, SIG_DFL);
      constexpr uid_t kNobody = 65534;
      if (drop &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(125);
      }
      if (stack.rlim_cur != 0 && ::setrlimit(RLIMIT_STACK, &stack) != 0) ::_exit(126);
      if (address_space.rlim_cur != 0 && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (null_in >= 0) ::close(null_in);
    deadline_ = Clock::now() + kRunLimit;
    status_path_ = "/proc/" + std::to_string(pid_) + "/status";
  }

  ~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return outcome_.out; }
  const std::string& terminal_output() const { return terminal_text_; }

  // Waits until standard output holds text `times` times; false when the run ended first or the
  // limit passed.
  bool wait_for_output(std::string_view text, int times = 1) {
    while (count(output_to_terminal_ ? terminal_text_ : outcome_.out, text) < times) {
      if ((out_ < 0 && !output_to_terminal_) || Clock::now() >= deadline_) return false;
      pump(50ms);
    }
    return true;
  }

  // Types after the prompt has been written and echo is off, as a user at the terminal would.
  bool type_after_prompt(std::string_view typed, int prompt_number = 1) {
    if (!wait_for_output(kPrompt, prompt_number)) return false;
    while (terminal_->local_flags() & ECHO) {
      if (Clock::now() >= deadline_) return false;
      pump(1ms);
    }
    return ::write(terminal_->master(), typed.data(), typed.size()) ==
           static_cast<ssize_t>(typed.size());
  }

  // The reader of standard output goes away.
  void close_output_reader() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // Reads both pipes to their end and waits for the process; kills it at the limit.
  Outcome finish() {
    while (out_ >= 0 || err_ >= 0) {
      if (Clock::now() >= deadline_) break;
      pump(50ms);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return outcome_;
      if (Clock::now() >= deadline_) {
        outcome_.timed_out = true;
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
        break;
      }
      sample_address_space();
      ::usleep(200);
    }
    reaped_ = true;
    const auto micros = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    outcome_.cpu = micros(usage.ru_utime) + micros(usage.ru_stime);
    outcome_.max_rss_kib = usage.ru_maxrss;
    drain_terminal();
    if (WIFEXITED(status)) outcome_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
    if (WIFSIGNALED(status)) outcome_.core_dumped = WCOREDUMP(status);
    return outcome_;
  }

  static constexpr std::string_view kPrompt = "What is your wallet decryption key? ";

 private:
  static int count(std::string_view in, std::string_view text) {
    int n = 0;
    for (auto at = in.find(text); at != std::string_view::npos; at = in.find(text, at + 1)) ++n;
    return n;
  }

  // One poll of both pipes and the terminal; false when nothing arrived in time.
  bool pump(std::chrono::milliseconds wait) {
    pollfd fds[3] = {
        {out_, POLLIN, 0}, {err_, POLLIN, 0}, {terminal_ ? terminal_->master() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(wait.count()));
    sample_address_space();
    if (ready <= 0) return false;
    read_from(out_, outcome_.out, fds[0].revents);
    read_from(err_, outcome_.err, fds[1].revents);
    if (fds[2].revents & POLLIN) drain_terminal();
    return true;
  }

  static void read_from(int& fd, std::string& into, short revents) {
    if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[1 << 16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }

  // VmPeak only grows while the process lives, so the last sample is the closest.
  void sample_address_space() {
    const auto now = Clock::now();
    if (now < next_sample_) return;
    next_sample_ = now + 2ms;
    std::ifstream status(status_path_);
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmPeak:")) {
        outcome_.peak_vm_kib = std::max(outcome_.peak_vm_kib, std::atol(line.c_str() + 7));
      }
    }
  }

  void drain_terminal() {
    if (!terminal_) return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal_->master(), buffer, sizeof buffer)) > 0;) {
      terminal_text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  Terminal* terminal_;
  bool output_to_terminal_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_ = -1, err_ = -1;
  Clock::time_point deadline_;
  Outcome outcome_;
  std::string terminal_text_;
  std::string status_path_;
  Clock::time_point next_sample_;
};

}  // namespace e2e
