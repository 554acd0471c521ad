// The shared CSV writer, read back as a spreadsheet in Brazilian Portuguese reads it: each field
// arrives whole whatever it holds, numbers arrive as numbers, stamps as dates.
#include "spreadsheet_csv.h"

#include <gtest/gtest.h>

#include <cmath>

#include "spreadsheet_reader.h"
#include "test_util.h"

using namespace quorvane;
using quorvane::test::read_as_spreadsheet;
using quorvane::test::spreadsheet_date;
using quorvane::test::spreadsheet_number;

namespace {

// Each text sits beside a plain "x". If a separator, quote or line break inside the text escaped
// its field, the "x" would move to another column or row and the comparison would show it.
TEST(SpreadsheetCsv, TextFieldsArriveWhole) {
  const std::vector<std::string> texts = {"native", "a;b", "diz \"oi\"",   "duas\nlinhas", "fim\r\n", "",
                                          ";",      "\"",  "vírgula, sim", "ação ✓ 1.5",   " espaço "};
  CsvTable t({"texto", "depois"});
  for (const std::string& s : texts) t.add_row({s, "x"});
  const auto sheet = read_as_spreadsheet(t.text());
  ASSERT_EQ(sheet.error, "");
  // The byte order mark tells a spreadsheet that the file is UTF-8; without it accented letters
  // may be read in another encoding.
  EXPECT_TRUE(sheet.bom);
  // One header row and one row per text: the line breaks inside fields must not add rows.
  ASSERT_EQ(sheet.rows.size(), texts.size() + 1);
  EXPECT_EQ(sheet.rows[0], (std::vector<std::string>{"texto", "depois"}));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(sheet.rows[i + 1], (std::vector<std::string>{texts[i], "x"}));
  }
}

// A decimal comma and no thousands separator. A value that rounds to zero loses its minus sign.
// 2.675 becomes "2,68" although the stored double lies slightly below 2.675, so rounding the exact
// binary value would give "2,67".
TEST(SpreadsheetCsv, NumbersHaveTheDecimalComma) {
  struct Case {
    double v;
    int decimals;
    std::string cell;
  };
  const Case cases[] = {
      {1.5, 2, "1,50"},     {-11.38, 2, "-11,38"}, {1234567.891, 2, "1234567,89"},
      {0.0, 2, "0,00"},     {-0.004, 2, "0,00"},   {2.675, 2, "2,68"},
      {-2.675, 2, "-2,68"}, {3.0, 0, "3"},         {1e15, 2, "1000000000000000,00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const std::string cell = csv_number(c.v, c.decimals);
    EXPECT_EQ(cell, c.cell);
    const auto back = spreadsheet_number(cell);
    ASSERT_TRUE(back);
    // Rounding may move a value by half a unit of its last decimal, 0.005 for two decimals. The
    // extra 1e-9 covers ties such as 2.675 to 2.68, where binary error pushes the difference over
    // the half.
    EXPECT_NEAR(*back, c.v, 0.5 * std::pow(10.0, -c.decimals) + 1e-9);
  }
  // No value gives an empty cell, not a zero.
  EXPECT_EQ(csv_number(std::optional<double>(), 2), "");
}

// Either a space or a "T" may part date from time, and fractions of a second are cut. Text that
// isn't wholly a stamp passes through unchanged: "2026-05-01 10h" starts with a date but is left
// alone.
TEST(SpreadsheetCsv, StampsBecomeDates) {
  struct Case {
    std::string stamp, cell;
    bool date;
  };
  const Case cases[] = {
      {"2026-05-01 10:00:01.500", "01/05/2026 10:00:01", true},
      {"2026-12-31 23:59:59", "31/12/2026 23:59:59", true},
      {"2024-02-29T08:07:06.000", "29/02/2024 08:07:06", true},
      {"2026-05-01", "01/05/2026", true},
      {"amanhã", "amanhã", false},
      {"2026-05-01 10h", "2026-05-01 10h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(csv_date_time(c.stamp), c.cell);
    EXPECT_EQ(spreadsheet_date(csv_date_time(c.stamp)), c.date);
  }
}

TEST(SpreadsheetCsv, SavesTheFileWholeOrSaysItCouldNot) {
  quorvane::test::TempDir dir;
  CsvTable t({"a", "b"});
  t.add_row({"1", "ç"});
  ASSERT_TRUE(save_csv(dir.file("x.csv"), t.text()));
  EXPECT_EQ(quorvane::test::read_file(dir.file("x.csv")), t.text());
  // A missing folder is reported as a failure by the return value.
  EXPECT_FALSE(save_csv(dir.file("no/such/dir/x.csv"), t.text()));
}

}  // namespace
