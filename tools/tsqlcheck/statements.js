// Statement-level syntax check of T-SQL scripts with node-sql-parser (its
// "transactsql" dialect), for machines without the full ANTLR grammar.
//
// Each file is cut into batches (GO lines), each batch into statements:
// procedure and function bodies, BEGIN ... END blocks and the branches of
// IF / ELSE and WHILE are opened up, so every plain statement inside them is
// parsed on its own. Statement kinds node-sql-parser cannot parse (MERGE,
// THROW, OPENJSON ... WITH, EXEC with positional arguments, ...) are not
// checked; they are counted and listed per file, so what went unchecked is
// never hidden. A kind that is checked and fails to parse is an error, with
// its file, line and column.
//
// Usage: node statements.js FILE.sql ...   (exit status 0 when all parse)
"use strict";
const fs = require("fs");
const { Parser } = require("node-sql-parser");

const parser = new Parser();
const DIALECT = { database: "transactsql" };

// Words that always start a new statement, so a statement without its closing
// semicolon ends before them (and an IF's condition ends before any of these
// or a data statement).
const HARD_STARTS = new Set([
  "BEGIN", "BREAK", "COMMIT", "CONTINUE", "DECLARE", "ELSE", "END", "GRANT", "IF", "PRINT",
  "RAISERROR", "RETURN", "REVOKE", "ROLLBACK", "THROW", "WHILE",
]);
const STATEMENT_STARTS = new Set([
  ...HARD_STARTS, "ALTER", "CREATE", "DELETE", "DROP", "EXEC", "EXECUTE", "INSERT", "MERGE",
  "SELECT", "SET", "TRUNCATE", "UPDATE", "WITH",
]);
// Kinds node-sql-parser cannot parse, listed rather than checked.
const UNCHECKED_KINDS = new Set(["MERGE", "THROW", "GRANT", "REVOKE", "RAISERROR", "CREATE ROLE", "CREATE USER",
  "ALTER ROLE", "CREATE PROCEDURE", "CREATE FUNCTION", "CREATE TRIGGER"]);

// ---- tokens ---------------------------------------------------------------

function tokenize(text, base) {
  const tokens = [];
  const re =
    /(\s+)|(--[^\n]*)|(\/\*)|([Nn]?'(?:[^']|'')*'?)|(\[(?:[^\]]|\]\])*\]?)|("(?:[^"]|"")*"?)|([@#]{0,2}[\p{L}_$][\p{L}\p{N}_$@#]*)|(\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|0x[0-9a-fA-F]*)|(::|<>|!=|<=|>=|\S)/uy;
  let at = 0;
  while (at < text.length) {
    re.lastIndex = at;
    const m = re.exec(text);
    if (m[1] || m[2]) {
      at = re.lastIndex;
      continue;
    }
    if (m[3]) {
      at = skipBlockComment(text, at);
      continue;
    }
    const value = m[0];
    const kind = m[7] ? "word" : m[4] ? "string" : m[9] ? "op" : "name";
    tokens.push({ kind, text: value, up: value.toUpperCase(), start: base + at, end: base + re.lastIndex });
    at = re.lastIndex;
  }
  return tokens;
}

// Block comments nest in T-SQL.
function skipBlockComment(text, at) {
  let depth = 0;
  while (at < text.length) {
    if (text.startsWith("/*", at)) {
      depth++;
      at += 2;
    } else if (text.startsWith("*/", at)) {
      depth--;
      at += 2;
      if (depth === 0) return at;
    } else at++;
  }
  return at;
}

// ---- statements ---------------------------------------------------------

