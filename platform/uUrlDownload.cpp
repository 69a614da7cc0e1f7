#include "uUrlDownload.h"

#include <curl/curl.h>

#include <csignal>
#include <exception>
#include <memory>
#include <mutex>

void InitializeCurl() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Transfers run with CURLOPT_NOSIGNAL on worker threads: a peer that
    // closes early must not end the process through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

namespace {

struct TTransfer {
  const TUrlDownloadSink* Sink = nullptr;
  const TUrlDownloadCancel* Cancel = nullptr;
  bool Cancelled = false;
  uint64_t MaxBytes = 0;
  uint64_t Received = 0;
  bool TooLarge = false;
  std::exception_ptr SinkError;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto& Transfer = *static_cast<TTransfer*>(User);
  const size_t Bytes = Size * Count;
  if (Bytes > Transfer.MaxBytes - Transfer.Received) {
    Transfer.TooLarge = true;
    return 0;
  }
  Transfer.Received += Bytes;
  try {
    if (!(*Transfer.Sink)(std::string_view(Data, Bytes)))
      return 0;
  } catch (...) {
    Transfer.SinkError = std::current_exception();
    return 0;
  }
  return Bytes;
}

int Progress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& Transfer = *static_cast<TTransfer*>(User);
  if (Transfer.Cancel != nullptr && *Transfer.Cancel && (*Transfer.Cancel)()) {
    Transfer.Cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool DownloadUrl(const std::string& URL, const std::string& UserAgent, const TUrlDownloadSink& Sink,
                 const TUrlDownloadLimits& Limits, std::string* Error, const TUrlDownloadCancel& Cancel) {
  InitializeCurl();
  const std::unique_ptr<CURL, void (*)(CURL*)> Curl(curl_easy_init(), curl_easy_cleanup);
  if (!Curl) {
    if (Error)
      *Error = "Cannot start a transfer";
    return false;
  }
  TTransfer Transfer;
  Transfer.Sink = &Sink;
  Transfer.MaxBytes = Limits.MaxBytes;
  Transfer.Cancel = &Cancel;
  char ErrorText[CURL_ERROR_SIZE] = {};
  CURL* Handle = Curl.get();
  curl_easy_setopt(Handle, CURLOPT_URL, URL.c_str());
  curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(Handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(Handle, CURLOPT_MAXREDIRS, static_cast<long>(Limits.MaxRedirects));
  curl_easy_setopt(Handle, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(Handle, CURLOPT_USERAGENT, UserAgent.c_str());
  curl_easy_setopt(Handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs));
  curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.StallTimeoutS));
  curl_easy_setopt(Handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits.MaxBytes));
  if (Limits.TotalTimeoutS > 0)
    curl_easy_setopt(Handle, CURLOPT_TIMEOUT, static_cast<long>(Limits.TotalTimeoutS));
  // Also while nothing arrives, so a stop is noticed within a second.
  curl_easy_setopt(Handle, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(Handle, CURLOPT_XFERINFODATA, &Transfer);
  curl_easy_setopt(Handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(Handle, CURLOPT_WRITEDATA, &Transfer);
  curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, ErrorText);
  const CURLcode Result = curl_easy_perform(Handle);
  if (Transfer.SinkError)
    std::rethrow_exception(Transfer.SinkError);
  if (Result == CURLE_OK)
    return true;
  if (Error) {
    if (Transfer.TooLarge)
      *Error = "The page is larger than the download limit";
    else if (Transfer.Cancelled)
      *Error = "Cancelled";
    else
      *Error = ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Result);
  }
  return false;
}
