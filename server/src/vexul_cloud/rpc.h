#pragma once

// POST /rest/v1/rpc/<name>: the call of a function of schema public as PostgREST makes it. The
// function is found in the catalogue by its name and the keys of the request (every key a
// parameter, every parameter without a default given); the SQL is built from the catalogue's names
// and types only, and the request's object is bound as one parameter.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

struct FunctionParameter {
  std::string name;
  std::string type;  // format_type of the catalogue
};

struct FunctionSignature {
  std::vector<FunctionParameter> parameters;  // input parameters, in order
  std::size_t with_default = 0;               // how many of the last ones have a default
  bool returns_set = false;
  bool returns_void = false;
};

class FunctionCatalogue {
 public:
  // The overloads of `name` in schema public; read again from the catalogue when `refresh`.
  std::vector<FunctionSignature> lookup(Connection& db, const std::string& name, bool refresh);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<FunctionSignature>> known_;
};

bool is_function_name(const std::string& name);

Answer call_function(ServerState& state, const Caller& caller, const std::string& name, const std::string& body,
                     const char* role_override = nullptr);

}  // namespace vexul::cloud_server
