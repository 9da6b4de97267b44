// What a lookup through libglanth costs, beside the least that reading the same keys from LMDB costs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "base/clock.h"
#include "format/keys.h"
#include "format/lmdb.h"
#include "format/records.h"
#include "glanth/store_client.h"

namespace glanth {
namespace {

// Also the thread count of the second round_robin run, where each thread asks for a service of its
// own.
constexpr int kServices = 4;
constexpr int kBackends = 10;

std::string service_name(int number) {
  return fmt::format("service-{}.svc.glanth", number);
}

ServiceRecord make_service(std::string name, Balance balance) {
  ServiceRecord service{.name = std::move(name), .balance = balance};
  for (int host = 100; host < 100 + kBackends; ++host) {
    const std::string ip = fmt::format("198.51.100.{}", host);
    service.backends.push_back({.id = ip + ":8080",
                                .ip = ip,
                                .port = 8080,
                                .state = HealthState::Healthy,
                                .checked_at = unix_millis_now(),
                                .latency_us = 250});
  }
  return service;
}

// Writes everything in one transaction, so the store appears whole or not at all. The environment
// is returned open, and the caller decides how long it lives.
LmdbEnvironment write_store(const std::string& path) {
  LmdbEnvironment environment = LmdbEnvironment::open(path, {}).value();
  environment.open_database().value();
  LmdbTransaction transaction = environment.begin_write().value();
  transaction.put(kSchemaVersionKey, kSchemaVersion).value();
  transaction.put(kHeartbeatKey, std::to_string(unix_millis_now())).value();
  transaction.put(kSiteKey, "fra").value();
  transaction.put(service_key("sticky"), to_json(make_service("sticky", Balance::Sticky))).value();
  for (int number = 0; number < kServices; ++number) {
    const std::string name = service_name(number);
    transaction.put(service_key(name), to_json(make_service(name, Balance::RoundRobin))).value();
  }
  std::move(transaction).commit().value();
  return environment;
}

// The floor for a lookup: one read transaction and four finds, with the service's record left
// unparsed. The key is built before the loop, so its cost is not counted.
void bare_transaction(benchmark::State& state, const LmdbEnvironment* environment) {
  const std::string record_key = service_key(service_name(0));
  for ([[maybe_unused]] auto _ : state) {
    const LmdbTransaction transaction = environment->begin_read().value();
    for (const std::string_view key : {kSchemaVersionKey, kHeartbeatKey, {record_key}, kSiteKey}) {
      benchmark::DoNotOptimize(transaction.find(key));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// What `status`, `lookup` and a reader that begins a transaction for each read pay for one: a reader slot,
// taken and given back under the readers' mutex.
void fresh_transaction(benchmark::State& state, const LmdbEnvironment* environment) {
  // The transaction is a temporary, so each iteration also pays for ending it.
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(environment->begin_read().value());
  state.SetItemsProcessed(state.iterations());
}

// Serves both lookups: round_robin calls it with an empty key, and "sticky" is registered on it
// directly with a service and a key.
void look_up(benchmark::State& state, const StoreClient* client, std::string_view service,
             std::string_view key) {
  for ([[maybe_unused]] auto _ : state) benchmark::DoNotOptimize(*client->client_lookup(service, key));
  state.SetItemsProcessed(state.iterations());
}

void round_robin(benchmark::State& state, const StoreClient* client) {
  // Thread 0 asks for the service whose record bare_transaction reads. The temporary name lives
  // until look_up returns, so the view of it stays valid throughout the loop.
  look_up(state, client, service_name(state.thread_index()), {});
}

void run_benchmarks(const std::string& directory) {
  // No daemon renews the heartbeat here.
  ::setenv("GLANTH_MAX_STALENESS", "3600s", 1);
  // The returned environment is dropped at once, before the client opens the same path, because
  // LMDB forbids a process to have one environment open twice. The bare reads get a second store
  // for the same reason.
  write_store(directory + "/client.mdb");
  const StoreClient client = StoreClient::with_store_path(directory + "/client.mdb");
  const LmdbEnvironment bare = write_store(directory + "/bare.mdb");

  // The registered benchmarks keep pointers to the two locals, so they must run before this
  // function returns.
  benchmark::RegisterBenchmark("bare_transaction", bare_transaction, &bare);
  benchmark::RegisterBenchmark("fresh_transaction", fresh_transaction, &bare);
  // The two runs differ only in their number of threads, so comparing them shows what concurrent
  // lookups cost each other.
  benchmark::RegisterBenchmark("round_robin", round_robin, &client)
      ->Threads(1)
      ->Threads(kServices)
      ->UseRealTime();
  benchmark::RegisterBenchmark("sticky", look_up, &client, "sticky", "user-4711");
  benchmark::RunSpecifiedBenchmarks();
}

}  // namespace
}  // namespace glanth

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string directory = std::filesystem::temp_directory_path() / "glanth-bench-XXXXXX";
  // Replaces the X's in place, so the string then holds the real path.
  if (!::mkdtemp(directory.data())) return EXIT_FAILURE;
  glanth::run_benchmarks(directory);
  // By now the client and the environment, locals of run_benchmarks, are gone.
  std::filesystem::remove_all(directory);
}
