#pragma once
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::runtime {

// Threads for blocking work, started on demand: a task posted while no thread is idle starts one,
// up to a limit; beyond it tasks wait for a thread. Idle threads stay until the pool is joined.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 16);
  ~BlockingPool();  // join()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // then runs after task on the same thread, once that thread counts as idle again: a completion
  // delivered there lets the next task of the same caller find the thread free.
  void post(std::move_only_function<void()> task, std::move_only_function<void()> then = {});
  // Runs every task already posted to its end, then stops and joins the threads.
  void join();
  std::size_t threads_started() const;

 private:
  void serve();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  struct Task {
    std::move_only_function<void()> work, then;
  };
  std::deque<Task> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's asynchronous runtime: a main io_context that only the thread inside block_on
// runs, one io_context for sockets and timers driven by N worker threads, and a pool for blocking
// work. Program code runs on the main context; the workers only drive I/O and timers and hand the
// completions to the main context. The workers start when their context is first asked for, so
// a run without I/O (the usage text) starts none.
class Runtime {
 public:
  explicit Runtime(std::size_t worker_threads);
  // Stops and joins the workers, then waits for the tasks still running on the blocking pool.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& main_context() { return main_; }
  asio::io_context& worker_context() {
    std::call_once(workers_started_, [this] { start_workers(); });
    return io_;
  }
  BlockingPool& blocking_pool() { return pool_; }
  std::size_t worker_threads() const { return worker_count_; }

  // Runs task on the main context, on the calling thread, until it completes; an exception that
  // leaves the task is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task);

 private:
  void run_main_until(const bool& done);
  void start_workers();

  const std::size_t worker_count_;
  asio::io_context main_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> io_work_;
  std::once_flag workers_started_;
  std::vector<std::thread> workers_;
  BlockingPool pool_;
};

// The runtime whose block_on is running (fatal check when none is).
Runtime& current();

// The worker count for a value of the environment setting: a positive whole number in decimal
// digits, nothing otherwise.
std::optional<std::size_t> parse_worker_count(std::string_view text);

// The worker count from KORVANE_WORKER_THREADS when it is set (a fatal check when it is not a
// positive whole number), nothing when it is unset.
std::optional<std::size_t> worker_count_from_env();

// KORVANE_WORKER_THREADS when set, otherwise the processor count (1 when unknown).
std::size_t default_worker_count();

namespace detail {

class CurrentScope {
 public:
  explicit CurrentScope(Runtime& runtime);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  Runtime* previous_;
};

// Stores op's result into out; keeps awaitable results free of the default-constructible
// requirement that co_spawn and the awaitable operators place on them.
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}

}  // namespace detail

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  detail::CurrentScope scope(*this);
  bool done = false;
  std::exception_ptr failure;
  auto finish = [&](std::exception_ptr e) {
    failure = e;
    done = true;
  };
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(main_, std::move(task), finish);
    run_main_until(done);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    asio::co_spawn(main_, detail::store_result(std::move(task), result), finish);
    run_main_until(done);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// Runs f on the blocking pool and resumes the caller on its own executor with f's result (an
// exception thrown by f is rethrown in the caller). Pass a capturing lambda as a named variable,
// not as a temporary inside the co_await expression: g++ 12 destroys aggregate temporaries
// (closures included) of a co_await expression twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto& pool = current().blocking_pool();
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        // The caller's context must stay busy while the pool works, or its run() would return.
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        pool.post(
            [&] {
              try {
                if constexpr (std::is_void_v<R>) {
                  f();
                } else {
                  result.emplace(f());
                }
              } catch (...) {
                failure = std::current_exception();
              }
            },
            [home, handler = std::move(handler)]() mutable {
              asio::post(home, std::move(handler));
            });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

namespace detail {
// The timer's wait, ending without an exception when it is cancelled: the operation won, and a
// throw for every timely operation would cost more than the operation.
inline auto expiry(asio::steady_timer& timer) {
  return timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}
}  // namespace detail

// The one time limit of every wait: awaits op for at most limit, its result, or nothing when the
// limit expired first (op is then cancelled). An exception from op propagates. The timer runs on
// `on`, by default the workers' context.
template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_timeout(
    asio::awaitable<T> op, std::chrono::milliseconds limit, asio::any_io_executor on = {}) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(on ? on : current().worker_context().get_executor(), limit);
  std::optional<T> result;
  auto winner = co_await (detail::store_result(std::move(op), result) || detail::expiry(timer));
  // A cancelled operation may still complete with a value (operation_aborted): the timer won.
  if (winner.index() != 0) co_return std::nullopt;
  co_return result;
}

// The same for an operation without a result: true when it completed within the limit.
asio::awaitable<bool> with_timeout(asio::awaitable<void> op, std::chrono::milliseconds limit);

}  // namespace platform::runtime
