#pragma once

// Fetching a web address over HTTP or HTTPS as a browser library does:
// redirects followed, the operating system's proxy settings honoured (the http_proxy,
// https_proxy, all_proxy and no_proxy environment variables), compressed
// replies unpacked. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Bounds of one download, so that a hostile server cannot hold a thread or
// the memory for ever.
struct TUrlDownloadLimits {
  int ConnectTimeoutMs = 30000;     // connecting, per address
  int StallTimeoutS = 60;           // aborts after this long below 1 byte a second
  uint64_t MaxBytes = 64ull << 20;  // of the (unpacked) body; more aborts the transfer
  int MaxRedirects = 20;
  int TotalTimeoutS = 120;  // the whole transfer, however steadily it trickles
};

// Asked now and then during a transfer, on its thread: true aborts it.
using TUrlDownloadCancel = std::function<bool()>;

// Receives the body in pieces; returning false aborts the transfer.
using TUrlDownloadSink = std::function<bool(std::string_view Piece)>;

// Fetches URL with the given user agent, handing the body to Sink as it
// arrives. Only http and https are fetched, also after a redirect; any other
// scheme hands out nothing. True when the whole body arrived; otherwise
// false, with the reason in Error when given. Never raises itself; an
// exception of Sink is passed on after the transfer was closed.
// Cancel, when given, is asked several times a second; a transfer it aborts
// fails with "Cancelled".
bool DownloadUrl(const std::string& URL, const std::string& UserAgent, const TUrlDownloadSink& Sink,
                 const TUrlDownloadLimits& Limits = {}, std::string* Error = nullptr,
                 const TUrlDownloadCancel& Cancel = {});
