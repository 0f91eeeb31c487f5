// Several tavin-web instances behind nginx with TLS, the way the README's
// deployment section runs them, driven by headless Chromium over HTTPS.
//
// Started by run.sh inside a network namespace of its own (the "front"):
// nginx with examples/deploy/tavin-web.conf, devdb and Chromium run here. Each
// instance runs in a namespace of its own as well, joined to the front by a
// veth pair, at the address the configuration names, and binds port 9902
// there. Every process is started under setpriv --pdeathsig, so even when
// this script is killed outright nothing it started outlives it, and the
// namespaces vanish with their last process.
//
// Exit status: 0 all passed, 1 a test failed (or something would not start),
// 77 skipped (Chromium cannot start here).
"use strict";

const childProcess = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { createRequire } = require("module");
const {
  sleep, readFileOr, alive, stop, killNow, portOpen, startChromium: startChromiumIn, Failure, check, eq, pathOf,
} = require("../browser/harness");
const { viaNginx, wrongAnswer, startLoad, describeTally, whatFailed } = require("./load");

const SKIP = 77;
const HERE = __dirname;
const ROOT = path.resolve(HERE, "..", "..");
const BUILD = path.resolve(process.env.TAVIN_BUILD || path.join(ROOT, "build"));
const DEPS = path.resolve(process.env.TAVIN_BROWSER_DEPS || HERE);
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const SITE = path.join(ROOT, "examples", "site");
const FIXTURE = path.join(ROOT, "tests", "browser", "fixtures", "site.sql");
const NGINX_CONF = path.join(ROOT, "examples", "deploy", "tavin-web.conf");

// The whole run, start-up and clean-up included, stays within this.
const TIME_LIMIT_MS = 180000;

// The front namespace's address on every veth link: devdb listens here, and
// the instances see nginx's connections come from it.
const FRONT = "10.0.10.1";
const DB_PORT = 1433;
const PORT = 9902;
const KEY = crypto.randomBytes(32).toString("base64");

// The time-outs of requests that wait on the database, shortened so that a
// database freeze outlasts them within seconds; everything else runs as
// shipped. Each must be in the file exactly once.
const READ_TIMEOUT_S = 3;
const TEST_TIMEOUTS = [
  ["proxy_read_timeout 60s;", "proxy_read_timeout " + READ_TIMEOUT_S + "s;"],
  ["proxy_next_upstream_timeout 60s;", "proxy_next_upstream_timeout " + READ_TIMEOUT_S + "s;"],
];
// How long the database stays silent: well past the read time-out, and past
// the moment the old configuration had left every instance out.
const FREEZE_MS = 8000;
const SOMCHAI = "สมชาย ใจดี";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tavin-deploy-"));
const children = []; // every process started here, stopped by pid at the end

function log(...args) {
  console.log(...args);
}

// ---------------------------------------------------------------- processes

process.on("exit", () => children.forEach(killNow));

// Starts a program that dies with this script (setpriv execs it, so the
// child's pid is the program's own). Output goes to logFile when given.
//
// A program that starts processes of its own (nginx's workers) runs as the
// first process of a PID namespace instead: when that one dies, the kernel
// ends every process in the namespace. unshare waits for it and kills it when
// killed itself; it ignores SIGTERM, so it is stopped with SIGKILL.
function start(name, argv, { cwd, env, logFile, pidNamespace } = {}) {
  let out = "ignore";
  if (logFile) out = fs.openSync(logFile, "a");
  const wrap = pidNamespace ? ["unshare", "--pid", "--fork", "--kill-child", "--"] : [];
  const proc = childProcess.spawn("setpriv", ["--pdeathsig", "KILL", "--", ...wrap, ...argv],
    { cwd, env: env || process.env, stdio: ["ignore", out, out] });
  if (logFile) fs.closeSync(out);
  const c = { name, proc, stopSignal: pidNamespace ? "SIGKILL" : "SIGTERM" };
  children.push(c);
  return c;
}

function run(argv) {
  const r = childProcess.spawnSync(argv[0], argv.slice(1), { encoding: "utf8", timeout: 20000 });
  if (r.status !== 0) {
    throw new Error(argv.join(" ") + " failed (" + (r.status ?? r.signal) + "): " + (r.stderr || r.stdout || r.error));
  }
  return r.stdout;
}

// Waits until done() holds, polling; false when `ms` passed first.
async function waitFor(done, ms) {
  const end = Date.now() + ms;
  while (!done()) {
    if (Date.now() > end) return false;
    await sleep(100);
  }
  return true;
}

async function waitPort(c, host, port, logFile) {
  const end = Date.now() + 20000;
  while (Date.now() < end && alive(c.proc)) {
    if (await portOpen(host, port)) return;
    await sleep(100);
  }
  throw new Error(c.name + " did not start listening on " + host + ":" + port + ":\n" + readFileOr(logFile));
}

// ---------------------------------------------------------------- network

// A machine of its own for one instance: a network namespace held open by a
// sleeping process, joined to the front by a veth pair. The front keeps
// FRONT on its end of every pair, with a route to the instance's address.
async function makeMachine(name, address) {
  const holder = start(name + "-namespace", ["unshare", "--net", "--", "sleep", "infinity"]);
  const ours = fs.readlinkSync("/proc/self/ns/net");
  const end = Date.now() + 10000;
  for (;;) {
    let ns = ours;
    try {
      ns = fs.readlinkSync("/proc/" + holder.proc.pid + "/ns/net");
    } catch (e) {
      /* not started yet */
    }
    if (ns !== ours) break;
    if (!alive(holder.proc) || Date.now() > end) throw new Error("could not make a namespace for " + name);
    await sleep(20);
  }
  const pid = String(holder.proc.pid);
  const inside = (...argv) => run(["nsenter", "--target", pid, "--net", "--", ...argv]);
  const link = "to-" + name;
  run(["ip", "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", pid]);
  run(["ip", "addr", "add", FRONT, "peer", address, "dev", link]);
  run(["ip", "link", "set", link, "up"]);
  inside("ip", "link", "set", "lo", "up");
  inside("ip", "addr", "add", address, "peer", FRONT, "dev", "eth0");
  inside("ip", "link", "set", "eth0", "up");
  return { name, address, pid, inside, logFile: path.join(work, "tavin-web-" + name + ".log"), server: null };
}

