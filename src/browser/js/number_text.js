// Reads the first number of a text as the game shows it: Brazilian grouping ("1.234,50" is
// 1234.5), a decimal comma ("12,00") or a decimal point ("4.00x"). With both marks the later
// one is the decimal mark; a mark that appears more than once only groups thousands.
// Returns null when the text holds no readable number.
var __qvoReadNumber = function (text) {
  var m = String(text == null ? '' : text).match(/\d[\d.,]*/);
  if (!m) return null;
  var t = m[0].replace(/[.,]+$/, '');
  var dots = t.split('.').length - 1;
  var commas = t.split(',').length - 1;
  var mark = null;
  if (dots && commas) mark = t.lastIndexOf('.') > t.lastIndexOf(',') ? '.' : ',';
  else if (commas === 1) mark = ',';
  else if (dots === 1) mark = '.';
  var whole = t, frac = '';
  if (mark) {
    var k = t.lastIndexOf(mark);
    whole = t.slice(0, k);
    frac = t.slice(k + 1);
    if (frac.indexOf('.') >= 0 || frac.indexOf(',') >= 0) return null;
  }
  if (/[.,]/.test(whole) && !/^\d{1,3}([.,]\d{3})+$/.test(whole)) return null;
  var n = parseFloat(whole.replace(/[.,]/g, '') + (frac ? '.' + frac : ''));
  return isFinite(n) ? n : null;
};
// The multiplier a text shows ("2.35x", "2,35 x"), or null.
var __qvoReadMultiplier = function (text) {
  var m = String(text == null ? '' : text).match(/(\d[\d.,]*)\s*[xX]/);
  return m ? __qvoReadNumber(m[1]) : null;
};
// An amount in whole cents; stakes are compared in cents, a shown stake one cent off passing.
var __qvoCents = function (v) {
  return Math.round(v * 100);
};
