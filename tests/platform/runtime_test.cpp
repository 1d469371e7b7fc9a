#include "platform/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::runtime::Runtime;

asio::awaitable<int> answer() {
  co_return 42;
}

asio::awaitable<std::thread::id> thread_after_blocking_work(std::thread::id* pool_thread) {
  int value = co_await platform::runtime::spawn_blocking([pool_thread] {
    *pool_thread = std::this_thread::get_id();
    return 7;
  });
  EXPECT_EQ(value, 7);
  co_return std::this_thread::get_id();
}

asio::awaitable<void> sleep_on_worker(std::chrono::milliseconds duration) {
  asio::steady_timer timer(platform::runtime::current().worker_context(), duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<int> slow_value(std::chrono::milliseconds duration, int value) {
  co_await sleep_on_worker(duration);
  co_return value;
}

// Completes with a value even when cancelled, as reads that report their error code do.
asio::awaitable<int> wait_reporting_error(std::chrono::milliseconds duration) {
  asio::steady_timer timer(platform::runtime::current().worker_context(), duration);
  asio::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return error.value();
}

// A result type without a default constructor must pass through every helper.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

asio::awaitable<NoDefault> no_default() {
  auto moved = co_await platform::runtime::spawn_blocking([] { return std::make_unique<int>(5); });
  auto timed = co_await platform::runtime::with_timeout(
      [](int v) -> asio::awaitable<NoDefault> { co_return NoDefault(v); }(*moved), 1000ms);
  co_return std::move(*timed);
}

TEST(Runtime, BlockOnReturnsTheTaskResultOnTheCallingThread) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_on(answer()), 42);
  EXPECT_EQ(rt.worker_threads(), 2u);
  // A second run on the same runtime works as the first.
  EXPECT_EQ(rt.block_on(answer()), 42);
}

TEST(Runtime, BlockOnRethrowsTheTaskException) {
  Runtime rt(1);
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("task failed");
    co_return;
  };
  EXPECT_THROW(rt.block_on(failing()), std::runtime_error);
}

TEST(Runtime, SpawnBlockingRunsOnThePoolAndResumesOnTheMainThread) {
  Runtime rt(2);
  std::thread::id pool_thread;
  auto resumed_on = rt.block_on(thread_after_blocking_work(&pool_thread));
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_NE(pool_thread, std::this_thread::get_id());
}

