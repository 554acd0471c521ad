(function () {
  var sel = __KIND__ === 0 ? __qvoSel.stake_input : __qvoSel.target_input;
  var el = document.querySelectorAll(sel)[__PANEL__];
  var btn = document.querySelectorAll(__qvoSel.bet_button)[__PANEL__];
  return {
    ok: true,
    value: el ? el.value : null,
    btn_text: btn ? String(btn.innerText || btn.textContent || '').trim() : null
  };
})()
