// The view-state machine against a fake backend.
import { flushPromises } from "@vue/test-utils";
import { describe, expect, it } from "vitest";
import { errorText } from "../src/state/errorText";
import { createInstallerViewState, ViewState, type InstallerViewState } from "../src/state/installerViewState";
import { deferred, FakeChannel, fakeBackend, ILLUSTRATOR_2024, ILLUSTRATOR_2025, type Handler, type Handlers } from "./fakeBackend";

const INIT_LINE: [string, string] = ["info", "Initializing: detecting Illustrator and plugin status"];

async function initialized(overrides: Handlers = {}) {
  const backend = fakeBackend(overrides);
  const view = createInstallerViewState(backend.invoke);
  await view.initialize();
  return { backend, view };
}

/** Forgets the calls made so far, so a test sees only those of its own action. */
function forgetCalls(backend: ReturnType<typeof fakeBackend>): void {
  backend.invoke.mockClear();
}

describe("initial values", () => {
  it("starts detecting with nothing known", () => {
    const backend = fakeBackend();
    const view = createInstallerViewState(backend.invoke);
    expect(view).toMatchObject({
      state: "DETECTING",
      illustratorInfoList: [],
      pluginStatus: null,
      latestVersion: null,
      errorMessage: "",
    });
    expect(backend.invoke).not.toHaveBeenCalled();
  });
});

