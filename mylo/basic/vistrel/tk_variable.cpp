/*
 * Keeps a copy of a Tcl variable that any thread can read. The constructor sets the variable and
 * adds a write trace whose command rereads it into a store guarded by a mutex. get_text reads only
 * that store, and setters go through Tcl so the trace refreshes it.
 */
#include "mylo/basic/vistrel/tk_variable.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace mylo::vistrel {

TkVariable::TkVariable(tolvin::TkRef tk, std::string name, const std::string& value)
    : tk_(std::move(tk)), name_(std::move(name)), store_(std::make_shared<Store>()) {
  // Filled directly because the trace is added only after this first set, so the command never
  // sees it.
  store_->value = value;
  tk_.call({"set", name_, value});
  std::string cmd =
      tk_.create_command([tk = tk_, name = name_, store = store_](const std::vector<std::string>&) {
        std::string now = tk.call({"set", name});
        std::lock_guard lk(store->mu);
        store->value = std::move(now);
        return std::string();
      });
  tk_.call({"trace", "add", "variable", name_, "write", cmd});
}

std::string TkVariable::get_text() const {
  std::lock_guard lk(store_->mu);
  return store_->value;
}

void TkVariable::set_text(const std::string& value) const { tk_.call({"set", name_, value}); }

BooleanVar::BooleanVar(tolvin::TkRef tk, std::string name, bool value)
    : TkVariable(std::move(tk), std::move(name), value ? "1" : "0") {}

bool BooleanVar::get() const { return truth(get_text()); }

// Case is folded first, so "Yes" is true; otherwise the whole text must parse as an integer, so
// "0", "", " 1" and "12abc" are false and "-2" is true.
bool BooleanVar::truth(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "true" || t == "yes" || t == "on") return true;
  long long n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && end == t.data() + t.size() && n != 0;
}

void BooleanVar::set(bool value) const { set_text(value ? "1" : "0"); }

StringVar::StringVar(tolvin::TkRef tk, std::string name, const std::string& value)
    : TkVariable(std::move(tk), std::move(name), value) {}

}  // namespace mylo::vistrel
