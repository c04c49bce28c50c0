// The account in the real window: an e-mail sign-in through the account dialog against a loopback
// fake of the identity service, the profile, and sign-out. The window is the test build whose
// sign-in settings point at 127.0.0.1 on a fixed port (see CMakeLists.txt); the fake checks the
// key, the address and the exact body the app must send.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { execFileSync, spawn } from "node:child_process";
import { freshDirs, startApp, until } from "./harness.mjs";

const BINARY = process.env.QUARLO_ACCOUNT_BIN;
const PORT = Number(process.env.QUARLO_ACCOUNT_PORT);
const KEY = process.env.QUARLO_ACCOUNT_KEY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const PERSON = {
  uid: "uid-ann-0001",
  email: "ann@example.com",
  password: "correct horse 1",
  name: "Ann Example",
};
const TOKENS = { id: "id-token-e2e-1", refresh: "refresh-token-e2e-1" };

// The identity service's account API as the app uses it for an e-mail sign-in. Every request is
// recorded; anything that differs from what the app must send is a problem, answered like the
// service answers a bad request.
function fakeIdentity() {
  const requests = [];
  const problems = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, `http://127.0.0.1:${PORT}`);
      requests.push({ method: req.method, path: url.pathname, search: url.search, type: req.headers["content-type"], body });
      const reply = (status, value) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      const refuse = (what) => {
        problems.push(`${req.method} ${url.pathname}: ${what}`);
        reply(400, { error: { code: 400, message: "TEST_FAKE_REFUSED" } });
      };
      if (req.method !== "POST" || url.pathname !== "/v1/accounts:signInWithPassword") {
        return refuse("unexpected request");
      }
      // The key travels as the query, unencoded, and nowhere else.
      if (url.search !== `?key=${KEY}`) return refuse(`query ${url.search}`);
      if (req.headers["content-type"] !== "application/json") return refuse(`type ${req.headers["content-type"]}`);
      const expected = JSON.stringify({ email: PERSON.email, password: PERSON.password, returnSecureToken: true });
      if (body !== expected) return refuse(`body ${body}`);
      reply(200, {
        kind: "identitytoolkit#VerifyPasswordResponse",
        localId: PERSON.uid,
        email: PERSON.email,
        displayName: PERSON.name,
        idToken: TOKENS.id,
        registered: true,
        refreshToken: TOKENS.refresh,
        expiresIn: "3600",
      });
    });
  });
  return { server, requests, problems };
}

// The port is fixed by the build; another run of this test on the same machine may hold it for a
// while, so wait for it rather than fail.
async function listen(server) {
  const end = Date.now() + 120000;
  for (;;) {
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(PORT, "127.0.0.1", () => {
          server.off("error", reject);
          resolve();
        });
      });
      return;
    } catch (e) {
      if (e.code !== "EADDRINUSE" || Date.now() > end) throw e;
      await sleep(250);
    }
  }
}

// A Secret Service of the test's own on the session bus: a fresh keyring in the test's folders,
// unlocked with a password at start, so storing the session needs no prompt (without one, the
// bus would start the user's keyring, which asks for a password no one can type here).
function owner(name) {
  try {
    return execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name], { encoding: "utf8" }).includes("true");
  } catch {
    return false;
  }
}

async function startKeyring(t, dirs) {
  if (owner("org.freedesktop.secrets")) return "another Secret Service runs on this bus";
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, HOME: dirs.root, XDG_DATA_HOME: dirs.XDG_DATA_HOME,
      XDG_CONFIG_HOME: dirs.XDG_CONFIG_HOME, XDG_RUNTIME_DIR: dirs.XDG_RUNTIME_DIR },
    stdio: ["pipe", "ignore", "ignore"],
  });
  let exited = false;
  daemon.on("error", () => (exited = true));
  daemon.on("exit", () => (exited = true));
  t.after(() => {
    if (!exited) daemon.kill("SIGTERM");
  });
  daemon.stdin.end("quarlo-e2e");
  if (!(await until(() => exited || owner("org.freedesktop.secrets"), 10000)) || exited) {
    return "gnome-keyring-daemon did not start";
  }
  return null;
}

// The items the Secret Service holds for the app's session record.
function storedSessions() {
  const out = execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
    "{'service': 'com.quarlo.desktop', 'account': 'firebase-session'}"], { encoding: "utf8" });
  return out.match(/\/org\/freedesktop\/secrets\/collection\/[^']+/g) ?? [];
}

// Buttons are found by their text inside the topmost dialog, as a user finds them.
async function clickInTopDialog(app, label) {
  const found = await app.session.req("POST", "/element", {
    using: "xpath",
    value: `(//div[contains(@class,'backdrop')])[last()]//button[normalize-space()='${label}']`,
  });
  await app.session.req("POST", `/element/${Object.values(found)[0]}/click`, {});
}

// Ctrl+, as real key presses.
function openSettingsByKey(app) {
  const ctrl = "\uE009";
  return app.session.req("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [
    { type: "keyDown", value: ctrl }, { type: "keyDown", value: "," }, { type: "keyUp", value: "," }, { type: "keyUp", value: ctrl }] }] });
}

