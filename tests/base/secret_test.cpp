// The secrets facility: wiping, the constant-time comparison, the owned secret types that wipe
// all their storage, and the hex decoder for secret material.
#include "base/secret.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/hex.hpp"

namespace {

using base::secret::BasicSecretBytes;
using base::secret::BasicSecretText;

// An upstream allocator that records, for every block given back, whether any byte in it was
// still set at that moment.
struct FreedBlocks {
  static inline std::size_t count = 0;
  static inline std::size_t dirty = 0;
  static void reset() { count = dirty = 0; }
};

// g++ 12 at -O3 reports a write out of bounds in the vector growth that these probes inline (a
// false report; later releases do not make it).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

template <class T>
struct RecordingAllocator {
  using value_type = T;
  RecordingAllocator() = default;
  template <class U>
  RecordingAllocator(const RecordingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    ++FreedBlocks::count;
    if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; }))
      ++FreedBlocks::dirty;
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const RecordingAllocator&, const RecordingAllocator&) { return true; }
};

using ProbedBytes = BasicSecretBytes<RecordingAllocator<std::uint8_t>>;
using ProbedText = BasicSecretText<RecordingAllocator<char>>;

static_assert(!std::is_copy_constructible_v<base::SecretBytes>);
static_assert(!std::is_copy_assignable_v<base::SecretBytes>);
static_assert(!std::is_copy_constructible_v<base::SecretText>);
static_assert(!std::is_copy_assignable_v<base::SecretText>);
static_assert(std::is_nothrow_move_constructible_v<base::SecretText>);
static_assert(!std::is_convertible_v<std::string, base::SecretText>);

// Builds an object in storage that the test owns, with a secret made of `fill`'s character, and
// tells whether what the storage holds afterwards (once the object is destroyed, or while it is
// still alive) depends on that character. Looking for the secret's bytes alone would also find
// them in the object's own pointer into the storage, whose address is random.
enum class Seen { AfterDestruction, WhileAlive };
template <class T, class Fill>
bool storage_keeps_secret(Fill fill, Seen when = Seen::AfterDestruction) {
  alignas(T) unsigned char storage[sizeof(T)];
  const auto left_by = [&](char c) {
    std::memset(storage, 0, sizeof storage);
    T* object = new (storage) T();
    fill(*object, c);
    if (when == Seen::AfterDestruction) object->~T();
    std::vector<unsigned char> seen(storage, storage + sizeof storage);
    if (when == Seen::WhileAlive) object->~T();
    return seen;
  };
  return left_by('k') != left_by('q');
}

// In a child started with core files allowed: afterwards no core limit and not dumpable, and an
// abort still ends it by the abort signal, with no core file written.
TEST(Secret, CoreDumpsGoOffForTheWholeProcess) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (limit.rlim_cur == 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(10);
    base::secret::forbid_core_dumps();
    ::getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_cur != 0 || limit.rlim_max != 0) ::_exit(11);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(12);
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
}

TEST(Secret, WipeZeroesExactlyTheRange) {
  std::vector<std::uint8_t> bytes(32, 0xAA);
  base::secret::wipe(bytes.data() + 4, 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(bytes[i], (i >= 4 && i < 12) ? 0 : 0xAA) << i;
  }
  base::secret::wipe(std::span<std::uint8_t>(bytes));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
  base::secret::wipe(nullptr, 0);  // nothing to do, no fault
}

TEST(Secret, EqualComparesWholeValues) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"key", "key", true},
      {"key", "kez", false},
      {"key", "keys", false},
      {"zey", "key", false},
      {std::string(1000, 'x'), std::string(1000, 'x'), true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::secret::equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(base::SecretText("same") == base::SecretText("same"));
  EXPECT_FALSE(base::SecretText("same") == base::SecretText("Same"));
}

TEST(Secret, BytesWipeEveryBlockTheyGiveBack) {
  FreedBlocks::reset();
  {
    ProbedBytes bytes(base::as_bytes("kkkkkkkk"));
    for (int i = 0; i < 100; ++i) bytes.push_back('k');  // grows: old blocks are given back
    bytes.resize(3);  // the bytes that fall off stay in the spare capacity until the end
    ProbedBytes moved(std::move(bytes));
    EXPECT_TRUE(bytes.empty());
    ProbedBytes other(base::as_bytes("kkkk"));
    other = std::move(moved);
    EXPECT_EQ(other.size(), 3u);
  }
  EXPECT_GE(FreedBlocks::count, 3u);
  EXPECT_EQ(FreedBlocks::dirty, 0u);
}