describe("initialize", () => {
  it.each([
    {
      name: "not installed",
      status: { installed: false, version: null },
      latest: "1.2.0",
      state: ViewState.NOT_INSTALLED,
      line: "State: NOT_INSTALLED",
    },
    {
      name: "installed 1.9.9, offered 1.10.0",
      status: { installed: true, version: "1.9.9" },
      latest: "1.10.0",
      state: ViewState.UPDATE_AVAILABLE,
      line: "State: UPDATE_AVAILABLE (local=1.9.9, remote=1.10.0)",
    },
    {
      name: "installed 2.0.0, offered 2.0",
      status: { installed: true, version: "2.0.0" },
      latest: "2.0",
      state: ViewState.INSTALLED,
      line: "State: INSTALLED",
    },
    {
      name: "installed a newer version than offered",
      status: { installed: true, version: "3.1" },
      latest: "3.0.9",
      state: ViewState.INSTALLED,
      line: "State: INSTALLED",
    },
    {
      name: "installed without a version text (null)",
      status: { installed: true, version: null },
      latest: "9.0.0",
      state: ViewState.INSTALLED,
      line: "State: INSTALLED",
    },
    {
      name: "installed with an empty version text",
      status: { installed: true, version: "" },
      latest: "9.0.0",
      state: ViewState.INSTALLED,
      line: "State: INSTALLED",
    },
    {
      name: "installed, the service unreachable",
      status: { installed: true, version: "1.0.0" },
      latest: undefined,
      state: ViewState.INSTALLED,
      line: "State: INSTALLED",
    },
    {
      name: "not installed, the service unreachable",
      status: { installed: false, version: null },
      latest: undefined,
      state: ViewState.NOT_INSTALLED,
      line: "State: NOT_INSTALLED",
    },
  ])("decides $state when $name", async ({ status, latest, state, line }) => {
    const fetch: Handler =
      latest === undefined
        ? () => {
            throw "Failed to connect to the version service";
          }
        : () => ({ version: latest, download_url: "https://example.test/p.zxp" });
    const { backend, view } = await initialized({ get_plugin_status: () => status, fetch_latest_version: fetch });
    expect(view.state).toBe(state);
    expect(view.errorMessage).toBe("");
    expect(view.pluginStatus).toEqual(status);
    expect(view.latestVersion?.version).toBe(latest);
    expect(backend.logs().at(-1)).toEqual(["info", line]);
  });

  it("logs every step of a successful run, in order", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.9.9" }),
      fetch_latest_version: () => ({ version: "1.10.0", download_url: "https://example.test/p.zxp" }),
    });
    expect(view.illustratorInfoList).toEqual([ILLUSTRATOR_2024, ILLUSTRATOR_2025]);
    expect(backend.commands().map(([cmd]) => cmd)).toEqual([
      "detect_illustrator",
      "get_plugin_status",
      "fetch_latest_version",
    ]);
    expect(backend.logs()).toEqual([
      INIT_LINE,
      ["info", "Detected 2 Illustrator installation(s)"],
      ["info", "Plugin status: installed=true, version=1.9.9"],
      ["info", "Latest plugin version: 1.10.0"],
      ["info", "State: UPDATE_AVAILABLE (local=1.9.9, remote=1.10.0)"],
    ]);
  });

  it("writes an absent version as null and a failed service call as a warning", async () => {
    const { backend } = await initialized({
      detect_illustrator: () => [],
      get_plugin_status: () => ({ installed: false }),
      fetch_latest_version: () => {
        throw "Failed to connect to the version service";
      },
    });
    expect(backend.logs()).toEqual([
      INIT_LINE,
      ["info", "Detected 0 Illustrator installation(s)"],
      ["info", "Plugin status: installed=false, version=null"],
      ["warn", "Failed to fetch latest version (non-critical): Failed to connect to the version service"],
      ["info", "State: NOT_INSTALLED"],
    ]);
  });

  it("treats a malformed latest-version answer as a failed service call", async () => {
    const { backend, view } = await initialized({ fetch_latest_version: () => ({ version: 7 }) });
    expect(view.state).toBe(ViewState.NOT_INSTALLED);
    expect(view.latestVersion).toBeNull();
    expect(backend.logs()).toContainEqual([
      "warn",
      "Failed to fetch latest version (non-critical): The installer backend sent an unexpected answer to fetch_latest_version",
    ]);
  });

  it("is DETECTING with a cleared error while the backend answers", async () => {
    const { backend, view } = await initialized({
      detect_illustrator: () => {
        throw "boom";
      },
    });
    expect(view.errorMessage).toBe("boom");
    const detection = deferred();
    backend.handlers.detect_illustrator = () => detection.promise;
    const running = view.initialize();
    expect(view.state).toBe(ViewState.DETECTING);
    expect(view.errorMessage).toBe("");
    detection.resolve([ILLUSTRATOR_2024]);
    await running;
    expect(view.state).toBe(ViewState.NOT_INSTALLED);
  });

  it.each([
    {
      name: "detection fails with its own text",
      overrides: {
        detect_illustrator: () => {
          throw "No Adobe Illustrator installation found in /Applications";
        },
      },
      message: "No Adobe Illustrator installation found in /Applications",
      calls: ["detect_illustrator"],
    },
    {
      name: "the status query fails",
      overrides: {
        get_plugin_status: () => {
          throw "Could not determine home directory";
        },
      },
      message: "Could not determine home directory",
      calls: ["detect_illustrator", "get_plugin_status"],
    },
    {
      name: "detection rejects with an Error object",
      overrides: {
        detect_illustrator: () => Promise.reject(new TypeError("bridge closed")),
      },
      message: "bridge closed",
      calls: ["detect_illustrator"],
    },
    {
      name: "detection answers an object instead of a list",
      overrides: { detect_illustrator: () => ({ year: "2024" }) },
      message: "The installer backend sent an unexpected answer to detect_illustrator",
      calls: ["detect_illustrator"],
    },
    {
      name: "a detected record lacks its path",
      overrides: { detect_illustrator: () => [ILLUSTRATOR_2024, { year: "2025", version: "29.0" }] },
      message: "The installer backend sent an unexpected answer to detect_illustrator",
      calls: ["detect_illustrator"],
    },
    {
      name: "the status says installed as text",
      overrides: { get_plugin_status: () => ({ installed: "yes", version: "1.0" }) },
      message: "The installer backend sent an unexpected answer to get_plugin_status",
      calls: ["detect_illustrator", "get_plugin_status"],
    },
    {
      name: "the status carries a numeric version",
      overrides: { get_plugin_status: () => ({ installed: true, version: 1 }) },
      message: "The installer backend sent an unexpected answer to get_plugin_status",
      calls: ["detect_illustrator", "get_plugin_status"],
    },
    {
      name: "the status is null",
      overrides: { get_plugin_status: () => null },
      message: "The installer backend sent an unexpected answer to get_plugin_status",
      calls: ["detect_illustrator", "get_plugin_status"],
    },
  ])("ends in ERROR when $name", async ({ overrides, message, calls }) => {
    const { backend, view } = await initialized(overrides);
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.errorMessage).toBe(message);
    expect(backend.commands().map(([cmd]) => cmd)).toEqual(calls);
    expect(backend.logs().at(-1)).toEqual(["error", `Initialization failed: ${message}`]);
  });

  it("ends in ERROR when the bridge throws instead of rejecting", async () => {
    const view = createInstallerViewState(() => {
      throw "The installer backend is not available";
    });
    await view.initialize();
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.errorMessage).toBe("The installer backend is not available");
  });

  it("keeps the values stored before a failure", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.9.9" }),
      fetch_latest_version: () => ({ version: "1.10.0" }),
    });
    backend.handlers.detect_illustrator = () => [ILLUSTRATOR_2025];
    backend.handlers.get_plugin_status = () => {
      throw "Permission denied";
    };
    await view.initialize();
    expect(view).toMatchObject({
      state: ViewState.ERROR,
      errorMessage: "Permission denied",
      illustratorInfoList: [ILLUSTRATOR_2025],
      pluginStatus: { installed: true, version: "1.9.9" },
      latestVersion: { version: "1.10.0" },
    });
  });

  it("on Retry after a failed service call uses the latest version from before", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.9.9" }),
      fetch_latest_version: () => ({ version: "1.10.0" }),
    });
    backend.handlers.fetch_latest_version = () => {
      throw "HTTP 503";
    };
    backend.handlers.launch_illustrator = () => {
      throw "Failed to launch Illustrator";
    };
    await view.launchIllustrator(ILLUSTRATOR_2024.path);
    expect(view.state).toBe(ViewState.ERROR);
    forgetCalls(backend);

    await view.initialize();
    expect(view.state).toBe(ViewState.UPDATE_AVAILABLE);
    expect(view.latestVersion).toEqual({ version: "1.10.0" });
    expect(backend.logs().slice(-2)).toEqual([
      ["warn", "Failed to fetch latest version (non-critical): HTTP 503"],
      ["info", "State: UPDATE_AVAILABLE (local=1.9.9, remote=1.10.0)"],
    ]);
  });
});

