/*
 * Turns the exception being handled into text by rethrowing it and catching it by type.
 */
#include "runtime/task.h"

namespace glanth {

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace glanth
