(function (args) {
  var sel = args.kind === 0 ? __qvoSel.stake_input : __qvoSel.target_input;
  var el = document.querySelectorAll(sel)[args.panel];
  var btn = document.querySelectorAll(__qvoSel.bet_button)[args.panel];
  return {
    ok: true,
    value: el ? el.value : null,
    btn_text: btn ? String(btn.innerText || btn.textContent || '').trim() : null
  };
})
