#include "uCurlLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <string>

namespace {

// The name the development package's libcurl.so points to, for the ABI our
// header describes.
constexpr const char* CurlSOName = "libcurl.so.4";

std::atomic<bool> Loaded{false};

struct TLoadResult {
  TCurlLibrary Library;
  std::string Error;
};

template <typename TFunction>
void Bind(void* Handle, const char* Name, TFunction& Function, std::string& Error) {
  Function = reinterpret_cast<TFunction>(::dlsym(Handle, Name));
  if (Function == nullptr && Error.empty())
    Error = std::string("libcurl has no function ") + Name;
}

TLoadResult Load() {
  TLoadResult Result;
  // Kept for the life of the process: handles of it live on worker threads.
  void* Handle = ::dlopen(CurlSOName, RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    const char* Why = ::dlerror();
    Result.Error = std::string("Cannot load ") + CurlSOName + ": " + (Why ? Why : "unknown error");
    return Result;
  }
  TCurlLibrary& Library = Result.Library;
  std::string& Error = Result.Error;
  Bind(Handle, "curl_easy_init", Library.EasyInit, Error);
  Bind(Handle, "curl_easy_cleanup", Library.EasyCleanup, Error);
  Bind(Handle, "curl_easy_setopt", Library.EasySetOpt, Error);
  Bind(Handle, "curl_easy_perform", Library.EasyPerform, Error);
  Bind(Handle, "curl_easy_getinfo", Library.EasyGetInfo, Error);
  Bind(Handle, "curl_easy_strerror", Library.EasyStrError, Error);
  Bind(Handle, "curl_slist_append", Library.SListAppend, Error);
  Bind(Handle, "curl_slist_free_all", Library.SListFreeAll, Error);
  Bind(Handle, "curl_url", Library.URLNew, Error);
  Bind(Handle, "curl_url_cleanup", Library.URLCleanup, Error);
  Bind(Handle, "curl_url_set", Library.URLSet, Error);
  Bind(Handle, "curl_url_get", Library.URLGet, Error);
  Bind(Handle, "curl_free", Library.Free, Error);
  decltype(&::curl_global_init) GlobalInit = nullptr;
  Bind(Handle, "curl_global_init", GlobalInit, Error);
  if (!Error.empty())
    return Result;
  if (GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    Error = "libcurl failed to start";
    return Result;
  }
  std::signal(SIGPIPE, SIG_IGN);
  Loaded.store(true, std::memory_order_release);
  return Result;
}

}  // namespace

const TCurlLibrary& Curl() {
  static const TLoadResult Result = Load();
  if (!Result.Error.empty())
    throw ECurlMissing(Result.Error);
  return Result.Library;
}

bool CurlLoaded() {
  return Loaded.load(std::memory_order_acquire);
}
