// The installer's self-update control, mounted against a fake backend behind
// window.__FOLDMIX__; download events are sent on the channel the control
// passes to the download command.
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import App from "../src/App.vue";
import UpdateButton from "../src/components/UpdateButton.vue";
import { createInstallerViewState, installerViewStateKey } from "../src/state/installerViewState";
import { createUpdateControl, updateControlKey } from "../src/state/updateControl";
import { deferred, FakeChannel, fakeBackend, type Deferred, type Handler, type Handlers } from "./fakeBackend";

type Backend = ReturnType<typeof fakeBackend>;

const CHECK = "plugin:updater|check";
const DOWNLOAD = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";

const RECORD = {
  rid: 7,
  currentVersion: "0.0.54",
  version: "0.0.60",
  date: "2025-03-01T10:00:00Z",
  body: "Fixes",
  rawJson: { version: "0.0.60" },
};

const CHECKING_LINE: [string, string] = ["info", "Checking for installer updates"];
const OFFERED_LINE: [string, string] = ["info", "Installer update available: v0.0.60 (current_version=0.0.54)"];
const DOWNLOADING_LINE: [string, string] = ["info", "Downloading installer update v0.0.60"];

let mounted: VueWrapper | undefined;

afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  delete window.__FOLDMIX__;
});

async function mountControl(backend: Backend): Promise<VueWrapper> {
  backend.install();
  mounted = mount(UpdateButton);
  await flushPromises();
  return mounted;
}

interface Shown {
  text: string;
  kind: "button" | "text" | "error";
  title?: string;
}

/** The control's row from left to right. */
function row(page: VueWrapper): Shown[] {
  return Array.from(page.get(".update-button").element.children).map((el) => {
    const kind = el.tagName === "BUTTON" ? "button" : el.classList.contains("update-error") ? "error" : "text";
    const item: Shown = { text: el.textContent ?? "", kind };
    if (el.hasAttribute("title")) item.title = el.getAttribute("title") ?? "";
    return item;
  });
}

const checkButton: Shown = { text: "Check for updates", kind: "button", title: "Check for updates" };
const offeredRow: Shown[] = [
  { text: "v0.0.60 available", kind: "text" },
  { text: "Download & Install", kind: "button" },
];
const errorShown = (text: string): Shown => ({ text, kind: "error", title: text });
const textShown = (text: string): Shown => ({ text, kind: "text" });

