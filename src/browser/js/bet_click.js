// The bet button's click, pressed after its delay unless called off first. The entry stays in
// `window.__qvoBetClicks[panel]` so a later script can call it off or tell whether it went:
// its state is "scheduled", "fired", "cancelled" or "skipped" (when its time came the button
// no longer offered the bet that was programmed; `seen` holds what it showed). Scheduling a
// click calls off the panel's earlier one.
var __qvoScheduleBetClick = function (idx, btn, delay, stake) {
  var clicks = (window.__qvoBetClicks = window.__qvoBetClicks || {});
  var earlier = clicks[idx];
  if (earlier && earlier.cancel) {
    try { earlier.cancel(); } catch (e) {}
  }
  var entry = { state: 'scheduled', seen: null, accepted: false, refusal: null };
  var timer = __qvoPace.after(delay, function () {
    if (entry.state !== 'scheduled') return;
    var now = document.querySelectorAll(__qvoSel.bet_button)[idx] || btn;
    var text = String(now.innerText || now.textContent || '').trim();
    entry.seen = text;
    if (!__qvoOffersBet(text, stake)) {
      entry.state = 'skipped';
      return;
    }
    entry.state = 'fired';
    try { now.click(); } catch (e) {}
    // Whether the game takes it: the button turns to the queued bet or its cash-out, or the game
    // says why not. Watched here too, so it is known also when the watcher is armed late.
    var from = Date.now();
    var look = __qvoPace.every(20, function () {
      var b = document.querySelectorAll(__qvoSel.bet_button)[idx] || now;
      var shown = String(b.innerText || b.textContent || '');
      if (__qvoOffersCancel(shown) || __qvoOffersCashout(shown)) {
        entry.accepted = true;
        look.stop();
        return;
      }
      if (!entry.refusal) entry.refusal = __qvoVisibleMessage(b);
      if (Date.now() - from > 10000) look.stop();
    });
  });
  entry.cancel = function () {
    if (entry.state !== 'scheduled') return entry.state;
    timer.stop();
    entry.state = 'cancelled';
    return entry.state;
  };
  clicks[idx] = entry;
  return entry;
};
// Whether a bet button's text offers a bet: the bet state ("Aposta", "Apostar").
var __qvoOffersAnyBet = function (text) {
  var low = String(text == null ? '' : text).toLowerCase();
  return low.indexOf('aposta') >= 0 && !__qvoOffersCancel(low) && !__qvoOffersCashout(low);
};
// Whether it offers the bet of `stake` reais: the bet state with that stake on it, to the cent.
var __qvoOffersBet = function (text, stake) {
  if (!__qvoOffersAnyBet(text)) return false;
  var shown = __qvoReadNumber(text);
  return shown !== null && Math.abs(__qvoCents(shown) - __qvoCents(stake)) <= 1;
};
// The game's visible message for a panel (a toast or an error text), or null: first inside
// the panel's own box, then anywhere in the page.
var __qvoVisibleMessage = function (btn) {
  var SEL = __qvoSel.game_message;
  function visible(el) {
    try {
      var cs = window.getComputedStyle(el);
      return cs.display !== 'none' && cs.visibility !== 'hidden' && parseFloat(cs.opacity || '1') > 0;
    } catch (e) { return false; }
  }
  function first(scope) {
    var list = scope ? scope.querySelectorAll(SEL) : [];
    for (var i = 0; i < list.length; i++) {
      var t = String(list[i].innerText || list[i].textContent || '').trim();
      if (t && visible(list[i])) return t.slice(0, 200);
    }
    return null;
  }
  var box = btn;
  for (var k = 0; k < 3 && box && box.parentElement; k++) box = box.parentElement;
  return (box && first(box)) || first(document);
};
