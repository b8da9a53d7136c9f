#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/json.h"
#include "winclient/executor.h"

namespace korvel::winclient {
namespace {

TEST(Executor, DoJSONRunsACallWithoutArguments) {
  Executor ex;
  std::string reply = ex.DoJSON(R"({"n":"Caps"})", {});
  EXPECT_EQ(reply.rfind(R"({"r":[[)", 0), 0u) << reply;
}

TEST(Executor, BadCallsAreAnsweredWithoutRunning) {
  Executor ex;
  std::atomic<int> guarded{0};
  win32::Guard g = [&](const std::string&, const win32::Action&, const win32::Args&) {
    ++guarded;
    return core::Error{};
  };
  for (const char* bad : {"not json", R"({"n":5})", R"([1,2])"}) {
    std::string reply = ex.DoJSON(bad, g);
    EXPECT_EQ(reply.rfind(R"({"s":"error","m":"bad call: )", 0), 0u) << bad << " -> " << reply;
  }
  EXPECT_EQ(guarded.load(), 0);
}

TEST(Executor, GuardRefusalAndEmptyGuard) {
  Executor ex;
  win32::Guard refuse = [](const std::string& name, const win32::Action&, const win32::Args&) {
    return core::Error::New("no " + name);
  };
  EXPECT_EQ(ex.DoJSON(R"({"n":"Caps"})", refuse), R"({"s":"refused","m":"policy: no Caps"})");
  win32::Call caps;
  caps.Name = "Caps";
  EXPECT_EQ(ex.Do(caps, {}).Status, "");
}

TEST(Executor, RunsEveryJobOnOneThreadInAnApartment) {
  Executor ex;
  std::vector<DWORD> threads(6);
  std::vector<HRESULT> apartments(6);
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      win32::Guard g = [&, i](const std::string&, const win32::Action&, const win32::Args&) {
        threads[i] = ::GetCurrentThreadId();
        // S_FALSE: the thread is already in a single-threaded apartment.
        apartments[i] = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(apartments[i])) ::CoUninitialize();
        return core::Error{};
      };
      ex.DoJSON(R"({"n":"Caps"})", g);
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(threads[i], threads[0]);
    EXPECT_NE(threads[i], ::GetCurrentThreadId());
    EXPECT_EQ(apartments[i], S_FALSE);
  }
}

TEST(Executor, CallsHandedOverTogetherRunOneAfterAnother) {
  Executor ex;
  std::atomic<int> inside{0}, most{0}, order{0};
  std::promise<void> firstIn, release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> seen(3, -1);
  auto guardFor = [&](int i) {
    return [&, i](const std::string&, const win32::Action&, const win32::Args&) {
      int now = ++inside;
      most = std::max(most.load(), now);
      seen[i] = order++;
      if (i == 0) {
        firstIn.set_value();
        released.wait();  // the first job holds the thread
      }
      --inside;
      return core::Error{};
    };
  };
  std::thread first([&] { ex.DoJSON(R"({"n":"Caps"})", guardFor(0)); });
  firstIn.get_future().wait();
  std::thread second([&] { ex.DoJSON(R"({"n":"Caps"})", guardFor(1)); });
  std::thread third([&] { ex.DoJSON(R"({"n":"Caps"})", guardFor(2)); });
  release.set_value();
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(most.load(), 1) << "two jobs ran at once";
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1] + seen[2], 3);
}

}  // namespace
}  // namespace korvel::winclient
