#include "uUrlDownload.h"

#include <exception>
#include <memory>

#include "uCurlLibrary.h"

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
  const TCurlLibrary* Loaded = nullptr;
  try {
    Loaded = &Curl();
  } catch (const ECurlMissing& Missing) {
    if (Error)
      *Error = Missing.what();
    return false;
  }
  const TCurlLibrary& Lib = *Loaded;
  const std::unique_ptr<CURL, void (*)(CURL*)> Easy(Lib.EasyInit(), Lib.EasyCleanup);
  if (!Easy) {
    if (Error)
      *Error = "Cannot start a transfer";
    return false;
  }
  TTransfer Transfer;
  Transfer.Sink = &Sink;
  Transfer.MaxBytes = Limits.MaxBytes;
  Transfer.Cancel = &Cancel;
  char ErrorText[CURL_ERROR_SIZE] = {};
  CURL* Handle = Easy.get();
  Lib.EasySetOpt(Handle, CURLOPT_URL, URL.c_str());
  Lib.EasySetOpt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
  Lib.EasySetOpt(Handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Lib.EasySetOpt(Handle, CURLOPT_FOLLOWLOCATION, 1L);
  Lib.EasySetOpt(Handle, CURLOPT_MAXREDIRS, static_cast<long>(Limits.MaxRedirects));
  Lib.EasySetOpt(Handle, CURLOPT_AUTOREFERER, 1L);
  Lib.EasySetOpt(Handle, CURLOPT_USERAGENT, UserAgent.c_str());
  Lib.EasySetOpt(Handle, CURLOPT_ACCEPT_ENCODING, "");
  Lib.EasySetOpt(Handle, CURLOPT_NOSIGNAL, 1L);
  Lib.EasySetOpt(Handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.ConnectTimeoutMs));
  Lib.EasySetOpt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Lib.EasySetOpt(Handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.StallTimeoutS));
  Lib.EasySetOpt(Handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits.MaxBytes));
  if (Limits.TotalTimeoutS > 0)
    Lib.EasySetOpt(Handle, CURLOPT_TIMEOUT, static_cast<long>(Limits.TotalTimeoutS));
  // Also while nothing arrives, so a stop is noticed within a second.
  Lib.EasySetOpt(Handle, CURLOPT_XFERINFOFUNCTION, Progress);
  Lib.EasySetOpt(Handle, CURLOPT_XFERINFODATA, &Transfer);
  Lib.EasySetOpt(Handle, CURLOPT_NOPROGRESS, 0L);
  Lib.EasySetOpt(Handle, CURLOPT_WRITEFUNCTION, WriteBody);
  Lib.EasySetOpt(Handle, CURLOPT_WRITEDATA, &Transfer);
  Lib.EasySetOpt(Handle, CURLOPT_ERRORBUFFER, ErrorText);
  const CURLcode Result = Lib.EasyPerform(Handle);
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
      *Error = ErrorText[0] != '\0' ? ErrorText : Lib.EasyStrError(Result);
  }
  return false;
}
