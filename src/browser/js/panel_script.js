(function (args) {
  var idx = args.panel;
  var stake = args.stake;
  var target = args.target;
  var jMin = args.jitter_min;
  var jMax = args.jitter_max;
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
  // First try, the page's listeners see the focus events a user's click and tab would make,
  // but the real focus stays where it is: moving it makes the browser lay the page out and
  // tell every frame of the tab, several milliseconds per input in the betting phase. A form
  // that wants the real focus fails the stake check, and the retries write with it.
  function focusEvents(el, kind, bubbling) {
    try {
      el.dispatchEvent(new FocusEvent(kind, { bubbles: false }));
      el.dispatchEvent(new FocusEvent(bubbling, { bubbles: true }));
    } catch (e) {}
  }
  function setInputValue(el, text, realFocus) {
    if (realFocus) focusSelect(el);
    else focusEvents(el, 'focus', 'focusin');
    nativeSet(el, text);
    try {
      el.dispatchEvent(new InputEvent('input', {
        bubbles: true, cancelable: true, inputType: 'insertReplacementText', data: text
      }));
    } catch (e) {
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    el.dispatchEvent(new Event('change', { bubbles: true }));
    if (realFocus) el.blur();
    else focusEvents(el, 'blur', 'focusout');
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
  // The panel's bet button as the page has it now: a game may draw a new element in its place.
  function currentBtn() {
    return document.querySelectorAll(__qvoSel.bet_button)[idx] || btn;
  }
  function readBtnStake() {
    lastText = textOf(currentBtn());
    return __qvoReadNumber(lastText);
  }
  function off(v) {
    return v !== null && Math.abs(__qvoCents(v) - __qvoCents(stake)) > 1;
  }

  var stakes = document.querySelectorAll(__qvoSel.stake_input);
  var targets = document.querySelectorAll(__qvoSel.target_input);
  var buttons = document.querySelectorAll(__qvoSel.bet_button);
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
  if (!__qvoOffersCancel(btnText) && __qvoOffersCashout(btnText)) {
    // The round that just ended may not have been redrawn yet: its cash-out button gets a
    // short while to turn back into a bet button.
    var waitedFrom = Date.now();
    return (function settle() {
      btnText = textOf(currentBtn());
      if (!__qvoOffersCashout(btnText) || Date.now() - waitedFrom >= 1500) return program();
      return __qvoPace.sleep(20).then(settle);
    })();
  }
  return program();

  function program() {
    if (__qvoOffersCancel(btnText) || __qvoOffersCashout(btnText)) {
      return { ok: false, msg: 'aposta ja em curso (' + btnText + ')', skipped: true };
    }

    var tabs = __qvoPanelTabs(idx);
    var mode;
    var switched = false;
    if (!tabs.switcher) {
      mode = 'no-switcher (' + tabs.switchers + ' switchers, ' + tabs.panels + ' panels)';
    } else {
      var tab = tabs.manual;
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

    // The form may redraw its button in a later task: each re-read waits on a timer, leaving the
    // page thread free to draw.
    var tries = [readBtnStake()];
    if (tries[0] !== null && !off(tries[0])) return book(tries);
    var k = 1;
    return (function reread() {
      return __qvoPace.sleep(50 * k).then(function () {
        var r = readBtnStake();
        tries.push(r);
        if (r !== null && !off(r)) return book(tries);
        reForceWrite(stakeIn, stakeText);
        // The target went in the same way as the stake that was not taken: again, focused.
        setInputValue(targetIn, targetText, true);
        if (k >= 3) return book(tries);
        k += 1;
        return reread();
      });
    })();

    function book(tries) {
      var last = tries[tries.length - 1];
      // A button with no readable amount has not shown the stake: it fails the check too.
      if (last === null || off(last)) {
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
      __qvoScheduleBetClick(idx, currentBtn(), delay, stake);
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
    }
  }
})
