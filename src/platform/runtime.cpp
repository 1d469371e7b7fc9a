#include "platform/runtime.hpp"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace platform::runtime {

namespace {

// Set for the duration of block_on; read from any thread (the pool and the workers included).
std::atomic<Runtime*> current_runtime{nullptr};

// A thread of the runtime; the system's refusal to start one is fatal.
std::thread start_thread(std::move_only_function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    base::fatal("Failed building the Runtime", base::quoted(e.code().message()));
  }
}

void drive_worker(asio::io_context& context) {
  try {
    context.run();
  } catch (const std::exception& e) {
    // Nothing is spawned onto the workers, so a throwing handler is a broken invariant.
    base::fatal("A worker thread of the runtime failed", base::quoted(e.what()));
  } catch (...) {
    base::fatal("A worker thread of the runtime failed");
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
  join();
}

void BlockingPool::post(std::move_only_function<void()> task,
                        std::move_only_function<void()> then) {
  std::unique_lock lock(mutex_);
  tasks_.push_back({std::move(task), std::move(then)});
  if (idle_ >= tasks_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // Counted idle until it takes its first task, so that a burst of posts starts one thread each.
  ++idle_;
  threads_.push_back(start_thread([this] { serve(); }));
}

void BlockingPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) break;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    lock.unlock();
    task.work();
    task.work = nullptr;  // captures are released outside the lock
    lock.lock();
    ++idle_;
    if (task.then) {
      lock.unlock();
      task.then();
      task.then = nullptr;
      lock.lock();
    }
  }
  --idle_;
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();  // the queue is run to its end first
}

std::size_t BlockingPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

Runtime::Runtime(std::size_t worker_threads)
    : worker_count_(worker_threads ? worker_threads : 1),
      main_(1),
      io_work_(asio::make_work_guard(io_)) {}

void Runtime::start_workers() {
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.push_back(start_thread([this] { drive_worker(io_); }));
  }
}

Runtime::~Runtime() {
  io_work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  // Tasks still running on the blocking pool are allowed to finish.
  pool_.join();
}

void Runtime::run_main_until(const bool& done) {
  // Keeps run() from returning while the task waits on another context with nothing queued here.
  auto work = asio::make_work_guard(main_);
  main_.restart();
  while (!done) {
    // The guard keeps the context from running out of work, but a thread that dropped the last
    // work of an earlier block_on may still be on its way to stopping it: such a stop is undone.
    if (main_.stopped()) main_.restart();
    main_.run_one();
  }
  work.reset();
  // Handlers left behind by the finished task (cancellations, completions) run before returning.
  main_.poll();
}

Runtime& current() {
  Runtime* runtime = current_runtime.load(std::memory_order_acquire);
  if (runtime == nullptr) base::fatal("No runtime is running");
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
  auto value = base::text::parse_decimal<std::size_t>(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::size_t> worker_count_from_env() {
  const char* text = std::getenv("KORVANE_WORKER_THREADS");
  if (text == nullptr) return std::nullopt;
  auto count = parse_worker_count(text);
  if (!count) {
    base::fatal(
        "Failed building the Runtime",
        base::quoted(std::string("KORVANE_WORKER_THREADS must be a positive whole number, not ") +
                     text));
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
  auto winner = co_await (std::move(op) || detail::expiry(timer));
  co_return winner.index() == 0;
}

}  // namespace platform::runtime
