/*
 * Turns terminal input into actions one byte at a time, with a small state machine. feed() keeps
 * its state between calls, so an escape sequence may be split over several reads. The byte that
 * ends a sequence decides its action together with the parameters collected before it; other bytes
 * are looked up as plain keys.
 */
#include "daemon/commands/status/key_decoder.h"

#include <string_view>
#include <utility>

namespace glanth {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kControlC = '\x03';
constexpr char kControlQ = '\x11';
constexpr size_t kMaxParametersSize = 32;

// ECMA-48, section 5.4: parameter and intermediate bytes.
bool continues_sequence(char byte) {
  return byte >= ' ' && byte <= '?';
}

std::optional<KeyAction> plain_key(char byte) {
  if (byte == 'q' || byte == 'Q' || byte == kControlQ || byte == kControlC) return Quit();
  if (byte == ' ') return Scroll::PageDown;
  return std::nullopt;
}

// Terminals disagree about Home and End.
std::optional<KeyAction> numbered_key(std::string_view number) {
  if (number == "1" || number == "7") return Scroll::Top;
  if (number == "4" || number == "8") return Scroll::Bottom;
  if (number == "5") return Scroll::PageUp;
  if (number == "6") return Scroll::PageDown;
  return std::nullopt;
}

// After the key's number come its modifiers, and on some terminals ":3" for its release.
std::optional<KeyAction> sequence_key(std::string_view parameters, char final_byte) {
  // A release must not act, or one press would count twice: "1;1:3" before 'H' is Home let go.
  if (parameters.ends_with(":3")) return std::nullopt;
  switch (final_byte) {
    case 'A': return Scroll::LineUp;
    case 'B': return Scroll::LineDown;
    case 'H': return Scroll::Top;
    case 'F': return Scroll::Bottom;
    // Modifiers are cut off, so "5;2" is still PageUp. Without a ';' find() gives npos and the
    // whole text is taken.
    case '~': return numbered_key(parameters.substr(0, parameters.find(';')));
    // Control-C quits even if it arrives in the middle of a sequence.
    case kControlC: return Quit();
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyAction> KeyDecoder::feed(char byte) {
  // Every byte returns the decoder to Plain unless a branch below says otherwise, so a finished or
  // broken sequence leaves nothing behind.
  const State before = std::exchange(state_, State::Plain);
  // Tested first, so that an escape inside an unfinished sequence starts a new one.
  if (byte == kEscape) {
    state_ = State::AfterEscape;
  } else if (before == State::AfterEscape && (byte == '[' || byte == 'O')) {
    state_ = State::InSequence;
    parameters_.clear();
  } else if (before == State::InSequence && continues_sequence(byte)) {
    state_ = State::InSequence;
    // Bytes beyond the limit are dropped but still belong to the sequence, so they are not taken
    // for keys.
    if (parameters_.size() < kMaxParametersSize) parameters_ += byte;
  } else {
    // A byte after an escape that opens no sequence counts as a plain key, so escape and then 'q'
    // quits.
    return before == State::InSequence ? sequence_key(parameters_, byte) : plain_key(byte);
  }
  return std::nullopt;
}

}  // namespace glanth