// A pool thread drops its hold on the main context after the caller has resumed; when that was
// the last work of one block_on, its stop of the context can land inside the next one. Many
// block_on calls in a row each end; a stall ends the child by its alarm.
TEST(RuntimeDeathTest, RepeatedBlockOnWithPoolWorkNeverStalls) {
  EXPECT_EXIT(
      {
        ::alarm(60);
        platform::runtime::Runtime rt(2);
        for (int i = 0; i < 150000; ++i) {
          auto one = [] { return 1; };
          if (rt.block_on(platform::runtime::spawn_blocking(std::move(one))) != 1) std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, SpawnBlockingCarriesVoidAndExceptions) {
  Runtime rt(1);
  bool ran = false;
  rt.block_on([](bool* flag) -> asio::awaitable<void> {
    co_await platform::runtime::spawn_blocking([flag] { *flag = true; });
  }(&ran));
  EXPECT_TRUE(ran);
  auto throwing = []() -> asio::awaitable<int> {
    co_return co_await platform::runtime::spawn_blocking(
        []() -> int { throw std::logic_error("blocking work failed"); });
  };
  EXPECT_THROW(rt.block_on(throwing()), std::logic_error);
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Waits (bounded) until the process has the given number of threads.
bool reaches_thread_count(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (thread_count() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Runtime, ThreadsStartOnlyWhenNeeded) {
  const std::size_t before = thread_count();
  {
    Runtime rt(3);
    EXPECT_EQ(rt.worker_threads(), 3u);
    EXPECT_EQ(rt.block_on(answer()), 42);
    EXPECT_EQ(thread_count(), before) << "a run without I/O or blocking work starts no thread";

    std::thread::id pool_thread;
    rt.block_on(thread_after_blocking_work(&pool_thread));
    rt.block_on(thread_after_blocking_work(&pool_thread));
    EXPECT_EQ(rt.blocking_pool().threads_started(), 1u) << "an idle pool thread is reused";
    EXPECT_EQ(thread_count(), before + 1);

    EXPECT_TRUE(rt.block_on(platform::runtime::with_timeout(sleep_on_worker(1ms), 5000ms)));
    EXPECT_TRUE(reaches_thread_count(before + 1 + 3)) << "all three workers run";
  }
  // A joined thread can stay listed for a moment after the join.
  EXPECT_TRUE(reaches_thread_count(before)) << "shutdown joins every thread";
}

// Timers and sockets live on the workers' context: its handlers run on every worker, none on the
// main thread, and a wait there wakes the main thread when it ends.
TEST(Runtime, WorkersDriveTheIoContext) {
  constexpr std::size_t kWorkers = 3;
  Runtime rt(kWorkers);
  asio::io_context* io = nullptr;
  rt.block_on([&]() -> asio::awaitable<void> {
    io = &platform::runtime::current().worker_context();
    co_return;
  }());
  ASSERT_EQ(io, &rt.worker_context());
  ASSERT_NE(io, &rt.main_context());

  // Handlers that can only finish together need every worker at once.
  std::array<std::thread::id, kWorkers> drivers;
  std::latch ran(kWorkers);
  for (std::size_t i = 0; i < kWorkers; ++i) {
    asio::post(*io, [&, i] {
      drivers[i] = std::this_thread::get_id();
      ran.arrive_and_wait();
    });
  }
  ran.wait();
  EXPECT_NE(drivers[0], drivers[1]);
  EXPECT_NE(drivers[1], drivers[2]);
  EXPECT_NE(drivers[0], drivers[2]);
  for (const auto& id : drivers) EXPECT_NE(id, std::this_thread::get_id());

  const auto started = std::chrono::steady_clock::now();
  rt.block_on(sleep_on_worker(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
}

// The pool's blocking work does not hold up the main thread's other waits: a timer started beside
// it ends while it still runs.
TEST(Runtime, BlockingWorkDoesNotStallTimers) {
  Runtime rt(1);
  std::atomic<bool> timer_done{false};
  const bool seen = rt.block_on([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto blocked = [&] {
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (!timer_done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      return timer_done.load();
    };
    auto timer = [&]() -> asio::awaitable<void> {
      co_await sleep_on_worker(5ms);
      timer_done = true;
    };
    co_return co_await (platform::runtime::spawn_blocking(std::move(blocked)) && timer());
  }());
  EXPECT_TRUE(seen);
}

TEST(BlockingPool, BusyThreadsMakeRoomForNewOnesUpToTheLimit) {
  platform::runtime::BlockingPool pool(3);
  // Three tasks that can only finish together need three threads.
  std::latch all_running(3);
  for (int i = 0; i < 3; ++i) pool.post([&] { all_running.arrive_and_wait(); });
  all_running.wait();
  EXPECT_EQ(pool.threads_started(), 3u);

  // Beyond the limit tasks queue up; join runs every one of them before it returns.
  std::latch release(1);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) pool.post([&] { release.wait(); });
  for (int i = 0; i < 5; ++i) pool.post([&] { ++done; });
  EXPECT_EQ(pool.threads_started(), 3u);
  release.count_down();
  pool.join();
  EXPECT_EQ(done.load(), 5);
}

TEST(Runtime, ResultsNeedNoDefaultConstructor) {
  Runtime rt(1);
  EXPECT_EQ(rt.block_on(no_default()).value, 5);
}

TEST(Runtime, WithTimeoutGivesTheResultOrNothing) {
  struct Case {
    std::chrono::milliseconds work;
    std::chrono::milliseconds limit;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {0ms, 5000ms, 9},    // completes well within the limit
      {5000ms, 20ms, {}},  // the limit expires first; the slow work is cancelled
      {10ms, 5000ms, 9},   // a real wait that still ends in time
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto result = rt.block_on(platform::runtime::with_timeout(slow_value(c.work, 9), c.limit));
    EXPECT_EQ(result, c.expected) << c.work.count() << "ms of work, limit " << c.limit.count();
    // Cancellation must end the slow operation instead of waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
  }
}

TEST(Runtime, WithTimeoutIgnoresTheValueOfACancelledOperation) {
  Runtime rt(1);
  EXPECT_EQ(rt.block_on(platform::runtime::with_timeout(wait_reporting_error(5000ms), 10ms)),
            std::nullopt);
  EXPECT_EQ(rt.block_on(platform::runtime::with_timeout(wait_reporting_error(1ms), 5000ms)), 0);
}

TEST(Runtime, WithTimeoutOnVoidTellsWhetherItCompleted) {
  Runtime rt(1);
  EXPECT_TRUE(rt.block_on(platform::runtime::with_timeout(sleep_on_worker(1ms), 5000ms)));
  EXPECT_FALSE(rt.block_on(platform::runtime::with_timeout(sleep_on_worker(5000ms), 10ms)));
}

TEST(Runtime, CurrentIsTheRunningRuntime) {
  Runtime rt(1);
  Runtime* seen =
      rt.block_on([]() -> asio::awaitable<Runtime*> { co_return &platform::runtime::current(); }());
  EXPECT_EQ(seen, &rt);
}

TEST(RuntimeDeathTest, CurrentWithoutRunningRuntimeIsFatal) {
  EXPECT_DEATH(platform::runtime::current(), "No runtime is running");
}

TEST(Runtime, ParseWorkerCount) {
  struct Case {
    std::string text;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"1", 1},   {"16", 16}, {"007", 7},  {"0", {}},
      {"", {}},   {"-1", {}}, {"+2", {}},  {" 2", {}},
      {"2 ", {}}, {"2x", {}}, {"1.5", {}}, {"99999999999999999999999", {}},  // out of range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::runtime::parse_worker_count(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(RuntimeDeathTest, InvalidWorkerCountSettingIsFatal) {
  EXPECT_DEATH(
      {
        setenv("KORVANE_WORKER_THREADS", "zero", 1);
        platform::runtime::default_worker_count();
      },
      "Failed building the Runtime: \"KORVANE_WORKER_THREADS must be a positive whole number");
}

TEST(Runtime, WorkerCountSetting) {
  setenv("KORVANE_WORKER_THREADS", "3", 1);
  EXPECT_EQ(platform::runtime::worker_count_from_env(), 3u);
  EXPECT_EQ(platform::runtime::default_worker_count(), 3u);
  unsetenv("KORVANE_WORKER_THREADS");
  EXPECT_EQ(platform::runtime::worker_count_from_env(), std::nullopt);
  EXPECT_GE(platform::runtime::default_worker_count(), 1u);
}

}  // namespace
