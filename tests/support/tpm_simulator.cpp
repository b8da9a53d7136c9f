#include "support/tpm_simulator.h"

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "core/utf.h"
#include "support/process.h"

namespace korvel::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct winsock {
  winsock() {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
  }
};

void startWinsock() { static winsock once; }

// Starts swtpm on a free pair of ports and writes the data port into the
// port file ("failed" when none could be had). swtpm's --daemon returns only
// once its ports are bound, so a port taken meanwhile by another test is seen
// and another one tried. A watchdog ends the simulator after ten minutes
// should the test die before shutting it down. Nothing here holds the test's
// output streams.
const char kLauncher[] = R"(#!/bin/sh
exec </dev/null >/dev/null 2>&1
dir=$1
out=$2
i=0
while [ $i -lt 50 ]; do
  i=$((i + 1))
  port=$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
  port=$((port % 20000 + 30000))
  if /usr/bin/swtpm socket --tpm2 --server type=tcp,port=$port,bindaddr=127.0.0.1       --ctrl type=tcp,port=$((port + 1)),bindaddr=127.0.0.1 --tpmstate dir="$dir"       --flags not-need-init,startup-clear --daemon --pid file="$dir/swtpm.pid"; then
    pid=$(cat "$dir/swtpm.pid")
    (
      n=0
      while [ $n -lt 600 ] && kill -0 "$pid" 2>/dev/null; do
        n=$((n + 1))
        sleep 1
      done
      grep -q "$dir" "/proc/$pid/cmdline" 2>/dev/null && kill "$pid"
    ) &
    echo $port >"$out.tmp" && mv "$out.tmp" "$out"
    exit 0
  fi
done
echo failed >"$out"
)";

