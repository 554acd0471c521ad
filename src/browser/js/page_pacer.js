// Timers for the scripts that must keep time while the game's tab is hidden. Chromium runs
// a hidden tab's page timers about once a second, but not a dedicated worker's, and the
// worker's messages reach the page at once. When the page forbids a worker made from a blob
// (its Content-Security-Policy) the page's own timers stand in, and `mode` says "page".
var __qvoPace = window.__qvoPace || (function () {
  var pace = { mode: 'page', ready: false };
  var handlers = {};
  var nextId = 1;
  var worker = null;
  var readyWaiters = [];
  function settle() {
    var w = readyWaiters;
    readyWaiters = [];
    w.forEach(function (f) { try { f(); } catch (e) {} });
  }
  // Moves every live timer onto the page's own timers.
  function toPage() {
    if (worker) {
      try { worker.terminate(); } catch (e) {}
      worker = null;
    }
    pace.mode = 'page';
    Object.keys(handlers).forEach(function (id) { handlers[id].onPage(); });
    settle();
  }
  var SOURCE =
    'var t = {};' +
    'onmessage = function (e) {' +
    '  var d = e.data;' +
    '  if (d.stop) { clearInterval(t[d.id]); clearTimeout(t[d.id]); delete t[d.id]; return; }' +
    '  if (d.repeat) t[d.id] = setInterval(function () { postMessage(d.id); }, d.ms);' +
    '  else t[d.id] = setTimeout(function () { delete t[d.id]; postMessage(d.id); }, d.ms);' +
    '};' +
    'postMessage(0);';
  try {
    var url = URL.createObjectURL(new Blob([SOURCE], { type: 'text/javascript' }));
    worker = new Worker(url);
    pace.mode = 'worker';
    worker.onmessage = function (e) {
      if (e.data === 0) {
        pace.ready = true;
        settle();
        return;
      }
      var h = handlers[e.data];
      if (h) h.fire();
    };
    worker.onerror = function () { toPage(); };
  } catch (e) {
    worker = null;
    pace.mode = 'page';
  }

  function make(ms, fn, repeat) {
    var id = nextId++;
    var due = Date.now() + ms;
    var h = { live: true, page: null };
    h.fire = function () {
      if (!h.live) return;
      if (!repeat) {
        h.live = false;
        delete handlers[id];
      }
      try { fn(); } catch (e) {}
    };
    h.onPage = function () {
      if (!h.live || h.page !== null) return;
      h.page = repeat ? setInterval(h.fire, ms) : setTimeout(h.fire, Math.max(0, due - Date.now()));
    };
    h.stop = function () {
      if (!h.live) return;
      h.live = false;
      delete handlers[id];
      if (h.page !== null) {
        clearInterval(h.page);
        clearTimeout(h.page);
      }
      if (worker) worker.postMessage({ id: id, stop: true });
    };
    handlers[id] = h;
    if (worker) worker.postMessage({ id: id, ms: ms, repeat: repeat });
    else h.onPage();
    return h;
  }
  pace.every = function (ms, fn) { return make(ms, fn, true); };
  pace.after = function (ms, fn) { return make(ms, fn, false); };
  pace.sleep = function (ms) { return new Promise(function (done) { make(ms, done, false); }); };
  // Resolves with the mode once the worker has answered, or after `ms` without an answer, in
  // which case the page's timers take over.
  pace.check = function (ms) {
    if (pace.mode === 'page' || pace.ready) return Promise.resolve(pace.mode);
    return new Promise(function (done) {
      var t = setTimeout(function () { toPage(); }, ms);
      readyWaiters.push(function () { clearTimeout(t); done(pace.mode); });
    });
  };
  window.__qvoPace = pace;
  return pace;
})();
