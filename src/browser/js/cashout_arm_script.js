(function (args) {
  var idx = args.panel;
  var target = args.target;
  var stake = args.stake;
  // The first multiplier clicked at, by the operator's own rule.
  var clickAt = __qvoCashoutAt(target, args.early, args.floor);
  var T = '__sb_armT_' + idx, R = '__sb_armR_' + idx, D = '__sb_armD_' + idx;
  // A cash-out click the game has not taken within this long (the button still offers the
  // cash-out) is clicked again, at most CLICKS times in all.
  var CONFIRM_MS = 300, CLICKS = 3;

  // The previous round's watcher and its result go first, whatever happens below.
  window[R] = null;
  window[D] = null;
  if (window[T]) {
    if (window[T].stop) window[T].stop();
    else clearInterval(window[T]);
    window[T] = null;
  }
  var dbg = {
    first_text: null, last_text: null, last_val: null, last_mult: null,
    ticks: 0, phase: 'check_initial', target: target, stake: stake,
    // What the watcher has seen of its bet: 'armed', 'queued' (waits for a round), 'flight'
    // (its cash-out is offered), 'ended' (the flight it rode is over), 'clicked'.
    bet: 'armed', took_off_at: null, flight_mult: null,
    // Whether the game showed the bet accepted (queued or in flight) after its click went, and
    // the game's message while it had not.
    accepted: false, refusal: null,
    clicks: 0
  };
  window[D] = dbg;
  // Armed again for a bet the game already shows (the page was loaded anew under it): the bet on
  // screen is this one, taken by the house, and the flight it shows is the one to watch.
  if (args.on_screen) {
    dbg.phase = 'live';
    dbg.accepted = true;
  }
  // The time-out counts from arming or from the take-off, never while the bet waits in the queue,
  // on the page's monotonic clock: a wall clock that jumps (a machine waking) times nothing out.
  var since = performance.now();
  // The cash-out click waiting for the game to take it: when it went, the message on screen
  // then, and a message that appeared after it (the game refused it).
  var pending = null;
  // The multiplier of the first click the game left unanswered (neither taken on screen nor
  // refused) before it was made again: the house may have taken that one.
  var unanswered = null;
  // The flight as the button showed it: its first reading, the one before the last and the last
  // (each with the time it first showed), for the pace of the climb.
  var flight = null;
  function sawFlight(mult) {
    var now = performance.now();
    if (!flight) flight = { base: mult, baseAt: now, prev: null, prevAt: null, last: mult, lastAt: now };
    else if (mult !== flight.last) {
      flight.prev = flight.last;
      flight.prevAt = flight.lastAt;
      flight.last = mult;
      flight.lastAt = now;
    }
  }

  var seen = null;  // watches for the game's messages while a cash-out click waits
  function stop() {
    handle.stop();
    if (seen) seen.disconnect();
    if (window[T] === handle) window[T] = null;
  }
  // A message the game shows while the clicked button still offers the cash-out is its answer
  // to that click: a refusal. (A booked cash-out redraws the button in the same task.)
  function onMessage(list) {
    if (!pending) return;
    var btn = document.querySelectorAll(__qvoSel.cashout_button)[idx];
    if (!btn || !__qvoOffersCashout(btn.innerText || btn.textContent || '')) return;
    list.forEach(function (m) {
      // A message drawn by changing a fixed box's text has that box (or its text) as the target;
      // one drawn as a new element is among the added nodes of its parent.
      var t = messageText(m.target, false);
      for (var i = 0; !t && m.addedNodes && i < m.addedNodes.length; i++) t = messageText(m.addedNodes[i], true);
      if (t) pending.refused = t.slice(0, 200);
    });
  }
  function messageText(node, added) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    if (!el || !el.closest) return '';
    var box = el.closest(__qvoSel.game_message);
    if (!box && added && el.querySelector) box = el.querySelector(__qvoSel.game_message);
    return box ? String(box.innerText || box.textContent || '').trim() : '';
  }
  function clickState() {
    var c = window.__qvoBetClicks && window.__qvoBetClicks[idx];
    return c ? c.state : null;
  }
  function readMult(txt) {
    if (__qvoReadNumber(txt) === null) return null;
    var direct = __qvoReadMultiplier(txt);
    if (direct !== null) {
      dbg.mode = 'mult-direct';
      return direct;
    }
    var amount = __qvoReadNumber(txt);
    if (!isFinite(amount) || amount <= 0 || stake <= 0) return null;
    dbg.mode = 'brl/stake';
    dbg.last_val = amount;
    return amount / stake;
  }
  function cashOut(btn, mult, txt) {
    if (pending && !pending.refused && unanswered === null) unanswered = pending.mult;
    dbg.bet = 'clicked';
    dbg.clicks += 1;
    var now = performance.now();
    pending = { at: now, mult: mult, txt: txt, refused: null, offeredAt: now };
    if (!seen && window.MutationObserver) {
      seen = new MutationObserver(onMessage);
      seen.observe(document.body, { childList: true, characterData: true, subtree: true });
    }
    try { btn.click(); } catch (e) {}
  }
  // The button has left the cash-out state. That alone confirms nothing: the end of the flight
  // turns every button back. The record says what was read up to then; the crash value tells
  // whether the button left while the round still flew.
  function finish() {
    stop();
    var now = performance.now(), f = flight || { last: pending.mult, lastAt: pending.at };
    var left = { mult: f.last, since_ms: Math.round(now - f.lastAt), quiet_ms: Math.round(pending.offeredAt - pending.at),
                 confirm_ms: CONFIRM_MS, resolution: dbg.mode === 'brl/stake' && stake > 0 ? 0.01 / stake : 0.01 };
    if (f.prev !== null && f.prev !== undefined) left.step_ms = Math.round(f.lastAt - f.prevAt);
    if (f.base !== undefined && f.lastAt > f.baseAt) {
      left.base = f.base;
      left.base_ms = Math.round(f.lastAt - f.baseAt);
    }
    var r = { clicked: true, mult: pending.mult, target: target, debug: dbg, txt: pending.txt, clicks: dbg.clicks,
              left: left };
    if (pending.refused) {
      r.booked = false;
      r.refusal = pending.refused;
    }
    if (unanswered !== null) r.unanswered = unanswered;
    window[R] = r;
  }
  function tick() {
    if (dbg.bet === 'queued') since = performance.now();
    if (!pending && performance.now() - since > 60000) {
      stop();
      window[R] = { timeout: true, target: target, stake: stake, debug: dbg };
      return;
    }
    try {
      dbg.ticks += 1;
      var btn = document.querySelectorAll(__qvoSel.cashout_button)[idx];
      if (!btn) return;
      var txt = String(btn.innerText || btn.textContent || '').trim();
      dbg.last_text = txt;
      var cashing = __qvoOffersCashout(txt);
      if (pending) {
        if (!cashing) return finish();
        // Still offered: what the flight shows now, and when it was last seen offered.
        var now = readMult(txt);
        pending.offeredAt = performance.now();
        if (now !== null) {
          sawFlight(now);
          dbg.last_mult = dbg.flight_mult = now;
        }
        if (pending.offeredAt - pending.at < CONFIRM_MS || dbg.clicks >= CLICKS || now === null) return;
        return cashOut(btn, now, txt);
      }
      var fired = clickState();
      if (dbg.phase === 'live') {
        // While this pair's bet click has not gone, or never went, a bet the panel shows is
        // somebody else's (the player's own, say): it is never read or cashed out as this one.
        if (fired === 'scheduled' || fired === 'skipped' || fired === 'cancelled') return;
        var mine = fired === null || fired === 'fired';
        if (__qvoOffersCancel(txt)) {
          dbg.bet = 'queued';
          if (mine) dbg.accepted = true;
        } else if (cashing && dbg.bet !== 'flight') {
          dbg.bet = 'flight';
          if (mine) dbg.accepted = true;
          dbg.took_off_at = Date.now();
          since = performance.now();
          dbg.flight_mult = null;
          flight = null;
        } else if (!cashing && (dbg.bet === 'flight' || dbg.bet === 'queued')) {
          // A queued bet whose round ended before its cash-out was drawn (a crash at 1.00) ends too.
          dbg.bet = 'ended';
        }
        // Once the game offers a new bet after this one ended, any later flight on the panel is
        // another bet: the watcher goes, its record stays for the settlement.
        if (dbg.bet === 'ended' && __qvoOffersAnyBet(txt)) return stop();
      }
      if (fired === 'fired' && !dbg.accepted && !dbg.refusal) dbg.refusal = __qvoVisibleMessage(btn);
      if (dbg.phase === 'check_initial') {
        dbg.phase = cashing ? 'wait_reset' : 'live';
        return;
      }
      if (dbg.phase === 'wait_reset') {
        if (!cashing) dbg.phase = 'live';
        return;
      }
      if (!cashing) return;
      if (!dbg.first_text) dbg.first_text = txt;
      var mult = readMult(txt);
      if (mult === null) return;
      dbg.last_mult = mult;
      dbg.flight_mult = mult;
      sawFlight(mult);
      if (__qvoCashoutDue(mult, clickAt)) cashOut(btn, mult, txt);
    } catch (e) {
      dbg.err = String(e && e.message ? e.message : e);
    }
  }
  // Paced by a worker where the page allows one, so that a hidden tab keeps the watcher on time.
  var handle = __qvoPace.every(20, tick);
  window[T] = handle;
  return { armed: true, panel: idx, target: target, stake: stake };
})
