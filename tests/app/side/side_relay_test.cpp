#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/side/pipe_client.h"
#include "app/side/pipe_msg.h"
#include "app/side/side.h"
#include "core/json.h"
#include "protocol/mrp/outcome.h"
#include "side_world.h"
#include "support/process.h"
#include "win32/dispatch/call_reply.h"
#include "win32/pipe/pipe.h"
#include "win32/process/process_image.h"

namespace korvel::app::sidetest {
namespace {

win32::Reply replyOf(const std::string& json) {
  win32::Reply r;
  EXPECT_FALSE(core::json::Unmarshal(json, r)) << json;
  return r;
}

void expectBlocked(const std::string& json, const std::string& message) {
  win32::Reply r = replyOf(json);
  EXPECT_EQ(r.Status, "blocked") << json;
  EXPECT_EQ(r.Code, "desktop_unavailable") << json;
  EXPECT_EQ(r.Msg, message);
}

const char kCall[] = R"({"n":"Windows","a":[]})";
const std::function<bool()> kValid = [] { return true; };

// A worker of this test's own process on a pipe of its own: it answers the
// first message of each connection with what the test scripted, or with
// nothing (the connection is closed).
class PipeWorker {
 public:
  explicit PipeWorker(std::function<bool(const sideMsg& in, sideMsg& out)> answer) : answer_(std::move(answer)) {
    name_ = L"\\\\.\\pipe\\korvel-side-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(next_++);
    EXPECT_FALSE(listener_.Listen(name_, L"D:(A;;GA;;;WD)"));
    thread_ = std::thread([this] {
      for (;;) {
        win32::PipeConn conn;
        if (listener_.Accept(conn)) return;
        sideReader reader([&conn](char* b, std::size_t n, std::size_t& got) { return conn.Read(b, n, got); });
        sideMsg in, out;
        if (reader.Read(in)) continue;
        {
          std::lock_guard lock(mu);
          seen.push_back(in);
        }
        if (answer_(in, out)) (void)conn.Write(sideLine(out));
      }
    });
  }
  ~PipeWorker() {
    listener_.Stop();
    thread_.join();
  }
  std::function<core::Error(std::uint32_t, win32::PipeConn&)> dial() {
    return [this](std::uint32_t, win32::PipeConn& out) { return win32::DialPipe(name_, 2s, out); };
  }
  std::mutex mu;
  std::vector<sideMsg> seen;

