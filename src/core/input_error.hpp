// The one error a reader throws for its input: a file that cannot be opened or read, damaged
// compression, a format it does not hold. The stage that read the file names it in a diagnostic;
// anything else a reader meets (the caller's poll, memory, the temporary store) passes unchanged.
#pragma once

#include <stdexcept>

namespace loomwise {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace loomwise
