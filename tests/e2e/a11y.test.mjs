// End-to-end: the window for keyboard and screen-reader users, against the
// local vendor service. In each state of the view the accessibility rule
// engine axe-core runs inside the real page (injected through WebDriver), and
// a keyboard walk with Tab checks that every button and link is reached and
// shows a focus ring. Focus must land on the new primary button when the
// buttons change under it, and a mouse user must see no ring at all.

import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By, Key } from "selenium-webdriver";

import {
  artifactsDir,
  startDemoSandbox,
  startDemoSession,
  stopDemo,
  waitFor,
} from "./support.mjs";

const AXE_SOURCE = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The colours the window's look fixes below the usual 4.5:1 on white. They
// stay as they are for everyone; under prefers-contrast: more the page uses
// darker tones, which the contrast check below holds to the rule in full.
const FIXED_COLOURS = [
  { selector: ".status-text:not(.error)", reason: "the status line's grey #999 (2.8:1)" },
  { selector: ".sub-text", reason: "the second line's grey #bbb (1.9:1)" },
  { selector: ".status-text.error", reason: "the error text's red #e53935 (4.2:1)" },
  { selector: ".help-link", reason: "the help link's grey #999 (2.8:1)" },
  { selector: ".update-button .link-button, .update-button .update-text", reason: "the update control's grey #999 (2.8:1)" },
];

// Runs axe-core on the page; answers the violations that are not a fixed
// colour above, one line per element. `rules` limits the run to those rules;
// `allowFixed: false` reports the fixed colours too.
const RUN_AXE = `
  const [allowed, rules, done] = arguments;
  const options = { resultTypes: ["violations"] };
  if (rules) options.runOnly = { type: "rule", values: rules };
  window.axe.run(document, options).then(
    (results) => {
      const lines = [];
      for (const violation of results.violations) {
        for (const node of violation.nodes) {
          const element = document.querySelector(node.target.join(" "));
          const fixed = violation.id === "color-contrast" && element && allowed.some((selector) => element.matches(selector));
          if (!fixed) lines.push(violation.id + " at " + node.target.join(" ") + ": " + node.failureSummary.replace(/\\s+/g, " "));
        }
      }
      done(lines);
    },
    (error) => done(["axe-core failed: " + error]),
  );
`;

// Puts the rules of every (prefers-contrast: more) block in force, as the
// system asking for more contrast would, or takes them out again. Answers
// whether any such rules are in force.
const MORE_CONTRAST = `
  const [on] = arguments;
  for (const sheet of document.styleSheets) {
    if (!on) {
      for (let i = sheet.cssRules.length - 1; i >= 0; i--)
        if (sheet.cssRules[i].cssText.includes("--a11y-more-contrast")) sheet.deleteRule(i);
      continue;
    }
    const blocks = [...sheet.cssRules].filter((rule) => rule instanceof CSSMediaRule && /prefers-contrast:\\s*more/.test(rule.conditionText));
    for (const block of blocks)
      for (const rule of block.cssRules)
        sheet.insertRule(rule.cssText.replace("{", "{ --a11y-more-contrast: 1;"), sheet.cssRules.length);
  }
  // The colours at once, not half-way through their transitions.
  if (on) document.styleSheets[0].insertRule("* { --a11y-more-contrast: 1; transition: none !important; }", document.styleSheets[0].cssRules.length);
  return [...document.styleSheets].some((sheet) => [...sheet.cssRules].some((rule) => rule.cssText.includes("--a11y-more-contrast")));
`;

// The focused element as a keyboard user sees it.
const FOCUSED = `
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  const style = getComputedStyle(element);
  return {
    label: element.textContent.trim(),
    focusVisible: element.matches(":focus-visible"),
    outline: style.outlineStyle + " " + style.outlineWidth + " " + style.outlineColor,
  };
`;

const RING = "solid 2px rgb(115, 30, 255)";
const INSTALLED = "Plugin installed \u2014 you're up to date";
const FOOTER = ["Help Center >", "Check for updates"];