async function click(page: VueWrapper, label: string): Promise<void> {
  const found = page.findAll(".update-button button").find((b) => b.element.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  await found.trigger("click");
  await flushPromises();
}

const rejecting = (error: unknown): Handler => () => Promise.reject(error);

/** Mounts the control with an update already offered. */
async function offered(handlers: Handlers = {}) {
  const backend = fakeBackend({ [CHECK]: () => RECORD, [RESTART]: () => null, ...handlers });
  const page = await mountControl(backend);
  await click(page, "Check for updates");
  expect(row(page)).toEqual(offeredRow);
  backend.invoke.mockClear();
  return { backend, page };
}

/** A download that waits for the test; its channel is the one the control passed. */
function pendingDownload(): { handler: Handler; download: Deferred; channel(): FakeChannel } {
  const download = deferred();
  let passed: unknown;
  return {
    handler: (args) => {
      passed = args?.onEvent;
      return download.promise;
    },
    download,
    channel() {
      if (!(passed instanceof FakeChannel)) throw new Error("no channel was passed");
      return passed;
    },
  };
}

describe("check", () => {
  it("starts with only the check button and calls nothing", async () => {
    const backend = fakeBackend();
    const page = await mountControl(backend);
    expect(row(page)).toEqual([checkButton]);
    expect(backend.invoke).not.toHaveBeenCalled();
  });

  it("shows only Checking... while the check runs", async () => {
    const answer = deferred();
    const backend = fakeBackend({ [CHECK]: () => answer.promise });
    const page = await mountControl(backend);
    await click(page, "Check for updates");
    expect(row(page)).toEqual([textShown("Checking...")]);
    expect(backend.commands()).toEqual([[CHECK, {}]]);
    answer.resolve(null);
    await flushPromises();
    expect(row(page)).toEqual([checkButton, textShown("Already up to date")]);
  });

  it.each([
    {
      name: "no newer version (null)",
      check: (): unknown => null,
      shows: [checkButton, textShown("Already up to date")],
      line: ["info", "Installer is already up to date"],
    },
    {
      name: "an update record",
      check: (): unknown => RECORD,
      shows: offeredRow,
      line: OFFERED_LINE,
    },
    {
      name: "a record without the running version",
      check: (): unknown => ({ rid: "r1", version: "1.0.0" }),
      shows: [textShown("v1.0.0 available"), { text: "Download & Install", kind: "button" }],
      line: ["info", "Installer update available: v1.0.0 (current_version=null)"],
    },
    {
      name: "a rejection with the updater's text",
      check: rejecting("Could not fetch a valid release JSON from the remote"),
      shows: [checkButton, errorShown("Update check failed")],
      line: ["error", "Installer update check failed: Update check failed"],
    },
    {
      name: "a rejection with an error object",
      check: rejecting(new Error("network is unreachable")),
      shows: [checkButton, errorShown("network is unreachable")],
      line: ["error", "Installer update check failed: network is unreachable"],
    },
    {
      name: "a check command that throws",
      check: (): unknown => {
        throw "the platform is not supported";
      },
      shows: [checkButton, errorShown("Update check failed")],
      line: ["error", "Installer update check failed: Update check failed"],
    },
  ])("answered with $name", async ({ check, shows, line }) => {
    const backend = fakeBackend({ [CHECK]: check });
    const page = await mountControl(backend);
    await click(page, "Check for updates");
    expect(row(page)).toEqual(shows);
    expect(backend.logs()).toEqual([CHECKING_LINE, line]);
  });

  it.each([
    ["a text", "0.0.60"],
    ["a list", [RECORD]],
    ["a record without a handle", { version: "0.0.60" }],
    ["a record with a numeric version", { rid: 1, version: 60 }],
    ["a record with an empty version", { rid: 1, version: " " }],
    ["a record with a non-finite handle", { rid: Number.NaN, version: "0.0.60" }],
  ])("refuses %s as an answer", async (_name, answer) => {
    const backend = fakeBackend({ [CHECK]: () => answer });
    const page = await mountControl(backend);
    await click(page, "Check for updates");
    expect(row(page)).toEqual([checkButton, errorShown("The updater sent an unexpected answer")]);
    expect(backend.logs()[1]).toEqual(["error", "Installer update check failed: The updater sent an unexpected answer"]);
  });

  it("a new check clears the earlier error and the up-to-date note", async () => {
    const backend = fakeBackend({ [CHECK]: rejecting("offline") });
    const page = await mountControl(backend);
    await click(page, "Check for updates");
    expect(row(page)).toEqual([checkButton, errorShown("Update check failed")]);

    const answer = deferred();
    backend.handlers[CHECK] = () => answer.promise;
    await click(page, "Check for updates");
    expect(row(page)).toEqual([textShown("Checking...")]);
    answer.resolve(null);
    await flushPromises();
    expect(row(page)).toEqual([checkButton, textShown("Already up to date")]);

    backend.handlers[CHECK] = () => RECORD;
    await click(page, "Check for updates");
    expect(row(page)).toEqual(offeredRow);
  });
});

describe("download and install", () => {
  it("without an announced size stays at 0% and restarts after logging", async () => {
    const pending = pendingDownload();
    const { backend, page } = await offered({ [DOWNLOAD]: pending.handler });
    await click(page, "Download & Install");
    expect(row(page)).toEqual([textShown("Downloading... 0%")]);

    const channel = pending.channel();
    channel.onmessage({ event: "Started", data: { contentLength: null } });
    for (const chunkLength of [4096, 4096, 1000]) {
      channel.onmessage({ event: "Progress", data: { chunkLength } });
      await flushPromises();
      expect(row(page)).toEqual([textShown("Downloading... 0%")]);
    }
    channel.onmessage({ event: "Finished" });
    pending.download.resolve(null);
    await flushPromises();

    expect(backend.invoke.mock.calls).toEqual([
      ["write_log", { level: "info", message: DOWNLOADING_LINE[1] }],
      [DOWNLOAD, { rid: 7, onEvent: channel }],
      ["write_log", { level: "info", message: "Installer update download started, content_length=0" }],
      [
        "write_log",
        { level: "info", message: "Installer update downloaded and installed (9192 bytes), relaunching" },
      ],
      [RESTART, undefined],
    ]);
    expect(row(page)).toEqual([textShown("Downloading... 0%")]);
  });

  it.each([
    { total: 200, chunks: [1], percent: 1 },
    { total: 3, chunks: [1], percent: 33 },
    { total: 3, chunks: [1, 1], percent: 67 },
    { total: 3, chunks: [1, 1, 1], percent: 100 },
    // exact halves that floating point would round down
    { total: 40, chunks: [23], percent: 58 },
    { total: 200, chunks: [29], percent: 15 },
    { total: 1000, chunks: [4], percent: 0 },
    { total: 1000, chunks: [5], percent: 1 },
    { total: 100, chunks: [0], percent: 0 },
    // a sender that delivers more than it announced
    { total: 10, chunks: [8, 7], percent: 100 },
  ])("$chunks of $total bytes shows $percent%", async ({ total, chunks, percent }) => {
    const pending = pendingDownload();
    const { backend, page } = await offered({ [DOWNLOAD]: pending.handler });
    await click(page, "Download & Install");
    const channel = pending.channel();
    channel.onmessage({ event: "Started", data: { contentLength: total } });
    for (const chunkLength of chunks) channel.onmessage({ event: "Progress", data: { chunkLength } });
    await flushPromises();
    expect(row(page)).toEqual([textShown(`Downloading... ${percent}%`)]);
    expect(backend.logs()).toContainEqual(["info", `Installer update download started, content_length=${total}`]);
  });

  it("ignores malformed events", async () => {
    const pending = pendingDownload();
    const { backend, page } = await offered({ [DOWNLOAD]: pending.handler });
    await click(page, "Download & Install");
    const channel = pending.channel();
    channel.onmessage({ event: "Started", data: { contentLength: 100 } });
    channel.onmessage({ event: "Progress", data: { chunkLength: 10 } });

    const malformed: unknown[] = [
      null,
      undefined,
      "Progress",
      42,
      [{ event: "Progress", data: { chunkLength: 10 } }],
      { event: "Progress" },
      { event: "Progress", data: null },
      { event: "Progress", data: { chunkLength: -5 } },
      { event: "Progress", data: { chunkLength: "10" } },
      { event: "Progress", data: { chunkLength: Number.NaN } },
      { event: "Progress", data: { chunkLength: Number.POSITIVE_INFINITY } },
      { event: "Progress", data: { chunkLength: 1.5 } },
      { event: "Progress", data: { chunkLength: Number.MAX_SAFE_INTEGER } },
      { event: "Started" },
      { event: "Started", data: {} },
      { event: "Started", data: { contentLength: -1 } },
      { event: "Started", data: { contentLength: "100" } },
      { event: "Started", data: { contentLength: Number.NaN } },
      { event: "progress", data: { chunkLength: 10 } },
      { event: "Unknown", data: { chunkLength: 10 } },
      {
        get event(): string {
          throw new Error("hostile getter");
        },
      },
    ];
    for (const message of malformed) expect(() => channel.onmessage(message)).not.toThrow();
    await flushPromises();
    expect(row(page)).toEqual([textShown("Downloading... 10%")]);

    // the announced size and the count so far are untouched
    channel.onmessage({ event: "Progress", data: { chunkLength: 10 } });
    await flushPromises();
    expect(row(page)).toEqual([textShown("Downloading... 20%")]);
    expect(backend.logs()).toEqual([
      DOWNLOADING_LINE,
      ["info", "Installer update download started, content_length=100"],
    ]);
  });

  it.each([
    ["the updater's text unchanged", "Signature verification failed: the archive does not match", "Signature verification failed: the archive does not match"],
    ["an error object's message", new Error("No space left on device"), "No space left on device"],
    ["a general sentence for an empty rejection", "", "An unknown error occurred"],
  ])("a failed download shows %s and offers the update again", async (_name, failure, text) => {
    const pending = pendingDownload();
    const { backend, page } = await offered({ [DOWNLOAD]: pending.handler });
    await click(page, "Download & Install");
    pending.channel().onmessage({ event: "Started", data: { contentLength: 100 } });
    pending.channel().onmessage({ event: "Progress", data: { chunkLength: 50 } });
    pending.download.reject(failure);
    await flushPromises();

    expect(row(page)).toEqual([errorShown(text), ...offeredRow]);
    expect(backend.commands().map(([cmd]) => cmd)).toEqual([DOWNLOAD]);
    expect(backend.logs().at(-1)).toEqual(["error", `Installer update download/install failed: ${text}`]);

    // a new attempt starts from 0% with the same record
    backend.handlers[DOWNLOAD] = () => deferred().promise;
    await click(page, "Download & Install");
    expect(row(page)).toEqual([errorShown(text), textShown("Downloading... 0%")]);
    expect(backend.commands().at(-1)).toEqual([DOWNLOAD, { rid: 7, onEvent: expect.any(FakeChannel) }]);
  });

  it("a failing restart is handled like a failed download", async () => {
    const { backend, page } = await offered({
      [DOWNLOAD]: () => null,
      [RESTART]: rejecting("Failed to restart: the program's own path is unknown"),
    });
    await click(page, "Download & Install");
    const text = "Failed to restart: the program's own path is unknown";
    expect(row(page)).toEqual([errorShown(text), ...offeredRow]);
    expect(backend.commands().map(([cmd]) => cmd)).toEqual([DOWNLOAD, RESTART]);
    expect(backend.logs()).toEqual([
      DOWNLOADING_LINE,
      ["info", "Installer update downloaded and installed (0 bytes), relaunching"],
      ["error", `Installer update download/install failed: ${text}`],
    ]);
  });

  it("keeps an earlier error during a new attempt and replaces it afterwards", async () => {
    const first = pendingDownload();
    const { backend, page } = await offered({ [DOWNLOAD]: first.handler });
    await click(page, "Download & Install");
    first.download.reject("Download failed: connection reset");
    await flushPromises();
    expect(row(page)).toEqual([errorShown("Download failed: connection reset"), ...offeredRow]);

    const second = pendingDownload();
    backend.handlers[DOWNLOAD] = second.handler;
    await click(page, "Download & Install");
    expect(second.channel()).not.toBe(first.channel());
    second.channel().onmessage({ event: "Started", data: { contentLength: 10 } });
    // events still arriving on the first attempt's channel change nothing
    first.channel().onmessage({ event: "Progress", data: { chunkLength: 9 } });
    second.channel().onmessage({ event: "Progress", data: { chunkLength: 3 } });
    await flushPromises();
    expect(row(page)).toEqual([errorShown("Download failed: connection reset"), textShown("Downloading... 30%")]);

    second.download.reject("Signature verification failed");
    await flushPromises();
    expect(row(page)).toEqual([errorShown("Signature verification failed"), ...offeredRow]);
  });

  it("keeps going when the bridge has no channel to offer", async () => {
    const { backend, page } = await offered({ [DOWNLOAD]: () => null });
    window.__FOLDMIX__ = { ...window.__FOLDMIX__!, Channel: undefined as never };
    await click(page, "Download & Install");
    expect(row(page)).toEqual([errorShown("The installer backend cannot report download progress"), ...offeredRow]);
    expect(backend.commands()).toEqual([]);
  });
});

describe("write_log failures", () => {
  it.each([
    ["rejects", (): void => {}],
    ["throws before answering", (backend: Backend): void => {
      const original = backend.invoke.getMockImplementation()!;
      backend.invoke.mockImplementation((cmd, args) => {
        if (cmd === "write_log") throw "log sink gone";
        return original(cmd, args);
      });
    }],
  ])("never stop the control when write_log %s", async (_name, breakMore) => {
    const pending = pendingDownload();
    const backend = fakeBackend({
      write_log: rejecting("log sink gone"),
      [CHECK]: () => RECORD,
      [DOWNLOAD]: pending.handler,
      [RESTART]: () => null,
    });
    breakMore(backend);
    const page = await mountControl(backend);
    await click(page, "Check for updates");
    expect(row(page)).toEqual(offeredRow);
    await click(page, "Download & Install");
    pending.channel().onmessage({ event: "Started", data: { contentLength: 4 } });
    pending.channel().onmessage({ event: "Progress", data: { chunkLength: 2 } });
    await flushPromises();
    expect(row(page)).toEqual([textShown("Downloading... 50%")]);
    pending.download.resolve(null);
    await flushPromises();
    expect(backend.commands().map(([cmd]) => cmd)).toEqual([CHECK, DOWNLOAD, RESTART]);
    expect(backend.logs()).toHaveLength(5);
  });
});

describe("a control handed in", () => {
  it("is the one shown and driven, without the window's bridge", async () => {
    const backend = fakeBackend({ [CHECK]: () => RECORD });
    const control = createUpdateControl(backend.invoke, (onmessage) => new FakeChannel(onmessage));
    mounted = mount(UpdateButton, { global: { provide: { [updateControlKey as symbol]: control } } });
    await click(mounted, "Check for updates");
    expect(row(mounted)).toEqual(offeredRow);
    expect(control.update?.version).toBe("0.0.60");
    expect(backend.commands()).toEqual([[CHECK, {}]]);
  });
});

describe("in the page", () => {
  it.each([
    ["while detecting", { detect_illustrator: () => deferred().promise }, "Detecting Illustrator..."],
    ["in ERROR", { detect_illustrator: rejecting("No Adobe Illustrator installation found") }, "No Adobe Illustrator installation found"],
  ])("is offered %s and leaves the view state alone", async (_name, handlers, status) => {
    const backend = fakeBackend({ ...handlers, [CHECK]: () => RECORD });
    backend.install();
    mounted = mount(App, {
      global: { provide: { [installerViewStateKey as symbol]: createInstallerViewState() } },
    });
    await flushPromises();
    expect(row(mounted)).toEqual([checkButton]);
    backend.invoke.mockClear();

    await click(mounted, "Check for updates");
    expect(row(mounted)).toEqual(offeredRow);
    expect(backend.commands()).toEqual([[CHECK, {}]]);
    expect(mounted.get(".status-text").text()).toBe(status);
  });
});
