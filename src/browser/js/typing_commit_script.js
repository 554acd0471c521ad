(function (args) {
  var sel = args.kind === 0 ? __qvoSel.stake_input : __qvoSel.target_input;
  var el = document.querySelectorAll(sel)[args.panel];
  if (el) {
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.blur();
  }
  return true;
})