describe("install and uninstall", () => {
  it.each(["install", "uninstall"] as const)("%s with no Illustrator does nothing at all", async (action) => {
    const { backend, view } = await initialized({
      detect_illustrator: () => [],
      get_plugin_status: () => ({ installed: action === "uninstall", version: "1.0.0" }),
    });
    const before = { ...view };
    forgetCalls(backend);
    await view[action]();
    expect(backend.invoke).not.toHaveBeenCalled();
    expect({ ...view }).toEqual(before);
  });

  it("installs: INSTALLING while running, then INSTALLED with the reported version", async () => {
    const { backend, view } = await initialized();
    expect(view.state).toBe(ViewState.NOT_INSTALLED);
    const installing = deferred();
    backend.handlers.install_plugin = () => installing.promise;
    forgetCalls(backend);

    const running = view.install();
    expect(view.state).toBe(ViewState.INSTALLING);
    installing.resolve({ version: "1.2.0" });
    await running;

    expect(view.state).toBe(ViewState.INSTALLED);
    expect(view.pluginStatus).toEqual({ installed: true, version: "1.2.0" });
    expect(backend.commands()).toEqual([["install_plugin", undefined]]);
    expect(backend.logs()).toEqual([
      ["info", "User initiated plugin install"],
      ["info", "Plugin installed successfully: version=1.2.0"],
    ]);
  });

  it("follows the install's progress events while INSTALLING, and forgets them afterwards", async () => {
    const backend = fakeBackend();
    const channels: FakeChannel[] = [];
    const view = createInstallerViewState(backend.invoke, (onmessage) => {
      const channel = new FakeChannel(onmessage);
      channels.push(channel);
      return channel;
    });
    await view.initialize();
    const installing = deferred();
    backend.handlers.install_plugin = () => installing.promise;
    forgetCalls(backend);

    const running = view.install();
    expect(backend.commands()).toEqual([["install_plugin", { onProgress: channels[0] }]]);
    expect(view.installProgress).toBeNull();
    const send = (message: unknown) => channels[0].onmessage(message);
    send({ event: "Downloading", data: { received: 1_000, total: 2_000 } });
    expect(view.installProgress).toEqual({ phase: "downloading", received: 1_000, total: 2_000 });
    send({ event: "Downloading", data: { received: "lots" } });
    expect(view.installProgress).toEqual({ phase: "downloading", received: 1_000, total: 2_000 });
    send({ event: "Unpacking", data: null });
    expect(view.installProgress).toEqual({ phase: "unpacking" });

    installing.resolve({ version: "1.2.0" });
    await running;
    expect(view.state).toBe(ViewState.INSTALLED);
    expect(view.installProgress).toBeNull();
    // A late event of the finished install changes nothing.
    send({ event: "Downloading", data: { received: 5, total: null } });
    expect(view.installProgress).toBeNull();
    // Every line logged is the one logged without progress.
    expect(backend.logs()).toEqual([
      ["info", "User initiated plugin install"],
      ["info", "Plugin installed successfully: version=1.2.0"],
    ]);
  });

  it("installs without progress when no channel can be made, and a second install starts from nothing", async () => {
    const backend = fakeBackend();
    let made = 0;
    const view = createInstallerViewState(backend.invoke, (onmessage) => {
      made += 1;
      if (made === 1) throw "The installer backend cannot report download progress";
      return new FakeChannel(onmessage);
    });
    await view.initialize();
    forgetCalls(backend);
    await view.install();
    expect(view.state).toBe(ViewState.INSTALLED);
    expect(backend.commands()).toEqual([["install_plugin", undefined]]);

    const installing = deferred();
    backend.handlers.install_plugin = () => installing.promise;
    const running = view.install();
    expect(view.installProgress).toBeNull();
    installing.reject("Failed to download plugin: boom");
    await running;
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.installProgress).toBeNull();
  });

  it("after an update is INSTALLED with the version install_plugin reports, even an older one", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.9.9" }),
      fetch_latest_version: () => ({ version: "1.10.0" }),
      install_plugin: () => ({ version: "1.9.5" }),
    });
    expect(view.state).toBe(ViewState.UPDATE_AVAILABLE);
    await view.install();
    expect(view.state).toBe(ViewState.INSTALLED);
    expect(view.pluginStatus).toEqual({ installed: true, version: "1.9.5" });
    expect(view.latestVersion).toEqual({ version: "1.10.0" });
    expect(backend.logs().at(-1)).toEqual(["info", "Plugin installed successfully: version=1.9.5"]);
  });

  it("uninstalls: UNINSTALLING while running, then NOT_INSTALLED keeping the latest version", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.2.0" }),
    });
    const uninstalling = deferred();
    backend.handlers.uninstall_plugin = () => uninstalling.promise;
    forgetCalls(backend);

    const running = view.uninstall();
    expect(view.state).toBe(ViewState.UNINSTALLING);
    uninstalling.resolve(null);
    await running;

    expect(view.state).toBe(ViewState.NOT_INSTALLED);
    expect(view.pluginStatus).toEqual({ installed: false, version: null });
    expect(view.latestVersion?.version).toBe("1.2.0");
    expect(backend.commands()).toEqual([["uninstall_plugin", undefined]]);
    expect(backend.logs()).toEqual([
      ["info", "User initiated plugin uninstall"],
      ["info", "Plugin uninstalled successfully"],
    ]);
  });

  it.each([
    {
      action: "install" as const,
      status: { installed: false, version: null },
      command: "install_plugin",
      failure: (): unknown => Promise.reject("Failed to download plugin: HTTP status 404"),
      message: "Failed to download plugin: HTTP status 404",
      lines: [
        ["info", "User initiated plugin install"],
        ["error", "Plugin install failed: Failed to download plugin: HTTP status 404"],
      ],
    },
    {
      action: "install" as const,
      status: { installed: false, version: null },
      command: "install_plugin",
      failure: (): unknown => ({ installed: true }),
      message: "The installer backend sent an unexpected answer to install_plugin",
      lines: [
        ["info", "User initiated plugin install"],
        ["error", "Plugin install failed: The installer backend sent an unexpected answer to install_plugin"],
      ],
    },
    {
      action: "uninstall" as const,
      status: { installed: true, version: "1.2.0" },
      command: "uninstall_plugin",
      failure: (): unknown => Promise.reject("Failed to remove plugin: Permission denied"),
      message: "Failed to remove plugin: Permission denied",
      lines: [
        ["info", "User initiated plugin uninstall"],
        ["error", "Plugin uninstall failed: Failed to remove plugin: Permission denied"],
      ],
    },
  ])("$action ends in ERROR when $command fails: $message", async ({ action, status, command, failure, message, lines }) => {
    const { backend, view } = await initialized({ get_plugin_status: () => status, [command]: failure });
    forgetCalls(backend);
    await view[action]();
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.errorMessage).toBe(message);
    expect(view.pluginStatus).toEqual(status);
    expect(backend.logs()).toEqual(lines);
  });
});

