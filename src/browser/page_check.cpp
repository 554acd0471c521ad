/*
 * Turns readings already taken from the browser (the DevTools answer, the frame's address, a
 * survey of the page, the clock mode) into marked lines for the user and a JSON report. page_check
 * talks to no browser; it adds its lines in a fixed order and stops early when there is no frame
 * or no usable survey. Only lines marked missing make the check fail, while feature_off lines name
 * what will work less well. page_check_report takes the finished check with the same input and
 * map, and masks balances, e-mails and long numbers on the way out; the plain lines are not
 * masked.
 */
#include "page_check.h"

#include <cctype>
#include <regex>

#include "number_text.h"
#include "settings.h"

namespace quorvane {
namespace {

using Mark = CheckLine::Mark;

const char* const BALANCE_OFF =
    "sem o saldo ficam desligados a espera por recusa, o acerto pelo saldo e a verificação \"⚠️ saldo "
    "da "
    "casa\"";

// A missing key, a non-object and a value of another type all read as empty text, so callers need
// no checks of their own.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Lookups can be nested without checks, because anything absent yields the shared static null.
// Otherwise the reference points into obj, which must outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Where a selector that is not the default came from, to follow a line.
std::string source_note(const PageMap& map, const std::string& key) {
  // An empty source marks a default selector, which needs no note.
  if (key.empty() || map.source(key).empty()) return "";
  return " [seletor " + quoted(map.selector(key)) + " de " + map.source(key) + "]";
}

// A port stays in the result, and text without "://" is read from its start.
std::string host_of(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t to = url.find_first_of("/?#", from);
  return url.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The error of a selector the page could not read, or empty.
std::string selector_error(const Json& survey, const std::string& key) {
  return text_of(member(member(survey, "items"), key.c_str()), "error");
}

}  // namespace

// Lines marked feature_off do not count against passing, and a check with no lines at all passes.
bool PageCheck::passed() const { return missing().empty(); }

std::vector<std::string> PageCheck::missing() const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.mark == Mark::missing) out.push_back(l.item);
  return out;
}

