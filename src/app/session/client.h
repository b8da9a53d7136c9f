// The Client: the agent's one session with the Korvel service and the state
// that calls, logins, the app window and the connectors share. Run is the
// session task: it connects, proves the device, reads the service's messages
// and hands each to its handler, and reconnects with a back-off. Every write
// to the service goes through Send or sendOn under one lock.
//
// The Client is one object per process, made by the entry point; members in
// lower camel case are for the app's own code (the window, the page bridge,
// the connectors), as the other members are for everyone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include <windows.h>

#include "app/guard/guard.h"
#include "app/side/side.h"
#include "app/device/signer.h"
#include "app/session/websocket.h"
#include "app/session/work_gate.h"
#include "core/error.h"
#include "core/format.h"
#include "core/task_pool.h"
#include "protocol/msg.h"
#include "winclient/executor.h"

namespace korvel::app {

// Made by their own parts of the app; the Client only holds them.
class Attestation;  // the TPM attestation key
class Autostart;    // autostart at sign-in; the session calls its report(send)
class Startup;      // the start watchdog

// A connection to the service: its identity is the object (and its id),
// never an address that a later connection could reuse.
using Conn = std::shared_ptr<WebSocket>;

// The session's durations and limits; tests shorten them.
struct SessionTimings {
  std::chrono::nanoseconds dial = std::chrono::seconds(20);
  std::chrono::nanoseconds handshake = std::chrono::seconds(30);
  std::chrono::nanoseconds write = std::chrono::seconds(30);
  std::chrono::nanoseconds backoffStart = std::chrono::seconds(1);
  std::chrono::nanoseconds backoffMax = std::chrono::seconds(60);
  // A connection that lasted longer than this starts the back-off again.
  std::chrono::nanoseconds backoffReset = std::chrono::seconds(60);
  // A call's guarded steps are refused from this age on.
  std::chrono::nanoseconds callValidity = std::chrono::seconds(110);
  // Paused runs only when the last call is at least this old.
  std::chrono::nanoseconds pauseQuiet = std::chrono::seconds(1);
  std::size_t readLimit = 64u << 20;
  // The POHODA/PAMICA sign-in watcher: its tick, the gap between fill
  // attempts and between polls of the program's answer, and how long the
  // prompt is brought to the front.
  std::chrono::nanoseconds loginTick = std::chrono::seconds(2);
  std::chrono::nanoseconds loginFillGap = std::chrono::milliseconds(500);
  std::chrono::nanoseconds loginPoll = std::chrono::milliseconds(500);
  std::chrono::nanoseconds loginFocus = std::chrono::seconds(5);
  // An XML job's program is stopped after this; a larger response is refused.
  std::chrono::nanoseconds xmlLimit = std::chrono::minutes(5);
  std::size_t xmlResponseLimit = 32u << 20;
  // The clock (Unix nanoseconds) and the back-off's wait (false when stop
  // was requested first); empty means the real ones.
  std::function<std::int64_t()> now;
  std::function<bool(std::stop_token, std::chrono::nanoseconds)> wait;
};

// The back-off between connection attempts: 1, 2, 4, ... 60, 60 seconds; a
// connection that lasted more than a minute starts the series again.
class backoff {
 public:
  explicit backoff(const SessionTimings& t) : t_(t), next_(t.backoffStart) {}
  // The wait after a connection that lasted `lasted` (from before its dial);
  // the one after it doubles, to at most the maximum.
  std::chrono::nanoseconds after(std::chrono::nanoseconds lasted);

