/*
 * Turns the exception being handled into a message by rethrowing it and catching it by type.
 */
#include "util/exception.h"

#include <exception>

namespace util {

std::string internal_error() {
  std::string text = "未知异常";
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  return "内部错误: " + text;
}

}  // namespace util
