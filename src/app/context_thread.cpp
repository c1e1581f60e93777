/*
 * Runs a builder function on a pthread of its own, whose stack is larger than a thread may get by
 * default, and moves the built context back to the caller. A Slot on the caller's stack carries
 * the function in and the result or failure flag out.
 */
#include "app/context_thread.h"

#include "app/startup_log.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace vexul::context_thread {

namespace {

struct Slot {
  generated_context::Context (*build)();
  std::optional<generated_context::Context> context;
  bool panicked = false;
};

void* body(void* arg) {
  auto* slot = static_cast<Slot*>(arg);
  pthread_setname_np(pthread_self(), "vexul-context");
  // An exception that left a thread's start function would terminate the process, so it becomes
  // the flag here.
  try {
    slot->context = slot->build();
  } catch (const std::exception& e) {
    startup_log::log_panic(std::string("context creation: ") + e.what());
    slot->panicked = true;
  } catch (...) {
    startup_log::log_panic("context creation: unknown exception");
    slot->panicked = true;
  }
  return nullptr;
}

}  // namespace

generated_context::Context build_context(generated_context::Context (*build)()) {
  Slot slot{build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  // The join keeps slot alive while the thread writes to it and makes those writes visible to the
  // checks below.
  pthread_join(thread, nullptr);
  if (slot.panicked || !slot.context) {
    std::fputs("generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*slot.context);
}

}  // namespace vexul::context_thread