describe("the window for keyboard and screen-reader users", { timeout: 180_000 }, () => {
  let vendor;
  let driver;

  const statusText = () => driver.findElement(By.css(".status-text")).getText();

  async function waitForStatus(text, timeoutMs = 20_000) {
    await waitFor(async () => (await statusText()) === text, { timeoutMs, what: `the status "${text}"` }).catch(
      async (error) => {
        error.message += ` (status shown: "${await statusText().catch(() => "?")}")`;
        throw error;
      },
    );
  }

  const press = (key) => driver.actions().sendKeys(key).perform();
  const focused = () => driver.executeScript(FOCUSED);
  const blur = () => driver.executeScript("document.activeElement?.blur();");

  // The page's policy forbids eval, so axe-core goes in as a WebDriver
  // script of its own, once per page load.
  async function runAxe(allowed, rules) {
    if (!(await driver.executeScript("return Boolean(window.axe);")))
      assert.ok(await driver.executeScript(`${AXE_SOURCE}\nreturn Boolean(window.axe);`), "axe-core is in the page");
    return driver.executeAsyncScript(RUN_AXE, allowed, rules);
  }

  async function assertNoViolations(state) {
    const found = await runAxe(FIXED_COLOURS.map((c) => c.selector), null);
    assert.deepEqual(found, [], `axe-core in ${state}`);
  }

  async function assertContrastWhenAskedFor(state) {
    assert.ok(await driver.executeScript(MORE_CONTRAST, true), "the page has rules for prefers-contrast: more");
    try {
      const found = await runAxe([], ["color-contrast"]);
      assert.deepEqual(found, [], `colour contrast under prefers-contrast: more in ${state}`);
    } finally {
      await driver.executeScript(MORE_CONTRAST, false);
    }
  }

  // Tabs from the top of the page through every enabled button and link,
  // in document order, each showing the ring; leaves the focus on none.
  async function assertKeyboardWalk(state) {
    const expected = await driver.executeScript(
      "return [...document.querySelectorAll('button:not(:disabled), a[href]')].map((e) => e.textContent.trim());",
    );
    await blur();
    const walked = [];
    for (let i = 0; i < expected.length; i++) {
      await press(Key.TAB);
      const element = await focused();
      assert.ok(element, `Tab ${i + 1} in ${state} focuses an element`);
      walked.push(element.label);
      assert.ok(element.focusVisible, `"${element.label}" matches :focus-visible in ${state}`);
      assert.equal(element.outline, RING, `"${element.label}" shows the ring in ${state}`);
    }
    assert.deepEqual(walked, expected, `Tab order in ${state}`);
    await blur();
    return walked;
  }

  async function screenshot(name) {
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
    );
    const file = path.join(artifactsDir, `${name}.png`);
    await writeFile(file, Buffer.from(await driver.takeScreenshot(), "base64"));
    console.log(`# screenshot: ${file}`);
  }

  let sandbox;
  let session;

  before(async () => {
    sandbox = await startDemoSandbox({ logName: "a11y-services.log", slowable: true });
    ({ vendor } = sandbox);
    session = await startDemoSession(sandbox, { scriptTimeoutMs: 20_000 });
    ({ driver } = session);
  }, { timeout: 90_000 });

  after(() => stopDemo({ sandbox, session }), { timeout: 30_000 });

  test("NOT_INSTALLED: no violations, and Tab reaches every button and link with a ring", async () => {
    for (const { selector, reason } of FIXED_COLOURS) console.log(`# contrast allowed at ${selector}: ${reason}`);
    await waitForStatus("Foldmix Plugin is not installed");
    const media = await driver.executeScript(
      "return { parsed: matchMedia('(prefers-contrast: more)').media !== 'not all', more: matchMedia('(prefers-contrast: more)').matches };",
    );
    console.log(`# prefers-contrast: understood ${media.parsed}, more asked for ${media.more}`);
    assert.ok(media.parsed, "the web view understands prefers-contrast");
    assert.equal(await focused(), null, "nothing is focused before the user does something");
    await assertNoViolations("NOT_INSTALLED");
    assert.deepEqual(await assertKeyboardWalk("NOT_INSTALLED"), ["Install to Illustrator", ...FOOTER]);
    await assertContrastWhenAskedFor("NOT_INSTALLED");
  });

  test("INSTALLING from the keyboard: no violations, a calm progress announcement, then focus on Launch", async () => {
    // 16 KiB pieces 40 ms apart: the 3 MB package takes about seven seconds.
    await vendor.control("fault", { mode: "slow", piece_ms: 40, times: 1 });
    // Every change of the visible progress line and of what is announced.
    await driver.executeScript(`
      const seen = (window.__progress = { visible: [], announced: [] });
      const note = (list, text) => { if (text && list.at(-1)?.text !== text) list.push({ text, at: Date.now() }); };
      new MutationObserver(() => {
        note(seen.visible, document.querySelector(".sub-text")?.textContent);
        note(seen.announced, document.querySelector(".announced-progress")?.textContent);
      }).observe(document.querySelector(".status-container"), { childList: true, characterData: true, subtree: true });
    `);
    await blur();
    await press(Key.TAB);
    assert.equal((await focused())?.label, "Install to Illustrator");
    await press(Key.ENTER);
    await waitForStatus("Installing plugin...");
    const busy = await driver.findElement(By.css(".action-buttons .btn"));
    assert.equal(await busy.getAttribute("aria-busy"), "true");
    assert.equal(await driver.findElement(By.css(".action-buttons .spinner")).getAttribute("aria-hidden"), "true");
    await assertNoViolations("INSTALLING");
    await screenshot("a11y-INSTALLING");

    await waitForStatus(INSTALLED, 40_000);
    const { visible, announced } = await driver.executeScript("return window.__progress;");
    const downloads = visible.filter((change) => change.text.startsWith("Downloading"));
    assert.ok(downloads.length >= 10, `the visible line moved with the download (${downloads.length} changes)`);
    assert.ok(announced.length >= 1 && announced.length < downloads.length / 3, `announced ${announced.length} times`);
    for (let i = 1; i < announced.length; i++)
      assert.ok(announced[i].at - announced[i - 1].at >= 3_900, `announcements ${i - 1} and ${i} at least 4 s apart`);
    for (const { text } of announced)
      assert.ok(visible.some((change) => change.text === text), `"${text}" was shown before it was announced`);

    const element = await focused();
    assert.equal(element?.label, "Launch Illustrator 2025", "focus on the new primary button");
    assert.ok(element.focusVisible);
    assert.equal(element.outline, RING);
    await screenshot("a11y-keyboard-focus");
  });

  test("INSTALLED: no violations, and Tab reaches every button and link with a ring", async () => {
    assert.equal(await driver.findElement(By.css(".status-container")).getAttribute("role"), "status");
    await assertNoViolations("INSTALLED");
    assert.deepEqual(await assertKeyboardWalk("INSTALLED"), [
      "Launch Illustrator 2025",
      "Uninstall from Illustrator",
      ...FOOTER,
    ]);
    await assertContrastWhenAskedFor("INSTALLED");
  });

  test("UPDATE_AVAILABLE: no violations, and Tab reaches every button and link with a ring", async () => {
    await vendor.control("version", "1.3.0");
    await driver.navigate().refresh();
    await waitForStatus("Update available: 1.3.0");
    await assertNoViolations("UPDATE_AVAILABLE");
    assert.deepEqual(await assertKeyboardWalk("UPDATE_AVAILABLE"), [
      "Update to 1.3.0",
      "Launch Illustrator 2025",
      "Uninstall from Illustrator",
      ...FOOTER,
    ]);
    await assertContrastWhenAskedFor("UPDATE_AVAILABLE");
  });

  test("ERROR from the keyboard: an alert, no violations, and focus on Retry", async () => {
    await vendor.control("next", { path: "/packages/foldmix-1.3.0.zxp", status: 500, body: "down", times: 1 });
    await blur();
    await press(Key.TAB);
    assert.equal((await focused())?.label, "Update to 1.3.0");
    await press(Key.ENTER);
    await waitFor(async () => (await driver.findElements(By.css(".status-text.error"))).length === 1, {
      timeoutMs: 20_000,
      what: "the error state",
    });
    assert.equal(await driver.findElement(By.css(".status-text.error")).getAttribute("role"), "alert");
    const element = await focused();
    assert.equal(element?.label, "Retry", "focus on Retry");
    assert.equal(element.outline, RING);
    await assertNoViolations("ERROR");
    assert.deepEqual(await assertKeyboardWalk("ERROR"), ["Retry", ...FOOTER]);
    await assertContrastWhenAskedFor("ERROR");
  });

  test("with the mouse, no ring shows, before or after the buttons change", async () => {
    await driver.findElement(By.xpath('//button[normalize-space()="Retry"]')).click();
    await waitForStatus("Update available: 1.3.0");
    await vendor.control("fault", { mode: "slow", piece_ms: 40, times: 1 });
    await driver.findElement(By.xpath('//button[normalize-space()="Update to 1.3.0"]')).click();
    await waitForStatus("Installing plugin...");
    await waitForStatus(INSTALLED, 40_000);
    const rings = await driver.executeScript(
      "return [...document.querySelectorAll('button, a')].filter((e) => e.matches(':focus-visible') || getComputedStyle(e).outlineStyle !== 'none').map((e) => e.textContent.trim());",
    );
    assert.deepEqual(rings, []);
    await screenshot("a11y-mouse-INSTALLED");
  });
});