// The connections from nginx that the instance holds open now (addresses
// as "10.0.10.11:9902", also where the socket is IPv6 with a mapped IPv4
// address).
function connectionsFromFront(inst) {
  const sockets = inst.inside("ss", "-Htn", "state", "established").replace(/\[::ffff:([\d.]+)\]/g, "$1");
  return sockets.split("\n").filter((l) => l.includes(inst.address + ":" + PORT + " ") && l.includes(FRONT + ":"));
}

// The instance's program, in its namespace, on the example site. Every start
// appends to the same log file, as a service's log would.
async function startInstance(m, db, binary = path.join(BUILD, "tavin-web")) {
  m.server = start("tavin-web " + m.name, ["nsenter", "--target", m.pid, "--net", "--", binary],
    { cwd: SITE, env: instanceEnv(db), logFile: m.logFile });
  await waitPort(m.server, m.address, PORT, m.logFile);
}

function instanceEnv(db) {
  return Object.assign({}, process.env, {
    CONN_STR: "server=" + FRONT + ";port=" + DB_PORT + ";user id=tavin;password=" + db.password +
      ";database=CONFIG;encrypt=disable",
    SESSION_HASH_KEY: KEY,
  });
}

// The instance's program as systemd runs it with tavin-web.socket: port
// 9902 held by another process (hold_socket.py), which hands it to the
// program at each start. m.server is the holder; restartHeld() restarts the
// program as `systemctl restart` does. Returns once the program answers.
async function startHeld(m, db) {
  m.server = start("tavin-web " + m.name + " (socket held)", ["nsenter", "--target", m.pid, "--net", "--",
    "python3", "-B", path.join(HERE, "hold_socket.py"), String(PORT), path.join(BUILD, "tavin-web")],
  { cwd: SITE, env: instanceEnv(db), logFile: m.logFile });
  await waitPort(m.server, m.address, PORT, m.logFile);
  eq((await request(m.address, PORT, "GET", "/")).status, 200, m.name + " answering on the held socket");
}

// How many times the holder has started the program so far.
function heldStarts(m) {
  return (readFileOr(m.logFile).match(/^holder: started \d+$/gm) || []).length;
}

// `systemctl restart` of the held instance: SIGHUP to the holder, which
// stops the program (SIGTERM, the orderly stop) and starts it again on the
// same socket. Returns once the new program answered.
async function restartHeld(m) {
  const before = heldStarts(m);
  process.kill(m.server.proc.pid, "SIGHUP");
  check(await waitFor(() => heldStarts(m) > before, 15000), m.name + " was not started again:\n" + readFileOr(m.logFile));
  eq((await request(m.address, PORT, "GET", "/")).status, 200, m.name + " answering after its restart");
}

// Runs one devdb_control command (a fault for the test) through FreeTDS's
// tsql, without holding up the loads that run meanwhile.
function dbControl(lb, command) {
  return new Promise((resolve, reject) => {
    const p = childProcess.spawn("setpriv", ["--pdeathsig", "KILL", "--", "tsql", "-H", FRONT, "-p", String(DB_PORT),
      "-U", "tavin", "-P", lb.db.password], { stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => p.kill("SIGKILL"), 20000);
    p.on("close", (code) => {
      clearTimeout(timer);
      if (code === 0 && !/Msg \d+/.test(out)) resolve();
      else reject(new Error("devdb_control '" + command + "' failed (" + code + "): " + out));
    });
    p.stdin.end("EXEC devdb_control '" + command + "'\ngo\nexit\n");
  });
}

async function startDevdb() {
  const password = crypto.randomBytes(12).toString("hex");
  const logFile = path.join(work, "devdb.log");
  const c = start("devdb", [path.join(BUILD, "devdb"), "--db", path.join(work, "site.db"), "--init", FIXTURE,
    "--host", FRONT, "--port", String(DB_PORT), "--login", "tavin:" + password], { logFile });
  await waitPort(c, FRONT, DB_PORT, logFile);
  return { password };
}

// ---------------------------------------------------------------- nginx

// The upstream addresses the configuration names: the instances get exactly
// these, so the file runs unchanged apart from the paths below. Pages and
// files go to one block, what waits on the database to the other; both must
// name the same instances, or a request of one kind would never reach one.
// tavin_web names each once more as a backup (which keeps the last live
// instance in service through a restart), for every instance.
function upstreamAddresses(conf) {
  const blocks = {};
  for (const b of conf.matchAll(/upstream\s+(\w+)\s*\{([^}]*)\}/g)) {
    const found = [...b[2].matchAll(/^\s*server\s+([\d.]+):(\d+)\b([^;]*);/gm)];
    for (const m of found) if (Number(m[2]) !== PORT) throw new Error("upstream port " + m[2] + " is not " + PORT);
    const backup = (m) => /\sbackup\b/.test(m[3]);
    blocks[b[1]] = { primary: found.filter((m) => !backup(m)).map((m) => m[1]), backup: found.filter(backup).map((m) => m[1]) };
  }
  eq(Object.keys(blocks), ["tavin_web", "tavin_web_db"], NGINX_CONF + ": upstream blocks");
  const { tavin_web: web, tavin_web_db: db } = blocks;
  eq(db.primary, web.primary, NGINX_CONF + ": instances of tavin_web_db, against tavin_web");
  eq(web.backup, web.primary, NGINX_CONF + ": backups in tavin_web, against its instances");
  eq(db.backup, [], NGINX_CONF + ": backups in tavin_web_db");
  return web.primary;
}

