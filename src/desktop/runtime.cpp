#include "desktop/desktop.h"

#include "support/log_sink.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace vexul::desktop {

namespace {
thread_local const AsyncRuntime* current_pool = nullptr;
thread_local const AsyncRuntime* current_order = nullptr;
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

// The command order's own thread runs its worker turns, so a store command never waits for a pool
// thread that cloud calls or a sync run hold; it counts as a thread of the runtime.
struct AsyncRuntime::Order {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<Side, std::function<void()>>> tasks;
  // A task runs, or the turn of the next one is on its way to its side.
  bool taking_turns = false;
  bool thread_turn = false;     // the order's thread is asked to take the turn
  bool thread_running = false;  // the order's thread is taking it
  bool stopped = false;
  std::thread thread;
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
  // Worker tasks never run on the caller's thread: the caller goes on at once.
  if (side != Side::worker && on_main_thread()) take_turns(order_);
  else hand_turn(order_, side == Side::main ? Side::main : Side::worker);
}

void AsyncRuntime::hand_turn(const std::shared_ptr<Order>& order, Side side) {
  if (side == Side::main) {
    post_to_main_([this, order] { take_turns(order); });
    return;
  }
  std::lock_guard lock(order->mutex);
  if (order->stopped) return;
  order->thread_turn = true;
  if (!order->thread.joinable()) order->thread = std::thread([this, order] { order_worker(order); });
  order->wake.notify_one();
}

void AsyncRuntime::order_worker(const std::shared_ptr<Order>& order) {
  current_pool = this;
  current_order = this;
  std::unique_lock lock(order->mutex);
  for (;;) {
    order->wake.wait(lock, [&] { return order->stopped || order->thread_turn; });
    if (order->stopped) return;
    order->thread_turn = false;
    order->thread_running = true;
    lock.unlock();
    take_turns(order);
    lock.lock();
    order->thread_running = false;
  }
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
      const bool here = side == Side::any || (side == Side::main ? on_main_thread() : current_order == this);
      if (!here) {
        lock.unlock();
        hand_turn(order, side);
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
  {
    std::lock_guard lock(order_->mutex);
    if (order_->thread_turn || order_->thread_running) return false;
  }
  std::lock_guard lock(pool_->mutex);
  return pool_->queue.empty() && pool_->running == 0;
}

void AsyncRuntime::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  std::deque<std::pair<Side, std::function<void()>>> dropped_in_order;
  std::thread order_thread;
  {
    std::lock_guard lock(order_->mutex);
    order_->stopped = true;
    dropped_in_order.swap(order_->tasks);
    order_thread.swap(order_->thread);
    order_->wake.notify_all();
  }
  dropped_in_order.clear();
  // A store command running is let finish, as the pool's tasks are.
  if (order_thread.joinable()) {
    if (order_thread.get_id() == std::this_thread::get_id()) order_thread.detach();
    else order_thread.join();
  }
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
