// Every script that acts on the page runs through here under a token of its own. The same
// script sent again (a reply that came too late, then a re-send after a reconnect) finds the
// token and returns the first run's record (or its promise) without acting again.
var __qvoOnce = function (token, run) {
  var acts = (window.__qvoActs = window.__qvoActs || {});
  var seen = acts[token];
  if (seen) return seen.result;
  var now = Date.now();
  for (var k in acts) {
    if (now - acts[k].at > 600000) delete acts[k];
  }
  var rec = { at: now, result: null };
  acts[token] = rec;
  try {
    rec.result = run();
  } catch (e) {
    rec.result = Promise.reject(e);
  }
  return rec.result;
};
