// What the page shows, read without touching it: the frame survey's candidates (inputs and
// buttons of any class) and the page check's view of each selector of the page map.
var __qvoTextOf = function (el) {
  return String(el.innerText || el.textContent || '').trim();
};
var __qvoClassOf = function (el) {
  return el ? el.getAttribute('class') || '' : '';
};
var __qvoSurveyCandidates = function () {
  var out = [];
  Array.prototype.forEach.call(document.querySelectorAll('input'), function (el) {
    var box = el.getBoundingClientRect();
    if (box.width >= 20 && box.height >= 10) {
      out.push({
        tag: 'input', type: el.type, cls: __qvoClassOf(el), parent: __qvoClassOf(el.parentElement),
        value: el.value, placeholder: el.placeholder
      });
    }
  });
  Array.prototype.forEach.call(document.querySelectorAll('button'), function (el) {
    var text = __qvoTextOf(el);
    if (text) {
      out.push({ tag: 'button', text: text.slice(0, 40), cls: __qvoClassOf(el), parent: __qvoClassOf(el.parentElement) });
    }
  });
  return out;
};
// The game's own list of recent crash values ("2.35x" and the like), newest first as the game
// draws it; null when the list is not on the page.
var __qvoRecentCrashes = function () {
  var block = document.querySelector(__qvoSel.recent_crashes);
  if (!block) return null;
  var text = String(block.textContent || '');
  var re = /(\d[\d.,]*)\s*[xX]/g;
  var out = [];
  var m;
  while ((m = re.exec(text)) !== null) {
    var v = __qvoReadNumber(m[1]);
    if (v !== null) out.push(v);
  }
  return out;
};
// Per key of the page map: the selector, how many elements match it (or the error of a
// selector the page cannot read) and the first few of them (tag, classes, text; an input's
// value as its text). Per panel what the scripts would read, and the balance and recent crashes.
var __qvoSurveyPage = function () {
  function all(sel) {
    if (!sel) return [];
    return Array.prototype.slice.call(document.querySelectorAll(sel));
  }
  function describe(el) {
    var text = el.tagName === 'INPUT' ? String(el.value || '') : __qvoTextOf(el);
    return { tag: el.tagName.toLowerCase(), cls: __qvoClassOf(el), text: text.slice(0, 80) };
  }
  var items = {};
  Object.keys(__qvoSel).forEach(function (key) {
    var sel = __qvoSel[key];
    var item = { selector: sel, count: 0, elements: [] };
    try {
      var found = all(sel);
      item.count = found.length;
      item.elements = found.slice(0, 4).map(describe);
    } catch (e) {
      item.error = String(e && e.message ? e.message : e).slice(0, 200);
    }
    items[key] = item;
  });
  function safe(fn) {
    try { return fn(); } catch (e) { return null; }
  }
  var panels = [];
  for (var idx = 0; idx < 2; idx++) {
    var p = {};
    var stake = safe(function () { return all(__qvoSel.stake_input)[idx]; });
    var target = safe(function () { return all(__qvoSel.target_input)[idx]; });
    var bet = safe(function () { return all(__qvoSel.bet_button)[idx]; });
    var cash = safe(function () { return all(__qvoSel.cashout_button)[idx]; });
    p.stake = stake ? String(stake.value || '') : null;
    p.target = target ? String(target.value || '') : null;
    p.bet = bet ? { text: __qvoTextOf(bet).slice(0, 80), amount: __qvoReadNumber(__qvoTextOf(bet)) } : null;
    p.cashout = cash ? { text: __qvoTextOf(cash).slice(0, 80) } : null;
    var tabs = safe(function () { return __qvoPanelTabs(idx); });
    p.tabs = tabs ? { switcher: !!tabs.switcher, manual: !!tabs.manual, auto: !!tabs.auto, active: tabs.active } : null;
    panels.push(p);
  }
  var balance = null;
  var bal = safe(function () { return __qvoSel.balance ? document.querySelector(__qvoSel.balance) : null; });
  if (bal) balance = __qvoTextOf(bal).slice(0, 80);
  var recent = safe(__qvoRecentCrashes);
  return { url: location.href, host: location.host, items: items, panels: panels, balance: balance, recent: recent };
};
