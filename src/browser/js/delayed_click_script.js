(function () {
  var idx = __PANEL__;
  var btn = document.querySelectorAll('button.btn.bet')[idx];
  if (btn) {
    var clicks = (window.__qvoBetClicks = window.__qvoBetClicks || {});
    var entry = { state: 'scheduled' };
    var timer = __qvoPace.after(__DELAY__, function () {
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
  }
  return !!btn;
})()
