(function (args) {
  var sel = args.kind === 0 ? __qvoSel.stake_input : __qvoSel.target_input;
  var el = document.querySelectorAll(sel)[args.panel];
  if (!el) return { ok: false, msg: 'input nao encontrado' };
  var before = el.value || '';
  el.focus();
  try { el.select(); } catch (e) {}
  return { ok: true, before: before };
})
