// End-to-end: the main window view against the local vendor service, driven
// through the page like a person would. A demo build talks to the service on
// loopback and finds Illustrator in a sandbox Applications folder; this test
// fills that folder, starts the service, and walks through install, launch,
// uninstall, update, a failed download and Retry. Screenshots of each state
// are saved as artefacts.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";

import {
  artifactsDir,
  readLog,
  registerUrlRecorder,
  startDemoSandbox,
  startDemoSession,
  stopDemo,
  waitFor,
} from "./support.mjs";

const applicationsDir = process.env.FOLDMIX_APPLICATIONS_DIR;

const frontend = (level, message) => `[${level}] foldmix_plugin_installer::commands: [frontend] ${message}\n`;

describe("main window view", { timeout: 240_000 }, () => {
  let dirs;
  let vendor;
  let driver;
  let launchedFile;
  let openedFile;

  const extensionDir = () =>
    path.join(dirs.home, "Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep");

  const statusText = () => driver.findElement(By.css(".status-text")).getText();
  const subTexts = async () =>
    Promise.all((await driver.findElements(By.css(".sub-text"))).map((element) => element.getText()));
  const buttonLabels = async () =>
    Promise.all((await driver.findElements(By.css(".action-buttons .btn"))).map((element) => element.getText()));

  async function waitForStatus(text, timeoutMs = 20_000) {
    await waitFor(async () => (await statusText()) === text, { timeoutMs, what: `the status "${text}"` }).catch(
      async (error) => {
        error.message += ` (status shown: "${await statusText().catch(() => "?")}")`;
        throw error;
      },
    );
  }

  async function press(label) {
    const button = await driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`));
    await button.click();
  }

  async function screenshot(state) {
    // Two frames, so the last change is painted.
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const file = path.join(artifactsDir, `view-${state}.png`);
    await writeFile(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    console.log(`# ${state} screenshot: ${file}`);
  }

  const logText = () => readLog(dirs.home);

  let sandbox;
  let session;

  before(async () => {
    sandbox = await startDemoSandbox({
      logName: "view-services.log",
      slowable: true,
      prepare: async (made) => {
        openedFile = path.join(made.root, "opened-urls");
        await registerUrlRecorder(made, openedFile);
      },
    });
    ({ dirs, vendor, launchedFile } = sandbox);
    session = await startDemoSession(sandbox);
    ({ driver } = session);
  }, { timeout: 90_000 });

  after(() => stopDemo({ sandbox, session }), { timeout: 30_000 });

  test("not installed: the latest version and an Install button", async () => {
    await waitForStatus("Foldmix Plugin is not installed");
    assert.deepEqual(await subTexts(), ["Latest version: 1.2.3"]);
    assert.deepEqual(await buttonLabels(), ["Install to Illustrator"]);
    const log = await logText();
    for (const line of [
      frontend("INFO", "Initializing: detecting Illustrator and plugin status"),
      frontend("INFO", "Detected 1 Illustrator installation(s)"),
      frontend("INFO", "Plugin status: installed=false, version=null"),
      frontend("INFO", "Latest plugin version: 1.2.3"),
      frontend("INFO", "State: NOT_INSTALLED"),
    ])
      assert.ok(log.includes(line), `missing log line ${line}`);
    await screenshot("NOT_INSTALLED");
  });

  test("Install puts the extension on disk and shows it installed", async () => {
    await press("Install to Illustrator");
    await waitForStatus("Plugin installed \u2014 you're up to date");
    assert.deepEqual(await subTexts(), ["Version 1.2.3"]);
    assert.deepEqual(await buttonLabels(), ["Launch Illustrator 2025", "Uninstall from Illustrator"]);
    assert.equal((await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8")).trim(), "1.2.3");
    assert.ok(existsSync(path.join(extensionDir(), "CSXS/manifest.xml")));
    const log = await logText();
    assert.ok(log.includes(frontend("INFO", "User initiated plugin install")));
    assert.ok(log.includes("[INFO] foldmix_plugin_installer::commands: Command: install_plugin\n"));
    assert.ok(log.includes(frontend("INFO", "Plugin installed successfully: version=1.2.3")));
    assert.ok(log.indexOf("Command: install_plugin") < log.indexOf("Plugin installed successfully"));
    await screenshot("INSTALLED");
  });

  test("Launch starts the Illustrator bundle through the stand-in open", async () => {
    await press("Launch Illustrator 2025");
    await waitFor(() => existsSync(launchedFile), { timeoutMs: 10_000, what: "the fixture Illustrator to start" });
    await waitFor(async () => (await logText()).includes(frontend("INFO", "Illustrator launch command sent")), {
      what: "the launch log line",
    });
    assert.ok((await logText()).includes(frontend("INFO", `Launching Illustrator: ${applicationsDir}/Adobe Illustrator 2025/Adobe Illustrator.app`)));
    assert.equal(await statusText(), "Plugin installed \u2014 you're up to date");
  });

  test("the help link opens the help page in the default browser", async () => {
    await driver.findElement(By.css(".help-link")).click();
    const opened = await waitFor(async () => existsSync(openedFile) && (await readFile(openedFile, "utf8")), {
      timeoutMs: 10_000,
      what: "the help page to be opened",
    });
    assert.match(opened, /^https:\/\/[^/]+\/enterprise\/foldmix-plugin\n$/);
    assert.equal(await statusText(), "Plugin installed \u2014 you're up to date", "the page stayed");
  });

  test("Uninstall removes the extension and offers the latest version again", async () => {
    await press("Uninstall from Illustrator");
    await waitForStatus("Foldmix Plugin is not installed");
    assert.deepEqual(await subTexts(), ["Latest version: 1.2.3"]);
    assert.equal(existsSync(extensionDir()), false);
    assert.ok((await logText()).includes(frontend("INFO", "Plugin uninstalled successfully")));
  });

  test("while installing, a second line shows the download as it goes; the end is as before", async () => {
    // 16 KiB pieces 25 ms apart: the 3 MB package takes about five seconds.
    await vendor.control("fault", { mode: "slow", piece_ms: 25, times: 1 });
    await press("Install to Illustrator");
    await waitForStatus("Installing plugin...");
    const downloading = /^Downloading (\d+\.\d) (B|KB|MB) of 3\.0 MB$/;
    const received = (line) => {
      const [, amount, unit] = line.match(downloading);
      return Number(amount) * { B: 1, KB: 1e3, MB: 1e6 }[unit];
    };
    const progressLine = async () => {
      const [line] = await subTexts();
      return line !== undefined && downloading.test(line) && line;
    };

    const first = await waitFor(progressLine, { timeoutMs: 15_000, what: "the download's progress line" });
    await screenshot("INSTALLING-downloading-1");
    const second = await waitFor(async () => {
      const line = await progressLine();
      return line && received(line) >= received(first) + 500_000 && line;
    }, { timeoutMs: 15_000, what: `the progress line to move on from "${first}"` });
    await screenshot("INSTALLING-downloading-2");
    assert.equal(await statusText(), "Installing plugin...");
    assert.deepEqual(await buttonLabels(), ["Installing to Illustrator..."]);
    assert.ok(received(second) > received(first), `${second} after ${first}`);

    await waitForStatus("Plugin installed \u2014 you're up to date", 30_000);
    assert.deepEqual(await subTexts(), ["Version 1.2.3"]);
    assert.equal((await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8")).trim(), "1.2.3");
    assert.ok(existsSync(path.join(extensionDir(), "media.bin")));

    await press("Uninstall from Illustrator");
    await waitForStatus("Foldmix Plugin is not installed");
  });

  test("an installed 1.9.9 with 1.10.0 offered is updated", async () => {
    await vendor.control("version", "1.9.9");
    await driver.navigate().refresh();
    await waitForStatus("Foldmix Plugin is not installed");
    await press("Install to Illustrator");
    await waitForStatus("Plugin installed \u2014 you're up to date");
    assert.deepEqual(await subTexts(), ["Version 1.9.9"]);

    await vendor.control("version", "1.10.0");
    await driver.navigate().refresh();
    await waitForStatus("Update available: 1.10.0");
    assert.deepEqual(await subTexts(), ["Current version: 1.9.9"]);
    assert.deepEqual(await buttonLabels(), [
      "Update to 1.10.0",
      "Launch Illustrator 2025",
      "Uninstall from Illustrator",
    ]);
    assert.ok((await logText()).includes(frontend("INFO", "State: UPDATE_AVAILABLE (local=1.9.9, remote=1.10.0)")));
    await screenshot("UPDATE_AVAILABLE");

    await press("Update to 1.10.0");
    await waitForStatus("Plugin installed \u2014 you're up to date");
    assert.deepEqual(await subTexts(), ["Version 1.10.0"]);
    assert.equal((await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8")).trim(), "1.10.0");
  });

  test("a download that fails shows the error in red, and Retry starts over", async () => {
    await press("Uninstall from Illustrator");
    await waitForStatus("Foldmix Plugin is not installed");
    await vendor.control("next", { path: "/packages/foldmix-1.10.0.zxp", status: 500, body: "down", times: 1 });
    await press("Install to Illustrator");
    const error = await waitFor(
      async () => {
        const line = await driver.findElement(By.css(".status-text"));
        return (await line.getAttribute("class")).split(/\s+/).includes("error") && line;
      },
      { timeoutMs: 20_000, what: "the error state" },
    );
    const message = await error.getText();
    assert.match(message, /500/, "the error names the failed download");
    assert.equal(await error.getCssValue("color"), "rgb(229, 57, 53)");
    assert.deepEqual(await buttonLabels(), ["Retry"]);
    assert.equal(existsSync(extensionDir()), false, "nothing was installed half");
    assert.ok((await logText()).includes(frontend("ERROR", `Plugin install failed: ${message}`)));
    await screenshot("ERROR");

    await press("Retry");
    await waitForStatus("Foldmix Plugin is not installed");
    assert.deepEqual(await subTexts(), ["Latest version: 1.10.0"]);
  });
});
