#pragma once

// Errors of the operating system: an exception that carries the error number
// together with its text.

#include <string>

#include "uSysUtils.h"

// A failed system call. ErrorCode is the operating system's error number (errno).
class EOSError : public Exception {
 public:
  EOSError(int ErrorCode, std::string Message) : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Raises EOSError for ErrorCode with "Action: " and the operating system's text for it.
[[noreturn]] void RaiseOSError(int ErrorCode, const std::string& Action);

// RaiseOSError with the error number of the last failed call.
[[noreturn]] void RaiseLastOSError(const std::string& Action);
