(function (args) {
  var count = function (sel) { return sel ? document.querySelectorAll(sel).length : 0; };
  var text = function (el) { return String(el.innerText ?? el.textContent ?? '').trim(); };
  var tabs = __qvoSel.tab ? Array.from(document.querySelectorAll(__qvoSel.tab + '.active')).map(text).join(' | ') : '';
  var balanceSel = args.balance;
  var bal = balanceSel ? document.querySelector(balanceSel) : null;
  return {
    url: String(location.href),
    bet_buttons: count(__qvoSel.bet_button),
    stake_inputs: count(__qvoSel.stake_input),
    target_inputs: count(__qvoSel.target_input),
    cashout_buttons: count(__qvoSel.cashout_button),
    payouts: count(__qvoSel.recent_crashes),
    active_tabs: tabs,
    balance: bal ? Array.from(text(bal)).slice(0, 40).join('') : '',
  };
})
