/*
 * Pins the exact text that numbers, JSON values and strings turn into. A double is written with
 * the fewest digits that read back to the same value, and both plain text and JSON text are
 * expected to follow that form. The two differ elsewhere: plain text spells true as "True" and an
 * absent value as EMPTY_MARKER, while JSON text keeps the JSON spellings. The small helpers for
 * rounding, padding, trimming and cutting are checked on their edge cases.
 */
#include "plain_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utf8_head.h"

namespace quorvane::test {
namespace {

// A whole value keeps ".0", so it can't be mistaken for an integer. In these cases fixed notation
// runs from 0.0001 up to below 1e16; outside that range an exponent with a sign and at least two
// digits takes over, so 1e-05 stays as it is and 1e16 gains a plus.
TEST(PlainDouble, ShortestRoundTripWithAPoint) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-4.0, "-4.0"},
      {2.35, "2.35"},
      {0.1 + 0.2, "0.30000000000000004"},
      {317.737088, "317.737088"},  // nlohmann prints 317.73708800000003
      {100.0, "100.0"},
      {10000.0, "10000.0"},
      {100000.0, "100000.0"},  // the bare shortest form would be 1e+05
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-0.0001, "-0.0001"},
      {1e-05, "1e-05"},
      {1.25e-7, "1.25e-07"},
      {55.5, "55.5"},
      {-0.5, "-0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_double(c.v), c.text) << c.text;
  // Infinity and NaN have text here, whereas to_json_text writes infinity as null because JSON has
  // no such number.
  EXPECT_EQ(plain_double(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(plain_double(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(plain_double(std::nan("")), "nan");
}

TEST(Plain, FormsOfEachJsonType) {
  EXPECT_EQ(plain(Json("texto ç")), "texto ç");
  EXPECT_EQ(plain(Json(42)), "42");
  EXPECT_EQ(plain(Json(-7)), "-7");
  // The largest unsigned 64-bit value; going through a signed integer or a double would change it.
  EXPECT_EQ(plain(Json(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(plain(Json(2.0)), "2.0");
  EXPECT_EQ(plain(Json(true)), "True");
  EXPECT_EQ(plain(Json(false)), "False");
  EXPECT_EQ(plain(Json(nullptr)), EMPTY_MARKER);
  // Numbers read from JSON keep whether they were written as integers.
  const Json parsed = Json::parse(R"({"a": 2, "b": 2.0, "c": [1, 1.5]})");
  EXPECT_EQ(plain(parsed["a"]), "2");
  EXPECT_EQ(plain(parsed["b"]), "2.0");
  EXPECT_EQ(plain(parsed["c"]), "[1, 1.5]");

  EXPECT_EQ(plain_member(parsed, "a"), "2");
  EXPECT_EQ(plain_member(parsed, "missing"), EMPTY_MARKER);
  // Asking a non-object for a member gives the marker instead of throwing.
  EXPECT_EQ(plain_member(Json::array(), "a"), EMPTY_MARKER);
}

// Members come out in the order they were added, so "zeta" precedes "alpha". Non-ASCII letters
// stay as they are, while quotes and line breaks are escaped.
TEST(ToJsonText, OrderShortestFloatsAndEscapes) {
  Json v = Json::object();
  v["zeta"] = 317.737088;
  v["alpha"] = Json::array({1, 2.0, nullptr, true});
  v["texto"] = "aspas \" e ç\n";
  v["vazio"] = Json::object();
  v["inf"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      to_json_text(v),
      R"({"zeta": 317.737088, "alpha": [1, 2.0, null, true], "texto": "aspas \" e ç\n", "vazio": {}, "inf": null})");
  // Shortest form loses nothing: the text reads back to the identical double, hence the exact
  // comparison.
  EXPECT_EQ(Json::parse(to_json_text(v))["zeta"].get<double>(), 317.737088);
  // Invalid UTF-8 in a string never makes the writer throw.
  EXPECT_NO_THROW(to_json_text(Json(std::string("a\xff"))));
}

TEST(TextHelpers, FixedPaddingTrimLower) {
  EXPECT_EQ(fixed(3.14159, 2), "3.14");
  EXPECT_EQ(fixed(2.0, 2), "2.00");
  EXPECT_EQ(fixed(1.005, 2), "1.00");  // 1.005 is just below 1.005 in binary
  EXPECT_EQ(signed_fixed(2.5, 2), "+2.50");
  // The sign survives rounding to zero here; csv_number drops it for the same value.
  EXPECT_EQ(signed_fixed(-0.004, 2), "-0.00");
  EXPECT_EQ(signed_fixed(0.0, 2), "+0.00");
  EXPECT_EQ(pad_left("2.35", 6), "  2.35");
  // Text longer than the width is returned whole: padding never cuts.
  EXPECT_EQ(pad_left("1234567", 6), "1234567");
  EXPECT_EQ(pad_right("reset", 10), "reset     ");
  EXPECT_EQ(pad_right("cycle_end", 10), "cycle_end ");
  EXPECT_EQ(trim(" \t crash \r\n"), "crash");
  EXPECT_EQ(trim(" \r\n\t"), "");
  EXPECT_EQ(to_lower("VOREDA 7K"), "voreda 7k");
}

TEST(Utf8Head, CountsCharactersNotBytes) {
  EXPECT_EQ(utf8_head("abcdef", 3), "abc");
  EXPECT_EQ(utf8_head("ab", 80), "ab");
  EXPECT_EQ(utf8_head("ãéíõü!", 4), "ãéíõ");
  // The emoji is the 13th character, though it takes four bytes, and is kept whole.
  EXPECT_EQ(utf8_head("R$ 1.000,00 💰 saldo", 13), "R$ 1.000,00 💰");
}

}  // namespace
}  // namespace quorvane::test
