(function (args) {
  var idx = args.panel;
  var btn = document.querySelectorAll(__qvoSel.bet_button)[idx];
  if (!btn) return { ok: false, found: false };
  function textOf() { return String(btn.innerText || btn.textContent || '').trim(); }
  var before = textOf();
  if (!__qvoOffersCancel(before)) return { ok: false, found: true, text: before };
  try { btn.click(); } catch (e) { return { ok: false, found: true, text: before, err: String(e) }; }
  // Withdrawn once the button no longer offers to cancel (the game took the click).
  var from = Date.now();
  return (function wait() {
    var now = textOf();
    if (!__qvoOffersCancel(now)) return { ok: true, found: true, text: before, after: now };
    if (Date.now() - from >= 1500) return { ok: false, found: true, text: before, after: now };
    return new Promise(function (done) { setTimeout(done, 30); }).then(wait);
  })();
})
