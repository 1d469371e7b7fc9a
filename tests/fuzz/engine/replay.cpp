// Runs a fuzz target without the fuzzing engine: LLVMFuzzerInitialize when the target has one,
// then LLVMFuzzerTestOneInput once on every file under the directories given, in path order. A
// directory that does not exist is skipped; a run that replays no input at all fails, so a missing
// corpus cannot pass for a clean one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputs_under(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> found;
  for (const auto& root : roots) {
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  const std::vector<std::filesystem::path> roots(argv + 1, argv + argc);
  std::size_t replayed = 0;
  for (const auto& path : inputs_under(roots)) {
    std::ifstream in(path, std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(in), {}};
    if (!in.is_open() || in.bad()) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    // A buffer of exactly the input's size, as the engine gives, so that a read past its end is
    // caught by the address checks.
    const auto data = std::make_unique<std::uint8_t[]>(contents.size());
    std::copy(contents.begin(), contents.end(), data.get());
    std::fprintf(stderr, "replay: %s\n", path.c_str());
    LLVMFuzzerTestOneInput(data.get(), contents.size());
    ++replayed;
  }
  std::printf("replay: %zu inputs replayed\n", replayed);
  return replayed == 0 ? 1 : 0;
}
