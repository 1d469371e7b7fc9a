// One unlock in a fresh process, phase by phase: the first-use costs that a warm benchmark hides
// (page faults, the crypto library's start-up, cold caches). bench/lookup.sh runs it many times.
// unlock_phases <wallet file> <key>: prints the phase times in microseconds on one line.
#include <time.h>

#include <cstdio>
#include <string>

#include "base/base64.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/signature.hpp"

namespace {
double now_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  double t = now_us();
  auto lap = [&t] {
    const double n = now_us(), d = n - t;
    t = n;
    return d;
  };
  auto contents = platform::files::read_regular_file(argv[1]);
  if (!contents) return 1;
  const double read = lap();
  auto saved = wallets::read_saved_wallet(*contents);
  if (!saved) return 1;
  const double json = lap();
  auto image = base::base64::decode(saved->private_key);
  const double b64 = lap();
  auto encrypted = pixelsafe::decryption::images::image_to_text(saved->private_key);
  if (!encrypted || !image) return 1;
  const double png = lap();
  auto secret = pixelsafe::decryption::text::decrypt_text(*encrypted, argv[2]);
  if (!secret) return 1;
  const double decrypt = lap();
  auto key = wallets::signature::SigningKey::from_hex(*secret);
  const double decode = lap();
  auto sig = key.sign(base::as_bytes(std::string_view("message")));
  const double sign = lap();
  std::printf(
      "read %.0f json %.0f base64 %.0f image(base64+png) %.0f decrypt %.0f keydecode %.0f sign "
      "%.0f\n",
      read, json, b64, png, decrypt, decode, sign);
  return sig.size() == 666 ? 0 : 1;
}
