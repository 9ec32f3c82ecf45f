// The key functions of the error classes: their type information and
// virtual tables are emitted here, once, and exported from tramble.
#include "mylo/utils/tramble/values/errors.hpp"

namespace mylo {

Error::~Error() = default;
AssertionError::~AssertionError() = default;
KeyError::~KeyError() = default;
IndexError::~IndexError() = default;
ValueError::~ValueError() = default;
TypeError::~TypeError() = default;
AttributeError::~AttributeError() = default;
ZeroDivisionError::~ZeroDivisionError() = default;
FileNotFoundError::~FileNotFoundError() = default;
OSError::~OSError() = default;
NotImplementedError::~NotImplementedError() = default;

}  // namespace mylo