 private:
  static inline std::atomic<int> next_{0};
  std::wstring name_;
  std::function<bool(const sideMsg&, sideMsg&)> answer_;
  win32::PipeListener listener_;
  std::thread thread_;
};

using SideRelay = SideFixture;

TEST_F(SideRelay, CallsAreRefusedUntilTheDesktopIsReady) {
  expectBlocked(noSideReply(), "the assistant's own desktop is not open in the Korvel app: nothing done");
  side->Load();
  expectBlocked(side->Do(kCall, 0, "", kValid),
                "the assistant's own desktop is turned off in the Korvel app window: nothing done");

  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  expectBlocked(side->Do(kCall, 0, "", kValid),
                "the assistant's own desktop is still being opened on the computer (its window is made): no input "
                "desktop yet, nothing done; try again in a minute");

  // Another program's child session.
  world.with([&] { return world.child = 9; });
  ASSERT_TRUE(clock->step());
  ASSERT_EQ(side->State(), "busy");
  expectBlocked(side->Do(kCall, 0, "", kValid),
                "another program (e.g. Power Automate) uses Windows' second desktop of this sign-in, so the "
                "assistant's own desktop cannot open: nothing done; it opens once that program closes it");
}

TEST_F(SideRelay, AReadyDesktopRefusesAStaleGenerationAndAWorkerThatDoesNotAnswer) {
  turnOnReady(5);
  std::int32_t gen = std::get<2>(side->now());
  expectBlocked(side->Do(kCall, gen + 1, "", kValid),
                "the assistant's own desktop was opened anew on the computer while the command ran: nothing done; "
                "read its state first");
  expectBlocked(side->Do(kCall, gen, "", kValid),
                "the assistant's own desktop does not answer (no worker there): no input desktop, nothing done");

  // The window lost its connection since the last step.
  {
    std::lock_guard lock(view()->mu);
    view()->connected = false;
  }
  expectBlocked(side->Do(kCall, gen, "", kValid),
                "the assistant's own desktop is still being opened on the computer (its window was closed): no input "
                "desktop yet, nothing done; try again in a minute");
}

TEST_F(SideRelay, ACallGoesToTheWorkerAndGoesOnlyWhileItIsStillWanted) {
  ScopedWorkerProcess scripted(world, 5);
  worker->dial = [image = scripted.image](std::uint32_t session, win32::PipeConn& out) {
    return dialWorker(session, out, image);
  };
  turnOnReady(5);
  std::int32_t gen = std::get<2>(side->now());
  EXPECT_EQ(side->Do(kCall, gen, "C:\\ONIX\\onix.exe", kValid),
            R"({"r":[true,"C:\\ONIX\\onix.exe",{"n":"Windows","a":[]}]})");
  // The call's connection ended: the worker's question is answered "no".
  EXPECT_EQ(side->Do(kCall, gen, "C:\\ONIX\\onix.exe", [] { return false; }),
            R"({"r":[false,"C:\\ONIX\\onix.exe",{"n":"Windows","a":[]}]})");
  // Opened anew while the call waits for its question: "no" as well.
  bool reopened = false;
  std::string reply = side->Do(kCall, gen, "", [&] {
    if (!reopened) {
      reopened = true;
      {
        std::lock_guard lock(worker->mu);
        worker->answers.erase(5);
      }
      clock->step();  // the worker no longer answers: "starting"
    }
    return true;
  });
  EXPECT_EQ(reply, R"({"r":[false,"",{"n":"Windows","a":[]}]})");
}

TEST_F(SideRelay, XMLRunsAreRefusedUntilReadyAndAnsweredByTheWorker) {
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  auto [code, late, err] = side->RunXML("C:\\POHODA\\Pohoda.exe", "line", "C:\\POHODA");
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(late);
  EXPECT_EQ(err.Message(),
            "the assistant's own desktop is not open on the computer (its window is made): XML not started there, "
            "nothing done");
  side->close(false);
  side = make();

  turnOnReady(5);
  std::tie(code, late, err) = side->RunXML("C:\\POHODA\\Pohoda.exe", "line", "C:\\POHODA");
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(late);
  EXPECT_EQ(err.Message(),
            "the assistant's own desktop does not answer (no worker there): XML not started, nothing done");

  PipeWorker answering([](const sideMsg& in, sideMsg& out) {
    if (!in.Run) return false;
    out.Code = 3;
    out.Err = "exit status 3";
    return true;
  });
  worker->dial = answering.dial();
  std::tie(code, late, err) = side->RunXML("C:\\POHODA\\Pohoda.exe", "\"C:\\POHODA\\Pohoda.exe\" /XML", "C:\\POHODA");
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(late);
  EXPECT_EQ(err.Message(), "exit status 3");
  {
    std::lock_guard lock(answering.mu);
    ASSERT_EQ(answering.seen.size(), 1u);
    ASSERT_TRUE(answering.seen[0].Run);
    EXPECT_EQ(answering.seen[0].Run->Exe, "C:\\POHODA\\Pohoda.exe");
    EXPECT_EQ(answering.seen[0].Run->Line, "\"C:\\POHODA\\Pohoda.exe\" /XML");
    EXPECT_EQ(answering.seen[0].Run->Dir, "C:\\POHODA");
  }

  PipeWorker silent([](const sideMsg&, sideMsg&) { return false; });
  worker->dial = silent.dial();
  std::tie(code, late, err) = side->RunXML("C:\\POHODA\\Pohoda.exe", "line", "C:\\POHODA");
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(late) << "sent, then no answer: the outcome is unknown";
  EXPECT_EQ(err.Message().rfind("no answer from the assistant's own desktop: ", 0), 0u) << err.Message();
}

TEST_F(SideRelay, MRPRunsAreRefusedUntilReadyAndAnsweredByTheWorker) {
  protocol::MRPRequest exportReq, importReq;
  exportReq.Command = "EXPFAKVYPDF";
  exportReq.Conn = "c1";
  importReq.Command = "IMPFAKVY1";
  ASSERT_FALSE(protocol::MRPChange(exportReq));
  ASSERT_TRUE(protocol::MRPChange(importReq));
  protocol::MRPReply reply;

  core::Error err = side->RunMRP("C:\\MRP\\mrpks.exe", exportReq, reply);
  EXPECT_TRUE(core::Is(err, protocol::errNotStarted()));
  EXPECT_EQ(err.Message(),
            "not started: the assistant's own desktop is not open on the computer: MRP-K/S's command line not started "
            "there, nothing was done");

  turnOnReady(5);
  err = side->RunMRP("C:\\MRP\\mrpks.exe", importReq, reply);
  EXPECT_TRUE(core::Is(err, protocol::errNotStarted()));
  EXPECT_EQ(err.Message(), "not started: the assistant's own desktop does not answer (no worker there): nothing was done");

  PipeWorker answering([](const sideMsg& in, sideMsg& out) {
    if (!in.MRP) return false;
    out.Answer = protocol::MRPReply{};
    out.Answer->Result = {'<', 'o', 'k', '/', '>'};
    out.Answer->Log = "done";
    if (in.MRP->Req.Command == "IMPFAKVY1") out.Err = "no_seat: every seat is taken";
    return true;
  });
  worker->dial = answering.dial();
  err = side->RunMRP("C:\\MRP\\mrpks.exe", exportReq, reply);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(std::string(reply.Result.begin(), reply.Result.end()), "<ok/>");
  EXPECT_EQ(reply.Log, "done");
  err = side->RunMRP("C:\\MRP\\mrpks.exe", importReq, reply);
  EXPECT_EQ(err.Message(), "no_seat: every seat is taken");
  {
    std::lock_guard lock(answering.mu);
    ASSERT_EQ(answering.seen.size(), 2u);
    ASSERT_TRUE(answering.seen[0].MRP);
    EXPECT_EQ(answering.seen[0].MRP->Exe, "C:\\MRP\\mrpks.exe");
    EXPECT_EQ(answering.seen[0].MRP->Req.Conn, "c1");
  }

  // Sent and not answered: a change's outcome is unknown, an export's is not.
  PipeWorker silent([](const sideMsg&, sideMsg&) { return false; });
  worker->dial = silent.dial();
  err = side->RunMRP("C:\\MRP\\mrpks.exe", importReq, reply);
  EXPECT_EQ(err.Message().rfind("outcome_unknown: no answer from the assistant's own desktop: ", 0), 0u)
      << err.Message();
  err = side->RunMRP("C:\\MRP\\mrpks.exe", exportReq, reply);
  EXPECT_EQ(err.Message().rfind("no answer from the assistant's own desktop: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace korvel::app::sidetest