// The server name, from the configuration's server block on 443.
function serverName(conf) {
  const m = /listen\s+443\s+ssl;\s*server_name\s+([^;\s]+);/.exec(conf);
  if (!m) throw new Error(NGINX_CONF + " has no server on 443 with a server_name");
  return m[1];
}

// Paths of this machine replace the example's; each must be there exactly
// once, so the test notices when the file changes under it.
function localConf(conf, replacements) {
  for (const [from, to] of replacements) {
    const n = conf.split(from).length - 1;
    if (n !== 1) throw new Error(NGINX_CONF + ": expected \"" + from + "\" once, found it " + n + " times");
    conf = conf.replace(from, to);
  }
  return conf;
}

function makeCertificate(dir, host) {
  const crt = path.join(dir, "intranet.crt");
  const key = path.join(dir, "intranet.key");
  run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host, "-keyout", key, "-out", crt]);
  // Chromium trusts exactly this key: the base64 SHA-256 of its
  // SubjectPublicKeyInfo.
  const spki = new crypto.X509Certificate(fs.readFileSync(crt)).publicKey.export({ type: "spki", format: "der" });
  return { crt, key, spki: crypto.createHash("sha256").update(spki).digest("base64") };
}

// The file as this machine runs it: its own certificate and log paths and
// the test's time-outs; `edit` changes it further (a reload's "down").
function writeConf(lb, edit = (conf) => conf) {
  fs.writeFileSync(path.join(lb.nginxDir, "tavin-web.conf"), edit(localConf(lb.conf, [
    ["/etc/ssl/intranet.crt", lb.cert.crt],
    ["/etc/ssl/intranet.key", lb.cert.key],
    ["/var/log/nginx/tavin-web.access.log", lb.accessLog],
    ...TEST_TIMEOUTS,
  ])));
}

async function startNginx(lb) {
  const dir = lb.nginxDir;
  lb.accessLog = path.join(dir, "access.log");
  lb.errorLog = path.join(dir, "error.log");
  writeConf(lb);
  const temp = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"]
    .map((t) => "  " + t + "_temp_path " + path.join(dir, "tmp", t) + ";").join("\n");
  fs.writeFileSync(path.join(dir, "nginx.conf"), [
    "daemon off;",
    "worker_processes 1;",
    "pid " + path.join(dir, "nginx.pid") + ";",
    "error_log " + lb.errorLog + " notice;",
    "events { worker_connections 256; }",
    "http {",
    "  access_log off;",
    temp,
    "  include " + path.join(dir, "tavin-web.conf") + ";",
    "}",
    ""].join("\n"));
  lb.nginx = start("nginx", ["nginx", "-p", dir + "/", "-e", lb.errorLog, "-c", path.join(dir, "nginx.conf")],
    { logFile: lb.errorLog, pidNamespace: true });
  await waitPort(lb.nginx, "127.0.0.1", 443, lb.errorLog);
  await waitPort(lb.nginx, "127.0.0.1", 80, lb.errorLog);
}

// The processes a process started, by pid.
function childrenOf(pid) {
  return readFileOr("/proc/" + pid + "/task/" + pid + "/children").trim().split(/\s+/).filter(Boolean).map(Number);
}

// "nginx -s reload" with the file changed by `edit`: SIGHUP to nginx's
// master. That is the process unshare started here (the pid file names it
// as 1, its pid in its own namespace). Returns once the workers that ran
// before have finished what they had in flight and exited (what ps shows as
// "nginx: worker process is shutting down" until then): before that, they
// still pass on the requests of the connections they hold as the old
// configuration says. A connection on which no request has come yet (a
// browser opens some ahead) holds such a worker until the client drops it
// or nginx's client_header_timeout (60 s) ends it.
async function reloadNginx(lb, edit) {
  writeConf(lb, edit);
  const from = fs.statSync(lb.errorLog).size;
  const [master] = childrenOf(lb.nginx.proc.pid);
  check(master > 0, "nginx's master process is not running");
  const old = childrenOf(master);
  process.kill(master, "SIGHUP");
  const finished = () => {
    const text = since(lb.errorLog, from);
    if (/\[emerg\]/.test(text)) throw new Failure("nginx refused the changed configuration:\n" + text);
    const workers = childrenOf(master);
    return /reconfiguring/.test(text) && !old.some((pid) => workers.includes(pid));
  };
  check(await waitFor(finished, 65000), "nginx's old workers still run 65 s after the reload:\n" + since(lb.errorLog, from));
}

// The README's first step of an upgrade: the instance marked down on every
// line that names it, in both upstream blocks.
function markedDown(address) {
  return (conf) => {
    const line = new RegExp("^(\\s*server\\s+" + address.replace(/\./g, "\\.") + ":\\d+\\b[^;]*);", "gm");
    const lines = conf.match(line) || [];
    check(lines.length >= 2, "server lines for " + address + ": " + lines.length + ", one in each upstream block at least");
    return conf.replace(line, "$1 down;");
  };
}

// ---------------------------------------------------------------- logs

// A place in every log; the checks read what was written after it.
function mark(lb) {
  const size = (f) => {
    try {
      return fs.statSync(f).size;
    } catch (e) {
      return 0;
    }
  };
  const m = { access: size(lb.accessLog), error: size(lb.errorLog) };
  for (const inst of lb.instances) m[inst.name] = size(inst.logFile);
  return m;
}

function since(file, offset) {
  try {
    return fs.readFileSync(file).subarray(offset).toString("utf8");
  } catch (e) {
    return "";
  }
}

