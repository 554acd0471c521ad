// The simulated game frame. The house's server runs the rounds and books every bet and cashout;
// this page only draws what the server pushes and sends the player's clicks.
//
// The bet forms behave like reactive forms: the stake and target a form holds change only through
// an "input" event that is trusted (real typing) or an InputEvent with an inputType. Assigning
// input.value, or dispatching a bare Event("input"), leaves the form (and the bet button) as it was.
(function () {
  'use strict';

  var DEFAULT_STAKE = 1.0;
  var DEFAULT_TARGET = 2.0;

  var view = null;            // the latest state pushed by the server
  var LOADED_AT = Date.now();  // when this page was loaded: a game may draw only the bets placed after it
  // What the page drew and when, for tests: per panel, each multiplier its cash-out button
  // showed ({round, mult, at}); every click on a bet button ({panel, kind, at}). performance.now().
  var record = window.__simRecord = { shown: [[], []], clicks: [] };
  function remember(list, entry) {
    list.push(entry);
    if (list.length > 4000) list.splice(0, list.length - 4000);
  }
  var panels = [];            // per panel: DOM handles, form model, local mode
  var applied = null;         // switch sequence numbers already applied
  var removedKey = '';        // the remove list last applied
  var root = document.getElementById('app');
  var els = {};

  // ---------- formatting ----------

  // How this game draws what every game draws (the page switch "variant"): a message as a fixed
  // element whose text changes, or as a new element appended and removed; a button redrawn in
  // place or replaced by a new element; amounts with or without thousands grouping; the balance
  // in the header's ".balance" ("R$ 1.000,00") or in a wallet's ".wallet-amount" ("1,000.00").
  function variant() {
    var v = (view && view.page && view.page.variant) || {};
    return {
      message: v.message || 'fixed',
      button: v.button || 'in_place',
      grouping: v.grouping !== false,
      balance: v.balance || 'header'
    };
  }
  function group(whole, mark) {
    return variant().grouping ? whole.replace(/\B(?=(\d{3})+(?!\d))/g, mark) : whole;
  }
  // Brazilian grouping: "1.234,50" (without grouping "1234,50").
  function brl(v) {
    var parts = Number(v).toFixed(2).split('.');
    return group(parts[0], '.') + ',' + parts[1];
  }
  // Amounts on the buttons: "4,50 BRL", "1.000,00 BRL".
  function brlAmount(v) {
    return brl(v) + ' BRL';
  }
  // The balance: "R$ 1.000,00".
  function brlBalance(v) {
    return 'R$ ' + brl(v);
  }
  function round2(v) { return Math.round(v * 100) / 100; }
  function parseAmount(text) {
    var t = String(text == null ? '' : text).trim().replace(',', '.');
    if (!/^\d+(\.\d*)?$|^\.\d+$/.test(t)) return null;
    var n = parseFloat(t);
    return isFinite(n) ? n : null;
  }

  // ---------- DOM ----------

  function h(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  function build() {
    root.textContent = '';
    panels = [];

    var header = h('header', 'header');
    header.appendChild(h('div', 'logo', 'Aviator'));
    var right = h('div', 'header-right');
    els.balance = h('div', 'balance', 'R$ --');
    els.wallet = h('div', 'wallet');
    els.walletAmount = h('span', 'wallet-amount', '--');
    els.wallet.appendChild(els.walletAmount);
    els.wallet.appendChild(h('span', 'wallet-currency', ' BRL'));
    right.appendChild(variant().balance === 'wallet' ? els.wallet : els.balance);
    right.appendChild(h('button', 'menu-button', '☰'));
    header.appendChild(right);
    root.appendChild(header);

    var layout = h('div', 'layout');
    root.appendChild(layout);

    // The list of everyone's bets, with its own navigation (no "Automático" tab there).
    var side = h('aside', 'bets-sidebar');
    var nav = h('div', 'navigation-switcher bets-nav');
    ['Todas', 'Minhas', 'Top'].forEach(function (label, k) {
      var tab = h('button', 'tab' + (k === 0 ? ' active' : ''), label);
      tab.type = 'button';
      tab.addEventListener('click', function () {
        Array.prototype.forEach.call(nav.children, function (t) { t.classList.remove('active'); });
        tab.classList.add('active');
      });
      nav.appendChild(tab);
    });
    side.appendChild(nav);
    side.appendChild(h('div', 'bets-title', 'Todas as apostas'));
    els.betList = h('div', 'bet-list');
    side.appendChild(els.betList);
    layout.appendChild(side);

    var main = h('main', 'main');
    var payouts = h('div', 'payouts-block');
    els.payouts = h('div', 'payouts-wrapper');
    payouts.appendChild(els.payouts);
    main.appendChild(payouts);

    var stage = h('div', 'stage');
    els.stage = stage;
    els.mult = h('div', 'flight-mult', '1.00x');
    els.stageMsg = h('div', 'stage-msg', 'Conectando…');
    els.progress = h('div', 'progress');
    els.progressBar = h('div', 'progress-bar');
    els.progress.appendChild(els.progressBar);
    stage.appendChild(els.stageMsg);
    stage.appendChild(els.mult);
    stage.appendChild(els.progress);
    main.appendChild(stage);

    var controls = h('div', 'bet-controls');
    for (var i = 0; i < 2; i++) controls.appendChild(buildPanel(i));
    main.appendChild(controls);
    els.toast = h('div', 'toast');
    main.appendChild(els.toast);
    layout.appendChild(main);
  }

  function buildPanel(i) {
    var p = {
      index: i,
      model: { stake: DEFAULT_STAKE, target: DEFAULT_TARGET },
      drawnStake: DEFAULT_STAKE,  // the stake the bet button shows (late_redraw: behind the form)
      mode: 'manual',
      busy: false,
      shown: null,            // what the bet button shows: {kind, mult}
      local: null,            // the bet as the last reply described it, until the server's view catches up
    };
    var box = h('div', 'bet-control');
    box.setAttribute('data-panel', String(i));

    var nav = h('div', 'navigation-switcher panel-nav');
    p.tabManual = h('button', 'tab active', 'Aposta');
    p.tabAuto = h('button', 'tab', 'Automático');
    p.tabManual.type = p.tabAuto.type = 'button';
    nav.appendChild(p.tabManual);
    nav.appendChild(p.tabAuto);
    box.appendChild(nav);

    var row = h('div', 'first-row');
    var spinner = h('div', 'spinner');
    var stakeWrap = h('div', 'input');
    p.stakeInput = h('input');
    p.stakeInput.type = 'text';
    p.stakeInput.setAttribute('inputmode', 'decimal');
    p.stakeInput.value = DEFAULT_STAKE.toFixed(2);
    stakeWrap.appendChild(p.stakeInput);
    spinner.appendChild(stakeWrap);
    var quick = h('div', 'quick-amounts');
    [1, 2, 5, 10].forEach(function (v) {
      var q = h('button', 'quick', String(v));
      q.type = 'button';
      q.addEventListener('click', function () {
        p.model.stake = v;
        p.drawnStake = v;
        p.stakeInput.value = v.toFixed(2);
        safeRender();
      });
      quick.appendChild(q);
    });
    spinner.appendChild(quick);
    row.appendChild(spinner);

    var block = h('div', 'buttons-block');
    p.button = h('button', 'btn btn-success bet');
    p.button.type = 'button';
    p.label = h('span', 'label', 'Apostar');
    p.amount = h('span', 'amount', brlAmount(DEFAULT_STAKE));
    p.button.appendChild(p.label);
    p.button.appendChild(document.createTextNode(' '));
    p.button.appendChild(p.amount);
    block.appendChild(p.button);
    row.appendChild(block);
    box.appendChild(row);

    var second = h('div', 'second-row');
    second.appendChild(h('span', 'caption', 'Auto saque'));
    var targetWrap = h('div', 'input full-width');
    p.targetInput = h('input');
    p.targetInput.type = 'text';
    p.targetInput.setAttribute('inputmode', 'decimal');
    p.targetInput.value = DEFAULT_TARGET.toFixed(2);
    targetWrap.appendChild(p.targetInput);
    second.appendChild(targetWrap);
    p.autoRow = h('div', 'auto-play', 'Auto play: rodadas 10 · parar se saldo diminuir');
    second.appendChild(p.autoRow);
    box.appendChild(second);
    p.box = box;

    p.stakeInput.addEventListener('input', function (ev) { formInput(p, 'stake', p.stakeInput, ev); });
    p.targetInput.addEventListener('input', function (ev) { formInput(p, 'target', p.targetInput, ev); });
    p.tabManual.addEventListener('click', function () { chooseManual(p); });
    p.tabAuto.addEventListener('click', function () { setMode(p, 'auto'); });
    p.button.addEventListener('click', function () { pressBet(p); });
    panels.push(p);
    setMode(p, 'manual');
    return box;
  }

  // ---------- forms ----------

  function switchesOf(p) {
    return (view && view.page && view.page.panels && view.page.panels[p.index]) || {};
  }

  function formInput(p, field, input, ev) {
    try {
      var sw = switchesOf(p);
      var taken = ev.isTrusted ||
          (!sw.trusted_only && typeof InputEvent !== 'undefined' && ev instanceof InputEvent && !!ev.inputType);
      if (!taken) return;
      // A form that reads its input only while the input holds the focus.
      if (sw.focused_only && document.activeElement !== input) return;
      var n = parseAmount(input.value);
      if (n === null) return;   // an empty or half-typed field keeps the last value
      p.model[field] = n;
      if (field !== 'stake') {
        safeRender();
      } else if (sw.late_redraw) {
        // A framework's change detection: the button follows the form in a later task.
        setTimeout(function () {
          p.drawnStake = p.model.stake;
          safeRender();
        }, 10 + Math.random() * 20);
      } else {
        p.drawnStake = n;
        safeRender();
      }
    } catch (e) { /* the form never breaks the page */ }
  }

  function setMode(p, mode) {
    p.mode = mode;
    p.tabManual.classList.toggle('active', mode === 'manual');
    p.tabAuto.classList.toggle('active', mode === 'auto');
    p.box.classList.toggle('auto', mode === 'auto');
  }

  function chooseManual(p) {
    if (p.mode === 'manual') return;
    if (switchesOf(p).sticky_auto) {
      setTimeout(function () { setMode(p, 'manual'); }, 300);
    } else {
      setMode(p, 'manual');
    }
  }

  // ---------- bets ----------

  function betOf(p) {
    if (!view) return null;
    var b = view.bets ? view.bets[p.index] : null;
    if (p.local && p.local.round_id === view.round_id && view.v < p.local.v) b = p.local.bet;
    return b;
  }

  function post(path, body) {
    return fetch('api/' + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then(function (r) {
      return r.json().then(function (j) { return { status: r.status, body: j }; });
    });
  }

  function toast(text) {
    var how = variant().message;
    if (how === 'none') return;
    if (how === 'appended') {
      // As many games draw a message: a new element, removed again a moment later.
      var box = h('div', 'toast show', text);
      els.toast.parentNode.appendChild(box);
      setTimeout(function () { if (box.parentNode) box.parentNode.removeChild(box); }, 1500);
      return;
    }
    els.toast.textContent = text;
    els.toast.classList.add('show');
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { els.toast.classList.remove('show'); }, 1500);
  }

  function pressBet(p) {
    if (!view || p.busy) return;
    if (switchesOf(p).in_progress != null) return;   // a bet shown by the test switch only
    var shown = p.shown || { kind: 'bet' };
    remember(record.clicks, { panel: p.index, kind: shown.kind, mult: shown.mult, at: performance.now() });
    var call;
    if (shown.kind === 'cancel') {
      call = post('cancel', { panel: p.index });
    } else if (shown.kind === 'cashout') {
      call = post('cashout', { panel: p.index, round_id: view.round_id, mult: shown.mult });
    } else {
      call = post('bet', { panel: p.index, stake: round2(p.model.stake), target: round2(p.model.target) });
    }
    p.busy = true;
    var round = view.round_id;
    call.then(function (r) {
      p.busy = false;
      if (r.status === 200 && r.body && r.body.bet) {
        p.local = { round_id: round, v: r.body.v || 0, bet: { status: r.body.bet.status, stake: r.body.bet.stake, payout: r.body.bet.payout } };
        if (r.body.bet.status === 'cashed') toast('Você sacou ' + brlAmount(r.body.bet.payout));
      } else if (r.body && r.body.error) {
        toast(r.body.error);
      }
      safeRender();
    }).catch(function () {
      p.busy = false;
      toast('Falha de conexão');
    });
  }

  // ---------- drawing ----------

  function setButton(p, kind, cls, label, amount) {
    var other = view && view.page && view.page.bet_class;
    var full = other ? other + (kind === 'cashout' ? ' cashing' : '')
                     : 'btn ' + cls + ' bet' + (kind === 'cashout' ? ' cashout' : '');
    var changed = p.button.className !== full || p.label.textContent !== label || p.amount.textContent !== amount;
    if (changed && variant().button === 'replaced') {
      // A framework that draws a new element for every change of what the button shows.
      var fresh = p.button.cloneNode(true);
      fresh.addEventListener('click', function () { pressBet(p); });
      p.button.parentNode.replaceChild(fresh, p.button);
      p.button = fresh;
      p.label = fresh.querySelector('.label');
      p.amount = fresh.querySelector('.amount');
    }
    if (p.button.className !== full) p.button.className = full;
    if (p.label.textContent !== label) p.label.textContent = label;
    if (p.amount.textContent !== amount) p.amount.textContent = amount;
  }

  function drawPanel(p) {
    var sw = switchesOf(p);
    var bet = betOf(p);
    if (sw.in_progress != null) {
      var text = String(sw.in_progress);
      setButton(p, 'fake', /sacar|cashout/i.test(text) ? 'btn-warning' : 'btn-danger', text, '');
      p.shown = { kind: 'fake' };
      return;
    }
    if (bet && bet.status === 'waiting') {
      setButton(p, 'cancel', 'btn-danger', 'Cancelar', '');
      p.shown = { kind: 'cancel' };
    } else if (bet && bet.status === 'running' && view.phase === 'flight') {
      var mult = view.mult;
      var seen = record.shown[p.index];
      var lastSeen = seen.length ? seen[seen.length - 1] : null;
      if (!lastSeen || lastSeen.round !== view.round_id || lastSeen.mult !== mult)
        remember(seen, { round: view.round_id, mult: mult, at: performance.now() });
      setButton(p, 'cashout', 'btn-warning', 'Sacar', brlAmount(round2(bet.stake * mult)));
      p.shown = { kind: 'cashout', mult: mult };
    } else {
      var stake = sw.shown_stake != null ? Number(sw.shown_stake) : p.drawnStake;
      setButton(p, 'bet', 'btn-success', 'Apostar', brlAmount(stake));
      p.shown = { kind: 'bet' };
    }
  }

  function drawStage() {
    var phase = view.phase;
    els.stage.className = 'stage ' + phase;
    if (phase === 'flight') {
      els.stageMsg.textContent = '';
      els.mult.textContent = view.mult.toFixed(2) + 'x';
      els.progress.style.visibility = 'hidden';
    } else if (phase === 'crashed') {
      els.stageMsg.textContent = 'Voou para longe!';
      els.mult.textContent = view.mult.toFixed(2) + 'x';
      els.progress.style.visibility = 'hidden';
    } else {
      els.stageMsg.textContent = view.running ? 'Aguardando a próxima rodada' : 'Rodada pausada';
      els.mult.textContent = '';
      els.progress.style.visibility = view.phase_len_ms ? 'visible' : 'hidden';
      var left = view.phase_len_ms ? Math.max(0, 1 - view.phase_ms / view.phase_len_ms) : 0;
      els.progressBar.style.width = (left * 100).toFixed(1) + '%';
    }
  }

  function drawPayouts() {
    var hist = view.history || [];
    var key = hist.join(',');
    if (els.payouts.getAttribute('data-key') === key) return;
    els.payouts.setAttribute('data-key', key);
    els.payouts.textContent = '';
    hist.slice(0, 25).forEach(function (v) {
      var cls = v >= 10 ? 'payout big' : v >= 2 ? 'payout mid' : 'payout low';
      els.payouts.appendChild(h('div', cls, Number(v).toFixed(2) + 'x'));
    });
  }

  function drawBetList() {
    var rows = [];
    panels.forEach(function (p) {
      var b = betOf(p);
      if (b) rows.push('Você · ' + brlAmount(b.stake) + ' · ' + b.status);
    });
    var key = rows.join('|');
    if (els.betList.getAttribute('data-key') === key) return;
    els.betList.setAttribute('data-key', key);
    els.betList.textContent = '';
    rows.forEach(function (r) { els.betList.appendChild(h('div', 'bet-row', r)); });
  }

  function render() {
    if (!view) return;
    els.balance.textContent = brlBalance(view.balance);
    var parts = Number(view.balance).toFixed(2).split('.');
    els.walletAmount.textContent = group(parts[0], ',') + '.' + parts[1];
    drawStage();
    drawPayouts();
    panels.forEach(drawPanel);
    drawBetList();
  }

  function safeRender() {
    try { render(); } catch (e) { /* keep going on the next push */ }
  }

  // ---------- switches set by the control API ----------

  function removeMatching(list) {
    list.forEach(function (sel) {
      try {
        Array.prototype.forEach.call(document.querySelectorAll(sel), function (e) { e.remove(); });
      } catch (e) { /* not a valid selector */ }
    });
  }

  function applySwitches() {
    var page = view.page || {};
    if (!applied) {
      applied = { reload: page.reload_seq || 0, reset: page.reset_seq || 0, stall: page.stall_seq || 0, auto: [0, 0] };
    }
    if ((page.stall_seq || 0) > applied.stall) {
      // A long task: the page thread does nothing else for stall_ms.
      applied.stall = page.stall_seq;
      var until = Date.now() + (page.stall_ms || 0);
      while (Date.now() < until) { /* busy */ }
    }
    if ((page.reload_seq || 0) > applied.reload) {
      applied.reload = page.reload_seq;
      location.reload();
      return;
    }
    if ((page.reset_seq || 0) > applied.reset) {
      applied.reset = page.reset_seq;
      applied.auto = [0, 0];
      removedKey = '';
      build();
    }
    (page.panels || []).forEach(function (sw, i) {
      if (panels[i] && (sw.auto_seq || 0) > applied.auto[i]) {
        applied.auto[i] = sw.auto_seq;
        setMode(panels[i], sw.auto ? 'auto' : 'manual');
      }
    });
    var list = page.remove || [];
    var key = JSON.stringify(list);
    var v = variant();
    document.documentElement.setAttribute('data-variant', [v.message, v.button, v.grouping, v.balance].join(','));
    var drawn = v.balance;
    if (applied.variant === undefined) applied.variant = 'header';  // what the page's first drawing used
    if (drawn !== applied.variant) {
      // The balance drawn elsewhere: the page is drawn anew, the removed elements stay removed.
      applied.variant = drawn;
      build();
      removedKey = '';
    }
    if (key !== removedKey) {
      var before = removedKey ? JSON.parse(removedKey) : [];
      var grew = before.length <= list.length && before.every(function (s, k) { return list[k] === s; });
      if (!grew) build();
      removeMatching(grew ? list.slice(before.length) : list);
      removedKey = key;
    }
  }

  // ---------- the server's push ----------

  function onState(next) {
    view = next;
    try { applySwitches(); } catch (e) { /* ignore */ }
    safeRender();
  }

  function connect() {
    var es = new EventSource('api/events?loaded=' + LOADED_AT);
    es.onmessage = function (ev) {
      var next;
      try { next = JSON.parse(ev.data); } catch (e) { return; }
      onState(next);
    };
  }

  build();
  connect();
})();
