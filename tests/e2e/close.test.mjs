// Closing the window ends the program: the WebDriver ends its session by
// closing the one window, and the installer must exit on its own.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  assertExecutable,
  binaryPath,
  findInstallerProcesses,
  makeUserDirs,
  removeDirs,
  runAll,
  sessionEnv,
  startSession,
  startWebDriver,
  startXvfb,
  stopChild,
  stopInstallerProcesses,
  waitFor,
  withTimeout,
} from "./support.mjs";

let dirs;
let xvfb;
let webDriver;

before(async () => {
  await assertExecutable(binaryPath);
  dirs = await makeUserDirs();
  xvfb = await startXvfb();
  webDriver = await startWebDriver(sessionEnv(dirs, xvfb.display));
}, { timeout: 60_000 });

after(async () => {
  await runAll([
    () => stopChild(webDriver?.process),
    () => dirs && stopInstallerProcesses(binaryPath, dirs.home),
    () => stopChild(xvfb?.process),
    () => removeDirs(dirs),
  ]);
}, { timeout: 30_000 });

test("closing the window ends the process", { timeout: 60_000 }, async () => {
  const driver = await startSession(webDriver.url);
  assert.equal(findInstallerProcesses(binaryPath, dirs.home).length, 1);
  await withTimeout(driver.quit(), 10_000, "the session to end");
  await waitFor(() => findInstallerProcesses(binaryPath, dirs.home).length === 0, {
    timeoutMs: 10_000,
    what: "the installer to exit after its window closed",
  });
});
