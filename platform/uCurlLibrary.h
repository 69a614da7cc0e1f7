#pragma once

// libcurl, loaded when the first download or libcurl check needs it. Bound at
// start, it and the 35 libraries it brings cost 10 ms, half the time of a run
// that downloads nothing and checks only http pages and ports.

#include <curl/curl.h>

#include <stdexcept>

// The functions of libcurl that our transfers call; their types are those of
// the library's header.
struct TCurlLibrary {
  decltype(&::curl_easy_init) EasyInit = nullptr;
  decltype(&::curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&::curl_easy_setopt) EasySetOpt = nullptr;
  decltype(&::curl_easy_perform) EasyPerform = nullptr;
  decltype(&::curl_easy_getinfo) EasyGetInfo = nullptr;
  decltype(&::curl_easy_strerror) EasyStrError = nullptr;
  decltype(&::curl_slist_append) SListAppend = nullptr;
  decltype(&::curl_slist_free_all) SListFreeAll = nullptr;
  decltype(&::curl_url) URLNew = nullptr;
  decltype(&::curl_url_cleanup) URLCleanup = nullptr;
  decltype(&::curl_url_set) URLSet = nullptr;
  decltype(&::curl_url_get) URLGet = nullptr;
  decltype(&::curl_free) Free = nullptr;
};

// libcurl cannot be loaded, or lacks a function we call: an installation
// fault, reported with the loader's words.
class ECurlMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads libcurl and starts it once per process (and keeps SIGPIPE from ending
// the process: transfers run with CURLOPT_NOSIGNAL on worker threads).
// Throws ECurlMissing, on every call, when that failed. Any thread.
const TCurlLibrary& Curl();

// True when libcurl was loaded by this process; for tests of what loads it.
bool CurlLoaded();
