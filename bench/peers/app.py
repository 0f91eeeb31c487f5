"""The intranet site as a Flask team would write it: Flask routes and static
files, Jinja2 for the page, python3-tds (pytds) for SQL Server, Flask's signed
session cookie; served by gunicorn. Measured against tavin-web by
bench/peers.sh. Settings: SITE TEMPLATES DB_HOST DB_PORT DB_USER DB_PASS
SESSION_KEY (environment)."""
import datetime
import json
import os
import threading

import pytds
from flask import Flask, redirect, render_template, request, send_from_directory, session

env = os.environ
app = Flask(__name__, template_folder=env["TEMPLATES"], static_folder=None)
app.secret_key = env["SESSION_KEY"]
app.config.update(SESSION_COOKIE_NAME="tavin-session", SESSION_COOKIE_SECURE=True, SESSION_COOKIE_SAMESITE="None")

# A small pool of connections: at most four kept idle.
_idle, _lock = [], threading.Lock()


def query(sql, params):
    with _lock:
        conn = _idle.pop() if _idle else None
    if conn is None:
        conn = pytds.connect(server=env["DB_HOST"], port=int(env["DB_PORT"]), user=env["DB_USER"],
                             password=env["DB_PASS"], database="CONFIG", autocommit=True)
    try:
        with conn.cursor() as cur:
            cur.execute(sql, params)
            return cur.fetchall()
    finally:
        with _lock:
            if len(_idle) < 4:
                _idle.append(conn)
            else:
                conn.close()


THAI_MONTHS = ["มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน", "กรกฎาคม",
               "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม"]


@app.route("/assets/<path:name>")
def assets(name):
    return send_from_directory(os.path.join(env["SITE"], "assets"), name)


@app.route("/api/branches")
def branches():
    pr_code = request.args.get("pr_code", "")
    if not pr_code:
        return "pr_code is required", 400, {"Content-Type": "text/plain"}
    try:
        rows = query("SELECT PR_CODE, BR_NAME, ADDRESS, MOBILE, gps_n, gps_e FROM TAVINDB.dbo.BRANCH "
                     "WHERE PR_CODE = %s AND MOBILE IS NOT NULL AND gps_n IS NOT NULL AND gps_e IS NOT NULL "
                     "AND ADDRESS IS NOT NULL", (pr_code,))
    except Exception as e:
        app.logger.warning("Error fetching branches for prCode %s: %s", pr_code, e)
        return str(e), 500, {"Content-Type": "text/plain"}
    out = [dict(PR_CODE=r[0], BR_NAME=r[1], ADDRESS=r[2], MOBILE=r[3], GPS_N=str(r[4]), GPS_E=str(r[5]))
           for r in rows if None not in r]
    app.logger.warning("Fetched %d branches for prCode %s", len(out), pr_code)
    body = json.dumps(out, ensure_ascii=False, separators=(",", ":")) if out else "null"
    app.logger.warning("Sending JSON: %s", body)
    return body, 200, {"Content-Type": "application/json"}


@app.route("/login", methods=["GET", "POST", "PUT", "DELETE", "PATCH"])
def login():
    if request.method != "POST":
        return redirect("/quorval/index.html", 303)
    user, password = request.values.get("USER", ""), request.values.get("PASS", "")
    app.logger.warning("Login attempt for user: %s", user)
    try:
        rows = query("SELECT EMP_ID, US_NAME, BARCODE, US_PASSWD, TNAME, FNAME, LNAME, NICK "
                     "FROM TAVINDB.dbo.EMPLOYEE WHERE EM_STATUS = 'NM' AND (US_NAME = %s OR BARCODE = %s) "
                     "AND US_PASSWD = %s", (user, user, password))
        if rows and None in rows[0]:
            raise ValueError("NULL column")
    except Exception as e:
        app.logger.warning("Database error during login: %s", e)
        return "Database error", 500, {"Content-Type": "text/plain"}
    if not rows:
        app.logger.warning("Login failed for user: %s (Invalid credentials)", user)
        return redirect("/quorval/index.html?error=invalid", 303)
    e = rows[0]
    app.logger.warning("Login successful for: %s (%s %s)", e[1], e[5], e[6])
    session.permanent = True
    session.update(user_id=str(e[0]), user_name=e[1], full_name=f"{e[5]} {e[6]}")
    return redirect("/quorval/main.html", 303)


@app.route("/quorval/main.html")
def main_page():
    if "user_id" not in session:
        return redirect("/quorval/index.html", 303)
    d = datetime.date.today()
    return render_template("main.html", User=dict(UserID=session["user_id"], UserName=session["user_name"],
                                                  FullName=session["full_name"]),
                           CurrentDate=f"{d.day} {THAI_MONTHS[d.month - 1]} {d.year + 543}",
                           CurrentYear=d.year + 543, CurrentPage="main")
