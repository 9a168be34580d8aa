// Closing the window ends the program: the WebDriver ends its session by
// closing the one window, and the installer must exit on its own. An install
// still running then finishes first, with the window already gone.

import assert from "node:assert/strict";
import { chmod, readFile, writeFile } from "node:fs/promises";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  assertExecutable,
  binaryPath,
  findInstallerProcesses,
  findMappedWindow,
  makeUserDirs,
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
  withTimeout,
} from "./support.mjs";

const TITLE = "Foldmix Plugin Installer";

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

// A proxy that takes every connection and never answers: requests through it
// wait until the test hangs up on them.
async function startSilentProxy() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    socket.resume();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    connections: () => sockets.size,
    hangUp: () => sockets.forEach((socket) => socket.destroy()),
    stop: () => {
      sockets.forEach((socket) => socket.destroy());
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The WebDriver starts this script in place of the program. It runs the
// program in a child of its own, which outlives the script if the driver
// kills it with the session, and records the program's exit status.
async function writeStatusRecorder(folder) {
  const script = path.join(folder, "record-status.sh");
  const status = path.join(folder, "status");
  const output = path.join(folder, "output.txt");
  const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`;
  await writeFile(
    script,
    `#!/bin/sh\n( ${quote(binaryPath)} "$@" >${quote(output)} 2>&1; echo $? >${quote(status)} ) &\nwait\n`,
  );
  await chmod(script, 0o755);
  return { script, status, output };
}

test("closing the window during an install closes it at once and exits once the install ends", {
  timeout: 90_000,
}, async () => {
  const stalled = await makeUserDirs();
  const proxy = await startSilentProxy();
  let stalledDriver;
  try {
    const recorder = await writeStatusRecorder(stalled.root);
    // The install's first request (the version service) goes through the proxy and waits there.
    stalledDriver = await startWebDriver({
      ...sessionEnv(stalled, xvfb.display),
      https_proxy: proxy.url,
      http_proxy: proxy.url,
      no_proxy: "127.0.0.1,localhost",
    });
    const driver = await startSession(stalledDriver.url, recorder.script);
    await driver.wait(
      () => driver.executeScript("return typeof window.__FOLDMIX__?.invoke === 'function'"),
      15_000,
      "the page bridge is missing",
    );
    const [program] = findInstallerProcesses(binaryPath, stalled.home);
    assert.ok(program, "the installer is not running");

    await driver.executeScript("window.__FOLDMIX__.invoke('install_plugin').catch(() => {});");
    await waitFor(async () => (await readLog(stalled.home)).includes("Command: install_plugin\n"), {
      what: "the install to start",
    });
    await waitFor(() => proxy.connections() > 0, { what: "a request waiting at the proxy" });

    // Closing the last window ends the session too, which the driver may report as an error.
    await withTimeout(driver.close(), 10_000, "the window to close").catch(() => {});
    await waitFor(async () => (await findMappedWindow(xvfb.display, TITLE)) === null, {
      timeoutMs: 5_000,
      what: "the window to disappear",
    });
    await waitFor(async () => (await readLog(stalled.home)).includes("waiting for 1 running task(s) to finish\n"), {
      timeoutMs: 5_000,
      what: "the installer to wait for the install",
    });
    assert.deepEqual(
      findInstallerProcesses(binaryPath, stalled.home).map(({ pid }) => pid),
      [program.pid],
      "the installer ended under a running install",
    );

    proxy.hangUp();
    await waitFor(() => findInstallerProcesses(binaryPath, stalled.home).length === 0, {
      timeoutMs: 15_000,
      what: "the installer to exit once the install ended",
    });
    const status = await waitFor(async () => (await readFile(recorder.status, "utf8").catch(() => "")).trim(), {
      timeoutMs: 5_000,
      what: "the installer's exit status",
    });
    assert.equal(status, "0", `the installer's output:\n${await readFile(recorder.output, "utf8").catch(() => "")}`);
  } finally {
    await runAll([
      () => stopChild(stalledDriver?.process),
      () => stopInstallerProcesses(binaryPath, stalled.home),
      () => proxy.stop(),
      () => removeDirs(stalled),
    ]);
  }
});