describe("launchIllustrator", () => {
  it.each([ViewState.INSTALLED, ViewState.UPDATE_AVAILABLE])("sends the path and leaves %s as it is", async (state) => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: state === ViewState.INSTALLED ? "1.2.0" : "1.0.0" }),
    });
    expect(view.state).toBe(state);
    forgetCalls(backend);
    await view.launchIllustrator(ILLUSTRATOR_2025.path);
    await view.launchIllustrator(ILLUSTRATOR_2024.path);
    expect(view.state).toBe(state);
    expect(backend.commands()).toEqual([
      ["launch_illustrator", { path: ILLUSTRATOR_2025.path }],
      ["launch_illustrator", { path: ILLUSTRATOR_2024.path }],
    ]);
    expect(backend.logs()).toEqual([
      ["info", `Launching Illustrator: ${ILLUSTRATOR_2025.path}`],
      ["info", "Illustrator launch command sent"],
      ["info", `Launching Illustrator: ${ILLUSTRATOR_2024.path}`],
      ["info", "Illustrator launch command sent"],
    ]);
  });

  it("ends in ERROR when the launch fails", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.2.0" }),
      launch_illustrator: () => {
        throw "Failed to launch Illustrator: open exited with status 1";
      },
    });
    forgetCalls(backend);
    await view.launchIllustrator(ILLUSTRATOR_2024.path);
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.errorMessage).toBe("Failed to launch Illustrator: open exited with status 1");
    expect(backend.logs()).toEqual([
      ["info", `Launching Illustrator: ${ILLUSTRATOR_2024.path}`],
      ["error", "Failed to launch Illustrator: Failed to launch Illustrator: open exited with status 1"],
    ]);
  });

  it("from ERROR, Retry detects again and leaves ERROR", async () => {
    const { backend, view } = await initialized({
      get_plugin_status: () => ({ installed: true, version: "1.2.0" }),
      launch_illustrator: () => {
        throw "no such bundle";
      },
    });
    await view.launchIllustrator("/nowhere");
    expect(view.state).toBe(ViewState.ERROR);
    forgetCalls(backend);
    await view.initialize();
    expect(view.state).toBe(ViewState.INSTALLED);
    expect(view.errorMessage).toBe("");
    expect(backend.commands().map(([cmd]) => cmd)).toEqual([
      "detect_illustrator",
      "get_plugin_status",
      "fetch_latest_version",
    ]);
  });
});

