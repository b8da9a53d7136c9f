// The session: one WebSocket connection at a time to the service, proved
// with the device key, read message by message, and reconnected with a
// back-off when it ends.
#include <chrono>
#include <condition_variable>

#include "app/session/client.h"
#include "app/device/attestation.h"
#include "app/device/device_identity.h"
#include "core/json.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "win32/dispatch/dispatch.h"
#include "win32/base/handle.h"
#include "winclient/login_hooks.h"

#include "app/autostart/autostart.h"

namespace korvel::app {

namespace {

using std::chrono::nanoseconds;

const core::Error errNoChallenge = core::Error::New("the server did not send a challenge");

}  // namespace

bool realWait(std::stop_token stop, std::chrono::nanoseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

nanoseconds backoff::after(nanoseconds lasted) {
  if (lasted > t_.backoffReset) next_ = t_.backoffStart;
  nanoseconds wait = next_;
  next_ = std::min(next_ * 2, t_.backoffMax);
  return wait;
}

void Client::useCallHooks() {
  // A "DBOpen" inside a batch registers its handle as a plain one does after
  // its reply (call), already before the batch's next call runs.
  win32::SetBatchCallHook([this](const win32::Call& c, const win32::Reply& r) {
    noteOpened(core::json::Marshal(c), core::json::Marshal(r));
  });
  // Modifiers a batch let go of are no longer down for the guard's key rules.
  win32::SetModifiersReleasedHook([this] {
    if (Guard) Guard->ForgetModifiers();
  });
}

void Client::Run(std::stop_token stop) {
  started.store(now());
  if (Prepare) Prepare();
  useCallHooks();
  win32::ScopeExit unhook([this] {
    win32::SetBatchCallHook(nullptr);
    win32::SetModifiersReleasedHook(nullptr);
    // The login hooks hold this Client: none outlives its session.
    if (!LoginDir.empty()) {
      winclient::SetKROSAccount(nullptr, nullptr);
      winclient::SetProgramAccount(nullptr, nullptr);
      winclient::SetProgramServer(nullptr);
      winclient::SetProgramConn(nullptr);
      winclient::SetONIXAPI(nullptr);
    }
  });
  if (!LoginDir.empty()) {
    useKROSAccount();
    useProgramAccount();
    useProgramServer();
    useONIXAPI();
  }
  if (!LoginDir.empty() && Guard) spawn([this, stop] { watchProgramLogin(stop); });
  if (!LoginDir.empty()) spawn([this, stop] { watchFlexiLogin(stop); });
  if (!TPMDir.empty() && !TPM) {
    // Tried once per process: without it the session goes on with the
    // signature alone.
    std::shared_ptr<Attestation> attestation;
    if (core::Error e = LoadAttestation(TPMDir, attestation)) core::Logf("TPM attestation not available: %v", e);
    else TPM = std::move(attestation);
  }

  backoff wait(Timings);
  for (;;) {
    if (stop.stop_requested()) return;
    std::int64_t began = now();
    core::Error err = session(stop);
    if (OnState) OnState(false, err);
    if (stop.stop_requested() || work.closing.load()) return;
    core::Logf("disconnected: %v", err);
    nanoseconds d = wait.after(nanoseconds(now() - began));
    bool waited = Timings.wait ? Timings.wait(stop, d) : realWait(stop, d);
    if (!waited || stop.stop_requested()) return;
  }
}

core::Error Client::session(std::stop_token stop) {
  if (!Signer) return core::Error::New("no device key");
  Conn conn;
  if (core::Error e = WebSocket::Dial(URL, "trindle/" + Version, Timings.dial, stop, conn)) return e;
  conn->SetReadLimit(Timings.readLimit);
  struct closeAtEnd {
    Client* c;
    Conn conn;
    ~closeAtEnd() {
      {
        std::lock_guard lock(c->mu);
        if (c->ws == conn) c->ws.reset();
      }
      conn->Close();
    }
  } closer{this, conn};

  protocol::Device device;
  {
    std::lock_guard lock(pmu);
    device = Identity(*Signer, Found);
    device.Program = Target;
  }
  if (Side) {
    auto [state, why, gen] = Side->now();
    device.Side = state;
    device.SideGen = gen;
  }
  device.LocalIP = LocalIP(URL);
  if (TPM) TPM->fill(device);

  protocol::Msg hello;
  hello.Type = "hello";
  hello.Role = "mcp";
  hello.Version = Version;
  hello.Lang = Lang;
  hello.Device = std::move(device);
  hello.Caps = protocol::kCaps;

  // The whole handshake, "hello" and the challenge, has one time limit.
  auto deadline = std::chrono::steady_clock::now() + Timings.handshake;
  auto left = [&] {
    auto d = deadline - std::chrono::steady_clock::now();
    return d > nanoseconds(0) ? std::chrono::duration_cast<nanoseconds>(d) : nanoseconds(1);
  };
  if (core::Error e = conn->WriteText(core::json::Marshal(hello), left())) return e;
  std::string text;
  if (core::Error e = conn->Read(text, stop, left())) return e;
  protocol::Msg challenge;
  if (core::Error e = core::json::Unmarshal(text, challenge)) return e;
  if (challenge.Type != "challenge" || challenge.Nonce.empty()) return errNoChallenge;

  std::vector<std::uint8_t> digest = proofDigest(challenge.Nonce);
  if (digest.empty()) return core::Error::New("the proof's digest could not be computed");
  std::vector<std::uint8_t> sig;
  if (core::Error e = Signer->Sign(digest, sig)) return e;
  std::vector<std::uint8_t> secret;
  if (challenge.Credential && TPM) {
    if (core::Error e = TPM->open(*challenge.Credential, secret)) {
      core::Logf("TPM attestation: %v", e);
      secret.clear();
    }
  }
  // The proof is the handshake's last step and has what is left of its time.
  if (core::Error e = conn->WriteText(core::json::Marshal(protocol::proofMessage(sig, secret)), left())) return e;

  {
    std::lock_guard lock(mu);
    ws = conn;
  }
  if (OnState) OnState(true, {});
  if (!LoginDir.empty()) {
    std::lock_guard lock(loginMu);
    for (const protocol::Msg& m : loginMsgs()) sendOn(conn, m);
  }
  if (Autostart) Autostart->report([this, conn](const protocol::Msg& m) { sendOn(conn, m); });
  if (Side)
    Side->report([this, conn](const std::string& state, const std::string& why, std::int32_t gen) {
      sendOn(conn, protocol::SideState(state, why, gen));
    });

  bool sawUI = false;
  for (;;) {
    std::string text;
    if (core::Error e = conn->Read(text, stop)) return e;
    protocol::Msg msg;
    core::Error unread;
    try {
      unread = core::json::Unmarshal(text, msg);
    } catch (const std::exception& e) {  // out of memory for it, above all
      unread = core::Errorf("a message that cannot be read: %s", e.what());
    }
    text = std::string();
    if (unread) return unread;
    // Nothing a message does ends the read loop.
    try {
      dispatch(stop, conn, msg, sawUI);
    } catch (const std::exception& e) {
      core::Logf("message %q (seq %d): %v", msg.Type, msg.Seq, e.what());
    } catch (...) {
      core::Logf("message %q (seq %d): %v", msg.Type, msg.Seq, "an exception of unknown type");
    }
  }
}

void Client::dispatch(std::stop_token, const Conn& conn, const protocol::Msg& msg, bool& sawUI) {
  if (msg.Type == "ui" && !sawUI) {
    sawUI = true;
    if (OnConnected) OnConnected();
  }
  if (!msg.Lang.empty()) {
    // The service tells the user's language in a notice of its own; only
    // `lang` is read of it, and any message that carries one counts.
    std::string before = chosenLanguage();
    setChosenLanguage(msg.Lang);
    if (before != msg.Lang && Side) Side->Retitle();
  }
  // A request runs only when the work gate admits it; once the app closes
  // into its update, a request closes the connection unanswered.
  auto admitted = [this, conn] {
    if (work.admit(lastCall, now())) return true;
    conn->Close();
    return false;
  };
  if (msg.Type == "call") {
    std::int64_t arrived = now();
    std::shared_ptr<core::StageTimes> stages;
    if (core::ProfilingOn()) {
      stages = std::make_shared<core::StageTimes>();
      stages->seq = msg.Seq;
      stages->at[core::kRead] = core::SteadyNanos();
    }
    if (!handle([this, conn, msg, arrived, admitted, stages] {
          core::StageScope scope(stages.get());
          if (admitted()) call(conn, msg, arrived);
        }))
      notStarted(conn, msg, admitted);
  } else if (msg.Type == "xml") {
    if (!handle([this, conn, msg, admitted] {
          if (admitted()) xml(conn, msg);
        }))
      notStarted(conn, msg, admitted);
  } else if (msg.Type == "mrp") {
    if (!handle([this, conn, msg, admitted] {
          if (admitted()) mrp(conn, msg);
        }))
      notStarted(conn, msg, admitted);
  } else if (msg.Type == "flexi") {
    if (!handle([this, conn, msg, admitted] {
          if (admitted()) flexi(conn, msg);
        }))
      notStarted(conn, msg, admitted);
  } else if (msg.Type == "choose") {
    std::string exe = msg.Exe;
    if (!byUser([this, exe, admitted] { if (admitted()) choose(exe); }, true)) notStarted(conn, msg, admitted);
  } else if (OnMsg) {
    OnMsg(msg);
  }
}

void Client::notStarted(const Conn& conn, const protocol::Msg& msg, const std::function<bool()>& admitted) {
  // Admitted as a handler would be: while the app closes into its update the
  // connection closes instead.
  if (!admitted()) return;
  std::string why = core::Format("too many commands at once: this one was not started (at most %d run together): "
                                 "nothing done",
                                 kMaxHandlers);
  core::Logf("%s %d: %s", msg.Type, msg.Seq, why);
  if (msg.Type == "choose") return;  // answered by no message of its own
  protocol::Msg answer;
  answer.Seq = msg.Seq;
  if (msg.Type == "call") {
    win32::Reply r;
    r.Status = "error";
    r.Msg = why;
    answer.Type = "reply";
    answer.Reply.text = core::json::Marshal(r);
  } else {
    answer.Type = msg.Type + "reply";
    answer.Err = why;
  }
  sendOn(conn, answer);
}

bool Client::write(const Conn& conn, const protocol::Msg& msg) {
  std::string text = core::json::Marshal(msg);
  core::MarkStage(core::kEncoded);
  bool ok = !conn->WriteText(text, Timings.write);
  core::MarkStage(core::kWritten);
  return ok;
}

bool Client::Send(const protocol::Msg& msg) {
  Conn conn;
  {
    std::lock_guard lock(mu);
    conn = ws;
  }
  if (!conn) return false;
  std::lock_guard lock(mu);
  return write(conn, msg);
}

void Client::sendOn(const Conn& conn, const protocol::Msg& msg) {
  std::lock_guard lock(mu);
  if (conn && ws && ws->id() == conn->id()) {
    write(conn, msg);
    return;
  }
  core::Logf("answer to call %d dropped: the connection it came from ended", msg.Seq);
}

core::Error Client::ended(const Conn& conn) {
  if (work.closing.load()) return core::Error::New("the Korvel app restarts into its update: nothing done");
  std::lock_guard lock(mu);
  if (conn && ws && ws->id() == conn->id()) return {};
  return core::Error::New("the connection this command came from ended: nothing done");
}

}  // namespace korvel::app
