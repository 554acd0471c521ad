/*
 * Turns the argument list into SimArgs, one pass from left to right, and stops at the first
 * problem. Fields set before that point keep their new values, so `out` is of use only when the
 * returned text is empty.
 */
#include "sim_args.h"

#include <stdexcept>

namespace quorvane::sim {
namespace {

bool parse_number(const std::string& text, long long lo, long long hi, long long& out) {
  try {
    size_t used = 0;
    out = std::stoll(text, &used);
    // The whole text must be used: for "80x" stoll reads 2 of 3 characters, so it is refused.
    // Overflow and text without digits throw instead.
    return used == text.size() && out >= lo && out <= hi;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string parse_sim_args(const std::vector<std::string>& args, SimArgs& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takes_value = a == "--tenants" || a == "--port" || a == "--seed" || a == "--crashes";
    // Tested once here, so the ++i in the branches below can't run past the end.
    if (takes_value && i + 1 >= args.size()) return "falta o valor de " + a + "\n" + SIM_USAGE;
    long long n = 0;
    if (a == "--tenants") {
      out.tenants_path = args[++i];
    } else if (a == "--port") {
      if (!parse_number(args[++i], 0, 65535, n)) return "--port: número de porta inválido";
      out.port = static_cast<int>(n);
    } else if (a == "--seed") {
      if (!parse_number(args[++i], 0, 0x7fffffffffffffffLL, n)) return "--seed: número inválido";
      out.seed = static_cast<uint64_t>(n);
    } else if (a == "--crashes") {
      out.crashes.push_back(args[++i]);
    } else if (a == "--fast") {
      out.fast = true;
    } else if (a == "--no-game") {
      out.game = false;
    } else {
      return "opção desconhecida: " + a + "\n" + SIM_USAGE;
    }
  }
  return "";
}

}  // namespace quorvane::sim