PageCheck page_check(const PageCheckInput& in, const PageMap& map) {
  PageCheck c;
  // The source note is built before key is moved into the line. The balance flag marks lines whose
  // text quotes the balance, so that the report can mask every digit in them.
  auto add = [&](Mark m, std::string item, std::string text, std::string key = "", bool balance = false) {
    text += source_note(map, key);
    c.lines.push_back(CheckLine{m, std::move(item), std::move(text), std::move(key), balance});
  };
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(CDP_PORT);
  // A missing DevTools answer is recorded but does not end the check; the frame is still looked
  // at.
  if (in.devtools.is_object()) {
    const std::string browser = text_of(in.devtools, "Browser");
    add(Mark::found, "DevTools", endpoint + " responde" + (browser.empty() ? "" : " (" + browser + ")"));
  } else {
    add(Mark::missing, "DevTools", endpoint + " não encontrado");
  }

  // Nothing below can be read without the frame, so the check ends here with one missing line
  // instead of one per element. The wait is mentioned only when there was one.
  if (in.frame_url.empty()) {
    add(Mark::missing, "frame do jogo",
        std::string("iframe do jogo (spribegaming, aviator-next)") +
            (in.waited_s > 0 ? " em " + fixed(in.waited_s, 0) + " s" : "") + " não encontrado");
    return c;
  }
  add(Mark::found, "frame do jogo", host_of(in.frame_url));

  const Json& survey = in.survey;
  // A survey without "items" is treated as a failed reading, and its "msg", if any, is shown as
  // the reason. Returning here also leaves out the clock line.
  if (!survey.is_object() || !survey.contains("items")) {
    std::string why = text_of(survey, "msg");
    add(Mark::missing, "leitura da página",
        "resposta da página" + (why.empty() ? "" : " (" + why + ")") + " não encontrado");
    return c;
  }

  // A needed element read through `key`: its error, or its absence, or what was read.
  auto looked_for = [&](const std::string& what, const std::string& key) {
    // Tells a selector the page rejected from one that simply matched nothing: the error text is
    // added only in the first case.
    const std::string err = selector_error(survey, key);
    return what + " (" + quoted(map.selector(key)) + (err.empty() ? "" : ", seletor inválido: " + err) + ")";
  };

  const Json& panels = member(survey, "panels");
  // Runs for the expected number of panels, not for the number surveyed, so an absent panel gets
  // its own missing lines. Labels count from 1.
  for (int i = 0; i < BET_PANELS; ++i) {
    const std::string panel = "painel " + std::to_string(i + 1) + " · ";
    // Mixing an element with a temporary makes the conditional yield a copy, which the const
    // reference keeps alive for this pass; the references taken from p below rely on that. A panel
    // the survey lacks becomes null, and each of its lines then comes out missing.
    const Json& p = panels.is_array() && static_cast<int>(panels.size()) > i ? panels[i] : Json();

    const Json& stake = member(p, "stake");
    // Any string counts as found, even an empty one: what matters is that the field exists, not
    // that it is filled in.
    if (stake.is_string())
      add(Mark::found, panel + "valor da aposta", "campo com " + quoted(stake.get<std::string>()),
          "stake_input");
    else
      add(Mark::missing, panel + "valor da aposta",
          looked_for("campo do valor", "stake_input") + " não encontrado", "stake_input");

    const Json& target = member(p, "target");
    if (target.is_string())
      add(Mark::found, panel + "alvo", "campo com " + quoted(target.get<std::string>()), "target_input");
    else
      add(Mark::missing, panel + "alvo", looked_for("campo do alvo", "target_input") + " não encontrado",
          "target_input");

    const Json& bet = member(p, "bet");
    // The button can fail in two ways: it is not there, or it is there but no amount could be read
    // from its text. The second case quotes the text so the user can see what was read.
    if (!bet.is_object()) {
      add(Mark::missing, panel + "botão de aposta",
          looked_for("botão de aposta", "bet_button") + " não encontrado", "bet_button");
    } else {
      const std::string text = text_of(bet, "text");
      const Json& amount = member(bet, "amount");
      if (amount.is_number())
        add(Mark::found, panel + "botão de aposta",
            quoted(text) + ", valor lido " + fixed(amount.get<double>(), 2), "bet_button");
      else
        add(Mark::missing, panel + "botão de aposta",
            "valor no texto do botão " + quoted(text) + " não encontrado", "bet_button");
    }

    const Json& tabs = member(p, "tabs");
    // Both tabs must be reported as true; an absent one reads as null and fails the comparison. No
    // active tab is still a pass and is shown as "nenhuma".
    if (tabs.is_object() && member(tabs, "manual") == true && member(tabs, "auto") == true) {
      const std::string active = text_of(tabs, "active");
      // Two selectors are involved but a line carries one key. "tab" is used when it has been
      // overridden, so its source note appears; otherwise the line goes to "tab_switcher".
      add(Mark::found, panel + "abas Aposta/Automático", "ativa: " + (active.empty() ? "nenhuma" : active),
          map.source("tab").empty() ? "tab_switcher" : "tab");
    } else {
      add(Mark::missing, panel + "abas Aposta/Automático",
          "abas Aposta e Automático (" + quoted(map.selector("tab_switcher")) + " com " +
              quoted(map.selector("tab")) + ") não encontrado",
          map.source("tab").empty() ? "tab_switcher" : "tab");
    }

    const Json& cash = member(p, "cashout");
    if (cash.is_object())
      add(Mark::found, panel + "leitura do saque", "botão lido: " + quoted(text_of(cash, "text")),
          "cashout_button");
    else
      add(Mark::missing, panel + "leitura do saque",
          looked_for("botão do saque", "cashout_button") + " não encontrado", "cashout_button");
  }

  // The house balance.
  const std::string bal_sel = map.selector("balance");
  const Json& balance = member(survey, "balance");
  // A balance that is undefined, not found or unreadable only turns features off and never fails
  // the check. No key is passed here, since there is no selector to point to.
  if (bal_sel.empty()) {
    add(Mark::feature_off, "saldo da casa",
        std::string("a casa não define \"balance_selector\" → ") + BALANCE_OFF);
  } else if (!balance.is_string()) {
    add(Mark::feature_off, "saldo da casa",
        looked_for("saldo", "balance") + " não encontrado → " + BALANCE_OFF, "balance");
  } else {
    // Both outcomes set the balance flag, because even text that could not be parsed may contain
    // the balance.
    const auto value = parse_amount_text(balance.get<std::string>());
    if (value)
      add(Mark::found, "saldo da casa",
          quoted(balance.get<std::string>()) + ", valor lido " + fixed(*value, 2), "balance", true);
    else
      add(Mark::feature_off, "saldo da casa",
          "valor no texto " + quoted(balance.get<std::string>()) + " não encontrado → " + BALANCE_OFF,
          "balance", true);
  }

  const Json& recent = member(survey, "recent");
  // An empty array means the list was found before any round was in it, which counts as found;
  // only a non-array means it was not.
  if (recent.is_array() && recent.empty()) {
    add(Mark::found, "últimas rodadas", "lista encontrada, ainda sem valores", "recent_crashes");
  } else if (recent.is_array()) {
    std::string shown;
    // At most the first five entries are shown, but the count covers the whole list: with seven
    // numbers, five appear, followed by "(7 na lista)".
    for (size_t k = 0; k < recent.size() && k < 5; ++k)
      if (recent[k].is_number())
        shown += (shown.empty() ? "" : " ") + fixed(recent[k].get<double>(), 2) + "x";
    add(Mark::found, "últimas rodadas", shown + " (" + std::to_string(recent.size()) + " na lista)",
        "recent_crashes");
  } else {
    add(Mark::feature_off, "últimas rodadas",
        looked_for("lista", "recent_crashes") +
            " não encontrado → um crash que chega atrasado não é reconhecido pela lista do jogo",
        "recent_crashes");
  }

  const Json& msgs = member(member(survey, "items"), "game_message");
  const std::string msg_err = text_of(msgs, "error");
  if (!msg_err.empty()) {
    add(Mark::feature_off, "mensagens do jogo",
        looked_for("mensagens", "game_message") + " não encontrado → as recusas do jogo não são lidas",
        "game_message");
  } else {
    // Zero messages is normal, so a missing or zero count still gives a found line. Only a
    // selector error, handled above, turns this off.
    const long long n = member(msgs, "count").is_number() ? member(msgs, "count").get<long long>() : 0;
    add(Mark::found, "mensagens do jogo",
        n > 0 ? std::to_string(n) + " elemento(s) agora" : "nenhuma agora (aparecem quando o jogo fala)",
        "game_message");
  }

  // Any value other than "worker" or "page", including an empty one, is reported as a mode that
  // was not read.
  if (in.clock_mode == "worker")
    add(Mark::found, "relógio em segundo plano", "worker (o saque fica em dia com a aba escondida)");
  else if (in.clock_mode == "page")
    add(Mark::feature_off, "relógio em segundo plano",
        "a página não permite o worker → mantenha a aba do jogo na frente (escondida, o saque pode atrasar)");
  else
    add(Mark::feature_off, "relógio em segundo plano",
        "modo não lido → mantenha a aba do jogo na frente (escondida, o saque pode atrasar)");
  return c;
}

