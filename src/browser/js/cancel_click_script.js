(function (args) {
  var idx = args.panel;
  var clicks = window.__qvoBetClicks || {};
  var c = clicks[idx];
  if (!c) return { ok: false, state: 'unknown' };
  try { c.cancel(); } catch (e) { return { ok: false, state: String(c.state), err: String(e) }; }
  // A click that found the button no longer offering its bet did not happen either.
  return { ok: c.state === 'cancelled' || c.state === 'skipped', state: String(c.state), seen: c.seen || null };
})
