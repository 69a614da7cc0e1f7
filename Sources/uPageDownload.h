#pragma once

// Pages fetched with libcurl for the proxy sources: to a file, as text with
// CR LF line ends, or as a result that carries the error instead of raising.
// No state between calls; any thread.

#include <functional>
#include <string>

// Fetches URL (http or https only) into FileName, created or overwritten.
// True also when the address cannot be opened or the transfer breaks off:
// the file then holds what arrived (possibly nothing). Raises EInOutError
// when the file cannot be written. The program's executable name is the
// user agent; the operating system's proxy settings apply; a page is cut off at 64 MiB,
// a connect is given up after 30 s and a transfer that stalls for 60 s ends.
bool DownloadURLToFile(const std::string& URL, const std::string& FileName);
// The content behind URL through a temporary file, its lines each followed
// by CR LF; the empty text when nothing arrived.
std::string DownloadURLText(const std::string& URL);

// One page as DownloadURLText reads it, or why it could not be had: the
// transfer's error, or the temporary file that could not be written or read
// back. Never raises for the page itself.
struct TPageDownload {
  std::string Text;
  std::string Error;  // empty when the page was read
};
// IsCancelled, when given, is asked several times a second: true aborts the
// download (Error "Cancelled").
TPageDownload DownloadPage(const std::string& URL, const std::function<bool()>& IsCancelled = {});
