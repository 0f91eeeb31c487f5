// One client connection: PRELOGIN, LOGIN7, then requests until the client
// leaves. Every answer is built whole as a token stream, then framed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "lib/base/log.h"
#include "tools/devdb/engine.h"
#include "tools/devdb/server.h"
#include "tools/devdb/tds.h"
#include "tools/devdb/tsql.h"

namespace devdb {

namespace {

constexpr size_t kMaxMessage = 16u << 20;      // a request larger than this closes the connection
constexpr size_t kMaxLoginMessage = 64u << 10;  // PRELOGIN and LOGIN7 are small
// The highest version offered; login answers a newer client with this one.
constexpr uint32_t kTds74 = 0x74000004;

// The cast to unsigned char is needed because tolower is undefined for the negative values that a
// signed char gives for bytes of 0x80 and above.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// An all-space string moves a up to b, so the second loop does not start and the result is empty.
std::string trim(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}
bool iequals(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// One request joined from its packets; type comes from the header of the first.
struct Message {
  uint8_t type = 0;
  std::string payload;
};

// The answer being built, with the bookkeeping that every DONE-like token
// but the last carries the "more" flag.
struct Reply {
  TokenWriter w;
  // Offset of the newest token written by done() or doneProc(), npos while there is none. Tokens
  // written straight through w are not tracked. handleBatch reads it to see whether anything was
  // answered.
  size_t lastDone = std::string::npos;
  // Makes done() write DONEINPROC. Inside a procedure a statement's end must not look like the end
  // of the call, which is the DONEPROC.
  bool inProc = false;

  // Patches a token that is already written: the byte at lastDone is the token type and the next
  // one the low byte of the little-endian status. Two statements in a batch thus give a first DONE
  // with the flag and a second without it, which tells the client where to stop reading.
  void markMore() {
    if (lastDone != std::string::npos) w.bytes()[lastDone + 1] |= static_cast<char>(kDoneMore);
  }
  void done(uint16_t status, uint16_t cmd, uint64_t count) {
    markMore();
    lastDone = w.bytes().size();
    if (inProc) w.doneInProc(status, cmd, count);
    else w.done(status, cmd, count);
  }
  // Moves lastDone as well, so in a request with two calls the first DONEPROC gets the "more" flag
  // when the second call writes its first DONE-like token.
  void doneProc(uint16_t status) {
    markMore();
    lastDone = w.bytes().size();
    w.doneProc(status, 0, 0);
  }
  // An error token does not end an answer; callers follow it with done() or doneProc().
  void error(const SqlError& e, std::string_view proc = {}) {
    w.error(e.number, static_cast<uint8_t>(e.state), static_cast<uint8_t>(e.cls), e.message, proc);
  }
};

// State of one client, used by that client's thread. run() reads a message, a handle method builds
// a Reply and sendTokens frames it. db_ is null until login succeeds, so the handle methods may be
// called only after that. When runStatement or a method below it returns false, the error is
// already in the Reply; a broken socket is signalled through ok_ instead. The session does not
// close fd_, serveConnection does.
class Session {
 public:
  Session(Shared& shared, int fd, std::string peer) : sh_(shared), fd_(fd), peer_(std::move(peer)) {}
  void run();
  int spid = 0;

 private:
  bool readFull(char* buf, size_t n);
  bool readMessage(Message& m);
  bool loggedIn_ = false;
  bool send(uint8_t type, std::string_view payload);
  bool sendTokens(Reply& r) { return send(kReply, r.w.bytes()); }
  void setRecvTimeout(int seconds);

  bool login(const std::string& payload);
  bool handleBatch(const std::string& payload);
  bool handleRpc(const std::string& payload);
  bool handleTrans(const std::string& payload);
  // Waits out the configured delay; false when an attention cancelled the
  // request (already answered) or the connection broke (ok_ cleared).
  bool applyDelay();

  bool runStatement(const std::string& stmt, const ParamLookup& params, Reply& out);
  bool runSql(const std::string& stmt, const ParamLookup& params, Reply& out);
  bool callProc(const std::string& name, const std::vector<RpcParam>& args, Reply& out);
  bool execStatement(const std::string& stmt, const ParamLookup& params, Reply& out);
  bool control(const std::string& command, Reply& out);
  // Runs the statements of `stmt` with parameters declared in `decl` and
  // their values in args[first..]: by name when named, else in the order
  // of the declaration.
  bool runPrepared(const std::string& stmt, const std::string& decl, const std::vector<RpcParam>& args, size_t first,
                   Reply& out);
  std::string global(const std::string& name);
  std::string txDescriptor() const;

  Shared& sh_;
  int fd_;
  std::string peer_;
  // Cleared when sending fails or the client breaks the protocol during a delay; run() then leaves
  // its loop.
  bool ok_ = true;
  std::unique_ptr<Database> db_;
  std::string user_;
  size_t packetSize_ = 4096;
  uint32_t tdsVersion_ = kTds74;
  uint64_t rowCount_ = 0;
  // Number of the newest transaction, sent to the client as its descriptor. It keeps its value
  // after the transaction ends and goes up at the next begin.
  uint64_t txId_ = 0;
  struct Prepared {
    std::string stmt, decl;
  };
  // Prepared statements by handle. They belong to this connection and go away with it.
  std::map<int, Prepared> prepared_;
  int nextHandle_ = 1;
};

// recv may deliver fewer bytes than asked for, so this loops until n have arrived. The client
// closing (0), an error and an expired timeout all return false; an interrupted call is repeated.
bool Session::readFull(char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd_, buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Joins packets until one carries the end-of-message bit. The length field is big-endian and
// includes the header: bytes 0x01 0x10 mean 272, so with the 8-byte TDS header 264 bytes of
// payload follow. After false the caller must give up the connection, since the place in the
// stream may be lost.
bool Session::readMessage(Message& m) {
  m.payload.clear();
  for (bool first = true;; first = false) {
    char h[kHeaderSize];
    if (!readFull(h, kHeaderSize)) return false;
    uint8_t type = static_cast<uint8_t>(h[0]);
    uint8_t status = static_cast<uint8_t>(h[1]);
    size_t len = (static_cast<uint8_t>(h[2]) << 8) | static_cast<uint8_t>(h[3]);
    // Without this check the subtraction below would wrap round to a huge size_t.
    if (len < kHeaderSize) {
      base::logf("devdb: %s: packet length %d below the header size; closing", peer_, static_cast<int>(len));
      return false;
    }
    if (first) {
      m.type = type;
    } else if (type != m.type) {
      base::logf("devdb: %s: packet type changed inside a message; closing", peer_);
      return false;
    }
    size_t n = len - kHeaderSize;
    // Tested before the resize, so the buffer does not grow past the limit. The small limit holds
    // until login has succeeded.
    if (m.payload.size() + n > (loggedIn_ ? kMaxMessage : kMaxLoginMessage)) {
      base::logf("devdb: %s: request too large; closing", peer_);
      return false;
    }
    size_t at = m.payload.size();
    m.payload.resize(at + n);
    // A packet may consist of a header alone; there is nothing to read then, but its status can
    // still end the message.
    if (n && !readFull(m.payload.data() + at, n)) return false;
    if (status & kStatusEom) return true;
  }
}

// Resumes after partial writes. MSG_NOSIGNAL makes a client that has gone away show up as an error
// here instead of raising SIGPIPE. Any failure clears ok_, and the rest of the answer is dropped.
bool Session::send(uint8_t type, std::string_view payload) {
  std::string framed = framePackets(type, payload, packetSize_, static_cast<uint16_t>(spid));
  size_t sent = 0;
  while (sent < framed.size()) {
    ssize_t r = ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (r > 0) sent += static_cast<size_t>(r);
    else if (r < 0 && errno == EINTR) continue;
    else return ok_ = false;
  }
  return true;
}

// Applies to each recv on its own, so it limits silence and not the length of a whole message.
// Zero switches the timeout off.
void Session::setRecvTimeout(int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string Session::txDescriptor() const {
  std::string d;
  put64(d, txId_);
  return d;
}

// The order is fixed: an optional PRELOGIN, then LOGIN7, then the request loop. Each early return
// ends the session, and serveConnection closes the socket.
void Session::run() {
  setRecvTimeout(30);  // a client that connects and says nothing is dropped
  Message m;
  if (!readMessage(m)) return;
  if (m.type == kPrelogin) {
    auto p = parsePrelogin(m.payload);
    if (!p) {
      base::logf("devdb: %s: %s; closing", peer_, p.error().text);
      return;
    }
    // Only logged. The normal reply still goes out, and the client decides whether to go on
    // without encryption.
    if (p->encryption == 1 || p->encryption == 3) {
      base::logf("devdb: %s: the client requires encryption, which devdb does not offer; "
                 "answering ENCRYPT_NOT_SUP (connect with encrypt=disable)", peer_);
    }
    if (!send(kReply, preloginReply())) return;
    if (!readMessage(m)) return;
    if (m.type == kPrelogin) {
      base::logf("devdb: %s: the client started a TLS handshake; devdb does not support encryption; closing", peer_);
      return;
    }
  }
  // Reached with the first message when the client skipped PRELOGIN, otherwise with the second.
  if (m.type != kLogin7) {
    base::logf("devdb: %s: expected LOGIN7, got packet type %d; closing", peer_, static_cast<int>(m.type));
    return;
  }
  if (!login(m.payload)) return;
  loggedIn_ = true;
  // A logged-in client, for example one held in a connection pool, may stay idle for as long as it
  // likes.
  setRecvTimeout(0);

  // Results of the handle methods are ignored on purpose: an SQL error has been answered and the
  // session continues. What ends the loop is a cleared ok_ or a failed read.
  while (ok_ && readMessage(m)) {
    switch (m.type) {
      case kSqlBatch: handleBatch(m.payload); break;
      case kRpc: handleRpc(m.payload); break;
      case kTransMgr: handleTrans(m.payload); break;
      case kAttention: {
        // The answer it cancels has already gone out; acknowledge.
        Reply r;
        r.w.done(kDoneAttn, 0, 0);
        sendTokens(r);
        break;
      }
      default: {
        Reply r;
        r.error({50000, 1, 16, "devdb: unsupported request type " + std::to_string(m.type) + "."});
        r.done(kDoneError, 0, 0);
        sendTokens(r);
      }
    }
  }
}

// Checks run from protocol version to the refuse switch, the credentials and the database file. A
// failure after parsing is answered with an error and a DONE before false makes run() end the
// session; a message that cannot be parsed gets no answer. The session's fields are filled in only
// when all checks have passed.
bool Session::login(const std::string& payload) {
  auto l = parseLogin7(payload);
  if (!l) {
    base::logf("devdb: %s: %s; closing", peer_, l.error().text);
    return false;
  }
  Reply r;
  auto refuse = [&](const std::string& why) {
    base::logf("devdb: %s: login refused for '%s': %s", peer_, l->userName, why);
    r.w.error(18456, 1, 14, "Login failed for user '" + l->userName + "'.");
    r.w.done(kDoneError, 0, 0);
    sendTokens(r);
    return false;
  };
  if (l->tdsVersion < 0x72000000 || (l->tdsVersion >> 24) < 0x72) {
    // 7.0 and 7.1 put versions in another byte order and frame results
    // differently; devdb answers only what current clients speak.
    r.w.error(4002, 1, 16, "devdb speaks TDS 7.2 to 7.4; set the client's TDS version to 7.4.");
    r.w.done(kDoneError, 0, 0);
    sendTokens(r);
    return false;
  }
  if (sh_.refuseLogins) return refuse("logins are switched off (devdb_control)");
  // The user name is compared without regard to case, the password exactly. Both mismatches give
  // the same reason, so neither the log nor the client learns which one was wrong.
  if (!iequals(l->userName, sh_.opts.user) || l->password != sh_.opts.password) return refuse("wrong user name or password");

  auto db = Database::open(sh_.opts.dbPath);
  if (!db) {
    r.w.error(4060, 1, 11, "Cannot open database: " + db.error().text);
    r.w.done(kDoneError, 0, 0);
    sendTokens(r);
    return false;
  }
  db_ = std::move(*db);
  user_ = l->userName;
  db_->loginName = user_;
  db_->currentDatabase = l->database.empty() ? "master" : l->database;
  // A 7.3 client keeps its own version, anything above 7.4 is lowered to 7.4. runSql later uses
  // the result to choose between date types and text.
  tdsVersion_ = l->tdsVersion >= kTds74 ? kTds74 : l->tdsVersion;
  size_t requested = l->packetSize ? l->packetSize : 4096;
  // A request of 0 has become 4096 by now; 100 is raised to 512 and 65535 lowered to 32767. The
  // login answer reports the size chosen here.
  packetSize_ = std::clamp<size_t>(requested, 512, 32767);

  r.w.envChange(1, db_->currentDatabase, "master");
  r.w.info(5701, 2, 0, "Changed database context to '" + db_->currentDatabase + "'.");
  r.w.envChangeBytes(7, std::string_view(reinterpret_cast<const char*>(kThaiCollation), 5), {});
  r.w.envChange(2, "us_english", "");
  r.w.info(5703, 1, 0, "Changed language setting to us_english.");
  r.w.loginAck(tdsVersion_);
  r.w.envChange(4, std::to_string(packetSize_), "4096");
  r.w.done(kDoneFinal, 0, 0);
  if (sh_.opts.verbose)
    base::logf("devdb: %s: login '%s' (spid %d, app '%s', database '%s')", peer_, user_, spid, l->appName,
               db_->currentDatabase);
  return sendTokens(r);
}

bool Session::applyDelay() {
  int ms = sh_.delayMs.load();
  if (ms <= 0) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Measured against a fixed end time, so an interrupted poll does not start the delay again:
    // with 500 ms set and 200 ms gone, the next poll waits 300 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the time ran out without a word from the client, so the request may run.
    if (n <= 0) return n == 0;
    // The client spoke while its request waits: only an attention may come.
    Message m;
    // A closed connection also wakes poll and then fails in readMessage. Any other request would
    // come before its predecessor was answered, so the session ends.
    if (!readMessage(m) || m.type != kAttention) {
      ok_ = false;
      return false;
    }
    Reply r;
    r.w.done(kDoneAttn, 0, 0);
    sendTokens(r);
    return false;
  }
}

// The results are SQL text, not plain values: strings carry their own quotes, and IDENTITY is a
// call that SQLite evaluates on this connection.
std::string Session::global(const std::string& name) {
  if (name == "SPID") return std::to_string(spid);
  if (name == "VERSION") return "'Microsoft SQL Server 2022 (devdb, TDS over SQLite)'";
  if (name == "TRANCOUNT") return db_->inTransaction() ? "1" : "0";
  if (name == "ROWCOUNT") return std::to_string(rowCount_);
  if (name == "IDENTITY") return "last_insert_rowid()";
  if (name == "SERVERNAME") return "'DEVDB'";
  if (name == "SERVICENAME") return "'MSSQLSERVER'";
  if (name == "LANGUAGE") return "'us_english'";
  if (name == "MAX_PRECISION") return "38";
  if (name == "TEXTSIZE") return "2147483647";
  if (name == "LOCK_TIMEOUT") return "-1";
  if (name == "ERROR") return "0";
  if (name == "DATEFIRST") return "7";
  if (name == "OPTIONS") return "5496";
  if (name == "MICROSOFTVERSION") return "268443600";
  return {};
}

// Writes the outcome of one statement: column metadata, rows and a DONE, or an error and a DONE
// with the error status. The result is complete in memory before the first token is written, so an
// error never follows half of a row set.
bool Session::runSql(const std::string& stmt, const ParamLookup& params, Reply& out) {
  auto res = db_->run(stmt, params, [this](const std::string& n) { return global(n); }, tdsVersion_ >= 0x730A0003);
  if (auto* e = std::get_if<SqlError>(&res)) {
    out.error(*e);
    out.done(kDoneError, 0, 0);
    return false;
  }
  auto& r = std::get<ExecResult>(res);
  if (r.hasResultSet) {
    out.w.colMetadata(r.rs.cols);
    for (const auto& row : r.rs.rows) out.w.row(row);
  }
  auto w = leadingWords(stmt, 1);
  // A result set decides before the first word does, so an INSERT that returns rows is reported as
  // 0xC1. An UPDATE without a result set that touches 3 rows gives 0xC5, kDoneCount and the count
  // 3.
  uint16_t cmd = r.hasResultSet ? 0xC1 : w.empty() ? 0 : w[0] == "INSERT" ? 0xC3 : w[0] == "DELETE" ? 0xC4 : w[0] == "UPDATE" ? 0xC5 : 0;
  if (r.hasCount) rowCount_ = static_cast<uint64_t>(r.count);
  out.done(r.hasCount ? kDoneCount : kDoneFinal, cmd, r.hasCount ? static_cast<uint64_t>(r.count) : 0);
  return true;
}

// EXEC name arg, @name = arg, ... with literal or variable arguments.
bool Session::execStatement(const std::string& stmt, const ParamLookup& params, Reply& out) {
  auto toks = tokenize(stmt);
  // Space tokens are left out so that sig[k + 1] is the next token that matters, as in "@a = 1"
  // and "@a=1".
  std::vector<Token> sig;
  for (auto& t : toks)
    if (t.type != Token::Type::kSpace) sig.push_back(t);
  size_t k = 1;  // after EXEC
  if (k + 1 < sig.size() && sig[k].type == Token::Type::kParam && sig[k + 1].text == "=") k += 2;  // @ret =
  std::string name;
  while (k < sig.size() && (sig[k].type == Token::Type::kWord || sig[k].type == Token::Type::kQuoted || sig[k].text == ".")) {
    std::string part = sig[k].text;
    if (sig[k].type == Token::Type::kQuoted && part.size() >= 2) part = part.substr(1, part.size() - 2);
    name += part;
    ++k;
  }
  std::vector<RpcParam> args;
  while (k < sig.size()) {
    RpcParam p;
    // A variable followed by "=" names the argument; without the "=" it is the value itself and is
    // looked up below.
    if (k + 1 < sig.size() && sig[k].type == Token::Type::kParam && sig[k + 1].text == "=") {
      p.name = sig[k].text;
      k += 2;
    }
    bool negative = false;
    // The minus sign is a token of its own, so -5 arrives as two tokens and the sign is applied
    // when the number is converted.
    if (k < sig.size() && sig[k].text == "-") negative = true, ++k;
    if (k >= sig.size()) break;
    const Token& t = sig[k];
    std::string s;
    if (stringLiteralValue(t, s)) {
      p.value.type = Value::Type::kText;
      p.value.s = s;
    } else if (t.type == Token::Type::kNumber) {
      if (t.text.find_first_of(".eE") == std::string::npos) {
        p.value.type = Value::Type::kInt;
        p.value.i = std::strtoll(t.text.c_str(), nullptr, 10) * (negative ? -1 : 1);
      } else {
        p.value.type = Value::Type::kReal;
        p.value.d = std::strtod(t.text.c_str(), nullptr) * (negative ? -1 : 1);
      }
    } else if (t.type == Token::Type::kParam) {
      // A plain batch passes no lookup, so a variable used as an argument there ends in error 137.
      const Value* v = params ? params(t.text) : nullptr;
      if (!v) {
        out.error({137, 2, 15, "Must declare the scalar variable \"" + t.text + "\"."});
        out.done(kDoneError, 0, 0);
        return false;
      }
      p.value = *v;
    } else if (t.type == Token::Type::kWord && lower(t.text) == "null") {
      // Value stays NULL.
    } else {
      out.error({102, 1, 15, "Incorrect syntax near '" + t.text + "'."});
      out.done(kDoneError, 0, 0);
      return false;
    }
    ++k;
    if (k < sig.size() && (lower(sig[k].text) == "output" || lower(sig[k].text) == "out")) p.output = true, ++k;
    args.push_back(std::move(p));
    // After an argument there must be a comma or the end of the statement.
    if (k < sig.size() && sig[k].text == ",") ++k;
    else if (k < sig.size()) {
      out.error({102, 1, 15, "Incorrect syntax near '" + sig[k].text + "'."});
      out.done(kDoneError, 0, 0);
      return false;
    }
  }
  if (name.empty()) {
    out.error({102, 1, 15, "Incorrect syntax near 'EXEC'."});
    out.done(kDoneError, 0, 0);
    return false;
  }
  // While the procedure runs, its statements must end in DONEINPROC. Putting the old value back
  // lets the next statement of a plain batch write DONE again, while an EXEC nested in another
  // procedure stays in that mode. Argument errors return earlier, in the caller's mode.
  bool wasInProc = out.inProc;
  out.inProc = true;
  bool ok = callProc(name, args, out);
  out.inProc = wasInProc;
  return ok;
}

// Handles what the session itself must answer or tell the client about, such as options, the
// database name, transactions, PRINT and EXEC, and passes the rest to runSql. Keywords are
// compared in upper case. A false result makes the callers stop the remaining statements.
bool Session::runStatement(const std::string& stmt, const ParamLookup& params, Reply& out) {
  auto words = leadingWords(stmt, 3);
  // A statement without words succeeds and writes no token, which is why handleBatch may have to
  // add a DONE.
  if (words.empty()) return true;
  const std::string& w0 = words[0];
  auto w1 = words.size() > 1 ? words[1] : std::string();
  if (w0 == "SET") {
    // Session options (TEXTSIZE, ANSI_*, NOCOUNT, IMPLICIT_TRANSACTIONS, ...)
    // change nothing devdb models.
    out.done(kDoneFinal, 0, 0);
    return true;
  }
  if (w0 == "USE" && !w1.empty()) {
    // The name as written: the first name after USE.
    std::string name;
    bool seenUse = false;
    for (const auto& t : tokenize(stmt)) {
      if (t.type != Token::Type::kWord && t.type != Token::Type::kQuoted) continue;
      // The first name token is USE itself; the second one is the database.
      if (!seenUse) {
        seenUse = true;
        continue;
      }
      name = t.type == Token::Type::kQuoted ? t.text.substr(1, t.text.size() - 2) : t.text;
      break;
    }
    std::string old = db_->currentDatabase;
    // Just the name changes: the session stays on the same SQLite file, and the client is told the
    // old and the new name.
    db_->currentDatabase = name;
    out.w.envChange(1, name, old);
    out.w.info(5701, 1, 0, "Changed database context to '" + name + "'.");
    out.done(kDoneFinal, 0, 0);
    return true;
  }
  if (w0 == "EXEC" || w0 == "EXECUTE") return execStatement(stmt, params, out);
  // Accepts a bare COMMIT or ROLLBACK too. With any other second word, as in ROLLBACK TO, the
  // statement goes on to SQLite.
  bool tranWord = w1 == "TRAN" || w1 == "TRANSACTION" || w1 == "WORK" || w1.empty();
  if (w0 == "BEGIN" && (w1 == "TRAN" || w1 == "TRANSACTION")) {
    if (db_->inTransaction()) {
      out.done(kDoneFinal, 0, 0);  // nesting: one real transaction
      return true;
    }
    if (auto s = db_->exec("BEGIN"); !s) return out.error({50000, 1, 16, s.error().text}), out.done(kDoneError, 0, 0), false;
    // Raised after BEGIN has succeeded, so a failed attempt uses up no number and the descriptor
    // sent next is that of the new transaction.
    ++txId_;
    out.w.envChangeBytes(8, txDescriptor(), {});
    out.done(kDoneFinal, 0, 0);
    return true;
  }
  if ((w0 == "COMMIT" || w0 == "ROLLBACK") && tranWord) {
    bool commit = w0 == "COMMIT";
    if (!db_->inTransaction()) {
      out.error(commit ? SqlError{3902, 1, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."}
                       : SqlError{3903, 1, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."});
      out.done(kDoneError, 0, 0);
      return false;
    }
    if (auto s = db_->exec(commit ? "COMMIT" : "ROLLBACK"); !s)
      return out.error({50000, 1, 16, s.error().text}), out.done(kDoneError, 0, 0), false;
    // The ended transaction's descriptor goes in the old-value place and the new value is empty; a
    // begin does the reverse.
    out.w.envChangeBytes(commit ? 9 : 10, {}, txDescriptor());
    out.done(kDoneFinal, 0, 0);
    return true;
  }
  if (w0 == "PRINT") {
    for (const auto& t : tokenize(stmt)) {
      std::string s;
      if (stringLiteralValue(t, s)) {
        out.w.info(0, 1, 0, s);
        break;
      }
    }
    out.done(kDoneFinal, 0, 0);
    return true;
  }
  return runSql(stmt, params, out);
}

// Sets switches in Shared, so a change reaches the other sessions as well, at their next delay
// check or login. It writes error text but no DONE; callProc closes the answer.
bool Session::control(const std::string& commandIn, Reply& out) {
  std::string command = lower(trim(commandIn));
  if (command == "kill-connections") {
    // This session is spared so that it can still send its answer.
    sh_.killOthers(spid);
  } else if (command.rfind("delay ", 0) == 0) {
    std::string v = trim(command.substr(6));
    char* end = nullptr;
    long ms = std::strtol(v.c_str(), &end, 10);
    // "250" is accepted, while "250ms" stops at the m and is refused. The upper limit is ten
    // minutes.
    if (v.empty() || *end || ms < 0 || ms > 600000) {
      out.error({50000, 1, 16, "devdb_control: delay wants milliseconds from 0 to 600000."});
      return false;
    }
    sh_.delayMs = static_cast<int>(ms);
  } else if (command == "refuse-logins on") {
    sh_.refuseLogins = true;
  } else if (command == "refuse-logins off") {
    sh_.refuseLogins = false;
  } else if (command == "reset") {
    sh_.delayMs = 0;
    sh_.refuseLogins = false;
  } else {
    out.error({50000, 1, 16, "devdb_control: unknown command '" + commandIn +
                                 "' (kill-connections, delay <ms>, refuse-logins on|off, reset)."});
    return false;
  }
  if (sh_.opts.verbose) base::logf("devdb: spid %d: devdb_control '%s'", spid, command);
  return true;
}

bool Session::runPrepared(const std::string& stmt, const std::string& decl, const std::vector<RpcParam>& args,
                          size_t first, Reply& out) {
  // Points into args instead of copying the values, so args must stay alive and unchanged until
  // the statements have run.
  std::map<std::string, const Value*> bound;
  std::vector<std::string> declared;
  int depth = 0;
  for (const auto& t : tokenize(decl)) {
    // Names count only outside parentheses. In "@a decimal(10,2), @b int" the depth goes to 1 and
    // back to 0, so @a and @b are collected in that order.
    if (t.text == "(") ++depth;
    if (t.text == ")") --depth;
    if (depth == 0 && t.type == Token::Type::kParam) declared.push_back(lower(t.text));
  }
  size_t positional = 0;
  // With "@a int, @b int" declared and first = 2, unnamed args[2] binds to @a and args[3] to @b. A
  // named argument does not use up a position. Keys are in lower case, so @P1 and @p1 are the same
  // parameter.
  for (size_t k = first; k < args.size(); ++k) {
    if (!args[k].name.empty()) {
      bound[lower(args[k].name)] = &args[k].value;
    } else if (positional < declared.size()) {
      bound[declared[positional++]] = &args[k].value;
    } else {
      // More unnamed values than declared names. An empty declaration therefore allows named
      // values only.
      out.error({8144, 2, 16, "Procedure or function has too many arguments specified."});
      return false;
    }
  }
  ParamLookup lookup = [&bound](const std::string& n) -> const Value* {
    auto it = bound.find(lower(n));
    return it == bound.end() ? nullptr : it->second;
  };
  // Stops at the first statement that fails; tokens of the earlier ones stay in the answer.
  for (const auto& s : splitBatch(stmt))
    if (!runStatement(s, lookup, out)) return false;
  return true;
}

// A stored procedure called by EXEC or RPC. Writes its results, a return
// status and a DONEPROC.
bool Session::callProc(const std::string& fullName, const std::vector<RpcParam>& args, Reply& out) {
  std::string name = lower(fullName);
  // Drops database and schema: "master.dbo.sp_executesql" becomes "sp_executesql". The full name
  // is kept for the "not found" message.
  if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  // Ends a call: the return status goes out on success only, and DONEPROC comes last. The prepare
  // branch does the same by hand, because it has to put the handle in between.
  auto finish = [&](bool ok) {
    if (ok) out.w.returnStatus(0);
    out.doneProc(ok ? kDoneFinal : kDoneError);
    return ok;
  };
  // False for a missing argument as well as for a NULL or non-text one, so the index is known to
  // be good once this holds.
  auto text = [&](size_t k) { return k < args.size() && args[k].value.type == Value::Type::kText; };
  if (name == "sp_executesql") {
    if (!text(0)) {
      out.error({214, 2, 16, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'."}, "sp_executesql");
      return finish(false);
    }
    // args[0] is the statement and args[1] the declaration, so the values start at index 2.
    return finish(runPrepared(args[0].value.s, text(1) ? args[1].value.s : std::string(), args, 2, out));
  }
  if (name == "sp_prepexec" || name == "sp_prepare") {
    // (@handle OUTPUT, @params, @stmt [, values...]): keeps the statement
    // under a new handle; sp_prepexec also runs it.
    if (!text(2)) {
      out.error({214, 2, 16, "Procedure expects parameter '@stmt' of type 'ntext/nchar/nvarchar'."}, name);
      return finish(false);
    }
    // Counts the handles in use; sp_unprepare makes room again.
    if (prepared_.size() >= 10000) {
      out.error({50000, 1, 16, "devdb: too many prepared statements on this connection."}, name);
      return finish(false);
    }
    int handle = nextHandle_++;
    prepared_[handle] = {args[2].value.s, text(1) ? args[1].value.s : std::string()};
    // For sp_prepare the left side is already true, so the statement is stored and not run. For
    // sp_prepexec the values start at index 3, after handle, declaration and statement.
    bool ok = name == "sp_prepare" || runPrepared(args[2].value.s, prepared_[handle].decl, args, 3, out);
    if (ok) {
      out.w.returnStatus(0);
      // Returns the handle as the output parameter, under the name the client gave it. It has to
      // precede DONEPROC, which closes the call.
      out.w.returnValueInt(0, args.empty() ? "" : args[0].name, handle);
    }
    out.doneProc(ok ? kDoneFinal : kDoneError);
    return ok;
  }
  if (name == "sp_execute" || name == "sp_unprepare") {
    // A missing or non-integer handle is treated like an unknown one and ends in error 8179.
    auto it = args.empty() || args[0].value.type != Value::Type::kInt ? prepared_.end() : prepared_.find(static_cast<int>(args[0].value.i));
    if (it == prepared_.end()) {
      out.error({8179, 1, 16, "Could not find prepared statement with handle " +
                                  (args.empty() ? std::string("(none)") : std::to_string(args[0].value.i)) + "."}, name);
      return finish(false);
    }
    if (name == "sp_unprepare") {
      prepared_.erase(it);
      return finish(true);
    }
    // A copy, because the statement may itself contain EXEC sp_unprepare, which would erase the
    // map entry while its text is in use.
    Prepared p = it->second;
    return finish(runPrepared(p.stmt, p.decl, args, 1, out));
  }
  if (name == "devdb_control") {
    if (args.size() != 1 || args[0].value.type != Value::Type::kText) {
      out.error({50000, 1, 16, "devdb_control takes one text argument."});
      return finish(false);
    }
    return finish(control(args[0].value.s, out));
  }
  // Must stay ahead of the general sp_ test below, which would report success for a cursor that
  // was never opened.
  if (name.rfind("sp_cursor", 0) == 0) {
    out.error({50000, 1, 16, "devdb does not support server cursors (" + name + ")."}, name);
    return finish(false);
  }
  if (name.rfind("sp_", 0) == 0 || name.rfind("xp_", 0) == 0) {
    // System procedures drivers call for metadata or settings: an empty,
    // successful answer.
    return finish(true);
  }
  out.error({2812, 62, 16, "Could not find stored procedure '" + fullName + "'."});
  return finish(false);
}

// Answers a whole batch with one Reply, sent after the last statement has run. The first failing
// statement ends the batch, and the results of those before it are still sent.
bool Session::handleBatch(const std::string& payload) {
  auto text = parseSqlBatch(payload);
  auto stmts = splitBatch(*text);
  // Stays true only if each statement is a devdb_control call; one other statement makes the batch
  // wait.
  bool controlOnly = !stmts.empty();
  for (const auto& s : stmts) {
    auto w = leadingWords(s, 2);
    controlOnly &= w.size() == 2 && (w[0] == "EXEC" || w[0] == "EXECUTE") && lower(w[1]) == "devdb_control";
  }
  // Control commands skip the delay, since otherwise a test would have to sit through the delay it
  // wants to switch off. False means that the request was cancelled or the connection failed, so
  // nothing more is sent.
  if (!controlOnly && !applyDelay()) return false;
  Reply r;
  for (const auto& s : stmts)
    if (!runStatement(s, nullptr, r)) break;
  // An empty batch still needs one DONE, or the client would wait for the end of the answer.
  if (r.lastDone == std::string::npos) r.done(kDoneFinal, 0, 0);
  return sendTokens(r);
}

// Runs the calls of one RPC request in order and sends a single answer. Unlike in a batch, a
// failed call does not stop the next ones, as each call has its own DONEPROC.
bool Session::handleRpc(const std::string& payload) {
  auto calls = parseRpc(payload);
  Reply r;
  r.inProc = true;
  if (!calls) {
    base::logf("devdb: spid %d: %s", spid, calls.error().text);
    r.w.error(8009, 1, 16, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. " +
                               calls.error().text);
    r.doneProc(kDoneError);
    return sendTokens(r);
  }
  // Indexed by the procedure id that drivers may send instead of a name; id 0 has no entry.
  static const char* const byId[] = {nullptr, "sp_cursor", "sp_cursoropen", "sp_cursorprepare", "sp_cursorexecute",
                                     "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch", "sp_cursoroption",
                                     "sp_cursorclose", "sp_executesql", "sp_prepare", "sp_execute", "sp_prepexec",
                                     "sp_prepexecrpc", "sp_unprepare"};
  bool controlOnly = true;
  for (const auto& c : *calls) controlOnly &= iequals(c.procName, "devdb_control");
  if (!controlOnly && !applyDelay()) return false;
  for (const auto& c : *calls) {
    std::string name = c.procName;
    if (name.empty()) {
      // Ids 10 to 15 without 14 are the ones callProc can run: 10 becomes sp_executesql, 13
      // sp_prepexec. The others are refused by name in the branch below.
      if (c.procId >= 10 && c.procId <= 15 && c.procId != 14) {
        name = byId[c.procId];
      } else {
        // The range test comes first, so an id of 16 or more is not used as an index and is shown
        // as a number.
        std::string known = c.procId < 16 && byId[c.procId] ? byId[c.procId] : "procedure " + std::to_string(c.procId);
        r.w.error(50000, 1, 16, "devdb does not support " + known + "; use sp_executesql or sp_prepexec.");
        r.doneProc(kDoneError);
        continue;
      }
    }
    callProc(name, c.params, r);
  }
  return sendTokens(r);
}

// The counterpart of BEGIN, COMMIT and ROLLBACK sent as text. It is more lenient: ending a
// transaction when none is open succeeds here, while runStatement answers with error 3902 or 3903.
bool Session::handleTrans(const std::string& payload) {
  auto t = parseTransRequest(payload);
  Reply r;
  if (!t) {
    r.w.error(50000, 1, 16, "devdb: " + t.error().text);
    r.done(kDoneError, 0, 0);
    return sendTokens(r);
  }
  // Ends the request with an error; sends the answer itself, so callers must return right away.
  auto fail = [&](const std::string& msg) {
    r.w.error(50000, 1, 16, msg);
    r.done(kDoneError, 0, 0);
    return sendTokens(r);
  };
  switch (t->type) {
    case 5:  // begin
      // A begin inside an open transaction starts nothing and repeats the current descriptor.
      if (!db_->inTransaction()) {
        if (auto s = db_->exec("BEGIN"); !s) return fail(s.error().text);
        ++txId_;
      }
      r.w.envChangeBytes(8, txDescriptor(), {});
      break;
    case 7:  // commit
    case 8:  // rollback
      if (db_->inTransaction()) {
        if (auto s = db_->exec(t->type == 7 ? "COMMIT" : "ROLLBACK"); !s) return fail(s.error().text);
      }
      r.w.envChangeBytes(t->type == 7 ? 9 : 10, {}, txDescriptor());
      // Ends one transaction and starts the next in one answer. If number 4 was open, the client
      // gets 4 as the old descriptor and then 5 as the new one.
      if (t->beginNext) {
        if (auto s = db_->exec("BEGIN"); !s) return fail(s.error().text);
        ++txId_;
        r.w.envChangeBytes(8, txDescriptor(), {});
      }
      break;
    default:
      return fail("devdb: transaction manager request " + std::to_string(t->type) + " is not supported.");
  }
  r.done(kDoneFinal, 0, 0);
  return sendTokens(r);
}

}  // namespace

// Body of a connection's thread and owner of fd. It registers the session, runs it, and removes
// the entry and closes the socket whether run() returned or threw a standard exception.
void serveConnection(Shared& shared, int fd, std::string peer) {
  Session s(shared, fd, peer);
  // The atomic increment gives each thread its own number, which is also its key in conns.
  s.spid = shared.nextSpid.fetch_add(1);
  {
    // Registered before run(), so killOthers also reaches clients that are still logging in.
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.conns[s.spid] = fd;
  }
  // An exception leaving a detached thread would call std::terminate and take down the whole
  // server.
  try {
    s.run();
  } catch (const std::exception& e) {
    // Out of memory or a bug: this connection ends, the server lives on.
    base::logf("devdb: %s: connection ended by an internal error: %s", peer, e.what());
  }
  {
    // Erasing and closing happen under one lock. Otherwise killOthers could find a descriptor
    // number that was already closed and reused, and shut down the wrong socket.
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.conns.erase(s.spid);
    ::close(fd);
  }
}

void Shared::killOthers(int keep) {
  // Shuts sockets down but does not close them: a blocked recv in the owning thread returns, and
  // that thread then closes its own descriptor. The lock keeps the listed descriptors open during
  // the loop.
  std::lock_guard<std::mutex> lock(mu);
  for (auto& [spid, fd] : conns)
    if (spid != keep) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace devdb
