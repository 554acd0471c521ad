(function () {
  var idx = __PANEL__;
  var target = __TARGET__;
  var stake = __STAKE__;
  var T = '__sb_armT_' + idx, R = '__sb_armR_' + idx, D = '__sb_armD_' + idx;
  var WORDS = ['cashout', 'sacar', 'saque', 'retirar'];

  if (window[T]) {
    if (window[T].stop) window[T].stop();
    else clearInterval(window[T]);
    window[T] = null;
  }
  window[R] = null;
  var dbg = {
    first_text: null, last_text: null, last_val: null, last_mult: null,
    ticks: 0, phase: 'check_initial', target: target, stake: stake,
    // What the watcher has seen of its bet: 'armed', 'queued' (waits for a round), 'flight'
    // (its cash-out is offered), 'ended' (the flight it rode is over), 'clicked'.
    bet: 'armed', took_off_at: null, flight_mult: null
  };
  window[D] = dbg;
  // The time-out counts from arming or from the take-off, never while the bet waits in the queue,
  // on the page's monotonic clock: a wall clock that jumps (a machine waking) times nothing out.
  var since = performance.now();

  function stop() {
    handle.stop();
    if (window[T] === handle) window[T] = null;
  }
  function tick() {
    if (dbg.bet === 'queued') since = performance.now();
    if (performance.now() - since > 60000) {
      stop();
      window[R] = { timeout: true, target: target, stake: stake, debug: dbg };
      return;
    }
    try {
      dbg.ticks += 1;
      var btn = document.querySelectorAll('.buttons-block > button')[idx];
      if (!btn) return;
      var txt = String(btn.innerText || btn.textContent || '').trim();
      dbg.last_text = txt;
      var low = txt.toLowerCase();
      var cashing = WORDS.some(function (w) { return low.indexOf(w) >= 0; });
      if (dbg.phase === 'live') {
        if (low.indexOf('cancelar') >= 0) {
          dbg.bet = 'queued';
        } else if (cashing && dbg.bet !== 'flight') {
          dbg.bet = 'flight';
          dbg.took_off_at = Date.now();
          since = performance.now();
          dbg.flight_mult = null;
        } else if (!cashing && (dbg.bet === 'flight' || dbg.bet === 'queued')) {
          // A queued bet whose round ended before its cash-out was drawn (a crash at 1.00) ends too.
          dbg.bet = 'ended';
        }
      }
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
      if (__qvoReadNumber(txt) === null) return;
      var mult;
      var direct = __qvoReadMultiplier(txt);
      if (direct !== null) {
        mult = direct;
        dbg.mode = 'mult-direct';
      } else {
        var amount = __qvoReadNumber(txt);
        if (!isFinite(amount) || amount <= 0 || stake <= 0) return;
        mult = amount / stake;
        dbg.mode = 'brl/stake';
        dbg.last_val = amount;
      }
      dbg.last_mult = mult;
      dbg.flight_mult = mult;
      if (mult < 1.05) return;
      if (mult >= target - 0.03) {
        stop();
        dbg.bet = 'clicked';
        try { btn.click(); } catch (e) {}
        window[R] = { clicked: true, mult: mult, target: target, debug: dbg, txt: txt };
      }
    } catch (e) {
      dbg.err = String(e && e.message ? e.message : e);
    }
  }
  // Paced by a worker where the page allows one, so that a hidden tab keeps the watcher on time.
  var handle = __qvoPace.every(20, tick);
  window[T] = handle;
  return { armed: true, panel: idx, target: target, stake: stake };
})()
