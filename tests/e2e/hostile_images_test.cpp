// bondscout with crafted wallet images under a pseudo-terminal: each run ends by itself, prints
// what a failed (or, for a harmless gamma chunk, a successful) unlock prints, leaves the wallet
// file as it was, and stays within a bounded peak of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "base/base64.hpp"
#include "tests/e2e/program_run.hpp"
#include "tests/pixelsafe/png_builder.hpp"
#include "tests/support/settings_file.hpp"
#include "tests/support/test_node.hpp"

namespace {

using e2e::Outcome;
using e2e::ProgramRun;
using e2e::Terminal;
using test_support::NodeBehaviour;
using test_support::SettingsFile;
using test_support::TestNode;

const std::string kScout = KORVANE_BINARY_DIR "/src/bondscout";
const std::string kPrompt(ProgramRun::kPrompt);
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Each run's peak resident memory must stay under this limit, given in KiB: 64 MiB.
constexpr long kMemoryLimitKib = 64 * 1024;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A 350-wide RGBA image of all-zero rows whose header claims `height` rows.
base::Bytes zero_rows(std::uint32_t height, std::size_t data_rows) {
  const png_builder::Header header{350, height, 8, 6, false};
  // Each row inflates to 1401 bytes, one filter byte plus 350 × 4 RGBA bytes, so data_rows sets
  // how many rows the compressed stream really holds; zero_rows(999999, 45000) claims far more
  // rows than it carries.
  return png_builder::file(header, {}, png_builder::zlib_of_zeros(data_rows * 1401));
}

TEST(HostileImages, EachRunEndsBoundedAndLeavesTheWalletAlone) {
  SettingsFile settings;
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  std::filesystem::create_directories(settings.wallet_dir());
  NodeBehaviour answering;
  const std::string answer = "{\"contract\": \"found\"}";
  answering.payload.assign(answer.begin(), answer.end());
  TestNode node(answering);
  {
    std::string ini = read_file(settings.dir() / "settings.ini");
    const std::string section = "[Piggyback]\n";
    const auto at = ini.find(section);
    ASSERT_NE(at, std::string::npos);
    // Adds the test node as PIGGYBACK_1 directly after the [Piggyback] header, so that every
    // lookup below asks that node.
    ini.insert(at + section.size(), "PIGGYBACK_1 = " + node.address_text() + "\n");
    write_file(settings.dir() / "settings.ini", ini);
  }
  const auto lookup = [&] {
    ProgramRun run({.argv = {kScout, kHash}, .terminal = &terminal});
    EXPECT_TRUE(run.type_after_prompt("key\n"));
    return run.finish();
  };
  // The first lookup creates the wallet file. Its private_key field, the base64 of a PNG, is the
  // image that the gAMA cases build on.
  ASSERT_EQ(lookup().out, kPrompt + "\n" + answer + "\n");  // makes the wallet
  const auto made = nlohmann::ordered_json::parse(read_file(settings.wallet_file()));
  const auto stored_png = *base::base64::decode(made["private_key"].get<std::string>());
  // Gives the four bytes that png_builder::put32 writes for a value; 100000 and 50000 are the gAMA
  // data that the case names call 1.0 and 0.5.
  const auto be = [](std::uint32_t v) {
    base::Bytes out;
    png_builder::put32(out, v);
    return out;
  };

  struct Case {
    std::string name;
    base::Bytes image;
    bool unlocks;
  };
  const Case cases[] = {
      {"999,999 rows claimed, 62 KB of data", zero_rows(999999, 45000), false},
      {"1,000,000 all-zero rows", zero_rows(1000000, 1000000), false},
      {"the wallet's image with gAMA 1.0", png_builder::with_chunk(stored_png, "gAMA", be(100000)),
       true},
      {"the wallet's image with gAMA 0.5", png_builder::with_chunk(stored_png, "gAMA", be(50000)),
       true},
      {"not a PNG", base::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'}, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the created wallet, so only private_key differs and
    // earlier cases leave nothing behind.
    auto wallet = made;
    wallet["private_key"] = base::base64::encode(c.image);
    const std::string text = wallet.dump(2);
    write_file(settings.wallet_file(), text);

    const Outcome o = lookup();
    EXPECT_FALSE(o.timed_out) << c.name;
    EXPECT_EQ(o.signal, 0) << c.name;
    // Only the gAMA cases keep the stored pixels, so only they unlock and print the node's answer;
    // the others must end the way a failed unlock does.
    if (c.unlocks) {
      EXPECT_EQ(o.out, kPrompt + "\n" + answer + "\n") << c.name;
      EXPECT_EQ(o.err, "") << c.name;
      EXPECT_EQ(o.exit_status, 0) << c.name;
    } else {
      EXPECT_EQ(o.out, kPrompt + "\n") << c.name;
      EXPECT_EQ(o.err, "failed to connect\n") << c.name;
      EXPECT_EQ(o.exit_status, 1) << c.name;
    }
    EXPECT_LT(o.max_rss_kib, kMemoryLimitKib) << c.name;
    // After the run, failed or not, the wallet file must match the written text byte for byte.
    EXPECT_EQ(read_file(settings.wallet_file()), text) << c.name;
  }
}

}  // namespace
