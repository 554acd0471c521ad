(function () {
  var R = '__sb_armR_' + __PANEL__;
  var r = window[R] || null;
  if (r) window[R] = null;
  return r;
})()
