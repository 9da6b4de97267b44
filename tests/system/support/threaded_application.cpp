// An application that looks up on many threads with several handles. Reads "open HANDLE PATH" to make a
// handle, "lookup HANDLE SERVICE" to start a lookup on a thread of its own, which prints
// "HANDLE SERVICE: ANSWER" when it ends, and "repeat HANDLE SERVICE" to start a thread that looks up again
// and again until the input ends, and then prints its last answer so. Waits for every lookup at the end of
// its input.

#include <glanth/store_client.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

int main() {
  std::map<std::string, glanth::StoreClient> handles;
  std::vector<std::thread> lookups;
  std::mutex output;
  std::atomic<bool> ended{false};

  for (std::string line; std::getline(std::cin, line);) {
    std::string command;
    std::string handle;
    std::string argument;
    std::istringstream(line) >> command >> handle >> argument;
    if (command == "open") {
      handles.emplace(handle, glanth::StoreClient::with_store_path(argument));
      continue;
    }
    const glanth::StoreClient& client = handles.at(handle);
    const bool repeated = command == "repeat";
    lookups.emplace_back([&client, &output, &ended, repeated, handle, argument] {
      auto backend = client.client_lookup(argument);
      while (repeated && !ended) backend = client.client_lookup(argument);
      const std::scoped_lock lock(output);
      std::cout << handle << ' ' << argument << ": " << (backend ? *backend : backend.error().to_string())
                << '\n'
                << std::flush;
    });
  }
  ended = true;
  for (std::thread& lookup : lookups) lookup.join();
}
