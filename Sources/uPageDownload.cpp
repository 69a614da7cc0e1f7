/*
 * Wraps DownloadUrl for the proxy sources. Each piece of a page is appended to one string, which
 * is then written to a file, and the text callers get is read back from a file. DownloadPage turns
 * a failed transfer or any std::exception into an Error text; the other two let exceptions pass.
 */
#include "uPageDownload.h"

#include <exception>

#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uUrlDownload.h"

namespace {

std::string ExecutableName() {
  const std::string Path = GetExecutablePath();
  // Keeps everything after the last '/', or the whole path when there is none, since npos + 1 is
  // 0.
  return Path.substr(Path.find_last_of('/') + 1);
}

}  // namespace

bool DownloadURLToFile(const std::string& URL, const std::string& FileName) {
  // Computed once, on the first call.
  static const std::string UserAgent = ExecutableName();
  // The body is bounded by the download limit, so it is kept whole and
  // written at once.
  std::string Body;
  // The transfer's result is not looked at, which is why this returns true even when nothing
  // arrived.
  DownloadUrl(URL, UserAgent, [&Body](std::string_view Piece) {
    Body.append(Piece);
    return true;
  });
  SaveStringToFile(FileName, Body);
  return true;
}

std::string DownloadURLText(const std::string& URL) {
  const std::string FileName = MakeTempFileName();
  DownloadURLToFile(URL, FileName);
  const TFileRemover Remover(FileName);
  return LoadStringFromFile(FileName);
}

TPageDownload DownloadPage(const std::string& URL, const std::function<bool()>& IsCancelled) {
  static const std::string UserAgent = ExecutableName();
  TPageDownload Page;
  try {
    std::string Body;
    if (!DownloadUrl(
            URL, UserAgent,
            [&Body](std::string_view Piece) {
              Body.append(Piece);
              return true;
            },
            {}, &Page.Error, IsCancelled)) {
      // DownloadUrl may report failure without a message. A generic one keeps Error non-empty,
      // which is what marks a failed page.
      if (Page.Error.empty())
        Page.Error = "the download failed";
      return Page;
    }
    // The same way through a temporary file as DownloadURLText.
    const TFileRemover File(MakeTempFileName());
    SaveStringToFile(File.FileName(), Body);
    Page.Text = LoadStringFromFile(File.FileName());
  } catch (const std::exception& Error) {
    // Text stays empty whenever Error is set.
    Page.Text.clear();
    Page.Error = Error.what();
  }
  return Page;
}
