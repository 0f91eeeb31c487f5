// Browser tests: headless Chromium, driven by playwright-core, against the real
// tavin-web on port 9902 in a copy of the example site (with a folder of
// hostile file names added), with devdb serving the fixture database of this
// folder. Started by run.sh, which checks the tools and
// installs playwright-core first.
//
// Exit status: 0 all passed, 1 a test failed (or the server/database would not
// start), 77 skipped (Chromium cannot start here).
"use strict";

const childProcess = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { createRequire } = require("module");
const {
  sleep, readFileOr, alive, stop, killNow, portOpen, startChromium: startChromiumIn, Failure, check, eq, pathOf,
} = require("./harness");

const SKIP = 77;
const HERE = __dirname;
const ROOT = path.resolve(HERE, "..", "..");
const BUILD = path.resolve(process.env.TAVIN_BUILD || path.join(ROOT, "build"));
const DEPS = path.resolve(process.env.TAVIN_BROWSER_DEPS || HERE);
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
// The programs under test: the build's own, or (the Windows run) the command
// that starts tavin-web.exe under Wine, the Linux build's devdb, and the ODBC
// driver to name (under Wine, FreeTDS through the host's unixODBC).
const SERVER_BIN = process.env.TAVIN_SERVER || path.join(BUILD, "tavin-web");
const DEVDB_BIN = process.env.TAVIN_DEVDB || path.join(BUILD, "devdb");
const ODBC_DRIVER = process.env.TAVIN_ODBC_DRIVER || "";
// The platform of the server under test: Windows cannot hold every file name.
const WINDOWS = process.env.TAVIN_PLATFORM === "windows";
const EXAMPLE_SITE = path.join(ROOT, "examples", "site");
const FIXTURE = path.join(HERE, "fixtures", "site.sql");
const PORT = 9902;
// Browsers keep a Secure cookie over plain HTTP only for localhost.
const BASE = "http://localhost:" + PORT;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tavin-browser-"));
const SITE = path.join(work, "site");
const children = []; // every process started here, stopped by pid at the end

function log(...args) {
  console.log(...args);
}

// ---------------------------------------------------------------- processes

process.on("exit", () => children.forEach(killNow));

// Ended from outside (Ctrl-C, a kill): close the browser properly, stop the
// rest by pid, then leave; whatever is still running after a few seconds is
// killed.
let browserServer = null;
let stopping = false;
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(sig, () => {
    log("# stopped by " + sig);
    stopping = true;
    setTimeout(() => process.exit(1), 8000).unref();
    (async () => {
      if (browserServer) await browserServer.close().catch(() => {});
      for (const c of children.slice().reverse()) await stop(c);
      fs.rmSync(work, { recursive: true, force: true });
      process.exit(1);
    })();
  });
}

