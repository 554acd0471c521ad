(function () {
  var sel = __KIND__ === 0 ? '.input:not(.full-width) > input' : '.input.full-width > input';
  var el = document.querySelectorAll(sel)[__PANEL__];
  if (el) {
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.blur();
  }
  return true;
})()
