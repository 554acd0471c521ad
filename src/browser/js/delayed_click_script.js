(function () {
  var idx = __PANEL__;
  var btn = document.querySelectorAll('button.btn.bet')[idx];
  if (btn) __qvoScheduleBetClick(idx, btn, __DELAY__);
  return !!btn;
})()
