#pragma once

// Turns providers into candidate lists: typed lists at once, pages of URL
// lists downloaded on worker threads and scanned for address:port pairs.
// Pages whose raw text shows none go to the slot worker, which reads the
// page's visible text in the slot.

#include <QCollator>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "uWorkThread.h"

class TProxyProvider;
class TSlotDriverFrontController;
struct TSlotFrontControllerSettings;

// The pattern of an IPv4 address followed by a port, as stored.
extern const char* const ProxyPattern;

// Address:port lines kept sorted in the collation of the user's locale (the
// default locale when the list is made), letter case ignored; adding a line
// already present does nothing. Lines are single-byte text. Each list made
// has a collator of its own, used on the thread that fills the list.
class TCaseInsensitiveLess {
 public:
  TCaseInsensitiveLess();
  bool operator()(const std::string& A, const std::string& B) const;

 private:
  QCollator FCollator;
};
using TFoundProxies = std::set<std::string, TCaseInsensitiveLess>;

// Adds every address:port pair found in Text to List, left to right, with
// white space (codes up to 32, and 0xA0) removed. Any thread. List must be
// given (assertion).
void ExtractProxies(std::string_view Text, std::vector<std::string>* List);
void ExtractProxies(std::string_view Text, TFoundProxies* List);

// The download worker: fetches one page per task and scans its raw text.
class TProxyURLListRetrieverThread : public TWorkThread {
 public:
  explicit TProxyURLListRetrieverThread(TNotifyEvent OnTerminate);

  // Main thread, worker idle.
  void AssignURL(const std::string& URL) { FURL = URL; }
  // Main thread, worker finished: replaces List's content with what was
  // found (sorted), then forgets it and the URL. List must be given.
  void TakeResults(std::vector<std::string>* List);
  // Main thread, worker idle or finished.
  const std::string& URL() const { return FURL; }
  // Main thread, worker finished: why the page could not be read, or empty.
  const std::string& Error() const { return FError; }

  virtual bool IsSlotWorker() const { return false; }

 protected:
  void DoWork() override;

  // Task fields, handed over by the thread's state.
  std::string FURL;
  TFoundProxies FFoundProxies;
  std::string FError;
};

// The slot worker: loads each page in the slot, reads its visible text back
// with the page-text script and scans that. A slot process loads at most
// SlotPagesPerProcess pages; the next page starts a fresh one. The slot runs
// from the first page until the worker ends.
class TSlotProxyURLListRetrieverThread : public TProxyURLListRetrieverThread {
 public:
  static constexpr int SlotPagesPerProcess = 30;

  // Main thread. Starting the slot is retried until it runs; its errors are
  // not reported. Settings: the controller's waits and seams, for tests.
  TSlotProxyURLListRetrieverThread(const std::string& SlotPath, TLogEvent OnLog, TNotifyEvent OnTerminate);
  TSlotProxyURLListRetrieverThread(const std::string& SlotPath, TLogEvent OnLog, TNotifyEvent OnTerminate,
                                   const TSlotFrontControllerSettings& Settings);
  // Closes the slot process.
  ~TSlotProxyURLListRetrieverThread() override;

  bool IsSlotWorker() const override { return true; }

 protected:
  void DoWork() override;

 private:
  std::unique_ptr<TSlotDriverFrontController> FController;
  int FPageCount = 0;
};

// Receives one list of candidate definitions; the list is the caller's.
using TListRetrievedEvent = TMethod<void(const std::vector<std::string>& List)>;

class TProxyProviderListRetriever : public TWorkThreadDirector {
 public:
  // OnListRetrieved is required. SlotPath empty: no slot worker.
  TProxyProviderListRetriever(int ThreadCount, TListRetrievedEvent OnListRetrieved, std::string SlotPath,
                              TLogEvent OnLog);
  ~TProxyProviderListRetriever() override;

  // A typed list is delivered before this returns; a URL list's pages are
  // queued and the director starts. Raises "Unknown provider type".
  void AddProvider(TProxyProvider* Provider);
  void DeliverList(const std::vector<std::string>& List);
  // Runs when all queued pages are done; may be unassigned.
  void SetOnCompleted(TNotifyEvent Handler) { FOnCompleted = Handler; }
  // Each page that could not be read, once, and at the end of retrieval why
  // pages that need the slot were not read; main thread. May be unassigned.
  void SetOnError(TLogEvent Handler) { FOnError = Handler; }

  // Sources of this run: typed lists and pages that were read, and pages
  // that could not be.
  int SourcesRead() const { return FSourcesRead; }
  int SourcesFailed() const { return FSourcesFailed; }

  // A slot worker exists only with a slot path and at least two threads, so
  // a download worker is always there for the pages themselves.
  bool SlotEnabled() const;
  const std::string& SlotPath() const { return FSlotPath; }
  const TLogEvent& OnLog() const { return FOnLog; }
  int DownloadQueueCount() const { return static_cast<int>(FDownloadQueue.size()); }
  int SlotQueueCount() const { return static_cast<int>(FSlotQueue.size()); }

 protected:
  TWorkThread* CreateWorkThread(TNotifyEvent OnTerminate) override;
  void AcceptWorkResult(TWorkThread& Thread) override;
  void AssignWork(TWorkThread& Thread) override;
  bool HasPendingWork() override;
  void ClearPendingWork() override;
  // The slot worker takes the slot queue, the download workers the rest.
  bool HasWorkFor(TWorkThread& Thread) override;
  bool NewThreadHasWork() override;
  void DoCompleted() override;

  // The run's slot worker, made as its first thread when SlotEnabled; by
  // default a TSlotProxyURLListRetrieverThread.
  virtual TProxyURLListRetrieverThread* CreateSlotWorker(TNotifyEvent OnTerminate);

 private:
  // Whether a slot worker is there to take the slot queue; once it has
  // ended, pages are no longer queued for it.
  bool SlotWorkerAlive() const;
  void ReportError(const std::string& Message);
  // Says once why pages that need the slot were not read.
  void ReportUnreadSlotPages();

  TListRetrievedEvent FOnListRetrieved;
  std::string FSlotPath;
  TLogEvent FOnLog;
  TNotifyEvent FOnCompleted;
  TLogEvent FOnError;
  int FSourcesRead = 0;
  int FSourcesFailed = 0;
  // Why the slot worker ended, and the pages that needed it since.
  std::string FSlotFailure;
  int FSlotPagesLost = 0;
  // Pages without raw proxies while the slot cannot run for want of threads.
  int FPagesWithoutSlot = 0;
  std::vector<std::string> FDownloadQueue;
  std::vector<std::string> FSlotQueue;
};
