(function (args) {
  var idx = args.panel;
  var btn = document.querySelectorAll(__qvoSel.bet_button)[idx];
  if (!btn) return { ok: false, found: false };
  var entry = __qvoScheduleBetClick(idx, btn, args.delay, args.stake);
  return { ok: entry.state === 'scheduled', state: entry.state, text: String(btn.innerText || btn.textContent || '').trim() };
})
