(function (args) {
  var idx = args.panel;
  var c = (window.__qvoBetClicks && window.__qvoBetClicks[idx]) || null;
  var btn = document.querySelectorAll(__qvoSel.cashout_button)[idx];
  if (!btn) return { found: false };
  return {
    found: true,
    text: String(btn.innerText || btn.textContent || '').trim(),
    cls: btn.getAttribute('class'),
    armed: !!window['__sb_armT_' + idx],
    debug: window['__sb_armD_' + idx] || null,
    result: window['__sb_armR_' + idx] || null,
    click: c ? c.state : null,
    click_seen: c ? c.seen || null : null,
    click_accepted: c ? !!c.accepted : null,
    click_refusal: c ? c.refusal || null : null
  };
})
