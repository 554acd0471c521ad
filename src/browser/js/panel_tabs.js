// A bet panel's tabs: the tab switchers of the page that hold an "Automático" tab are the
// panels' own, in document order (the list of bets has a switcher of its own, without one).
// `switcher` is the panel's, or null; `manual` its Aposta tab, `auto` its Automático tab;
// `active` the text of the tab in use ('' when none is).
var __qvoPanelTabs = function (idx) {
  function textOf(el) {
    return String(el.innerText || el.textContent || '').trim();
  }
  var switchers = Array.prototype.slice.call(document.querySelectorAll(__qvoSel.tab_switcher));
  var panels = switchers.filter(function (sw) {
    return Array.prototype.some.call(sw.querySelectorAll(__qvoSel.tab), function (t) {
      return textOf(t).toLowerCase().indexOf('autom') === 0;
    });
  });
  var out = { switchers: switchers.length, panels: panels.length, switcher: panels[idx] || null,
              manual: null, auto: null, active: '' };
  if (!out.switcher) return out;
  Array.prototype.forEach.call(out.switcher.querySelectorAll(__qvoSel.tab), function (t) {
    var s = textOf(t).toLowerCase();
    if (!out.manual && (s === 'aposta' || s === 'manual')) out.manual = t;
    if (!out.auto && s.indexOf('autom') === 0) out.auto = t;
    if (!out.active && t.classList.contains('active')) out.active = textOf(t);
  });
  return out;
};
