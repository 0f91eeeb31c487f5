// Requests through nginx over HTTPS, the way a browser sends them, and a
// steady load of them that counts every answer that was not the expected one.
//
// Each request opens a TLS connection of its own and closes it afterwards:
// an idle kept-alive connection that nginx closes while it reloads would
// otherwise fail the next request sent on it, where a browser sends that
// request again by itself.
"use strict";

const https = require("https");

const ANSWER_WAIT_MS = 30000;

// One request to nginx on 127.0.0.1:443 for `host`, trusting `ca` alone.
// Never rejects: a request that got no answer resolves with `error`.
function viaNginx(front, method, target, { headers = {}, body } = {}) {
  const began = Date.now();
  return new Promise((resolve) => {
    const req = https.request({
      host: "127.0.0.1", port: 443, servername: front.host, ca: front.ca, method, path: target, agent: false,
      headers: Object.assign({ Host: front.host, Connection: "close" }, headers),
    }, (res) => {
      const chunks = [];
      res.on("data", (d) => chunks.push(d));
      res.on("end", () => resolve({
        status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString("utf8"), ms: Date.now() - began,
      }));
      res.on("error", (e) => resolve({ error: e.message, ms: Date.now() - began }));
    });
    req.setTimeout(ANSWER_WAIT_MS, () => req.destroy(new Error("no answer in " + ANSWER_WAIT_MS / 1000 + " s")));
    req.on("error", (e) => resolve({ error: e.message, ms: Date.now() - began }));
    req.end(body);
  });
}

// What is wrong with an answer, or "" when it is what `item` expects:
// item.status, and item.has (a text the body holds) or item.location.
function wrongAnswer(item, res) {
  if (res.error) return "no answer: " + res.error;
  if (res.status !== item.status) return "status " + res.status + " " + res.body.slice(0, 120).replace(/\s+/g, " ");
  if (item.has && !res.body.includes(item.has)) return "the body lacks " + JSON.stringify(item.has);
  if (item.location && res.headers.location !== item.location) return "sent on to " + res.headers.location;
  return "";
}

// `workers` loops, each sending the items of `mix` in turn (starting at a
// different one) until stop() is called. stop() waits for the requests in
// flight and gives { requests, byKind, failures, longestMs }: each failure
// is { what, began, ended } (times as Date.now()), longestMs the longest
// any request waited for its answer.
function startLoad(front, mix, workers) {
  const tally = { requests: 0, byKind: {}, failures: [], longestMs: 0 };
  let running = true;
  const loops = [];
  for (let w = 0; w < workers; w++) {
    loops.push((async () => {
      for (let i = w; running; i++) {
        const item = mix[i % mix.length];
        const began = Date.now();
        const res = await viaNginx(front, item.method || "GET", item.path, item);
        tally.requests++;
        tally.byKind[item.kind] = (tally.byKind[item.kind] || 0) + 1;
        tally.longestMs = Math.max(tally.longestMs, res.ms);
        const why = wrongAnswer(item, res);
        if (why) tally.failures.push({ what: (item.method || "GET") + " " + item.path + ": " + why, began, ended: began + res.ms });
      }
    })());
  }
  return {
    async stop() {
      running = false;
      await Promise.all(loops);
      return tally;
    },
  };
}

// "412 requests (file 200, page 212), longest wait 0.03 s".
function describeTally(tally) {
  const kinds = Object.entries(tally.byKind).map(([k, n]) => k + " " + n).join(", ");
  return tally.requests + " requests (" + kinds + "), longest wait " + (tally.longestMs / 1000).toFixed(2) + " s";
}

// What failed, one line each, with when it began relative to `zero` when
// given ("+1.234 s GET /: status 502 ...").
function whatFailed(failures, zero) {
  if (zero === undefined) return failures.map((f) => f.what);
  return failures.map((f) => ((f.began - zero) / 1000).toFixed(3) + " s " + f.what);
}

module.exports = { viaNginx, wrongAnswer, startLoad, describeTally, whatFailed };
