(function () {
  var idx = __PANEL__;
  var btn = document.querySelectorAll(__qvoSel.bet_button)[idx];
  if (!btn) return { ok: false, found: false };
  var entry = __qvoScheduleBetClick(idx, btn, __DELAY__, __STAKE__);
  return { ok: entry.state === 'scheduled', state: entry.state, text: String(btn.innerText || btn.textContent || '').trim() };
})()