 private:
  const SessionTimings& t_;
  std::chrono::nanoseconds next_;
};

class Client {
 public:
  Client();
  // Waits for the tasks the Client started (calls, requests, user actions).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- fields, in order ---
  std::string URL;      // the service's WebSocket address
  std::string Version;  // sent in "hello" and in the User-Agent
  std::string Lang;     // the Windows UI language, "cs", "sk" or "en"
  std::shared_ptr<app::Signer> Signer;
  std::string TPMDir;  // the data folder with a TPM key, else ""
  std::shared_ptr<Attestation> TPM;
  std::shared_ptr<app::Guard> Guard;
  std::shared_ptr<winclient::Executor> Exec;
  std::vector<std::string> Found;  // under pmu
  std::string Target;              // under pmu
  std::string Saved;               // the path of "program.txt", "" when the choice is not kept
  std::function<std::string()> Pick;
  std::string LoginDir;  // "" turns off the login messages, hooks and watchers
  std::mutex pmu;
  std::mutex loginMu;
  std::array<std::uint8_t, 32> krosBad{};
  std::map<std::string, std::array<std::uint8_t, 32>> programBad;
  std::shared_ptr<app::Autostart> Autostart;
  std::shared_ptr<app::Side> Side;
  // chosenLang: see chosenLanguage / setChosenLanguage.
  std::function<void(bool connected, const core::Error& err)> OnState;
  std::function<void(const protocol::Msg& msg)> OnMsg;
  std::function<void()> OnConnected;
  std::function<void()> Quit;
  std::function<void()> OnWindow;
  std::function<void()> Prepare;
  // Shows a message to the user; empty: the app's message box.
  std::function<void(const std::string& text)> Message;
  std::shared_ptr<Startup> Start;
  std::mutex mu;  // guards ws; held across every write to the connection
  Conn ws;        // the current connection once its proof was sent
  std::atomic<std::int64_t> lastCall{0};
  workGate work;
  std::atomic<std::int32_t> users{0};
  std::mutex pauseMu;
  std::mutex flexiMu;
  bool flexiGone = false;
  std::array<std::int64_t, 2> flexiBad{};
  std::atomic<std::int64_t> started{0};
  SessionTimings Timings;

  // --- the session ---
  // The session task: returns when stop is requested or the app is closing
  // into an update.
  void Run(std::stop_token stop);
  // One connection, from dialling to the end of its read loop; why it ended.
  core::Error session(std::stop_token stop);
  // Writes msg on the current connection; false when there is none or the
  // write failed.
  bool Send(const protocol::Msg& msg);
  // Writes msg on conn only while conn is still the current connection.
  void sendOn(const Conn& conn, const protocol::Msg& msg);
  // None while conn is the current connection and the app is not closing.
  core::Error ended(const Conn& conn);

  // --- calls ---
  void call(const Conn& conn, const protocol::Msg& msg, std::int64_t arrived);
  // The call's guard callback; valid() says whether its answer is still wanted.
  win32::Guard callGuard(const protocol::Msg& msg, std::function<bool()> valid);
  bool callValid(const Conn& conn, std::int64_t arrived);
  // While a batch runs: each database handle it opens is registered with
  // the Guard at once, and modifiers it let go of are forgotten.
  void useCallHooks();
  // Registers with the Guard the database handles that a call opened, read
  // from its reply.
  void noteOpened(const std::string& call, const std::string& reply);
  // Approves exe with the Guard and closes, on the executor, the database
  // handles registered for the program before.
  void approve(const std::string& exe);

  // --- client state ---
  std::chrono::nanoseconds Idle();
  std::chrono::nanoseconds sinceCall();
  bool Unused();
  void byUser(std::function<void()> f);
  bool canPrompt();
  void userDone();
  bool Paused(const std::function<void()>& f);
  void SetPrograms(std::vector<std::string> found, const std::string& exe);
  void SetProgram(const std::string& exe);
  void choose(const std::string& exe);
  std::string t(const std::string& sk, const std::string& cs, const std::string& en);
  std::string T(const std::string& sk, const std::string& cs, const std::string& en) { return t(sk, cs, en); }
  std::string chosenLanguage();
  void setChosenLanguage(const std::string& lang);

