(function () {
  var idx = __PANEL__;
  var btn = document.querySelectorAll('button.btn.bet')[idx];
  if (!btn) return { ok: false, found: false };
  var before = String(btn.innerText || btn.textContent || '').trim();
  if (before.toLowerCase().indexOf('cancelar') < 0) return { ok: false, found: true, text: before };
  try { btn.click(); } catch (e) { return { ok: false, found: true, text: before, err: String(e) }; }
  return { ok: true, found: true, text: before };
})()
