/*
 * Brings up a simulator, then a Chromium on its house page, then a DevTools connection to the game
 * frame, each step needing the one before. Page checks go through eval, which wait_true repeats,
 * while game state is changed over the simulator's control calls. Between tests reset uses both
 * routes: it brings the game back to betting, undoes what scripts changed in the page and waits
 * until a rebuilt page replaces the old one.
 */
#include "sim_browser.h"

#include <stdexcept>

#include "settings.h"

namespace quorvane::test {

// A watcher may be an object with its own stop method or a bare interval id, so both forms are
// handled. Slots 0 and 1 are cleared, and a missing one is skipped, which lets the script run on
// an untouched page.
const char* const CLEAR_PAGE_ACTIONS = R"JS((function () {
  var clicks = window.__qvoBetClicks || {};
  Object.keys(clicks).forEach(function (k) { try { clicks[k].cancel(); } catch (e) {} });
  delete window.__qvoBetClicks;
  for (var i = 0; i < 2; i++) {
    var watcher = window['__sb_armT_' + i];
    if (watcher && watcher.stop) watcher.stop();
    else if (watcher) clearInterval(watcher);
    delete window['__sb_armT_' + i];
    delete window['__sb_armR_' + i];
    delete window['__sb_armD_' + i];
  }
  return true;
})())JS";

namespace {

// Puts back what tests change in the page's main world (after CLEAR_PAGE_ACTIONS).
const char* const RESTORE_PAGE = R"JS((function () {
  if (window.__realDateNow) { Date.now = window.__realDateNow; delete window.__realDateNow; }
  if (window.__realPerfNow) { performance.now = window.__realPerfNow; delete window.__realPerfNow; }
  if (window.__realRandom) { Math.random = window.__realRandom; delete window.__realRandom; }
  if (window.__realPaceAfter) { window.__qvoPace.after = window.__realPaceAfter; delete window.__realPaceAfter; }
  if (window.__realSetTimeout) { window.setTimeout = window.__realSetTimeout; delete window.__realSetTimeout; }
  // A test's stand-in for the game's answer to a click (a refusal it draws) answers no later test.
  window.__answer = null;
  var old = document.querySelectorAll('.bet-control');
  for (var k = 0; k < old.length; k++) old[k].setAttribute('data-stale', '1');
  return true;
})())JS";

// RESTORE_PAGE marks the old bet controls with data-stale, so this stays false until they are
// gone. Without that mark, old panels that already look right would pass for rebuilt ones.
const char* const PAGE_READY = R"JS((function () {
  var b = document.querySelectorAll('button.btn.bet');
  return !document.querySelector('[data-stale]') && b.length === 2 &&
      Array.prototype.every.call(b, function (x) { return /^Apostar 1,00 BRL$/.test(x.innerText.trim()); }) &&
      document.querySelectorAll('.panel-nav .tab.active').length === 2;
})())JS";

}  // namespace

SimBrowser::SimBrowser(SimProcess::Options opts) {
  sim_ = std::make_unique<SimProcess>(opts);
  chromium_ = std::make_unique<HeadlessChromium>(sim_->house_url());
  frame_ = wait_for_target_url("spribegaming", 20.0, "iframe");
  if (frame_.is_null()) throw std::runtime_error("the game frame did not appear");
  // The socket address comes from the frame target, not the outer house page, so eval runs inside
  // the game's own document.
  conn_ = CdpConnection::open(frame_["webSocketDebuggerUrl"].get<std::string>(), CDP_WS_ORIGIN, 5.0);
  if (!wait_true("document.querySelectorAll('button.btn.bet').length === 2", 20.0))
    throw std::runtime_error("the game page did not draw its panels");
}

SimBrowser::~SimBrowser() {
  // Reverse order of the constructor: the connection goes before the browser it talks to, and the
  // browser before the server of its page.
  conn_.reset();
  chromium_.reset();
  sim_.reset();
}

Json SimBrowser::eval(const std::string& expr) {
  Json reply = conn_->request(next_id_++, "Runtime.evaluate",
                              Json{{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}},
                              std::nullopt, 10.0);
  // Failure comes in two shapes: a protocol error has no usable result, while a script that throws
  // still gets a reply, with exceptionDetails in it.
  if (reply.contains("error") || reply["result"].contains("exceptionDetails"))
    throw std::runtime_error("page evaluation failed: " + to_json_text(reply));
  // An expression that yields undefined has no value field and comes back as null.
  return reply["result"]["result"].value("value", Json());
}

bool SimBrowser::wait_true(const std::string& expr, double seconds) {
  // Only a JSON true ends the wait; a truthy 1 or "yes" does not. An exception from eval ends it
  // at once.
  return SimProcess::wait_until([&] { return eval(expr) == true; }, seconds);
}

void SimBrowser::page(const Json& switches, const std::string& ready) {
  sim_->page(switches);
  if (!wait_true(ready)) throw std::runtime_error("page switch not applied: " + to_json_text(switches));
}

void SimBrowser::reset() {
  sim_->post("/control/game/hold", Json{{"release", true}});
  if (sim_->round()["phase"] == "flight") sim_->post("/control/game/next_phase");
  if (!sim_->wait_phase("betting", 10.0)) throw std::runtime_error("the game did not return to betting");
  sim_->post("/control/game/reset_ledger");
  // Pending clicks and watchers are stopped before RESTORE_PAGE puts the real clock and timers
  // back, and both run before the page reset, so the stale marks land on the old controls.
  eval(CLEAR_PAGE_ACTIONS);
  eval(RESTORE_PAGE);
  sim_->page(Json{{"reset", true}});
  // A short first wait leaves time for a second try: the ledger is emptied once more below, then
  // the page gets the default 10 seconds.
  if (wait_true(PAGE_READY, 3.0)) return;
  // A bet clicked just before the ledger was emptied may have reached the house after it.
  sim_->post("/control/game/reset_ledger");
  if (!wait_true(PAGE_READY)) throw std::runtime_error("the game page was not rebuilt");
}

}  // namespace quorvane::test
