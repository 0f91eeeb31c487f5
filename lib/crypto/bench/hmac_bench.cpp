// Signing one session cookie's MAC: the keyed state prepared once and copied
// per signature (what the session store does), against OpenSSL's one-shot
// HMAC(), which looks the digest up and processes the key on every call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "lib/crypto/hmac_sha256.h"

namespace {

const std::string kKey = "a-session-key-of-23-chr";
const std::string kTime = "1767225600";
const std::string kValues = "eyJmdWxsX25hbWUiOiLguKrguKHguIrguLLguKIg4LmD4LiI4LiU4Li1IiwidXNlcl9pZCI6IkUwMDEiLCJ1c2VyX25hbWUiOiJzb21jaGFpIn0=";

void keyedOnceCopied(benchmark::State& state) {
  auto mac = crypto::HmacSha256::create(kKey).value();
  for (auto _ : state) benchmark::DoNotOptimize(mac.sign({"tavin-session", "|", kTime, "|", kValues}));
}

void oneShotPerCall(benchmark::State& state) {
  for (auto _ : state) {
    std::string msg = "tavin-session|" + kTime + "|" + kValues;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), out, &len);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(keyedOnceCopied);
BENCHMARK(oneShotPerCall);

}  // namespace

BENCHMARK_MAIN();
