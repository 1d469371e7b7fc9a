// A program started with core files allowed writes none: from before the key is asked for, its
// core size limit is zero and it is not dumpable, and a fatal check still ends it by the abort
// signal with its message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "program_run.hpp"
#include "tests/config/settings_files.hpp"

namespace {

using e2e::ProgramRun;
using e2e::RunOptions;
using e2e::Terminal;

const std::string kScout = KORVANE_BINARY_DIR "/src/bondscout";

// The program copied into a folder every user can enter: the build folder may lie where the
// unprivileged user cannot go (a clone under /root), and then the run would not start.
std::string reachable_copy(const settings_files::TempDir& dir) {
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = fs::path(dir.path()) / "bondscout";
  fs::copy_file(kScout, copy);
  return copy.string();
}

// The "Max core file size" row of /proc/<pid>/limits: its soft and hard values.
std::string core_limit_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "not found";
}

// A process that is not dumpable has its /proc entries owned by the superuser; the program runs
// as an ordinary user, whose own entries they would otherwise be.
bool dumpable(pid_t pid) {
  struct stat info {};
  if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) != 0) return true;
  return info.st_uid != 0;
}

// Core files as large as the hard limit allows, for this process and what it starts, and back.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit all = saved_;
    all.rlim_cur = all.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_CORE, &all) != 0) {
      all.rlim_cur = all.rlim_max = saved_.rlim_max;
      ::setrlimit(RLIMIT_CORE, &all);
    }
  }
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;

 private:
  rlimit saved_{};
};

TEST(CoreFiles, NoneWhileTheKeyIsAskedForNorAtAFatalCheck) {
  const settings_files::TempDir dir;
  const std::string scout = reachable_copy(dir);
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  rlimit start{};
  std::optional<ProgramRun> run;
  {
    const CoreFilesAllowed allowed;
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &start), 0);
    ASSERT_GT(start.rlim_cur, 0u) << "core files cannot be allowed here";
    run.emplace(RunOptions{
        .argv = {scout, std::string(64, 'a')}, .terminal = &terminal, .unprivileged = true});
  }
  ASSERT_TRUE(run->started());
  // Asked for the key: the limit is zero and the process not dumpable; asked again after the
  // first answer: still so.
  ASSERT_TRUE(run->wait_for_output(ProgramRun::kPrompt));
  EXPECT_EQ(core_limit_of(run->pid()), "0 0");
  EXPECT_FALSE(dumpable(run->pid()));
  ASSERT_TRUE(run->type_after_prompt("  \n"));
  ASSERT_TRUE(run->wait_for_output("Wallet key cannot be empty. Please try again.\n\n"));
  EXPECT_EQ(core_limit_of(run->pid()), "0 0");
  EXPECT_FALSE(dumpable(run->pid()));
  ASSERT_TRUE(run->type_after_prompt("\x04", 2));  // end of input: a fatal check
  const auto outcome = run->finish();
  EXPECT_EQ(outcome.signal, SIGABRT);
  EXPECT_FALSE(outcome.core_dumped);
  EXPECT_NE(outcome.err.find("Failed to read hidden input"), std::string::npos) << outcome.err;
}

}  // namespace
