// The assistant's desktop window: a top-level window of its own UI thread
// that hosts the Remote Desktop control and connects it to the child
// session of this sign-in. The keeper drives it through Do (functions run
// on the window's thread) and reads its predicates; only that thread
// touches the control.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/side/session_functions.h"
#include "core/error.h"

namespace korvel::app {

using TextChooser = std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)>;

using ChildSessionAnswer = ChildSession;
using ChildSessionQuery = std::function<ChildSessionAnswer()>;

// The window's title in the user's language.
std::string SideTitle(const TextChooser& t);

// The remote desktop's and the window's sizes for a screen.
struct SideSizes {
  int desktopWidth = 0;
  int desktopHeight = 0;
  int windowWidth = 0;
  int windowHeight = 0;
};
SideSizes SideSizesFor(int screenWidth, int screenHeight);

// "" when the child session may be connected: Windows tells and there is
// no child, or the child is owned or candidate; else why not.
std::string SideConnectNow(const ChildSessionAnswer& child, std::uint32_t owned, std::uint32_t candidate);

// Keeps the Remote Desktop client drawing while its window is minimised
// (the per-user client setting) and sets the drawn flag of the device record.
void KeepDrawn();

// The view as the keeper drives it: the desktop window below, or what a
// test puts in its place.
class SideViewPort {
 public:
  virtual ~SideViewPort() = default;
  virtual void Connect(std::uint32_t owned, std::uint32_t candidate) = 0;
  virtual void Disconnect() = 0;
  virtual void Show() = 0;
  virtual void Retitle(const TextChooser& t) = 0;
  virtual bool Connected() = 0;
  virtual bool Connecting() = 0;
  virtual bool Pending() = 0;
  virtual bool Gone() = 0;
  virtual std::string Status() = 0;
};

class SideView final : public SideViewPort {
 public:
  // Opens a view: KeepDrawn, then its thread with OLE, the window and the
  // control; the error of the first failing step.
  static std::pair<std::shared_ptr<SideView>, core::Error> Open(const TextChooser& t, ChildSessionQuery child);
  ~SideView() override;
  SideView(const SideView&) = delete;
  SideView& operator=(const SideView&) = delete;

  // Runs f on the window's thread (nothing once the window is gone).
  void Do(std::function<void()> f);
  // Asks for a connection to owned or candidate, at most once in 20 s and
  // only while not connected or connecting.
  void Connect(std::uint32_t owned, std::uint32_t candidate) override;
  // Ends the connection and hides the window; waits for it at most 5 s.
  void Disconnect() override;
  // Restores the window and brings it forward.
  void Show() override;
  // Sets the title anew.
  void Retitle(const TextChooser& t) override;
  void SetNote(const std::string& text);

  bool Connected() override;
  bool Connecting() override;
  bool Pending() override;
  // The window was destroyed (its thread ended): the view is of no more use.
  bool Gone() override;
  // The status text for the keeper.
  std::string Status() override;
  HWND Window() const { return hwnd_; }
  HWND Host() const { return ax_; }

 private:
  SideView() = default;
  core::Error create(const TextChooser& t);
  void run();
  void connectTimer();
  void pollTimer();
  void destroyed();
  friend LRESULT CALLBACK sideProc(HWND, UINT, WPARAM, LPARAM);

  HWND hwnd_ = nullptr;
  HWND ax_ = nullptr;
  IDispatch* disp_ = nullptr;  // the window's thread only
  ChildSessionQuery child_;
  std::thread thread_;

  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  std::int32_t state_ = 0;
  std::chrono::steady_clock::time_point asked_{};
  bool want_ = false;
  std::uint32_t allowed_[2] = {0, 0};
  std::string note_;
  bool gone_ = false;
};

// Opens the desktop window as a view (SideView::Open).
std::pair<std::shared_ptr<SideViewPort>, core::Error> OpenSideView(const TextChooser& t, ChildSessionQuery child);

// The keeper's hold on its view: the same view while its window lives, a
// new one at the next need once the window was destroyed.
class SideViewSlot {
 public:
  using Opener = std::function<std::pair<std::shared_ptr<SideViewPort>, core::Error>()>;
  // The live view, opening one when there is none or the last one is gone.
  std::pair<std::shared_ptr<SideViewPort>, core::Error> Need(const Opener& open);
  // The desktop window as the view.
  std::pair<std::shared_ptr<SideViewPort>, core::Error> Need(const TextChooser& t, const ChildSessionQuery& child);
  // The view held now (may be gone or empty).
  std::shared_ptr<SideViewPort> Current();

 private:
  std::mutex mu_;
  std::shared_ptr<SideViewPort> view_;
};

}  // namespace korvel::app
