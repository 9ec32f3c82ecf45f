// Tcl variables of the viewer's window, bound to its check boxes, radio
// buttons and entries.
//
// The window thread creates and sets them. get() works on any thread: a
// write trace copies every new value into a store of the object, so a
// background run reads the box a user ticked without touching Tk. Copies of
// a variable object share that store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mylo/utils/tolvin/tk.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::vistrel {

class MYLO_API TkVariable {
 public:
  // Creates (or takes over) the global variable `name` of the app `tk`, on
  // its window thread, and sets it to `value`.
  TkVariable(tolvin::TkRef tk, std::string name, const std::string& value);

  // The variable's name, for the -variable option of a widget.
  const std::string& name() const noexcept { return name_; }
  // The last value written; any thread.
  std::string get_text() const;
  // Sets the variable (window thread only); widgets showing it follow.
  void set_text(const std::string& value) const;

 private:
  struct Store {
    mutable std::mutex mu;
    std::string value;
  };
  tolvin::TkRef tk_;
  std::string name_;
  std::shared_ptr<Store> store_;
};

// A variable holding a Tcl boolean ("1" / "0" as check boxes write it).
class MYLO_API BooleanVar : public TkVariable {
 public:
  BooleanVar(tolvin::TkRef tk, std::string name, bool value = false);
  // True for the Tcl true words ("1", "true", "yes", "on", any other
  // non-zero integer), false for anything else.
  bool get() const;
  void set(bool value) const;
  // The truth of a variable's text, as get() reads it.
  static bool truth(std::string text);
};

// A variable holding text.
class MYLO_API StringVar : public TkVariable {
 public:
  StringVar(tolvin::TkRef tk, std::string name, const std::string& value = "");
  std::string get() const { return get_text(); }
  void set(const std::string& value) const { set_text(value); }
};

}  // namespace mylo::vistrel
