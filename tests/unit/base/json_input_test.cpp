// JSON from outside: the nesting bound, and outside text shown on the console.
#include "json_input.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::test {
namespace {

// Puts nothing between the opening and closing runs, so the innermost container is empty:
// nested(3) is "[[[]]]", three levels deep.
std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Each limit is tried from both sides: text exactly MAX_JSON_DEPTH deep parses and one level more
// is refused. Brackets within a string are text and must not count, so the string cases pin where
// a string ends. In the escaped backslash case the string closes before nested(MAX_JSON_DEPTH),
// and the outer array makes that one level too many.
TEST(JsonInput, NestingDeeperThanTheBoundIsRefused) {
  struct Case {
    std::string name;
    std::string text;
    bool parsed;
  };
  // Ends up as {"a":{"a":...1...}} with MAX_JSON_DEPTH objects. Wrapping it in one array must
  // fail, which shows that both kinds of bracket share a single count.
  std::string objects;
  for (size_t i = 0; i < MAX_JSON_DEPTH; ++i) objects += "{\"a\":";
  objects += "1" + std::string(MAX_JSON_DEPTH, '}');
  const Case cases[] = {
      {"arrays at the bound", nested(MAX_JSON_DEPTH), true},
      {"arrays one deeper", nested(MAX_JSON_DEPTH + 1), false},
      {"objects at the bound", objects, true},
      {"objects one deeper", "[" + objects + "]", false},
      {"a million brackets, never closed", std::string(1000000, '['), false},
      {"brackets inside strings do not count", "[\"" + std::string(200, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(200, '{') + "\"]", true},
      {"an escaped backslash does", "[\"\\\\\"," + nested(MAX_JSON_DEPTH) + "]", false},
      {"closing brackets alone never go below zero", "]]]]" + nested(3), false},
      {"not JSON", "{nope", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.parsed) {
      EXPECT_NO_THROW(parse_json_input(c.text));
    } else {
      // Too deep and malformed text raise the same exception type, so callers need one handler.
      EXPECT_THROW(parse_json_input(c.text), Json::parse_error);
    }
  }
  // The position is counted from 1: in 65 opening brackets the 65th byte is the first one past the
  // bound of 64.
  try {
    parse_json_input(nested(MAX_JSON_DEPTH + 1));
    ADD_FAILURE() << "no failure";
  } catch (const Json::parse_error& e) {
    EXPECT_NE(std::string(e.what()).find("at byte 65: nested deeper than 64 levels"), std::string::npos)
        << e.what();
  }
}

TEST(JsonInput, ShownInputIsCutAndFitToPrint) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    // Counted in characters, not bytes: "ação→" is 5 characters but 9 bytes.
    size_t max;
    std::string shown;
  };
  // An escape byte is replaced but the rest of its sequence stays as plain text, so "\x1b[0m"
  // shows as the replacement character and then "[0m".
  const Case cases[] = {
      {"abc", 40, "abc"},
      {"abcdef", 3, "abc"},
      {"ação→✓🚀x", 5, "ação→"},
      {"ação→✓🚀x", 8, "ação→✓🚀x"},
      {"a\nb\tc\x1b[0m\x7f", 40, "a" + r + "b" + r + "c" + r + "[0m" + r},
      {"\xc2\x85", 40, r},  // a C1 control character
      {"\xff\xfe"
       "a",
       2, r + r},                       // each ill-formed byte is one character
      {"\xe2\x82", 40, r + r},          // a sequence cut short
      {"\xed\xa0\x80", 40, r + r + r},  // a surrogate
      {"", 40, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_input(c.text, c.max), c.shown) << c.text;
}

}  // namespace
}  // namespace quorvane::test
