#include "desktop/desktop.h"

#include "support/log_sink.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace vexul::desktop {

namespace {
thread_local const AsyncRuntime* current_pool = nullptr;
}  // namespace

struct AsyncRuntime::Pool {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  std::size_t idle_threads = 0;
  std::size_t running = 0;
  bool stopping = false;
};

struct AsyncRuntime::Order {
  std::mutex mutex;
  std::deque<std::pair<Side, std::function<void()>>> tasks;
  // A task runs, or the turn of the next one is on its way to its side.
  bool taking_turns = false;
  bool stopped = false;
};

AsyncRuntime::AsyncRuntime(std::size_t max_threads, Poster post_to_main, std::function<bool()> on_main)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      post_to_main_(std::move(post_to_main)),
      on_main_(std::move(on_main)),
      pool_(std::make_unique<Pool>()),
      order_(std::make_shared<Order>()) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  enqueue([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log_sink::write_log_line(std::string("desktop: task failed: ") + e.what());
    } catch (...) {
      log_sink::write_log_line("desktop: task failed with an unknown exception");
    }
  });
}

void AsyncRuntime::enqueue(std::function<void()> task) {
  std::unique_lock lock(pool_->mutex);
  if (pool_->stopping) return;
  pool_->queue.push_back(std::move(task));
  // A new thread only when none is free and the bound allows it.
  if (pool_->idle_threads == 0 && pool_->threads.size() < max_threads_) {
    pool_->threads.emplace_back([this] { worker(); });
  } else {
    pool_->wake.notify_one();
  }
}

void AsyncRuntime::worker() {
  current_pool = this;
  std::unique_lock lock(pool_->mutex);
  for (;;) {
    ++pool_->idle_threads;
    pool_->wake.wait(lock, [&] { return pool_->stopping || !pool_->queue.empty(); });
    --pool_->idle_threads;
    if (pool_->stopping) return;
    auto task = std::move(pool_->queue.front());
    pool_->queue.pop_front();
    ++pool_->running;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // spawn() already catches; a packaged task keeps its own exception.
    }
    task = nullptr;  // releases what the task held before the pool counts it done
    lock.lock();
    --pool_->running;
    pool_->wake.notify_all();
  }
}

void AsyncRuntime::run_on_main(std::function<void()> task) {
  post_to_main_([task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log_sink::write_log_line(std::string("desktop: main-thread task failed: ") + e.what());
    } catch (...) {
      log_sink::write_log_line("desktop: main-thread task failed with an unknown exception");
    }
  });
}

void AsyncRuntime::in_order(Side side, std::function<void()> task) {
  {
    std::lock_guard lock(order_->mutex);
    if (order_->stopped) return;
    order_->tasks.emplace_back(side, std::move(task));
    if (order_->taking_turns) return;
    order_->taking_turns = true;
  }
  // Pool work never runs on the caller's thread, even a pool thread's: the caller goes on at once.
  if (side != Side::pool && on_main_thread()) take_turns(order_);
  else if (side == Side::main) post_to_main_([this, order = order_] { take_turns(order); });
  else enqueue([this, order = order_] { take_turns(order); });
}

// Runs the tasks whose side this thread is, in turn, and hands the turn to the other side when
// the next task is of it. `this` is used only while the order is not stopped: shutdown() stops it
// before the runtime goes.
void AsyncRuntime::take_turns(const std::shared_ptr<Order>& order) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(order->mutex);
      if (order->stopped || order->tasks.empty()) {
        order->taking_turns = false;
        return;
      }
      const Side side = order->tasks.front().first;
      const bool here = side == Side::any || (side == Side::main ? on_main_thread() : on_pool_thread());
      if (!here) {
        lock.unlock();
        if (side == Side::main) post_to_main_([this, order] { take_turns(order); });
        else enqueue([this, order] { take_turns(order); });
        return;
      }
      task = std::move(order->tasks.front().second);
      order->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log_sink::write_log_line(std::string("desktop: ordered task failed: ") + e.what());
    } catch (...) {
      log_sink::write_log_line("desktop: ordered task failed with an unknown exception");
    }
    task = nullptr;  // what the task held goes before the next one starts
  }
}

bool AsyncRuntime::on_main_thread() const { return on_main_ && on_main_(); }
bool AsyncRuntime::on_pool_thread() const { return current_pool == this; }

bool AsyncRuntime::idle() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->queue.empty() && pool_->running == 0;
}

void AsyncRuntime::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  std::deque<std::pair<Side, std::function<void()>>> dropped_in_order;
  {
    std::lock_guard lock(order_->mutex);
    order_->stopped = true;
    dropped_in_order.swap(order_->tasks);
  }
  dropped_in_order.clear();
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
    dropped.swap(pool_->queue);
    threads.swap(pool_->threads);
    pool_->wake.notify_all();
  }
  dropped.clear();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
}

}  // namespace vexul::desktop
