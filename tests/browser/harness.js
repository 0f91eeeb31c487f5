// What every test that drives Chromium shares: stopping the processes it
// started (by pid only), waiting for a port, starting Chromium, and the
// checks that fail a test with a message.
"use strict";

const fs = require("fs");
const net = require("net");
const path = require("path");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readFileOr(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch (e) {
    return "";
  }
}

// ---------------------------------------------------------------- processes
//
// A started process is kept as { name, proc, group, stopSignal }: group when
// it leads a process group of its own (Chromium and its helpers), stopSignal
// when SIGTERM would not end it.

function alive(proc) {
  return proc.exitCode === null && proc.signalCode === null;
}

function waitExit(proc, ms) {
  if (!alive(proc)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    proc.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

async function stop(c) {
  const proc = c && c.proc;
  if (!proc || !alive(proc)) return;
  try {
    process.kill(proc.pid, c.stopSignal || "SIGTERM");
  } catch (e) {
    return;
  }
  if (!(await waitExit(proc, 5000))) {
    try {
      process.kill(proc.pid, "SIGKILL");
    } catch (e) {
      /* already gone */
    }
    await waitExit(proc, 5000);
  }
}

// Chromium runs in a process group of its own (pgid = its pid): killing the
// group takes its helper processes (zygote, renderers) along.
function killNow(c) {
  if (!c.proc || !alive(c.proc)) return;
  for (const target of c.group ? [-c.proc.pid, c.proc.pid] : [c.proc.pid]) {
    try {
      process.kill(target, "SIGKILL");
    } catch (e) {
      /* already gone */
    }
  }
}

function portOpen(host, port) {
  return new Promise((resolve) => {
    const s = net.connect({ host, port }, () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
    s.setTimeout(500, () => {
      s.destroy();
      resolve(false);
    });
  });
}

// Chromium from `executable`, with HOME and its other state in a fresh
// folder under `work`. launchServer (not launch) so that the browser's
// process id is known and the process can be stopped by it whatever happens.
// Playwright gives each launch a fresh temporary profile of its own and
// refuses --user-data-dir in args. The process goes into `children` as soon
// as it runs. Gives { server, browser }.
async function startChromium(chromium, executable, work, children, extraArgs = []) {
  const home = fs.mkdtempSync(path.join(work, "home-"));
  const server = await chromium.launchServer({
    executablePath: executable,
    headless: true,
    chromiumSandbox: false,
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    timeout: 60000,
    env: Object.assign({}, process.env, {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_CACHE_HOME: path.join(home, "cache"),
    }),
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", ...extraArgs],
  });
  children.push({ name: "chromium", proc: server.process(), group: true });
  const browser = await chromium.connect(server.wsEndpoint(), { timeout: 30000 });
  return { server, browser };
}

// ---------------------------------------------------------------- checks

class Failure extends Error {}

function check(cond, message) {
  if (!cond) throw new Failure(message);
}

function eq(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Failure(what + ": expected " + e + ", got " + a);
}

function pathOf(page) {
  const u = new URL(page.url());
  return u.pathname + u.search;
}

module.exports = {
  sleep, readFileOr, alive, waitExit, stop, killNow, portOpen, startChromium, Failure, check, eq, pathOf,
};
