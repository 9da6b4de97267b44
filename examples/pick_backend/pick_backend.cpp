// Reads one request a line, "SERVICE" or "SERVICE KEY", and prints the backend that should serve it.
//
//   c++ -std=c++17 pick_backend.cpp $(pkg-config --cflags --libs glanth) -o pick_backend
//   echo api.svc.glanth | ./pick_backend

#include <glanth/store_client.h>

#include <iostream>
#include <sstream>
#include <string>

int main() {
  // One handle serves the whole process, across restarts of the daemon.
  const auto client = glanth::StoreClient::from_env();

  for (std::string line; std::getline(std::cin, line);) {
    std::string service;
    std::string key;
    std::istringstream(line) >> service >> key;

    const auto backend = client.client_lookup(service, key);
    std::cout << (backend ? *backend : backend.error().to_string()) << '\n' << std::flush;
  }
}
