(function () {
  var idx = __PANEL__;
  var clicks = window.__qvoBetClicks || {};
  var c = clicks[idx];
  if (!c) return { ok: false, state: 'unknown' };
  try { c.cancel(); } catch (e) { return { ok: false, state: String(c.state), err: String(e) }; }
  return { ok: c.state === 'cancelled', state: String(c.state) };
})()