SOCKET connectTo(std::uint16_t port) {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool recvAll(SOCKET s, std::uint8_t* p, std::size_t n) {
  while (n) {
    int k = ::recv(s, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::wstring unixPath(const std::wstring& windowsPath) {
  using Fn = char*(CDECL*)(const wchar_t*);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) throw std::runtime_error("the TPM simulator needs Wine");
  char* p = fn(windowsPath.c_str());
  if (!p) throw std::runtime_error("no Unix path for the simulator's state");
  std::wstring out = core::Widen(p);
  ::HeapFree(::GetProcessHeap(), 0, p);
  return out;
}

}  // namespace

core::Error SimulatorExchange(std::uint16_t port, const Bytes& command, Bytes& response) {
  SOCKET s = connectTo(port);
  if (s == INVALID_SOCKET) return core::Error::New("the simulator is not there");
  bool ok = ::send(s, reinterpret_cast<const char*>(command.data()), static_cast<int>(command.size()), 0) ==
            static_cast<int>(command.size());
  std::uint8_t head[10];
  if (ok) ok = recvAll(s, head, 10);
  if (ok) {
    std::uint32_t size = static_cast<std::uint32_t>(head[2]) << 24 | head[3] << 16 | head[4] << 8 | head[5];
    ok = size >= 10 && size <= 65536;
    if (ok) {
      response.assign(head, head + 10);
      response.resize(size);
      ok = recvAll(s, response.data() + 10, size - 10);
    }
  }
  ::closesocket(s);
  return ok ? core::Error{} : core::Error::New("the simulator's answer broke off");
}

TpmSimulator::TpmSimulator() {
  std::wstring dir = unixPath(state_.path());
  std::wstring script = state_ / L"start-swtpm.sh", portFile = state_ / L"port.txt";
  WriteFileBytes(script, kLauncher);
  // Wine gives no handle of a Unix process: the launcher says by its file.
  StartProgram(L"Z:\\bin\\sh", {unixPath(script), dir, unixPath(portFile)}, {}, "swtpm cannot be started");
  std::string port;
  for (int i = 0; i < 400 && port.empty(); ++i) {
    if (FileExists(portFile)) port = ReadFileBytes(portFile);
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int p = std::atoi(port.c_str());
  if (p <= 0 || p >= 65535) throw std::runtime_error("the TPM simulator did not come up: " + port);
  port_ = static_cast<std::uint16_t>(p);
  ctrl_ = static_cast<std::uint16_t>(p + 1);
  running_ = true;
}

TpmSimulator::~TpmSimulator() {
  Stop();
  Unuse();
}

std::pair<std::wstring, std::wstring> TpmSimulator::Env() const {
  return {L"KORVEL_TEST_TPM", std::to_wstring(port_)};
}

void TpmSimulator::Use() { ::SetEnvironmentVariableW(L"KORVEL_TEST_TPM", std::to_wstring(port_).c_str()); }

void TpmSimulator::Unuse() { ::SetEnvironmentVariableW(L"KORVEL_TEST_TPM", nullptr); }

protocol::tpm::Tpm TpmSimulator::Commands() {
  std::uint16_t port = port_;
  return protocol::tpm::Tpm([port](const Bytes& c, Bytes& r) { return SimulatorExchange(port, c, r); });
}

void TpmSimulator::WriteNV(std::uint32_t index, const Bytes& data, std::uint32_t readAttributes) {
  using namespace protocol::tpm;
  Tpm tpm = Commands();
  // TPMA_NV: OWNERWRITE, AUTHWRITE, NO_DA and the read bits.
  const std::uint32_t attributes = (1u << 1) | (1u << 2) | (1u << 25) | readAttributes;
  Writer pub;
  pub.u32(index).u16(0x000B).u32(attributes).u16(0).u16(static_cast<std::uint16_t>(data.size()));
  Writer define;
  define.u16(0).b2(pub.bytes());
  Response resp;
  if (core::Error e = tpm.Run("TPM2_NV_DefineSpace", {kNVDefineSpace, {kOwner}, {PasswordAuth()}, define.take()}, 0,
                              resp))
    throw std::runtime_error(e.Message());
  for (std::size_t at = 0; at < data.size(); at += 512) {
    std::size_t n = std::min<std::size_t>(512, data.size() - at);
    Writer w;
    w.b2(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n)))
        .u16(static_cast<std::uint16_t>(at));
    if (core::Error e = tpm.Run("TPM2_NV_Write", {kNVWrite, {index, index}, {PasswordAuth()}, w.take()}, 0, resp))
      throw std::runtime_error(e.Message());
  }
}

Bytes TpmSimulator::Persist(std::uint32_t hierarchy, const Bytes& publicTemplate, std::uint32_t persistentHandle) {
  using namespace protocol::tpm;
  Tpm tpm = Commands();
  std::uint32_t handle = 0;
  Bytes pub;
  if (core::Error e = tpm.CreatePrimary(hierarchy, publicTemplate, handle, pub)) throw std::runtime_error(e.Message());
  Writer w;
  w.u32(persistentHandle);
  Response resp;
  core::Error e = tpm.Run("TPM2_EvictControl", {kEvictControl, {kOwner, handle}, {PasswordAuth()}, w.take()}, 0, resp);
  tpm.Flush(handle);
  if (e) throw std::runtime_error(e.Message());
  return pub;
}

void TpmSimulator::Stop() {
  if (!running_) return;
  running_ = false;
  SOCKET s = connectTo(ctrl_);
  if (s == INVALID_SOCKET) return;
  const std::uint8_t shutdown[4] = {0, 0, 0, 3};  // CMD_SHUTDOWN
  ::send(s, reinterpret_cast<const char*>(shutdown), 4, 0);
  std::uint8_t answer[4];
  recvAll(s, answer, 4);
  ::closesocket(s);
  // Gone once its port no longer answers.
  for (int i = 0; i < 200; ++i) {
    SOCKET d = connectTo(port_);
    if (d == INVALID_SOCKET) return;
    ::closesocket(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace korvel::test
