// The page's view state and the four actions that drive the backend.

import { reactive, type InjectionKey } from "vue";
import {
  createChannel as bridgeChannel,
  invoke as bridgeInvoke,
  type ChannelFactory,
  type FoldmixChannel,
  type InvokeFn,
} from "../bridge";
import { backendCalls, createAttempts } from "./backendCalls";
import { errorText } from "./errorText";
import { readInstallEvent, type InstallProgress } from "./installProgress";
import {
  readIllustratorList,
  readInstallResult,
  readPluginStatus,
  readPluginVersionInfo,
  type IllustratorInfo,
  type PluginStatus,
  type PluginVersionInfo,
} from "./records";
import { isNewerVersion } from "./version";

export const ViewState = {
  DETECTING: "DETECTING",
  NOT_INSTALLED: "NOT_INSTALLED",
  INSTALLING: "INSTALLING",
  INSTALLED: "INSTALLED",
  UPDATE_AVAILABLE: "UPDATE_AVAILABLE",
  UNINSTALLING: "UNINSTALLING",
  ERROR: "ERROR",
} as const;
export type ViewState = (typeof ViewState)[keyof typeof ViewState];

export interface InstallerViewState {
  state: ViewState;
  illustratorInfoList: IllustratorInfo[];
  pluginStatus: PluginStatus | null;
  latestVersion: PluginVersionInfo | null;
  errorMessage: string;
  /** How far the running install is, as its events report it; null outside INSTALLING. */
  installProgress: InstallProgress | null;
  /** Detects Illustrator, the extension's status and the latest version, then decides the state. */
  initialize(): Promise<void>;
  /** Installs or updates the extension. */
  install(): Promise<void>;
  uninstall(): Promise<void>;
  launchIllustrator(path: string): Promise<void>;
  /**
   * Asks the backend, once, to say when something besides the page (a menu
   * action) changed the extension; the page then reads everything again.
   */
  watchExtension(): Promise<void>;
}

/** A value as it appears in a log line: absent values read "null". */
function shown(value: unknown): string {
  return value === null || value === undefined ? "null" : String(value);
}

/**
 * Builds a view state that talks to the backend through `invoke`; the
 * install's progress arrives on channels from `createChannel`. The actions
 * never reject: every failure ends in the `ERROR` state (or, for the
 * latest-version query, in a warning) and is logged.
 */
