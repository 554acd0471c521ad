(function () {
  var idx = __PANEL__;
  var btn = document.querySelectorAll('.buttons-block > button')[idx];
  if (!btn) return { found: false };
  return {
    found: true,
    text: String(btn.innerText || btn.textContent || '').trim(),
    cls: btn.getAttribute('class'),
    armed: !!window['__sb_armT_' + idx],
    debug: window['__sb_armD_' + idx] || null,
    result: window['__sb_armR_' + idx] || null,
    click: (window.__qvoBetClicks && window.__qvoBetClicks[idx]) ? window.__qvoBetClicks[idx].state : null
  };
})()
