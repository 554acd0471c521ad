(function () {
  var idx = __PANEL__;
  var stake = __STAKE__;
  var target = __TARGET__;
  var jMin = __JITTER_MIN__;
  var jMax = __JITTER_MAX__;
  var stakeText = stake.toFixed(2);
  var targetText = target.toFixed(2);

  function textOf(el) {
    return String(el.innerText || el.textContent || '').trim();
  }
  function nativeSet(el, text) {
    var desc = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value');
    desc.set.call(el, text);
  }
  function focusSelect(el) {
    el.focus();
    try { el.select(); } catch (e) {}
  }
  function setInputValue(el, text) {
    focusSelect(el);
    nativeSet(el, text);
    try {
      el.dispatchEvent(new InputEvent('input', {
        bubbles: true, cancelable: true, inputType: 'insertReplacementText', data: text
      }));
    } catch (e) {
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.blur();
  }
  function reForceWrite(el, text) {
    focusSelect(el);
    var n = Math.max(6, String(el.value || '').length);
    for (var k = 0; k < n; k++) {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', code: 'Backspace', bubbles: true }));
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward', data: null }));
      el.dispatchEvent(new KeyboardEvent('keyup', { key: 'Backspace', code: 'Backspace', bubbles: true }));
    }
    nativeSet(el, '');
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward', data: null }));
    nativeSet(el, text);
    el.dispatchEvent(new InputEvent('input', {
      bubbles: true, inputType: 'insertReplacementText', data: text
    }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  var lastText = '';
  function readBtnStake(btn) {
    lastText = textOf(btn);
    var m = lastText.match(/\d+[.,]?\d*/);
    return m ? parseFloat(m[0].replace(',', '.')) : null;
  }
  function off(v) {
    return v !== null && Math.abs(v - stake) > 0.01;
  }

  var stakes = document.querySelectorAll('.input:not(.full-width) > input');
  var targets = document.querySelectorAll('.input.full-width > input');
  var buttons = document.querySelectorAll('button.btn.bet');
  if (stakes.length < 2 || targets.length < 2 || buttons.length < 2) {
    return {
      ok: false,
      msg: 'painéis nao encontrados (talvez Aposta esta desabilitada agora)',
      found: { stakes: stakes.length, targets: targets.length, buttons: buttons.length }
    };
  }
  var stakeIn = stakes[idx];
  var targetIn = targets[idx];
  var btn = buttons[idx];

  var btnText = textOf(btn);
  var low = btnText.toLowerCase();
  if (low.indexOf('cancelar') >= 0 || low.indexOf('sacar') >= 0 || low.indexOf('cashout') >= 0) {
    return { ok: false, msg: 'aposta ja em curso (' + btnText + ')', skipped: true };
  }

  var switchers = Array.prototype.slice.call(document.querySelectorAll('.navigation-switcher'));
  var panelSwitchers = switchers.filter(function (sw) {
    return Array.prototype.some.call(sw.querySelectorAll('button.tab'), function (t) {
      return textOf(t).toLowerCase().indexOf('autom') === 0;
    });
  });
  var sw = panelSwitchers[idx];
  var mode;
  var switched = false;
  if (!sw) {
    mode = 'no-switcher (' + switchers.length + ' switchers, ' + panelSwitchers.length + ' panels)';
  } else {
    var tab = Array.prototype.find.call(sw.querySelectorAll('button.tab'), function (t) {
      var s = textOf(t).toLowerCase();
      return s === 'aposta' || s === 'manual';
    });
    if (!tab) {
      mode = 'no-aposta-tab';
    } else {
      if (!tab.classList.contains('active')) {
        tab.click();
        switched = true;
      }
      mode = tab.classList.contains('active') ? 'manual' : 'auto-still';
    }
  }
  if (mode !== 'manual') {
    return {
      ok: false,
      msg: 'panel ' + idx + ' nao em modo manual (' + mode + ') — pulando rodada pra evitar Automático antigo',
      skipped: true,
      mode_after: mode
    };
  }

  setInputValue(stakeIn, stakeText);
  setInputValue(targetIn, targetText);

  var tries = [readBtnStake(btn)];
  if (off(tries[0])) {
    for (var k = 1; k <= 3; k++) {
      var t0 = performance.now();
      while (performance.now() - t0 < 50 * k) {}
      var r = readBtnStake(btn);
      tries.push(r);
      if (r !== null && !off(r)) break;
      reForceWrite(stakeIn, stakeText);
    }
  }
  var last = tries[tries.length - 1];
  if (off(last)) {
    return {
      ok: false,
      skipped: true,
      msg: 'Angular FormControl nao atualizou apos ' + tries.length + ' tentativas: stake_intent=' + stakeText +
        ' btn_text="' + lastText + '" tries=' + JSON.stringify(tries),
      btn_text: lastText,
      stake_attempted: stake,
      stake_rendered: last,
      mode_after: 'manual'
    };
  }

  var delay = jMin + Math.random() * Math.max(0, jMax - jMin);
  var clicks = window.__qvoBetClicks = window.__qvoBetClicks || {};
  var click = { state: 'scheduled' };
  click.timer = setTimeout(function () {
    if (click.state !== 'scheduled') return;
    click.state = 'fired';
    try { btn.click(); } catch (e) {}
  }, delay);
  click.cancel = function () {
    if (click.state !== 'scheduled') return;
    clearTimeout(click.timer);
    click.state = 'cancelled';
  };
  clicks[idx] = click;
  return {
    ok: true,
    panel: idx,
    stake: stake,
    target: target,
    btn_text: btnText,
    jitter_ms: Math.round(delay),
    switched_manual: switched,
    mode_after: 'manual'
  };
})()