describe("a failing write_log", () => {
  it.each([
    ["rejects", (): unknown => Promise.reject("log file not writable")],
    ["throws", (): unknown => {
      throw new Error("bridge gone");
    }],
    ["answers a thenable that throws", (): unknown => ({
      then() {
        throw new Error("bad thenable");
      },
    })],
  ])("never breaks an action when it %s", async (_name, writeLog) => {
    const backend = fakeBackend({
      get_plugin_status: () => ({ installed: true, version: "1.0.0" }),
      launch_illustrator: () => {
        throw "not a bundle";
      },
    });
    // Throw synchronously from the bridge itself for write_log, too.
    const invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> =>
      cmd === "write_log" ? (writeLog() as Promise<unknown>) : backend.invoke(cmd, args);
    const view: InstallerViewState = createInstallerViewState(invoke);

    await view.initialize();
    expect(view.state).toBe(ViewState.UPDATE_AVAILABLE);
    await view.uninstall();
    expect(view.state).toBe(ViewState.NOT_INSTALLED);
    await view.install();
    expect(view.state).toBe(ViewState.INSTALLED);
    await view.launchIllustrator(ILLUSTRATOR_2024.path);
    expect(view.state).toBe(ViewState.ERROR);
    expect(view.errorMessage).toBe("not a bundle");
    await flushPromises();
  });
});

