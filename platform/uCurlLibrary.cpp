/*
 * Loads libcurl on the first call to Curl(), binds the functions our transfers call into a
 * TCurlLibrary, and starts the library once. A function-local static keeps the outcome, so later
 * calls return the same table or raise again. Loaded is set only after a successful start.
 */
#include "uCurlLibrary.h"

#include <atomic>
#include <csignal>
#include <string>

#include "uSharedLibrary.h"

namespace {

std::atomic<bool> Loaded{false};

struct TLoadResult {
  TCurlLibrary Library;
  std::string Error;
};

TLoadResult Load() {
  TLoadResult Result;
  // The name the development package's libcurl.so points to, for the ABI our
  // header describes.
  TSharedLibrary Shared("libcurl.so.4");
  TCurlLibrary& Library = Result.Library;
  Shared.Bind("curl_easy_init", Library.EasyInit);
  Shared.Bind("curl_easy_cleanup", Library.EasyCleanup);
  Shared.Bind("curl_easy_setopt", Library.EasySetOpt);
  Shared.Bind("curl_easy_perform", Library.EasyPerform);
  Shared.Bind("curl_easy_getinfo", Library.EasyGetInfo);
  Shared.Bind("curl_easy_strerror", Library.EasyStrError);
  Shared.Bind("curl_slist_append", Library.SListAppend);
  Shared.Bind("curl_slist_free_all", Library.SListFreeAll);
  Shared.Bind("curl_url", Library.URLNew);
  Shared.Bind("curl_url_cleanup", Library.URLCleanup);
  Shared.Bind("curl_url_set", Library.URLSet);
  Shared.Bind("curl_url_get", Library.URLGet);
  Shared.Bind("curl_free", Library.Free);
  decltype(&::curl_global_init) GlobalInit = nullptr;
  Shared.Bind("curl_global_init", GlobalInit);
  // One check after all the binds: GlobalInit is called only when Shared reports no error.
  if (!Shared.Error().empty()) {
    Result.Error = Shared.Error();
    return Result;
  }
  if (GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    Result.Error = "libcurl failed to start";
    return Result;
  }
  // Process-wide, and only once the library has started.
  std::signal(SIGPIPE, SIG_IGN);
  Loaded.store(true, std::memory_order_release);
  return Result;
}

}  // namespace

const TCurlLibrary& Curl() {
  // The static's initialisation runs Load once, even with concurrent first callers; a failure is
  // kept, so each call throws its message again.
  static const TLoadResult Result = Load();
  if (!Result.Error.empty())
    throw ECurlMissing(Result.Error);
  return Result.Library;
}

bool CurlLoaded() {
  return Loaded.load(std::memory_order_acquire);
}
