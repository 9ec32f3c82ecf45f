// Error kinds raised across mylo.
#pragma once

#include <stdexcept>
#include <string>

#include "mylo/utils/tramble/values/export.hpp"

namespace mylo {

// Base of every error the library raises on purpose.
// Each error class has its destructor in errors.cpp, so its type information
// and virtual table live in tramble alone and every library throws and
// catches the same type.
class MYLO_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  Error() : std::runtime_error("") {}
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override;
};

#define MYLO_DEFINE_ERROR(Name)             \
  class MYLO_API Name : public Error {      \
   public:                                  \
    using Error::Error;                     \
    Name() : Error("") {}                   \
    Name(const Name&) = default;            \
    Name& operator=(const Name&) = default; \
    ~Name() override;                       \
  }

// A failed argument check. Carries no message unless one is given; the
// place of the failed check is kept apart in where().
class MYLO_API AssertionError : public Error {
 public:
  AssertionError() : Error("") {}
  explicit AssertionError(const std::string& msg, std::string where = {})
      : Error(msg), where_(std::move(where)) {}
  AssertionError(const AssertionError&) = default;
  AssertionError& operator=(const AssertionError&) = default;
  ~AssertionError() override;
  const std::string& where() const noexcept { return where_; }

 private:
  std::string where_;
};

MYLO_DEFINE_ERROR(KeyError);           // a dictionary lacks a key
MYLO_DEFINE_ERROR(IndexError);         // a position outside a sequence
MYLO_DEFINE_ERROR(ValueError);         // right kind, unusable content
MYLO_DEFINE_ERROR(TypeError);          // wrong kind of value
MYLO_DEFINE_ERROR(AttributeError);     // a missing field or option
MYLO_DEFINE_ERROR(ZeroDivisionError);  // division by zero
MYLO_DEFINE_ERROR(FileNotFoundError);  // a path that does not exist
MYLO_DEFINE_ERROR(OSError);            // any other file-system failure
MYLO_DEFINE_ERROR(NotImplementedError);

#undef MYLO_DEFINE_ERROR

}  // namespace mylo

#define MYLO_STRINGIFY_(x) #x
#define MYLO_STRINGIFY(x) MYLO_STRINGIFY_(x)

// Argument check: throws mylo::AssertionError (empty message) when cond is false.
#define MYLO_ASSERT(cond)                                                                            \
  do {                                                                                               \
    if (!(cond)) throw ::mylo::AssertionError("", __FILE__ ":" MYLO_STRINGIFY(__LINE__) ": " #cond); \
  } while (0)

// Argument check with a message that the caller may print.
#define MYLO_ASSERT_MSG(cond, msg)                                                                      \
  do {                                                                                                  \
    if (!(cond)) throw ::mylo::AssertionError((msg), __FILE__ ":" MYLO_STRINGIFY(__LINE__) ": " #cond); \
  } while (0)
