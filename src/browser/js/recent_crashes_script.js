(function (args) {
  // Read only: nothing on the page changes.
  return __qvoRecentCrashes();
})
