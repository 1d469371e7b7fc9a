#include "platform/runtime.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace platform::runtime {

namespace {

// Set for the duration of block_on; read from any thread (the pool and the workers included).
std::atomic<Runtime*> current_runtime{nullptr};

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

// The workers run only the reactor and hand completions to the main context: a small stack is
// plenty, and a smaller mapping is cheaper to set up and tear down.
constexpr std::size_t kWorkerStackSize = 256 * 1024;

// Blocking work is file and terminal I/O and name lookups; the C library sizes its stack buffers
// by the thread's stack. A smaller stack than the process default is less for the C library to
// give back when the thread ends.
constexpr std::size_t kPoolStackSize = 1024 * 1024;

void* run_thread_body(void* body) {
  std::unique_ptr<std::move_only_function<void()>> owned(
      static_cast<std::move_only_function<void()>*>(body));
  (*owned)();
  return nullptr;
}

}  // namespace

namespace {

pthread_t start_thread(void* stack, std::size_t stack_size, std::move_only_function<void()> body) {
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0 && stack != nullptr) {
    error = ::pthread_attr_setstack(&attributes, stack, stack_size);
  } else if (error == 0 && stack_size != 0) {
    error = ::pthread_attr_setstacksize(&attributes, stack_size);
  }
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(body));
  pthread_t handle{};
  if (error == 0) error = ::pthread_create(&handle, &attributes, run_thread_body, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) base::fatal("Failed building the Runtime", base::quoted(std::strerror(error)));
  owned.release();  // the thread frees it
  return handle;
}

}  // namespace

Thread::Thread(std::size_t stack_size, std::move_only_function<void()> body)
    : handle_(start_thread(nullptr, stack_size, std::move(body))) {}

Thread::Thread(void* stack, std::size_t stack_size, std::move_only_function<void()> body)
    : handle_(start_thread(stack, stack_size, std::move(body))) {}

Thread::~Thread() {
  ::pthread_join(handle_, nullptr);
}

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

namespace {
// The worker stacks of a runtime that has ended, kept for the next one of the same size: they
// come with their guard pages, and the last ones are freed with the process, which spares an
// unmapping that would interrupt every processor the workers ran on.
struct KeptStacks {
  std::mutex mutex;
  void* stacks = nullptr;
  std::size_t size = 0;
};

KeptStacks& kept_stacks() {
  static KeptStacks* const kept = new KeptStacks;  // never destroyed: a process may end anywhere
  return *kept;
}

void keep_stacks(void* stacks, std::size_t size) {
  KeptStacks& kept = kept_stacks();
  std::lock_guard lock(kept.mutex);
  if (kept.stacks == nullptr) {
    kept.stacks = stacks;
    kept.size = size;
    return;
  }
  ::munmap(stacks, size);
}

void* take_kept_stacks(std::size_t size) {
  KeptStacks& kept = kept_stacks();
  std::lock_guard lock(kept.mutex);
  if (kept.stacks == nullptr || kept.size != size) return nullptr;
  return std::exchange(kept.stacks, nullptr);
}
}  // namespace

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
  threads_.push_back(std::make_unique<Thread>(kPoolStackSize, [this] { serve(); }));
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

void BlockingPool::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void BlockingPool::join() {
  request_stop();
  std::vector<std::unique_ptr<Thread>> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  threads.clear();  // joins each; the queue is run to its end first
}

std::size_t BlockingPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

Runtime::Runtime(std::size_t worker_threads)
    : main_(1), worker_count_(worker_threads ? worker_threads : 1), pool_() {
  workers_.reserve(worker_count_);
  worker_work_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    // Driven by one thread each.
    workers_.push_back(std::make_unique<asio::io_context>(1));
    worker_work_.push_back(asio::make_work_guard(*workers_.back()));
  }
}

Runtime::~Runtime() {
  worker_work_.clear();
  for (auto& context : workers_) context->stop();
  // Idle pool threads end beside the workers instead of after them.
  pool_.request_stop();
  first_worker_.reset();  // joins the first worker, which joins the others
  if (worker_stacks_ != nullptr) keep_stacks(worker_stacks_, worker_stacks_size_);
  // Tasks still running on the blocking pool are allowed to finish.
  pool_.join();
}

void Runtime::start_workers() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t slot = kWorkerStackSize + page;
  worker_stacks_size_ = slot * worker_count_;
  void* stacks = take_kept_stacks(worker_stacks_size_);
  if (stacks == nullptr) {
    stacks = ::mmap(nullptr, worker_stacks_size_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stacks == MAP_FAILED)
      base::fatal("Failed building the Runtime", base::quoted(std::strerror(errno)));
    for (std::size_t i = 0; i < worker_count_; ++i) {
      // Untouched pages: taking their access away needs no flush of other processors' TLBs.
      if (::mprotect(static_cast<char*>(stacks) + i * slot, page, PROT_NONE) != 0) {
        base::fatal("Failed building the Runtime", base::quoted(std::strerror(errno)));
      }
    }
  }
  worker_stacks_ = stacks;
  auto* base = static_cast<char*>(stacks);
  const auto stack_of = [base, slot, page](std::size_t i) { return base + i * slot + page; };
  // The main thread starts one worker and goes on; that one starts the rest, then drives the
  // context with them.
  first_worker_ = std::make_unique<Thread>(stack_of(0), kWorkerStackSize, [this, stack_of] {
    std::vector<std::unique_ptr<Thread>> others;
    others.reserve(worker_count_ - 1);
    for (std::size_t i = 1; i < worker_count_; ++i) {
      others.push_back(std::make_unique<Thread>(stack_of(i), kWorkerStackSize,
                                                [this, i] { drive_worker(*workers_[i]); }));
    }
    drive_worker(*workers_[0]);
  });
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
