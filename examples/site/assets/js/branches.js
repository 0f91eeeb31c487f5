// Branch directory: when a province is chosen, ask /api/branches for its
// branches and list them. The answer is a JSON array of objects with PR_CODE,
// BR_NAME, ADDRESS, MOBILE, GPS_N and GPS_E (all text), or the JSON value
// null when the province has no branch. Every value from the server goes into
// the page through textContent or a checked attribute, never as markup.
(function () {
  "use strict";

  var select = document.getElementById("province");
  var list = document.getElementById("branch-list");
  var status = document.getElementById("branch-status");
  var form = document.getElementById("branch-filter");
  if (!select || !list || !status) {
    return;
  }

  var TEXT = {
    loading: "กำลังโหลดรายชื่อสาขา… · Loading branches…",
    none: "ไม่พบสาขาในจังหวัดนี้ · No branches in this province.",
    choose: "เลือกจังหวัดเพื่อดูรายชื่อสาขา · Choose a province to see its branches.",
    failed: "ไม่สามารถโหลดรายชื่อสาขาได้ กรุณาลองใหม่อีกครั้ง · The branches could not be loaded; please try again.",
    count: function (n, province) {
      return "พบ " + n + " สาขาใน" + province + " · " + n + (n === 1 ? " branch" : " branches") + " found.";
    },
    call: "โทร · Call",
    map: "แผนที่ · Map",
    noPhone: "ไม่มีเบอร์โทร",
    retry: "ลองใหม่ · Retry"
  };

  // Each new choice cancels the request still running for the previous one,
  // and a late answer for an old choice is never shown.
  var current = null;
  var sequence = 0;

  function clear(node) {
    while (node.firstChild) {
      node.removeChild(node.firstChild);
    }
  }

  function setStatus(text, isError, busy) {
    clear(status);
    status.classList.toggle("is-error", !!isError);
    if (busy) {
      var spin = document.createElement("span");
      spin.className = "spinner";
      spin.setAttribute("aria-hidden", "true");
      status.appendChild(spin);
    }
    status.appendChild(document.createTextNode(text));
  }

  function text(value) {
    return typeof value === "string" ? value.trim() : "";
  }

  // A coordinate must be a plain decimal number within range; anything else
  // gives no map link rather than a link with odd content.
  function coordinate(value, limit) {
    var s = text(value);
    if (!/^[-+]?\d{1,3}(\.\d+)?$/.test(s)) {
      return null;
    }
    var n = parseFloat(s);
    if (!isFinite(n) || Math.abs(n) > limit) {
      return null;
    }
    return n;
  }

  function mapUrl(branch) {
    var lat = coordinate(branch.GPS_N, 90);
    var lng = coordinate(branch.GPS_E, 180);
    if (lat === null || lng === null || (lat === 0 && lng === 0)) {
      return null;
    }
    return "https://www.google.com/maps?q=" + lat + "," + lng;
  }

  // MOBILE may hold several numbers ("081-234-5678, 02-123-4567"); each one
  // becomes its own tel: link holding only digits and a leading "+".
  function phoneNumbers(value) {
    var out = [];
    var parts = text(value).split(/[,;\/]|\s{2,}/);
    for (var i = 0; i < parts.length; i++) {
      var shown = parts[i].trim();
      var dial = shown.replace(/[^\d+]/g, "").replace(/(?!^)\+/g, "");
      if (dial.replace(/\D/g, "").length >= 3) {
        out.push({ shown: shown, dial: dial });
      }
    }
    return out;
  }

  function link(href, label, className, external) {
    var a = document.createElement("a");
    a.className = className;
    a.href = href;
    a.textContent = label;
    if (external) {
      a.target = "_blank";
      a.rel = "noopener noreferrer";
    }
    return a;
  }

  function branchCard(branch) {
    var li = document.createElement("li");
    li.className = "card branch-card";

    var name = document.createElement("h3");
    name.textContent = text(branch.BR_NAME) || "—";
    li.appendChild(name);

    var address = document.createElement("p");
    address.className = "address";
    address.textContent = text(branch.ADDRESS);
    li.appendChild(address);

    var meta = document.createElement("div");
    meta.className = "meta";
    var phones = phoneNumbers(branch.MOBILE);
    for (var i = 0; i < phones.length; i++) {
      var tel = link("tel:" + phones[i].dial, phones[i].shown, "btn btn-sm", false);
      tel.setAttribute("aria-label", TEXT.call + " " + phones[i].shown);
      meta.appendChild(tel);
    }
    if (phones.length === 0 && text(branch.MOBILE)) {
      var raw = document.createElement("span");
      raw.className = "muted";
      raw.textContent = text(branch.MOBILE);
      meta.appendChild(raw);
    }
    var url = mapUrl(branch);
    if (url) {
      meta.appendChild(link(url, TEXT.map, "btn btn-light btn-sm", true));
    }
    li.appendChild(meta);
    return li;
  }

  function selectedProvinceName() {
    var option = select.options[select.selectedIndex];
    return option ? option.textContent.trim() : "";
  }

  function showBranches(branches) {
    clear(list);
    if (branches === null || (Array.isArray(branches) && branches.length === 0)) {
      setStatus(TEXT.none, false, false);
      return;
    }
    if (!Array.isArray(branches)) {
      throw new Error("unexpected answer");
    }
    var shown = 0;
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < branches.length; i++) {
      if (branches[i] && typeof branches[i] === "object") {
        fragment.appendChild(branchCard(branches[i]));
        shown++;
      }
    }
    list.appendChild(fragment);
    setStatus(shown ? TEXT.count(shown, selectedProvinceName()) : TEXT.none, false, false);
  }

  function showError() {
    clear(list);
    setStatus(TEXT.failed + " ", true, false);
    var retry = document.createElement("button");
    retry.type = "button";
    retry.className = "btn btn-light btn-sm";
    retry.textContent = TEXT.retry;
    retry.addEventListener("click", function () {
      load(select.value);
    });
    status.appendChild(retry);
  }

  // Keep the choice in the address, so a reload or a shared link shows it.
  function remember(code) {
    if (!window.history || !window.history.replaceState) {
      return;
    }
    var url = new URL(window.location.href);
    if (code) {
      url.searchParams.set("pr_code", code);
    } else {
      url.searchParams.delete("pr_code");
    }
    window.history.replaceState(null, "", url.pathname + url.search + url.hash);
  }

  function load(code) {
    var mine = ++sequence;
    if (current) {
      current.abort();
      current = null;
    }
    remember(code);
    clear(list);
    if (!code) {
      setStatus(TEXT.choose, false, false);
      return;
    }
    setStatus(TEXT.loading, false, true);
    list.setAttribute("aria-busy", "true");

    var controller = typeof AbortController === "function" ? new AbortController() : null;
    current = controller;
    fetch("/api/branches?pr_code=" + encodeURIComponent(code), {
      headers: { Accept: "application/json" },
      credentials: "same-origin",
      signal: controller ? controller.signal : undefined
    })
      .then(function (res) {
        if (!res.ok) {
          throw new Error("HTTP " + res.status);
        }
        return res.json();
      })
      .then(function (data) {
        if (mine === sequence) {
          showBranches(data);
        }
      })
      .catch(function (err) {
        if (mine !== sequence || (err && err.name === "AbortError")) {
          return;
        }
        if (window.console) {
          window.console.error("branches:", err);
        }
        showError();
      })
      .then(function () {
        if (mine === sequence) {
          list.removeAttribute("aria-busy");
          current = null;
        }
      });
  }

  select.addEventListener("change", function () {
    load(select.value);
  });
  if (form) {
    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      load(select.value);
    });
  }

  // A code in the address (/branches.html?pr_code=30) is chosen at once when
  // the list offers it.
  var wanted = new URLSearchParams(window.location.search).get("pr_code");
  var offered = false;
  if (wanted) {
    for (var i = 0; i < select.options.length; i++) {
      if (select.options[i].value === wanted) {
        offered = true;
        break;
      }
    }
  }
  if (offered) {
    select.value = wanted;
    load(wanted);
  } else {
    setStatus(select.options.length > 1 ? TEXT.choose : "", false, false);
  }
})();
