#pragma once

// Wraps the steps of a sync run's tables so a test sees the order they ran in, with the progress
// reported between them, and can make one occurrence of a step fail.

#include "support/failure.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::testing {

class StepRecorder {
 public:
  // Every call of the step is written down, then answered by the step itself unless a failure is
  // set for it: "name" fails every call, "name#2" the second.
  template <class R, class... A>
  void wrap(std::function<R(A...)>& step, const std::string& name) {
    auto inner = step;
    step = [this, inner, name](A... args) -> R {
      order.push_back(name);
      const int occurrence = ++seen[name];
      for (const std::string& key : {name, name + "#" + std::to_string(occurrence)}) {
        if (const auto it = failures.find(key); it != failures.end()) throw Failure(it->second);
        if (faults.count(key)) throw std::runtime_error("fault in " + key);
      }
      return inner(std::forward<A>(args)...);
    };
  }
  // The progress reporter: each phase written down as "progress:{phase}".
  std::function<void(std::string_view)> progress() {
    return [this](std::string_view phase) { order.push_back("progress:" + std::string(phase)); };
  }

  // Forgets what ran, so "name#k" counts from the next call on.
  void clear() {
    order.clear();
    seen.clear();
  }

  std::vector<std::string> order;
  std::map<std::string, std::string> failures;
  std::map<std::string, bool> faults;

 private:
  std::map<std::string, int> seen;
};

}  // namespace vexul::testing