// The requests nginx passed on since the mark: the path, the status, and the
// instances tried in order (the last one answered).
function served(lb, m) {
  const lines = since(lb.accessLog, m.access).split("\n").filter(Boolean);
  return lines.map((line) => {
    const r = /"(\S+) (\S+) HTTP\/[\d.]+" (\d+) upstream=(.*?) upstream_status=(.*?) time=/.exec(line);
    if (!r) throw new Failure("unexpected access log line: " + line);
    const by = r[4].split(", ").map((a) => a.replace(/:\d+$/, ""));
    return { method: r[1], path: r[2], status: Number(r[3]), tried: by, by: by[by.length - 1], line };
  });
}

function instanceLog(inst, m) {
  return since(inst.logFile, m[inst.name]);
}

// ---------------------------------------------------------------- requests

// One request straight to an instance (not through nginx), on a connection
// of its own that is closed afterwards.
function request(host, port, method, target, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path: target, agent: false, timeout: 10000,
      headers: Object.assign({ Connection: "close" }, headers) }, (res) => {
      const chunks = [];
      res.on("data", (d) => chunks.push(d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8") }));
    });
    req.on("timeout", () => req.destroy(new Error("no answer from " + host + ":" + port + " in 10 s")));
    req.on("error", reject);
    req.end(body);
  });
}

async function signInDirect(inst) {
  const res = await request(inst.address, PORT, "POST", "/login", {
    headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: "USER=somchai&PASS=pass1" });
  eq([res.status, res.headers.location], [303, "/quorval/main.html"], "sign-in at " + inst.name);
  const cookie = (res.headers["set-cookie"] || []).map((c) => c.split(";")[0]).find((c) => c.startsWith("tavin-session="));
  check(cookie, "sign-in at " + inst.name + " set no tavin-session cookie");
  return cookie.slice("tavin-session=".length);
}

// The dashboard as one instance answers it for a cookie: "signed in" (200
// with the employee's name) or "signed out" (303 to the sign-in page).
async function dashboard(inst, cookieValue) {
  const res = await request(inst.address, PORT, "GET", "/quorval/main.html",
    { headers: { Cookie: "tavin-session=" + cookieValue } });
  if (res.status === 200 && res.body.includes(SOMCHAI)) return "signed in";
  if (res.status === 303 && res.headers.location === "/quorval/index.html") return "signed out";
  return res.status + " " + res.body.slice(0, 200);
}