describe("errorText", () => {
  it.each([
    ["plain text from the backend", "Failed to extract plugin", "Failed to extract plugin"],
    ["an Error object", new RangeError("out of range"), "out of range"],
    ["a number", 42, "42"],
    ["an object", { code: 5 }, '{"code":5}'],
    ["an empty text", "", "An unknown error occurred"],
    ["blank text", "  \n", "An unknown error occurred"],
    ["undefined", undefined, "An unknown error occurred"],
    ["null", null, "An unknown error occurred"],
    ["an Error without message", new Error(), "An unknown error occurred"],
    ["an object that cannot be written as JSON", { big: 1n }, "[object Object]"],
    [
      "an object whose every text form throws",
      {
        toJSON(): never {
          throw new Error("no JSON");
        },
        toString(): never {
          throw new Error("no text");
        },
      },
      "An unknown error occurred",
    ],
  ])("turns %s into text", (_name, error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("watchExtension", () => {
  function watching(overrides: Handlers = {}) {
    const backend = fakeBackend(overrides);
    const channels: FakeChannel[] = [];
    const view = createInstallerViewState(backend.invoke, (onmessage) => {
      const channel = new FakeChannel(onmessage);
      channels.push(channel);
      return channel;
    });
    return { backend, view, channels };
  }

  it("reads the status again when a menu action changed the extension", async () => {
    let installed = "2.0.0";
    const { backend, view, channels } = watching({
      get_plugin_status: () => ({ installed: true, version: installed }),
    });
    await view.watchExtension();
    await view.initialize();
    expect(backend.commands()[0]).toEqual(["watch_extension", { onChange: channels[0] }]);
    expect(view.pluginStatus).toEqual({ installed: true, version: "2.0.0" });
    expect(view.state).toBe(ViewState.INSTALLED);

    installed = "1.0.0";
    forgetCalls(backend);
    channels[0].onmessage({ event: "ExtensionChanged", data: null });
    await flushPromises();
    expect(view.pluginStatus).toEqual({ installed: true, version: "1.0.0" });
    expect(view.state).toBe(ViewState.UPDATE_AVAILABLE);
    expect(backend.logs()[0]).toEqual([
      "info",
      "The extension was changed outside the page: reading its status again",
    ]);
  });

  it("ignores other messages and changes during the page's own install", async () => {
    const pending = deferred();
    const { backend, view, channels } = watching({ install_plugin: () => pending.promise });
    await view.watchExtension();
    await view.initialize();
    forgetCalls(backend);
    channels[0].onmessage({ event: "Something", data: null });
    channels[0].onmessage("ExtensionChanged");
    await flushPromises();
    expect(backend.commands()).toEqual([]);

    const installing = view.install();
    channels[0].onmessage({ event: "ExtensionChanged", data: null });
    await flushPromises();
    expect(backend.commands().map(([cmd]) => cmd)).toEqual(["install_plugin"]);
    pending.resolve({ version: "1.2.0" });
    await installing;
    expect(view.state).toBe(ViewState.INSTALLED);
  });

  it("goes on without watching when the backend cannot", async () => {
    const { backend, view } = watching({ watch_extension: undefined });
    await view.watchExtension();
    expect(backend.logs()).toEqual([
      ["warn", "Cannot watch the extension for changes (non-critical): Command watch_extension not found"],
    ]);
    expect(view.state).toBe(ViewState.DETECTING);
  });
});
