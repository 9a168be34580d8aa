// The command-line tool as a script runs it: the built program in a
// temporary home, against the local vendor service and the sandbox
// Applications folder of a demo build. Every subcommand's output (human and
// --json), its exit status and its error text on standard error, and the
// usage errors.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import {
  chmod, chown, cp, link, lstat, mkdir, mkdtemp, open, readdir, readFile, realpath, rm, symlink, writeFile,
} from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import {
  assertExecutable,
  installerLogPath,
  machineArch,
  makeUserDirs,
  projectVersion,
  readLog,
  removeDirs,
  repoRoot,
  runAll,
  startVendorService,
  stopChild,
  waitFor,
  writeIllustratorBundle,
} from "../e2e/support.mjs";

const env = process.env;
const cliBinary = env.FOLDMIX_CLI_BINARY;
const apiBase = new URL(env.FOLDMIX_API_BASE ?? "https://127.0.0.1:18443");
const applicationsDir = env.FOLDMIX_APPLICATIONS_DIR;
const vendorBinary = env.FOLDMIX_VENDOR_SERVICE;
const vendorCaDir = env.FOLDMIX_VENDOR_CA_DIR;
const extensionKey = env.FOLDMIX_EXTENSION_KEY;

const program = "foldmix-plugin-installer-cli";
const notInstalled = "Adobe Illustrator is not installed. Please install it from Adobe Creative Cloud.";
const usageError = (reason) => `${program}: ${reason}\nTry '${program} --help' for more information.\n`;
const packageUrl = (version) => `${apiBase.origin}/packages/foldmix-${version}.zxp`;