// The same session (time stamp and values) signed again with another key.
// The value is "time|values|MAC" in URL-safe base64 with padding, the MAC an
// HMAC-SHA256 over the cookie's name, the time and the values.
function resign(cookieValue, key) {
  const raw = Buffer.from(cookieValue, "base64url");
  const first = raw.indexOf("|");
  const second = raw.indexOf("|", first + 1);
  check(first > 0 && second > first, "cookie value is not time|values|MAC");
  const signed = raw.subarray(0, second);
  const mac = crypto.createHmac("sha256", key).update("tavin-session|").update(signed).digest();
  return Buffer.concat([signed, Buffer.from("|"), mac]).toString("base64").replace(/\+/g, "-").replace(/\//g, "_");
}

// ---------------------------------------------------------------- browser

// The site's name leads to nginx on this namespace's loopback, and the test's
// own certificate is trusted by its key alone: any other certificate still
// fails.
function startChromium(chromium, host, spki) {
  return startChromiumIn(chromium, CHROMIUM, work, children,
    ["--host-resolver-rules=MAP " + host + " 127.0.0.1", "--ignore-certificate-errors-spki-list=" + spki]);
}

const BACK_OFFICE = ["/quorval/main.html", "/quorval/profile.html", "/quorval/reports.html"];

// Opens a back-office page and checks that it came signed in.
async function visitSignedIn(page, base, p) {
  const res = await page.goto(base + p);
  eq(pathOf(page), p, "page after asking for " + p);
  eq(res.status(), 200, "status of " + p);
  eq((await page.textContent(".topbar-name")).trim(), SOMCHAI, "name in the top bar of " + p);
}

// One request from the page's script: a branch lookup whose code names it,
// so that the instance log that holds "prCode <tag>" shows who answered.
let probes = 0;
async function probe(page) {
  const tag = "probe-" + ++probes;
  const status = await page.evaluate(async (t) => (await fetch("/api/branches?pr_code=" + t)).status, tag);
  eq(status, 200, "branch lookup " + tag);
  return tag;
}

function probesIn(text) {
  return [...text.matchAll(/Fetched 0 branches for prCode (probe-\d+)/g)].map((m) => m[1]);
}

// Repeats step() until done() holds, at most `times` times. Every try adds
// one lookup and every other try one file, so that pages which each cost an
// even number of requests do not keep meeting the same instance in nginx's
// round robin, whether lookups share it or not.
async function until(times, page, step, done) {
  for (let i = 0; i < times; i++) {
    await step(i);
    await probe(page);
    if (i % 2 === 1) {
      eq(await page.evaluate(async () => (await fetch("/robots.txt", { cache: "no-store" })).status), 200, "/robots.txt");
    }
    if (done()) return true;
  }
  return false;
}

// ---------------------------------------------------------------- tests

const tests = [];
function test(name, fn) {
  tests.push({ name, fn });
}

test("plain HTTP is sent on to HTTPS", async (lb) => {
  const res = await request("127.0.0.1", 80, "GET", "/quorval/main.html", { headers: { Host: lb.host } });
  eq([res.status, res.headers.location], [301, lb.base + "/quorval/main.html"], "answer on port 80");
});

test("a cookie signed by one instance is accepted by the other; one signed with another key by neither", async (lb) => {
  const [a, b] = lb.instances;
  for (const [from, to] of [[a, b], [b, a]]) {
    const cookie = await signInDirect(from);
    eq(await dashboard(to, cookie), "signed in", "cookie from " + from.name + " at " + to.name);
    eq(await dashboard(to, resign(cookie, KEY)), "signed in", "the same cookie signed again with the shared key");
    const forged = resign(cookie, crypto.randomBytes(32).toString("base64"));
    for (const inst of [a, b]) eq(await dashboard(inst, forged), "signed out", "cookie signed with another key at " + inst.name);
  }
});

test("a sign-in over HTTPS lands on the dashboard, and pages come from both instances, signed in", async (lb, page, context) => {
  const m = mark(lb);
  await page.goto(lb.base + "/");
  eq(pathOf(page), "/", "sign-in form at /");
  await page.fill("#user", "somchai");
  await page.fill("#pass", "pass1");
  await Promise.all([page.waitForNavigation(), page.click("#login-submit")]);
  eq(pathOf(page), "/quorval/main.html", "page after sign-in");
  eq((await page.textContent("main h1")).trim(), "สวัสดี คุณ" + SOMCHAI, "greeting");
  const cookie = (await context.cookies(lb.base)).find((c) => c.name === "tavin-session");
  check(cookie && cookie.secure, "the session cookie is kept over HTTPS, marked Secure");
  const signIns = lb.instances.filter((i) => instanceLog(i, m).includes("Login successful for: somchai (" + SOMCHAI + ")"));
  eq(signIns.length, 1, "instances that logged the sign-in");

  const pagesBy = () => new Set(served(lb, m).filter((r) => BACK_OFFICE.includes(r.path) && r.status === 200).map((r) => r.by));
  const probesBy = () => lb.instances.filter((i) => probesIn(instanceLog(i, m)).length > 0);
  const both = await until(10, page, (i) => visitSignedIn(page, lb.base, BACK_OFFICE[i % 3]),
    () => pagesBy().size === 2 && probesBy().length === 2);
  check(both, "signed-in pages by " + [...pagesBy()] + ", lookups by " + probesBy().map((i) => i.name) +
    "; both instances should have answered");
  for (const inst of lb.instances) log("#   " + inst.name + " (" + inst.address + ") answered lookups " + probesIn(instanceLog(inst, m)).join(" "));
});

test("nginx keeps its connections to the instances open between requests", async (lb) => {
  await sleep(300);
  for (const inst of lb.instances) {
    check(connectionsFromFront(inst).length >= 1, inst.name + " holds no idle connection from nginx");
  }
});

test("with one instance stopped the pages still come, from the other, and the user stays signed in", async (lb, page) => {
  const [a, b] = lb.instances;
  await stop(a.server);
  const m = mark(lb);
  for (let i = 0; i < 4; i++) {
    await visitSignedIn(page, lb.base, BACK_OFFICE[i % 3]);
    await probe(page);
  }
  const rows = served(lb, m);
  const wrong = rows.filter((r) => r.by !== b.address || r.status >= 400);
  eq(wrong.map((r) => r.line), [], "requests not answered by " + b.name + " while " + a.name + " was stopped");
  check(rows.some((r) => r.tried.join(" ") === a.address + " " + b.address),
    "no request was tried at the stopped instance and passed on (the passive check)");
  eq(probesIn(instanceLog(a, m)), [], "lookups at the stopped instance");
});

test("started again, the instance takes traffic again and accepts the session", async (lb, page) => {
  const [a] = lb.instances;
  await startInstance(a, lb.db);
  const m = mark(lb);
  const t0 = Date.now();
  const back = () => probesIn(instanceLog(a, m)).length > 0 &&
    served(lb, m).some((r) => BACK_OFFICE.includes(r.path) && r.status === 200 && r.by === a.address);
  // nginx leaves a failed instance out for fail_timeout (10 s) first.
  let ok = false;
  while (!ok && Date.now() - t0 < 25000) {
    ok = await until(4, page, (i) => visitSignedIn(page, lb.base, BACK_OFFICE[i % 3]), back);
    if (!ok) await sleep(1000);
  }
  check(ok, a.name + " got no signed-in page and no lookup within 25 s of its start");
  log("#   " + a.name + " answered again " + ((Date.now() - t0) / 1000).toFixed(1) + " s after its start");
});

test("after sign-out no instance accepts the browser's next back-office request", async (lb, page, context) => {
  await page.goto(lb.base + "/quorval/main.html");
  await Promise.all([page.waitForNavigation(), page.click(".topbar-user a[href='/logout']")]);
  eq(pathOf(page), "/quorval/index.html", "page after sign-out");
  check(!(await context.cookies(lb.base)).some((c) => c.name === "tavin-session"), "session cookie removed");
  const m = mark(lb);
  const refusedBy = () => lb.instances.filter((i) => instanceLog(i, m).includes("Unauthorized access attempt to: /quorval/main.html"));
  const both = await until(10, page, async () => {
    await page.goto(lb.base + "/quorval/main.html");
    eq(pathOf(page), "/quorval/index.html", "page after asking for the dashboard signed out");
  }, () => refusedBy().length === 2);
  check(both, "only " + refusedBy().map((i) => i.name) + " refused the dashboard; both instances should have been asked:\n" +
    served(lb, m).map((r) => r.path + " " + r.status + " " + r.tried.join(",")).join("\n"));
  const dash = served(lb, m).filter((r) => r.path === "/quorval/main.html");
  eq([...new Set(dash.map((r) => r.status))], [303], "statuses of the dashboard requests after sign-out");
});

// What needs no database, with what each must answer: the files, the
// sign-in page and the public pages.
const NO_DATABASE = [
  { kind: "file", path: "/assets/css/site.css", status: 200 },
  { kind: "file", path: "/images/logo.svg", status: 200 },
  { kind: "sign-in page", path: "/", status: 200, has: "login-submit" },
  { kind: "page", path: "/quorval.html", status: 200 },
  { kind: "page", path: "/quorval/index.html", status: 200, has: "login-submit" },
];
const FORM = { "Content-Type": "application/x-www-form-urlencoded" };
const SIGN_IN = { kind: "sign-in", method: "POST", path: "/login", headers: FORM, body: "USER=somchai&PASS=pass1",
  status: 303, location: "/quorval/main.html" };

// Chromium going through `paths` again and again, with its cache off so
// that every file comes through nginx, until stop(); every answer is
// counted, and every failed request or error status kept. Each page is left
// only when all its requests are done (the favicon comes last), so that
// none is cancelled by the next. It browses in a context of its own, whose
// connections close with it: a connection Chromium opened ahead for a next
// page and never used would hold an nginx worker that is shutting down.
async function startBrowsing(browser, base, paths) {
  const context = await browser.newContext();
  const tab = await context.newPage();
  await (await context.newCDPSession(tab)).send("Network.setCacheDisabled", { cacheDisabled: true });
  const tally = { requests: 0, failures: [] };
  tab.on("response", (r) => {
    tally.requests++;
    if (r.status() >= 400) tally.failures.push(r.status() + " " + r.url());
  });
  tab.on("requestfailed", (r) => tally.failures.push(r.url() + ": " + r.failure().errorText));
  let running = true;
  const loop = (async () => {
    for (let i = 0; running; i++) {
      await tab.goto(base + paths[i % paths.length], { waitUntil: "networkidle" })
        .catch((e) => tally.failures.push(String(e.message).split("\n")[0]));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      await context.close();
      return tally;
    },
  };
}

// devdb silent for FREEZE_MS while a user asks for what waits on it: four
// branch lookups, a sign-in and the branches page. Returns once devdb has
// answered the queries it held.
async function freezeDatabase(lb, m) {
  await dbControl(lb, "delay " + FREEZE_MS);
  const frozenAt = Date.now();
  const held = [1, 2, 3, 4].map((i) => ({ path: "/api/branches?pr_code=frozen-" + i }))
    .concat([{ method: "POST", path: "/login", headers: FORM, body: "USER=frozen&PASS=pass1" }, { path: "/branches.html" }]);
  const answers = await Promise.all(held.map((h) => viaNginx(lb.front, h.method || "GET", h.path, h)));
  await sleep(frozenAt + FREEZE_MS - Date.now());
  await dbControl(lb, "delay 0");
  const frozenFor = Date.now() - frozenAt;
  const lookedUp = () => lb.instances.flatMap((i) => [...instanceLog(i, m).matchAll(/for prCode frozen-\d/g)]);
  check(await waitFor(() => lookedUp().length === 4, 10000), "devdb answered " + lookedUp().length + " of the 4 held lookups");
  return { held, answers, frozenFor };
}

test("a database silent past the read time-out: what waits on it gets 504, sent once; files and pages answer throughout", async (lb) => {
  const m = mark(lb);
  const probe = startLoad(lb.front, NO_DATABASE, 2);
  let browsing = null;
  let frozen;
  const after = [
    { kind: "lookup", path: "/api/branches?pr_code=10", status: 200 },
    { kind: "branches page", path: "/branches.html", status: 200 },
    SIGN_IN,
  ];
  const afterWrong = [];
  let probed, browsed;
  try {
    browsing = await startBrowsing(lb.chrome.browser, lb.base, ["/", "/quorval/index.html"]);
    frozen = await freezeDatabase(lb, m);
    // What waits on the database answers again as soon as it does.
    for (const item of after) afterWrong.push(wrongAnswer(item, await viaNginx(lb.front, item.method || "GET", item.path, item)));
  } finally {
    await dbControl(lb, "delay 0").catch(() => {}); // after a check failed half-way
    probed = await probe.stop();
    browsed = browsing ? await browsing.stop() : { requests: 0, failures: [] };
  }
  const { held, answers, frozenFor } = frozen;
  log("#   database silent " + (frozenFor / 1000).toFixed(1) + " s, read time-out " + READ_TIMEOUT_S + " s: " +
    held.length + " requests waiting on it answered " + answers.map((a) => a.status || a.error).join(" ") + " after " +
    answers.map((a) => (a.ms / 1000).toFixed(1)).join(" ") + " s");
  log("#   during the freeze: " + describeTally(probed) + " from the probe and " + browsed.requests +
    " from Chromium, failures: " + (probed.failures.length + browsed.failures.length));

  eq(whatFailed(probed.failures).concat(browsed.failures), [], "failed requests for files, the sign-in page and public pages");
  const errorLog = since(lb.errorLog, m.error).split("\n");
  eq(errorLog.filter((l) => /temporarily disabled|no live upstreams/.test(l)), [], "instances nginx left out");
  // The line the README tells operators to look for.
  eq(errorLog.filter((l) => l.includes("upstream timed out (110: Connection timed out) while reading response header from upstream")).length,
    held.length, "read time-outs in nginx's error log");
  eq(answers.map((a) => a.status || a.error), held.map(() => 504), "answers while the database was silent");
  const rows = served(lb, m);
  eq(rows.filter((r) => r.status === 504 && r.tried.length !== 1).map((r) => r.line), [], "504s passed on to a second instance");
  const attempts = lb.instances.map((i) => (instanceLog(i, m).match(/Login attempt for user: frozen\b/g) || []).length);
  eq(attempts.reduce((a, b) => a + b), 1, "times the sign-in sent while the database was silent reached an instance");
  eq(afterWrong, after.map(() => ""), "what is wrong with a lookup, the branches page and a sign-in after devdb answered again");
  eq(rows.filter((r) => r.status >= 400 && r.status !== 504).map((r) => r.line), [], "other failed requests in nginx's log");
});

// The README's steps for one instance, with the program at `binary`.
// Gives how long the drain took.
async function upgrade(lb, inst, binary) {
  const began = Date.now();
  await reloadNginx(lb, markedDown(inst.address));
  check(await waitFor(() => connectionsFromFront(inst).length === 0, 5000), inst.name + " still has connections from nginx");
  const drained = Date.now() - began;
  await stop(inst.server);
  await startInstance(inst, lb.db, binary);
  eq((await request(inst.address, PORT, "GET", "/")).status, 200, inst.name + " answering after its upgrade");
  await reloadNginx(lb);
  return drained;
}

// A visitor's requests of every kind: files, public pages, sign-ins, a
// signed-in page and lookups.
async function everyKind(lb) {
  const signedIn = await viaNginx(lb.front, "POST", "/login", SIGN_IN);
  const cookie = ((signedIn.headers || {})["set-cookie"] || []).map((c) => c.split(";")[0]).find((c) => c.startsWith("tavin-session="));
  check(cookie, "the sign-in through nginx set no cookie");
  return [
    ...NO_DATABASE,
    SIGN_IN,
    { kind: "page", path: "/quorval/main.html", headers: { Cookie: cookie }, status: 200, has: SOMCHAI },
    { kind: "lookup", path: "/api/branches?pr_code=10", status: 200 },
  ];
}

test("a rolling upgrade by the README's steps loses none of a load of pages, files, sign-ins and lookups", async (lb) => {
  const mix = await everyKind(lb);
  // The new version: another file, so that what runs afterwards can be told.
  const next = path.join(work, "tavin-web-next");
  fs.copyFileSync(path.join(BUILD, "tavin-web"), next);
  fs.chmodSync(next, 0o755);

  const m = mark(lb);
  const began = Date.now();
  const load = startLoad(lb.front, mix, 4);
  let tally;
  const drains = [];
  try {
    for (const inst of lb.instances) drains.push(inst.name + " " + ((await upgrade(lb, inst, next)) / 1000).toFixed(1) + " s");
    const answeredBy = () => new Set(served(lb, m).slice(-50).map((r) => r.by));
    check(await waitFor(() => answeredBy().size === lb.instances.length, 10000), "after the upgrade only " +
      [...answeredBy()] + " answered");
  } finally {
    tally = await load.stop();
  }
  log("#   during the rolling upgrade (" + ((Date.now() - began) / 1000).toFixed(1) + " s; drained " + drains.join(", ") +
    "): " + describeTally(tally) + ", failures: " + tally.failures.length);
  eq(whatFailed(tally.failures), [], "failed requests");
  eq(served(lb, m).filter((r) => r.status >= 400).map((r) => r.line), [], "failed requests in nginx's log");
  for (const inst of lb.instances) eq(fs.readlinkSync("/proc/" + inst.server.proc.pid + "/exe"), next, inst.name + "'s program");
});

function secs(ms) {
  return (ms / 1000).toFixed(2) + " s";
}

// Waits until the instance at `address` takes connections, trying every
// 10 ms; gives the time it was seen to.
async function listening(address) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (await portOpen(address, PORT)) return Date.now();
    await sleep(10);
  }
  throw new Failure(address + ":" + PORT + " took no connection within 20 s");
}