// Needs at least one element of each kind per panel. An absent or non-numeric count fails, and so
// does a probe that is not an object, since each lookup then gives null.
bool quick_look_passed(const Json& probe) {
  for (const char* key : {"stake_inputs", "target_inputs", "bet_buttons", "cashout_buttons"}) {
    const Json& n = member(probe, key);
    if (!n.is_number() || n.get<double>() < BET_PANELS) return false;
  }
  return true;
}

std::string check_line_text(const CheckLine& line) {
  const char* mark = line.mark == Mark::found ? "✓" : line.mark == Mark::missing ? "✗" : "!";
  return std::string("  ") + mark + " " + line.item + ": " + line.text;
}

// With neither mark present, find_first_of returns npos and substr keeps the whole text.
std::string address_without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string mask_digits(const std::string& text) {
  std::string out = text;
  // Only digits change, so "12,50" becomes "##,##". The cast is needed because isdigit is
  // undefined for negative char values, which UTF-8 bytes can be.
  for (char& ch : out)
    if (std::isdigit(static_cast<unsigned char>(ch))) ch = '#';
  return out;
}

// E-mails go first: a long number inside one would otherwise be replaced by a placeholder whose
// brackets the e-mail pattern cannot match, leaving part of the address behind. Only runs of five
// or more digits are masked, so "1234" and "1.234,56" stay. The patterns are static and compiled
// once.
std::string mask_private(const std::string& text) {
  static const std::regex email(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  static const std::regex long_number(R"(\d{5,})");
  std::string out = std::regex_replace(text, email, "<e-mail>");
  return std::regex_replace(out, long_number, "<número>");
}

Json page_check_report(const PageCheckInput& in, const PageCheck& check, const PageMap& map) {
  Json items = Json::object();
  const Json& seen = member(in.survey, "items");
  // Every map entry gets an item, so a selector the survey did not cover still appears, without
  // count or elements.
  for (const auto& e : map.entries()) {
    Json item = {{"selector", e.selector}};
    if (!e.source.empty()) item["from"] = e.source;
    const Json& s = member(seen, e.key.c_str());
    if (s.is_object()) {
      item["count"] = member(s, "count");
      if (s.contains("error")) item["error"] = mask_private(text_of(s, "error"));
      Json elements = Json::array();
      // A null "elements" iterates zero times, leaving an empty array in the report.
      for (const auto& el : member(s, "elements")) {
        const std::string text = text_of(el, "text");
        elements.push_back(Json{{"tag", text_of(el, "tag")},
                                {"classes", mask_private(text_of(el, "cls"))},
                                {"text", e.key == "balance" ? mask_digits(text) : mask_private(text)}});
      }
      item["elements"] = elements;
    }
    items[e.key] = item;
  }
  Json lines = Json::array();
  for (const auto& l : check.lines) {
    // Masking is done on a copy, so the caller's check keeps its full text.
    CheckLine shown = l;
    shown.text = l.balance ? mask_digits(l.text) : mask_private(l.text);
    lines.push_back(check_line_text(shown));
  }
  // A null "devtools" means no answer, while an empty string means it answered without a browser
  // name. The frame's address loses its query and fragment.
  return Json{{"version", VERSION},
              {"devtools", in.devtools.is_object() ? Json(text_of(in.devtools, "Browser")) : Json()},
              {"frame", in.frame_url.empty() ? Json() : Json(address_without_query(in.frame_url))},
              {"passed", check.passed()},
              {"lines", lines},
              {"items", items},
              {"clock", in.clock_mode}};
}

}  // namespace quorvane
