// Typed access to the backend bridge that the program injects into the page.

export interface FoldmixChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface FoldmixBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => FoldmixChannel<T>;
}

declare global {
  interface Window {
    __FOLDMIX__?: FoldmixBridge;
  }
}

/** A command call as the page's pieces use it; answers are unchecked JSON. */
export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export function bridge(): FoldmixBridge {
  const found = window.__FOLDMIX__;
  if (!found) throw "The installer backend is not available";
  return found;
}

/** Makes a channel that carries a command's events to `onmessage`. */
export type ChannelFactory = (onmessage: (message: unknown) => void) => FoldmixChannel<unknown>;

/** A channel of the program's bridge; throws when the bridge has none. */
export function createChannel(onmessage: (message: unknown) => void): FoldmixChannel<unknown> {
  const Channel: unknown = bridge().Channel;
  if (typeof Channel !== "function") throw "The installer backend cannot report download progress";
  return new (Channel as FoldmixBridge["Channel"])(onmessage);
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/**
 * Sends a command without waiting for it; whatever goes wrong (no backend,
 * a throw, a rejection) is ignored.
 */
export function invokeAndForget(cmd: string, args?: Record<string, unknown>, via: InvokeFn = invoke): void {
  try {
    Promise.resolve(via(cmd, args)).catch(() => {});
  } catch {
    // no backend, or it threw before answering: nothing to do
  }
}

export type LogLevel = "info" | "warn" | "error";

/** Sends one line to the installer log without waiting; failures are ignored. */
export function writeLog(level: LogLevel, message: string, via: InvokeFn = invoke): void {
  invokeAndForget("write_log", { level, message }, via);
}
