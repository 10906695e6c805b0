// The lock gate: a locked application shows the lock screen and loads no main
// module until it is unlocked.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { App } from "./lib/app.mjs";

const PASSWORD = "e2e-secret";
// Argon2id of PASSWORD (salt "c2FsdHNhbHQxMjM0", m=19456, t=2, p=1).
const HASH = "$argon2id$v=19$m=19456,t=2,p=1$YzJGc2RITmhiSFF4TWpNMA$Sy63kQaNxMQkgagVZNiiScsieF6Y1riWFvf1ubcSN9s";

const mainModuleLoaded = (scripts) => scripts.some((s) => /\/assets\/MainView[-.]/.test(s));

describe("lock gate", () => {
  let app;
  before(async () => {
    app = await App.start({ files: { "app-lock.json": JSON.stringify({ hash: HASH, hint: "e2e hint" }) } });
  });
  after(async () => {
    await app?.close();
  });

  test("a locked application shows the lock screen and no main view", async () => {
    assert.ok(await app.execute("return !!document.querySelector('#root');"), "the page has its root");
    const status = await app.invoke("app_lock_status");
    assert.equal(status.ok?.locked, true, JSON.stringify(status));
    await app.waitFor("document.querySelector('.lock-screen')", { what: "the lock screen" });
    const text = await app.execute("return document.querySelector('.lock-screen').textContent;");
    assert.ok(text.includes("e2e hint"), `the hint is shown: ${text}`);
    assert.ok(!mainModuleLoaded(await app.loadedScripts()), "no main module while locked");
    assert.equal(await app.execute("return document.querySelector('.app');"), null);
    // Commands other than the lock's own are refused while locked.
    assert.deepEqual(await app.invoke("list_libraries"), { err: "Marlun Studio is locked" });
  });

  test("unlocking with the password loads the main view", async () => {
    const probe = await app.invoke("app_unlock", { password: "not the password" });
    assert.ok(probe.err !== undefined || probe.ok !== undefined, JSON.stringify(probe));
    assert.ok(!/not found|not registered|no body/i.test(String(probe.err ?? "")), `app_unlock answers: ${probe.err}`);
    assert.ok(!mainModuleLoaded(await app.loadedScripts()), "a wrong password loads nothing");
    // A wrong try in the field: the field keeps the focus, so the next try is
    // typed straight into it.
    await app.type(".lock-form input[type=password], .lock-form input", "wrong guess\uE007");
    await app.waitFor("document.querySelector('.lock-error').textContent !== ''", { what: "the wrong-password line" });
    await app.waitFor("document.activeElement === document.querySelector('.lock-field')", {
      what: "the field focused again",
    });
    await app.keys(PASSWORD + "\uE007");
    await app.waitFor("!document.querySelector('.lock-screen')", { what: "the lock screen to go" });
    await app.waitFor("document.querySelector('.app')", { what: "the main view" });
    assert.ok(mainModuleLoaded(await app.loadedScripts()), "the main module is loaded");
  });
});
