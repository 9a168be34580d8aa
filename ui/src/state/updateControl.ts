// The installer's own update: check for a newer installer, download and
// install it, restart into it. The work is done by the shell's updater and
// process components; this keeps the control's state and logs each step.

import { reactive, type InjectionKey } from "vue";
import {
  createChannel as bridgeChannel,
  invoke as bridgeInvoke,
  type ChannelFactory,
  type InvokeFn,
} from "../bridge";
import { backendCalls, createAttempts } from "./backendCalls";
import { errorText } from "./errorText";
import { isByteCount, isObject } from "./fields";

/** What the page uses of the updater's answer to a check. */
export interface UpdateRecord {
  /** Handle of the offered update for the download, passed back unchanged. */
  rid: number | string;
  version: string;
  currentVersion: string | null;
}

export interface UpdateControl {
  checking: boolean;
  update: UpdateRecord | null;
  downloading: boolean;
  /** Whole percent of the announced size received so far. */
  progress: number;
  totalBytes: number;
  receivedBytes: number;
  error: string;
  upToDate: boolean;
  /** Asks the updater whether a newer installer is offered. Never rejects. */
  check(): Promise<void>;
  /** Downloads and installs the held update, then restarts. Never rejects. */
  downloadAndInstall(): Promise<void>;
}

export type { ChannelFactory } from "../bridge";

const CHECK_FAILED = "Update check failed";

/**
 * Reads the answer to a check: nothing (no newer version) or an update
 * record. Anything else is refused with an error, so it is shown as a failed
 * check rather than as an offer.
 */
export function readUpdateRecord(value: unknown): UpdateRecord | null {
  if (value === null || value === undefined) return null;
  if (!isObject(value)) throw new Error("The updater sent an unexpected answer");
  const { rid, version, currentVersion } = value;
  const validRid = (typeof rid === "number" && Number.isFinite(rid)) || typeof rid === "string";
  if (!validRid || typeof version !== "string" || version.trim() === "") {
    throw new Error("The updater sent an unexpected answer");
  }
  return { rid, version, currentVersion: typeof currentVersion === "string" ? currentVersion : null };
}

/**
 * `received` of `total` bytes as whole percent, halves rounded upwards.
 * Integer arithmetic keeps exact halves exact (23 of 40 is 58, not 57); a
 * sender that delivers more than it announced does not go beyond 100.
 */
export function downloadPercent(received: number, total: number): number {
  if (!isByteCount(received) || !isByteCount(total) || total === 0) return 0;
  const r = BigInt(received);
  const t = BigInt(total);
  const rounded = (200n * r + t) / (2n * t);
  return rounded > 100n ? 100 : Number(rounded);
}

/**
 * Builds the control's state. Commands go through `invoke`, download events
 * arrive on channels from `createChannel`; both default to the program's
 * bridge.
 */
export function createUpdateControl(
  invoke: InvokeFn = bridgeInvoke,
  createChannel: ChannelFactory = bridgeChannel,
): UpdateControl {
  const { log, call } = backendCalls(invoke);

  // Events that arrive on an earlier download's channel after it ended
  // change nothing.
  const downloads = createAttempts();

  const control: UpdateControl = reactive<UpdateControl>({
    checking: false,
    update: null,
    downloading: false,
    progress: 0,
    totalBytes: 0,
    receivedBytes: 0,
    error: "",
    upToDate: false,
    check,
    downloadAndInstall,
  });

  async function check(): Promise<void> {
    // An offer once found is kept until the page reloads.
    if (control.checking || control.update) return;
    control.checking = true;
    control.error = "";
    control.upToDate = false;
    log("info", "Checking for installer updates");
    try {
      const record = readUpdateRecord(await call("plugin:updater|check", {}));
      if (record) {
        control.update = record;
        log("info", `Installer update available: v${record.version} (current_version=${record.currentVersion ?? "null"})`);
      } else {
        control.upToDate = true;
        log("info", "Installer is already up to date");
      }
    } catch (error) {
      // The updater fails with bare texts, which mean nothing to the user.
      control.error = error instanceof Error ? errorText(error) : CHECK_FAILED;
      log("error", `Installer update check failed: ${control.error}`);
    } finally {
      control.checking = false;
    }
  }

  function onEvent(token: object, message: unknown): void {
    if (!downloads.isCurrent(token) || !isObject(message)) return;
    const data = message.data;
    if (message.event === "Started") {
      if (!isObject(data)) return;
      const length = data.contentLength;
      if (length !== null && !isByteCount(length)) return;
      control.totalBytes = length ?? 0;
      log("info", `Installer update download started, content_length=${control.totalBytes}`);
    } else if (message.event === "Progress") {
      if (!isObject(data) || !isByteCount(data.chunkLength)) return;
      const received = control.receivedBytes + data.chunkLength;
      if (!Number.isSafeInteger(received)) return;
      control.receivedBytes = received;
      if (control.totalBytes > 0) control.progress = downloadPercent(received, control.totalBytes);
    }
  }

  async function downloadAndInstall(): Promise<void> {
    const record = control.update;
    if (!record || control.downloading) return;
    const token = downloads.begin();
    control.downloading = true;
    control.receivedBytes = 0;
    control.totalBytes = 0;
    control.progress = 0;
    // An earlier error stays visible until this attempt has an outcome.
    log("info", `Downloading installer update v${record.version}`);
    try {
      const channel = createChannel((message) => {
        try {
          onEvent(token, message);
        } catch {
          // a malformed event is dropped, never the download
        }
      });
      await call("plugin:updater|download_and_install", { rid: record.rid, onEvent: channel });
      log("info", `Installer update downloaded and installed (${control.receivedBytes} bytes), relaunching`);
      await call("plugin:process|restart");
    } catch (error) {
      downloads.end(token);
      control.downloading = false;
      control.progress = 0;
      control.error = errorText(error);
      log("error", `Installer update download/install failed: ${control.error}`);
    }
  }

  return control;
}

/** Where `UpdateButton` looks for its control; without one provided it makes its own. */
export const updateControlKey: InjectionKey<UpdateControl> = Symbol("UpdateControl");
