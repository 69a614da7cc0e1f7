/*
 * Builds EOSError from an error number, its message the action plus the system's text.
 */
#include "uOSError.h"

#include <cerrno>
#include <cstring>

void RaiseOSError(int ErrorCode, const std::string& Action) {
  throw EOSError(ErrorCode, Action + ": " + std::strerror(ErrorCode));
}

void RaiseLastOSError(const std::string& Action) { RaiseOSError(errno, Action); }