// A batch's tokens read as a tree of statements; each plain statement becomes
// one entry of `out`: {kind, from, to} (token indexes), with an optional
// replacement of its first tokens for the parser (`prefix`, `skip`).
class Splitter {
  constructor(tokens, out) {
    this.t = tokens;
    this.i = 0;
    this.out = out;
  }
  word(k = 0) {
    const tok = this.t[this.i + k];
    return tok && tok.kind === "word" ? tok.up : tok ? tok.text : "";
  }
  statements(inBlock) {
    while (this.i < this.t.length) {
      if (this.word() === ";") {
        this.i++;
        continue;
      }
      if (inBlock && this.word() === "END") return;
      this.statement();
    }
  }
  statement() {
    const w = this.word();
    if (w === "CREATE" || w === "ALTER") {
      let k = 1;
      if (this.word(1) === "OR" && this.word(2) === "ALTER") k = 3;
      const what = this.word(k) === "PROC" ? "PROCEDURE" : this.word(k);
      if (what === "PROCEDURE" || what === "FUNCTION" || what === "TRIGGER") return this.routine(what);
      if (what === "VIEW" && k === 3) return this.simple({ prefix: "CREATE", skip: 3 });
    }
    if (w === "BEGIN" && !["TRAN", "TRANSACTION", "DISTRIBUTED"].includes(this.word(1))) return this.block();
    if (w === "IF" || w === "WHILE") return this.conditional(w);
    if (w === "ELSE") return this.fail(this.t[this.i], "ELSE without its IF");
    return this.simple({});
  }
  // The header up to AS is listed, not checked; the body is opened up.
  routine(what) {
    const from = this.i;
    let depth = 0;
    while (this.i < this.t.length) {
      const w = this.word();
      if (w === "(") depth++;
      else if (w === ")") depth--;
      else if (w === "AS" && depth === 0 && (what !== "FUNCTION" || this.sawReturns(from))) break;
      this.i++;
    }
    this.out.push({ kind: `CREATE ${what}`, from, to: this.i });
    this.i++;
    this.statements(false);
  }
  sawReturns(from) {
    for (let k = from; k < this.i; k++) if (this.t[k].up === "RETURNS") return true;
    return false;
  }
  block() {
    const opener = this.t[this.i];
    const tryOrCatch = ["TRY", "CATCH"].includes(this.word(1)) ? this.word(1) : null;
    this.i += tryOrCatch ? 2 : 1;
    this.statements(true);
    if (this.word() !== "END") return this.fail(opener, "BEGIN without its END");
    this.i++;
    if (tryOrCatch) {
      if (this.word() !== tryOrCatch) return this.fail(this.t[this.i - 1], `END ${tryOrCatch} expected`);
      this.i++;
    }
  }
  // The condition is checked as a WHERE clause; then the branch(es).
  conditional(w) {
    const keyword = this.t[this.i];
    this.i++;
    const from = this.i;
    let depth = 0;
    while (this.i < this.t.length) {
      const x = this.word();
      if (x === "(") depth++;
      else if (x === ")") depth--;
      else if (x === ";" || (depth === 0 && this.i > from && STATEMENT_STARTS.has(x))) break;
      this.i++;
    }
    if (this.i === from || this.i >= this.t.length) return this.fail(keyword, `${w} without a statement`);
    this.out.push({ kind: `${w} condition`, from, to: this.i, prefix: "SELECT 1 WHERE", skip: 0 });
    this.statement();
    if (w === "IF") {
      while (this.word() === ";") this.i++;
      if (this.word() === "ELSE") {
        this.i++;
        this.statement();
      }
    }
  }
  simple(rewrite) {
    const from = this.i;
    const first = this.word();
    let depth = 0;
    let cases = 0;
    while (this.i < this.t.length) {
      const w = this.word();
      if (w === ";") break; // never inside brackets in T-SQL: an unclosed one ends here
      if (this.i > from && depth === 0 && cases === 0) {
        if (HARD_STARTS.has(w)) break;
        if ((w === "EXEC" || w === "EXECUTE") && first !== "INSERT") break;
      }
      if (w === "(") depth++;
      else if (w === ")") depth--;
      else if (w === "CASE") cases++;
      else if (w === "END" && cases > 0) cases--;
      this.i++;
    }
    this.out.push({ kind: null, from, to: this.i, ...rewrite });
    if (this.word() === ";") this.i++;
  }
  fail(token, message) {
    this.out.push({ error: message, token });
    this.i = this.t.length;
  }
}

