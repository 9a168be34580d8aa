// A stand-in for the program's command table, for the page's tests. Each
// handler answers one command: it returns the answer (or a promise of it) or
// throws the error text, as the real bridge rejects with plain strings.
import { vi } from "vitest";
import type { FoldmixBridge } from "../src/bridge";

export type Handler = (args?: Record<string, unknown>) => unknown;

export const ILLUSTRATOR_2024 = {
  year: "2024",
  version: "28.7.1",
  path: "/Applications/Adobe Illustrator 2024/Adobe Illustrator.app",
};
export const ILLUSTRATOR_2025 = {
  year: "2025",
  version: "29.3.0",
  path: "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app",
};

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Handlers for a machine with both Illustrators and the extension not installed. */
export function defaultHandlers(): Record<string, Handler> {
  return {
    detect_illustrator: () => [ILLUSTRATOR_2024, ILLUSTRATOR_2025],
    get_plugin_status: () => ({ installed: false, version: null }),
    fetch_latest_version: () => ({ version: "1.2.0", download_url: "https://example.test/p.zxp" }),
    install_plugin: () => ({ version: "1.2.0" }),
    uninstall_plugin: () => null,
    launch_illustrator: () => null,
    write_log: () => null,
    watch_extension: () => null,
  };
}

export type Handlers = Record<string, Handler | undefined>;

/**
 * A channel as the program's bridge makes it. A test sends events to the
 * page by calling `onmessage` of the channel the page passed to a command.
 */
export class FakeChannel<T = unknown> {
  private static nextId = 1;
  readonly id = FakeChannel.nextId++;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
  }
}

export function fakeBackend(overrides: Handlers = {}) {
  const handlers: Handlers = { ...defaultHandlers(), ...overrides };
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  });
  return {
    handlers,
    invoke,
    /** The log lines sent so far, as [level, message]. */
    logs(): [string, string][] {
      return invoke.mock.calls
        .filter(([cmd]) => cmd === "write_log")
        .map(([, args]) => [String(args?.level), String(args?.message)]);
    },
    /** The commands called so far, apart from write_log. */
    commands(): [cmd: string, args?: Record<string, unknown>][] {
      return invoke.mock.calls.filter(([cmd]) => cmd !== "write_log");
    },
    /** Puts this backend where the page looks for the program's bridge. */
    install(): void {
      window.__FOLDMIX__ = {
        invoke: invoke as FoldmixBridge["invoke"],
        Channel: FakeChannel as unknown as FoldmixBridge["Channel"],
      };
    },
  };
}
