#include "common/runtime.hpp"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/fatal.hpp"

namespace common::runtime {

namespace {

// Set for the duration of block_on; read from any thread (the pool and the workers included).
std::atomic<Runtime*> current_runtime{nullptr};

void drive_worker(asio::io_context& context) {
  try {
    context.run();
  } catch (const std::exception& e) {
    // Nothing is spawned onto the workers, so a throwing handler is a broken invariant.
    fatal("A worker thread of the runtime failed", quoted(e.what()));
  } catch (...) {
    fatal("A worker thread of the runtime failed");
  }
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads) try : main_(1), worker_(), pool_() {
  if (worker_threads == 0) worker_threads = 1;
  worker_work_.emplace(worker_.get_executor());
  workers_.reserve(worker_threads);
  for (std::size_t i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] { drive_worker(worker_); });
  }
} catch (const std::exception& e) {
  fatal("Failed building the Runtime", quoted(e.what()));
}

Runtime::~Runtime() {
  worker_work_.reset();
  worker_.stop();
  for (auto& worker : workers_) worker.join();
  // Tasks still running on the blocking pool are allowed to finish.
  pool_.join();
}

void Runtime::run_main_until(const bool& done) {
  // Keeps run() from returning while the task waits on another context with nothing queued here.
  auto work = asio::make_work_guard(main_);
  main_.restart();
  while (!done) {
    main_.run_one();
  }
  work.reset();
  // Handlers left behind by the finished task (cancellations, completions) run before returning.
  main_.poll();
}

Runtime& current() {
  Runtime* runtime = current_runtime.load(std::memory_order_acquire);
  if (runtime == nullptr) fatal("No runtime is running");
  return *runtime;
}

namespace detail {

CurrentScope::CurrentScope(Runtime& runtime)
    : previous_(current_runtime.exchange(&runtime, std::memory_order_acq_rel)) {}

CurrentScope::~CurrentScope() {
  current_runtime.store(previous_, std::memory_order_release);
}

}  // namespace detail

std::optional<std::size_t> parse_worker_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> worker_count_from_env() {
  const char* text = std::getenv("KORVANE_WORKER_THREADS");
  if (text == nullptr) return std::nullopt;
  auto count = parse_worker_count(text);
  if (!count) {
    fatal("Failed building the Runtime",
          quoted(std::string("KORVANE_WORKER_THREADS must be a positive whole number, not ") + text));
  }
  return count;
}

std::size_t default_worker_count() {
  if (auto count = worker_count_from_env()) return *count;
  // The processors this process may run on, not all of the machine's.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

asio::awaitable<bool> with_timeout(asio::awaitable<void> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(current().worker_context(), limit);
  auto winner = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  co_return winner.index() == 0;
}

}  // namespace common::runtime
