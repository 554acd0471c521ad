(function (args) {
  // The house balance as the game shows it, or null when the element is not there.
  var el = null;
  try { el = document.querySelector(__qvoSel.balance); } catch (e) { return null; }
  if (!el) return null;
  return String(el.innerText || el.textContent || '').trim();
})