// Runs the tool to its end; never rejects for a non-zero exit. `as` runs it
// as that user ({uid, gid}).
function runTool(command, args, childEnv, timeoutMs = 60_000, as = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"], ...as });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.once("error", reject);
    child.once("close", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

const run = promisify(execFile);
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const sampleExtension = path.join(repoRoot, "tests/doubles/vendor-service/sample-extension");

// A detached minisign signature of `file` by the demo build's pinned
// extension key, beside it as FILE.minisig.
async function signDetached(file, key = extensionKey) {
  await run("minisign", ["-S", "-s", key, "-m", file, "-x", `${file}.minisig`]);
}

// A package made by `zip` from the sample extension, its manifest naming
// `bundleId` and `version`, with a detached signature by the build's pinned
// key unless `signed` is false.
async function makePackage(dir, name, { bundleId = "com.foldmix.illustrator.cep", version, signed = true }) {
  const source = path.join(dir, `${name}-source`);
  await cp(sampleExtension, source, { recursive: true });
  const manifestFile = path.join(source, "CSXS/manifest.xml");
  const manifest = (await readFile(manifestFile, "utf8"))
    .replace(/ExtensionBundleId="[^"]*"/, `ExtensionBundleId="${bundleId}"`)
    .replace(/ExtensionBundleVersion="[^"]*"/, `ExtensionBundleVersion="${version}"`);
  await writeFile(manifestFile, manifest);
  const zxp = path.join(dir, `${name}.zxp`);
  await run("zip", ["-q", "-r", zxp, "."], { cwd: source });
  await rm(source, { recursive: true });
  if (signed) await signDetached(zxp);
  return zxp;
}

// Every file and folder under `dir` (itself included) as "path (uid N)".
async function treeOwners(dir) {
  const found = [];
  const visit = async (entry) => {
    const info = await lstat(entry);
    found.push({ entry, uid: info.uid, text: `${entry} (uid ${info.uid})` });
    if (info.isDirectory()) for (const name of await readdir(entry)) await visit(path.join(entry, name));
  };
  await visit(dir);
  return found;
}

const ownedByOthers = async (dir, uid) => (await treeOwners(dir)).filter((item) => item.uid !== uid).map((item) => item.text);
const treeText = async (dir) => (await treeOwners(dir)).map((item) => item.text).join("\n");

describe("command-line tool", { timeout: 240_000 }, () => {
  let dirs;
  let vendor;
  let launchedFile;
  let toolEnv;

  const cli = (...args) => runTool(cliBinary, args, toolEnv);
  const extensionDir = () =>
    path.join(dirs.home, "Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep");
  const logText = () => readLog(dirs.home);

  // Success: exit 0, exactly `stdout`, nothing on standard error.
  async function expectSuccess(args, stdout) {
    const result = await cli(...args);
    assert.deepEqual(result, { code: 0, signal: null, stdout, stderr: "" }, `${args.join(" ")}`);
  }

  // Failure: exit 1, nothing on standard output, the error text (a string
  // or a pattern) as the last line of standard error, with and without --json.
  async function expectFailure(args, error) {
    for (const form of [args, ["--json", ...args]]) {
      const result = await cli(...form);
      assert.equal(result.code, 1, `${form.join(" ")}: ${result.stderr}`);
      assert.equal(result.stdout, "", form.join(" "));
      const lastLine = result.stderr.trimEnd().split("\n").at(-1);
      if (typeof error === "string") assert.equal(lastLine, error, form.join(" "));
      else assert.match(lastLine, error, form.join(" "));
    }
  }

  const status = async () => JSON.parse((await cli("--json", "status")).stdout);

  before(async () => {
    for (const [name, value] of Object.entries({ cliBinary, applicationsDir, vendorBinary, vendorCaDir, extensionKey }))
      assert.ok(value, `${name} is not set: run this test from a demo build (ctest --preset demo)`);
    await assertExecutable(cliBinary);
    dirs = await makeUserDirs();
    // Run by root, the tool takes a home only root can write, whatever the umask.
    await chmod(dirs.home, 0o755);
    launchedFile = path.join(dirs.root, "illustrator-launched");
    await rm(applicationsDir, { recursive: true, force: true });
    await mkdir(applicationsDir, { recursive: true });
    // No display and no session: the tool needs neither.
    toolEnv = { ...env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, TMPDIR: dirs.root };
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete toolEnv[name];
    vendor = await startVendorService({
      binary: vendorBinary,
      caDir: vendorCaDir,
      port: Number(apiBase.port),
      version: "1.2.3",
      extensionKey,
    });
  });

  after(async () => {
    await runAll([() => stopChild(vendor?.process), () => removeDirs(dirs)]);
  });

  test("usage errors exit 2 with the reason, before anything runs or is logged", async () => {
    const cases = [
      [[], "missing subcommand"],
      [["--json"], "missing subcommand"],
      [["frobnicate"], "unknown subcommand `frobnicate`"],
      [["install_plugin"], "unknown subcommand `install_plugin`"],
      [["--verbose", "status"], "unknown option `--verbose`"],
      [["launch"], "`launch` needs its argument PATH"],
      [["launch", "/a.app", "/b.app"], "unexpected argument `/b.app` for `launch`"],
      [["status", "now"], "unexpected argument `now` for `status`"],
      [["install", "--json", "1.2.3"], "unexpected argument `1.2.3` for `install`"],
      [["debug-mode"], "`debug-mode` needs its argument on|off"],
      [["debug-mode", "enable"], "`debug-mode` takes on or off, not `enable`"],
      [["debug-mode", "on", "off"], "unexpected argument `off` for `debug-mode`"],
    ];
    for (const [args, reason] of cases)
      assert.deepEqual(await cli(...args), { code: 2, signal: null, stdout: "", stderr: usageError(reason) },
        args.join(" "));
    assert.equal(existsSync(installerLogPath(dirs.home)), false, "a usage error writes no log");
  });

  test("--help documents the subcommands and the exit statuses; --version prints the version", async () => {
    const help = await cli("--help");
    assert.equal(help.code, 0);
    assert.equal(help.stderr, "");
    assert.match(help.stdout, new RegExp(`^Usage: ${program} \\[--json\\] SUBCOMMAND \\[ARGUMENT\\]\\n`));
    for (const usage of ["detect", "status", "latest", "install", "uninstall", "launch PATH", "debug-mode on|off",
                         "clear-cache", "diagnostics", "doctor", "repair", "rollback", "--json", "--version"])
      assert.match(help.stdout, new RegExp(`^  ${usage.replace("|", "\\|")}(,| ) `, "m"), usage);
    for (const status of ["0  success", "1  the operation failed", "2  usage error"])
      assert.match(help.stdout, new RegExp(`^  ${status}`, "m"));
    assert.deepEqual(await cli("status", "--help"), help, "--help wins over a subcommand");

    await expectSuccess(["--version"], `${program} ${await projectVersion()}\n`);
  });

  test("without Illustrator, detect and debug-mode fail with the detection's text", async () => {
    await expectFailure(["detect"], notInstalled);
    await expectFailure(["debug-mode", "on"], notInstalled);
  });

  test("detect lists the installations newest first", async () => {
    const bundle2025 = await writeIllustratorBundle(applicationsDir, "2025", "29.2.1", launchedFile);
    const bundle2026 = await writeIllustratorBundle(applicationsDir, "2026", "30.0", launchedFile);
    const found = [
      { year: "2026", version: "30.0", path: bundle2026 },
      { year: "2025", version: "29.2.1", path: bundle2025 },
    ];
    await expectSuccess(["detect", "--json"], `${JSON.stringify(found)}\n`);
    await expectSuccess(["detect"],
      `Illustrator 2026 (version 30.0): ${bundle2026}\nIllustrator 2025 (version 29.2.1): ${bundle2025}\n`);
  });

  test("status and latest before an install", async () => {
    await expectSuccess(["status", "--json"], '{"installed":false,"version":null}\n');
    await expectSuccess(["status"], "Foldmix Plugin is not installed\n");
    await expectSuccess(["--json", "latest"], `{"version":"1.2.3","download_url":"${packageUrl("1.2.3")}"}\n`);
    await expectSuccess(["latest"], `Latest version: 1.2.3\nPackage: ${packageUrl("1.2.3")}\n`);
  });

  test("install puts the latest version in place, quietly when standard error is no terminal", async () => {
    await expectSuccess(["install", "--json"], '{"version":"1.2.3"}\n');
    assert.equal(await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8"), "1.2.3");
    assert.ok(existsSync(path.join(extensionDir(), "CSXS/manifest.xml")));
    assert.deepEqual(await status(), { installed: true, version: "1.2.3" });
    await expectSuccess(["status"], "Foldmix Plugin 1.2.3 is installed\n");

    await vendor.control("version", "1.2.4");
    await expectSuccess(["install"], "Foldmix Plugin 1.2.4 installed\n");
    assert.deepEqual(await status(), { installed: true, version: "1.2.4" });

    // The same log, targets and entry lines as the window's commands.
    const version = await projectVersion();
    const log = await logText();
    for (const line of [
      `[INFO] foldmix_plugin_installer: ${program} v${version} running install (os=linux, arch=${machineArch()})\n`,
      "[INFO] foldmix_plugin_installer::commands: Command: install_plugin\n",
      `[INFO] foldmix_plugin_installer::installer: Plugin installation completed successfully: version=1.2.4\n`,
    ])
      assert.ok(log.includes(line), `missing log line ${line}`);
  });

  test("install on a terminal shows the download in bytes and percent, then the unpacking", async (t) => {
    if (!existsSync("/usr/bin/script")) return t.skip("script(1) is needed for a terminal");
    await vendor.control("version", "1.2.5");
    const quoted = `'${cliBinary.replaceAll("'", "'\\''")}' install`;
    const result = await runTool("/usr/bin/script", ["-qefc", quoted, "/dev/null"], toolEnv);
    assert.equal(result.code, 0, result.stdout);
    const screen = result.stdout;
    const size = String.raw`\d+(\.\d)? (B|KiB|MiB)`;
    const download = screen.search(new RegExp(String.raw`\rDownloading plugin: ${size} of ${size} \(100%\)\x1b\[K`));
    const unpacking = screen.indexOf("\rUnpacking plugin...\x1b[K");
    assert.ok(download >= 0, `no complete download line in ${JSON.stringify(screen)}`);
    assert.ok(unpacking > download, "unpacking follows the download");
    // The line is erased before the answer is printed.
    assert.ok(screen.endsWith("\r\x1b[KFoldmix Plugin 1.2.5 installed\r\n"), JSON.stringify(screen));
    assert.deepEqual(await status(), { installed: true, version: "1.2.5" });
  });

  test("a failing service or a bad package fails the install with its text and installs nothing half", async () => {
    const cases = [
      {
        override: { path: "/api/v2/config/", status: 500, body: "down" },
        error: "API returned status 500 Internal Server Error",
        logged: "api: API returned status 500 Internal Server Error\n",
        left: { installed: true, version: "1.2.5" },
      },
      {
        override: {
          path: "/api/v2/config/",
          status: 200,
          body: JSON.stringify({ code: 503, msg: "maintenance", data: { version: "", zxp: "" } }),
        },
        error: "API returned error code 503: maintenance",
        logged: "api: API returned error code 503: maintenance\n",
        left: { installed: true, version: "1.2.5" },
      },
      {
        override: { path: "/packages/foldmix-1.2.5.zxp", status: 404, body: "" },
        error: "Download failed with HTTP status 404 Not Found",
        logged: "installer: Download failed with HTTP status 404 Not Found\n",
        left: { installed: true, version: "1.2.5" },
      },
      {
        // The package is unpacked beside the installed extension, which stays.
        override: { path: "/packages/foldmix-1.2.5.zxp", status: 200, body: "this is not a ZIP archive" },
        error: /^Failed to read ZXP archive: .+/,
        logged: "installer: Failed to read ZXP archive: ",
        left: { installed: true, version: "1.2.5" },
      },
    ];
    for (const { override, error, logged, left } of cases) {
      // Both forms of the call fail the same way.
      await vendor.control("next", { ...override, times: 2 });
      await expectFailure(["install"], error);
      assert.deepEqual(await status(), left, String(error));
      assert.ok((await logText()).includes(`[ERROR] foldmix_plugin_installer::${logged}`), `not logged: ${logged}`);
    }
    await expectSuccess(["install", "--json"], '{"version":"1.2.5"}\n');
  });

  test("an install or uninstall while another install runs fails at once; one whole extension results", async () => {
    await vendor.control("version", "1.2.6");
    await vendor.control("fault", { mode: "stall", stall_ms: 5_000, times: 1 });
    const first = cli("install");
    const downloading = `Downloading plugin from ${packageUrl("1.2.6")}\n`;
    await waitFor(async () => (await logText()).includes(downloading), { timeoutMs: 20_000, what: "the first install's download" });
    const busy = "Another install or uninstall of the plugin is running. Wait until it has finished, then try again.";
    await expectFailure(["install"], busy);
    await expectFailure(["uninstall"], busy);
    assert.deepEqual(await first, { code: 0, signal: null, stdout: "Foldmix Plugin 1.2.6 installed\n", stderr: "" });
    assert.deepEqual(await status(), { installed: true, version: "1.2.6" });
    assert.equal(await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8"), "1.2.6");
  });

  test("latest fails with the service's status", async () => {
    await vendor.control("next", { path: "/api/v2/config/", status: 404, body: "", times: 2 });
    await expectFailure(["latest"], "API returned status 404 Not Found");
  });

  test("launch starts the bundle through open; a missing path fails with open's status and reason", async () => {
    const bundle = path.join(applicationsDir, "Adobe Illustrator 2025", "Adobe Illustrator.app");
    await expectSuccess(["--json", "launch", bundle], "null\n");
    await waitFor(() => existsSync(launchedFile), { timeoutMs: 10_000, what: "the fixture Illustrator to start" });
    await expectSuccess(["launch", bundle], "Illustrator launch command sent\n");

    const missing = path.join(dirs.root, "No Such Illustrator.app");
    await expectFailure(["launch", missing], `open -a exited with status 1: Unable to find application named '${missing}'`);
    assert.ok((await logText()).includes(`Command: launch_illustrator path=${missing}\n`));
  });

  test("debug-mode writes PlayerDebugMode for the detected CSXS versions", async () => {
    const defaults = path.join(path.dirname(cliBinary), "libexec/foldmix-plugin-installer/defaults");
    const debugMode = async (version) =>
      (await runTool(defaults, ["read", `com.adobe.CSXS.${version}`, "PlayerDebugMode"], toolEnv)).stdout.trim();

    await expectSuccess(["debug-mode", "off", "--json"], '"Debug mode disabled for: CSXS.11, CSXS.12"\n');
    assert.deepEqual([await debugMode(11), await debugMode(12)], ["0", "0"]);
    await expectSuccess(["debug-mode", "on"], "Debug mode enabled for: CSXS.11, CSXS.12\n");
    assert.deepEqual([await debugMode(11), await debugMode(12)], ["1", "1"]);
  });

  test("doctor reports each check and exits 1 only when one fails", async () => {
    const readableLine = /^OK   All \d+ files of the extension are readable$/;
    const healthy = [
      "OK   Illustrator 2026 (30.0, CSXS 12), Illustrator 2025 (29.2.1, CSXS 11) detected",
      `OK   Foldmix extension 1.2.6 is installed in ${extensionDir()}`,
      "OK   Only one folder holds the extension",
      "OK   The version marker matches the manifest (1.2.6)",
      "OK   The manifest's Illustrator range [22.0,99.9] admits Illustrator 2026 (30.0), Illustrator 2025 (29.2.1)",
      "OK   The extension needs CSXS 9.0: met by Illustrator 2026 (30.0, CSXS 12), Illustrator 2025 (29.2.1, CSXS 11)",
      "OK   PlayerDebugMode is 1 for CSXS 11 (Illustrator 2025), CSXS 12 (Illustrator 2026)",
    ];
    const lines = async (expectedCode) => {
      const result = await cli("doctor");
      assert.equal(result.code, expectedCode, result.stdout + result.stderr);
      assert.equal(result.stderr, "");
      const printed = result.stdout.split("\n");
      assert.equal(printed.pop(), "", "the report ends with a line end");
      return printed;
    };

    const intactLine = /^OK   All \d+ files of version 1\.2\.6 are as installed$/;
    // The demo build pins its extension key; the service's package comes with a signature by it.
    const signatureLine =
      "OK   The extension is unsigned; the kept package of version 1.2.6 has a detached signature by a key this " +
      "build pins";
    const expectHealthy = (printed) => {
      assert.deepEqual(printed.slice(0, -3), healthy);
      assert.match(printed.at(-3), readableLine);
      assert.match(printed.at(-2), intactLine);
      assert.equal(printed.at(-1), signatureLine);
    };
    expectHealthy(await lines(0));
    const json = await cli("--json", "doctor");
    assert.equal(json.code, 0);
    const report = JSON.parse(json.stdout);
    assert.deepEqual(report.checks.map((check) => [check.id, check.status, check.fix]), [
      ["illustrator", "ok", null], ["extension", "ok", null], ["copies", "ok", null], ["marker", "ok", null],
      ["host-range", "ok", null], ["runtime", "ok", null], ["debug-mode", "ok", null], ["readable", "ok", null],
      ["intact", "ok", null], ["signature", "ok", null],
    ]);

    // A warning alone still exits 0: a second copy of the extension.
    const copy = path.join(path.dirname(extensionDir()), "foldmix-copy");
    await cp(extensionDir(), copy, { recursive: true });
    const warned = await lines(0);
    assert.equal(warned[2], `WARN 2 folders hold the extension: ${extensionDir()}, ${copy}`);
    await rm(copy, { recursive: true });

    // A marker changed by hand: its own warning, and the installed files are not judged by
    // another version's kept list (none of 1.2.5 is kept), so both are warnings.
    const marker = path.join(extensionDir(), ".foldmix-version");
    await writeFile(marker, "1.2.5\n");
    const changed = await lines(0);
    assert.equal(changed[3], "WARN The version marker says 1.2.5 but the manifest says 1.2.6");
    assert.match(changed[4], /^     Reinstall the extension: .* or run foldmix-plugin-installer-cli install$/);
    assert.equal(changed.at(-3),
      "WARN The installed files cannot be checked: no kept list of the installed version 1.2.5 can be read");
    assert.match(changed.at(-2), /^     Reinstall the extension: /);
    assert.equal(changed.at(-1), signatureLine, "the marker is not part of what the package's key signed");
    // The same version's marker written by hand: the file differs from what was installed.
    await writeFile(marker, "1.2.6\n");
    const edited = await lines(1);
    assert.match(edited.at(-3), /^FAIL 1 changed and 0 missing of the \d+ files version 1\.2\.6 installed: \.foldmix-version$/);
    assert.match(edited.at(-2), /^     Repair the installation: run foldmix-plugin-installer-cli repair, /);
    await writeFile(marker, "1.2.6");

    await expectSuccess(["debug-mode", "off"], "Debug mode disabled for: CSXS.11, CSXS.12\n");
    const failed = await lines(1);
    assert.ok(failed.includes("FAIL PlayerDebugMode is not 1 for CSXS 11 (Illustrator 2025), CSXS 12 (Illustrator 2026)"));
    assert.ok(failed.includes(
      "     Choose Turn on Illustrator Debug Mode in the Edit menu, or run foldmix-plugin-installer-cli debug-mode on"));
    assert.equal((await cli("--json", "doctor")).code, 1);

    await expectSuccess(["debug-mode", "on"], "Debug mode enabled for: CSXS.11, CSXS.12\n");
    expectHealthy(await lines(0));
  });

  test("clear-cache removes the CEP cache folder and says so", async () => {
    const cache = path.join(dirs.home, "Library/Caches/CSXS/cep_cache");
    await mkdir(path.join(cache, "site"), { recursive: true });
    await writeFile(path.join(cache, "site", "data"), "cached");
    await expectSuccess(["clear-cache", "--json"],
      '"CEP browser cache cleared successfully. Please restart Illustrator for changes to take effect."\n');
    assert.equal(existsSync(cache), false);
    assert.ok(existsSync(path.dirname(cache)), "the parent folder stays");
    await expectSuccess(["clear-cache"], "CEP cache directory does not exist. Nothing to clear.\n");
  });

  test("diagnostics writes the archive to the Desktop and prints its path", async () => {
    const desktop = path.join(dirs.home, "Desktop");
    await rm(desktop, { recursive: true, force: true });
    await expectFailure(["diagnostics"], /^Failed to create zip file: /);

    await mkdir(desktop);
    const result = await cli("--json", "diagnostics");
    assert.equal(result.code, 0, result.stderr);
    assert.equal(result.stderr, "");
    const archive = JSON.parse(result.stdout);
    assert.match(archive, new RegExp(`^${desktop}/foldmix\\.\\d{8}_\\d{6}(-\\d+)?\\.zip$`));
    const file = await open(archive);
    const { buffer } = await file.read(Buffer.alloc(4), 0, 4, 0);
    await file.close();
    assert.equal(buffer.toString("latin1"), "PK\x03\x04");

    const human = await cli("diagnostics");
    assert.equal(human.code, 0, human.stderr);
    assert.match(human.stdout, new RegExp(`^Diagnostic archive saved to ${desktop}/foldmix\\.[0-9_-]+\\.zip\\n$`));
  });

  test("install --file installs a package from disk with its manifest's version, without the service", async () => {
    const good = await makePackage(dirs.root, "local", { version: "2.0.0" });
    const other = await makePackage(dirs.root, "other", { bundleId: "com.example.other", version: "9.9.9" });
    const notZip = path.join(dirs.root, "not-a-zip.zxp");
    await writeFile(notZip, "this is not a ZIP archive");
    // The build pins the demo's extension key: a package needs its signature beside it.
    const unsigned = await makePackage(dirs.root, "unsigned", { version: "2.0.0", signed: false });
    const strangersKey = path.join(dirs.root, "stranger.key");
    await run("minisign", ["-G", "-W", "-p", path.join(dirs.root, "stranger.pub"), "-s", strangersKey]);
    const byStranger = await makePackage(dirs.root, "by-stranger", { version: "2.0.0", signed: false });
    await signDetached(byStranger, strangersKey);
    // Other bytes under the signature of the good package.
    const altered = await makePackage(dirs.root, "altered", { version: "2.0.1", signed: false });
    await cp(`${good}.minisig`, `${altered}.minisig`);
    const notByVendor = (file) => `The package ${file} is not signed by the vendor. `;
    // The service fails every request meanwhile: a file install never asks it.
    await vendor.control("next", { path: "/api/v2/config/", status: 500, body: "down", times: 100 });
    try {
      const before = await status();
      const marker = await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8");
      const refusals = [
        [other, `The package ${other} is not the Foldmix Plugin: its manifest names the bundle ` +
                '"com.example.other", not "com.foldmix.illustrator.cep"'],
        [notZip, /^Failed to read ZXP archive: .+/],
        [path.join(dirs.root, "missing.zxp"),
         `Failed to open ZXP file ${path.join(dirs.root, "missing.zxp")}: No such file or directory`],
        [unsigned, `${notByVendor(unsigned)}No detached signature came with it (${unsigned}.minisig: ` +
                   "No such file or directory)"],
        [byStranger, new RegExp(`^${escapeRegExp(notByVendor(byStranger))}The package was signed with another key ` +
                                "\\(key id [0-9A-F]+; the configured key is [0-9A-F]+\\)$")],
        [altered, `${notByVendor(altered)}The package's signature does not match: the package may be damaged ` +
                  "or not from the vendor"],
      ];
      for (const [file, error] of refusals) {
        await expectFailure(["install", "--file", file], error);
        assert.deepEqual(await status(), before, file);
        assert.equal(await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8"), marker, file);
      }

      await expectSuccess(["install", "--file", good], "Foldmix Plugin 2.0.0 installed\n");
      await expectSuccess(["--json", `--file=${good}`, "install"], '{"version":"2.0.0"}\n');
      assert.equal(await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8"), "2.0.0");
      assert.deepEqual(await status(), { installed: true, version: "2.0.0" });
      const log = await logText();
      assert.ok(log.includes(`[INFO] foldmix_plugin_installer::installer: Starting plugin installation from file: ${good}\n`));
      assert.ok(log.includes("Plugin installation completed successfully: version=2.0.0\n"));
    } finally {
      await vendor.control("reset");
    }
    await expectSuccess(["status"], "Foldmix Plugin 2.0.0 is installed\n");
    assert.deepEqual(await cli("status", "--file", good), {
      code: 2, signal: null, stdout: "", stderr: usageError("`--file` is only for `install` and `verify`, not `status`"),
    });
  });

  describe("run by root for a user", () => {
    let account;
    let base;

    before(async () => {
      if (process.getuid() !== 0) return;
      // A folder the account can reach, with its home inside.
      base = await mkdtemp(path.join(os.tmpdir(), "foldmix-cli-user-"));
      await chmod(base, 0o755);
      const name = `fmcli${process.pid % 100_000}`;
      const home = path.join(base, "home");
      await run("useradd", ["--home-dir", home, "--create-home", "--user-group", "--shell", "/usr/sbin/nologin", name]);
      const id = async (flag) => Number((await run("id", [flag, name])).stdout.trim());
      account = { name, home, uid: await id("-u"), gid: await id("-g") };
    });

    after(async () => {
      await runAll([
        () => account && run("userdel", [account.name]),
        () => base && rm(base, { recursive: true, force: true }),
      ]);
    });

    // Whether the account can run the tool where the build put it (a build
    // under /root is out of its reach).
    async function reachable() {
      const probe = await runTool("/usr/bin/test", ["-x", cliBinary], toolEnv, 10_000, account);
      return probe.code === 0;
    }

    // Whether the account can read the CA the demo build trusts, as a download needs.
    async function trustsTheService() {
      const probe = await runTool("/usr/bin/test", ["-r", path.join(vendorCaDir, "ca.pem")], toolEnv, 10_000, account);
      return probe.code === 0;
    }

    const userExtension = () =>
      path.join(account.home, "Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep");

    // Root's own temporary and XDG folders, as root's session names them:
    // each private to root (0700). The environment naming them, and the folders.
    async function rootsOwnFolders() {
      const parent = await mkdtemp(path.join(base, "roots-own-"));
      const folders = {};
      for (const name of ["TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"]) {
        folders[name] = path.join(parent, name);
        await mkdir(folders[name]);
        await chmod(folders[name], 0o700);
      }
      return { env: { ...toolEnv, ...folders, TMP: folders.TMPDIR, TEMP: folders.TMPDIR }, folders };
    }

    const quote = (word) => `'${word.replaceAll("'", "'\\''")}'`;

    // The tool run as from root's terminal session: in a pseudo-terminal
    // (script), with the umask 000 a careless session has. `tty` first
    // writes down the terminal the tool gets. What the terminal showed is
    // `stdout`, line ends as "\n".
    async function inTerminal(args, childEnv) {
      const ttyFile = path.join(base, "tool-terminal");
      await rm(ttyFile, { force: true });
      const command = `umask 000; tty > ${quote(ttyFile)}; exec ${[cliBinary, ...args].map(quote).join(" ")}`;
      const result = await runTool("/usr/bin/script", ["-qefc", command, "/dev/null"], childEnv);
      assert.match(await readFile(ttyFile, "utf8"), /^\/dev\/pts\/\d+\n$/, "the tool runs in a terminal");
      return { ...result, stdout: result.stdout.replaceAll("\r\n", "\n") };
    }

    // Entries under `dir` (links aside) that users other than their owner could change.
    async function writableByOthers(dir) {
      const found = [];
      const visit = async (entry) => {
        const info = await lstat(entry);
        if (!info.isSymbolicLink() && (info.mode & 0o022) !== 0) found.push(`${entry} (${(info.mode & 0o7777).toString(8)})`);
        if (info.isDirectory()) for (const name of await readdir(entry)) await visit(path.join(entry, name));
      };
      await visit(dir);
      return found;
    }

    // A bundle whose program writes down what it was started with: where its
    // standard streams lead, its terminal, its umask and its environment.
    async function probeBundle(record) {
      const bundle = path.join(base, "Start Probe.app");
      await mkdir(path.join(bundle, "Contents/MacOS"), { recursive: true });
      await writeFile(path.join(bundle, "Contents/Info.plist"),
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n' +
        "<key>CFBundleExecutable</key><string>probe</string>\n</dict></plist>\n");
      const probe = path.join(bundle, "Contents/MacOS/probe");
      await writeFile(probe, [
        "#!/bin/sh",
        "fd0=$(readlink /proc/$$/fd/0) fd1=$(readlink /proc/$$/fd/1) fd2=$(readlink /proc/$$/fd/2)",
        "read -r stat < /proc/$$/stat",
        "set -- $stat",  // pid (comm) state ppid pgrp session tty_nr ...
        "terminal=none; (exec 3</dev/tty) 2>/dev/null && terminal=reachable",
        "{ printf 'fd0=%s\\nfd1=%s\\nfd2=%s\\ntty_nr=%s\\nterminal=%s\\numask=%s\\n' " +
          '"$fd0" "$fd1" "$fd2" "$7" "$terminal" "$(umask)"',
        "  echo --environment--; tr '\\0' '\\n' < /proc/$$/environ",
        `} > ${quote(record + ".part")} && mv ${quote(record + ".part")} ${quote(record)}`,
        "",
      ].join("\n"));
      await chmod(probe, 0o755);
      return bundle;
    }

    // What the probe wrote down: the values, and the environment as a Map.
    async function probeRecord(record) {
      const [values, environment] = (await readFile(record, "utf8")).trimEnd().split("\n--environment--\n");
      const pairs = (text) => text.split("\n").map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]);
      return { seen: Object.fromEntries(pairs(values)), environment: new Map(pairs(environment)) };
    }

    test("--user installs as that user: the extension, the log and the preferences are the user's", async (t) => {
      if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
      if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
      const good = await makePackage(base, "for-user", { version: "3.1.4" });
      const rootHome = await treeText(dirs.home);

      await expectSuccess(["--user", account.name, "install", "--file", good], "Foldmix Plugin 3.1.4 installed\n");
      assert.equal(await readFile(path.join(userExtension(), ".foldmix-version"), "utf8"), "3.1.4");
      for (const made of [
        userExtension(),
        installerLogPath(account.home),
        path.join(account.home, "Library/Preferences/com.adobe.CSXS.12.plist"),
      ])
        assert.ok(existsSync(made), `${made} was not made`);
      assert.deepEqual(await ownedByOthers(path.join(account.home, "Library"), account.uid), []);
      assert.match(await readFile(installerLogPath(account.home), "utf8"), /running install \(os=/);
      assert.equal(await treeText(dirs.home), rootHome, "root's home is left alone");
      await expectSuccess(["--user", account.name, "--json", "status"], '{"installed":true,"version":"3.1.4"}\n');
    });

    test("--user downloads and installs as that user with none of root's temporary or XDG folders", async (t) => {
      if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
      if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
      if (!(await trustsTheService())) return t.skip(`the account ${account.name} cannot read the demo CA`);
      const roots = await rootsOwnFolders();
      await rm(path.join(account.home, "Library"), { recursive: true, force: true });
      await vendor.control("version", "3.2.0");

      assert.deepEqual(await runTool(cliBinary, ["--user", account.name, "install"], roots.env),
        { code: 0, signal: null, stdout: "Foldmix Plugin 3.2.0 installed\n", stderr: "" });
      assert.equal(await readFile(path.join(userExtension(), ".foldmix-version"), "utf8"), "3.2.0");
      for (const made of [
        userExtension(),
        installerLogPath(account.home),
        path.join(account.home, "Library/Preferences/com.adobe.CSXS.12.plist"),
      ])
        assert.ok(existsSync(made), `${made} was not made`);
      assert.deepEqual(await ownedByOthers(path.join(account.home, "Library"), account.uid), []);
      assert.ok((await readFile(installerLogPath(account.home), "utf8"))
        .includes("Plugin installation completed successfully: version=3.2.0\n"));
      for (const [name, folder] of Object.entries(roots.folders))
        assert.deepEqual(await readdir(folder), [], `something was left in root's ${name}`);
    });

    test("--user hands the programs it starts none of root's terminal, streams, umask or environment", async (t) => {
      if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
      if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
      if (!existsSync("/usr/bin/script")) return t.skip("script(1) is needed for a terminal");
      const roots = await rootsOwnFolders();
      const seen = path.join(account.home, "started-with");
      const bundle = await probeBundle(seen);

      const rootsEnv = { ...roots.env, FOLDMIX_TEST_TOKEN: "root's secret" };
      const result = await inTerminal(["--user", account.name, "launch", bundle], rootsEnv);
      assert.deepEqual(result, { code: 0, signal: null, stdout: "Illustrator launch command sent\n", stderr: "" });
      await waitFor(() => existsSync(seen), { timeoutMs: 10_000, what: "the probe to write down what it got" });
      const { seen: got, environment } = await probeRecord(seen);
      assert.deepEqual(got, {
        fd0: "/dev/null", fd1: "/dev/null", fd2: "/dev/null", tty_nr: "0", terminal: "none", umask: "0022",
      });
      const locale = Object.entries(rootsEnv).filter(([name]) => name === "LANG" || name.startsWith("LC_"));
      assert.deepEqual(environment, new Map([
        ["HOME", account.home], ["USER", account.name], ["LOGNAME", account.name],
        ["PATH", "/usr/bin:/bin:/usr/sbin:/sbin"], ...locale,
      ].sort(([a], [b]) => a.localeCompare(b))));
    });

    test("--user under umask 000 leaves none of the user's files changeable by others", async (t) => {
      if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
      if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
      if (!existsSync("/usr/bin/script")) return t.skip("script(1) is needed for a terminal");
      const good = await makePackage(base, "under-umask", { version: "3.3.0" });
      await rm(path.join(account.home, "Library"), { recursive: true, force: true });

      const installed = await inTerminal(["--user", account.name, "install", "--file", good], toolEnv);
      assert.equal(installed.code, 0, installed.stdout);
      assert.match(installed.stdout, /Foldmix Plugin 3\.3\.0 installed\n$/);
      // Written by the defaults stand-in, the tool's child.
      const preferences = path.join(account.home, "Library/Preferences/com.adobe.CSXS.12.plist");
      assert.equal((await lstat(preferences)).mode & 0o777, 0o644);
      assert.deepEqual(await writableByOthers(path.join(account.home, "Library")), []);
    });

    test("--user with a FIFO as the user's preferences file finishes with its outcome instead of waiting",
      async (t) => {
        if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
        if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
        if (!existsSync("/usr/bin/script")) return t.skip("script(1) is needed for a terminal");
        const asUser = (...args) => runTool(args[0], args.slice(1), toolEnv, 10_000, account);
        const fifo = path.join(account.home, "Library/Preferences/com.adobe.CSXS.12.plist");
        const desktop = path.join(account.home, "Desktop");
        await asUser("/bin/mkdir", "-p", path.dirname(fifo), desktop);
        await rm(fifo, { force: true });
        await asUser("/usr/bin/mkfifo", fifo);
        try {
          // The time-out of inTerminal only guards against a hang.
          const diagnostics = await inTerminal(["--user", account.name, "diagnostics"], toolEnv);
          assert.equal(diagnostics.code, 0, diagnostics.stdout);
          assert.match(diagnostics.stdout,
            new RegExp(`Diagnostic archive saved to ${desktop}/foldmix\\.[0-9_-]+\\.zip\\n$`));

          const debugMode = await inTerminal(["--user", account.name, "debug-mode", "on"], toolEnv);
          assert.equal(debugMode.code, 0, debugMode.stdout);
          assert.match(debugMode.stdout, /Debug mode enabled for: [^\n]*\n$/);
          assert.ok(!debugMode.stdout.includes("CSXS.12"), debugMode.stdout);
          assert.ok((await lstat(fifo)).isFIFO(), "the FIFO is left as it was");
        } finally {
          await rm(fifo, { force: true });
        }
      });

    test("root refuses a home folder other users could change, and writes nothing there", async (t) => {
      if (process.getuid() !== 0) return t.skip("the refusal is root's");
      const wide = path.join(await realpath(base), "wide-home");
      await mkdir(wide);
      await chmod(wide, 0o777);
      const advice = ". Name the user with --user NAME, or run with a home folder that belongs to root and " +
        "that no other user can write, nor any folder above it";
      const cases = [
        [wide, wide],
        [path.join(wide, "missing"), wide],
        ["/tmp", "/tmp"],
      ];
      for (const [home, fault] of cases) {
        const result = await runTool(cliBinary, ["install"], { ...toolEnv, HOME: home });
        assert.deepEqual(result, {
          code: 2, signal: null, stdout: "",
          stderr: `${program}: running as root, but the home folder ${home} is not safe for root to write into: ` +
            `${fault} can be changed by users other than root${advice}\n`,
        }, home);
        assert.deepEqual(await readdir(wide), [], `written below ${home}`);
      }
    });

    test("root's own runs follow no folder the environment names, and refuse / as the home", async (t) => {
      if (process.getuid() !== 0) return t.skip("root's own runs need root");
      if (!existsSync("/usr/bin/script")) return t.skip("script(1) is needed for a terminal");
      // A home only root can change, and the folders a user could name for root.
      const rootHome = await mkdtemp(path.join(base, "root-home-"));
      await chmod(rootHome, 0o755);
      await mkdir(path.join(rootHome, "Desktop"), { mode: 0o755 });
      const elsewhere = await mkdtemp(path.join(base, "elsewhere-"));
      await chmod(elsewhere, 0o777);
      const named = {};
      for (const name of ["XDG_CONFIG_HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "Desktop"]) {
        named[name] = path.join(elsewhere, name);
        await mkdir(named[name]);
      }
      const userDirs = path.join(named.XDG_CONFIG_HOME, "user-dirs.dirs");
      await writeFile(userDirs, `XDG_DESKTOP_DIR="${named.Desktop}"\n`);
      // What a killed run of root's would have left there, for the sweep to find.
      const leftover = path.join(named.TMPDIR, "foldmix-install-2147483646-leftover");
      await mkdir(leftover);
      const { Desktop, ...variables } = named;
      const steered = { ...toolEnv, ...variables, TMP: named.TMPDIR, TEMP: named.TMPDIR, HOME: rootHome };

      const diagnostics = await inTerminal(["diagnostics"], steered);
      assert.equal(diagnostics.code, 0, diagnostics.stdout);
      assert.match(diagnostics.stdout,
        new RegExp(`^Diagnostic archive saved to ${rootHome}/Desktop/foldmix\\.[0-9_-]+\\.zip\\n$`));
      await vendor.control("version", "4.0.0");
      const installed = await inTerminal(["install"], steered);
      assert.equal(installed.code, 0, installed.stdout);
      assert.match(installed.stdout, /Foldmix Plugin 4\.0\.0 installed\n$/);
      assert.deepEqual(await writableByOthers(rootHome), [], "made under umask 000");
      assert.deepEqual((await treeOwners(elsewhere)).map((item) => item.entry).sort(),
        [elsewhere, leftover, userDirs, ...Object.values(named)].sort(),
        "nothing written or swept where the environment points");

      const hadLibrary = existsSync("/Library");
      const advice = ". Name the user with --user NAME, or run with a home folder that belongs to root and " +
        "that no other user can write, nor any folder above it";
      assert.deepEqual(await runTool(cliBinary, ["install"], { ...toolEnv, HOME: "/" }), {
        code: 2, signal: null, stdout: "",
        stderr: `${program}: running as root, but the home folder / is not safe for root to write into: it is the ` +
          `system's root folder, where the extensions folder is the one CEP loads for every user of the machine${advice}\n`,
      });
      assert.equal(existsSync("/Library"), hadLibrary, "nothing written below /");
    });

    test("refusals exit 2 and write nothing", async (t) => {
      if (!account) return t.skip("acting for a user needs root (useradd, and the tool run as root)");
      // Root with a home folder the user owns (as `sudo -E` keeps it).
      const foreignHome = path.join(base, "foreign-home");
      await mkdir(foreignHome);
      await chown(foreignHome, account.uid, account.gid);
      const foreign = await runTool(cliBinary, ["debug-mode", "on"], { ...toolEnv, HOME: foreignHome });
      assert.equal(foreign.code, 2, foreign.stderr);
      assert.equal(foreign.stdout, "");
      assert.equal(foreign.stderr,
        `${program}: running as root, but the home folder ${foreignHome} belongs to user id ${account.uid}: root ` +
        "would write into that user's files. Name the user with --user NAME, or run with root's own home folder\n");
      assert.deepEqual(await readdir(foreignHome), [], "nothing written into the user's folder");

      assert.deepEqual(await runTool(cliBinary, ["--user", "no-such-user-foldmix", "status"], toolEnv), {
        code: 2, signal: null, stdout: "", stderr: `${program}: There is no user named no-such-user-foldmix\n`,
      });

      if (!(await reachable())) return t.skip(`the account ${account.name} cannot reach ${cliBinary}`);
      const asUser = await runTool(cliBinary, ["--user", "root", "status"], { ...toolEnv, HOME: account.home }, 30_000,
        account);
      assert.deepEqual(asUser, {
        code: 2, signal: null, stdout: "", stderr: usageError("`--user` is only for root: without it the tool acts for you"),
      });
    });
  });

  test("rollback puts the previous version back; repair mends changed files and the debug mode", async () => {
    const extensions = path.dirname(extensionDir());
    const kept = path.join(dirs.home, "Library/Application Support/FoldmixPluginInstaller");
    // Every file under the extension with its bytes, links as their targets.
    const snapshot = async (dir = extensionDir()) => {
      const files = {};
      const visit = async (entry) => {
        const info = await lstat(entry);
        const key = path.relative(dir, entry) || ".";
        if (info.isDirectory()) {
          files[key] = "dir";
          for (const name of await readdir(entry)) await visit(path.join(entry, name));
        } else files[key] = info.isSymbolicLink() ? "link" : (await readFile(entry)).toString("base64");
      };
      await visit(dir);
      return files;
    };
    const noPrevious = "No earlier version of the Foldmix Plugin is kept, so there is nothing to restore";

    await expectSuccess(["uninstall"], "Foldmix Plugin uninstalled\n");
    await expectFailure(["rollback"], "The Foldmix Plugin is not installed, so there is no earlier version to restore");

    await vendor.control("version", "1.0.0");
    await expectSuccess(["install"], "Foldmix Plugin 1.0.0 installed\n");
    const first = await snapshot();
    const keptBefore = await treeText(kept);
    await expectFailure(["rollback"], noPrevious);
    assert.deepEqual(await snapshot(), first, "a refused rollback changes nothing");
    assert.equal(await treeText(kept), keptBefore);

    await vendor.control("version", "2.0.0");
    await expectSuccess(["install"], "Foldmix Plugin 2.0.0 installed\n");
    const second = await snapshot();
    await expectSuccess(["rollback"], "Foldmix Plugin 1.0.0 restored; 2.0.0 is kept as the previous version\n");
    assert.deepEqual(await snapshot(), first);
    assert.equal(await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8"), "1.0.0");
    assert.deepEqual(await readdir(extensions), ["com.foldmix.illustrator.cep"], "CEP sees one copy");
    await expectSuccess(["--json", "rollback"], '{"version":"2.0.0","replaced":"1.0.0"}\n');
    assert.deepEqual(await snapshot(), second);

    // A changed and a removed file, and the debug mode switched off.
    const files = Object.keys(second).filter((name) => second[name] !== "dir" && !name.startsWith("CSXS") &&
                                                      name !== ".foldmix-version");
    assert.ok(files.length >= 2, `too few files in the sample extension: ${files}`);
    await writeFile(path.join(extensionDir(), files[0]), "changed by a sync tool");
    await rm(path.join(extensionDir(), files[1]));
    await expectSuccess(["debug-mode", "off"], "Debug mode disabled for: CSXS.11, CSXS.12\n");
    const doctor = await cli("doctor");
    assert.equal(doctor.code, 1);
    assert.match(doctor.stdout, new RegExp(`^FAIL 1 changed and 1 missing of the \\d+ files version 2\\.0\\.0 installed: `, "m"));

    const repaired = await cli("repair");
    assert.equal(repaired.code, 0, repaired.stdout + repaired.stderr);
    assert.equal(repaired.stderr, "");
    const [actions, checks] = repaired.stdout.split("\n\n");
    assert.equal(actions, "Reinstalled version 2.0.0 from its kept package\nDebug mode enabled for: CSXS.11, CSXS.12");
    assert.ok(checks.trimEnd().split("\n").every((line) => line.startsWith("OK   ")), checks);
    assert.deepEqual(await snapshot(), second);
    assert.equal((await cli("doctor")).code, 0);

    const again = JSON.parse((await cli("--json", "repair")).stdout);
    assert.deepEqual(again.actions, []);
    assert.ok(again.checks.every((check) => check.status === "ok"), JSON.stringify(again.checks));
    await expectSuccess(["repair"], `Nothing to repair\n\n${(await cli("doctor")).stdout}`);

    // Each of these subcommands logs its operation's entry line, as the page's commands do.
    const log = await logText();
    for (const entry of ["restore_previous_version", "set_debug_mode enable=false", "check_installation",
                         "repair_installation"])
      assert.ok(log.includes(`[INFO] foldmix_plugin_installer::commands: Command: ${entry}\n`), `missing entry ${entry}`);
  });

  describe("what a user wrote in their folders", () => {
    const marker = () => path.join(extensionDir(), ".foldmix-version");
    const ruleText = "(letters, digits and . - + _, at most 64 of them)";
    const noVersionNumber = `Failed to read version file: it holds no version number ${ruleText}`;
    const noPrevious = "No earlier version of the Foldmix Plugin is kept, so there is nothing to restore";
    // A window title, a cleared screen and the C1 control CSI (U+009B).
    const hostile = "\x1b]0;owned\x07\x1b[2J\u009b31m";
    const controls = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/;

    // 2.0.0 installed, 1.0.0 kept as the previous version.
    before(async () => {
      await vendor.control("version", "1.0.0");
      await expectSuccess(["install"], "Foldmix Plugin 1.0.0 installed\n");
      await vendor.control("version", "2.0.0");
      await expectSuccess(["install"], "Foldmix Plugin 2.0.0 installed\n");
    });

    // Both forms fail with exactly `error` on standard error.
    async function expectRefusal(args, error) {
      for (const form of [args, ["--json", ...args]])
        assert.deepEqual(await cli(...form), { code: 1, signal: null, stdout: "", stderr: `${error}\n` }, form.join(" "));
    }

    test("status and rollback refuse a marker that holds escape sequences and print none of them", async () => {
      await writeFile(marker(), `${hostile}2.0.0\n`);
      await expectRefusal(["status"], noVersionNumber);
      await expectRefusal(["rollback"], noVersionNumber);
      assert.equal(await readFile(marker(), "utf8"), `${hostile}2.0.0\n`, "a refused rollback leaves the marker");

      await writeFile(marker(), "2.0.0");
      await expectSuccess(["status"], "Foldmix Plugin 2.0.0 is installed\n");
    });

    test("rollback refuses a kept version whose list names escape sequences; the marker keeps its version", async () => {
      const kept = path.join(dirs.home, "Library/Application Support/FoldmixPluginInstaller/Versions");
      const numbers = (await readdir(kept)).filter((name) => /^\d+$/.test(name)).sort((a, b) => Number(a) - Number(b));
      const previous = path.join(kept, numbers.at(-2));
      const listFile = path.join(previous, "files.json");
      const list = JSON.parse(await readFile(listFile, "utf8"));
      assert.equal(list.version, "1.0.0");
      await writeFile(listFile, JSON.stringify({ ...list, version: `${hostile}1.0.0` }));
      const logBefore = (await logText()).length;
      try {
        await expectRefusal(["rollback"],
          "The kept copy of the version installed before this one cannot be read, so there is nothing to restore");
        assert.equal(await readFile(marker(), "utf8"), "2.0.0");
        assert.deepEqual(await status(), { installed: true, version: "2.0.0" });
        const log = (await logText()).slice(logBefore);
        assert.ok(log.includes(`[WARN] foldmix_plugin_installer::installer: Ignoring the kept version in ${previous}: ` +
                               `it names no version number ${ruleText}\n`), log);
        assert.doesNotMatch(log, controls);
      } finally {
        await writeFile(listFile, JSON.stringify(list));
      }
    });

    test("text output shows control characters as escapes; --json output stays JSON", async () => {
      // Without a marker the status reads the manifest's version as it stands.
      const manifestFile = path.join(extensionDir(), "CSXS/manifest.xml");
      const manifest = await readFile(manifestFile, "utf8");
      await rm(marker());
      await writeFile(manifestFile, manifest.replace(/ExtensionBundleVersion="[^"]*"/,
        `ExtensionBundleVersion="2.0.0${hostile}\x7f"`));
      try {
        await expectSuccess(["status"],
          "Foldmix Plugin 2.0.0\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m\\x7f is installed\n");
        const json = '{"installed":true,"version":"2.0.0\\u001b]0;owned\\u0007\\u001b[2J\\u009b31m\\u007f"}\n';
        await expectSuccess(["--json", "status"], json);
        assert.deepEqual(JSON.parse(json), { installed: true, version: `2.0.0${hostile}\x7f` });
      } finally {
        await writeFile(manifestFile, manifest);
        await writeFile(marker(), "2.0.0");
      }

      // An error text naming a file: the name's control characters escaped.
      const other = await makePackage(dirs.root, `other${hostile}`, { bundleId: "com.example.other", version: "9.9.9" });
      const shown = other.replace(hostile, "\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m");
      await expectRefusal(["install", "--file", other],
        `The package ${shown} is not the Foldmix Plugin: its manifest names the bundle "com.example.other", ` +
        'not "com.foldmix.illustrator.cep"');
    });

    test("diagnostics leave out a hard-linked log and name it in the report", async () => {
      const key = path.join(dirs.home, ".ssh/id_rsa");
      const csxs = path.join(dirs.home, "Library/Logs/CSXS");
      await mkdir(path.dirname(key), { recursive: true });
      await writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a real key\n");
      await mkdir(csxs, { recursive: true });
      await writeFile(path.join(csxs, "CEP12-ILST.log"), "engine started\n");
      await link(key, path.join(csxs, "x.log"));
      await symlink(key, path.join(csxs, "key.log"));
      await mkdir(path.join(dirs.home, "Desktop"), { recursive: true });
      try {
        const result = await cli("--json", "diagnostics");
        assert.equal(result.code, 0, result.stderr);
        const archive = JSON.parse(result.stdout);
        const entries = (await run("unzip", ["-Z1", archive])).stdout.trimEnd().split("\n");
        assert.ok(entries.includes("csxs_logs/CEP12-ILST.log"), entries.join(", "));
        assert.ok(!entries.includes("csxs_logs/x.log") && !entries.includes("csxs_logs/key.log"), entries.join(", "));
        const everything = (await run("unzip", ["-p", archive], { maxBuffer: 256 << 20 })).stdout;
        assert.ok(!everything.includes("PRIVATE KEY"), "the key is in the archive");

        const report = (await run("unzip", ["-p", archive, "diagnostic_report.txt"], { maxBuffer: 64 << 20 })).stdout;
        const section = report.slice(report.lastIndexOf("\n--- Left Out of the Archive ---\n") + 1);
        const lines = section.trimEnd().split("\n");
        assert.equal(lines[0], "--- Left Out of the Archive ---", report.slice(-1000));
        assert.deepEqual(lines.slice(1, -2).sort(), [
          "  csxs_logs/key.log: a symbolic link, which is not followed",
          "  csxs_logs/x.log: a file with more than one hard link, which is not read",
        ]);
        assert.deepEqual(lines.slice(-2), ["", "=== End of Report ==="]);
        await rm(archive);
      } finally {
        await rm(csxs, { recursive: true, force: true });
        await rm(path.dirname(key), { recursive: true, force: true });
      }
    });
  });

  test("uninstall removes the extension", async () => {
    await expectSuccess(["uninstall", "--json"], "null\n");
    assert.equal(existsSync(extensionDir()), false);
    assert.deepEqual(await status(), { installed: false, version: null });
    // Nothing of ours is left but the lock file the next run takes.
    const ours = path.join(dirs.home, "Library/Application Support/FoldmixPluginInstaller");
    assert.deepEqual(await readdir(ours), ["install.lock"]);
    await expectSuccess(["uninstall"], "Foldmix Plugin uninstalled\n");
  });
});

// verify --file checks a package's signatures as an install would, whatever
// extension it holds, and changes nothing. The demo build pins the demo's
// minisign key: a package matches the pin through PATH.minisig.
describe("verify --file", { timeout: 120_000 }, () => {
  const signerProgram = env.FOLDMIX_SIGN_EXTENSION;
  let dirs;
  let toolEnv;
  let files;
  let expected;

  const cli = (...args) => runTool(cliBinary, args, toolEnv);
  const openssl = (...args) => run("openssl", args);

  // A key and a self-signed certificate; `extra` adds -addext arguments.
  async function makeIdentity(name, commonName, extra = []) {
    const key = path.join(dirs.root, `${name}.key`);
    const certificate = path.join(dirs.root, `${name}.pem`);
    await openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-days", "30",
      "-subj", `/CN=${commonName}`, ...extra);
    return { key, certificate };
  }

  const minisign = (file) => run("minisign", ["-S", "-s", extensionKey, "-m", file]);
  const rfc3339 = (date) => date.toISOString().replace(/\.\d{3}Z$/, "Z");

  // The package with one file's bytes changed, its signature file kept.
  async function alter(signed, name) {
    const unpacked = path.join(dirs.root, `${name}-unpacked`);
    await run("unzip", ["-q", signed, "-d", unpacked]);
    await writeFile(path.join(unpacked, "js/main.js"), "console.log('changed');\n");
    const altered = path.join(dirs.root, `${name}.zxp`);
    await run("zip", ["-q", "-r", "-X", altered, "mimetype", "."], { cwd: unpacked });
    return altered;
  }

  before(async () => {
    for (const [name, value] of Object.entries({ cliBinary, signerProgram, extensionKey }))
      assert.ok(value, `${name} is not set: run this test from a demo build (ctest --preset demo)`);
    dirs = await makeUserDirs();
    await chmod(dirs.home, 0o755);
    toolEnv = { ...env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, TMPDIR: dirs.root };
    const signer = await makeIdentity("signer", "Foldmix Test Signer");
    const authority = await makeIdentity("tsa", "Foldmix Test Time Stamping",
      ["-addext", "extendedKeyUsage=critical,timeStamping"]);
    const signedAt = Math.floor(Date.now() / 1000);
    // Another vendor's extension: verify looks at no bundle.
    const unsigned = await makePackage(dirs.root, "unsigned", { bundleId: "com.example.other", version: "3.0.0" });
    const signed = path.join(dirs.root, "signed.zxp");
    await run(signerProgram, ["--key", signer.key, "--chain", signer.certificate, "--tsa-key", authority.key,
      "--tsa-cert", authority.certificate, "--tsa-time", String(signedAt), unsigned, signed]);
    const withoutDetached = path.join(dirs.root, "no-detached.zxp");
    await cp(signed, withoutDetached);
    const altered = await alter(signed, "altered");
    for (const file of [signed, altered, unsigned]) await minisign(file);
    const notZip = path.join(dirs.root, "not-a-zip.zxp");
    await writeFile(notZip, "this is not a ZIP archive");
    files = { signed, withoutDetached, altered, unsigned, notZip, missing: path.join(dirs.root, "missing.zxp") };
    const notAfter = (await openssl("x509", "-enddate", "-noout", "-in", signer.certificate)).stdout;
    // What a vendor pins: the SHA-256 of the certificate's SubjectPublicKeyInfo.
    const publicKey = path.join(dirs.root, "signer.spki.der");
    await openssl("x509", "-pubkey", "-noout", "-in", signer.certificate, "-out", path.join(dirs.root, "signer.pub.pem"));
    await openssl("pkey", "-pubin", "-in", path.join(dirs.root, "signer.pub.pem"), "-outform", "DER", "-out", publicKey);
    expected = {
      key: createHash("sha256").update(await readFile(publicKey)).digest("hex"),
      signer: "CN = Foldmix Test Signer",
      // The test's own authority is not one the build trusts: its time does not count.
      timestamp: null,
      expires: rfc3339(new Date(notAfter.trim().replace(/^notAfter=/, ""))),
    };
  });

  after(async () => {
    await removeDirs(dirs);
  });

  // Exit status `code`, `stdout` exactly, nothing on standard error.
  async function expectReport(args, code, stdout) {
    assert.deepEqual(await cli(...args), { code, signal: null, stdout, stderr: "" }, args.join(" "));
  }

  // The lines about the signer's certificate, in the text form.
  const certificateLines = ({ signer, key, timestamp, expires }) =>
    `Signer: ${signer}\nSigner key (SHA-256, as a build pins it): ${key}\nTimestamp: ${timestamp ?? "none"}\n` +
    `Expires: ${expires}\nRoot: not one this system trusts\n`;
  // What the signature was accepted with: the signer's default method, and a
  // timestamp by the test's own authority.
  const notes = ["signed with SHA-1", "timestamped by an authority this build does not trust"];
  const noteLines = (list) => list.map((note) => `Note: ${note}\n`).join("");

  test("a package signed, timestamped and matching the pinned key passes", async () => {
    const { signer, timestamp, expires } = expected;
    await expectReport(["verify", "--file", files.signed], 0,
      `Signed: yes\nValid: yes\n${certificateLines(expected)}Pinned key: matches a key this build pins\n` +
      noteLines(notes));
    await expectReport(["--json", `--file=${files.signed}`, "verify"], 0,
      `${JSON.stringify({ signed: true, valid: true, signer, timestamp, expires, pinned: true, problem: null,
                          notes })}\n`);
    const log = await readLog(dirs.home);
    assert.ok(log.includes(`[INFO] foldmix_plugin_installer::commands: Command: verify_package file=${files.signed}\n`),
      log);
  });

  test("an altered, an unsigned and an unpinned package fail with what is wrong", async () => {
    const { signer, timestamp, expires } = expected;
    const altered = "The package's signature does not hold: the file js/main.js does not match its signature";
    const cases = [
      // Refused before its timestamp is looked at.
      [files.altered, `Signed: yes\nValid: no\n${certificateLines({ ...expected, timestamp: null })}` +
                      `Pinned key: matches a key this build pins\n${noteLines(notes.slice(0, 1))}Problem: ${altered}\n`,
       { signed: true, valid: false, signer, timestamp: null, expires, pinned: true, problem: altered,
         notes: notes.slice(0, 1) }],
      // An install would take it (the pinned key signed it), but it is not signed itself.
      [files.unsigned, "Signed: no\nValid: no\nSigner: none\nTimestamp: none\nExpires: none\n" +
                       "Pinned key: matches a key this build pins\n",
       { signed: false, valid: false, signer: null, timestamp: null, expires: null, pinned: true, problem: null,
         notes: [] }],
    ];
    for (const [file, text, json] of cases) {
      await expectReport(["verify", "--file", file], 1, text);
      await expectReport(["verify", "--json", "--file", file], 1, `${JSON.stringify(json)}\n`);
    }

    const unpinned = await cli("--json", "verify", "--file", files.withoutDetached);
    assert.equal(unpinned.code, 1, unpinned.stderr);
    assert.equal(unpinned.stderr, "");
    const report = JSON.parse(unpinned.stdout);
    assert.match(report.problem, /^No detached signature came with it \(.+\)$/);
    assert.deepEqual(report, { signed: true, valid: true, signer, timestamp, expires, pinned: false,
                               problem: report.problem, notes });
    await expectReport(["verify", "--file", files.withoutDetached], 1,
      `Signed: yes\nValid: yes\n${certificateLines(expected)}` +
      `Pinned key: matches no key this build pins\n${noteLines(notes)}Problem: ${report.problem}\n`);
  });

  test("a package that cannot be read: the error on standard error, with --json a report too", async () => {
    const fifo = path.join(dirs.root, "fifo.zxp");
    await run("mkfifo", [fifo]);
    const cases = [
      [files.notZip, /^Failed to read ZXP archive: .+$/],
      [files.missing, new RegExp(`^Failed to open ZXP file ${escapeRegExp(files.missing)}: No such file or directory$`)],
      // Not opened for reading: it would wait for a writer forever.
      [fifo, new RegExp(`^Failed to open ZXP file ${escapeRegExp(fifo)}: not a regular file$`)],
    ];
    for (const [file, error] of cases) {
      const text = await cli("verify", "--file", file);
      assert.equal(text.code, 1, file);
      assert.equal(text.stdout, "", file);
      assert.match(text.stderr, new RegExp(error.source.replace(/\$$/, "\\n$")), file);
      const json = await cli("--json", "verify", "--file", file);
      assert.equal(json.code, 1, file);
      assert.equal(json.stderr, text.stderr, file);
      assert.deepEqual(JSON.parse(json.stdout), { signed: false, valid: false, signer: null, timestamp: null,
                                                  expires: null, pinned: false, problem: text.stderr.trimEnd(),
                                                  notes: [] });
    }
  });

  test("nothing is installed, locked or kept", async () => {
    assert.deepEqual(await readdir(dirs.home), ["Library"]);
    assert.deepEqual(await readdir(path.join(dirs.home, "Library")), ["Logs"]);
    assert.deepEqual(await readdir(path.join(dirs.home, "Library/Logs")), ["FoldmixPluginInstaller"]);
  });

  test("usage errors exit 2; --help shows verify with its --file", async () => {
    const cases = [
      [["verify"], "`verify` needs `--file PATH`"],
      [["--json", "verify"], "`verify` needs `--file PATH`"],
      [["verify", files.signed], `unexpected argument \`${files.signed}\` for \`verify\``],
      [["verify", "--file", files.signed, "--file", files.altered], "`--file` is given twice"],
      [["verify", "--file="], "`--file` needs its value PATH"],
      [["status", "--file", files.signed], "`--file` is only for `install` and `verify`, not `status`"],
    ];
    for (const [args, reason] of cases)
      assert.deepEqual(await cli(...args), { code: 2, signal: null, stdout: "", stderr: usageError(reason) },
        args.join(" "));
    const help = await cli("--help");
    assert.match(help.stdout, /^ {2}verify --file PATH +check a package's signatures/m);
    assert.match(help.stdout, /^ {21}with verify: the package to check$/m);
  });
});
