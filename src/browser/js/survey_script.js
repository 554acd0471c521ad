(function () {
  function classOf(el) {
    return el ? el.getAttribute('class') || '' : '';
  }
  var out = [];
  Array.prototype.forEach.call(document.querySelectorAll('input'), function (el) {
    var box = el.getBoundingClientRect();
    if (box.width >= 20 && box.height >= 10) {
      out.push({
        tag: 'input', type: el.type, cls: classOf(el), parent: classOf(el.parentElement),
        value: el.value, placeholder: el.placeholder
      });
    }
  });
  Array.prototype.forEach.call(document.querySelectorAll('button'), function (el) {
    var text = String(el.innerText || el.textContent || '').trim();
    if (text) {
      out.push({ tag: 'button', text: text.slice(0, 40), cls: classOf(el), parent: classOf(el.parentElement) });
    }
  });
  return { url: location.href, candidates: out };
})()