TEST(Secret, TextWipesEveryBlockTheyGiveBack) {
  FreedBlocks::reset();
  {
    ProbedText text(std::string(40, 'k'));
    for (int i = 0; i < 100; ++i) text.push_back('k');
    text.keep(10, 5);
    EXPECT_EQ(text.view(), "kkkkk");
    ProbedText moved(std::move(text));
    ProbedText other(std::string(50, 'k'));
    other = std::move(moved);
  }
  EXPECT_GE(FreedBlocks::count, 2u);
  EXPECT_EQ(FreedBlocks::dirty, 0u);
}

TEST(Secret, ShortTextInItsInlineBufferIsWiped) {
  EXPECT_FALSE(
      storage_keeps_secret<base::SecretText>([](auto& t, char c) { t.append(std::string(4, c)); }));
  // A moved-from text keeps nothing in its own inline buffer.
  EXPECT_FALSE(storage_keeps_secret<base::SecretText>(
      [](auto& t, char c) {
        t.append(std::string(4, c));
        base::SecretText taken(std::move(t));
        EXPECT_EQ(taken.view(), std::string(4, c));
      },
      Seen::WhileAlive));
  // What keep and clear drop is wiped at once, not only cut off.
  EXPECT_FALSE(storage_keeps_secret<base::SecretText>(
      [](auto& t, char c) {
        t.append(std::string(4, c) + "xy");
        t.keep(4, 2);
        EXPECT_EQ(t.view(), "xy");
      },
      Seen::WhileAlive));
  EXPECT_FALSE(storage_keeps_secret<base::SecretText>(
      [](auto& t, char c) {
        t.append(std::string(4, c));
        t.clear();
      },
      Seen::WhileAlive));
}

TEST(Secret, TakeWipesThePlainText) {
  FreedBlocks::reset();
  std::string plain(100, 'k');
  const auto* storage = plain.data();
  const auto capacity = plain.capacity();
  const base::SecretText text = base::SecretText::take(plain);
  EXPECT_EQ(text.view(), std::string(100, 'k'));
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(plain.data(), storage);  // the same storage, now wiped
  EXPECT_TRUE(std::all_of(storage, storage + capacity, [](char c) { return c == 0; }));
  EXPECT_EQ(text.duplicate().view(), text.view());
}

TEST(Secret, KeepClampsToTheText) {
  base::SecretText text("abcdef");
  text.keep(2, 100);
  EXPECT_EQ(text.view(), "cdef");
  text.keep(10, 1);
  EXPECT_EQ(text.view(), "");
}

// The secret decoder must accept and refuse exactly what the ordinary one does, with the same
// bytes, for every pair of characters and in longer texts.
TEST(Secret, HexDecoderAgreesWithTheOrdinaryOneOnEveryByte) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string text{static_cast<char>(a), static_cast<char>(b)};
      const auto ordinary = base::hex::decode(text);
      const auto secret = base::hex::decode_secret(text);
      ASSERT_EQ(ordinary.has_value(), secret.has_value()) << a << " " << b;
      if (ordinary) {
        ASSERT_EQ(secret->size(), 1u);
        ASSERT_EQ((*secret)[0], (*ordinary)[0]) << a << " " << b;
      }
    }
  }
  std::mt19937 random(7);
  const std::string digits = "0123456789abcdefABCDEF";
  for (int round = 0; round < 200; ++round) {
    std::string text(2 * (round % 40), '0');
    for (auto& c : text) c = digits[random() % digits.size()];
    if (round % 3 == 0 && !text.empty()) text[random() % text.size()] = static_cast<char>(random());
    const auto ordinary = base::hex::decode(text);
    const auto secret = base::hex::decode_secret(text);
    ASSERT_EQ(ordinary.has_value(), secret.has_value()) << text;
    if (ordinary) {
      EXPECT_TRUE(std::ranges::equal(secret->view(), *ordinary)) << text;
    }
  }
  for (int b = 0; b < 256; ++b) {
    const base::Bytes one{static_cast<std::uint8_t>(b)};
    ASSERT_EQ(base::hex::encode_secret(one).view(), base::hex::encode(one)) << b;
  }
  EXPECT_FALSE(base::hex::decode_secret("abc").has_value());
  EXPECT_TRUE(base::hex::decode_secret("").has_value());
}

}  // namespace