// How long the load goes on after a restart: long enough to see requests
// the proxy still fails after the instance is back (the old configuration
// failed every one for fail_timeout, 10 s).
const AFTER_RESTART_MS = 3000;

// The last live instance restarted, the other marked down (the README's
// step while that one is upgraded, or out for any other reason). With no
// socket held, as on Windows or for a program started by hand, the instance
// refuses connections from the moment its stop begins until the new
// program listens: only requests in flight in that time may fail. Once it
// listens, nginx sends it requests again at once.
test("the last live instance restarted with no socket held: requests fail only until it listens again", async (lb) => {
  const [a, b] = lb.instances;
  const mix = await everyKind(lb);
  await reloadNginx(lb, markedDown(a.address));
  let tally, stopAt, upAt;
  const load = startLoad(lb.front, mix, 4);
  try {
    await sleep(1000);
    stopAt = Date.now();
    await stop(b.server);
    const up = listening(b.address);
    await startInstance(b, lb.db);
    upAt = await up;
    await sleep(AFTER_RESTART_MS);
  } finally {
    tally = await load.stop();
    await reloadNginx(lb);
  }
  const late = tally.failures.filter((f) => f.began > upAt);
  log("#   " + b.name + " restarted, " + a.name + " marked down, nothing listening for " + secs(upAt - stopAt) + ": " +
    describeTally(tally) + ", failures: " + tally.failures.length + " (" + late.length + " after it listened again)");
  // A request that began a moment before the stop may still reach nginx's
  // connect after it: what was in flight then counts as in the window.
  eq(whatFailed(tally.failures.filter((f) => f.ended < stopAt), stopAt), [], "requests failed before the stop began");
  eq(whatFailed(late, stopAt), [], "requests failed after " + b.name + " listened again, " + secs(upAt - stopAt) +
    " after its stop began (times from then)");
});

