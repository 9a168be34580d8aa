// End-to-end: the installer window under a private X server, driven through
// WebKitWebDriver. Checks what a user sees (title, size, header) and what the
// page bridge does (logging, refusals, restart), and leaves a screenshot.

import assert from "node:assert/strict";
import { createWriteStream } from "node:fs";
import http from "node:http";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key, until } from "selenium-webdriver";

import {
  artifactsDir,
  assertExecutable,
  binaryPath,
  captureScreen,
  findInstallerProcesses,
  findMappedWindow,
  imageStats,
  installerLogPath,
  machineArch,
  makeUserDirs,
  projectVersion,
  readLog,
  removeDirs,
  runAll,
  sessionEnv,
  startSession,
  startWebDriver,
  startXvfb,
  stopChild,
  stopInstallerProcesses,
  waitFor,
  windowProperties,
  withTimeout,
} from "./support.mjs";

const TITLE = "Foldmix Plugin Installer";
const WIDTH = 375;
const HEIGHT = 720;

const TIMESTAMP = String.raw`\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]`;
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// One complete log line (or several, for a message with line feeds).
const logLine = (level, target, message) =>
  new RegExp(`^${TIMESTAMP} \\[${level}\\] ${escape(target)}: ${escape(message)}\n$`);
const frontendLine = (level, message) =>
  logLine(level, "foldmix_plugin_installer::commands", `[frontend] ${message}`);

// Tries, from inside the page, what its security policy forbids: a request
// and an image from another origin, and an inline script. Reports how each
// went and the policy violations the page was told about.
const PROBE_POLICY = `
  const [origin, done] = arguments;
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
  });
  const fetched = fetch(origin + "/fetch").then(() => "loaded", () => "failed");
  const image = new Promise((resolve) => {
    const img = document.createElement("img");
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("failed");
    img.src = origin + "/image.png";
    document.body.append(img);
  });
  const script = document.createElement("script");
  script.textContent = "window.__inlineScriptRan = true;";
  document.body.append(script);
  Promise.all([fetched, image]).then(([fetch, image]) => {
    // Violation reports arrive as tasks of their own.
    const deadline = Date.now() + 3000;
    const report = () => {
      if (violations.length >= 3 || Date.now() > deadline) {
        done({ fetch, image, inlineScriptRan: window.__inlineScriptRan === true, violations });
      } else {
        setTimeout(report, 50);
      }
    };
    report();
  });`;

// Calls the page bridge and reports how the promise settled.
const INVOKE = `
  const [command, args, done] = arguments;
  const call = args === null ? window.__FOLDMIX__.invoke(command) : window.__FOLDMIX__.invoke(command, args);
  call.then(
    (value) => done({ resolved: true, value: value === undefined ? null : value }),
    (error) => done({ resolved: false, error, type: typeof error }),
  );`;