async function startDevdb() {
  const password = crypto.randomBytes(12).toString("hex");
  const logFile = path.join(work, "devdb.log");
  const err = fs.openSync(logFile, "a");
  const proc = childProcess.spawn(
    DEVDB_BIN,
    ["--db", path.join(work, "site.db"), "--init", FIXTURE, "--host", "127.0.0.1", "--port", "0",
      "--login", "tavin:" + password],
    { stdio: ["ignore", "pipe", err] });
  fs.closeSync(err);
  children.push({ name: "devdb", proc });
  const port = await new Promise((resolve) => {
    let buf = "";
    const timer = setTimeout(() => resolve(null), 30000);
    proc.stdout.on("data", (d) => {
      buf += d;
      const line = buf.split("\n")[0];
      if (buf.includes("\n")) {
        clearTimeout(timer);
        const m = /:(\d+)\s*$/.exec(line);
        resolve(m ? Number(m[1]) : null);
      }
    });
    proc.on("exit", () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
  proc.stdout.resume(); // keep draining so devdb never blocks on a full pipe
  if (!port) throw new Error("devdb did not start:\n" + readFileOr(logFile));
  return { port, password, logFile };
}

// File names that anyone allowed to put a file into a listed folder could
// choose, to make the listing's link run script or lead to another name:
// character references, quotes, markup, URL delimiters, controls, Thai. The
// second list holds names Windows cannot have (Wine would show them under
// other names). A name with ":" is listed but never delivered (it could name
// a Windows stream): its link must still be a path, not a "javascript:" URL.
const LISTED = "/assets/names/";
const HOSTILE_FILES = ["javascript&colon;alert(document.domain)", "&#106;avascript&#58;alert(1)", "&amp;",
  "&lt;b&gt;", "it's (1)", "sp ace", "100%", "a#b", "a&b;c=d+e,f@g$h", "ไทย.txt"];
const HOSTILE_FILES_POSIX = ["javascript:alert(1)", "\"><img src=x onerror=alert(1)>", "what?x", "a\x01b\tc"];
const HOSTILE_DIR = "&quot;dir";

function hostileNames() {
  return WINDOWS ? HOSTILE_FILES : HOSTILE_FILES.concat(HOSTILE_FILES_POSIX);
}

// The example site, copied so that the tests can add to it.
function makeSite() {
  fs.cpSync(EXAMPLE_SITE, SITE, { recursive: true });
  const dir = path.join(SITE, ...LISTED.split("/").filter(Boolean));
  fs.mkdirSync(path.join(dir, HOSTILE_DIR), { recursive: true });
  fs.writeFileSync(path.join(dir, HOSTILE_DIR, "inside.txt"), "inside\n");
  hostileNames().forEach((name, i) => fs.writeFileSync(path.join(dir, name), "file " + i + "\n"));
}

async function startServer(db) {
  if (await portOpen("127.0.0.1", PORT)) {
    throw new Error("port " + PORT + " is already taken by another process; the browser tests need it");
  }
  const logFile = path.join(work, "tavin-web.log");
  const out = fs.openSync(logFile, "a");
  const env = Object.assign({}, process.env, {
    CONN_STR: "server=127.0.0.1;port=" + db.port + ";user id=tavin;password=" + db.password +
      ";database=CONFIG;encrypt=disable" + (ODBC_DRIVER ? ";driver=" + ODBC_DRIVER : ""),
    SESSION_HASH_KEY: crypto.randomBytes(32).toString("base64"),
    TZ: SERVER_TZ,
  });
  const proc = childProcess.spawn(SERVER_BIN, [], { cwd: SITE, env, stdio: ["ignore", out, out] });
  fs.closeSync(out);
  children.push({ name: "tavin-web", proc });
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (!alive(proc)) break;
    if (await portOpen("127.0.0.1", PORT)) return { proc, logFile };
    await sleep(100);
  }
  throw new Error("tavin-web did not start:\n" + readFileOr(logFile));
}

async function startChromium(chromium) {
  const chrome = await startChromiumIn(chromium, CHROMIUM, work, children);
  browserServer = chrome.server;
  return chrome;
}

// ---------------------------------------------------------------- checks

// The server runs in a zone 14 hours ahead of UTC: its local date then
// differs from the UTC date for 14 hours of each day, so a page that showed
// the UTC date instead of the local one would fail more often than not.
// "LIT-14" is read the same by Linux (a POSIX zone string, no zone files
// needed) and by the Windows C runtime (three letters and the hours west of
// UTC), which takes no other form.
const SERVER_TZ = "LIT-14";
const SERVER_OFFSET_MS = 14 * 3600 * 1000;

const THAI_MONTHS = ["มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน",
  "กรกฎาคม", "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"];

// Today in the Thai calendar as the server writes it in its zone:
// "15 ธันวาคม 2569" (day without a leading zero, month name, year + 543).
function thaiDate(now) {
  const d = new Date(now.getTime() + SERVER_OFFSET_MS);
  return d.getUTCDate() + " " + THAI_MONTHS[d.getUTCMonth()] + " " + (d.getUTCFullYear() + 543);
}

// A fresh browser context per test (no cookies carried over). Every dialog is
// recorded and dismissed; page errors are recorded. bypassCSP switches off the
// site's Content-Security-Policy so that a payload that got into the page as
// markup would really run: the escaping alone must keep it inert.
async function withPage(browser, fn) {
  const context = await browser.newContext({ bypassCSP: true, locale: "th-TH" });
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(20000);
  const page = await context.newPage();
  const seen = { dialogs: [], errors: [] };
  page.on("dialog", (d) => {
    seen.dialogs.push(d.type() + ": " + d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  try {
    await fn(page, context, seen);
  } finally {
    await context.close().catch(() => {});
  }
}

async function signIn(page, user, pass) {
  await page.goto(BASE + "/quorval/index.html");
  await page.fill("#user", user);
  await page.fill("#pass", pass);
  await Promise.all([page.waitForNavigation(), page.click("#login-submit")]);
}

async function sessionCookie(context) {
  return (await context.cookies(BASE)).find((c) => c.name === "tavin-session");
}

// Gives asynchronous payloads (an image's onerror, an iframe) time to fire:
// waits until the page has made no request for half a second, then asserts
// none did.
async function assertNothingRan(page, seen, where) {
  await page.waitForLoadState("load");
  await page.waitForLoadState("networkidle");
  await sleep(200);
  const flag = await page.evaluate(() => window.__pwned);
  eq(flag === undefined ? null : flag, null, where + ": window.__pwned set by a payload");
  eq(seen.dialogs, [], where + ": dialogs opened");
  const injected = await page.evaluate(() =>
    Array.from(document.querySelectorAll(
      "body script:not([src]), img[src='x'], iframe, svg[onload], [onerror], [onfocus], [onmouseover], [onload], a[href^='javascript:' i]"))
      .map((e) => e.outerHTML.slice(0, 80)));
  eq(injected, [], where + ": elements made from payload markup");
}

// ---------------------------------------------------------------- tests

const SOMCHAI = "สมชาย ใจดี";
const EVIL_NAME = '<script>alert(1)</script> "><img src=x onerror=alert(2)>';
const HOSTILE_USER = 'x" autofocus onfocus="window.__pwned=\'user\'" y="';
const HOSTILE_NAME = '<script>window.__pwned="fname"</script><a href="javascript:window.__pwned=\'href\'">' +
  " " + '<img src=x onerror="window.__pwned=\'lname\'">';
const HOSTILE_PROVINCE = '<script>window.__pwned="prov"</script>อุดรธานี';

const tests = [];
function test(name, fn) {
  tests.push({ name, fn });
}

test("a visitor without a session is sent from the dashboard to the sign-in page", (browser) =>
  withPage(browser, async (page) => {
    const res = await page.goto(BASE + "/quorval/main.html");
    eq(pathOf(page), "/quorval/index.html", "page after the redirect");
    const first = res.request().redirectedFrom();
    check(first && new URL(first.url()).pathname === "/quorval/main.html", "the dashboard request was redirected");
    eq((await first.response()).status(), 303, "redirect status");
    check(await page.isVisible("#login-form"), "the sign-in form is shown");
    check(await page.isHidden("#login-error"), "no error message without a failed sign-in");
    check((await page.content()).indexOf("สวัสดี คุณ") < 0, "no dashboard content");
  }));

test("a wrong password shows the error message and gives no session", (browser) =>
  withPage(browser, async (page, context) => {
    await signIn(page, "somchai", "wrong-password");
    eq(pathOf(page), "/quorval/index.html?error=invalid", "page after a failed sign-in");
    check(await page.isVisible("#login-error"), "the error message is visible");
    const text = await page.textContent("#login-error");
    check(text.includes("ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง"), "error message text: " + text);
    check(!(await sessionCookie(context)), "no session cookie after a failed sign-in");
    await page.goto(BASE + "/quorval/main.html");
    eq(pathOf(page), "/quorval/index.html", "dashboard still redirects");
  }));

test("a sign-in lands on the dashboard with the employee's name and today's Thai date", (browser) =>
  withPage(browser, async (page, context, seen) => {
    const before = thaiDate(new Date());
    await signIn(page, "somchai", "pass1");
    const after = thaiDate(new Date());
    eq(pathOf(page), "/quorval/main.html", "page after sign-in");
    eq((await page.textContent("main h1")).trim(), "สวัสดี คุณ" + SOMCHAI, "greeting");
    eq((await page.textContent(".topbar-name")).trim(), SOMCHAI, "name in the top bar");
    const shown = (await page.textContent(".welcome-date strong")).trim();
    check(shown === before || shown === after, "date: expected " + before + ", got " + shown);
    eq((await page.textContent(".topbar-date")).trim(), shown, "date in the top bar");
    const cookie = await sessionCookie(context);
    check(cookie && cookie.secure, "the session cookie is kept, marked Secure");
    check(cookie.httpOnly && !(await page.evaluate(() => document.cookie)).includes("tavin-session"),
      "the session cookie is HttpOnly: no script in the page can read it");
    // The session carries over to the other back-office pages.
    await page.goto(BASE + "/quorval/profile.html");
    eq(pathOf(page), "/quorval/profile.html", "profile page with a session");
    eq((await page.textContent("#who")).trim(), SOMCHAI, "name on the profile page");
    eq(seen.errors, [], "script errors");
  }));

test("the branches page lists the provinces and, after choosing one, its branches", (browser) =>
  withPage(browser, async (page, context, seen) => {
    await page.goto(BASE + "/branches.html");
    const options = await page.$$eval("#province option", (os) => os.map((o) => [o.value, o.textContent.trim()]));
    eq(options[0][0], "", "first option is the prompt");
    // Only offered codes appear (10 and 99 are in the table but not offered).
    eq(options.slice(1).sort(), [["13", "ปทุมธานี"], ["30", "นครราชสีมา"], ["40", "ขอนแก่น"],
      ["41", HOSTILE_PROVINCE]].sort(), "provinces offered");

    const names = () => page.$$eval("#branch-list li h3", (hs) => hs.map((h) => h.textContent));
    await page.selectOption("#province", "40");
    await page.waitForFunction(() => /^พบ 3 /.test(document.getElementById("branch-status").textContent));
    // Rows with a NULL name, address, telephone or position are left out.
    eq(await names(), ["สาขาขอนแก่น", "A&B <Shop> \"Quote\" 'single'", "Sep\u2028X"], "branches of province 40");
    check((await page.textContent("#branch-status")).includes("ขอนแก่น"), "status names the province");
    const first = page.locator("#branch-list li").first();
    eq((await first.locator(".address").textContent()), "123 ถนนมิตรภาพ อ.เมือง จ.ขอนแก่น", "address");
    eq(await first.locator("a[href^='tel:']").getAttribute("href"), "tel:043123456", "telephone link");
    eq(await first.locator("a[href*='maps']").getAttribute("href"),
      "https://www.google.com/maps?q=16.4322,102.8236", "map link");
    eq(new URL(page.url()).searchParams.get("pr_code"), "40", "choice kept in the address");

    await page.selectOption("#province", "13");
    await page.waitForFunction(() => /^พบ 1 /.test(document.getElementById("branch-status").textContent));
    eq(await names(), ["สาขาปทุมธานี"], "branches of province 13");
    eq(seen.errors, [], "script errors");
  }));

test("sign-out ends the session", (browser) =>
  withPage(browser, async (page, context) => {
    await signIn(page, "somchai", "pass1");
    eq(pathOf(page), "/quorval/main.html", "signed in");
    check(await sessionCookie(context), "session cookie after sign-in");
    await Promise.all([page.waitForNavigation(), page.click(".topbar-user a[href='/logout']")]);
    eq(pathOf(page), "/quorval/index.html", "page after sign-out");
    check(!(await sessionCookie(context)), "session cookie removed");
    await page.goto(BASE + "/quorval/main.html");
    eq(pathOf(page), "/quorval/index.html", "dashboard redirects after sign-out");
    await page.goto(BASE + "/branches.html");
    check(await page.isVisible(".topbar-user a[href='/']"), "public page shows the sign-in link again");
  }));

test("hostile employee names render as text and run nothing", (browser) =>
  withPage(browser, async (page, context, seen) => {
    // The detector works: markup put into the page does run here (the CSP is
    // bypassed), so a quiet page below means the values were escaped.
    await page.goto(BASE + "/branches.html");
    await page.evaluate(() => {
      document.body.insertAdjacentHTML("beforeend", "<img src=x onerror=\"window.__pwned='canary';alert('canary')\">");
    });
    await page.waitForFunction(() => window.__pwned === "canary");
    await sleep(200);
    eq(seen.dialogs, ["alert: canary"], "canary dialog");
    seen.dialogs.length = 0;

    // FNAME <script>alert(1)</script>, LNAME "><img src=x onerror=alert(2)>
    await signIn(page, "evil", "pass5");
    eq(pathOf(page), "/quorval/main.html", "evil signed in");
    eq((await page.textContent("main h1")).trim(), "สวัสดี คุณ" + EVIL_NAME, "evil greeting as text");
    eq((await page.textContent(".topbar-name")).trim(), EVIL_NAME, "evil name in the top bar");
    check(await page.getByText(EVIL_NAME).first().isVisible(), "evil name visible");
    await assertNothingRan(page, seen, "evil dashboard");
    await page.goto(BASE + "/logout");

    // A user name that would break out of the title attribute, and names with
    // script, javascript: and event-handler payloads.
    await signIn(page, HOSTILE_USER, "pass6");
    eq(pathOf(page), "/quorval/main.html", "hostile user signed in");
    eq((await page.textContent("main h1")).trim(), "สวัสดี คุณ" + HOSTILE_NAME, "hostile greeting as text");
    eq(await page.getAttribute(".topbar-name", "title"), HOSTILE_USER, "user name kept whole in the title attribute");
    eq((await page.textContent(".topbar-name")).trim(), HOSTILE_NAME, "hostile name in the top bar");
    await page.hover(".topbar-name");
    await assertNothingRan(page, seen, "hostile dashboard");
    for (const p of ["/quorval/profile.html", "/quorval/reports.html"]) {
      await page.goto(BASE + p);
      eq(pathOf(page), p, "page " + p);
      check((await page.textContent("main")).includes(HOSTILE_NAME), p + " shows the name as text");
      check((await page.textContent("main")).includes(HOSTILE_USER), p + " shows the user name as text");
      await assertNothingRan(page, seen, p);
    }
    eq(seen.errors, [], "script errors");
  }));

test("hostile province and branch values render as text and run nothing", (browser) =>
  withPage(browser, async (page, context, seen) => {
    await page.goto(BASE + "/branches.html");
    eq(await page.$eval("#province option[value='41']", (o) => o.textContent), HOSTILE_PROVINCE, "province option text");
    await assertNothingRan(page, seen, "branches page");

    await page.selectOption("#province", "41");
    await page.waitForFunction(() => /^พบ 2 /.test(document.getElementById("branch-status").textContent));
    await page.hover("#branch-list li:nth-child(2) .meta");
    await assertNothingRan(page, seen, "hostile branches");
    const cards = await page.$$eval("#branch-list li", (lis) => lis.map((li) => ({
      name: li.querySelector("h3").textContent,
      address: li.querySelector(".address").textContent,
      links: Array.from(li.querySelectorAll("a")).map((a) => a.getAttribute("href")),
      meta: li.querySelector(".meta").textContent,
    })));
    eq(cards.map((c) => c.name), [
      "<img src=x onerror=\"window.__pwned='br';alert('br')\">",
      "<svg onload=\"window.__pwned='svg'\"></svg><a href=\"javascript:window.__pwned='href'\">go</a>",
    ], "branch names as text");
    eq(cards.map((c) => c.address), [
      "<script>window.__pwned=\"addr\"</script>",
      "</li><iframe srcdoc=\"<script>parent.__pwned='frame'</script>\"></iframe>",
    ], "addresses as text");
    // A telephone without digits is shown as text, a bad position gives no
    // map link, and a tel: link holds digits only.
    eq(cards[0].links, [], "links of the first hostile branch");
    check(cards[0].meta.includes("javascript:window.__pwned=\"tel\""), "telephone text shown: " + cards[0].meta);
    eq(cards[1].links, ["tel:08123456785", "https://www.google.com/maps?q=17.4,102.8"], "links of the second");
    check((await page.textContent("#branch-status")).includes(HOSTILE_PROVINCE), "status names the province as text");

    // The same province chosen through the address.
    await page.goto(BASE + "/branches.html?pr_code=41");
    await page.waitForFunction(() => /^พบ 2 /.test(document.getElementById("branch-status").textContent));
    await assertNothingRan(page, seen, "branches page opened with pr_code=41");
    eq(seen.errors, [], "script errors");
  }));

test("a folder listing links every hostile file name to that file and runs nothing", (browser) =>
  withPage(browser, async (page, context, seen) => {
    const res = await page.goto(BASE + LISTED);
    eq(res.status(), 200, "listing status");
    const links = await page.$$eval("pre a", (as) => as.map((a) => ({ text: a.textContent, href: a.href })));
    const expected = hostileNames().map((name, i) => ({ name, body: "file " + i + "\n" }))
      .concat([{ name: HOSTILE_DIR + "/", body: null }]);
    eq(links.map((l) => l.text).sort(), expected.map((e) => e.name).sort(), "names listed");
    const origin = new URL(BASE).origin;
    for (const e of expected) {
      const link = links.find((l) => l.text === e.name);
      // The resolved link is this server's URL of exactly that file.
      const u = new URL(link.href);
      eq([u.origin, u.search, u.hash], [origin, "", ""], e.name + ": link " + link.href);
      eq(decodeURIComponent(u.pathname), LISTED + e.name, e.name + ": path of link " + link.href);
      const [status, body] = await page.evaluate(async (href) => {
        const r = await fetch(href);
        return [r.status, await r.text()];
      }, link.href);
      if (e.name.includes(":")) {
        eq([status, body], [404, "404 page not found\n"], e.name + ": refused name");
      } else if (e.body === null) {
        eq(status, 200, e.name + ": folder listing status");
        check(body.includes(">inside.txt</a>"), e.name + ": the folder's own listing: " + body);
      } else {
        eq([status, body], [200, e.body], e.name + ": the file");
      }
    }
    // Clicking the names that spell "javascript:" with character
    // references opens the file.
    for (const name of ["javascript&colon;alert(document.domain)", "&#106;avascript&#58;alert(1)"]) {
      await page.goto(BASE + LISTED);
      const [nav] = await Promise.all([page.waitForNavigation(), page.getByText(name, { exact: true }).click()]);
      eq(decodeURIComponent(new URL(page.url()).pathname), LISTED + name, name + ": page after the click");
      eq(nav.status(), 200, name + ": status after the click");
      eq((await nav.body()).toString(), "file " + hostileNames().indexOf(name) + "\n", name + ": file opened");
    }
    await page.goto(BASE + LISTED);
    await assertNothingRan(page, seen, "listing");
    eq(seen.errors, [], "script errors");
  }));

// ---------------------------------------------------------------- main

async function main() {
  let playwright;
  try {
    playwright = createRequire(path.join(DEPS, "package.json"))("playwright-core");
  } catch (e) {
    log("# playwright-core is not installed in " + DEPS + ": " + e.message);
    return 1;
  }
  for (const bin of [SERVER_BIN, DEVDB_BIN]) {
    if (!fs.existsSync(bin)) {
      log("# " + bin + " is missing: build it first");
      return 1;
    }
  }

  let chrome;
  try {
    chrome = await startChromium(playwright.chromium);
  } catch (e) {
    log("# SKIP: Chromium (" + CHROMIUM + ") cannot start here: " + String(e.message || e).split("\n").slice(0, 8).join("\n# "));
    for (const c of children) await stop(c);
    fs.rmSync(work, { recursive: true, force: true });
    return SKIP;
  }

  let failed = 0;
  let db;
  let server;
  try {
    makeSite();
    db = await startDevdb();
    server = await startServer(db);
    log("# devdb on port " + db.port + ", tavin-web on " + BASE + ", " + chrome.browser.version());
    let n = 0;
    for (const t of tests) {
      if (stopping) break;
      n++;
      try {
        await t.fn(chrome.browser);
        log("ok " + n + " - " + t.name);
      } catch (e) {
        if (stopping) break;
        failed++;
        log("not ok " + n + " - " + t.name);
        log("# " + String(e instanceof Failure ? e.message : e.stack || e).replace(/\n/g, "\n# "));
      }
      if (!alive(server.proc)) {
        failed++;
        log("# tavin-web exited during the tests (" + server.proc.exitCode + "/" + server.proc.signalCode + ")");
        break;
      }
    }
    log("1.." + n);
  } catch (e) {
    failed++;
    log("# setup failed: " + String(e.message || e));
  } finally {
    await chrome.browser.close().catch(() => {});
    await chrome.server.close().catch(() => {});
    for (const c of children.slice().reverse()) await stop(c);
    if (failed) {
      for (const f of ["tavin-web.log", "devdb.log"]) {
        const text = readFileOr(path.join(work, f));
        if (text) log("# ---- " + f + " (last lines)\n" + text.split("\n").slice(-40).join("\n"));
      }
    }
    fs.rmSync(work, { recursive: true, force: true });
  }
  return failed ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    log("# " + (e.stack || e));
    process.exit(1);
  });
