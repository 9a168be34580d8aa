// Helpers for the end-to-end tests: a private X server, WebKitWebDriver on a
// loopback port, the installer's processes and its log. Every wait here is
// bounded; every start has a matching stop that is safe to call twice.

import { spawn, execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { constants, createWriteStream, existsSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { access, chmod, cp, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import https from "node:https";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Builder, By, until } from "selenium-webdriver";

// For scripts outside this package (the demo), which cannot resolve it themselves.
export { By, until } from "selenium-webdriver";

const run = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export const binaryPath = path.resolve(
  process.env.FOLDMIX_BINARY || path.join(repoRoot, "build/dev/foldmix-plugin-installer"),
);

export const artifactsDir = path.resolve(
  process.env.FOLDMIX_ARTIFACTS_DIR || path.join(repoRoot, "build/dev/artifacts"),
);

// What this process started, for the exit handler below.
const started = { children: new Set(), dirs: new Set() };

// When the test process ends without its after hook (a crash, a closed
// output pipe, Ctrl-C, a CTest timeout), still take down what it started.
process.once("exit", () => {
  for (const dirs of started.dirs) signalInstallerProcesses(binaryPath, dirs.home, "SIGKILL");
  for (const child of started.children) if (!exited(child)) child.kill("SIGKILL");
  for (const dirs of started.dirs) rmSync(dirs.root, { recursive: true, force: true });
});
// The test runner reads results from this process's stdout. If the reader
// goes away (say, its output was piped into `head`), carry on to the after
// hooks instead of dying on EPIPE with everything still running.
process.stdout.on("error", () => {});
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function track(child) {
  started.children.add(child);
  child.once("exit", () => started.children.delete(child));
  return child;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value or `timeoutMs` runs out.
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      const detail = last instanceof Error ? `: ${last.message}` : "";
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${detail}`);
    }
    await sleep(intervalMs);
  }
}

// Runs every cleanup step even when an earlier one fails, then reports the
// failures together.
export async function runAll(steps) {
  const errors = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      errors.push(error);
    }
  }
  if (errors.length === 1) throw errors[0];
  if (errors.length > 1) throw new AggregateError(errors, "several cleanup steps failed");
}

export async function assertExecutable(file) {
  try {
    await access(file, constants.X_OK);
  } catch {
    throw new Error(`no installer binary at ${file}: build it first or set FOLDMIX_BINARY`);
  }
}

// Rejects with a clear message when `promise` does not settle in time.
export async function withTimeout(promise, timeoutMs, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms: ${what}`)), timeoutMs);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// The version the build reports, as the top-level CMake project declares it.
export async function projectVersion() {
  const cmake = await readFile(path.join(repoRoot, "CMakeLists.txt"), "utf8");
  const match = /project\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!match) throw new Error("no project VERSION in CMakeLists.txt");
  return match[1];
}

