// End-to-end: the installer updates itself. The demo build is laid out as an
// installed bundle in a temporary folder; the local vendor service publishes
// a newer build of the same program, signed with the demo's key. Through the
// page: "Check for updates" → "v{next} available" → "Download & Install" →
// the program restarts, and the log shows the new version's start line.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createWriteStream, existsSync } from "node:fs";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { By, until } from "selenium-webdriver";

import {
  artifactsDir,
  binaryPath,
  findInstallerProcesses,
  makeUserDirs,
  readLog,
  removeDirs,
  repoRoot,
  runAll,
  sessionEnv,
  startSession,
  startVendorService,
  startWebDriver,
  startXvfb,
  stopChild,
  stopInstallerProcesses,
  waitFor,
  withTimeout,
  writeIllustratorBundle,
} from "./support.mjs";

const run = promisify(execFile);
const env = process.env;
const apiBase = new URL(env.FOLDMIX_API_BASE ?? "https://127.0.0.1:18443");
const nextVersion = env.FOLDMIX_NEXT_VERSION;
const frontend = (message) => `[INFO] foldmix_plugin_installer::commands: [frontend] ${message}\n`;
const startLine = (version) => `Foldmix Plugin Installer v${version} starting (os=linux, arch=`;

describe("installer self-update", { timeout: 180_000 }, () => {
  let dirs;
  let xvfb;
  let webDriver;
  let vendor;
  let logs;
  let driver;
  let bundleProgram;

  before(async () => {
    for (const name of ["FOLDMIX_NEXT_BINARY", "FOLDMIX_NEXT_VERSION", "FOLDMIX_LIBEXEC_DIR", "FOLDMIX_UPDATE_KEY",
                        "FOLDMIX_APPLICATIONS_DIR"])
      assert.ok(env[name], `${name} is not set: run this test from a demo build (ctest --preset demo)`);
    await mkdir(artifactsDir, { recursive: true });
    dirs = await makeUserDirs();
    // The page as a user with Illustrator sees it (without, it shows an error).
    await rm(env.FOLDMIX_APPLICATIONS_DIR, { recursive: true, force: true });
    await writeIllustratorBundle(env.FOLDMIX_APPLICATIONS_DIR, "2025", "29.2.1", path.join(dirs.root, "illustrator-launched"));
    const makeBundle = path.join(repoRoot, "tests/support/make-bundle.sh");
    const publishUpdate = path.join(repoRoot, "tools/publish-update.sh");
    const bundle = path.join(dirs.root, "installed/foldmix-plugin-installer");
    await run("bash", [makeBundle, binaryPath, env.FOLDMIX_LIBEXEC_DIR, bundle]);
    bundleProgram = path.join(bundle, "bin/foldmix-plugin-installer");

    const next = path.join(dirs.root, "next/foldmix-plugin-installer");
    const updates = path.join(dirs.root, "updates");
    await run("bash", [makeBundle, env.FOLDMIX_NEXT_BINARY, env.FOLDMIX_LIBEXEC_DIR, next]);
    await run("bash", [
      publishUpdate, next, nextVersion, env.FOLDMIX_UPDATE_KEY, updates,
      `${apiBase.origin}/plugin-installer`, "linux-x86_64",
    ]);

    logs = createWriteStream(path.join(artifactsDir, "self-update-services.log"));
    vendor = await startVendorService({
      binary: env.FOLDMIX_VENDOR_SERVICE,
      caDir: env.FOLDMIX_VENDOR_CA_DIR,
      port: Number(apiBase.port),
      version: "1.2.3",
      updates,
      extensionKey: env.FOLDMIX_EXTENSION_KEY,
      logStream: logs,
    });
    xvfb = await startXvfb();
    webDriver = await startWebDriver(sessionEnv(dirs, xvfb.display), { logStream: logs });
    driver = await startSession(webDriver.url, bundleProgram);
    await driver.manage().setTimeouts({ script: 10_000, pageLoad: 20_000, implicit: 0 });
    await driver.wait(until.elementLocated(By.css(".status-text")), 15_000, "the page did not appear");
  }, { timeout: 120_000 });

  after(async () => {
    await runAll([
      () => driver && withTimeout(driver.quit(), 10_000, "session quit").catch(() => {}),
      () => stopChild(webDriver?.process),
      () => bundleProgram && dirs && stopInstallerProcesses(bundleProgram, dirs.home),
      () => stopChild(xvfb?.process),
      () => stopChild(vendor?.process),
      () => logs?.end(),
      () => removeDirs(dirs),
    ]);
  }, { timeout: 30_000 });

  test("check, download and install, restart into the new version", async () => {
    const log = () => readLog(dirs.home);
    assert.ok((await log()).includes(startLine("0.0.54")), "the installed bundle runs the current version");

    await driver.findElement(By.xpath('//button[normalize-space()="Check for updates"]')).click();
    const offered = await driver.wait(
      until.elementLocated(By.xpath(`//*[normalize-space()="v${nextVersion} available"]`)),
      15_000,
      "the update was not offered",
    );
    assert.ok(await offered.isDisplayed());
    assert.equal((await driver.findElements(By.xpath('//button[normalize-space()="Check for updates"]'))).length, 0);
    const shot = path.join(artifactsDir, "self-update-available.png");
    await writeFile(shot, Buffer.from(await driver.takeScreenshot(), "base64"));
    console.log(`# update offered screenshot: ${shot}`);
    assert.ok((await log()).includes(frontend(`Installer update available: v${nextVersion} (current_version=0.0.54)`)));

    await driver.findElement(By.xpath('//button[normalize-space()="Download & Install"]')).click();
    const restarted = await waitFor(async () => (await log()).includes(startLine(nextVersion)) && (await log()), {
      timeoutMs: 60_000,
      what: `the start line of v${nextVersion}`,
    });
    assert.match(restarted, /\[frontend\] Installer update download started, content_length=\d+\n/);
    assert.match(restarted, /\[frontend\] Installer update downloaded and installed \(\d+ bytes\), relaunching\n/);
    assert.ok(restarted.indexOf("relaunching") < restarted.indexOf(startLine(nextVersion)));

    // The new version runs from the same place, and only it runs.
    const running = await waitFor(() => {
      const found = findInstallerProcesses(bundleProgram, dirs.home);
      return found.length === 1 && found;
    }, { timeoutMs: 10_000, what: "exactly one installer process" });
    assert.deepEqual(running[0].args.slice(1), [], "the restarted program runs without the automation flag");
    const marker = await readFile(path.join(path.dirname(path.dirname(bundleProgram)), ".foldmix-bundle"), "utf8");
    assert.match(marker, /bundle/);
    assert.equal(existsSync(path.join(dirs.root, "installed")), true);
    const leftovers = (await run("ls", ["-A", path.join(dirs.root, "installed")])).stdout.trim().split("\n");
    assert.deepEqual(leftovers, ["foldmix-plugin-installer"], "no staging folder is left beside the bundle");
  });
});
