// The bet button's click, pressed after its delay unless called off first. The entry stays in
// `window.__qvoBetClicks[panel]` so a later script can call it off or tell whether it went:
// its state is "scheduled", "fired" or "cancelled".
var __qvoScheduleBetClick = function (idx, btn, delay) {
  var clicks = (window.__qvoBetClicks = window.__qvoBetClicks || {});
  var entry = { state: 'scheduled' };
  var timer = __qvoPace.after(delay, function () {
    if (entry.state !== 'scheduled') return;
    entry.state = 'fired';
    try { btn.click(); } catch (e) {}
  });
  entry.cancel = function () {
    if (entry.state !== 'scheduled') return entry.state;
    timer.stop();
    entry.state = 'cancelled';
    return entry.state;
  };
  clicks[idx] = entry;
  return entry;
};