const accountTitleIs = (want) => document.querySelector(".tb-account")?.getAttribute("title") === want;
const topDialogIs = (want) => [...document.querySelectorAll(".backdrop .modal-title")].pop()?.textContent === want;
const dialogTitles = () => [...document.querySelectorAll(".backdrop .modal-title")].map((el) => el.textContent);

test("e-mail sign-in through the account dialog, the profile, sign-out", async (t) => {
  assert.ok(BINARY, "QUARLO_ACCOUNT_BIN names the account test build");
  const dirs = freshDirs(t);
  assert.equal(await startKeyring(t, dirs), null, "a Secret Service of the test's own");
  const fake = fakeIdentity();
  await listen(fake.server);
  t.after(() => new Promise((r) => fake.server.close(r)));

  const app = await startApp(t, { dirs, binary: BINARY });
  const vault = path.join(dirs.XDG_CONFIG_HOME, "com.quarlo.desktop", "session.dev.json");
  // Signed out at start: the toolbar offers the sign-in.
  await app.waitFor(accountTitleIs, { args: ["Sign In"] });

  await app.click(".tb-account");
  await app.waitFor(() => !!document.querySelector(".signin-dialog .signin-email"));
  await app.click(".signin-dialog .signin-email");
  await app.waitFor(() => !!document.querySelector(".email-form"));
  await app.session.sendKeys(".email-form input[type=email]", PERSON.email);
  await app.session.sendKeys(".email-form input[type=password]", PERSON.password);
  await clickInTopDialog(app, "Sign In");

  // Success closes the e-mail dialog and the Sign In dialog behind it; a failure shows in the
  // dialog's status line.
  const outcome = await app.waitFor(() => {
    if (document.querySelector(".tb-account")?.getAttribute("title") === "Profile: Ann Example") return "signed in";
    const status = document.querySelector(".email-form .status");
    return status && !status.hidden ? `status: ${status.textContent}` : null;
  });
  assert.deepEqual(fake.problems, []);
  assert.equal(outcome, "signed in");
  assert.deepEqual(await app.exec(dialogTitles), []);
  assert.equal(await app.exec(() => document.querySelector(".tb-account .avatar")?.textContent), "A");

  // The session is kept for the next start in the Secret Service, and in no file.
  assert.equal(storedSessions().length, 1);
  assert.equal(fs.existsSync(vault), false);

  // Settings shows the signed-in account on top; its row opens the profile.
  await openSettingsByKey(app);
  await app.waitFor(() => !!document.querySelector(".settings-dialog #settingsAccount"));
  assert.equal(await app.exec(() => document.querySelector("#settingsAccount .account-row strong")?.textContent), "Ann Example");
  await app.click("#settingsAccount .account-row");
  await app.waitFor(topDialogIs, { args: ["Profile"] });
  assert.deepEqual(await app.exec(dialogTitles), ["Settings", "Profile"]);
  await clickInTopDialog(app, "Done");
  await clickInTopDialog(app, "Done");
  await app.waitFor(() => !document.querySelector(".backdrop"));

  await app.click(".tb-account");
  await app.waitFor(() => !!document.querySelector(".profile-head"));
  const profile = await app.exec(() => {
    const head = document.querySelector(".profile-head");
    return {
      title: [...document.querySelectorAll(".backdrop .modal-title")].pop()?.textContent,
      name: head.querySelector("strong")?.textContent,
      email: head.querySelector(".selectable")?.textContent,
      lines: [...head.querySelectorAll(".muted")].map((el) => el.textContent),
      letter: head.querySelector(".avatar")?.textContent,
    };
  });
  assert.deepEqual(profile, {
    title: "Profile",
    name: "Ann Example",
    email: "ann@example.com",
    lines: ["ann@example.com", "Signed in with email"],
    letter: "A",
  });

  await clickInTopDialog(app, "Sign Out");
  await app.waitFor(topDialogIs, { args: ["Sign out?"] });
  await clickInTopDialog(app, "Sign Out");
  await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].some((el) => el.textContent === "Signed out"));
  await app.waitFor(accountTitleIs, { args: ["Sign In"] });
  assert.deepEqual(await app.exec(dialogTitles), []);
  assert.equal((await app.invoke("account_peek")).user, null);
  // Signed out, the Settings dialog has no account section.
  await openSettingsByKey(app);
  await app.waitFor(() => !!document.querySelector(".settings-dialog"));
  assert.equal(await app.exec(() => document.querySelector("#settingsAccount")), null);
  await clickInTopDialog(app, "Done");
  await app.waitFor(() => !document.querySelector(".backdrop"));
  assert.ok(await until(() => storedSessions().length === 0), "the saved session outlived the sign-out");
  assert.equal(fs.existsSync(vault), false);

  // One request in all: signing out calls no service.
  assert.deepEqual(fake.requests.map((r) => `${r.method} ${r.path}`), ["POST /v1/accounts:signInWithPassword"]);
  assert.deepEqual(fake.problems, []);
  // Nothing secret reaches the app's output.
  const log = app.log();
  for (const secret of [KEY, PERSON.password, TOKENS.id, TOKENS.refresh]) {
    assert.ok(!log.includes(secret), `the app's output holds ${secret}`);
  }
  assert.deepEqual(await app.errors(), []);
});