// The same with port 9902 held as tavin-web.socket holds it: the program
// stops in order (what it has in flight answered) and the next one takes
// the connections that waited in the socket's queue meanwhile, so nginx
// never finds the instance refusing. What may still fail is a request that
// nginx sends on one of its kept-alive connections in the instant the
// stopping program closes it (no request had come on it): nginx tries a
// GET again, at most once per line that names the instance, and a sign-in
// not at all. Such a failure is counted and shown, not hidden.
test("the last live instance restarted three times on a socket held as systemd holds it: no connection refused", async (lb) => {
  const [a, b] = lb.instances;
  await stop(b.server);
  await startHeld(b, lb.db);
  const mix = await everyKind(lb);
  await reloadNginx(lb, markedDown(a.address));
  let tally;
  const restarts = [];
  const m = mark(lb);
  const began = Date.now();
  const load = startLoad(lb.front, mix, 4);
  try {
    for (let i = 0; i < 3; i++) {
      await sleep(1000);
      const t = Date.now();
      await restartHeld(b);
      restarts.push(secs(Date.now() - t));
    }
    await sleep(1000);
  } finally {
    tally = await load.stop();
    await reloadNginx(lb);
  }
  const errors = since(lb.errorLog, m.error);
  // nginx's requests (its "*1811") that met a kept-alive connection closed
  // under them.
  const closedUnder = new Set([...errors.matchAll(/ \*(\d+) (?:upstream prematurely closed connection|\S+ failed \((?:104|32): )/g)]
    .map((x) => x[1]));
  log("#   " + b.name + " restarted on its held socket, " + a.name + " marked down, each restart " + restarts.join(", ") +
    ": " + describeTally(tally) + ", failures: " + tally.failures.length + " (requests nginx sent on a kept-alive " +
    "connection as the stopping program closed it: " + closedUnder.size + ")");
  eq(errors.split("\n").filter((l) => /connect\(\) failed|timed out/.test(l)), [], "connections nginx could not make");
  const unexplained = tally.failures.filter((f) => !/: status 502 /.test(f.what));
  eq(whatFailed(unexplained, began), [], "failed requests other than 502 (times from the load's start)");
  check(tally.failures.length <= closedUnder.size, whatFailed(tally.failures, began).join("\n") + "\nfailed, but nginx " +
    "met a kept-alive connection closed under " + closedUnder.size + " requests only:\n" + errors);
});

// ---------------------------------------------------------------- main

// The network first: Chromium drops what it is loading when the machine's
// network changes, so no link may come or go once it runs.
async function makeNetwork(lb) {
  const addresses = upstreamAddresses(lb.conf);
  check(addresses.length >= 2, NGINX_CONF + " names " + addresses.length + " instances; the test needs two or more");
  for (const [i, address] of addresses.entries()) {
    lb.instances.push(await makeMachine(String.fromCharCode(97 + i), address));
  }
}

async function startServers(lb) {
  lb.db = await startDevdb();
  for (const inst of lb.instances) await startInstance(inst, lb.db);
  await startNginx(lb);
}

async function main() {
  let playwright;
  try {
    playwright = createRequire(path.join(DEPS, "package.json"))("playwright-core");
  } catch (e) {
    log("# playwright-core is not installed in " + DEPS + ": " + e.message);
    return 1;
  }
  for (const bin of ["tavin-web", "devdb"]) {
    if (!fs.existsSync(path.join(BUILD, bin))) {
      log("# " + path.join(BUILD, bin) + " is missing: build it first");
      return 1;
    }
  }

  const began = Date.now();
  const conf = fs.readFileSync(NGINX_CONF, "utf8");
  const host = serverName(conf);
  const nginxDir = path.join(work, "nginx");
  fs.mkdirSync(path.join(nginxDir, "tmp"), { recursive: true });
  // nginx's workers run as an unprivileged user and must reach their
  // temporary folders; the key stays readable by root alone.
  fs.chmodSync(work, 0o755);
  fs.chmodSync(nginxDir, 0o755);
  const cert = makeCertificate(nginxDir, host);
  const lb = { conf, host, base: "https://" + host, nginxDir, cert, instances: [],
    front: { host, ca: fs.readFileSync(cert.crt) } };
  await makeNetwork(lb);
  try {
    lb.chrome = await startChromium(playwright.chromium, host, lb.cert.spki);
  } catch (e) {
    log("# SKIP: Chromium (" + CHROMIUM + ") cannot start here: " + String(e.message || e).split("\n").slice(0, 8).join("\n# "));
    for (const c of children) await stop(c);
    fs.rmSync(work, { recursive: true, force: true });
    return SKIP;
  }

  let failed = 0;
  try {
    await startServers(lb);
    log("# " + lb.base + " -> nginx on 127.0.0.1:443 -> " + lb.instances.map((i) => i.address + ":" + PORT).join(", ") +
      "; devdb on " + FRONT + ":" + DB_PORT + "; " + lb.chrome.browser.version());
    const context = await lb.chrome.browser.newContext({ locale: "th-TH" });
    context.setDefaultTimeout(15000);
    context.setDefaultNavigationTimeout(20000);
    const page = await context.newPage();
    let n = 0;
    for (const t of tests) {
      n++;
      try {
        await t.fn(lb, page, context);
        log("ok " + n + " - " + t.name);
      } catch (e) {
        failed++;
        log("not ok " + n + " - " + t.name);
        log("# " + String(e instanceof Failure ? e.message : e.stack || e).replace(/\n/g, "\n# "));
      }
    }
    log("1.." + n);
  } catch (e) {
    failed++;
    log("# setup failed: " + String(e.message || e));
  } finally {
    await lb.chrome.browser.close().catch(() => {});
    await lb.chrome.server.close().catch(() => {});
    for (const c of children.slice().reverse()) await stop(c);
    if (failed) {
      const files = [path.join(nginxDir, "error.log"), path.join(nginxDir, "access.log"), path.join(work, "devdb.log"),
        ...lb.instances.map((i) => i.logFile)];
      for (const f of files) {
        const text = readFileOr(f);
        if (text) log("# ---- " + path.relative(work, f) + " (last lines)\n" + text.split("\n").slice(-30).join("\n"));
      }
    }
    fs.rmSync(work, { recursive: true, force: true });
    log("# ran " + ((Date.now() - began) / 1000).toFixed(1) + " s");
  }
  return failed ? 1 : 0;
}

// Ended from outside (Ctrl-C, ctest's time-out) or out of time: every process
// started here is killed by pid, and the namespaces go with them.
function abort(why) {
  log("# " + why);
  children.forEach(killNow);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(1);
}
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => abort("stopped by " + sig));
setTimeout(() => abort("out of time: the test takes at most " + TIME_LIMIT_MS / 1000 + " s"), TIME_LIMIT_MS).unref();

main().then(
  (code) => process.exit(code),
  (e) => {
    log("# " + (e.stack || e));
    children.forEach(killNow);
    fs.rmSync(work, { recursive: true, force: true });
    process.exit(1);
  });
