#include <windows.h>
#include <bcrypt.h>

#include <thread>

#include "app/session/client.h"
#include "core/log.h"
#include "korvel/build_settings.h"

namespace korvel::app {

Client::Client() = default;

Client::~Client() {
  // Handlers first: one may still start a task of its own.
  handlers_.Stop();
  std::unique_lock lock(tasksMu_);
  tasksCv_.wait(lock, [this] { return tasks_ == 0; });
}

bool Client::spawn(std::function<void()> f) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  auto end = [this] {
    std::lock_guard lock(tasksMu_);
    --tasks_;
    tasksCv_.notify_all();
  };
  try {
    std::thread([this, f = std::move(f), end]() mutable {
      try {
        f();
      } catch (const std::exception& e) {
        core::Logf("task: %v", e.what());
      } catch (...) {
        core::Logf("task: %v", "an exception of unknown type");
      }
      f = nullptr;  // what the task held goes before the Client may
      end();
    }).detach();
  } catch (const std::exception& e) {
    // No thread (the process is out of threads or address space): the task
    // never ran and what it held goes now.
    core::Logf("task not started: %v", e.what());
    end();
    return false;
  }
  return true;
}

bool Client::handle(std::function<void()> f) { return handlers_.Run(std::move(f)); }

std::vector<std::uint8_t> proofDigest(const std::vector<std::uint8_t>& nonce) {
  // The domain text and its zero byte keep this signature from ever being
  // valid for any other use of the device key.
  std::vector<std::uint8_t> data(build::kProofDomain, build::kProofDomain + sizeof(build::kProofDomain));
  data.insert(data.end(), nonce.begin(), nonce.end());
  std::vector<std::uint8_t> digest(32);
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(::BCryptHashData(hash, data.data(), static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), 32, 0));
  if (hash) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) digest.clear();
  return digest;
}

}  // namespace korvel::app
