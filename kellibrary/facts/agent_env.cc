#include "kellibrary/facts/agent_env.h"

#include <unistd.h>

#include <mutex>
#include <utility>

extern char** environ;

namespace kellibrary {
namespace {

struct AgentEnv {
  std::mutex mu;
  std::map<std::string, std::string> vars;
};

// Seeded once from the process environment; never destroyed, since detached
// threads may still start children while the process exits.
AgentEnv& Env() {
  static AgentEnv* env = [] {
    auto* e = new AgentEnv;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
      std::string entry(*p);
      size_t eq = entry.find('=');
      // An entry without "=" has no name to key it by; the first of two
      // entries with one name is the one getenv sees.
      if (eq == std::string::npos || eq == 0) continue;
      e->vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return e;
  }();
  return *env;
}

}  // namespace

std::string GetAgentEnv(const std::string& name, bool* found) {
  AgentEnv& env = Env();
  std::lock_guard<std::mutex> lock(env.mu);
  auto it = env.vars.find(name);
  if (found != nullptr) *found = it != env.vars.end();
  return it != env.vars.end() ? it->second : std::string();
}

void SetAgentEnv(const std::string& name, const std::string& value) {
  // Like setenv, refuse a name a child could not read back.
  if (name.empty() || name.find('=') != std::string::npos) return;
  AgentEnv& env = Env();
  std::lock_guard<std::mutex> lock(env.mu);
  env.vars[name] = value;
}

std::vector<std::string> AgentEnvSnapshot() {
  AgentEnv& env = Env();
  std::lock_guard<std::mutex> lock(env.mu);
  std::vector<std::string> out;
  out.reserve(env.vars.size());
  for (const auto& [name, value] : env.vars) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    out.push_back(std::move(entry));
  }
  return out;
}

void ResetAgentEnvForTest(const std::map<std::string, std::string>& vars) {
  AgentEnv& env = Env();
  std::lock_guard<std::mutex> lock(env.mu);
  env.vars = vars;
}

}  // namespace kellibrary
