(function (args) {
  return __qvoPace.check(1500).then(function (mode) { return { mode: mode }; });
})
