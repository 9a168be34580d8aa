// End-to-end: a menu action that changes the extension, and the page that
// shows it. Installs 1.0.0, then 2.0.0 from the local vendor service through
// the page, chooses Edit → "Restore Previous Version…" from the keyboard,
// confirms, and the page shows 1.0.0 again without a restart.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { By } from "selenium-webdriver";

import { artifactsDir, findMappedWindow, readLog, startDemoSandbox, startDemoSession, stopDemo, waitFor } from "./support.mjs";

const run = promisify(execFile);

describe("restoring the previous version from the menu", { timeout: 200_000 }, () => {
  let sandbox;
  let session;
  let driver;

  const statusText = () => driver.findElement(By.css(".status-text")).getText();
  const subTexts = async () =>
    Promise.all((await driver.findElements(By.css(".sub-text"))).map((element) => element.getText()));

  async function waitForStatus(text, timeoutMs = 30_000) {
    await waitFor(async () => (await statusText()) === text, { timeoutMs, what: `the status "${text}"` });
  }

  async function press(label) {
    await driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`)).click();
  }

  const xdotool = (...args) =>
    run("xdotool", args, { env: { ...process.env, DISPLAY: session.xvfb.display }, timeout: 20_000 });

  async function mappedWindow(title) {
    return waitFor(() => findMappedWindow(session.xvfb.display, title), { timeoutMs: 30_000, what: `the window "${title}"` });
  }

  before(async () => {
    sandbox = await startDemoSandbox({ logName: "restore-services.log" });
    session = await startDemoSession(sandbox);
    ({ driver } = session);
  }, { timeout: 90_000 });

  after(() => stopDemo({ sandbox, session }), { timeout: 30_000 });

  test("install 1.0.0, then 2.0.0", async () => {
    await sandbox.vendor.control("version", "1.0.0");
    await driver.navigate().refresh();
    await waitForStatus("Foldmix Plugin is not installed");
    await press("Install to Illustrator");
    await waitForStatus("Plugin installed \u2014 you're up to date");
    assert.deepEqual(await subTexts(), ["Version 1.0.0"]);

    await sandbox.vendor.control("version", "2.0.0");
    await driver.navigate().refresh();
    await waitForStatus("Update available: 2.0.0");
    await press("Update to 2.0.0");
    await waitForStatus("Plugin installed \u2014 you're up to date");
    assert.deepEqual(await subTexts(), ["Version 2.0.0"]);
  });

  test("Restore Previous Version… from the menu, and the page shows 1.0.0", async () => {
    const main = await mappedWindow("Foldmix Plugin Installer");
    // The Edit menu from the keyboard: F10, one menu right, its last item.
    await xdotool("mousemove", "--window", main.id, "5", "5");
    await xdotool("key", "--delay", "80", "F10", "Right", ...Array(12).fill("Down"), "Return");

    const confirm = await mappedWindow("Restore Previous Version");
    const log = () => readLog(sandbox.dirs.home);
    await waitFor(async () => (await log()).includes("Put Foldmix Plugin 1.0.0 back in place of the installed version 2.0.0?"), {
      what: "the question",
    });
    // Return chooses the focused confirming button, Restore.
    await xdotool("key", "--window", confirm.id, "--delay", "80", "Return");
    await waitFor(async () => (await log()).includes("Foldmix Plugin 1.0.0 is installed again."), {
      timeoutMs: 30_000,
      what: "the restore's outcome",
    });
    assert.ok((await log()).includes("[INFO] foldmix_plugin_installer::commands: Command: restore_previous_version\n"));

    // The page read the status again on its own.
    await waitForStatus("Update available: 2.0.0");
    assert.deepEqual(await subTexts(), ["Current version: 1.0.0"]);
    assert.ok(
      (await log()).includes("[frontend] The extension was changed outside the page: reading its status again"),
    );

    const outcome = await mappedWindow("Restore Previous Version");
    await xdotool("key", "--window", outcome.id, "--delay", "80", "Return");
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const file = path.join(artifactsDir, "view-restored.png");
    await writeFile(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    console.log(`# restored screenshot: ${file}`);
  });
});
