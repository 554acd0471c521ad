(function () {
  // The game's own list of recent crash values ("2.35x" and the like), newest first as the game
  // draws it; null when the list is not on the page. Read only: nothing on the page changes.
  var block = document.querySelector('.payouts-block');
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
})()