export function createInstallerViewState(
  invoke: InvokeFn = bridgeInvoke,
  createChannel: ChannelFactory = bridgeChannel,
): InstallerViewState {
  const { log, call } = backendCalls(invoke);

  const view: InstallerViewState = reactive<InstallerViewState>({
    state: ViewState.DETECTING,
    illustratorInfoList: [],
    pluginStatus: null,
    latestVersion: null,
    errorMessage: "",
    installProgress: null,
    initialize,
    install,
    uninstall,
    launchIllustrator,
    watchExtension,
  });

  function fail(prefix: string, error: unknown): void {
    const message = errorText(error);
    view.errorMessage = message;
    view.state = ViewState.ERROR;
    log("error", prefix + message);
  }

  async function initialize(): Promise<void> {
    view.state = ViewState.DETECTING;
    view.errorMessage = "";
    log("info", "Initializing: detecting Illustrator and plugin status");
    try {
      const list = readIllustratorList(await call("detect_illustrator"));
      view.illustratorInfoList = list;
      log("info", `Detected ${list.length} Illustrator installation(s)`);

      const status = readPluginStatus(await call("get_plugin_status"));
      view.pluginStatus = status;
      log("info", `Plugin status: installed=${status.installed}, version=${shown(status.version)}`);

      try {
        const latest = readPluginVersionInfo(await call("fetch_latest_version"));
        view.latestVersion = latest;
        log("info", `Latest plugin version: ${latest.version}`);
      } catch (error) {
        // Not an error of the view: the state is decided with the latest
        // version from an earlier run, if there was one.
        log("warn", `Failed to fetch latest version (non-critical): ${errorText(error)}`);
      }

      const latest = view.latestVersion;
      const installedVersion = status.version ?? "";
      if (!status.installed) {
        view.state = ViewState.NOT_INSTALLED;
        log("info", "State: NOT_INSTALLED");
      } else if (latest && installedVersion !== "" && isNewerVersion(latest.version, installedVersion)) {
        view.state = ViewState.UPDATE_AVAILABLE;
        log("info", `State: UPDATE_AVAILABLE (local=${installedVersion}, remote=${latest.version})`);
      } else {
        view.state = ViewState.INSTALLED;
        log("info", "State: INSTALLED");
      }
    } catch (error) {
      fail("Initialization failed: ", error);
    }
  }

  // Events that arrive on an earlier install's channel after it ended change
  // nothing.
  const installAttempts = createAttempts();

  /** A channel for the install's events, or none when the bridge cannot make one (the install goes on without). */
  function progressChannel(token: object): FoldmixChannel<unknown> | null {
    try {
      return createChannel((message) => {
        const progress = installAttempts.isCurrent(token) ? readInstallEvent(message) : null;
        if (progress) view.installProgress = progress;
      });
    } catch {
      return null;
    }
  }

  async function install(): Promise<void> {
    if (view.illustratorInfoList.length === 0) return;
    view.state = ViewState.INSTALLING;
    view.errorMessage = "";
    const token = installAttempts.begin();
    view.installProgress = null;
    log("info", "User initiated plugin install");
    try {
      const channel = progressChannel(token);
      const result = readInstallResult(await call("install_plugin", channel ? { onProgress: channel } : undefined));
      // What was just installed is current by definition: no comparison
      // with the offered version.
      view.pluginStatus = { installed: true, version: result.version };
      view.state = ViewState.INSTALLED;
      log("info", `Plugin installed successfully: version=${result.version}`);
    } catch (error) {
      fail("Plugin install failed: ", error);
    } finally {
      if (installAttempts.end(token)) view.installProgress = null;
    }
  }

  async function uninstall(): Promise<void> {
    if (view.illustratorInfoList.length === 0) return;
    view.state = ViewState.UNINSTALLING;
    view.errorMessage = "";
    log("info", "User initiated plugin uninstall");
    try {
      await call("uninstall_plugin");
      view.pluginStatus = { installed: false, version: null };
      view.state = ViewState.NOT_INSTALLED;
      log("info", "Plugin uninstalled successfully");
    } catch (error) {
      fail("Plugin uninstall failed: ", error);
    }
  }

  async function launchIllustrator(path: string): Promise<void> {
    log("info", `Launching Illustrator: ${shown(path)}`);
    try {
      await call("launch_illustrator", { path });
      log("info", "Illustrator launch command sent");
    } catch (error) {
      fail("Failed to launch Illustrator: ", error);
    }
  }

  function extensionChanged(message: unknown): void {
    const event = typeof message === "object" && message !== null ? (message as { event?: unknown }).event : null;
    if (event !== "ExtensionChanged") return;
    // The page's own install or uninstall shows its outcome itself.
    if (view.state === ViewState.INSTALLING || view.state === ViewState.UNINSTALLING) return;
    log("info", "The extension was changed outside the page: reading its status again");
    void initialize();
  }

  async function watchExtension(): Promise<void> {
    let channel: FoldmixChannel<unknown>;
    try {
      channel = createChannel(extensionChanged);
    } catch {
      return;
    }
    try {
      await call("watch_extension", { onChange: channel });
    } catch (error) {
      log("warn", `Cannot watch the extension for changes (non-critical): ${errorText(error)}`);
    }
  }

  return view;
}

/** The page's one view state, created when the script loads. */
export const installerViewState = createInstallerViewState();

/** Where `App` looks for its view state; without one provided it uses the page's own. */
export const installerViewStateKey: InjectionKey<InstallerViewState> = Symbol("InstallerViewState");
