// Puts a command line into the one form that CLI11 reads strictly. Left to itself, it accepts `--json=false`,
// a stray `++` and options after `--`, and gives `--key=` the next word, or `--key` the next option.
#pragma once

#include <CLI/App.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glanth {

class WordScanner {
 public:
  explicit WordScanner(const CLI::App& top) : command_(&top) {}

  // The words for `CLI::App::parse`, which wants the last first. Throws a `CLI::ParseError`, as that does.
  std::vector<std::string> scan(std::span<const std::string> arguments);

  // The subcommand, once the scan has come to it.
  const CLI::App& command() const { return *command_; }

 private:
  const std::string& pop_word();
  void add_option(const std::string& word);
  void add_subcommand(const std::string& word);
  void add_operand(const std::string& word);

  const CLI::App* command_;
  std::span<const std::string> rest_;
  std::vector<std::string> words_;
  std::optional<std::string> operand_;  // No subcommand takes more than one.
};

}  // namespace glanth
