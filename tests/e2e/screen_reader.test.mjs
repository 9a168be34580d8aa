// End-to-end: the window as a screen reader reads it. The program runs with
// the accessibility bridge on, in the private D-Bus session this test is
// started in (dbus-run-session); tests/e2e/atspi_probe.py reads its objects
// from the accessibility bus (AT-SPI) and presses buttons there, as a screen
// reader does. Against the local vendor service, like the view test.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import {
  assertExecutable,
  binaryPath,
  repoRoot,
  sessionEnv,
  startDemoSandbox,
  startXvfb,
  stopDemo,
  waitFor,
} from "./support.mjs";

const run = promisify(execFile);

// The bindings are Debian's, for its own Python; another python3 may come first on PATH.
const PYTHON = "/usr/bin/python3";
const PROBE = path.join(repoRoot, "tests/e2e/atspi_probe.py");

const INSTALLED = "Plugin installed \u2014 you're up to date";

// The objects below `index` in a depth-first list of the tree.
function subtree(tree, index) {
  const below = [];
  for (let i = index + 1; i < tree.length && tree[i].depth > tree[index].depth; i++) below.push(tree[i]);
  return below;
}

const landmark = (tree, role) => tree.findIndex((node) => node.role === "landmark" && node.attributes["xml-roles"] === role);
const pushButtons = (nodes) => nodes.filter((node) => node.role === "push button").map((node) => node.name);

// What the status region says: the text of everything in it, in order.
function statusRegion(tree) {
  const index = tree.findIndex((node) => node.attributes["xml-roles"] === "status");
  if (index < 0) return null;
  return {
    node: tree[index],
    text: subtree(tree, index)
      .map((node) => node.text ?? "")
      .filter((text) => text !== "")
      .join(" | "),
  };
}

describe("the window through the accessibility bus", { timeout: 150_000 }, () => {
  let dirs;
  let xvfb;
  let vendor;
  let program;
  let logs;

  const extensionDir = () =>
    path.join(dirs.home, "Library/Application Support/Adobe/CEP/extensions/com.foldmix.illustrator.cep");

  async function probe(...args) {
    try {
      const { stdout } = await run(PYTHON, [PROBE, String(program.pid), ...args], { timeout: 30_000 });
      return JSON.parse(stdout);
    } catch (error) {
      error.message = `atspi_probe.py ${args.join(" ")}: ${error.stderr?.trim() || error.message}`;
      throw error;
    }
  }

  // Waits until the tree passes `check`; returns that tree.
  async function treeWhere(check, what, timeoutMs = 20_000) {
    let last = [];
    try {
      return await waitFor(
        async () => {
          last = await probe();
          return check(last) && last;
        },
        { timeoutMs, intervalMs: 300, what },
      );
    } catch (error) {
      error.message += ` (status region read: "${statusRegion(last)?.text ?? "none"}")`;
      throw error;
    }
  }

  let sandbox;

  before(async () => {
    assert.ok(
      process.env.DBUS_SESSION_BUS_ADDRESS,
      "no D-Bus session: run this test inside dbus-run-session, so the accessibility bus is a private one",
    );
    await assertExecutable(PYTHON);
    sandbox = await startDemoSandbox({ logName: "screen-reader-services.log" });
    ({ dirs, vendor, logs } = sandbox);
    xvfb = await startXvfb();

    // The session's own environment, with the accessibility bridge on and
    // this test's D-Bus session kept.
    const env = sessionEnv(dirs, xvfb.display);
    delete env.GTK_A11Y;
    delete env.NO_AT_BRIDGE;
    env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
    program = spawn(binaryPath, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    program.stdout.pipe(logs, { end: false });
    program.stderr.pipe(logs, { end: false });
  }, { timeout: 60_000 });

  after(() => stopDemo({ sandbox, session: { xvfb }, program }), { timeout: 30_000 });

  test("the page reads as a main landmark with a live status and named buttons", async () => {
    const tree = await treeWhere(
      (found) => pushButtons(found).includes("Install to Illustrator"),
      'the button "Install to Illustrator" on the bus',
      40_000,
    );
    const main = landmark(tree, "main");
    assert.ok(main >= 0, "a main landmark");
    const inMain = subtree(tree, main);
    assert.ok(inMain.some((node) => node.role === "image" && node.name === "Foldmix"), "the logo, named");
    assert.ok(inMain.some((node) => node.role === "heading" && node.text === "Foldmix"), "the title as a heading");
    assert.deepEqual(pushButtons(inMain), ["Install to Illustrator"]);

    const status = statusRegion(inMain);
    assert.ok(status, "a status region inside the main landmark");
    assert.equal(status.node.attributes["container-live"], "polite");
    assert.match(status.text, /^Foldmix Plugin is not installed( \| Latest version: 1\.2\.3)?$/);

    const footer = landmark(tree, "contentinfo");
    assert.ok(footer >= 0, "the help link and update control in a contentinfo landmark");
    const inFooter = subtree(tree, footer);
    assert.ok(inFooter.some((node) => node.role === "link" && node.name === "Help Center >"));
    assert.deepEqual(pushButtons(inFooter), ["Check for updates"]);
  });

  test("the menus and their items carry keys of their own", async () => {
    const tree = await probe();
    const menus = tree.filter((node) => node.role === "menu" && node.depth === tree.find((n) => n.role === "menu").depth);
    assert.deepEqual(menus.map((menu) => menu.name), ["Foldmix Plugin Installer", "Edit", "Window"]);
    const mnemonic = (node) => (node.keys ?? "").split(";")[0];
    assert.deepEqual(menus.map(mnemonic), ["<Alt>f", "<Alt>e", "<Alt>w"]);

    const edit = subtree(tree, tree.indexOf(menus[1])).filter((node) => node.role === "menu item");
    const keys = edit.map(mnemonic);
    for (const [index, item] of edit.entries()) assert.match(keys[index], /^[a-z0-9]$/, `"${item.name}" has a key`);
    assert.equal(new Set(keys).size, keys.length, `each Edit item has a key of its own: ${keys.join(" ")}`);
  });

  test("Install pressed through the bus installs, and the status region says so", async () => {
    await probe("press", "Install to Illustrator");
    const tree = await treeWhere(
      (found) => statusRegion(found)?.text.startsWith(INSTALLED),
      `the status region to read "${INSTALLED}"`,
      40_000,
    );
    assert.equal(statusRegion(tree).text, `${INSTALLED} | Version 1.2.3`);
    assert.deepEqual(pushButtons(subtree(tree, landmark(tree, "main"))), [
      "Launch Illustrator 2025",
      "Uninstall from Illustrator",
    ]);
    assert.equal((await readFile(path.join(extensionDir(), ".foldmix-version"), "utf8")).trim(), "1.2.3");
    assert.ok(existsSync(path.join(extensionDir(), "CSXS/manifest.xml")));
  });
});
