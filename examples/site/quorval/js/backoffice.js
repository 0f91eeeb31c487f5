// Behaviour shared by the back-office pages (and the public branches page,
// which uses the same layout): the folding menu on narrow screens, the
// current-page marker for screen readers, print buttons and the share bars
// of the reports page. Pages work without it; it only adds comfort.
(function () {
  "use strict";

  var root = document.documentElement;
  root.classList.add("js");

  // Menu button of the top bar: opens and closes the sidebar on small screens.
  var app = document.querySelector(".app");
  var toggle = document.querySelector(".menu-toggle");
  var sidebar = document.getElementById("sidebar");
  function setMenu(open) {
    if (!app || !toggle) {
      return;
    }
    app.classList.toggle("menu-open", open);
    toggle.setAttribute("aria-expanded", open ? "true" : "false");
  }
  if (toggle) {
    toggle.addEventListener("click", function () {
      setMenu(!(app && app.classList.contains("menu-open")));
    });
  }
  document.addEventListener("keydown", function (ev) {
    if (ev.key === "Escape" && app && app.classList.contains("menu-open")) {
      setMenu(false);
      if (toggle) {
        toggle.focus();
      }
    }
  });

  // The template marks the current entry with the class "active"; tell
  // assistive technology as well.
  if (sidebar) {
    var active = sidebar.querySelectorAll("a.active");
    for (var i = 0; i < active.length; i++) {
      active[i].setAttribute("aria-current", "page");
    }
  }

  // <button data-action="print">
  var printers = document.querySelectorAll("[data-action='print']");
  for (var p = 0; p < printers.length; p++) {
    printers[p].addEventListener("click", function () {
      window.print();
    });
  }

  // <span class="bar" data-value="42"><span></span></span>: fill to 42 %.
  // Set through the style object, which a Content-Security-Policy without
  // 'unsafe-inline' still allows (style attributes in the markup it would not).
  var bars = document.querySelectorAll(".bar[data-value]");
  for (var b = 0; b < bars.length; b++) {
    var value = parseFloat(bars[b].getAttribute("data-value"));
    var fill = bars[b].firstElementChild;
    if (fill && isFinite(value)) {
      fill.style.width = Math.max(0, Math.min(100, value)) + "%";
    }
  }
})();
