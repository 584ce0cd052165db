// Paints a stored light or dark choice before the first frame. The key must
// match the theme provider's, or a stored choice flashes the system palette.
(function () {
  try {
    var theme = window.localStorage.getItem('tessel-theme');
    if (theme === 'light' || theme === 'dark') {
      document.documentElement.setAttribute('data-theme', theme);
    }
  } catch (e) {
    // Storage unavailable: the style sheet follows the system scheme.
  }
})();