// ---- classifying and checking ------------------------------------------

function kindOf(tokens) {
  const w = tokens.map((t) => t.up);
  if (["CREATE", "ALTER", "DROP"].includes(w[0])) {
    const k = w[1] === "OR" && w[2] === "ALTER" ? 3 : w[1] === "UNIQUE" || w[1] === "NONCLUSTERED" || w[1] === "CLUSTERED" ? 2 : 1;
    return `${w[0]} ${w[k] || ""}`.trim();
  }
  if (w[0] === "EXECUTE") return "EXEC";
  if (w[0] === "BEGIN" || w[0] === "COMMIT" || w[0] === "ROLLBACK") return `${w[0]} TRANSACTION`;
  return w[0];
}

// Why node-sql-parser cannot check this statement, or null when it can.
function uncheckedBecause(kind, tokens) {
  if (UNCHECKED_KINDS.has(kind)) return kind;
  if (kind === "SET" && tokens[1] && tokens[1].up === "IDENTITY_INSERT") return "SET IDENTITY_INSERT";
  const w = tokens.map((t) => t.up);
  for (let k = 0; k + 1 < w.length; k++) {
    if (w[k] === "OPENJSON" && w[k + 1] === "(") {
      const close = matching(tokens, k + 1);
      if (close > 0 && w[close + 1] === "WITH") return "OPENJSON ... WITH";
    }
    if (w[k] === "WITHIN" && w[k + 1] === "GROUP") return "WITHIN GROUP";
    if (w[k] === "LIKE" && ["+", "||"].includes(w[k + 2])) return "LIKE with a computed pattern";
    if (kind === "CREATE TABLE" && w[k] === "AS" && [",", "("].includes(w[k - 2])) return "CREATE TABLE with a computed column";
  }
  if (kind === "EXEC") {
    if (tokens[1] && tokens[1].up.startsWith("@") && tokens[2] && tokens[2].text === "=") return "EXEC @r = ...";
    if (!namedArgumentsOnly(tokens.slice(2))) return "EXEC with positional arguments";
  }
  return null;
}

function matching(tokens, open) {
  let depth = 0;
  for (let k = open; k < tokens.length; k++) {
    if (tokens[k].text === "(") depth++;
    else if (tokens[k].text === ")" && --depth === 0) return k;
  }
  return -1;
}

function namedArgumentsOnly(args) {
  if (args.length === 0) return false; // node-sql-parser wants at least one argument
  let expectName = true;
  let depth = 0;
  for (let k = 0; k < args.length; k++) {
    const t = args[k].text;
    if (t === "(") depth++;
    else if (t === ")") depth--;
    else if (depth === 0 && t === ",") expectName = true;
    else if (expectName) {
      if (!(t.startsWith("@") && args[k + 1] && args[k + 1].text === "=")) return false;
      expectName = false;
    }
  }
  return true;
}

// The text node-sql-parser sees for a statement, with a map back to the file.
// Rewrites keep the statement's meaning in forms the parser knows; blanked
// parts keep their length, so places in the file stay right.
function parserText(source, tokens, entry, kind) {
  let prefix = entry.prefix || "";
  let skip = entry.skip || 0;
  const w = tokens.map((t) => t.up);
  if (!entry.prefix && w[0] === "SET" && w[1] && w[1].startsWith("@")) {
    prefix = "SELECT"; // SET @v = x  as  SELECT @v = x
    skip = 1;
  } else if (!entry.prefix && w[0] === "RETURN") {
    prefix = "SELECT"; // RETURN x  as  SELECT x
    skip = 1;
  } else if (kind === "CREATE VIEW") {
    skip = w.indexOf("AS") + 1; // the view's query; its header is plain names
    prefix = "";
  }
  const body = tokens.slice(skip);
  if (body.length === 0) return null;
  const start = body[0].start;
  const chars = source.slice(start, tokens[tokens.length - 1].end).split("");
  const blank = (from, to) => {
    for (let at = from; at < to; at++) if (chars[at - start] !== "\n") chars[at - start] = " ";
  };
  body.forEach((t, k) => {
    // @@ROWCOUNT and the like read as plain variables (the parser takes @@ only in a select list).
    if (t.text.startsWith("@@")) chars[t.start - start + 1] = "_";
    // A constraint's name and a column's REFERENCES clause, which the parser does not take.
    if (t.up === "CONSTRAINT" && body[k + 1]) blank(t.start, body[k + 1].end);
    if (t.up === "REFERENCES" && (kind === "CREATE TABLE" || kind === "ALTER TABLE")) {
      let j = k + 1;
      while (body[j] && (body[j].kind !== "op" || body[j].text === ".")) j++;
      const close = body[j] && body[j].text === "(" ? matching(body, j) : j - 1;
      if (close > k) blank(t.start, body[close].end);
    }
  });
  const text = chars.join("");
  return { text: prefix ? `${prefix} ${text}` : text, shift: prefix ? prefix.length + 1 : 0, start };
}

