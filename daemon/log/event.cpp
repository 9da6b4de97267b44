/*
 * Turns a log event into one line, as JSON or as text with or without colour. Both forms take the
 * level's name from the same table, and format_event adds the line feed to either. The text form
 * escapes or quotes what it prints, so that a value cannot pass for another field.
 */
#include "daemon/log/event.h"

#include <array>

#include "base/clock.h"
#include "base/colour.h"
#include "base/display.h"
#include "base/json_writer.h"
#include "base/utf8.h"

namespace glanth {
namespace {

struct LevelLook {
  std::string_view name;
  Colour colour;
};

// Indexed by the value of LogLevel, so the order must be that of the enumerators.
constexpr auto kLevelLooks = std::to_array<LevelLook>({{"TRACE", Colour::Magenta},
                                                       {"DEBUG", Colour::Blue},
                                                       {"INFO", Colour::Green},
                                                       {"WARN", Colour::Yellow},
                                                       {"ERROR", Colour::Red}});

const LevelLook& look_of(LogLevel level) {
  return kLevelLooks.at(std::to_underlying(level));
}

// A text is quoted only where it could not be told from the next field.
std::string field_text(const Value& value) {
  const auto* text = value.as<std::string>();
  if (!text) return to_json(value);
  // The value web stays bare, while an empty text, one with a space such as "two words", or one
  // with a quotation mark is quoted.
  const bool is_word = !text->empty() && text->find_first_of(" \"") == std::string::npos;
  return is_word ? display_safe(*text) : quote_text(*text);
}

std::string text_line(const LogEvent& event, LineStyle style) {
  const ColourMode mode = style == LineStyle::ColouredText ? ColourMode::On : ColourMode::Off;
  const LevelLook& look = look_of(event.level);
  std::string line =
      fmt::format("{} {} {} {}", paint(rfc3339_micros(event.time), Colour::Dim, mode),
                  paint(fmt::format("{:>5}", look.name), look.colour, mode),
                  paint(fmt::format("{}:", event.target), Colour::Dim, mode), display_safe(event.message));
  for (const LogField& field : event.fields) {
    line += fmt::format(" {}={}", paint(field.name, Colour::Italic, mode), field_text(field.value));
  }
  return line;
}

std::string json_line(const LogEvent& event) {
  std::string line;
  JsonWriter json(line);
  json.begin_object().field("timestamp", rfc3339_micros(event.time));
  json.field("level", look_of(event.level).name).field("message", event.message);
  for (const LogField& field : event.fields) json.field(field.name, field.value);
  json.field("target", event.target).end_object();
  // Messages and fields may hold any bytes, but JSON must be valid UTF-8, so the finished line is
  // repaired as a whole.
  return utf8_lossy(line);
}

}  // namespace

std::string format_event(const LogEvent& event, LineStyle style) {
  return (style == LineStyle::Json ? json_line(event) : text_line(event, style)) + '\n';
}

}  // namespace glanth
