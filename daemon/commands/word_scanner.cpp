/*
 * Sorts each word into option, subcommand or operand by asking the CLI11 definitions, and builds a
 * list in which every option is apart from its value. Naming a subcommand moves command_ to it, so
 * later options are looked up there. Whatever does not fit is refused with an exception. The
 * members are not reset, so a scanner serves for one scan.
 */
#include "daemon/commands/word_scanner.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/ascii.h"

namespace glanth {
namespace {

constexpr const char* kEndOfOptions = "--";

bool looks_like_option(std::string_view word) {
  // A lone "-" is an ordinary word.
  return word.starts_with('-') && word != "-";
}

[[noreturn]] void refuse(std::string_view what, std::string_view word) {
  throw CLI::ArgumentMismatch(fmt::format("{} '{}'", what, word));
}

}  // namespace

std::vector<std::string> WordScanner::scan(std::span<const std::string> arguments) {
  rest_ = arguments;
  bool options_ended = false;
  while (!rest_.empty()) {
    const std::string& word = pop_word();
    // Only the top command has no parent, so a plain word names a subcommand there and is an
    // operand afterwards.
    if (options_ended || (command_->get_parent() && !looks_like_option(word))) {
      add_operand(word);
    } else if (word == kEndOfOptions) {
      options_ended = true;
    } else if (looks_like_option(word)) {
      add_option(word);
    } else {
      add_subcommand(word);
    }
  }
  // The operand goes last, behind "--", so that one starting with a dash is not read as an option.
  if (operand_) words_.insert(words_.end(), {kEndOfOptions, *operand_});
  // For "status --service=web" the words are status, --service, web, and they are returned as web,
  // --service, status.
  return {words_.rbegin(), words_.rend()};
}

const std::string& WordScanner::pop_word() {
  // The reference stays valid because rest_ only views the caller's strings.
  const std::string& word = rest_.front();
  rest_ = rest_.subspan(1);
  return word;
}

void WordScanner::add_option(const std::string& word) {
  const auto joined = split_once(word, '=');
  const std::string name(joined ? joined->first : word);
  const CLI::Option* option = command_->get_option_no_throw(name);
  if (!option) refuse("unknown option", name);
  words_.push_back(name);

  if (option->get_items_expected_max() == 0) {
    if (joined) refuse("no value is allowed for", name);
  } else if (joined) {
    words_.emplace_back(joined->second);
  } else {
    // This refuses "--" as a value too, but not "-".
    if (rest_.empty() || looks_like_option(rest_.front())) refuse("a value is required for", name);
    words_.push_back(pop_word());
  }

  // Whoever asks for help or the version gets it, whatever follows.
  const auto requests = {command_->get_help_ptr(), command_->get_help_all_ptr(), command_->get_version_ptr()};
  // Emptying rest_ ends the loop in scan.
  if (std::ranges::count(requests, option) > 0) rest_ = {};
}

void WordScanner::add_subcommand(const std::string& word) {
  const auto named =
      command_->get_subcommands([&](const CLI::App* other) { return other->check_name(word); });
  if (named.empty()) refuse("unknown subcommand", word);
  command_ = named.front();
  words_.push_back(word);
}

void WordScanner::add_operand(const std::string& word) {
  const bool takes_one = !command_->get_options(&CLI::Option::get_positional).empty();
  if (!takes_one || operand_) refuse("unexpected argument", word);
  operand_ = word;
}

}  // namespace glanth