function lineAndColumn(source, offset) {
  const before = source.slice(0, offset);
  const line = before.split("\n").length;
  return `${line}:${offset - before.lastIndexOf("\n")}`;
}

function checkFile(file) {
  const source = fs.readFileSync(file === "-" ? 0 : file, "utf8");
  const errors = [];
  const unchecked = new Map();
  let checked = 0;
  const note = (why) => unchecked.set(why, (unchecked.get(why) || 0) + 1);
  for (const batch of batches(source)) {
    const tokens = tokenize(batch.text, batch.start);
    const entries = [];
    new Splitter(tokens, entries).statements(false);
    for (const entry of entries) {
      if (entry.error) {
        errors.push(`${file}:${lineAndColumn(source, entry.token.start)}: ${entry.error}`);
        continue;
      }
      const own = tokens.slice(entry.from, entry.to);
      if (own.length === 0) continue;
      const kind = entry.kind || kindOf(own);
      const why = entry.kind && entry.kind.startsWith("CREATE ") ? entry.kind + " header" : uncheckedBecause(kind, own);
      if (why) {
        note(why);
        continue;
      }
      checked++;
      const shown = parserText(source, own, entry, kind);
      if (!shown) continue; // a bare keyword: RETURN
      try {
        parser.astify(shown.text, DIALECT);
      } catch (e) {
        const at = e.location ? Math.max(0, e.location.start.offset - shown.shift) : 0;
        const message = String(e.message || e).replace(/\s+/g, " ");
        errors.push(`${file}:${lineAndColumn(source, shown.start + at)}: ${kind}: ${truncate(message, 300)}`);
      }
    }
  }
  return { errors, unchecked, checked };
}

function truncate(text, n) {
  return text.length > n ? text.slice(0, n) + "..." : text;
}

// Batches end at a line holding only GO (optionally with a count).
function* batches(source) {
  const go = /^[ \t]*GO(?:[ \t]+\d+)?[ \t]*(?:--[^\n]*)?\r?$/gim;
  let start = 0;
  let m;
  while ((m = go.exec(source)) !== null) {
    yield { text: source.slice(start, m.index), start };
    start = m.index + m[0].length;
  }
  yield { text: source.slice(start), start };
}

function main(files) {
  let failed = 0;
  for (const file of files) {
    const { errors, unchecked, checked } = checkFile(file);
    errors.slice(0, 10).forEach((e) => console.log(e));
    if (errors.length > 10) console.log(`${file}: ... and ${errors.length - 10} more error(s)`);
    if (errors.length) failed++;
    const list = [...unchecked].map(([why, n]) => (n > 1 ? `${why} (${n})` : why)).join(", ");
    console.log(`${file}: ${checked} statement(s) checked${list ? `; not checkable here: ${list}` : ""}`);
  }
  console.log(`tsqlcheck: ${files.length} file(s) parsed, ${failed} with errors`);
  process.exit(failed === 0 ? 0 : 1);
}

main(process.argv.slice(2));