export function machineArch() {
  return { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
}

// ---------------------------------------------------------------------------
// Isolated user folders

// Fresh HOME and XDG folders, so the installer's log and WebKit's caches
// start empty and nothing touches the real user's files.
export async function makeUserDirs() {
  const root = await mkdtemp(path.join(os.tmpdir(), "foldmix-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    cache: path.join(root, "cache"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    runtime: path.join(root, "runtime"),
  };
  started.dirs.add(dirs);
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.runtime, 0o700);
  return dirs;
}

// The environment the driver, and through it the installer, runs in.
export function sessionEnv(dirs, display) {
  const env = { ...process.env };
  // Stay off whatever desktop session the caller happens to be in.
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.SELENIUM_REMOTE_URL;
  delete env.SELENIUM_BROWSER;
  return {
    ...env,
    DISPLAY: display,
    GDK_BACKEND: "x11",
    HOME: dirs.home,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    GTK_A11Y: "none",
    NO_AT_BRIDGE: "1",
  };
}

export function installerLogPath(home) {
  return path.join(home, "Library/Logs/FoldmixPluginInstaller/installer.log");
}

export async function readLog(home) {
  try {
    return await readFile(installerLogPath(home), "utf8");
  } catch (error) {
    if (error.code === "ENOENT") return "";
    throw error;
  }
}

// ---------------------------------------------------------------------------
// Child processes

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// SIGTERM, then SIGKILL if the process is still there after `graceMs`.
export async function stopChild(child, graceMs = 3_000) {
  if (!child || exited(child)) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await gone;
  clearTimeout(timer);
}

// Starts Xvfb on the first free display from `first` upward. Xvfb writes the
// display number to fd 3 once it accepts clients, which is the ready signal.
export async function startXvfb({ first = 140, last = 199 } = {}) {
  for (let number = first; number <= last; number++) {
    if (existsSync(`/tmp/.X${number}-lock`) || existsSync(`/tmp/.X11-unix/X${number}`)) continue;
    const child = track(
      spawn("Xvfb", [`:${number}`, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-displayfd", "3"], {
        stdio: ["ignore", "ignore", "pipe", "pipe"],
      }),
    );
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const ready = await withTimeout(
      new Promise((resolve) => {
        let out = "";
        child.stdio[3].on("data", (chunk) => {
          out += chunk;
          if (out.includes("\n")) resolve(true);
        });
        child.once("exit", () => resolve(false));
        child.once("error", () => resolve(false));
      }),
      10_000,
      `Xvfb on :${number} to start`,
    ).catch(() => false);
    if (ready) return { display: `:${number}`, process: child };
    await stopChild(child);
    // Another server took the number between the check and the start: go on.
    if (!/already active|Cannot establish/i.test(stderr)) {
      throw new Error(`Xvfb did not start on :${number}: ${stderr.trim() || "no output"}`);
    }
  }
  throw new Error(`no free X display between :${first} and :${last}`);
}

async function freeLoopbackPort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Starts WebKitWebDriver on a free loopback port and waits until it answers
// /status. Its output goes to `logStream` if one is given.
export async function startWebDriver(env, { logStream } = {}) {
  let lastError;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freeLoopbackPort();
    const child = track(
      spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] }),
    );
    if (logStream) {
      child.stdout.pipe(logStream, { end: false });
      child.stderr.pipe(logStream, { end: false });
    } else {
      child.stdout.resume();
      child.stderr.resume();
    }
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitFor(
        async () => {
          if (exited(child)) throw new Error(`WebKitWebDriver exited with ${child.exitCode ?? child.signalCode}`);
          const response = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1_000) });
          const body = await response.json();
          return body?.value?.ready === true;
        },
        { timeoutMs: 10_000, what: `WebKitWebDriver on port ${port}` },
      );
      return { url, process: child };
    } catch (error) {
      lastError = error;
      await stopChild(child);
    }
  }
  throw lastError;
}

// ---------------------------------------------------------------------------
// Installer processes

// Running instances of the installer binary that belong to this test: same
// executable, and the HOME this test made (so other people's instances of
// the same build are left alone). Synchronous, so the exit handler can use it.
export function findInstallerProcesses(binary, home) {
  let target;
  try {
    target = realpathSync(binary);
  } catch {
    return []; // no such file: nothing of it runs
  }
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // A rebuild replaces the file under a running instance: "<path> (deleted)".
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe !== target && exe !== `${target} (deleted)`) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (!environ.includes(`HOME=${home}`)) continue;
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").slice(0, -1);
      found.push({ pid: Number(entry), args });
    } catch {
      // Gone meanwhile, a zombie, or not ours to read.
    }
  }
  return found;
}

function signalInstallerProcesses(binary, home, signal) {
  const running = findInstallerProcesses(binary, home);
  for (const { pid } of running) {
    try {
      process.kill(pid, signal);
    } catch {
      // Already gone.
    }
  }
  return running.length;
}

export async function stopInstallerProcesses(binary, home) {
  if (signalInstallerProcesses(binary, home, "SIGTERM") === 0) return;
  const stopped = await waitFor(() => findInstallerProcesses(binary, home).length === 0, {
    timeoutMs: 3_000,
    what: "installer processes to stop",
  }).catch(() => false);
  if (!stopped) signalInstallerProcesses(binary, home, "SIGKILL");
}

// ---------------------------------------------------------------------------
// X11 inspection

async function x11(command, args, display) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 5_000 });
  return stdout;
}

// The mapped top-level window with this exact title. GTK also creates an
// unmapped 10x10 leader window with the same name, which is skipped.
export async function findMappedWindow(display, title) {
  const tree = await x11("xwininfo", ["-root", "-tree"], display);
  const quoted = JSON.stringify(title);
  const ids = tree
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.startsWith("0x") && line.includes(` ${quoted}:`))
    .map((line) => line.split(/\s/)[0]);
  for (const id of ids) {
    const info = await x11("xwininfo", ["-id", id], display);
    if (/Map State:\s+IsViewable/.test(info)) {
      return {
        id,
        width: Number(/^\s*Width:\s+(\d+)/m.exec(info)[1]),
        height: Number(/^\s*Height:\s+(\d+)/m.exec(info)[1]),
      };
    }
  }
  return null;
}

