(function () {
  return { url: location.href, candidates: __qvoSurveyCandidates() };
})()
