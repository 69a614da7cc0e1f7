#pragma once

// Starts one slot process and drives it over its local text protocol: a
// long-lived ping connection tells whether the slot still runs, every command
// goes over a fresh connection that opens with the slot's secret. Used on one thread at a time; slot starts
// of all drivers of the process run one after another. All errors are exceptions; the driver's own are
// EOrvaneSlotException.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "uMultiNotifier.h"
#include "uSysUtils.h"
#include "uVCLObjects.h"

class TChildProcess;
class TSlotConnection;
class TSlotOptions;

class EOrvaneSlotException : public Exception {
  using Exception::Exception;
};

// A start that waiting cannot mend: the helper ended at once, or it said
// that it cannot run (a browser that is missing or does not start).
class EOrvaneSlotCannotStart : public EOrvaneSlotException {
  using EOrvaneSlotException::EOrvaneSlotException;
};

// A reply whose code is not the one expected; the message is the reply's text.
class ESlotReplyError : public Exception {
 public:
  ESlotReplyError(int Code, std::string Text) : Exception(std::move(Text)), FCode(Code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// The slot closed a command connection before its reply was complete.
class ESlotConnectionClosed : public Exception {
  using Exception::Exception;
};

struct TSlotDriverSettings {
  // How long Open waits for the slot's start signal, in steps of StartStepMs.
  uint32_t StartTimeoutMs = 60000;
  uint32_t StartStepMs = 100;
  // Starts the slot executable with its parameters. Empty: the driver starts
  // it as its own child process (ExecuteFile), ended at the latest with the
  // driver.
  std::function<void(const std::string& SlotPath, const std::string& Parameters)> Execute;
};

class TOrvaneSlotDriver : public TObject {
 public:
  TOrvaneSlotDriver(std::string SlotPath, TLogEvent OnLog, TSlotDriverSettings Settings = {});
  // Closes the slot; everything is released also when that fails.
  ~TOrvaneSlotDriver() override;
  TOrvaneSlotDriver(const TOrvaneSlotDriver&) = delete;
  TOrvaneSlotDriver& operator=(const TOrvaneSlotDriver&) = delete;

  const std::string& SlotPath() const { return FSlotPath; }
  int32_t Port() const { return FPort; }
  TSlotOptions& Options() { return *FOptions; }
  // Asked once at the start of Open: true leaves Open at once, without error.
  void SetOnQueryStop(std::function<bool()> Value) { FOnQueryStop = std::move(Value); }

  // Starts a new slot process and connects to it. Raises EOrvaneSlotException
  // "Connection error: ..." when the slot does not come up.
  void Open();
  // Asks the slot to end and drops the ping connection.
  void Close();
  // False without a ping connection or once the slot has closed it.
  bool Connected();
  // The ping connection as the driver holds it: a link that empties itself
  // when the connection goes. Empty before the first start and after Close.
  const TComponentLink& PingConnection() const { return FPingConnection; }
  void CheckConnected();

  // Loads Address in the slot; SecondAddress may be empty.
  void Navigate(const std::string& Address, const std::string& SecondAddress);
  // Calls FunctionName(Arguments) (no parentheses when Arguments is empty)
  // after evaluating Script in the page; the result as UTF-8 text.
  std::string GetFunctionResult(const std::string& FunctionName, const std::string& Script,
                                const std::string& Arguments = {});
  void SendOptions();

 private:
  void OptionsChanged(const std::shared_ptr<IEvent>& Event);
  TEventHandler OptionsChangedHandler() {
    return TEventHandler::Bind<&TOrvaneSlotDriver::OptionsChanged>(this);
  }
  void Log(const std::string& Text);
  void StartSlot(const std::string& Parameters);
  std::unique_ptr<TSlotConnection> CreateConnection();
  // The connection FPingConnection names, or nil.
  TSlotConnection* PingConnectionObject() const;
  void DropPingConnection();

  const std::string FSlotPath;
  const TLogEvent FOnLog;
  const TSlotDriverSettings FSettings;
  int32_t FPort = 0;
  // What every connection opens with: the secret of the slot's reply file.
  std::string FSecret;
  std::function<bool()> FOnQueryStop;
  std::unique_ptr<TSlotOptions> FOptions;
  TComponentLink FPingConnection;
  // Keeps the ping connection alive; the driver reaches it only through
  // FPingConnection.
  std::unique_ptr<TSlotConnection> FPingConnectionOwner;
  std::unique_ptr<TChildProcess> FProcess;
};

// One line of a reply in the numeric form of RFC 959 (without its line end):
// true for the last line ("200 text"), whose code and text are stored; false
// for a preceding line ("200-text"). Raises ESlotReplyError (code 0) for a
// line that is neither.
bool ParseSlotReplyLine(std::string_view Line, int& Code, std::string& Text);

// A data block as it arrives: lines, read one by one through ReadLine (without
// their line ends), up to a line holding "." alone; a leading ".." stands for
// "." (dot-stuffing). Returns the lines joined by CR LF.
std::string ReadSlotDataBlock(const std::function<std::string()>& ReadLine);

// Value in double quotes with each double quote inside doubled.
std::string QuoteSlotValue(const std::string& Value);
// Each pair of hexadecimal digits as one byte; a trailing odd character is
// dropped. Raises EConvertError for a pair that is not hexadecimal.
std::string HexToBytes(const std::string& Hex);
