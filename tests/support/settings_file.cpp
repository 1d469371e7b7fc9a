/*
 * Writes a small INI settings file into a new temporary directory and points SETTINGS_PATH at it
 * while the object lives. The directory name joins the process id with a counter, so objects in
 * one process and in different processes do not share it. The constructor writes the file and sets
 * the variable. The destructor clears the variable and then removes the whole directory.
 */
#include "tests/support/settings_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace test_support {

SettingsFile::SettingsFile(const std::string& public_ip) {
  // Shared by all instances and atomic, so each construction gets its own number even across
  // threads; for example, the third object in process 4242 uses korvane_settings_4242_3.
  static std::atomic<int> count = 0;
  dir_ = std::filesystem::temp_directory_path() /
         ("korvane_settings_" + std::to_string(getpid()) + "_" + std::to_string(++count));
  // Clears anything left under the same name by an earlier process with the same id, so the
  // directory starts empty.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  const auto path = dir_ / "settings.ini";
  std::ofstream(path) << "[Settings]\nPUBLIC_IP = " << public_ip
                      << "\nTESTNET_RPC_PORT = 18444\nRPC_PORT = 8444\n"
                         "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n"
                         "[Paths]\nBLOCK_PATH = blocks\nTORRENT_PATH = torrents\nDB_PATH = db\n"
                         "WALLET_PATH = wallet\nWALLET_NAME = wallet.json\nBALANCE_SHEET = "
                         "sheet\n"
                         "[Piggyback]\n[Postgres-Testnet]\nuser = korvane\ndbname = korvane\n";
  // The final 1 overwrites any value already set, so the newest object's file is the one chosen.
  setenv("SETTINGS_PATH", path.c_str(), 1);
}

SettingsFile::~SettingsFile() {
  unsetenv("SETTINGS_PATH");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace test_support
