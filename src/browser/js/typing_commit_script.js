(function () {
  var sel = __KIND__ === 0 ? __qvoSel.stake_input : __qvoSel.target_input;
  var el = document.querySelectorAll(sel)[__PANEL__];
  if (el) {
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.blur();
  }
  return true;
})()
