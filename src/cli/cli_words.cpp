/*
 * Puts CLI11's help and refusals into Portuguese and supplies the checks that run on an option's
 * text as typed. speak_portuguese sets the labels before the options exist. When the parse throws,
 * answer_parse_error either lets CLI11 print the help or version, or prints one line that
 * parse_error_words builds from the wordings() table. The validators act earlier, while the parser
 * still holds each value as text.
 */
#include "cli_words.h"

#include <cstdio>
#include <memory>
#include <regex>

#include "number_text.h"

namespace quorvane::cli {
namespace {

// The only colour that lets a round be bet is "green"; the others hold it back.
const char* const ZGAP_COLOURS[] = {"green", "yellow", "red", "off"};

// Groups count from the pattern's left, so the option is not always $1: in "Expected (exactly|at
// least) ..." the first group is the quantifier and the option is $2.
struct Wording {
  std::regex english;
  std::string portuguese;  // $1, $2: the pieces the English names
};

// CLI11's refusals, as that library words them, and ours.
const std::vector<Wording>& wordings() {
  // Compiled once, on the first call. parse_error_words takes the first entry that matches the
  // whole text, so a broad pattern must stay below a narrower one.
  static const std::vector<Wording> w = {
      {std::regex("^The following argument was not expected: (.*)$"), "argumento não esperado: $1"},
      {std::regex("^The following arguments were not expected: (.*)$"), "argumentos não esperados: $1"},
      {std::regex("^(\\S+) requires (\\S+)$"), "$1 só vale junto com $2"},
      {std::regex("^(\\S+) excludes (\\S+)$"), "$1 não pode ser usado com $2"},
      {std::regex("^Could not convert: (\\S+) = (.*)$"), "$1: \"$2\" não é um número válido"},
      {std::regex("^The value (.*) is not an allowed value for (\\S+)$"), "$2: \"$1\" não é um valor aceito"},
      {std::regex("^(\\S+): too many inputs for a flag$"), "$1 não leva valor"},
      {std::regex("^(\\S+): Should be true/false or a number$"), "$1 não leva valor"},
      {std::regex("^(\\S+): \\d+ required \\S+ missing$"), "$1 precisa de um valor"},
      {std::regex("^Expected (exactly|at least) \\d+ arguments? to (\\S+), got \\d+$"),
       "$2 precisa de um valor"},
      {std::regex("^(\\S+): At (least|Most) \\d+ required but received \\d+$"),
       "número errado de valores para $1"},
      {std::regex("^(\\S+) is required$"), "$1 é obrigatório"},
  };
  return w;
}

}  // namespace

void speak_portuguese(CLI::App& app) {
  auto fmt = std::make_shared<CLI::Formatter>();
  fmt->label("Usage", "Uso");
  fmt->label("OPTIONS", "OPÇÕES");
  fmt->label("TEXT", "TEXTO");
  fmt->label("FLOAT", "NÚMERO");
  fmt->label("INT", "INTEIRO");
  fmt->label("UINT", "INTEIRO");
  fmt->label("REQUIRED", "OBRIGATÓRIO");
  fmt->label("Needs", "Precisa de");
  fmt->label("Excludes", "Exclui");
  fmt->label("Positionals", "Argumentos");
  fmt->column_width(34);
  app.formatter(fmt);
  // Defaults reach only options created later; set here, the group also covers the help flag made
  // on the next line.
  app.option_defaults()->group("Opções");
  app.set_help_flag("-h,--help", "Mostra esta ajuda e sai");
}

std::string parse_error_words(const CLI::ParseError& e) {
  const std::string english = e.what();
  for (const auto& w : wordings()) {
    // The pattern spans the whole text, so the replacement is the entire result: "--save requires
    // --check" becomes "--save só vale junto com --check".
    if (std::regex_match(english, w.english)) return std::regex_replace(english, w.english, w.portuguese);
  }
  // Our own validators already speak Portuguese: "<option>: <what is wrong>".
  return english;
}

int answer_parse_error(const CLI::App& app, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0) {
    // --help and --version: CLI11 lays them out (the help with our labels).
    return app.exit(e);
  }
  // One line, like every other refusal of the command line.
  std::fprintf(stderr, "%s (veja as opções com %s --help)\n", parse_error_words(e).c_str(),
               app.get_name().c_str());
  return 2;
}

CLI::Validator decimal_comma() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // The text is changed through the reference, so the number conversion that follows reads
        // the rewritten form.
        value = decimal_point_text(value);
        return "";
      },
      "", "decimal comma");
}

CLI::Validator not_negative() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // Judges the sign on the text, because an unsigned target has no value below zero left to
        // test. Leading blanks are skipped: " -3" is refused, and so is "-0", while "abc" passes
        // on to the number conversion.
        const auto b = value.find_first_not_of(" \t");
        if (b != std::string::npos && value[b] == '-') return "não aceita número negativo (" + value + ")";
        return "";
      },
      "", "not negative");
}

CLI::Validator zgap_colour() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // The comparison is case-sensitive: "Green" is refused. A colour added to ZGAP_COLOURS
        // must also go into ZGAP_COLOURS_TEXT, which the message quotes.
        for (const char* c : ZGAP_COLOURS)
          if (value == c) return "";
        return "cor \"" + value + "\" desconhecida (use " + std::string(ZGAP_COLOURS_TEXT) + ")";
      },
      "", "z-gap colour");
}

}  // namespace quorvane::cli
