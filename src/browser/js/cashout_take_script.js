(function (args) {
  var R = '__sb_armR_' + args.panel;
  var r = window[R] || null;
  if (r) window[R] = null;
  return r;
})
