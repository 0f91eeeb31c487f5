// The intranet site as a Node team would write it: express for routing and
// static files, nunjucks for the page, tedious for SQL Server, a signed
// cookie for the session. Measured against tavin-web by bench/peers.sh.
//   PORT SITE TEMPLATES DB_HOST DB_PORT DB_USER DB_PASS SESSION_KEY (environment)
'use strict';
const crypto = require('crypto');
const express = require('express');
const nunjucks = require('nunjucks');
const { Connection, Request, TYPES } = require('tedious');

const env = process.env;
const app = express();
nunjucks.configure(env.TEMPLATES, { autoescape: true, express: app });

// A small pool of tedious connections: at most four kept idle.
const idle = [];
function connect() {
  return new Promise((resolve, reject) => {
    const c = new Connection({
      server: env.DB_HOST,
      authentication: { type: 'default', options: { userName: env.DB_USER, password: env.DB_PASS } },
      options: { port: Number(env.DB_PORT), database: 'CONFIG', encrypt: false, trustServerCertificate: true },
    });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.on('error', () => {});
    c.connect();
  });
}
async function query(sql, params) {
  const c = idle.pop() || (await connect());
  try {
    return await new Promise((resolve, reject) => {
      const rows = [];
      const r = new Request(sql, (err) => (err ? reject(err) : resolve(rows)));
      params.forEach((v, i) => r.addParameter('p' + (i + 1), TYPES.NVarChar, v));
      r.on('row', (cols) => rows.push(cols.map((col) => col.value)));
      c.execSql(r);
    });
  } finally {
    if (idle.length < 4) idle.push(c); else c.close();
  }
}

const sign = (v) => crypto.createHmac('sha256', env.SESSION_KEY).update(v).digest('base64url');
function readSession(req) {
  const m = /(?:^|;\s*)tavin-session=([^;]+)/.exec(req.headers.cookie || '');
  if (!m) return null;
  const [v, mac] = m[1].split('.');
  if (!v || !mac || sign(v) !== mac) return null;
  try { return JSON.parse(Buffer.from(v, 'base64url').toString()); } catch { return null; }
}

const thaiMonths = ['มกราคม', 'กุมภาพันธ์', 'มีนาคม', 'เมษายน', 'พฤษภาคม', 'มิถุนายน', 'กรกฎาคม',
  'สิงหาคม', 'กันยายน', 'ตุลาคม', 'พฤศจิกายน', 'ธันวาคม'];

app.use('/assets', express.static(env.SITE + '/assets'));
app.use('/images', express.static(env.SITE + '/images'));

app.get('/api/branches', async (req, res) => {
  const prCode = req.query.pr_code;
  if (!prCode) return res.status(400).type('text/plain').send('pr_code is required');
  try {
    const rows = await query('SELECT PR_CODE, BR_NAME, ADDRESS, MOBILE, gps_n, gps_e FROM TAVINDB.dbo.BRANCH ' +
      'WHERE PR_CODE = @p1 AND MOBILE IS NOT NULL AND gps_n IS NOT NULL AND gps_e IS NOT NULL AND ADDRESS IS NOT NULL',
    [String(prCode)]);
    const list = rows.filter((r) => r.every((v) => v !== null)).map((r) => ({
      PR_CODE: r[0], BR_NAME: r[1], ADDRESS: r[2], MOBILE: r[3], GPS_N: String(r[4]), GPS_E: String(r[5]) }));
    console.log(`Fetched ${list.length} branches for prCode ${prCode}`);
    const json = list.length ? JSON.stringify(list) : 'null';
    console.log(`Sending JSON: ${json}`);
    res.type('application/json').send(json);
  } catch (err) {
    console.log(`Error fetching branches for prCode ${prCode}: ${err.message}`);
    res.status(500).type('text/plain').send(err.message);
  }
});

app.all('/login', express.urlencoded({ extended: false, limit: '10mb' }), async (req, res) => {
  if (req.method !== 'POST') return res.redirect(303, '/quorval/index.html');
  const user = (req.body && req.body.USER) || req.query.USER || '';
  const pass = (req.body && req.body.PASS) || req.query.PASS || '';
  console.log(`Login attempt for user: ${user}`);
  try {
    const rows = await query('SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK ' +
      "FROM TAVINDB.dbo.EMPLOYEE WHERE EM_STATUS = 'NM' AND (US_NAME = @p1 OR BARCODE = @p2) AND US_PASSWD = @p3",
    [user, user, pass]);
    if (!rows.length) {
      console.log(`Login failed for user: ${user} (Invalid credentials)`);
      return res.redirect(303, '/quorval/index.html?error=invalid');
    }
    const e = rows[0];
    if (e.some((v) => v === null)) throw new Error('NULL column');
    console.log(`Login successful for: ${e[1]} (${e[5]} ${e[6]})`);
    const v = Buffer.from(JSON.stringify({ full_name: `${e[5]} ${e[6]}`, user_id: String(e[0]), user_name: e[1] }))
      .toString('base64url');
    res.cookie('tavin-session', `${v}.${sign(v)}`, { path: '/', maxAge: 30 * 86400 * 1000, httpOnly: true, secure: true, sameSite: 'none' });
    res.redirect(303, '/quorval/main.html');
  } catch (err) {
    console.log(`Database error during login: ${err.message}`);
    res.status(500).type('text/plain').send('Database error');
  }
});

app.get('/quorval/main.html', (req, res) => {
  const s = readSession(req);
  if (!s) return res.redirect(303, '/quorval/index.html');
  const d = new Date();
  res.render('main.html', {
    User: { UserID: s.user_id, UserName: s.user_name, FullName: s.full_name },
    CurrentDate: `${d.getDate()} ${thaiMonths[d.getMonth()]} ${d.getFullYear() + 543}`,
    CurrentYear: d.getFullYear() + 543, CurrentPage: 'main',
  });
});

app.listen(Number(env.PORT), '127.0.0.1');
