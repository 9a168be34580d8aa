// The whole product on this machine: the local vendor service on loopback
// with its own CA, a sandbox home and Applications folder holding a sample
// Illustrator bundle, and the installer window of the demo build.
//
// With a display the window opens there and the demo ends when it closes.
// Without one it runs under Xvfb, walks through install and launch like a
// person would, and saves a screenshot of each state it passes through.
// Ctrl-C stops everything it started in either case.

import { createWriteStream, existsSync } from "node:fs";
import { chmod, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { spawn, execFileSync } from "node:child_process";
import path from "node:path";

import {
  By,
  findInstallerProcesses,
  repoRoot,
  runAll,
  sessionEnv,
  startSession,
  startVendorService,
  startWebDriver,
  startXvfb,
  stopChild,
  stopInstallerProcesses,
  until,
  waitFor,
  withTimeout,
  writeIllustratorBundle,
} from "../tests/e2e/support.mjs";

const build = path.resolve(process.env.FOLDMIX_DEMO_BUILD || path.join(repoRoot, "build/demo"));
const binary = path.join(build, "foldmix-plugin-installer");
const vendorBinary = path.join(build, "tests/doubles/vendor-service/foldmix-vendor-service");
const caDir = path.join(build, "vendor-ca");
const extensionKey = path.join(build, "extension-key/extension.key");
const sandbox = path.join(build, "sandbox");
const applications = path.join(sandbox, "Applications");
const artifacts = path.join(build, "artifacts");
const port = 18443;
const offeredVersion = "1.2.3";

const states = [
  { name: "NOT_INSTALLED", status: "Foldmix Plugin is not installed", then: "Install to Illustrator" },
  { name: "INSTALLED", status: "Plugin installed \u2014 you're up to date", then: "Launch Illustrator 2025" },
];

const say = (text) => console.log(`demo: ${text}`);

// A fresh sandbox for every run: the user folders live under build/demo/sandbox
// so the installed extension and the installer log can be looked at afterwards.
async function makeSandbox() {
  const dirs = {
    root: sandbox,
    home: path.join(sandbox, "home"),
    cache: path.join(sandbox, "cache"),
    data: path.join(sandbox, "data"),
    config: path.join(sandbox, "config"),
    runtime: path.join(sandbox, "runtime"),
  };
  await rm(sandbox, { recursive: true, force: true });
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.runtime, 0o700);
  await mkdir(path.join(dirs.home, "Desktop"), { recursive: true });
  return dirs;
}

async function checkBuilt() {
  for (const file of [binary, vendorBinary, path.join(caDir, "server.pem"), extensionKey])
    if (!existsSync(file)) throw new Error(`${file} is missing: build the demo preset first (cmake --build --preset demo)`);
}

function hasDisplay() {
  if (!process.env.DISPLAY) return false;
  try {
    execFileSync("xdpyinfo", { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

// With a display: the real window, for the person at the screen.
async function runOnDisplay(dirs) {
  say("opening the installer window; close it (or press Ctrl-C) to end the demo");
  const app = spawn(binary, [], { env: sessionEnv(dirs, process.env.DISPLAY), stdio: "inherit" });
  await new Promise((resolve) => app.once("exit", resolve));
}

async function screenshot(driver, name) {
  await driver.executeAsyncScript(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  const file = path.join(artifacts, `demo-${name}.png`);
  await writeFile(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  say(`${name}: ${file}`);
}

async function waitForStatus(driver, text) {
  const line = () => driver.findElement(By.css(".status-text")).getText();
  await waitFor(async () => (await line()) === text, { timeoutMs: 60_000, what: `the status "${text}"` }).catch(
    async (error) => {
      error.message += ` (status shown: "${await line().catch(() => "?")}")`;
      throw error;
    },
  );
}

// Without a display: drive the window through its states and keep a
// screenshot of each.
async function runHeadless(dirs, started, launchedFile) {
  started.xvfb = await startXvfb();
  say(`no display found: running the installer under Xvfb on ${started.xvfb.display}`);
  started.webDriver = await startWebDriver(sessionEnv(dirs, started.xvfb.display), { logStream: started.logs });
  started.driver = await startSession(started.webDriver.url, binary);
  const driver = started.driver;
  await driver.manage().setTimeouts({ script: 10_000, pageLoad: 30_000, implicit: 0 });
  await driver.wait(until.elementLocated(By.css(".status-text")), 30_000, "the status line did not appear");

  say("screenshots of each state:");
  for (const state of states) {
    await waitForStatus(driver, state.status);
    await screenshot(driver, state.name);
    await driver.findElement(By.xpath(`//button[normalize-space()="${state.then}"]`)).click();
  }
  await waitFor(() => existsSync(launchedFile), { timeoutMs: 15_000, what: "the sample Illustrator to start" });
  say(`the sample Illustrator was launched: ${(await readFile(launchedFile, "utf8")).trim()}`);
  say(`installed extension: ${path.join(dirs.home, "Library/Application Support/Adobe/CEP/extensions")}`);
  say(`installer log: ${path.join(dirs.home, "Library/Logs/FoldmixPluginInstaller/installer.log")}`);

  if (!process.stdin.isTTY) return;
  say(`the installer keeps running on ${started.xvfb.display}; press Ctrl-C to stop it`);
  await new Promise(() => {});
}

async function main() {
  await checkBuilt();
  await mkdir(artifacts, { recursive: true });
  const dirs = await makeSandbox();
  // Ctrl-C ends this process at once; the installer started for the sandbox
  // home goes with it (the other children are taken down by the support code).
  process.once("exit", () => {
    for (const { pid } of findInstallerProcesses(binary, dirs.home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
  });
  const launchedFile = path.join(sandbox, "illustrator-launched");
  await writeIllustratorBundle(applications, "2025", "29.2.1", launchedFile);
  say(`sandbox home: ${dirs.home}`);
  say(`sample Illustrator: ${applications}/Adobe Illustrator 2025`);

  const started = { logs: createWriteStream(path.join(artifacts, "demo-services.log")) };
  const stopAll = () =>
    runAll([
      () => started.driver && withTimeout(started.driver.quit(), 10_000, "session quit").catch(() => {}),
      () => stopChild(started.webDriver?.process),
      () => stopInstallerProcesses(binary, dirs.home),
      () => stopChild(started.xvfb?.process),
      () => stopChild(started.vendor?.process),
      () => started.logs.end(),
    ]);
  try {
    started.vendor = await startVendorService({
      binary: vendorBinary,
      caDir,
      port,
      version: offeredVersion,
      extensionKey,
      logStream: started.logs,
    }).catch((error) => {
      throw new Error(`the local vendor service did not start on port ${port} (is another demo running?): ${error.message}`);
    });
    say(`local vendor service: https://127.0.0.1:${port} offering version ${offeredVersion}`);
    if (hasDisplay()) await runOnDisplay(dirs);
    else await runHeadless(dirs, started, launchedFile);
  } finally {
    await stopAll();
    say("stopped everything the demo started");
  }
}

main().catch((error) => {
  console.error(`demo: ${error.message}`);
  process.exitCode = 1;
});
