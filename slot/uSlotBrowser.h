#pragma once

// What the slot's protocol server needs of a browser: loading a page and
// calling a script function in it. Used on the slot's one thread.

#include <string>

#include "uSysUtils.h"

// The page's script raised an exception; the browser goes on.
class EScriptError : public Exception {
  using Exception::Exception;
};

class ISlotBrowser {
 public:
  virtual ~ISlotBrowser() = default;

  // Loads Address (http or https; Referrer may be empty) and returns once its
  // document can be read by script, or its time limit has passed. The result
  // says how it went: "Loaded", "Timed out ..." or "Failed: " + the browser's
  // error; after a failure the page is empty. Raises EDevToolsError when the
  // browser refuses the address, EBrowserError when it is gone.
  virtual std::string Navigate(const std::string& Address, const std::string& Referrer,
                               bool CompletelyDownload) = 0;

  // Evaluates Script in the current page, then the function call Call ("f"
  // or "f(args)"), and returns the call's result as UTF-8 text (empty for
  // undefined or null). Raises EScriptError when either raises.
  virtual std::string CallFunction(const std::string& Script, const std::string& Call) = 0;

  // Readable when the browser has something to tell; -1 when it never has.
  virtual int EventFd() const = 0;
  // Handles what the browser has told, without waiting.
  virtual void Pump() = 0;
  // False once the browser has ended or lost its page.
  virtual bool Alive() = 0;
};