  // --- what other parts of the app provide (the connectors, the kept logins) ---
  void xml(const Conn& conn, const protocol::Msg& msg);
  // One XML job: the program's response, or why there is none.
  std::tuple<std::string, core::Error> runXML(const Conn& conn, const protocol::Msg& msg);
  void mrp(const Conn& conn, const protocol::Msg& msg);
  void flexi(const Conn& conn, const protocol::Msg& msg);
  // --- the kept logins (app/logins) ---
  std::vector<protocol::Msg> loginMsgs();  // the caller holds loginMu
  // The key under which product's login is kept now.
  std::string loginKey(const std::string& product);
  // The page's "login" ("login"), "nologin" ("none") and "logout" ("") of
  // a product ("" for the chosen POHODA or PAMICA), in the page's language.
  void pohodaLogin(const std::string& kind, const std::string& product, const std::string& lang, HWND parent);
  void krosLogin(const std::string& kind, HWND parent,
                 const std::function<std::string(const std::string&, const std::string&, const std::string&)>& pick);
  // Under loginMu: whether key's kept login has None or a user.
  bool loginKept(const std::string& key);
  void watchProgramLogin(std::stop_token stop);
  void offerProgramLogin(std::set<std::string>& offered, std::stop_token stop = {});
  void showMessage(const std::string& text);
  void watchFlexiLogin(std::stop_token stop);
  void useKROSAccount();
  void useProgramAccount();
  void useProgramServer();
  void useONIXAPI();
  // The page's ONIX API sign-in at address, and the forgetting of its login
  // (app/connectors/onix); t picks the page's language.
  void onixAPILogin(const std::string& lang, const std::string& address, HWND parent);
  void forgetONIXAPI(const std::function<std::string(const std::string&, const std::string&, const std::string&)>& t);
  void MRPCleanupAtStart();

  // Starts f as a task of its own that the destructor waits for; false when
  // no task could be started (f is then let go unrun). A throw out of f is
  // logged.
  bool spawn(std::function<void()> f);
  // Runs a message's handler on a thread of the handler pool, unless
  // kMaxHandlers of them are running already; false when it was not started.
  // The destructor waits for it.
  bool handle(std::function<void()> f);
  // Message handlers running at once at most: a burst of slow calls waits
  // for the executor in this many tasks and is refused beyond them.
  static constexpr int kMaxHandlers = 128;
  // Handler threads that wait for the next message for ever; the others
  // end after this long without one (an idle thread holds about 1 MiB under
  // Wine).
  static constexpr int kKeptHandlerThreads = 1;
  static constexpr std::chrono::milliseconds kHandlerThreadIdle{1000};
  std::int64_t now();

 private:
  void dispatch(std::stop_token stop, const Conn& conn, const protocol::Msg& msg, bool& sawUI);
  bool write(const Conn& conn, const protocol::Msg& msg);
  // byUser for a message of the service: as one of its handlers (handle),
  // false when it was not started.
  bool byUser(std::function<void()> f, bool asHandler);
  // Answers a request whose handler could not be started.
  void notStarted(const Conn& conn, const protocol::Msg& msg, const std::function<bool()>& admitted);

  std::mutex langMu_;
  std::string chosenLang_;
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;
  core::TaskPool handlers_{kMaxHandlers, kKeptHandlerThreads, kHandlerThreadIdle};
};

// Waits d; false when stop was requested first.
bool realWait(std::stop_token stop, std::chrono::nanoseconds d);

// The Windows UI language: "cs", "sk" or "en".
std::string UILang();
// The same for a language id.
std::string uiLanguage(std::uint16_t langID);
// The language rule of t: "cs" and "en" as they are, anything else Slovak.
std::string pickText(const std::string& lang, const std::string& sk, const std::string& cs, const std::string& en);

// The operations a call without a window ("free") may use.
bool windowlessAction(const std::string& name);

// SHA-256 over the proof's domain text, a zero byte and the nonce.
std::vector<std::uint8_t> proofDigest(const std::vector<std::uint8_t>& nonce);

}  // namespace korvel::app
