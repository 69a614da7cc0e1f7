#pragma once

// A library loaded by name while the program runs, for the ones that only
// some runs need: bound at start, they and what they bring would cost every
// run its load time. Kept loaded for the life of the process.

#include <dlfcn.h>

#include <string>

class TSharedLibrary {
 public:
  // Loads SOName (say "libcurl.so.4"); Error says why when it cannot.
  explicit TSharedLibrary(const char* SOName) : FName(SOName) {
    FHandle = ::dlopen(SOName, RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
      const char* Why = ::dlerror();
      FError = std::string("Cannot load ") + SOName + ": " + (Why ? Why : "unknown error");
    }
  }

  // Empty once loaded and every Bind so far found its function.
  const std::string& Error() const { return FError; }

  // Function := the library's function Name, typed as the caller's pointer
  // (which takes its type from the library's header). A missing one is the
  // Error, the first only.
  template <typename TFunction>
  void Bind(const char* Name, TFunction& Function) {
    Function = FHandle == nullptr ? nullptr : reinterpret_cast<TFunction>(::dlsym(FHandle, Name));
    if (Function == nullptr && FError.empty())
      FError = FName + " has no function " + Name;
  }

 private:
  std::string FName;
  void* FHandle = nullptr;
  std::string FError;
};
