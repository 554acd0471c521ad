(function () {
  var btn = document.querySelectorAll('button.btn.bet')[__PANEL__];
  if (btn) {
    var clicks = window.__qvoBetClicks = window.__qvoBetClicks || {};
    var click = { state: 'scheduled' };
    click.timer = setTimeout(function () {
      if (click.state !== 'scheduled') return;
      click.state = 'fired';
      try { btn.click(); } catch (e) {}
    }, __DELAY__);
    click.cancel = function () {
      if (click.state !== 'scheduled') return;
      clearTimeout(click.timer);
      click.state = 'cancelled';
    };
    clicks[__PANEL__] = click;
  }
  return !!btn;
})()
