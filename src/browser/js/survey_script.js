(function (args) {
  return { url: location.href, candidates: __qvoSurveyCandidates() };
})
