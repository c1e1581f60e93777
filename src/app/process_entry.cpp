/*
 * Turns the command line into one of two runs, the packaged-resource check or the desktop
 * application, and their outcome into an exit code. The check comes first and opens no log, so its
 * result goes to standard output or standard error alone. A normal run opens the log, installs the
 * crash handlers and then enters the application, in that order, so that a crash has somewhere to
 * be written. The code is 0 for a normal end, 1 for a reported failure and 101 for an escaped
 * exception or a crash.
 */
#include "app/process_entry.h"

#include "app/application.h"
#include "app/resource_check.h"
#include "app/startup_log.h"
#include "desktop/webkit/webkit_backend.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace vexul::process_entry {

namespace {

using startup_log::append_startup_log;

void print_err(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Whatever is thrown becomes the same fixed line and code 1; the cause is not printed.
int self_check() {
  try {
    auto report = resource_check::verify_packaged_resources();
    std::cout << report.dump() << "\n" << std::flush;
    return 0;
  } catch (...) {
    print_err("PACKAGED_RESOURCES_INVALID\n");
    return 1;
  }
}

}  // namespace

int run(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--verificar-recursos") return self_check();
#ifdef VEXUL_TEST_BUILD
  // WebKit's WebDriver starts a test build this way to drive its window; the product has no such path.
  if (argc == 2 && std::string(argv[1]) == "--automation") desktop::webkit::allow_automation();
#endif

  try {
    startup_log::open_startup_log();
  } catch (const std::exception& e) {
    print_err(std::string("Não foi possível criar o log isolado de inicialização: ") + e.what() + "\n");
    return 1;
  }
  startup_log::install_panic_hook();
  append_startup_log("main: entering desktop framework with homologation logging active");

  std::optional<application::ApplicationError> error;
  try {
    error = application::run_application();
  } catch (...) {
    // Must stay inside the catch block: the description is read from the exception being handled.
    startup_log::log_panic(startup_log::describe_current_exception("escaped the application"));
    append_startup_log("startup PANIC captured; see panic/backtrace above");
    print_err("VEXUL interrompido por panic. Consulte startup.log.\n");
    return 101;
  }
  if (error) {
    append_startup_log("startup ERROR: " + error->debug);
    print_err("VEXUL não iniciou: " + error->display + ". Consulte o arquivo startup.log da homologação.\n");
    return 1;
  }
  append_startup_log("shutdown: normal");
  return 0;
}

}  // namespace vexul::process_entry