export async function windowProperties(display, id) {
  return x11("xprop", ["-id", id, "WM_NAME", "_NET_WM_NAME", "WM_NORMAL_HINTS"], display);
}

// Width, height and number of distinct colours of a PNG file.
export async function imageStats(file) {
  const { stdout } = await run("identify", ["-format", "%w %h %k", file], { timeout: 10_000 });
  const [width, height, colours] = stdout.trim().split(" ").map(Number);
  return { width, height, colours };
}

export async function captureScreen(display, file) {
  await x11("import", ["-window", "root", file], display);
}

export async function removeDirs(dirs) {
  if (!dirs) return;
  // WebKit's helper processes may still be writing their caches for a moment
  // after the program has gone.
  await rm(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  started.dirs.delete(dirs);
}

// ---------------------------------------------------------------------------
// WebDriver sessions

// A session that starts the installer with the automation flag and drives
// its one window.
export async function startSession(driverUrl, binary = binaryPath) {
  const driver = new Builder()
    .disableEnvironmentOverrides()
    .usingServer(driverUrl)
    .withCapabilities({
      browserName: "foldmix-plugin-installer",
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    })
    .build();
  await withTimeout(driver.getSession(), 30_000, "the WebDriver session to start");
  return driver;
}

// ---------------------------------------------------------------------------
// The local vendor service

// Starts foldmix-vendor-service on `port` with the certificate in `caDir`
// and waits until it listens; it packs `extensionDir` (default: the sample
// extension) and, given the minisign secret key `extensionKey`, serves each
// package's signature beside it. `control(route, body)` posts to /_control/.
export async function startVendorService({ binary, caDir, port, version, updates, extensionDir, extensionKey, logStream }) {
  const portFile = path.join(await mkdtemp(path.join(os.tmpdir(), "foldmix-vendor-")), "port");
  const child = track(
    spawn(
      binary,
      [
        "--cert", path.join(caDir, "server.pem"), "--key", path.join(caDir, "server.key"),
        "--port", String(port), "--port-file", portFile, "--version", version,
        ...(updates ? ["--updates", updates] : []),
        ...(extensionDir ? ["--extension-dir", extensionDir] : []),
        ...(extensionKey ? ["--extension-key", extensionKey] : []),
      ],
      { stdio: ["ignore", "ignore", "pipe"] },
    ),
  );
  // What it said last, for the error when it stops at once (a taken port).
  let said = "";
  child.stderr.on("data", (chunk) => (said = (said + chunk).slice(-4_000)));
  if (logStream) child.stderr.pipe(logStream, { end: false });
  try {
    await waitFor(
      () => {
        if (exited(child)) throw new Error("exited");
        return existsSync(portFile) && readFileSync(portFile, "utf8").trim() === String(port);
      },
      { timeoutMs: 10_000, what: `the vendor service on port ${port}` },
    );
  } catch (error) {
    if (!exited(child)) throw error;
    if (!child.stderr.closed) await new Promise((resolve) => child.stderr.once("close", resolve));
    const lastLine = said.trim().split("\n").pop();
    throw new Error(`the vendor service exited with ${child.exitCode ?? child.signalCode}${lastLine ? `: ${lastLine}` : ""}`);
  } finally {
    rmSync(path.dirname(portFile), { recursive: true, force: true });
  }
  const ca = readFileSync(path.join(caDir, "ca.pem"));
  const control = (route, body) =>
    new Promise((resolve, reject) => {
      const request = https.request(
        { host: "127.0.0.1", port, path: `/_control/${route}`, method: "POST", ca, timeout: 5_000 },
        (response) => {
          let text = "";
          response.on("data", (chunk) => (text += chunk));
          response.on("end", () =>
            response.statusCode >= 200 && response.statusCode < 300 ? resolve(text) : reject(new Error(`${route}: ${response.statusCode} ${text}`)),
          );
        },
      );
      request.on("error", reject);
      request.on("timeout", () => request.destroy(new Error(`${route}: no answer`)));
      request.end(typeof body === "string" ? body : JSON.stringify(body));
    });
  return { process: child, control };
}

// An Illustrator bundle for detection whose program, when the stand-in
// `open` starts it, writes its arguments to `launchedFile`.
export async function writeIllustratorBundle(applications, year, version, launchedFile) {
  const bundle = path.join(applications, `Adobe Illustrator ${year}`, "Adobe Illustrator.app");
  await mkdir(path.join(bundle, "Contents/MacOS"), { recursive: true });
  await writeFile(
    path.join(bundle, "Contents/Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n` +
      `<key>CFBundleShortVersionString</key><string>${version}</string>\n` +
      `<key>CFBundleExecutable</key><string>Adobe Illustrator</string>\n</dict></plist>\n`,
  );
  const program = path.join(bundle, "Contents/MacOS/Adobe Illustrator");
  await writeFile(program, `#!/bin/sh\necho "started $*" >> '${launchedFile}'\n`);
  await chmod(program, 0o755);
  return bundle;
}

// Makes `handler` the default application for https addresses in the
// session's XDG folders; it appends every address it is given to `openedFile`.
export async function registerUrlRecorder(dirs, openedFile) {
  const script = path.join(dirs.root, "record-url.sh");
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`);
  await chmod(script, 0o755);
  await mkdir(path.join(dirs.data, "applications"), { recursive: true });
  await writeFile(
    path.join(dirs.data, "applications", "foldmix-url-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${script} %u\n` +
      `MimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  await writeFile(
    path.join(dirs.config, "mimeapps.list"),
    `[Default Applications]\nx-scheme-handler/https=foldmix-url-recorder.desktop\n` +
      `x-scheme-handler/http=foldmix-url-recorder.desktop\n`,
  );
}

// --- the demo build's window against the local vendor service -------------

const demo = {
  apiBase: new URL(process.env.FOLDMIX_API_BASE ?? "https://127.0.0.1:18443"),
  applicationsDir: process.env.FOLDMIX_APPLICATIONS_DIR,
  vendorBinary: process.env.FOLDMIX_VENDOR_SERVICE,
  vendorCaDir: process.env.FOLDMIX_VENDOR_CA_DIR,
  extensionKey: process.env.FOLDMIX_EXTENSION_KEY,
};

// A fresh home, the demo build's Applications folder holding one Illustrator
// 2025 (its launches recorded in `launchedFile`), and the local vendor
// service offering 1.2.3, logging to artifacts/<logName>. With `slowable`
// the sample extension carries 3 MB that do not compress, so that a slowed
// download takes seconds. `prepare(dirs)` runs before the Applications
// folder is filled.
export async function startDemoSandbox({ logName, slowable = false, prepare = async () => {} }) {
  for (const [name, value] of Object.entries(demo))
    if (!value) throw new Error(`${name} is not set: run this test from a demo build (ctest --preset demo)`);
  await assertExecutable(binaryPath);
  await mkdir(artifactsDir, { recursive: true });
  const dirs = await makeUserDirs();
  const launchedFile = path.join(dirs.root, "illustrator-launched");
  await prepare(dirs);
  await rm(demo.applicationsDir, { recursive: true, force: true });
  await writeIllustratorBundle(demo.applicationsDir, "2025", "29.2.1", launchedFile);
  let extensionDir;
  if (slowable) {
    extensionDir = path.join(dirs.root, "extension");
    await cp(path.join(repoRoot, "tests/doubles/vendor-service/sample-extension"), extensionDir, { recursive: true });
    await writeFile(path.join(extensionDir, "media.bin"), randomBytes(3_000_000));
  }
  const logs = createWriteStream(path.join(artifactsDir, logName));
  const vendor = await startVendorService({
    binary: demo.vendorBinary,
    caDir: demo.vendorCaDir,
    port: Number(demo.apiBase.port),
    version: "1.2.3",
    extensionDir,
    extensionKey: demo.extensionKey,
    logStream: logs,
  });
  return { dirs, launchedFile, logs, vendor };
}

// Xvfb, WebDriver and one session of the window, once its status line shows.
export async function startDemoSession(sandbox, { scriptTimeoutMs = 10_000 } = {}) {
  const xvfb = await startXvfb();
  const webDriver = await startWebDriver(sessionEnv(sandbox.dirs, xvfb.display), { logStream: sandbox.logs });
  const driver = await startSession(webDriver.url);
  await driver.manage().setTimeouts({ script: scriptTimeoutMs, pageLoad: 20_000, implicit: 0 });
  await driver.wait(until.elementLocated(By.css(".status-text")), 15_000, "the status line did not appear");
  return { xvfb, webDriver, driver };
}

// Stops whatever of a sandbox and its session was started, and removes the home.
export async function stopDemo({ sandbox, session, program } = {}) {
  await runAll([
    () => session?.driver && withTimeout(session.driver.quit(), 10_000, "session quit").catch(() => {}),
    () => stopChild(session?.webDriver?.process),
    () => stopChild(program),
    () => sandbox?.dirs && stopInstallerProcesses(binaryPath, sandbox.dirs.home),
    () => stopChild(session?.xvfb?.process),
    () => stopChild(sandbox?.vendor?.process),
    () => sandbox?.logs?.end(),
    () => removeDirs(sandbox?.dirs),
  ]);
}
