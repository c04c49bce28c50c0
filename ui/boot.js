// Runs before the first paint (a classic script, not a module): the operating-system and colour
// scheme attributes must be in place before any style applies.
(function () {
  var root = document.documentElement;
  var os = window.__OS__;
  if (!os) {
    var p = navigator.platform || "";
    os = p.indexOf("Mac") >= 0 ? "mac" : p.indexOf("Win") >= 0 ? "windows" : "linux";
  }
  root.setAttribute("data-os", os);

  var theme = "system";
  try {
    var stored = localStorage.getItem("s.theme");
    if (stored !== null) theme = JSON.parse(stored);
  } catch (e) {
    theme = "system";
  }
  var dark = theme === "dark" ||
    (theme === "system" && window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  root.setAttribute("data-scheme", dark ? "dark" : "light");
})();
