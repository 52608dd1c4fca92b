// Exceptions turned into the system's messages: no exception ends a command,
// a job or a reader thread; it becomes the failure of what it cut short.
#pragma once

#include <string>

namespace util {

// "内部错误: {text}" for the exception being handled, with the text of a
// std::exception (std::bad_alloc included) or "未知异常" for anything else.
// Call only inside a catch block.
std::string internal_error();

}  // namespace util