describe("installer window", { timeout: 100_000 }, () => {
  let dirs;
  let xvfb;
  let webDriver;
  let driverLog;
  let driver;
  let sessionStarted = false;

  const invoke = (command, args = null) => driver.executeAsyncScript(INVOKE, command, args);

  // What the log gained while `action` ran. Ends with a marker call, so the
  // text is complete without sleeping and lines the action wrote are told
  // apart from those it did not write.
  async function appendedBy(action) {
    const before = await readLog(dirs.home);
    await action();
    const marker = `marker ${Date.now()}-${Math.random()}`;
    assert.equal((await invoke("write_log", { level: "info", message: marker })).resolved, true);
    const log = await waitFor(
      async () => {
        const text = await readLog(dirs.home);
        return text.includes(`[frontend] ${marker}\n`) && text;
      },
      { timeoutMs: 5_000, what: "the marker line in the installer log" },
    );
    assert.ok(log.startsWith(before), "the log was rewritten rather than appended to");
    const added = log.slice(before.length);
    const markerStart = added.lastIndexOf("\n", added.indexOf(`[frontend] ${marker}`) - 1) + 1;
    assert.match(added.slice(markerStart), frontendLine("INFO", marker));
    return added.slice(0, markerStart);
  }

  before(async () => {
    await assertExecutable(binaryPath);
    await mkdir(artifactsDir, { recursive: true });
    dirs = await makeUserDirs();
    xvfb = await startXvfb();
    driverLog = createWriteStream(path.join(artifactsDir, "webkitwebdriver.log"));
    webDriver = await startWebDriver(sessionEnv(dirs, xvfb.display), { logStream: driverLog });
    driver = await startSession(webDriver.url);
    sessionStarted = true;
    await driver.manage().setTimeouts({ script: 10_000, pageLoad: 20_000, implicit: 0 });
    await driver.wait(until.elementLocated(By.css("h1")), 15_000, "the page header did not appear");
    await driver.wait(
      () => driver.executeScript("return typeof window.__FOLDMIX__?.invoke === 'function'"),
      5_000,
      "the page bridge is missing",
    );
    // The header is in the DOM before it is on screen: wait for the fonts, the
    // logo and two frames, or the first screenshot can come back blank.
    await driver.executeAsyncScript(`
      const done = arguments[0];
      const images = [...document.images].map((image) => image.decode().catch(() => {}));
      Promise.all([document.fonts.ready, ...images])
        .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  }, { timeout: 60_000 });

  after(async () => {
    await runAll([
      // After the restart test the session has lost its browser, so quitting may fail.
      () => sessionStarted && withTimeout(driver.quit(), 10_000, "session quit").catch(() => {}),
      () => stopChild(webDriver?.process),
      () => dirs && stopInstallerProcesses(binaryPath, dirs.home),
      () => stopChild(xvfb?.process),
      () => driverLog?.end(),
      () => removeDirs(dirs),
    ]);
  }, { timeout: 30_000 });

  test("the start line is the log's first line", async () => {
    const [first] = (await readLog(dirs.home)).split("\n");
    assert.match(
      `${first}\n`,
      logLine(
        "INFO",
        "foldmix_plugin_installer",
        `${TITLE} v${await projectVersion()} starting (os=linux, arch=${machineArch()})`,
      ),
    );
  });

  test("the page has its fixed 375x720 size below the menu bar", async () => {
    assert.equal(await driver.getTitle(), TITLE);
    assert.deepEqual(await driver.executeScript("return [window.innerWidth, window.innerHeight]"), [WIDTH, HEIGHT]);

    const xWindow = await waitFor(() => findMappedWindow(xvfb.display, TITLE), {
      timeoutMs: 5_000,
      what: `a mapped X window named "${TITLE}"`,
    });
    // The window holds the menu bar above the page.
    assert.equal(xWindow.width, WIDTH);
    assert.ok(xWindow.height > HEIGHT && xWindow.height < HEIGHT + 60, `window height ${xWindow.height}`);

    const props = await windowProperties(xvfb.display, xWindow.id);
    assert.match(props, new RegExp(`^_NET_WM_NAME\\(UTF8_STRING\\) = "${TITLE}"$`, "m"));
    // Not resizable: the size hints pin the minimum and the maximum to the same size.
    assert.match(props, new RegExp(`minimum size: ${WIDTH} by ${xWindow.height}$`, "m"));
    assert.match(props, new RegExp(`maximum size: ${WIDTH} by ${xWindow.height}$`, "m"));
  });

  test("the header shows the product and plugin names", async () => {
    const heading = await driver.findElement(By.css("h1"));
    assert.equal(await heading.getText(), "Foldmix");
    assert.equal(await heading.isDisplayed(), true);
    const subtitle = await driver.findElement(
      By.xpath("//*[normalize-space(text())='Foldmix Plugin for Adobe Illustrator']"),
    );
    assert.equal(await subtitle.isDisplayed(), true);
  });

  test("a screenshot of the window is saved", async (t) => {
    const windowFile = path.join(artifactsDir, "installer-window.png");
    await writeFile(windowFile, Buffer.from(await driver.takeScreenshot(), "base64"));
    const shot = await imageStats(windowFile);
    assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
    // A page that failed to paint comes back as a single flat colour.
    assert.ok(shot.colours > 2, `the screenshot has only ${shot.colours} colour(s)`);
    t.diagnostic(`window screenshot: ${windowFile}`);

    const screenFile = path.join(artifactsDir, "installer-screen.png");
    await captureScreen(xvfb.display, screenFile);
    t.diagnostic(`screen capture: ${screenFile}`);
  });

  test("a button focused from the keyboard shows its ring, and a screenshot of it is saved", async (t) => {
    await driver.executeScript("document.activeElement?.blur();");
    await driver.actions().sendKeys(Key.TAB).perform();
    const focus = await driver.executeScript(`
      const element = document.activeElement;
      const style = getComputedStyle(element);
      return { tag: element.tagName, text: element.textContent.trim(), visible: element.matches(":focus-visible"),
               outline: style.outlineStyle + " " + style.outlineWidth + " " + style.outlineColor };`);
    assert.equal(focus.tag, "BUTTON", `Tab went to ${focus.tag} ${focus.text}`);
    assert.equal(focus.visible, true);
    assert.equal(focus.outline, "solid 2px rgb(115, 30, 255)");
    const file = path.join(artifactsDir, "keyboard-focus.png");
    await writeFile(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    t.diagnostic(`keyboard focus on "${focus.text}": ${file}`);
  });

  describe("write_log", () => {
    test("writes one line in the log format", async () => {
      let outcome;
      const added = await appendedBy(async () => {
        outcome = await invoke("write_log", { level: "warn", message: "hello" });
      });
      assert.deepEqual(outcome, { resolved: true, value: null });
      assert.match(added, frontendLine("WARN", "hello"));
    });

    // Only the exact lower-case names pick a level; anything else logs as INFO.
    const levels = [
      ["warn", "WARN"],
      ["error", "ERROR"],
      ["debug", "DEBUG"],
      ["info", "INFO"],
      ["WARN", "INFO"],
      ["Warn", "INFO"],
      ["trace", "INFO"],
      ["", "INFO"],
    ];
    for (const [level, expected] of levels) {
      test(`level ${JSON.stringify(level)} is logged as ${expected}`, async () => {
        const message = `level case ${JSON.stringify(level)}`;
        const added = await appendedBy(async () => {
          assert.equal((await invoke("write_log", { level, message })).resolved, true);
        });
        assert.match(added, frontendLine(expected, message));
      });
    }

    test("a message with a line feed is written unchanged over two lines", async () => {
      const added = await appendedBy(async () => {
        const outcome = await invoke("write_log", { level: "info", message: "first line\nsecond line" });
        assert.equal(outcome.resolved, true);
      });
      assert.match(added, frontendLine("INFO", "first line\nsecond line"));
    });

    test("a number as level is rejected and nothing is written", async () => {
      let outcome;
      const added = await appendedBy(async () => {
        outcome = await invoke("write_log", { level: 5, message: "x" });
      });
      assert.deepEqual(outcome, {
        resolved: false,
        type: "string",
        error: "invalid args `level` for command `write_log`: invalid type: integer `5`, expected a string",
      });
      assert.equal(added, "");
    });
  });

  test("an unknown command is rejected", async () => {
    assert.deepEqual(await invoke("install"), {
      resolved: false,
      type: "string",
      error: "Command install not found",
    });
  });

  test("a command outside the page's permissions is refused", async () => {
    assert.deepEqual(await invoke("plugin:shell|execute", {}), {
      resolved: false,
      type: "string",
      error: "Command plugin:shell|execute not allowed by ACL",
    });
  });

  describe("content security policy", () => {
    test("loads from another origin and inline scripts are blocked and reported", async () => {
      const requests = [];
      const server = http.createServer((request, response) => {
        requests.push(request.url);
        response.end("x");
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      try {
        const origin = `http://127.0.0.1:${server.address().port}`;
        const outcome = await driver.executeAsyncScript(PROBE_POLICY, origin);
        assert.equal(outcome.fetch, "failed");
        assert.equal(outcome.image, "failed");
        assert.equal(outcome.inlineScriptRan, false);
        const reported = outcome.violations.map(({ directive, blocked }) => `${directive} ${blocked}`).sort();
        assert.equal(reported.length, 3, `violations: ${JSON.stringify(outcome.violations)}`);
        assert.match(reported[0], new RegExp(`^connect-src ${escape(origin)}`));
        assert.match(reported[1], new RegExp(`^img-src ${escape(origin)}`));
        assert.match(reported[2], /^script-src(-elem)? inline$/);
        assert.deepEqual(requests, [], "the other origin was contacted");
      } finally {
        await new Promise((resolve) => server.close(resolve));
      }
    });

    test("the page's own script, style sheet and logo still load", async () => {
      const page = await driver.executeScript(`
        const logo = document.querySelector("img.logo");
        return {
          logo: logo !== null && logo.complete && logo.naturalWidth > 0,
          logoServedByTheProgram: logo !== null && logo.src.startsWith("foldmix://localhost/assets/"),
          styled: getComputedStyle(document.body).overflow,
          mounted: document.querySelector("#app").children.length > 0,
        };`);
      assert.deepEqual(page, { logo: true, logoServedByTheProgram: true, styled: "hidden", mounted: true });
    });
  });

  // Last: the driven instance goes away and the session with it.
  test("restart starts a fresh instance and the old one exits", async () => {
    const startLine = new RegExp(
      `^${TIMESTAMP} \\[INFO\\] foldmix_plugin_installer: ${escape(TITLE)} v\\S+ starting `,
      "gm",
    );
    const original = findInstallerProcesses(binaryPath, dirs.home);
    assert.equal(original.length, 1, `expected the driven instance alone, found ${JSON.stringify(original)}`);
    assert.ok(original[0].args.includes("--automation"));
    assert.equal((await readLog(dirs.home)).match(startLine).length, 1);

    // The browser goes away while the call is pending, which the driver reports as an error.
    const outcome = await invoke("plugin:process|restart").catch(() => null);
    assert.notEqual(outcome?.resolved, false, `restart was rejected: ${outcome?.error}`);

    await waitFor(async () => (await readLog(dirs.home)).match(startLine).length === 2, {
      timeoutMs: 20_000,
      what: `a second start line in ${installerLogPath(dirs.home)}`,
    });
    const fresh = await waitFor(
      async () => {
        const running = findInstallerProcesses(binaryPath, dirs.home);
        return running.length === 1 && running[0].pid !== original[0].pid && running[0];
      },
      { timeoutMs: 10_000, what: "the old instance to exit and a new one to run" },
    );
    assert.deepEqual(fresh.args.slice(1), [], "the fresh instance was started with arguments");
  });
});
