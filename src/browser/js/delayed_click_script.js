(function () {
  var btn = document.querySelectorAll('button.btn.bet')[__PANEL__];
  if (btn) {
    setTimeout(function () {
      try { btn.click(); } catch (e) {}
    }, __DELAY__);
  }
  return !!btn;
})()
