// Sign-in page behaviour. The page is sent both as a plain file (for "/") and
// through the template engine (for /quorval/index.html), so it carries no
// template actions: everything that depends on the request happens here.
(function () {
  "use strict";

  var params = new URLSearchParams(window.location.search);

  // A failed sign-in comes back as /quorval/index.html?error=invalid.
  var error = document.getElementById("login-error");
  if (error && params.get("error") === "invalid") {
    error.hidden = false;
  }

  // Show / hide the password. The button stays hidden without scripts.
  var pass = document.getElementById("pass");
  var reveal = document.getElementById("reveal");
  if (pass && reveal) {
    reveal.hidden = false;
    reveal.addEventListener("click", function () {
      var show = pass.type === "password";
      pass.type = show ? "text" : "password";
      reveal.textContent = show ? "ซ่อน" : "แสดง";
      reveal.setAttribute("aria-pressed", show ? "true" : "false");
      pass.focus();
    });
  }

  var form = document.getElementById("login-form");
  var user = document.getElementById("user");
  var submit = document.getElementById("login-submit");
  if (form && user) {
    // After an error, put the cursor in the password box: the user name is
    // usually right and the browser may have kept it.
    if (!error || error.hidden || !user.value) {
      user.focus();
    } else if (pass) {
      pass.focus();
    }

    form.addEventListener("submit", function () {
      user.value = user.value.trim();
      // Against double submission; the page is left right after anyway.
      if (submit) {
        window.setTimeout(function () { submit.disabled = true; }, 0);
      }
    });
  }

  // Coming back with the browser's Back button may restore a disabled button.
  window.addEventListener("pageshow", function () {
    if (submit) {
      submit.disabled = false;
    }
  });
})();
