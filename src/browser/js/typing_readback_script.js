(function () {
  var sel = __KIND__ === 0 ? '.input:not(.full-width) > input' : '.input.full-width > input';
  var el = document.querySelectorAll(sel)[__PANEL__];
  var btn = document.querySelectorAll('button.btn.bet')[__PANEL__];
  return {
    ok: true,
    value: el ? el.value : null,
    btn_text: btn ? String(btn.innerText || btn.textContent || '').trim() : null
  };
})()
